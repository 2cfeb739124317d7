#pragma once
// Small system services of the Bootstrapper.

#include <chrono>
#include <string>

// The notification that asks the application-manager program's notifier
// instances to quit, and the object it is posted with.
inline constexpr const char* kNotifierTerminateNotification =
    "com.velmo.velmo_rigwell.RVMNotifier.TerminateInstance_Notification";
inline constexpr const char* kNotifierObject = "com.velmo.velmo_rigwell.RVMNotifier";

// How long closeNonDeploymentWorkflows waits for the notifier instances.
inline constexpr std::chrono::milliseconds kNotifierQuitWait{30000};

// The home folder of the user at the console, or of the effective user when
// nobody is at the console. Always true; the text is empty when the account
// has no usable home folder.
bool consoleUserHomeFolder(std::string& home);

// The home folder of the effective user. Always true (empty as above).
bool currentUserHomeFolder(std::string& home);

// False when the volume that holds the path cannot be examined (the flag is
// then untouched); otherwise true, with the flag telling whether that volume
// is case-sensitive.
bool isVolumeCaseSensitive(const std::string& path, bool& caseSensitive);

// True when anything is at the path, a symbolic link (even a dangling one)
// included.
bool pathEntryExists(const std::string& path);

// True when the path was an empty folder and has been removed.
bool utilDeleteFolderIfEmpty(const std::string& path);

// Asks running notifier instances of the application-manager program to quit
// and waits for them; true when none runs (any more).
bool closeNonDeploymentWorkflows();
// The same with the given wait instead of kNotifierQuitWait.
bool closeNonDeploymentWorkflows(std::chrono::milliseconds wait);
