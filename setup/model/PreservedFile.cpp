#include "setup/model/PreservedFile.h"

#include "setup/model/SqlDatabase.h"
#include "setup/platform/FileOperationsCore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

const char* const kPreservedSuffix = "_preserved";
// Temporaries are "<target>" + kTemporaryInfix + six random characters.
const char* const kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporaryRandomLength = 6;
// Journals SQLite keeps beside a database file.
const char* const kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

long OwnUser()
{
    return static_cast<long>(::geteuid());
}

std::string FolderOf(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// What is at `name` when it is not a usable file: logged, and a link removed.
// The caller goes on as if nothing were there.
void SetAside(int folder, const std::string& folderPath, const std::string& name)
{
    const std::string what = compat::DescribeEntry(folder, name);
    const bool removed = compat::RemoveLink(folder, name);
    SqlWarnPlanted(Join(folderPath, name), what, removed);
}

// Removes a file of ours at `name`: a regular file of this process's owner
// with one name. A link there goes too (the link itself); anything else is
// logged and left.
bool RemoveOwnFile(int folder, const std::string& folderPath, const std::string& name)
{
    switch (compat::LookAt(folder, name, OwnUser())) {
        case compat::Entry::kAbsent:
            return true;
        case compat::Entry::kPlain:
            return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
        case compat::Entry::kLink:
        case compat::Entry::kPlanted:
            SetAside(folder, folderPath, name);
            return true;
        case compat::Entry::kUnusable:
            break;
    }
    return false;
}

// The journals a restore replaces belong to the file being replaced; played
// onto the restored copy they would corrupt it. A journal that is not a
// plain file fails the restore (the copy stays for another try).
bool RemoveJournalsOf(int folder, const std::string& folderPath, const std::string& name)
{
    bool ok = true;
    for (const char* suffix : kJournalSuffixes) {
        const std::string journal = name + suffix;
        switch (compat::LookAt(folder, journal)) {
            case compat::Entry::kAbsent:
                break;
            case compat::Entry::kPlain:
                if (::unlinkat(folder, journal.c_str(), 0) != 0 && errno != ENOENT)
                    ok = false;
                break;
            case compat::Entry::kLink:
                SetAside(folder, folderPath, journal);
                break;
            case compat::Entry::kPlanted:
                SetAside(folder, folderPath, journal);
                ok = false;
                break;
            case compat::Entry::kUnusable:
                ok = false;
                break;
        }
    }
    return ok;
}

// Gives a finished temporary its mode and group, makes its content durable
// and closes it; on failure the temporary is removed.
bool FinishTemporary(int folder, int out, const std::string& temporary, const struct stat& like)
{
    bool ok = ::fchmod(out, like.st_mode & 0777) == 0;
    if (ok && ::fchown(out, static_cast<uid_t>(-1), like.st_gid) != 0) {
        // the content matters more than the group
    }
    ok = ok && ::fsync(out) == 0;
    if (::close(out) != 0)
        ok = false;
    if (!ok)
        ::unlinkat(folder, temporary.c_str(), 0);
    return ok;
}

// Copies an open regular file to a new temporary beside target. Only for a
// file no connection of this process has open (a copy of ours): reading a
// database through a second descriptor would drop the locks of its
// connections when the descriptor is closed.
bool CopyOpenFile(int folder, int in, const struct stat& st, const std::string& target, std::string& temporary)
{
    const int out = compat::CreateUniqueFile(folder, target + kTemporaryInfix, temporary);
    if (out < 0)
        return false;
    if (!fileops::CopyData(in, out)) {
        ::close(out);
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    return FinishTemporary(folder, out, temporary, st);
}

enum class Backup { kDone, kNotADatabase, kFailed };

// Copies the database at sourcePath into a new temporary beside target
// through SQLite's online backup. SQLite keeps one lock state per file in
// the process, so this never drops a lock of another connection; and it
// reads the last committed state in one transaction, also when part of it
// lives in a journal (a write-ahead log, or a hot journal to roll back).
Backup BackupToTemporary(int folder, const std::string& folderPath, const std::string& sourcePath,
                         const struct stat& st, const std::string& target, std::string& temporary)
{
    // SQLite looks for a journal beside each file before it reads it and
    // would wait on a FIFO there: anything but a plain file at those names is
    // logged and no copy is made.
    if (SqlCheckDatabaseNames(folderPath, BaseOf(sourcePath)) != kSqlOk)
        return Backup::kFailed;
    const int created = compat::CreateUniqueFile(folder, target + kTemporaryInfix, temporary);
    if (created < 0)
        return Backup::kFailed;
    ::close(created);
    if (SqlCheckDatabaseNames(folderPath, temporary) != kSqlOk) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return Backup::kFailed;
    }
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    int rc = sqlite3_open_v2(sourcePath.c_str(), &from, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_open_v2(Join(folderPath, temporary).c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    // The temporary is synced once, whole, before it takes the copy's name:
    // SQLite's own journal and syncs on it would only cost time.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(to, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(from, 5000);
        sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
        rc = backup != nullptr ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(to);
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
        if (backup != nullptr && sqlite3_backup_finish(backup) != SQLITE_OK && rc == SQLITE_OK)
            rc = sqlite3_errcode(to);
        // A copy in write-ahead mode would need its own log; keep it one file.
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(to, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    }
    sqlite3_close(to);
    sqlite3_close(from);
    bool ok = rc == SQLITE_OK;
    if (ok) {
        int fd = -1;
        ok = compat::OpenPlainFile(folder, temporary, O_RDWR, fd, OwnUser()) == compat::Entry::kPlain &&
             FinishTemporary(folder, fd, temporary, st);
    }
    if (ok)
        return Backup::kDone;
    for (const char* suffix : kJournalSuffixes)
        RemoveOwnFile(folder, folderPath, temporary + suffix);
    RemoveOwnFile(folder, folderPath, temporary);
    return (rc & 0xff) == SQLITE_NOTADB ? Backup::kNotADatabase : Backup::kFailed;
}

enum class SyncName { kNow, kLeftToSqlite };

bool MoveInto(int folder, const std::string& temporary, const std::string& target, SyncName sync = SyncName::kNow)
{
    if (::renameat(folder, temporary.c_str(), folder, target.c_str()) != 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    if (sync == SyncName::kNow)
        compat::SyncFolder(folder);  // makes the rename itself durable where the file system allows
    return true;
}

// Removes a copy of ours and syncs the folder, so that the removal survives a
// power cut.
bool RemoveCopy(int folder, const std::string& folderPath, const std::string& name)
{
    const bool removed = RemoveOwnFile(folder, folderPath, name);
    compat::SyncFolder(folder);
    return removed;
}

// Puts the copy `copyName` in the place of `name` (a missing file is simply
// recreated) and removes the copy; on failure the copy stays for another
// try. A copy that is not ours (not a plain file of this process's owner) is
// never read: it is logged and taken as absent.
enum class PutBack { kNothing, kRestored, kFailed };
PutBack PutCopyBack(int folder, const std::string& folderPath, const std::string& name, const std::string& copyName)
{
    int in = -1;
    struct stat st;
    switch (compat::OpenPlainFile(folder, copyName, O_RDONLY, in, OwnUser(), &st)) {
        case compat::Entry::kPlain:
            break;
        case compat::Entry::kAbsent:
            return PutBack::kNothing;
        case compat::Entry::kLink:
        case compat::Entry::kPlanted:
            SetAside(folder, folderPath, copyName);
            return PutBack::kNothing;
        case compat::Entry::kUnusable:
            return PutBack::kFailed;
    }
    std::string temporary;
    const bool copied = CopyOpenFile(folder, in, st, name, temporary);
    ::close(in);
    if (!copied)
        return PutBack::kFailed;
    if (!RemoveJournalsOf(folder, folderPath, name)) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return PutBack::kFailed;
    }
    if (!MoveInto(folder, temporary, name))
        return PutBack::kFailed;
    return RemoveCopy(folder, folderPath, copyName) ? PutBack::kRestored : PutBack::kFailed;
}

// Whether name is a temporary made beside target (with target's base name):
// the temporary itself, or a journal SQLite kept beside it.
bool IsTemporaryOf(const std::string& name, const std::string& target)
{
    const std::string prefix = target + kTemporaryInfix;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + kTemporaryRandomLength)
        return false;
    const std::string rest = name.substr(prefix.size() + kTemporaryRandomLength);
    if (rest.empty())
        return true;
    for (const char* suffix : kJournalSuffixes)
        if (rest == suffix)
            return true;
    return false;
}

// Removes the temporaries of the targets (base names) left in the folder: our
// own plain files; anything else at such a name is logged (a link removed).
void RemoveTemporaries(int folder, const std::string& folderPath, const std::string (&targets)[2])
{
    const int listed = ::dup(folder);
    if (listed < 0)
        return;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (IsTemporaryOf(name, targets[0]) || IsTemporaryOf(name, targets[1]))
            RemoveOwnFile(folder, folderPath, name);
    }
    ::closedir(dir);
}

// The folder's real path, as the databases are opened through it.
std::string ResolvedFolder(const std::string& folder)
{
    std::string resolved = folder;
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
    }
    return resolved;
}

}  // namespace

