#include "bootstrapper/support/VLBLock.h"

#include "bootstrapper/support/NativeUtils.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <thread>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <zlib.h>

namespace {

// Callers of semctl define this themselves on Linux.
union semun {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

constexpr int kSetPermissions = 0666;
// How long an opener waits for a set's creator to initialise it. A set still
// untouched after this was left by a creator that died in between.
constexpr auto kInitialiseWait = std::chrono::milliseconds(1000);
constexpr int kOpenAttempts = 6;

constexpr short kNoWaitUndo = IPC_NOWAIT | SEM_UNDO;

bool IsGone(int err)
{
    return err == EIDRM || err == EINVAL;
}

key_t KeyFor(const std::string& path, std::uint32_t projectId)
{
    // The identifier goes to ftok unchanged; how it folds it is the system's.
    return ftok(path.c_str(), static_cast<int>(projectId));
}

enum class SetState { Ready, Gone, Stale, Failed };

// A set is ready once its creator ran the first semop on it (sem_otime set):
// creators initialise with semop, never with SETVAL.
SetState WaitInitialised(int id, int semCount)
{
    const auto deadline = std::chrono::steady_clock::now() + kInitialiseWait;
    for (;;) {
        semid_ds ds{};
        semun arg{};
        arg.buf = &ds;
        if (semctl(id, 0, IPC_STAT, arg) == -1)
            return IsGone(errno) ? SetState::Gone : SetState::Failed;
        if (ds.sem_nsems < static_cast<unsigned long>(semCount))
            return SetState::Failed;
        if (ds.sem_otime != 0)
            return SetState::Ready;
        if (std::chrono::steady_clock::now() >= deadline)
            return SetState::Stale;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Opens the set at the key. When it is missing and `init` is given, creates it
// exclusively and runs `init` on it in one semop, so only the creator ever
// initialises and openers never see a half-made set. -1 on failure (errno is
// ENOENT when there is no set and none was to be made).
int OpenOrCreate(key_t key, int semCount, sembuf* init, std::size_t initCount, bool& created)
{
    created = false;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (init) {
            int id = semget(key, semCount, IPC_CREAT | IPC_EXCL | kSetPermissions);
            if (id != -1) {
                if (semop(id, init, initCount) == 0) {
                    created = true;
                    return id;
                }
                const int err = errno;
                semctl(id, 0, IPC_RMID);
                errno = err;
                return -1;
            }
            if (errno != EEXIST)
                return -1;
        }
        const int id = semget(key, 0, 0);
        if (id == -1) {
            if (errno == ENOENT && init)
                continue;  // removed between our two calls
            return -1;
        }
        switch (WaitInitialised(id, semCount)) {
        case SetState::Ready:
            return id;
        case SetState::Gone:
            if (!init) {
                errno = ENOENT;
                return -1;
            }
            continue;
        case SetState::Stale:
            if (semctl(id, 0, IPC_RMID) == -1 && !IsGone(errno))
                return -1;
            if (!init) {
                errno = ENOENT;
                return -1;
            }
            continue;
        case SetState::Failed:
            return -1;
        }
    }
    return -1;
}

// Opens (or creates, running `init`) the set at the key and joins an existing
// one with the single operation `join`. A set removed by its last user between
// the two steps is opened again, up to `attempts` times. -1 on failure.
int OpenAndJoin(key_t key, int semCount, sembuf* init, std::size_t initCount, sembuf join, int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        bool created = false;
        const int id = OpenOrCreate(key, semCount, init, initCount, created);
        if (id == -1)
            return -1;
        if (created)
            return id;
        if (semop(id, &join, 1) == 0)
            return id;
        if (!IsGone(errno))
            return -1;
    }
    return -1;
}

int ReadValue(int id, int semNum)
{
    return semctl(id, semNum, GETVAL);
}

}  // namespace

std::uint32_t LockIdentifierForName(const std::string& name)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()));
    return static_cast<std::uint32_t>(crc);
}

std::uint32_t DeploymentLockId()
{
    return LockIdentifierForName(kDeploymentLockName);
}

VLBLockClass::~VLBLockClass() = default;

// ---------------------------------------------------------------------------

VLBSystemLevelDeploymentLock::VLBSystemLevelDeploymentLock(std::uint32_t projectId)
    : projectId_(projectId)
{
}

VLBSystemLevelDeploymentLock::~VLBSystemLevelDeploymentLock()
{
    unlock();
}

bool VLBSystemLevelDeploymentLock::lock()
{
    if (held_)
        return true;
    const key_t key = KeyFor("/tmp", projectId_);
    if (key == -1)
        return false;
    // A new set starts at 0: the creator makes it free (without undo, the
    // free state outlives it) and takes it (with undo) in one step. Taking an
    // existing one fails while another process holds it.
    sembuf init[2] = {{0, 1, 0}, {0, -1, kNoWaitUndo}};
    const int id = OpenAndJoin(key, 1, init, 2, sembuf{0, -1, kNoWaitUndo}, 2);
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
    if (semId_ == -1)
        return false;
    sembuf give{0, 1, SEM_UNDO};
    if (semop(semId_, &give, 1) == -1)
        return false;
    semId_ = -1;
    held_ = false;
    return true;
}

bool VLBSystemLevelDeploymentLock::isLocked()
{
    // Read, do not take: a probing take would make a concurrent taker fail.
    if (held_)
        return false;
    const key_t key = KeyFor("/tmp", projectId_);
    if (key == -1)
        return false;
    bool created = false;
    const int id = OpenOrCreate(key, 1, nullptr, 0, created);
    if (id == -1)
        return errno != ENOENT;  // no set: nobody holds it; otherwise we cannot tell
    return ReadValue(id, 0) <= 0;  // 0: held; -1: unreadable, assume held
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
    const key_t key = KeyFor(path, projectId);
    if (key == -1)
        return;
    // The creator fills the free slots and attaches in one step.
    sembuf init[2] = {{0, static_cast<short>(slotCount), 0}, {1, 1, SEM_UNDO}};
    semId_ = OpenAndJoin(key, 2, init, 2, sembuf{1, 1, SEM_UNDO}, kOpenAttempts);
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
    const key_t key = KeyFor(path, projectId);
    if (key == -1)
        return false;
    // The creator frees the mutex without undo (the free state outlives
    // it) and attaches with undo, in one step.
    sembuf init[2] = {{1, 1, 0}, {0, 1, SEM_UNDO}};
    semId = OpenAndJoin(key, 2, init, 2, sembuf{0, 1, SEM_UNDO}, kOpenAttempts);
    return semId != -1;
}

bool LogFileLock::lock(std::chrono::milliseconds wait)
{
    if (semId == -1)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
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
