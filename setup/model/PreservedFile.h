// Keeps a copy of a file beside it while a step that may change it runs. A
// copy still there at the next start means the step never finished (the
// process died, or the step was left by an exception), and the file is
// rolled back to it.
//
// Everything beside the file is reached through its folder's descriptor and
// used only when it is a regular file with one name, and, for the copies and
// temporaries made here, of this process's owner: anything else at one of
// those names is logged and taken as absent (a symbolic link is removed).
// The file itself, a database a connection of this process may hold locks
// on, is only ever read through SQLite.
#pragma once

#include "compat/FolderFiles.h"
#include "setup/platform/FileSystemPath.h"

#include <string>

class PreservedFile {
public:
    // How the step changes the file: it decides whether the copy's new name
    // is synced to disk before the step starts.
    enum class ChangedBy {
        kAnything,  // the folder is synced once the copy has its name
        // Only through SQLite in its rollback-journal mode, in the file's own
        // folder: the journal of each transaction is synced with that folder
        // before the file is written, which makes the copy's name durable
        // first. The folder sync of our own would only cost time.
        kSqlite,
    };

    // With restoreLeftover set, first rolls the file back to a copy that an
    // interrupted run left behind. Then copies the file (when it exists) to
    // "<file>_preserved", replacing a leftover that was not restored.
    PreservedFile(const FileSystemPath& file, bool restoreLeftover, ChangedBy changedBy = ChangedBy::kAnything);
    // Removes the copy when the step ended normally, and syncs the folder:
    // a copy that came back after a power cut would roll the finished step
    // back at the next start. A scope left by an
    // exception keeps it: the step stopped half-way, and the next start
    // rolls the file back. The file itself stays as it is.
    ~PreservedFile();
    PreservedFile(const PreservedFile&) = delete;
    PreservedFile& operator=(const PreservedFile&) = delete;

    // Puts the leftover copy in the file's place (a missing file is simply
    // recreated) and removes the copy. The file's SQLite journals go too, so
    // that no journal of the replaced file is ever played onto the restored
    // one. True when there was nothing to do or everything worked; on failure
    // the copy is kept for another try.
    bool RestoreLeftover(bool restore);

    // Puts the copy in the file's place by renaming it over the file (no free
    // space needed), for a step that ended but whose changes must not stay.
    // The file's journals go first; the copy is gone afterwards. False when
    // there is no copy or it could not be put back.
    bool PutBack();

    const FileSystemPath& GetFile() const { return file_; }
    const FileSystemPath& GetPreservedPath() const { return preserved_; }

    // What a run that died left beside the file.
    enum class Leftover {
        kNone,           // nothing to settle
        kRestored,       // the file was rolled back to the leftover copy
        kRestoreFailed,  // the copy could not be put back; it stays for another try
    };
    // Settles the file after a run that died: a leftover copy goes back in
    // the file's place, and the temporaries of copies that were being made
    // (of the file or of its copy) are removed.
    static Leftover SettleLeftovers(const FileSystemPath& file);

private:
    FileSystemPath file_;
    FileSystemPath preserved_;
    int exceptionsAtStart_;
    compat::FolderFd folder_;
    std::string resolvedFolder_;  // the folder's real path, as the databases open it
    std::string name_;            // the file's name in the folder
};
