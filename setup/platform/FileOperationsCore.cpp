#include "setup/platform/FileOperationsCore.h"

#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "compat/FolderFiles.h"
#include "compat/WritableFile.h"

namespace fileops {

namespace {

std::string BaseText(const std::string& path)
{
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    return std::string(::basename(buffer.data()));
}

}  // namespace

bool RemoveTreeAt(int parentFd, const char* name)
{
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return true;
    }
    bool readOk = true;
    bool allRemoved = true;
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                readOk = false;
            break;
        }
        if (IsDotEntry(entry->d_name))
            continue;
        bool removed = IsFolderEntry(::dirfd(dir), entry) ? RemoveTreeAt(::dirfd(dir), entry->d_name)
                                                          : ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0;
        if (!removed) {
            allRemoved = false;
            break;
        }
    }
    ::closedir(dir);
    if (readOk && allRemoved) {
        // Not reported: a folder that is still in use or refilled stays.
        ::unlinkat(parentFd, name, AT_REMOVEDIR);
    }
    return readOk;
}

bool IsDotEntry(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool IsFolderEntry(int dirFd, const struct dirent* entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st;
    return ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentText(const std::string& path)
{
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    return std::string(::dirname(buffer.data()));
}

bool RemoveTree(const std::string& path)
{
    if (path.empty())
        return true;
    return RemoveTreeAt(AT_FDCWD, path.c_str());
}

bool CreateDirectoryAt(const std::string& path, mode_t mode, bool inherit)
{
    if (path.empty())
        return false;
    std::string parent = ParentText(path);
    std::string name = BaseText(path);
    // Work relative to the parent's descriptor, so the folder we change is
    // the one we made even if names are swapped meanwhile.
    Fd parentFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.valid())
        return false;
    if (::mkdirat(parentFd.get(), name.c_str(), mode) != 0)
        return false;
    if (!inherit)
        return true;

    // The parent's owner, unless the parent is itself a symbolic link (its
    // owner is not readable then and the folder keeps ours).
    struct stat parentLink;
    struct stat parentStat;
    bool ownerKnown = ::lstat(parent.c_str(), &parentLink) == 0 && !S_ISLNK(parentLink.st_mode) &&
                      ::fstat(parentFd.get(), &parentStat) == 0;

    Fd folder(::openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    bool modeSet;
    if (folder.valid()) {
        modeSet = ::fchmod(folder.get(), mode) == 0;
        if (modeSet && ownerKnown && ::fchown(folder.get(), parentStat.st_uid, parentStat.st_gid) != 0) {
            // Keeping our own owner is acceptable.
        }
    } else {
        // A mode without read access for us: change the entry itself,
        // still without following a link put in its place.
        modeSet = errno == EACCES && ::fchmodat(parentFd.get(), name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
        if (modeSet && ownerKnown &&
            ::fchownat(parentFd.get(), name.c_str(), parentStat.st_uid, parentStat.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
            // Keeping our own owner is acceptable.
        }
    }
    if (!modeSet) {
        ::unlinkat(parentFd.get(), name.c_str(), AT_REMOVEDIR);
        return false;
    }
    return true;
}

int OpenRegularFile(const std::string& path, struct stat& st)
{
    // Opened without waiting and checked on the descriptor: a FIFO or a
    // device put at the path would block the read or never end.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

// Data, permission bits and dates of the open source into out.
bool CopyOpenFile(int in, const struct stat& st, int out)
{
    bool ok = CopyData(in, out);
    if (ok) {
        // The copy belongs to us, not to the source's owner: a set-id bit
        // must not carry over to an owner it was never meant for.
        mode_t mode = st.st_mode & 07777;
        struct stat copied;
        if (::fstat(out, &copied) != 0) {
            ok = false;
        } else {
            if (copied.st_uid != st.st_uid)
                mode &= ~static_cast<mode_t>(S_ISUID);
            if (copied.st_gid != st.st_gid)
                mode &= ~static_cast<mode_t>(S_ISGID);
            ok = ::fchmod(out, mode) == 0;
        }
    }
    if (ok) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);  // dates are kept when the file system allows
    }
    return ok;
}

}  // namespace

bool CopyRegularFileDurablyAt(const std::string& source, int dirFd, const std::string& name)
{
    struct stat st;
    Fd in(OpenRegularFile(source, st));
    if (!in.valid())
        return false;
    // A name that leaves room for the prefix and the random part.
    const std::string prefix = "." + (name.size() <= 200 ? name : std::string("copy")) + ".";
    std::string temp;
    const int out = compat::CreateUniqueFile(dirFd, prefix, temp, 0600);
    if (out < 0)
        return false;
    bool ok = CopyOpenFile(in.get(), st, out) && ::fsync(out) == 0;
    int cause = ok ? 0 : errno;
    if (::close(out) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    if (ok && ::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
        ok = false;
        cause = errno;
    }
    if (!ok) {
        ::unlinkat(dirFd, temp.c_str(), 0);
        errno = cause;
    }
    return ok;
}

bool CopyRegularFileAt(const std::string& source, int dirFd, const std::string& name)
{
    struct stat st;
    Fd in(OpenRegularFile(source, st));
    if (!in.valid())
        return false;

    int out = compat::OpenForWriting(dirFd, name, O_CREAT | O_EXCL, 0600);
    if (out < 0)
        return false;
    bool ok = CopyOpenFile(in.get(), st, out);
    if (::close(out) != 0)
        ok = false;
    if (!ok)
        ::unlinkat(dirFd, name.c_str(), 0);
    return ok;
}

bool CopyData(int in, int out)
{
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!compat::WriteAll(out, buffer, static_cast<std::size_t>(n)))
            return false;
    }
}

}  // namespace fileops
