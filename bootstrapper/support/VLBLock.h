#pragma once
// Cross-process locks on System V semaphore sets. Every take and attach
// carries SEM_UNDO, so the kernel gives back what a dying process held.
// Nothing here logs or throws; every operation answers with a flag.

#include <chrono>
#include <cstdint>
#include <string>

#include "compat/SemaphoreSets.h"

// The name Setup's single-instance lock is derived from. Both programs turn it
// into the same project identifier, so they meet on one semaphore.
inline constexpr const char* kDeploymentLockName = "QAR3NSetupLock";

// Fixed project identifiers.
inline constexpr std::uint32_t BootstrapperLockId = 36875944;
inline constexpr std::uint32_t GlobalNonDeploymentWorkflowLockId = 8744545;
inline constexpr std::uint32_t NotifierInstanceLockId = 77445459;
inline constexpr std::uint32_t LogFileLockProjectId = 0x7FFFFF9B;

// Slots of the counting locks held by the application-manager program.
inline constexpr int kWorkflowLockSlots = 255;

// The standard CRC-32 (zlib's) of the text's bytes.
using compat::LockIdentifierForName;

// CRC-32 of kDeploymentLockName.
std::uint32_t DeploymentLockId();

class VLBLockClass {
public:
    virtual ~VLBLockClass();
    virtual bool lock() = 0;
    virtual bool isLocked() = 0;
    virtual bool unlock() = 0;
};

// A single-holder try-lock: one semaphore, 1 = free.
class VLBSystemLevelDeploymentLock : public VLBLockClass {
public:
    explicit VLBSystemLevelDeploymentLock(std::uint32_t projectId);
    ~VLBSystemLevelDeploymentLock() override;

    // Takes the semaphore without waiting; true when this object holds it.
    bool lock() override;
    // True when another holder has the semaphore. Never disturbs a holder.
    bool isLocked() override;
    // Gives the semaphore back; true when this object does not hold it after.
    bool unlock() override;

    bool isHeld() const { return held_; }

private:
    int semId_ = -1;
    std::uint32_t projectId_;
    bool held_ = false;
};

// A counting lock: semaphore 0 counts free slots, semaphore 1 counts the
// objects attached to the set in any process.
class VLBSemaphoreLock : public VLBLockClass {
public:
    // Scope 1 keys the set by the console user's home folder, any other value
    // by "/tmp". Any failure leaves the object inert.
    VLBSemaphoreLock(std::uint32_t projectId, int slotCount, int scope);
    ~VLBSemaphoreLock() override;

    // Takes one slot without waiting.
    bool lock() override;
    // True when at least one slot is taken by anyone; false when inert.
    bool isLocked() override;
    // Gives back the slot this object took.
    bool unlock() override;

    bool isInert() const { return semId_ == -1; }

private:
    int semId_ = -1;
    std::uint32_t projectId_;
    bool held_ = false;
    int slotCount_;
};

// The mutex that keeps the lines of the shared log whole. Semaphore 0 counts
// the attached processes, semaphore 1 is the mutex (1 = free).
struct LogFileLock {
    int semId = -1;
    bool held = false;

    // Attaches to the set keyed by (path, projectId), creating it when needed.
    bool open(const std::string& path, std::uint32_t projectId);
    // Waits at most `wait` for the mutex, so a stuck holder never hangs us.
    bool lock(std::chrono::milliseconds wait);
    bool unlock();
    // Detaches; the last process attached removes the set.
    bool close();
};
