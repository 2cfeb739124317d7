// Folders and files of the databases.
#include "compat/FolderFiles.h"
#include "setup/model/SqlDatabase.h"
#include "setup/platform/FileOperationsCore.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kMaxDbPath = 1024;
constexpr gid_t kAdminGroup = 80;
std::atomic<SqlWarningSink> warningSink{nullptr};

std::string ParentOf(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    std::string::size_type slash = p.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

// Owner and mode through a descriptor of the object itself, so that a link
// planted under the name is never followed. A file with a second name is left
// alone too: a hard link planted in the world-writable cache folder would
// otherwise hand someone else's file to everyone. So is, as root, a file of
// another owner in a folder others can write: its owner can rename it away
// between the check and the change (a descriptor pins the inode, not the
// place), and root would have given them a file of root's wherever it went.
// The descriptor is an O_PATH one: a connection of this process may hold
// locks on the file, and closing an ordinary descriptor of it would drop them.
void FixOne(int fd, bool folder, mode_t mode, bool sharedFolder = false)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !(folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
        return;
    if (!folder && st.st_nlink != 1)
        return;
    if (!folder && sharedFolder && geteuid() == 0 && st.st_uid != 0)
        return;
    if (geteuid() == 0 && (st.st_uid != 0 || st.st_gid != kAdminGroup)) {
        if (!compat::ChangeOwner(fd, 0, kAdminGroup)) {
            // the mode below is still worth setting
        }
    }
    if ((st.st_mode & 07777) != mode && !compat::ChangeMode(fd, mode)) {
        // nothing to report: the caller has no use for it
    }
}

}  // namespace

bool JoinDbPath(const std::string& first, const std::string& second, std::string& out)
{
    if (first.size() + second.size() > kMaxDbPath)
        return false;
    std::string joined = first;
    if (!second.empty()) {
        std::string::size_type start = second.find_first_not_of('/');
        if (joined.empty() || joined.back() != '/')
            joined += '/';
        if (start != std::string::npos)
            joined.append(second, start, std::string::npos);
    }
    out = std::move(joined);
    return true;
}

bool PathExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPlainFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

SqlResult CreateDbFolder(const std::string& path)
{
    if (geteuid() != 0)
        return kSqlAccessDenied;
    if (mkdir(path.c_str(), 0775) != 0) {
        int err = errno;
        if (err == EEXIST)
            return IsFolder(path) ? kSqlOk : kSqlIoError;
        if (err == ENAMETOOLONG)
            return kSqlInvalidArgument;
        if (err == EACCES || err == EPERM)
            return kSqlAccessDenied;
        return kSqlIoError;
    }
    // 0775 whatever the process's file-creation mask is; the mask itself is
    // process-wide and left alone.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (fchmod(fd, 0775) != 0) {
            // the folder exists, which is what counts
        }
        close(fd);
    }
    return kSqlOk;
}

SqlResult CreateDbFolders(const std::string& path)
{
    if (path.empty())
        return kSqlInvalidArgument;
    if (PathExists(path))
        return IsFolder(path) ? kSqlOk : kSqlIoError;
    std::string parent = ParentOf(path);
    if (!parent.empty() && parent != path) {
        SqlResult r = CreateDbFolders(parent);
        if (r != kSqlOk)
            return r;
    }
    return CreateDbFolder(path);
}

bool CopyDbFile(const std::string& source, const std::string& target)
{
    if (!PathExists(source))
        return false;
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;

    // Written beside the target and renamed over it, so that a failed copy
    // never leaves a half-written database behind.
    std::string temp = target + ".copy-XXXXXX";
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        close(in);
        return false;
    }

    bool ok = fileops::CopyData(in, out);
    close(in);
    if (ok)
        ok = fchmod(out, 0644) == 0 && fsync(out) == 0;
    if (close(out) != 0)
        ok = false;
    if (ok)
        ok = rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        const int cause = errno;  // for the caller's message
        unlink(temp.c_str());
        errno = cause;
    }
    return ok;
}

