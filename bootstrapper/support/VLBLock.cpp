#include "bootstrapper/support/VLBLock.h"

#include "bootstrapper/support/NativeUtils.h"

#include <climits>
#include <ctime>

#include <sys/ipc.h>
#include <sys/sem.h>

#include "compat/SemaphoreSets.h"

namespace {

// Rounds of open-and-attach while the set's last user removes it under us.
constexpr int kAttachAttempts = 6;

constexpr short kNoWaitUndo = IPC_NOWAIT | SEM_UNDO;

int ReadValue(int id, int semNum)
{
    return semctl(id, semNum, GETVAL);
}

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
    const std::vector<sembuf> init = {{0, static_cast<short>(slotCount), 0}, {1, 1, SEM_UNDO}};
    semId_ = compat::JoinSemaphoreSet(key, 2, init, sembuf{1, 1, SEM_UNDO}, kAttachAttempts);
}

VLBSemaphoreLock::~VLBSemaphoreLock()
{
    if (semId_ == -1)
        return;
    sembuf detach{1, -1, kNoWaitUndo};
    if (semop(semId_, &detach, 1) == 0 && ReadValue(semId_, 1) == 0)
        semctl(semId_, 0, IPC_RMID);
    semId_ = -1;
}

bool VLBSemaphoreLock::lock()
{
    if (semId_ == -1)
        return false;
    sembuf take{0, -1, kNoWaitUndo};
    if (semop(semId_, &take, 1) == -1)
        return false;
    held_ = true;
    return true;
}

bool VLBSemaphoreLock::isLocked()
{
    if (semId_ == -1)
        return false;
    // A failed read (-1) counts as taken: we cannot tell that nothing runs.
    return ReadValue(semId_, 0) < slotCount_;
}

bool VLBSemaphoreLock::unlock()
{
    if (!held_)
        return true;
    if (semId_ == -1)
        return false;
    sembuf give{0, 1, SEM_UNDO};
    if (semop(semId_, &give, 1) == -1)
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
    const std::vector<sembuf> init = {{1, 1, 0}, {0, 1, SEM_UNDO}};
    semId = compat::JoinSemaphoreSet(key, 2, init, sembuf{0, 1, SEM_UNDO}, kAttachAttempts);
    return semId != -1;
}

bool LogFileLock::lock(std::chrono::milliseconds wait)
{
    if (semId == -1)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
        sembuf take{1, -1, SEM_UNDO};
        if (semtimedop(semId, &take, 1, &ts) == 0) {
            held = true;
            return true;
        }
        if (errno != EINTR)
            return false;
    }
}

bool LogFileLock::unlock()
{
    if (!held)
        return true;
    held = false;
    sembuf give{1, 1, SEM_UNDO};
    if (semop(semId, &give, 1) == -1) {
        held = true;
        return false;
    }
    return true;
}

bool LogFileLock::close()
{
    if (semId == -1)
        return true;
    sembuf detach{0, -1, kNoWaitUndo};
    if (semop(semId, &detach, 1) == -1)
        return false;
    const int id = semId;
    // Detached now: never detach twice, even when the removal below fails.
    semId = -1;
    if (ReadValue(id, 0) != 0)
        return true;  // other processes are still attached
    return semctl(id, 0, IPC_RMID) == 0;
}
