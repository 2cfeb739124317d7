/*
 * Names the numbers setup ends with and declares the lookup of their texts.
 */
#pragma once
// Setup's exit codes and their texts.
#include <string>

// The values up to 34 are indexes into the text table in ExitCodes.cpp, so a changed or added
// number needs its text moved with it.
enum SetupExitCode : int {
    kExitNoError = 0,
    kExitParseFailed = 1,
    kExitUnknownUIMode = 2,
    kExitInitFailed = 3,
    kExitUIWorkflowFailed = 4,
    kExitUIWorkflowInitFailed = 5,
    kExitSilentWorkflowErrors = 6,
    kExitSilentWorkflowIncomplete = 7,
    kExitRestartNeeded = 8,
    kExitUnsupportedOS = 9,
    kExitUnsupportedFileSystem = 10,
    kExitAnotherInstance = 11,
    kExitTeskError = 12,
    kExitMediaOptimizationFailed = 13,
    kExitInsufficientPrivileges = 14,
    kExitMediaDBSyncFailed = 15,
    kExitDeploymentFileFailed = 16,
    kExitEulaNotAccepted = 17,
    kExitBootstrapFailed = 18,
    kExitConflictingProcesses = 19,
    kExitInstallSourceMissing = 20,
    kExitUnsupportedPayloadVersions = 21,
    kExitInstallDirCheckFailed = 22,
    kExitSystemRequirementsFailed = 23,
    kExitUserCancelled = 24,
    kExitMaxPathExceeded = 25,
    kExitMediaSwapRequired = 26,
    // 27 is left out; its slot in the text table holds an empty string.
    kExitBaseProductMissing = 28,
    kExitBaseProductMoved = 29,
    kExitLowDiskSpaceErrors = 30,
    kExitLowDiskSpaceFailed = 31,
    kExitPatchAlreadyApplied = 32,
    kExitProductNotInstalled = 33,
    kExitCatastrophicError = 34,
    // Lies far outside the text table, so its message is the general "No Error Message specified".
    kExitUnexpected = 9999,
};

// The text of codes 0 to 34; "No Error Message specified" for any other.
std::string GetExitCodeMessage(int code);
