#pragma once

// A payload's custom-action library ("customaction.data"): the record of one
// call, the working copy the library is loaded from, the load-call-unload of
// its entry "QVInstallerCustomHookProc" and the log callback handed to it.
// A library is loaded only from a regular file owned by us (root when Setup
// runs as such) that neither group nor others can write, and exactly the file
// that was checked is loaded; the library stays loaded for one call only.
// Choosing the stage, the property table and what a result means is left to
// the hook stage runner above.

#include <string>

#include "setup/platform/FileSystemPath.h"

class LogAppender;

// Hook stages, as passed to the procedure.
enum CustomHookStage : int {
    kHookStageSystemCheck = 0,
    kHookStagePrePayload = 1,
    kHookStagePostPayload = 2,
    kHookStagePreSession = 3,
    kHookStagePostSession = 4,
};

// Result of a library that could not be loaded (or was refused).
inline constexpr int kCustomHookLoadFailed = 65535;

// The name of the library in a payload's folder.
inline constexpr const char* kCustomHookLibraryName = "customaction.data";
// The entry every hook library exports.
inline constexpr const char* kCustomHookProcName = "QVInstallerCustomHookProc";

// Property table handed to a hook: pairs { key, value } of NUL-terminated
// texts, ended by a pair of two null pointers; a null table for no properties.
using CustomHookPropertyPair = const char* [2];
using CustomHookPropertyTable = CustomHookPropertyPair*;

using CustomHookLogProc = void (*)(const char* text);
// The entry's signature: table, stage, action mode, flag, log callback.
using CustomHookProc = int (*)(CustomHookPropertyTable properties, int stage, int mode, int flag,
                               CustomHookLogProc log);

// Action mode handed to a hook for a payload action: 1 repair, 2 remove,
// 0 for every other action.
int CustomHookActionMode(int action);

// One call of a hook library. Constructing it makes `logger` (not owned) the
// target of the log callback; destroying it clears that target when it is
// still this call's logger, so a callback kept by a library past its call
// logs nothing instead of reaching a logger that may be gone.
class CustomHookCall {
public:
    CustomHookCall(const std::string& payloadCode, const std::string& libraryPath, int mode, int stage, int flag,
                   CustomHookPropertyTable properties, LogAppender* logger);
    ~CustomHookCall();
    CustomHookCall(const CustomHookCall&) = delete;
    CustomHookCall& operator=(const CustomHookCall&) = delete;

    const std::string& GetPayloadCode() const { return payloadCode_; }
    const std::string& GetLibraryPath() const { return libraryPath_; }
    int GetMode() const { return mode_; }
    int GetStage() const { return stage_; }
    int GetFlag() const { return flag_; }
    CustomHookPropertyTable GetProperties() const { return properties_; }
    LogAppender* GetLogger() const { return logger_; }

private:
    std::string payloadCode_;
    std::string libraryPath_;
    int mode_;
    int stage_;
    int flag_;
    CustomHookPropertyTable properties_;
    LogAppender* logger_;
};

// Loads the record's library (lazy, local), calls its entry and unloads it.
// Returns the entry's result, 0 when the library has no entry, and
// kCustomHookLoadFailed when the file is missing, is no loadable library, or
// is refused: not a regular file (a link is refused too), not owned by the
// effective user or root, or writable by group or others. A refusal is
// logged at error level on the record's logger.
int RunCustomHookLibrary(const CustomHookCall& call);

// The callback handed to a hook: logs the text at info level on the current
// call's logger; a null text, or no current logger, logs nothing.
void CustomHookLogCallback(const char* text);

// The working copy's name of a code's library: "<code>.data", or, for a code
// too long for that to fit a file name, "<MD5 of the code in hex>.data-md5".
std::string CustomHookWorkingCopyName(const std::string& payloadCode);

// Makes the working copy a hook library is loaded from: "<folder>/<code>.data",
// replaced by a fresh copy of `source` owned by the effective user, mode 0644.
// Whatever stood at that name before (a file, a planted link) is removed, never
// followed. False, with nothing left at the name, when the code is not a single
// path component, the folder is a link or not a folder, or the copy fails.
bool CopyCustomHookLibrary(const FileSystemPath& source, const FileSystemPath& folder, const std::string& payloadCode,
                           FileSystemPath& workingCopy);
