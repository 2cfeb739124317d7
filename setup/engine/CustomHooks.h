#pragma once
// The custom-hook stages of a run: the runner that calls a payload's
// custom-action library at a stage (system check, pre and post payload, pre
// and post session) and the meaning of its result. At the system check the
// library is copied from the payload's folder to its working copy
// "[VelmoCommon]/Uninstall/<code>.data"; every other stage, and every stage
// of a removal, loads that copy, so a removal runs the hooks the install
// left behind. A removal deletes the copy once the payload is gone.
//
// Hooks run on the main thread only, never while a payload operation's
// worker runs. The pre- and post-payload phases of the install loop are
// InstallerSession::RunCustomAction (InstallerSession.h).
#include <map>
#include <string>

class LogAppender;

// Runs the code's hook at the stage. The hook's result; 0 when no hook ran
// (no library, no application object); 65535 when the library could not be
// loaded or anything failed on the way (logged at error level).
int RunCustomHook(const std::string& payloadCode, int action, const std::map<std::string, std::string>& properties,
                  LogAppender* logger, int stage, int rollbackFlag);

// The timer prefix of a stage ("System check :", ...); empty above 4.
const char* CustomHookStageTimerPrefix(int stage);

// Pre-payload results the install loop acts on.
inline constexpr int kCustomHookContinue = 0;
inline constexpr int kCustomHookSkipPayload = 5;
