/*
 * Opens descriptors for writing and pushes whole buffers through them. Both open functions end in
 * one openat call that forces the access mode and flags, and WriteAll loops on a descriptor until
 * its buffer is used up.
 */
#include "compat/WritableFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace compat {

int OpenForWriting(int folderFd, const std::string& name, int flags, mode_t mode)
{
    // On Linux O_WRONLY is 1 and O_RDWR is 2, so a caller's access bits are cleared first: or-ing
    // the two would give 3, not write-only.
    const int access = O_RDONLY | O_WRONLY | O_RDWR;
    return ::openat(folderFd, name.c_str(), (flags & ~access) | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
}

int OpenForWriting(const std::string& path, int flags, mode_t mode)
{
    return OpenForWriting(AT_FDCWD, path, flags, mode);
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0 && errno == EINTR)
            continue;
        // Nothing written for a non-empty request would loop for ever.
        if (written <= 0)
            return false;
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace compat
