#pragma once
// Opening and writing the files the programs write. Every such file is opened
// here: close-on-exec, so that no child process inherits it, and never
// through a symbolic link at its name, so that a link planted where a file of
// ours belongs (in /tmp, or in a user's folder while we run as root) cannot
// steer the write elsewhere.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace compat {

// Opens `name` below the open folder `folderFd` (AT_FDCWD: a path from the
// working folder) for writing. `flags` adds what the caller needs (O_CREAT,
// O_EXCL, O_APPEND, O_TRUNC, O_NONBLOCK, O_NOCTTY); access is always
// write-only. The descriptor, or -1 with errno set (ELOOP for a link).
int OpenForWriting(int folderFd, const std::string& name, int flags, mode_t mode = 0644);
int OpenForWriting(const std::string& path, int flags, mode_t mode = 0644);

// Writes all `size` bytes, going on after an interrupted or short write;
// false on the first write that fails or takes nothing.
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace compat
