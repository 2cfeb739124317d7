#pragma once
// What a run may do with one payload.

enum PayloadAction : int {
    kPayloadActionInstall = 0,
    kPayloadActionRepair = 1,
    kPayloadActionRemove = 2,
    kPayloadActionDoNotInstall = 3,
    kPayloadActionNone = 4,
    kPayloadActionConfigDbOnly = 5,
};

// The action whose word ("install", "repair", "remove", "donotinstall",
// "none", "configdbonly") equals `word` without regard to case; none for any
// other word and for a null one.
int PayloadActionFromText(const char* word);
// The word of an action; "install" for a value outside 0-5.
const char* GetActionName(int action);
