/*
 * Implements named and numbered locks over one pair of helpers that take and release a semaphore.
 * TryCreate fills a plat object with the semaphore it took and hands that to the lock, so
 * destroying the last reference to the lock releases it through the plat's destructor.
 */
#include "setup/platform/NamedLock.h"

#include "compat/SemaphoreSets.h"

namespace {

constexpr const char* kKeyFolder = "/tmp";

// Takes the lock of `identifier` without waiting; on success fills in the
// key and the set it was taken on.
bool TakeSemaphore(std::uint32_t identifier, key_t& key, int& semaphoreId)
{
    const key_t lockKey = compat::SemaphoreKey(kKeyFolder, identifier);
    const int id = compat::TakeTryLock(lockKey);
    if (id == -1)
        return false;
    key = lockKey;
    semaphoreId = id;
    return true;
}

void ReleaseSemaphore(int semaphoreId)
{
    // An id of -1 marks a plat whose lock was never taken, so a failed TryCreate releases nothing.
    if (semaphoreId != -1)
        compat::ReleaseTryLock(semaphoreId);
}

}  // namespace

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
    if (!TakeSemaphore(compat::LockIdentifierForName(name), plat->key, plat->semaphoreId))
        return false;
    // The new lock is already held when reset drops whatever `out` referred to before.
    out.reset(new NamedLock(std::move(plat)));
    return true;
}

bool NamedLock::IsLockedElsewhere(const std::string& name)
{
    // A successful probe holds the lock until this returns, so another process trying at that
    // moment can fail, and the answer may be outdated once the caller sees it.
    std::shared_ptr<NamedLock> probe;
    return !TryCreate(name, probe);
}

UnNamedLock::UnNamedLock(std::shared_ptr<UnNamedLockPlat> plat) : m_plat(std::move(plat)) {}

UnNamedLock::~UnNamedLock() = default;

bool UnNamedLock::TryCreate(int id, std::shared_ptr<UnNamedLock>& out)
{
    auto plat = std::make_shared<UnNamedLockPlat>();
    if (!TakeSemaphore(static_cast<std::uint32_t>(id), plat->key, plat->semaphoreId))
        return false;
    out.reset(new UnNamedLock(std::move(plat)));
    return true;
}

bool UnNamedLock::IsLockedElsewhere(int id)
{
    std::shared_ptr<UnNamedLock> probe;
    return !TryCreate(id, probe);
}