SqlResult FixDbOwnershipAndModes(const std::string& folder, const std::string& fileName, bool groupWritable)
{
    // Missing, a symbolic link, or not ours to open: left alone. The file is
    // opened relative to the folder that was checked, never through a path
    // that could be swapped in between.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return kSqlOk;
    FixOne(dir, true, groupWritable ? 01777 : 0755);
    if (!fileName.empty() && fileName.find('/') == std::string::npos) {
        // O_PATH | O_NOFOLLOW opens a link as the link itself and a FIFO
        // without waiting; FixOne leaves both alone.
        int file = openat(dir, fileName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (file >= 0) {
            FixOne(file, false, groupWritable ? 0666 : 0644, compat::OthersCanWrite(dir));
            close(file);
        }
    }
    close(dir);
    return kSqlOk;
}

namespace {

// Makes an empty fileName below the folder's descriptor when nothing is at
// that name, with the owner, group and mode FixOne gives, set on the new
// file's own descriptor.
void CreateIn(int dir, const std::string& fileName, bool groupWritable)
{
    // The create mode is cut by the umask; FixOne sets the real one.
    int file = openat(dir, fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file >= 0) {
        FixOne(file, false, groupWritable ? 0666 : 0644);
        close(file);
    }
}

// Whether no one but root can move a file out of the folder: root's, and
// sticky or closed to others.
bool OnlyRootMoves(int dir)
{
    struct stat st;
    return fstat(dir, &st) == 0 && st.st_uid == 0 && ((st.st_mode & S_ISVTX) != 0 || !compat::OthersCanWrite(dir));
}

}  // namespace

SqlResult SettleSharedDbFolder(const std::string& folder, const std::string& fileName, std::string& why)
{
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        why = "its folder " + folder + " cannot be opened (" + std::strerror(errno) + ")";
        return kSqlAccessDenied;
    }
    struct stat st;
    SqlResult result = kSqlOk;
    if (fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = "its folder " + folder + " cannot be looked at";
        result = kSqlAccessDenied;
    } else if (st.st_uid != 0) {
        // Not taken over: whoever owned it may have set it up beyond what a
        // change of owner and mode undoes (a file system of theirs mounted
        // on it, default ACLs for what root makes there).
        why = "its folder " + folder + " is owned by user " + std::to_string(st.st_uid) + ", not by root";
        result = kSqlAccessDenied;
    } else {
        const bool grouped = st.st_gid == kAdminGroup || fchown(dir, 0, kAdminGroup) == 0;
        // A folder others can already write is made sticky before root
        // makes anything in it; a new one (root's alone) opens to everyone
        // only once the file is there.
        const bool settled = grouped && (OnlyRootMoves(dir) || fchmod(dir, 01777) == 0) && OnlyRootMoves(dir);
        if (settled && !fileName.empty() && fileName.find('/') == std::string::npos)
            CreateIn(dir, fileName, true);
        const bool open = (st.st_mode & 07777) == 01777 || fchmod(dir, 01777) == 0;
        if (!settled || !open || fstat(dir, &st) != 0 || st.st_uid != 0 || st.st_gid != kAdminGroup ||
            (st.st_mode & 07777) != 01777) {
            why = "its folder " + folder + " cannot be made root's and sticky (owner 0, group 80, mode 01777)";
            result = kSqlAccessDenied;
        }
    }
    close(dir);
    return result;
}

void CreateDbFile(const std::string& folder, const std::string& fileName, bool groupWritable)
{
    if (fileName.empty() || fileName.find('/') != std::string::npos)
        return;
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    // A group-writable file only where no one else can move it away (to a
    // name root trusts, such as a marker in /tmp).
    if (!groupWritable || OnlyRootMoves(dir))
        CreateIn(dir, fileName, groupWritable);
    close(dir);
}

std::string SqlResolvedPath(const std::string& folder, const std::string& fileName)
{
    std::string path;
    if (!JoinDbPath(folder, fileName, path))
        return std::string();
    if (char* real = realpath(folder.c_str(), nullptr)) {
        std::string resolved;
        if (JoinDbPath(real, fileName, resolved))
            path = std::move(resolved);
        std::free(real);
    }
    return path;
}

SqlResult SqlCheckDatabaseNames(const std::string& folder, const std::string& fileName)
{
    compat::FolderFd dir(folder);
    if (!dir.IsOpen())
        return kSqlOk;  // nothing there yet: the open creates the folder
    // In a folder only root writes, a link was put there by an administrator
    // (a moved file): it is refused, not removed.
    const bool shared = compat::OthersCanWrite(dir.Get());
    SqlResult result = kSqlOk;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const std::string name = fileName + suffix;
        const compat::Entry entry = compat::LookAt(dir.Get(), name);
        if (entry != compat::Entry::kLink && entry != compat::Entry::kPlanted)
            continue;
        if (!shared && entry == compat::Entry::kLink && *suffix == '\0')
            continue;  // SQLite refuses a link at the file's own name
        const std::string what = compat::DescribeEntry(dir.Get(), name);
        const bool removed = shared && compat::RemoveLink(dir.Get(), name);
        std::string path;
        JoinDbPath(folder, name, path);
        SqlWarnPlanted(path, what, removed);
        if (!removed)
            result = kSqlFailed;
    }
    return result;
}

void SetSqlWarningSink(SqlWarningSink sink)
{
    warningSink.store(sink);
}

void SqlWarnPlanted(const std::string& path, const std::string& what, bool removed)
{
    const std::string line = "Found " + what + " at " + path + ", where Setup keeps a database file; " +
                             (removed ? "the link was removed, not followed" : "it is left alone and not used");
    if (SqlWarningSink sink = warningSink.load()) {
        sink(line);
        return;
    }
    Logger* log = LogFactory::GetLogger(LogFactory::GetInstanceList(), "Velmo Setup Error");
    if (log == nullptr)
        return;
    log->Log(LogLevel::Warn, line);
}
