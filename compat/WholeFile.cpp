#include "compat/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "compat/WritableFile.h"

namespace compat {

namespace {

// Reads an open descriptor whole when it is a regular file of at most
// `maxSize` bytes, reading at most one byte more than that; closes it.
bool ReadOpenRegularFile(int fd, std::string& out, std::size_t maxSize)
{
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > maxSize) {
        ::close(fd);
        return false;
    }
    std::string data;
    char buffer[8192];
    // The size may change after fstat: a file that grows past the limit is
    // still read no further than one byte beyond it.
    for (;;) {
        const std::size_t room = maxSize + 1 - data.size();
        const ssize_t n = ::read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            if (n < 0)
                return false;
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > maxSize) {
            ::close(fd);
            return false;
        }
    }
    out.swap(data);
    return true;
}

}  // namespace

bool ReadRegularFile(const std::string& path, std::string& out, std::size_t maxSize)
{
    return ReadOpenRegularFile(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), out, maxSize);
}

bool ReadPlainFileNoFollow(const std::string& path, std::string& out, std::size_t maxSize)
{
    return ReadOpenRegularFile(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY), out,
                               maxSize);
}

bool ReplaceFileContents(const std::string& path, const std::string& bytes, mode_t mode)
{
    if (path.empty() || path.back() == '/')
        return false;
    struct stat old {};
    const bool exists = ::lstat(path.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return false;
    const bool keepOld = exists && S_ISREG(old.st_mode);

    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // mkostemp creates the name exclusively: never an existing file or link.
    std::string temp = folder + "." + base.substr(0, 200) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;

    bool ok = true;
    if (keepOld) {
        // A file rewritten by root stays its owner's; without the right to keep
        // the owner it becomes ours.
        [[maybe_unused]] const int owned = ::fchown(fd, old.st_uid, old.st_gid);
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    } else {
        ok = ::fchmod(fd, mode & 07777) == 0;
    }
    ok = ok && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

}  // namespace compat
