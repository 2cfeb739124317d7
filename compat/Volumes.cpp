#include "compat/Volumes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "compat/Env.h"

namespace compat {
namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool HasOption(const std::string& options, const char* name)
{
    std::stringstream in(options);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item == name)
            return true;
    }
    return false;
}

// Whether mountPoint is the path itself or one of its ancestors.
bool Contains(const std::string& mountPoint, const std::string& path)
{
    if (mountPoint == "/")
        return true;
    if (path.compare(0, mountPoint.size(), mountPoint) != 0)
        return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

std::string Canonical(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string text(resolved);
    free(resolved);
    return text;
}

}  // namespace

namespace {

struct MountRecord {
    MountEntry entry;
    bool deviceKnown = false;
    dev_t device = 0;
};
using MountRecords = std::vector<MountRecord>;

MountRecords ParseMountInfo(const std::string& text)
{
    MountRecords records;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, devText, root, mountPoint, options, word;
        if (!(fields >> id >> parent >> devText >> root >> mountPoint >> options))
            continue;
        while (fields >> word && word != "-") {
        }
        std::string type, source, superOptions;
        fields >> type >> source >> superOptions;
        MountRecord record;
        unsigned major = 0, minor = 0;
        record.deviceKnown = std::sscanf(devText.c_str(), "%u:%u", &major, &minor) == 2;
        record.device = makedev(major, minor);
        record.entry.mountPoint = Unescape(mountPoint);
        record.entry.fsType = type;
        record.entry.source = Unescape(source);
        record.entry.readOnly = HasOption(options, "ro") || HasOption(superOptions, "ro");
        records.push_back(std::move(record));
    }
    return records;
}

// The mount table, parsed once and kept until it changes. The kernel keeps
// /proc/self/mountinfo's identity when volumes come and go (a disk swapped or
// ejected during a run), but an open copy reports POLLPRI once the namespace's
// mounts changed after its last poll: the table is read again then, after
// an eject of our own, and in a process or mount namespace other than the
// one that opened it (a fork shares the open file and so its poll state).
// Used from the worker thread and the main thread.
class MountTable {
public:
    // The current table; null when it cannot be read.
    std::shared_ptr<const MountRecords> Current()
    {
        struct stat ns {};
        const bool nsKnown = stat("/proc/self/ns/mnt", &ns) == 0;
        const pid_t pid = getpid();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd != -1 && (pid != m_pid || !nsKnown || ns.st_ino != m_namespace || ns.st_dev != m_namespaceDevice)) {
            close(m_fd);
            m_fd = -1;
        }
        if (m_fd == -1) {
            m_records.reset();
            m_fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            if (m_fd == -1)
                return nullptr;
            m_pid = pid;
            m_namespace = nsKnown ? ns.st_ino : 0;
            m_namespaceDevice = nsKnown ? ns.st_dev : 0;
        } else if (m_records && !m_stale) {
            // Nothing ready: unchanged. A failed poll reads again.
            pollfd changed{m_fd, POLLPRI, 0};
            const int ready = poll(&changed, 1, 0);
            if (ready == 0 || (ready == 1 && (changed.revents & (POLLPRI | POLLERR)) == 0))
                return m_records;
        }
        // An open file reports a change only after its first poll: take the
        // report of what is read now before reading.
        pollfd first{m_fd, POLLPRI, 0};
        poll(&first, 1, 0);
        std::string text;
        if (!ReadFromStart(text)) {
            close(m_fd);
            m_fd = -1;
            m_records.reset();
            return nullptr;
        }
        try {
            m_records = std::make_shared<const MountRecords>(ParseMountInfo(text));
        } catch (...) {
            m_records.reset();
            return nullptr;
        }
        m_stale = false;
        return m_records;
    }

    // Read again at the next look-up: we mounted or unmounted something.
    void Forget()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stale = true;
    }

private:
    bool ReadFromStart(std::string& text)
    {
        if (lseek(m_fd, 0, SEEK_SET) != 0)
            return false;
        char block[16384];
        for (;;) {
            const ssize_t n = read(m_fd, block, sizeof block);
            if (n == 0)
                return true;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            text.append(block, static_cast<std::size_t>(n));
        }
    }

    std::mutex m_mutex;
    int m_fd = -1;
    pid_t m_pid = 0;
    ino_t m_namespace = 0;
    dev_t m_namespaceDevice = 0;
    bool m_stale = false;
    std::shared_ptr<const MountRecords> m_records;
};

