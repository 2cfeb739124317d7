#include "bootstrapper/support/VLBLock.h"

#include "bootstrapper/support/NativeUtils.h"

#include <climits>

#include <sys/sem.h>

#include "compat/SemaphoreSets.h"

namespace {

// Rounds of open-and-attach while the set's last user removes it under us.
constexpr int kAttachAttempts = 6;

// Semaphores of a counting lock's set.
constexpr unsigned short kFreeSlots = 0;
constexpr unsigned short kAttachedObjects = 1;

// Semaphores of the log-file lock's set.
constexpr unsigned short kAttachedProcesses = 0;
constexpr unsigned short kLogMutex = 1;

}  // namespace

std::uint32_t DeploymentLockId()
{
    return LockIdentifierForName(kDeploymentLockName);
}

VLBLockClass::~VLBLockClass() = default;

// ---------------------------------------------------------------------------

VLBSystemLevelDeploymentLock::VLBSystemLevelDeploymentLock(std::uint32_t projectId) : projectId_(projectId) {}

VLBSystemLevelDeploymentLock::~VLBSystemLevelDeploymentLock()
{
    unlock();
}

bool VLBSystemLevelDeploymentLock::lock()
{
    if (held_)
        return true;
    const int id = compat::TakeTryLock(compat::SemaphoreKey("/tmp", projectId_));
    if (id == -1)
        return false;
    semId_ = id;
    held_ = true;
    return true;
}

bool VLBSystemLevelDeploymentLock::unlock()
{
    if (!held_)
        return true;
    if (!compat::ReleaseTryLock(semId_))
        return false;
    semId_ = -1;
    held_ = false;
    return true;
}

bool VLBSystemLevelDeploymentLock::isLocked()
{
    if (held_)
        return false;
    return compat::IsTryLockHeld(compat::SemaphoreKey("/tmp", projectId_));
}

// ---------------------------------------------------------------------------

VLBSemaphoreLock::VLBSemaphoreLock(std::uint32_t projectId, int slotCount, int scope)
    : projectId_(projectId), slotCount_(slotCount)
{
    if (slotCount <= 0 || slotCount > SHRT_MAX)
        return;
    std::string path = "/tmp";
    if (scope == 1)
        consoleUserHomeFolder(path);
    if (path.empty())
        return;
    const key_t key = compat::SemaphoreKey(path, projectId);
    if (key == -1)
        return;
    // The creator fills the free slots and attaches in one step.
    const std::vector<sembuf> init = {{kFreeSlots, static_cast<short>(slotCount), 0}, {kAttachedObjects, 1, SEM_UNDO}};
    semId_ = compat::JoinSemaphoreSet(key, 2, init, sembuf{kAttachedObjects, 1, SEM_UNDO}, kAttachAttempts);
}

VLBSemaphoreLock::~VLBSemaphoreLock()
{
    if (semId_ == -1)
        return;
    // The last object attached removes the set; a slot still held is left
    // to the kernel's undo record.
    compat::DetachSemaphoreSet(semId_, kAttachedObjects);
    semId_ = -1;
}

bool VLBSemaphoreLock::lock()
{
    if (semId_ == -1)
        return false;
    if (!compat::TakeSemaphore(semId_, kFreeSlots))
        return false;
    held_ = true;
    return true;
}

bool VLBSemaphoreLock::isLocked()
{
    if (semId_ == -1)
        return false;
    // A failed read (-1) counts as taken: we cannot tell that nothing runs.
    return compat::ReadSemaphore(semId_, kFreeSlots) < slotCount_;
}

bool VLBSemaphoreLock::unlock()
{
    if (!held_)
        return true;
    if (semId_ == -1)
        return false;
    if (!compat::GiveSemaphore(semId_, kFreeSlots))
        return false;
    held_ = false;
    return true;
}

// ---------------------------------------------------------------------------

bool LogFileLock::open(const std::string& path, std::uint32_t projectId)
{
    if (semId != -1)
        return true;
    const key_t key = compat::SemaphoreKey(path, projectId);
    if (key == -1)
        return false;
    // The creator frees the mutex without undo (the free state outlives
    // it) and attaches with undo, in one step.
    const std::vector<sembuf> init = {{kLogMutex, 1, 0}, {kAttachedProcesses, 1, SEM_UNDO}};
    semId = compat::JoinSemaphoreSet(key, 2, init, sembuf{kAttachedProcesses, 1, SEM_UNDO}, kAttachAttempts);
    return semId != -1;
}

bool LogFileLock::lock(std::chrono::milliseconds wait)
{
    if (semId == -1)
        return false;
    if (!compat::TakeSemaphoreWithin(semId, kLogMutex, wait))
        return false;
    held = true;
    return true;
}

bool LogFileLock::unlock()
{
    if (!held)
        return true;
    if (!compat::GiveSemaphore(semId, kLogMutex))
        return false;  // still held; the kernel's undo record frees it at exit
    held = false;
    return true;
}

bool LogFileLock::close()
{
    if (semId == -1)
        return true;
    switch (compat::DetachSemaphoreSet(semId, kAttachedProcesses)) {
        case compat::DetachResult::Failed:
            return false;
        case compat::DetachResult::StillAttached:
        case compat::DetachResult::Removed:
            semId = -1;
            return true;
        case compat::DetachResult::RemoveFailed:
            // Detached already: never detach twice.
            semId = -1;
            return false;
    }
    return false;
}
