#include "compat/SemaphoreSets.h"

#include <sys/ipc.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

namespace compat {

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
// Rounds of open-or-create while sets vanish or go stale under us.
constexpr int kOpenAttempts = 16;
// Rounds of open-and-take of a try-lock whose set its last user removed.
constexpr int kTakeAttempts = 2;

bool IsGone(int error)
{
    return error == EIDRM || error == EINVAL;
}

enum class SetState { Ready, Gone, Stale, Failed };

// A set is ready once anyone operated on it (sem_otime set) or its first
// semaphore is not 0: our creators initialise with semop, and a program that
// sets the value with SETVAL leaves it at 1. Still 0 and never operated on,
// it is being created. A set that cannot be read is of no use to us.
SetState WaitInitialised(int id, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + kInitialiseWait;
    for (;;) {
        semid_ds info{};
        semun argument{};
        argument.buf = &info;
        if (semctl(id, 0, IPC_STAT, argument) == -1)
            return IsGone(errno) ? SetState::Gone : SetState::Failed;
        if (info.sem_nsems < static_cast<unsigned long>(count))
            return SetState::Failed;
        if (info.sem_otime != 0)
            return SetState::Ready;
        const int value = semctl(id, 0, GETVAL);
        if (value == -1)
            return IsGone(errno) ? SetState::Gone : SetState::Failed;
        if (value != 0)
            return SetState::Ready;
        if (std::chrono::steady_clock::now() >= deadline)
            return SetState::Stale;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

std::uint32_t LockIdentifierForName(const std::string& name)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()));
    return static_cast<std::uint32_t>(crc);
}

key_t SemaphoreKey(const std::string& folder, std::uint32_t identifier)
{
    // How ftok folds the identifier is the system's; every program passes it
    // unchanged and so meets the others.
    return ftok(folder.c_str(), static_cast<int>(identifier));
}

int OpenSemaphoreSet(key_t key, int count, const std::vector<sembuf>* init, bool& created)
{
    created = false;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const int existing = semget(key, 0, 0);
        if (existing != -1) {
            switch (WaitInitialised(existing, count)) {
                case SetState::Ready:
                    return existing;
                case SetState::Gone:
                    break;
                case SetState::Stale:
                    if (semctl(existing, 0, IPC_RMID) == -1 && !IsGone(errno))
                        return -1;
                    break;
                case SetState::Failed:
                    return -1;
            }
        } else if (errno != ENOENT) {
            return -1;
        }
        if (!init) {
            errno = ENOENT;
            return -1;
        }
        // Exclusive: a set another process made (and maybe took) since our
        // open is never initialised again here.
        const int id = semget(key, count, IPC_CREAT | IPC_EXCL | kSetPermissions);
        if (id != -1) {
            std::vector<sembuf> operations = *init;
            if (semop(id, operations.data(), operations.size()) == 0) {
                created = true;
                return id;
            }
            // Left uninitialised it would read as held forever.
            const int error = errno;
            semctl(id, 0, IPC_RMID);
            errno = error;
            return -1;
        }
        if (errno != EEXIST)
            return -1;
        // Another process created it just now: open theirs.
    }
    return -1;
}

int JoinSemaphoreSet(key_t key, int count, const std::vector<sembuf>& init, sembuf join, int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        bool created = false;
        const int id = OpenSemaphoreSet(key, count, &init, created);
        if (id == -1)
            return -1;
        if (created || semop(id, &join, 1) == 0)
            return id;
        if (!IsGone(errno))
            return -1;
    }
    return -1;
}

int TakeTryLock(key_t key)
{
    if (key == -1)
        return -1;
    // A new set starts at 0: its creator makes it free (without undo, the
    // free state outlives it) and takes it (with undo) in one step.
    const std::vector<sembuf> init = {{0, 1, 0}, {0, -1, IPC_NOWAIT | SEM_UNDO}};
    return JoinSemaphoreSet(key, 1, init, sembuf{0, -1, IPC_NOWAIT | SEM_UNDO}, kTakeAttempts);
}

bool ReleaseTryLock(int semaphoreId)
{
    return GiveSemaphore(semaphoreId, 0);
}

bool IsTryLockHeld(key_t key)
{
    if (key == -1)
        return false;
    bool created = false;
    const int id = OpenSemaphoreSet(key, 1, nullptr, created);
    if (id == -1)
        return errno != ENOENT;         // no set: nobody holds it; otherwise we cannot tell
    return semctl(id, 0, GETVAL) <= 0;  // 0: held; -1: unreadable, assume held
}

bool TakeSemaphore(int semaphoreId, unsigned short number)
{
    if (semaphoreId == -1)
        return false;
    sembuf take{number, -1, IPC_NOWAIT | SEM_UNDO};
    return semop(semaphoreId, &take, 1) == 0;
}

bool TakeSemaphoreWithin(int semaphoreId, unsigned short number, std::chrono::milliseconds wait)
{
    if (semaphoreId == -1)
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
        sembuf take{number, -1, SEM_UNDO};
        if (semtimedop(semaphoreId, &take, 1, &ts) == 0)
            return true;
        if (errno != EINTR)
            return false;
        // Interrupted by a signal: wait again for what is left.
    }
}

bool GiveSemaphore(int semaphoreId, unsigned short number)
{
    if (semaphoreId == -1)
        return false;
    sembuf give{number, 1, SEM_UNDO};
    for (;;) {
        if (semop(semaphoreId, &give, 1) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

int ReadSemaphore(int semaphoreId, unsigned short number)
{
    if (semaphoreId == -1)
        return -1;
    return semctl(semaphoreId, number, GETVAL);
}

DetachResult DetachSemaphoreSet(int semaphoreId, unsigned short counter)
{
    if (semaphoreId == -1)
        return DetachResult::Failed;
    sembuf detach{counter, -1, IPC_NOWAIT | SEM_UNDO};
    if (semop(semaphoreId, &detach, 1) == -1)
        return DetachResult::Failed;
    if (semctl(semaphoreId, counter, GETVAL) != 0)
        return DetachResult::StillAttached;
    return semctl(semaphoreId, 0, IPC_RMID) == 0 ? DetachResult::Removed : DetachResult::RemoveFailed;
}

}  // namespace compat
