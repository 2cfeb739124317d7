#pragma once
// Facts about the mounted volume that holds a path.
#include <cstdint>
#include <string>

namespace compat {

struct MountEntry {
    std::string mountPoint;  // where the volume is mounted
    std::string fsType;      // e.g. ext4, tmpfs, vfat
    std::string source;      // what it is mounted from (device node, server, ...)
    bool readOnly = false;   // mounted read-only
};

// Mount entry of the volume that holds an existing path. Returns 0, or the
// errno of the failing status call (ENOENT, ENOTDIR, EACCES, ...).
int FindMount(const std::string& path, MountEntry& out);

// statvfs of a path: free bytes for unprivileged users (fragment size times
// available blocks, in 64 bits). False when the call fails.
bool GetFreeBytes(const std::string& path, std::uint64_t& bytes);

// Whether the volume is writable (not mounted or flagged read-only).
bool IsWritable(const std::string& path, bool& writable);

// Mounted from a device node that exists, or a memory or layered file
// system (tmpfs, ramfs, overlay, zfs): data kept on this machine.
bool IsLocalDevice(const MountEntry& entry);

// How case sensitivity is answered (ZCOMPAT_CASE_SENSITIVE).
enum class CasePolicy {
    Insensitive,  // unset: every volume folds case, as on the target platform
    Sensitive,    // "yes": every volume is case-sensitive
    Probe,        // "probe": the file system's real answer
};
CasePolicy GetCasePolicy();

// Case sensitivity of the volume (or case-folding folder) that holds an
// existing path, under the policy. False when the path cannot be examined.
bool IsCaseSensitive(const std::string& path, bool& sensitive);

// The kernel's removable flag of the block device behind the volume that
// holds the path; false for virtual and network volumes.
bool IsRemovableDevice(const std::string& path);

// Unmounts the volume mounted at the path when it is removable; otherwise
// does nothing. True when it was unmounted.
bool EjectRemovable(const std::string& path);

}  // namespace compat
