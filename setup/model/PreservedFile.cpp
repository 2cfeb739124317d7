#include "setup/model/PreservedFile.h"

#include "setup/platform/FileOperationsCore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

const char* const kPreservedSuffix = "_preserved";
// Journals SQLite keeps beside a database file.
const char* const kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

std::string FolderOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& path) {
    int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // makes the rename itself durable where the file system allows
        ::close(fd);
    }
}

// Copies a regular file to a new, synced temporary file beside target, with
// the source's permission bits (and owner, as root). The copy only ever takes
// the target's name by a rename, so a crash never leaves half a copy under it.
bool CopyToTemporary(const std::string& source, const std::string& target, std::string& temporary) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (in < 0)
        return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    temporary = target + ".tmp-XXXXXX";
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

bool MoveInto(const std::string& temporary, const std::string& target) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    SyncFolder(target);
    return true;
}

bool RemoveJournals(const std::string& file) {
    bool ok = true;
    for (const char* suffix : kJournalSuffixes) {
        const std::string journal = file + suffix;
        if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
            ok = false;
    }
    return ok;
}

}  // namespace

PreservedFile::PreservedFile(const FileSystemPath& file, bool restoreLeftover)
    : file_(file), preserved_(file.GetString() + kPreservedSuffix) {
    if (!RestoreLeftover(restoreLeftover))
        return;  // the leftover is still the last good state: keep it as it is
    if (!file_.Exists())
        return;
    std::string temporary;
    if (CopyToTemporary(file_.GetString(), preserved_.GetString(), temporary))
        MoveInto(temporary, preserved_.GetString());  // replaces a leftover that was not restored
}

PreservedFile::~PreservedFile() {
    if (preserved_.Exists())
        preserved_.Remove();
}

bool PreservedFile::RestoreLeftover(bool restore) {
    if (!restore || !preserved_.Exists())
        return true;
    const std::string& file = file_.GetString();
    std::string temporary;
    if (!CopyToTemporary(preserved_.GetString(), file, temporary))
        return false;
    // A journal left by the interrupted step belongs to the file being
    // replaced; played onto the restored copy it would corrupt it.
    if (!RemoveJournals(file)) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (!MoveInto(temporary, file))
        return false;
    return preserved_.Remove();
}