MountTable& Mounts()
{
    // Never destroyed: other threads may still look up during exit.
    static MountTable* table = new MountTable;
    return *table;
}

}  // namespace

int FindMount(const std::string& path, MountEntry& out)
{
    struct stat st {};
    if (path.empty())
        return ENOENT;
    if (stat(path.c_str(), &st) != 0)
        return errno;
    const std::string canonical = Canonical(path);

    const std::shared_ptr<const MountRecords> records = Mounts().Current();
    if (!records)
        return EIO;
    const MountRecord* best = nullptr;
    bool bestSameDevice = false;
    for (const MountRecord& record : *records) {
        if (!Contains(record.entry.mountPoint, canonical))
            continue;
        const bool sameDevice = record.deviceKnown && record.device == st.st_dev;
        // A mount of the path's own device wins over one that does not hold it;
        // then the deepest; at equal depth the later (covering) one.
        const bool better = best == nullptr || (sameDevice != bestSameDevice
                                                    ? sameDevice
                                                    : record.entry.mountPoint.size() >= best->entry.mountPoint.size());
        if (!better)
            continue;
        best = &record;
        bestSameDevice = sameDevice;
    }
    if (best == nullptr)
        return ENOENT;
    out = best->entry;
    return 0;
}

bool GetFreeBytes(const std::string& path, std::uint64_t& bytes)
{
    struct statvfs vfs {};
    if (statvfs(path.c_str(), &vfs) != 0)
        return false;
    bytes = static_cast<std::uint64_t>(vfs.f_frsize) * static_cast<std::uint64_t>(vfs.f_bavail);
    return true;
}

bool IsWritable(const std::string& path, bool& writable)
{
    struct statvfs vfs {};
    if (statvfs(path.c_str(), &vfs) != 0)
        return false;
    writable = (vfs.f_flag & ST_RDONLY) == 0;
    return true;
}

bool IsLocalDevice(const MountEntry& entry)
{
    // Memory and layered file systems have no device node but keep their
    // data on this machine (a container's root is an overlay, /tmp often tmpfs).
    static const char* const kLocalWithoutDevice[] = {"tmpfs", "ramfs", "overlay", "zfs"};
    for (const char* type : kLocalWithoutDevice)
        if (entry.fsType == type)
            return true;
    if (entry.source.empty() || entry.source[0] != '/')
        return false;
    struct stat st {};
    return stat(entry.source.c_str(), &st) == 0;
}

CasePolicy GetCasePolicy()
{
    std::optional<std::string> value = GetEnv("ZCOMPAT_CASE_SENSITIVE");
    if (!value)
        return CasePolicy::Insensitive;
    if (*value == "yes")
        return CasePolicy::Sensitive;
    if (*value == "probe")
        return CasePolicy::Probe;
    return CasePolicy::Insensitive;
}

bool IsCaseSensitive(const std::string& path, bool& sensitive)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    switch (GetCasePolicy()) {
        case CasePolicy::Insensitive:
            sensitive = false;
            return true;
        case CasePolicy::Sensitive:
            sensitive = true;
            return true;
        case CasePolicy::Probe:
            break;
    }
    std::string folder = path;
    if (!S_ISDIR(st.st_mode)) {
        std::size_t slash = folder.find_last_of('/');
        folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    }
    MountEntry entry;
    if (FindMount(folder, entry) == 0) {
        static const char* const kFoldingTypes[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fat"};
        for (const char* type : kFoldingTypes) {
            if (entry.fsType == type) {
                sensitive = false;
                return true;
            }
        }
    }
    // Directories with the case-folding attribute (ext4, f2fs).
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        int flags = 0;
        bool folded = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & 0x40000000) != 0;
        close(fd);
        if (folded) {
            sensitive = false;
            return true;
        }
    }
    sensitive = true;
    return true;
}

bool IsRemovableDevice(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
    std::string device = Canonical(link);
    if (device == link)
        return false;  // no block device behind the volume
    struct stat partition {};
    if (::stat((device + "/partition").c_str(), &partition) == 0) {
        device = device.substr(0, device.find_last_of('/'));
    }
    std::ifstream in(device + "/removable");
    int flag = 0;
    return (in >> flag) && flag == 1;
}

bool EjectRemovable(const std::string& path)
{
    if (!IsRemovableDevice(path))
        return false;
    MountEntry entry;
    if (FindMount(path, entry) != 0)
        return false;
    const bool unmounted = umount2(entry.mountPoint.c_str(), 0) == 0;
    Mounts().Forget();
    return unmounted;
}

}  // namespace compat
