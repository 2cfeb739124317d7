#include "setup/model/PreservedFile.h"

#include "setup/platform/FileOperationsCore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

const char* const kPreservedSuffix = "_preserved";
// Temporaries are "<target>" + kTemporaryInfix + six random characters.
const char* const kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporaryRandomLength = 6;
// Journals SQLite keeps beside a database file.
const char* const kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

std::string FolderOf(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool RemoveJournalsOf(const std::string& file)
{
    bool ok = true;
    for (const char* suffix : kJournalSuffixes) {
        const std::string journal = file + suffix;
        if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
            ok = false;
    }
    return ok;
}

void SyncFolder(const std::string& path)
{
    int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // makes the rename itself durable where the file system allows
        ::close(fd);
    }
}

// Copies a regular file to a new, synced temporary file beside target, with
// the source's permission bits (and owner, as root). The copy only ever takes
// the target's name by a rename, so a crash never leaves half a copy under it.
bool CopyToTemporary(const std::string& source, const std::string& target, std::string& temporary)
{
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    temporary = target + kTemporaryInfix + "XXXXXX";
    int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = fileops::CopyData(in, out);
    ::close(in);
    if (ok && ::geteuid() == 0 && ::fchown(out, st.st_uid, st.st_gid) != 0) {
        // the content matters more than the owner
    }
    if (ok)
        ok = ::fchmod(out, st.st_mode & 0777) == 0 && ::fsync(out) == 0;
    if (::close(out) != 0)
        ok = false;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

bool HasJournal(const std::string& file)
{
    for (const char* suffix : {"-journal", "-wal"})
        if (::access((file + suffix).c_str(), F_OK) == 0)
            return true;
    return false;
}

bool IsSqliteDatabase(const std::string& file)
{
    static const char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    char header[16] = {};
    const bool full = ::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    return full && std::equal(header, header + 16, kHeader);
}

// A database with a journal beside it holds its last committed state only
// together with that journal (a write-ahead log, or a hot journal still to be
// rolled back). The copy is then taken through SQLite's online backup, which
// reads that state in one transaction and writes it as a plain database
// file. The copy keeps the source's permission bits.
bool BackupToTemporary(const std::string& source, const std::string& target, std::string& temporary)
{
    struct stat st;
    if (::stat(source.c_str(), &st) != 0)
        return false;
    temporary = target + kTemporaryInfix + "XXXXXX";
    int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0)
        return false;
    ::close(out);
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    bool ok =
        sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) == SQLITE_OK &&
        sqlite3_open_v2(temporary.c_str(), &to, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(from, 5000);
        sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
        ok = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        if (backup != nullptr && sqlite3_backup_finish(backup) != SQLITE_OK)
            ok = false;
        // A copy in write-ahead mode would need its own log; keep it one file.
        if (ok)
            ok = sqlite3_exec(to, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(to);
    sqlite3_close(from);
    if (ok) {
        int fd = ::open(temporary.c_str(), O_RDWR | O_CLOEXEC);
        ok = fd >= 0 && ::fchmod(fd, st.st_mode & 0777) == 0 && ::fsync(fd) == 0;
        if (fd >= 0 && ::geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // the content matters more than the owner
        }
        if (fd >= 0)
            ::close(fd);
    }
    if (!ok)
        RemoveJournalsOf(temporary);
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

bool MoveInto(const std::string& temporary, const std::string& target)
{
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(target);
    return true;
}

// Puts the copy in the file's place (a missing file is simply recreated) and
// removes the copy; on failure the copy stays for another try.
bool PutCopyBack(const FileSystemPath& target, const FileSystemPath& copy)
{
    const std::string& file = target.GetString();
    std::string temporary;
    if (!CopyToTemporary(copy.GetString(), file, temporary))
        return false;
    // A journal left by the interrupted step belongs to the file being
    // replaced; played onto the restored copy it would corrupt it.
    if (!RemoveJournalsOf(file)) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (!MoveInto(temporary, file))
        return false;
    return copy.Remove();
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

// Removes the plain files of the folder that are temporaries of one of the
// targets (base names). Links and folders of such a name are left alone.
void RemoveTemporaries(const std::string& folder, const std::string (&targets)[2])
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryOf(name, targets[0]) && !IsTemporaryOf(name, targets[1]))
            continue;
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(fd, name.c_str(), 0);
    }
    ::closedir(dir);
}

}  // namespace

PreservedFile::PreservedFile(const FileSystemPath& file, bool restoreLeftover)
    : file_(file), preserved_(file.GetString() + kPreservedSuffix), exceptionsAtStart_(std::uncaught_exceptions())
{
    if (!RestoreLeftover(restoreLeftover))
        return;  // the leftover is still the last good state: keep it as it is
    if (!file_.Exists())
        return;
    std::string temporary;
    const std::string& path = file_.GetString();
    const bool copied = HasJournal(path) && IsSqliteDatabase(path)
                            ? BackupToTemporary(path, preserved_.GetString(), temporary)
                            : CopyToTemporary(path, preserved_.GetString(), temporary);
    if (copied)
        MoveInto(temporary, preserved_.GetString());  // replaces a leftover that was not restored
}

PreservedFile::~PreservedFile()
{
    if (std::uncaught_exceptions() > exceptionsAtStart_)
        return;  // left half-way: the copy is the last good state
    if (preserved_.Exists())
        preserved_.Remove();
}

PreservedFile::Leftover PreservedFile::SettleLeftovers(const FileSystemPath& file)
{
    const std::string& path = file.GetString();
    const std::string::size_type slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string targets[2] = {base, base + kPreservedSuffix};
    RemoveTemporaries(FolderOf(path), targets);
    const FileSystemPath preserved(path + kPreservedSuffix);
    if (!preserved.Exists())
        return Leftover::kNone;
    return PutCopyBack(file, preserved) ? Leftover::kRestored : Leftover::kRestoreFailed;
}

bool PreservedFile::PutBack()
{
    const std::string& file = file_.GetString();
    const std::string& copy = preserved_.GetString();
    struct stat st;
    if (::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // A journal of the file, played onto the copy, would corrupt it.
    if (!RemoveJournalsOf(file) || ::rename(copy.c_str(), file.c_str()) != 0)
        return false;
    SyncFolder(file);
    return true;
}

bool PreservedFile::RestoreLeftover(bool restore)
{
    if (!restore || !preserved_.Exists())
        return true;
    return PutCopyBack(file_, preserved_);
}
