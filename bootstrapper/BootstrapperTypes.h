#pragma once
// The Bootstrapper's exit codes, its run actions and the window states that
// the program's flows share.

namespace BootstrapperExitCode {
enum : int {
    Success = 0,
    InternalError = -1,
    AnotherDeploymentRunning = -2,
    SystemCheckFailed = -3,
    CallbackNotRegistered = -4,
    PackageInstallFailed = -5,
    AppManagerFilesNotCopied = -6,
    AppManagerNotLaunched = -7,
    BadArguments = -8,
    FileMissing = -9,
    AdminRightsRequired = -10,
    ManifestParseError = -11,
    // Setup could not be started, or ended by a signal instead of exiting:
    // never taken for success or for one of Setup's own codes.
    SetupEndedAbnormally = -12,
    ResourceCheckFailed = -13,
    InstallCancelled = -14,
    MissingPath = -999,
};
}

enum BootstrapperAction : int {
    ActionRepair = 0,
    ActionPatch = 1,
    ActionUpdate = 2,
    ActionUninstall = 3,
    ActionInstall = 4,
};

enum BootstrapperState : int {
    StateStarting = 0,
    StateChecksPassed = 1,
    StateChecksFailed = 2,
    StateChecksFailedRetry = 3,
    StateInstalling = 4,
    StateCancelAsked = 5,
    StateCancelConfirmed = 6,
    StateCancelConfirmedClosing = 7,
    StateFailed = 8,
    StateInstalled = 9,
    StateAppManagerUp = 10,
    StateFinished = 11,
};

// Every record of the program's flows carries this module name.
inline constexpr const char* kSetupModule = "Setup";
