/*
 * Answers questions about home folders, volumes and paths, removes empty folders, and gets running
 * notifier instances to quit. Most functions are thin layers over the compat calls that report
 * through a flag. The exception is closeNonDeploymentWorkflows, which posts a quit request and
 * then watches a counting semaphore until its slots are free again or time runs out.
 */
#include "bootstrapper/support/NativeUtils.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bootstrapper/support/FileLogger.h"
#include "bootstrapper/support/VLBLock.h"
#include "compat/ConsoleUser.h"
#include "compat/Notifications.h"
#include "compat/Volumes.h"

namespace {

constexpr const char* kModule = "Native-Utils";
// Length of one run-loop slice between two looks at the semaphore.
constexpr std::chrono::milliseconds kWaitStep{500};

// -1: cannot be listed; 0: empty; 1: holds an entry (hidden ones count).
int FolderHasEntries(const std::string& path)
{
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return -1;
    int found = 0;
    // One real entry settles the answer, so large folders are not read to the end. A read error
    // also ends the loop and looks like an empty folder; the caller leaves the final word to
    // rmdir.
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            found = 1;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

bool consoleUserHomeFolder(std::string& home)
{
    // The console user's account is looked up directly; no switch of the
    // process's effective user is needed for that.
    home = compat::ConsoleOrCurrentUser().homeFolder;
    return true;
}

bool currentUserHomeFolder(std::string& home)
{
    home = compat::CurrentUser().homeFolder;
    return true;
}

bool isVolumeCaseSensitive(const std::string& path, bool& caseSensitive)
{
    // The mount entry itself is not used further; finding it is a precondition for asking about
    // case. The result goes through a local so that a failure leaves the caller's flag alone.
    compat::MountEntry mount;
    if (compat::FindMount(path, mount) != 0)
        return false;
    bool sensitive = false;
    if (!compat::IsCaseSensitive(path, sensitive))
        return false;
    caseSensitive = sensitive;
    return true;
}

bool pathEntryExists(const std::string& path)
{
    // Any lstat failure counts as absent, including a parent folder that may not be searched.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool utilDeleteFolderIfEmpty(const std::string& path)
{
    FileLogger* log = FileLogger::instance();
    struct stat st {};
    // stat follows links, so a link to a folder passes this test; rmdir then refuses the link
    // itself and the call returns false.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        FileLogger::warn(log, kModule, "utilDeleteFolderIfEmpty.Not a directory: %s.", path.c_str());
        return false;
    }
    // Only a certain 1 stops here. A folder that cannot be listed (-1) goes on to rmdir, which
    // decides.
    if (FolderHasEntries(path) == 1) {
        FileLogger::info(log, kModule, "utilDeleteFolderIfEmpty.Files exist at path. %s.", path.c_str());
        return false;
    }
    // rmdir removes nothing but an empty folder, even if an entry appeared
    // since we looked.
    if (rmdir(path.c_str()) != 0) {
        // Saved at once, because the calls that follow may overwrite errno.
        const int err = errno;
        FileLogger::warn(log, kModule, "utilDeleteFolderIfEmpty.Could not remove path:%s Error:%s.", path.c_str(),
                         std::strerror(err));
        return false;
    }
    return true;
}

bool closeNonDeploymentWorkflows()
{
    return closeNonDeploymentWorkflows(kNotifierQuitWait);
}

bool closeNonDeploymentWorkflows(std::chrono::milliseconds wait)
{
    // Used purely as an observer: the object attaches to the set but never takes a slot, so it
    // does not count itself. With 255 slots, 254 free means one instance is running. An inert lock
    // reads as not locked, which returns true without posting anything.
    auto lock = std::make_unique<VLBSemaphoreLock>(NotifierInstanceLockId, kWorkflowLockSlots, 0);
    if (!lock->isLocked())
        return true;

    compat::PostDistributedNotification(kNotifierTerminateNotification, kNotifierObject);

    // The body runs at least once, so even a zero wait allows one slice for the instances to
    // react. The default 30000 ms gives about 60 slices, and the last may run past the deadline.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    do {
        if (!lock->isLocked())
            break;
        // Keeps this thread's notifications and timers served meanwhile.
        compat::RunLoopFor(kWaitStep);
    } while (deadline >= std::chrono::steady_clock::now());

    // Read afresh, since the last slice may have brought the release, and before reset(), which
    // destroys the lock object.
    const bool stillRunning = lock->isLocked();
    lock.reset();
    if (stillRunning) {
        FileLogger::fatal(FileLogger::instance(), kModule, "Error Failed to close all Non Deployment Workflows ...");
        return false;
    }
    return true;
}
