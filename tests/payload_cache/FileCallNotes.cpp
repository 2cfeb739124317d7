#include "tests/payload_cache/FileCallNotes.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

namespace {

// Only paths below this are noted. Made on first use: a program that
// preloads this file may listen before this file's own start has run.
std::string& Under()
{
    static std::string under;
    return under;
}
std::atomic<filecalls::Listener> g_listener{nullptr};

std::string FdPath(int fd)
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

std::string AtPath(int dirFd, const char* name)
{
    if (name[0] == '/')
        return name;
    std::error_code ec;
    return (dirFd == AT_FDCWD ? std::filesystem::current_path(ec).string() : FdPath(dirFd)) + "/" + name;
}

std::string Below(const std::string& path)
{
    return path.substr(std::min(Under().size(), path.size()));
}

void Note(filecalls::Listener listener, const std::string& what, const std::string& path, const std::string& more = "")
{
    if (path.rfind(Under(), 0) == 0)
        listener(what + " " + Below(path) + more);
}

// The listener when one listens; every override asks first, so that a
// program nobody listens to pays nothing but the question (and one early in
// its start, before anything here is set up, touches nothing of it).
filecalls::Listener Listening()
{
    return g_listener.load(std::memory_order_acquire);
}

// Keeps errno as the call left it while the note is taken.
struct KeptErrno {
    int saved = errno;
    ~KeptErrno() { errno = saved; }
};

}  // namespace

void filecalls::Listen(const std::string& folder, Listener listener)
{
    g_listener.store(nullptr, std::memory_order_release);
    Under() = folder;
    g_listener.store(listener, std::memory_order_release);
}

extern "C" {

int fsync(int fd)
{
    const int r = static_cast<int>(::syscall(SYS_fsync, fd));
    if (filecalls::Listener listener = Listening(); listener != nullptr && r == 0) {
        KeptErrno kept;
        Note(listener, "fsync", FdPath(fd));
    }
    return r;
}

int renameat(int fromFd, const char* from, int toFd, const char* to)
{
    const filecalls::Listener listener = Listening();
    const std::string fromPath = listener != nullptr ? AtPath(fromFd, from) : std::string();
    const std::string toPath = listener != nullptr ? AtPath(toFd, to) : std::string();
    const int r = static_cast<int>(::syscall(SYS_renameat, fromFd, from, toFd, to));
    if (listener != nullptr && r == 0) {
        KeptErrno kept;
        Note(listener, "rename", fromPath, " -> " + Below(toPath));
    }
    return r;
}

int rename(const char* from, const char* to)
{
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

int mkdirat(int dirFd, const char* name, mode_t mode)
{
    const int r = static_cast<int>(::syscall(SYS_mkdirat, dirFd, name, mode));
    if (filecalls::Listener listener = Listening(); listener != nullptr && r == 0) {
        KeptErrno kept;
        Note(listener, "mkdir", AtPath(dirFd, name));
    }
    return r;
}

int symlinkat(const char* target, int dirFd, const char* name)
{
    const int r = static_cast<int>(::syscall(SYS_symlinkat, target, dirFd, name));
    if (filecalls::Listener listener = Listening(); listener != nullptr && r == 0) {
        KeptErrno kept;
        Note(listener, "symlink", AtPath(dirFd, name));
    }
    return r;
}

int unlinkat(int dirFd, const char* name, int flags)
{
    const filecalls::Listener listener = Listening();
    const std::string path = listener != nullptr ? AtPath(dirFd, name) : std::string();
    const int r = static_cast<int>(::syscall(SYS_unlinkat, dirFd, name, flags));
    if (listener != nullptr && r == 0) {
        KeptErrno kept;
        Note(listener, (flags & AT_REMOVEDIR) != 0 ? "rmdir" : "unlink", path);
    }
    return r;
}

int unlink(const char* name)
{
    return unlinkat(AT_FDCWD, name, 0);
}

ssize_t write(int fd, const void* data, size_t n)
{
    const ssize_t r = ::syscall(SYS_write, fd, data, n);
    if (filecalls::Listener listener = Listening(); listener != nullptr && r > 0) {
        KeptErrno kept;
        Note(listener, "write", FdPath(fd));
    }
    return r;
}

}  // extern "C"