PreservedFile::PreservedFile(const FileSystemPath& file, bool restoreLeftover, ChangedBy changedBy)
    : file_(file),
      preserved_(file.GetString() + kPreservedSuffix),
      exceptionsAtStart_(std::uncaught_exceptions()),
      folder_(FolderOf(file.GetString())),
      resolvedFolder_(ResolvedFolder(FolderOf(file.GetString()))),
      name_(BaseOf(file.GetString()))
{
    if (!folder_.IsOpen() || !RestoreLeftover(restoreLeftover))
        return;  // the leftover is still the last good state: keep it as it is
    const int folder = folder_.Get();
    struct stat st;
    switch (compat::LookAt(folder, name_)) {
        case compat::Entry::kPlain:
            break;
        case compat::Entry::kAbsent:
        case compat::Entry::kUnusable:
            return;
        case compat::Entry::kLink:
        case compat::Entry::kPlanted:
            SqlWarnPlanted(Join(resolvedFolder_, name_), compat::DescribeEntry(folder, name_), false);
            return;
    }
    if (::fstatat(folder, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    const std::string copyName = name_ + kPreservedSuffix;
    std::string temporary;
    Backup backup = BackupToTemporary(folder, resolvedFolder_, Join(resolvedFolder_, name_), st, copyName, temporary);
    // A file that is not a database is not changed through SQLite's journal.
    SyncName sync = changedBy == ChangedBy::kSqlite ? SyncName::kLeftToSqlite : SyncName::kNow;
    if (backup == Backup::kNotADatabase) {
        sync = SyncName::kNow;
        // Not a database, so no connection of this process has locks on it:
        // a plain copy drops nothing.
        int in = -1;
        struct stat now;
        if (compat::OpenPlainFile(folder, name_, O_RDONLY, in, -1, &now) != compat::Entry::kPlain)
            return;
        const bool copied = CopyOpenFile(folder, in, now, copyName, temporary);
        ::close(in);
        backup = copied ? Backup::kDone : Backup::kFailed;
    }
    if (backup != Backup::kDone)
        return;
    // Replaces a leftover that was not restored; what is at the name when it
    // is not ours is logged first (the rename replaces only the name).
    const compat::Entry there = compat::LookAt(folder, copyName, OwnUser());
    if (there == compat::Entry::kLink || there == compat::Entry::kPlanted) {
        SetAside(folder, resolvedFolder_, copyName);
        if (compat::LookAt(folder, copyName) != compat::Entry::kAbsent) {
            ::unlinkat(folder, temporary.c_str(), 0);
            return;  // a folder or the like: left where it is, no copy this time
        }
    }
    MoveInto(folder, temporary, copyName, sync);
}

PreservedFile::~PreservedFile()
{
    if (std::uncaught_exceptions() > exceptionsAtStart_)
        return;  // left half-way: the copy is the last good state
    if (folder_.IsOpen())
        RemoveCopy(folder_.Get(), resolvedFolder_, name_ + kPreservedSuffix);
}

PreservedFile::Leftover PreservedFile::SettleLeftovers(const FileSystemPath& file)
{
    const std::string& path = file.GetString();
    const compat::FolderFd folder(FolderOf(path));
    if (!folder.IsOpen())
        return Leftover::kNone;
    const std::string resolved = ResolvedFolder(FolderOf(path));
    const std::string base = BaseOf(path);
    const std::string targets[2] = {base, base + kPreservedSuffix};
    RemoveTemporaries(folder.Get(), resolved, targets);
    switch (PutCopyBack(folder.Get(), resolved, base, base + kPreservedSuffix)) {
        case PutBack::kNothing:
            return Leftover::kNone;
        case PutBack::kRestored:
            return Leftover::kRestored;
        case PutBack::kFailed:
            break;
    }
    return Leftover::kRestoreFailed;
}

bool PreservedFile::PutBack()
{
    if (!folder_.IsOpen())
        return false;
    const int folder = folder_.Get();
    const std::string copyName = name_ + kPreservedSuffix;
    if (compat::LookAt(folder, copyName, OwnUser()) != compat::Entry::kPlain)
        return false;
    // A journal of the file, played onto the copy, would corrupt it.
    if (!RemoveJournalsOf(folder, resolvedFolder_, name_) ||
        ::renameat(folder, copyName.c_str(), folder, name_.c_str()) != 0)
        return false;
    compat::SyncFolder(folder);
    return true;
}

bool PreservedFile::RestoreLeftover(bool restore)
{
    if (!restore || !folder_.IsOpen())
        return true;
    return PutCopyBack(folder_.Get(), resolvedFolder_, name_, name_ + kPreservedSuffix) != PutBack::kFailed;
}
