#pragma once
// Files reached through the descriptor of their folder, for a process that
// runs as root beside other users. Whatever sits at a name in a folder that
// someone else can write may have been put there by them: it is opened
// without following a link and without waiting on a FIFO, and used only once
// its descriptor shows a regular file with one name (and, for a file of our
// own making, our owner). Owners and modes are changed through a descriptor,
// never by path, and the descriptor used for that on a database file is an
// O_PATH one: closing an ordinary second descriptor of a file drops every
// POSIX lock the process holds on it, closing an O_PATH one drops none.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace compat {

// Owns one open descriptor (-1 for none) and closes it when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// An open folder, closed on destruction; -1 when it could not be opened.
class FolderFd {
public:
    FolderFd() = default;
    // Opens `path` as a folder (links in the path are followed: they are the
    // administrator's).
    explicit FolderFd(const std::string& path);
    int Get() const { return fd_.get(); }
    bool IsOpen() const { return fd_.valid(); }

private:
    Fd fd_;
};

// What was found at a name.
enum class Entry {
    kAbsent,    // nothing there
    kPlain,     // a regular file with one name (of the required owner): usable
    kLink,      // a symbolic link: never followed
    kPlanted,   // anything else: a FIFO, a folder, a device, a file with a
                // second name, or one of another owner where ours is required
    kUnusable,  // the name could not be looked at (permission, I/O)
};

// Describes an entry for a log line ("a symbolic link", "a FIFO", ...).
std::string DescribeEntry(int folderFd, const std::string& name);

// Opens `name` below the folder for `flags` (O_RDONLY, O_RDWR, ...; O_NOFOLLOW,
// O_NONBLOCK, O_CLOEXEC and O_NOCTTY are always added; O_NONBLOCK is taken
// off again once the file is known to be regular). Gives kPlain with the open
// descriptor in `fd` and its status in `st` (when given); otherwise fd is -1.
// With `owner` >= 0 a file of another owner is kPlanted.
Entry OpenPlainFile(int folderFd, const std::string& name, int flags, int& fd, long owner = -1,
                    struct stat* st = nullptr);

// The same check through an O_PATH descriptor, which opens nothing for
// reading or writing (no FIFO is waited on, no device touched) and whose
// closing drops no lock of the process on the file.
Entry OpenPlainFilePath(int folderFd, const std::string& name, int& fd, long owner = -1, struct stat* st = nullptr);

// What is at `name`, looked at without following a link; the same kinds.
Entry LookAt(int folderFd, const std::string& name, long owner = -1);

// Removes the symbolic link at `name` (the link itself). False when
// something else is there or it cannot be removed.
bool RemoveLink(int folderFd, const std::string& name);

// Mode and owner of the file an O_PATH (or any) descriptor refers to. The
// mode goes through /proc/self/fd, as fchmod refuses an O_PATH descriptor.
bool ChangeMode(int fd, mode_t mode);
bool ChangeOwner(int fd, uid_t uid, gid_t gid);

// Creates a new file "<prefix>" + six random characters below the folder,
// exclusively (never an existing file or link), for reading and writing,
// with `mode`. The descriptor, and the name made in `name`; -1 on failure.
int CreateUniqueFile(int folderFd, const std::string& prefix, std::string& name, mode_t mode = 0600);

// Whether a user other than root (and the administrators' group) can add or
// remove names in the folder: what is found there may then be anyone's.
bool OthersCanWrite(int folderFd);

// Makes the folder's entries (a rename, a removal) durable.
bool SyncFolder(int folderFd);

}  // namespace compat
