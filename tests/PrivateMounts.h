#pragma once
// Mounts a test makes for itself: in a mount namespace of the test process's
// own (made once, with every mount private), so that only the test and the
// programs it starts see them, and nothing outside it is left mounted if it
// dies. Tests run as root, which no file mode stops; a read-only mount does.
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testmounts {

// Empty once the calling thread (and what it starts) has a mount namespace
// of its own; else why it has none.
inline const std::string& OwnMountNamespace()
{
    static const std::string error = [] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("no mount namespace of our own: ") + std::strerror(errno);
        return std::string();
    }();
    return error;
}

// A folder made read-only, as it is, by a bind mount of itself for as long
// as this lives.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& folder) : folder_(folder)
    {
        error_ = OwnMountNamespace();
        if (!error_.empty())
            return;
        if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            error_ = "bind mount of " + folder_ + ": " + std::strerror(errno);
            return;
        }
        mounted_ = true;
        if (::mount(nullptr, folder_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            error_ = "read-only remount of " + folder_ + ": " + std::strerror(errno);
    }
    ~ReadOnlyFolder() { Release(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Empty when the folder is read-only.
    const std::string& Error() const { return error_; }
    // Writable again; `movedTo` is where the folder is now, when a rename of
    // a folder above it has moved it (the mount goes with it).
    void Release(const std::string& movedTo = std::string())
    {
        if (mounted_)
            ::umount2((movedTo.empty() ? folder_ : movedTo).c_str(), MNT_DETACH);
        mounted_ = false;
    }

private:
    std::string folder_;
    std::string error_;
    bool mounted_ = false;
};

}  // namespace testmounts
