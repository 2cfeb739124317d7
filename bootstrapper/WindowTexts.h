#pragma once
// The localisation entries and notification names that more than one part of
// the window's flows uses (the state machine in WindowController.cpp, the
// checks in InitialChecks.cpp, the install in PackageInstall.cpp). Each entry
// is looked up whole; the text after "=" is the English default.

inline constexpr const char* kTitleEntry = "$$$/Bootstrapper/Title=Velmo Installer";
inline constexpr const char* kInstallPackageEntry = "$$$/Bootstrapper/InstallPackage=Initializing Installer";
inline constexpr const char* kCancelConfirmYesEntry = "$$$/Bootstrapper/CancelConfirmYes=&Yes";
inline constexpr const char* kCancelConfirmNoEntry = "$$$/Bootstrapper/CancelConfirmNo=&No";
inline constexpr const char* kInternalErrorEntry =
    "$$$/Bootstrapper/InternalError=Installer failed to initialize. Please download Velmo Issue Scout to detect the "
    "problem.";

// The object the application-manager program names in its launch-status
// notification when it answers this program.
inline constexpr const char* kBootstrapperObject = "com.velmo.installer.bootstrapper";
