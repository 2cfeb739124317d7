#pragma once
// The hand-over after the checks and installs: Setup in a silent run (waited
// for, its exit status adopted), the application-manager program in a window
// run (left running). Both live below the package-install library's target
// location.

class BootstrapperSession;

// Below the target location.
inline constexpr const char* kSetupExecutableBelowTarget = "/ZUX/Setup.app/Contents/MacOS/Setup";

// Setup's exit status; 0 when it is not to be started (self-update, no
// deployment file); -999 without a target location or launch folder; -9 when
// the executable is missing; -12 when it could not be started or ended by a
// signal.
int launchDeploymentEngine(BootstrapperSession& session);

// Starts the application-manager program detached; true also when a silent
// or self-update run has nothing to start.
bool launchApplicationManager(BootstrapperSession& session);
