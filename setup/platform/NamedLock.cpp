#include "setup/platform/NamedLock.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>
#include <zlib.h>

namespace {

constexpr const char* kKeyFolder = "/tmp";
constexpr int kPermissions = 0666;

union SemaphoreArgument {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

int NameIdentifier(const std::string& name)
{
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(name.data()),
                            static_cast<uInt>(name.size()));
    return static_cast<int>(static_cast<unsigned int>(crc));
}

// How long an opener waits for the creator of a set to make it free. A set
// still untouched after this was left by a creator that died in between.
constexpr auto kInitialiseWait = std::chrono::milliseconds(1000);

enum class SetState { Ready, Gone, Stale };

// A set is ready once its creator made it free (value 1) or anyone ever took
// it (sem_otime set). Still 0 and never operated on, it is being created.
SetState WaitUntilInitialised(int semaphoreId)
{
    const auto deadline = std::chrono::steady_clock::now() + kInitialiseWait;
    for (;;) {
        struct semid_ds info {};
        SemaphoreArgument argument;
        argument.buf = &info;
        if (semctl(semaphoreId, 0, IPC_STAT, argument) == -1)
            return errno == EIDRM || errno == EINVAL ? SetState::Gone : SetState::Ready;
        if (info.sem_otime != 0)
            return SetState::Ready;
        const int value = semctl(semaphoreId, 0, GETVAL);
        if (value == -1)
            return errno == EIDRM || errno == EINVAL ? SetState::Gone : SetState::Ready;
        if (value != 0)
            return SetState::Ready;
        if (std::chrono::steady_clock::now() >= deadline)
            return SetState::Stale;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Opens the set of one semaphore under `key`, creating it (free) when missing.
// Only the process that created the set initialises it, so a lock taken
// between another process's creation and its initialisation is never reset.
// A set its creator left uninitialised (it died in between) is replaced.
int OpenOrCreateSemaphore(key_t key)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int existing = semget(key, 1, kPermissions);
        if (existing != -1) {
            switch (WaitUntilInitialised(existing)) {
            case SetState::Ready:
                return existing;
            case SetState::Gone:
                continue;
            case SetState::Stale:
                if (semctl(existing, 0, IPC_RMID) == -1 && errno != EIDRM && errno != EINVAL)
                    return -1;
                continue;
            }
            return -1;
        }
        if (errno != ENOENT)
            return -1;

        const int created = semget(key, 1, IPC_CREAT | IPC_EXCL | kPermissions);
        if (created != -1) {
            SemaphoreArgument argument;
            argument.val = 1;
            if (semctl(created, 0, SETVAL, argument) == -1) {
                // Left at 0 it would read as held forever.
                semctl(created, 0, IPC_RMID);
                return -1;
            }
            return created;
        }
        if (errno != EEXIST)
            return -1;
        // Another process created it just now: open theirs.
    }
    return -1;
}

bool TakeSemaphore(int identifier, key_t& key, int& semaphoreId)
{
    const key_t lockKey = ftok(kKeyFolder, identifier);
    if (lockKey == -1)
        return false;
    const int id = OpenOrCreateSemaphore(lockKey);
    if (id == -1)
        return false;
    struct sembuf operation = {0, -1, IPC_NOWAIT | SEM_UNDO};
    if (semop(id, &operation, 1) == -1)
        return false;
    key = lockKey;
    semaphoreId = id;
    return true;
}

void ReleaseSemaphore(int semaphoreId)
{
    if (semaphoreId == -1)
        return;
    struct sembuf operation = {0, 1, SEM_UNDO};
    while (semop(semaphoreId, &operation, 1) == -1 && errno == EINTR) {
    }
}

} // namespace

struct NamedLock::NamedLockPlat {
    key_t key = -1;
    int semaphoreId = -1;

    ~NamedLockPlat() { ReleaseSemaphore(semaphoreId); }
};

struct UnNamedLock::UnNamedLockPlat {
    key_t key = -1;
    int semaphoreId = -1;

    ~UnNamedLockPlat() { ReleaseSemaphore(semaphoreId); }
};

NamedLock::NamedLock(std::shared_ptr<NamedLockPlat> plat) : m_plat(std::move(plat)) {}

NamedLock::~NamedLock() = default;

bool NamedLock::TryCreate(const std::string& name, std::shared_ptr<NamedLock>& out)
{
    auto plat = std::make_shared<NamedLockPlat>();
    if (!TakeSemaphore(NameIdentifier(name), plat->key, plat->semaphoreId))
        return false;
    out.reset(new NamedLock(std::move(plat)));
    return true;
}

bool NamedLock::IsLockedElsewhere(const std::string& name)
{
    std::shared_ptr<NamedLock> probe;
    return !TryCreate(name, probe);
}

UnNamedLock::UnNamedLock(std::shared_ptr<UnNamedLockPlat> plat) : m_plat(std::move(plat)) {}

UnNamedLock::~UnNamedLock() = default;

bool UnNamedLock::TryCreate(int id, std::shared_ptr<UnNamedLock>& out)
{
    auto plat = std::make_shared<UnNamedLockPlat>();
    if (!TakeSemaphore(id, plat->key, plat->semaphoreId))
        return false;
    out.reset(new UnNamedLock(std::move(plat)));
    return true;
}

bool UnNamedLock::IsLockedElsewhere(int id)
{
    std::shared_ptr<UnNamedLock> probe;
    return !TryCreate(id, probe);
}
