#pragma once
// The System V semaphore protocol that the installer programs share. A lock
// is a set of semaphores at a key made by ftok from a folder and a 32-bit
// identifier (a fixed number, or the CRC-32 of a lock name); sets are made
// with permissions 0666 so that every user's processes meet on them.
//
// The one invariant: only the process that created a set initialises it, in
// the same semop that makes it usable, and an opener waits until a set is
// initialised before it uses it. So a lock taken between someone's creation
// and initialisation is never reset, and a set whose creator died before
// initialising it is replaced. Every take and attach carries SEM_UNDO, so
// the kernel gives back what a dying process held.
//
// Nothing here logs or throws; the callers decide what a failure means.
#include <sys/sem.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace compat {

// The identifier of a named lock: the CRC-32 of zlib (ISO-HDLC) over the
// name's bytes, without a terminator.
std::uint32_t LockIdentifierForName(const std::string& name);

// ftok(folder, identifier), the identifier passed unchanged; -1 on failure.
key_t SemaphoreKey(const std::string& folder, std::uint32_t identifier);

// Opens the set of at least `count` semaphores at `key` once it is
// initialised. When there is none and `init` is given, creates it
// exclusively and runs `init` on it in one semop (`created` is then true).
// -1 on failure, with errno ENOENT when there is no set and none was made.
int OpenSemaphoreSet(key_t key, int count, const std::vector<sembuf>* init, bool& created);

// Opens the set as above (creating it with `init`) and, when it already
// existed, applies `join` to it. A set that its last user removed between
// the two steps is opened again, up to `attempts` times. -1 on failure.
int JoinSemaphoreSet(key_t key, int count, const std::vector<sembuf>& init, sembuf join, int attempts);

// The single-holder try-lock: one semaphore, 1 when free, 0 when held.
// Takes it without waiting; the set's identifier, or -1 when it is held
// elsewhere or cannot be had.
int TakeTryLock(key_t key);
// Gives a taken try-lock back; false when the semaphore would not take it.
bool ReleaseTryLock(int semaphoreId);
// Whether someone holds the try-lock, read without taking it (a probing
// take would make a concurrent taker fail). No set: nobody holds it; a set
// that cannot be read counts as held.
bool IsTryLockHeld(key_t key);

// Counted operations on semaphore `number` of an open set. Every one of
// them carries SEM_UNDO, so the kernel reverses it when the process dies.

// Decrements by 1 without waiting; false when it is 0 or cannot be had.
bool TakeSemaphore(int semaphoreId, unsigned short number);
// Decrements by 1, waiting at most `wait` for it to become positive (a
// signal does not cut the wait short); false when the time ran out or the
// set cannot be used.
bool TakeSemaphoreWithin(int semaphoreId, unsigned short number, std::chrono::milliseconds wait);
// Increments by 1; false when the semaphore would not take it.
bool GiveSemaphore(int semaphoreId, unsigned short number);
// The semaphore's value, or -1 when it cannot be read.
int ReadSemaphore(int semaphoreId, unsigned short number);

enum class DetachResult {
    Failed,         // the counter could not be decremented: still attached
    StillAttached,  // detached; other users remain
    Removed,        // detached as the last user, and the set is gone
    RemoveFailed,   // detached as the last user, but the set stays
};

// Detaches from a set whose semaphore `counter` counts its users: decrements
// it without waiting, then reads it, and removes the set when it is 0.
DetachResult DetachSemaphoreSet(int semaphoreId, unsigned short counter);

}  // namespace compat
