#pragma once
// Setup's exit codes and their texts.
#include <string>

enum SetupExitCode : int {
    kExitNoError = 0,
    kExitParseFailed = 1,
    kExitUnknownUIMode = 2,
    kExitUIWorkflowFailed = 4,
    kExitUIWorkflowInitFailed = 5,
    kExitSilentWorkflowErrors = 6,
    kExitSilentWorkflowIncomplete = 7,
    kExitRestartNeeded = 8,
    kExitUnsupportedOS = 9,
    kExitUnsupportedFileSystem = 10,
    kExitAnotherInstance = 11,
    kExitInsufficientPrivileges = 14,
    kExitUserCancelled = 24,
    kExitUnexpected = 9999,
};

// The text of codes 0 to 34; "No Error Message specified" for any other.
std::string GetExitCodeMessage(int code);
