#pragma once

// Cross-process try-locks on System V semaphores. A lock object exists only
// while its process holds the semaphore; the kernel gives the semaphore back
// when the holder dies. Other installer programs compute the same keys:
// ftok("/tmp", CRC-32 of the name) for a named lock, ftok("/tmp", number) for
// a numbered one.

#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

class NamedLock : private boost::noncopyable {
public:
    struct NamedLockPlat;

    // Takes the lock without waiting; `out` is left as it was on failure.
    static bool TryCreate(const std::string& name, std::shared_ptr<NamedLock>& out);
    // True when the lock cannot be taken now, also when this process holds it.
    static bool IsLockedElsewhere(const std::string& name);

    virtual ~NamedLock();

private:
    explicit NamedLock(std::shared_ptr<NamedLockPlat> plat);

    std::shared_ptr<NamedLockPlat> m_plat;
};

class UnNamedLock : private boost::noncopyable {
public:
    struct UnNamedLockPlat;

    static bool TryCreate(int id, std::shared_ptr<UnNamedLock>& out);
    static bool IsLockedElsewhere(int id);

    virtual ~UnNamedLock();

private:
    explicit UnNamedLock(std::shared_ptr<UnNamedLockPlat> plat);

    std::shared_ptr<UnNamedLockPlat> m_plat;
};
