/*
 * Opens, examines, creates and changes files by name below an open folder descriptor. Both open
 * functions take a descriptor first and judge what fstat shows of it, so the file judged is the
 * file handed out, whatever happens to the name afterwards. Classify makes that judgement,
 * AfterFailedOpen falls back on the name when no descriptor was obtained, and KeepWhenPlain closes
 * one that did not pass. LookAt and DescribeEntry keep no descriptor, so their answer may be
 * outdated once it is used.
 */
#include "compat/FolderFiles.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace compat {

FolderFd::FolderFd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY))
{
}

namespace {

Entry Classify(const struct stat& st, long owner)
{
    // Links are sorted out first, as the test for a regular file would report them as kPlanted. A
    // link count of 2 means the file has another name, 0 that its name is already gone.
    if (S_ISLNK(st.st_mode))
        return Entry::kLink;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        return Entry::kPlanted;
    if (owner >= 0 && st.st_uid != static_cast<uid_t>(owner))
        return Entry::kPlanted;
    return Entry::kPlain;
}

// What an open that failed with err ran into.
Entry AfterFailedOpen(int folderFd, const std::string& name, int err, long owner)
{
    if (err == ENOENT)
        return Entry::kAbsent;
    struct stat st;
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Entry::kAbsent : Entry::kUnusable;
    const Entry kind = Classify(st, owner);
    // A plain file that still would not open, say for lack of permission, is kUnusable: kPlain
    // would promise a descriptor the caller does not have.
    return kind == Entry::kPlain ? Entry::kUnusable : kind;
}

}  // namespace

std::string DescribeEntry(int folderFd, const std::string& name)
{
    struct stat st;
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return "nothing";
    std::string owner = " owned by user " + std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode))
        return "a symbolic link" + owner;
    if (S_ISFIFO(st.st_mode))
        return "a FIFO" + owner;
    if (S_ISDIR(st.st_mode))
        return "a folder" + owner;
    if (S_ISSOCK(st.st_mode))
        return "a socket" + owner;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "a device" + owner;
    if (st.st_nlink != 1)
        return "a file with " + std::to_string(st.st_nlink) + " names" + owner;
    return "a file" + owner;
}

namespace {

// Keeps an open descriptor only when what it shows is usable: closes it
// otherwise, and hands out its status when asked.
Entry KeepWhenPlain(Entry kind, int& fd, const struct stat& st, struct stat* out)
{
    if (kind != Entry::kPlain) {
        ::close(fd);
        fd = -1;
        return kind;
    }
    if (out != nullptr)
        *out = st;
    return kind;
}

}  // namespace

Entry OpenPlainFile(int folderFd, const std::string& name, int flags, int& fd, long owner, struct stat* out)
{
    // The caller's flags must leave out O_CREAT, as no mode is passed, and O_TRUNC, which would
    // empty the file before it is judged.
    fd = ::openat(folderFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return AfterFailedOpen(folderFd, name, errno, owner);
    struct stat st;
    Entry kind = ::fstat(fd, &st) == 0 ? Classify(st, owner) : Entry::kUnusable;
    // The other status flags are kept when O_NONBLOCK is cleared; if that fails, the descriptor is
    // given up.
    if (kind == Entry::kPlain && (flags & O_NONBLOCK) == 0 &&
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        kind = Entry::kUnusable;
    return KeepWhenPlain(kind, fd, st, out);
}

Entry OpenPlainFilePath(int folderFd, const std::string& name, int& fd, long owner, struct stat* out)
{
    fd = ::openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return AfterFailedOpen(folderFd, name, errno, owner);
    struct stat st;
    // With O_PATH | O_NOFOLLOW a link opens as the link itself.
    const Entry kind = ::fstat(fd, &st) == 0 ? Classify(st, owner) : Entry::kUnusable;
    return KeepWhenPlain(kind, fd, st, out);
}

Entry LookAt(int folderFd, const std::string& name, long owner)
{
    struct stat st;
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Entry::kAbsent : Entry::kUnusable;
    return Classify(st, owner);
}

bool RemoveLink(int folderFd, const std::string& name)
{
    struct stat st;
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return false;
    // unlinkat never follows a link: whatever was swapped in meanwhile, only
    // the name goes.
    return ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

bool ChangeMode(int fd, mode_t mode)
{
    char path[32];
    // 14 characters of path, at most 11 of number and the final zero make 26, which fits. chmod
    // follows this entry to the open file itself, and fails where /proc is not mounted.
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::chmod(path, mode) == 0;
}

bool ChangeOwner(int fd, uid_t uid, gid_t gid)
{
    // The empty path with AT_EMPTY_PATH means the descriptor itself, even an O_PATH one, which
    // fchown would refuse.
    return ::fchownat(fd, "", uid, gid, AT_EMPTY_PATH) == 0;
}

int CreateUniqueFile(int folderFd, const std::string& prefix, std::string& name, mode_t mode)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        std::string candidate = prefix;
        // sizeof counts the terminating zero, so one less leaves 62 characters: a byte of 65 gives
        // 65 % 62 = 3, 'D'.
        for (unsigned char r : random)
            candidate += kLetters[r % (sizeof kLetters - 1)];
        const int fd =
            ::openat(folderFd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool OthersCanWrite(int folderFd)
{
    constexpr gid_t kAdminGroup = 80;
    struct stat st;
    // A folder that cannot be examined counts as writable by others.
    if (::fstat(folderFd, &st) != 0)
        return true;
    // An owner can grant himself write permission at any time, so a foreign one counts whatever
    // the mode says.
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return true;
    if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && st.st_gid != kAdminGroup)
        return true;
    return (st.st_mode & S_IWOTH) != 0;
}

bool SyncFolder(int folderFd)
{
    return ::fsync(folderFd) == 0;
}

}  // namespace compat
