// SQLite connection shared by every database of Setup, its result codes and
// the helpers that place database files below the installer data folder.
//
// Closing a database hands its SQLite connection back to a process-wide set
// of idle connections, and the next open of the same file takes it up again
// instead of opening the file and reading its schema anew. An idle connection
// holds no transaction and no lock, is used by one handle at a time (whatever
// the thread), and is taken up only while the file under its name is still
// the one it has open; a file replaced or removed meanwhile gets a fresh
// connection.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

struct sqlite3;
struct SqlStatementCache;

// Result of every database operation. Plain enum on purpose: callers compare
// with 0 and pass the codes around as numbers.
enum SqlResult : int {
    kSqlOk = 0,
    kSqlFailed = 1,
    kSqlNoMemory = 3,
    kSqlIoError = 4,
    kSqlNoStatements = 5,
    kSqlConstraint = 6,
    kSqlNotFound = 8,
    kSqlNoConnection = 9,
    kSqlInvalidArgument = 10,
    kSqlAccessDenied = 11,
    kSqlError = 12,
    kSqlIncompatibleSchema = 13,
    kSqlBusy = 14,
    kSqlConflict = 16,
};

// Kind of database; selects the latest schema version.
enum SqlDatabaseKind : int {
    kSqlKindProductConfiguration = 0,  // pcd.db and cache.db
    kSqlKindPayload = 1,               // pdb.db
    kSqlKindMedia = 2,                 // Media_db.db
};

// One schema version: SQL texts ended by nullptr. An empty list is a valid
// version that changes nothing.
using SqlStatementList = const char* const*;
// Schema of a database: entry n-1 is version n; ended by nullptr.
using SqlStatementLists = const SqlStatementList*;

// Maps an SQLite status to a result code.
SqlResult SqlResultFromSqlite(int sqliteStatus);

// Latest schema version of a kind (1 for the payload and media databases,
// 2 otherwise).
int SqlLatestSchemaVersion(int kind);

// What goes with a connection from handle to handle: what its schema check
// established (the version lists and kind it was checked against, kind -1
// when not checked, and the file's data version when the connection was
// handed back, -1 when unknown), whether the file's ownership and modes were
// fixed through it (-1 not, else the group-writable flag they were fixed
// for), and its kept statements.
struct SqlConnectionState {
    SqlStatementLists lists = nullptr;
    int kind = -1;
    long long dataVersion = -1;
    int ownershipFixed = -1;
    std::shared_ptr<SqlStatementCache> statements;
};

class SqlDatabase {
public:
    // Opens (creating when missing) folder/fileName and brings its schema up
    // to date. Status() tells whether the database is usable (0).
    // Unless skipPermissions is set, a usable database gets its folder and
    // file ownership and modes fixed (see FixDbOwnershipAndModes), once per
    // connection: a connection taken up again finds them fixed, and the
    // file is not opened beside it (closing such a descriptor would drop the
    // locks the process's other connections hold on the file).
    SqlDatabase(const std::string& folder, const std::string& fileName, SqlStatementLists statementLists,
                bool groupWritable, bool skipPermissions, int kind);
    ~SqlDatabase();
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;

    // 1 before opening and after closing, else the open's result; any
    // non-zero value means not open.
    uint32_t Status() const { return status_; }
    bool IsOpen() const { return status_ == 0 && db_ != nullptr; }
    sqlite3* Connection() const { return db_; }
    const std::string& Folder() const { return folder_; }
    const std::string& FileName() const { return fileName_; }
    int Kind() const { return kind_; }

    // Runs once from the constructor.
    SqlResult Open();
    // Runs the statements of schema version n inside one transaction.
    SqlResult ApplySchemaStep(int n);

    // Formats use SQLite's printf language: '%q' for every text value, %Q for
    // a text or NULL, %d / %ld for numbers, %s only for constant SQL parts.
    // The first INSERT/UPDATE/DELETE outside a transaction opens one that
    // stays open until Commit, Rollback or Close.
    // A statement that fails and makes SQLite end the transaction the handle
    // had open (an interrupt, an I/O error, a full disk, no memory) fails
    // that transaction: until Rollback (or Close) every statement but a
    // SELECT, and Commit, answer that failure, and no write begins a new
    // transaction that would commit without the writes SQLite threw away.
    // A failure that leaves the transaction open leaves it usable: the
    // writes that answered 0 stay.
    SqlResult Execute(const char* format, ...);
    // First column of the first row; *out is owned by this object (an empty
    // text for a NULL value). 8 and *out == nullptr when there is no row.
    SqlResult QueryValue(const char** out, const char* format, ...);
    // Every column of every row, row after row, in one flat array ended by
    // nullptr (a NULL value gives a nullptr entry, so walk it by the known
    // column count). Owned by this object. 8 and an empty array when there
    // is no row.
    SqlResult QueryRows(const char*** out, const char* format, ...);
    // Runs sql (a constant text with ? placeholders) once with the values
    // bound as texts, in order; a nullptr value binds NULL. Follows the same
    // transaction rule as Execute. The statement is prepared once per
    // connection and kept for the next run of the same text.
    SqlResult ExecuteBound(const char* sql, const std::vector<const char*>& values);

    // Commit answers the failure of a failed transaction; Rollback ends it.
    SqlResult Commit();
    SqlResult Rollback();
    SqlResult Close();
    // True while a transaction is open, a failed one included.
    bool InTransaction() const;
    // The failure that ended the open transaction, kSqlOk when none did.
    SqlResult FailedTransaction() const { return failed_; }
    // The system's wording of why the last failed statement failed: for a
    // full disk "No space left on device" (SQLite keeps no errno for it),
    // for an I/O error the text of the errno that failure set, otherwise
    // (and for an I/O error that set none) SQLite's own text. Empty when no
    // statement has failed on this connection.
    std::string FailureCause() const;
    // How many statements (and commits) have failed on this handle, and the
    // result of the last of them: a caller tells by the count whether a step
    // of its own met a failure it was not handed, and which. Every failure
    // counts: one in preparing or formatting the statement, in the
    // transaction a write opens, and the answer a failed transaction gives
    // (which names the failure that failed it). So do the failures an open
    // expects (the version read of a new file, the first schema step of a
    // media database), though the open goes on.
    unsigned FailureCount() const { return failureCount_; }
    SqlResult LastFailure() const { return lastFailure_; }
    // Whether result is what the last failure gave: only then does
    // FailureCause say why result came about.
    bool LastFailureWas(int result) const { return failureCount_ != 0 && lastFailure_ == result; }
    // folder/fileName, for messages.
    std::string FilePath() const;

    // Memory owned by this object until it is destroyed (zero-filled), for
    // record functions that hand out their own arrays.
    void* AllocateResult(std::size_t bytes);
    // Copy of text owned by this object (nullptr for nullptr).
    const char* CopyResult(const char* text);
    const char* CopyResult(const char* text, std::size_t length);

    // Code of the statement that made the last schema step fail (0 when none).
    SqlResult LastSchemaFailure() const { return lastSchemaFailure_; }

private:
    struct FreeDeleter {
        void operator()(void* p) const;
    };
    using Buffer = std::unique_ptr<void, FreeDeleter>;

    SqlResult Prepare(const char* text, void** statement);
    // Prepare on the text sqlite3_vmprintf makes of format and args.
    SqlResult PrepareFormatted(void** statement, const char* format, va_list args);
    SqlResult RunPrepared(void* statement);
    bool SchemaExists();
    void CloseQuietly();

    // Takes up an idle connection of path, or opens one.
    int Connect(const std::string& path);
    // Brings the schema up to date (the body of Open once connected),
    // under the schema guard when one is set.
    SqlResult CheckSchema();
    SqlResult CheckVersions();
    // Opens the implicit transaction a write statement starts (see Execute).
    // Sets *skip for a statement that is answered without running (the
    // ROLLBACK that ends a failed transaction).
    SqlResult BeginForStatement(const char* text, bool* skip);
    // After a statement: notes a failure, and whether it ended the open
    // transaction. Returns r.
    SqlResult Settle(SqlResult r);
    // Before a statement or commit runs: what tells afterwards whether an
    // errno is its failure's.
    void WatchErrno();
    void NoteFailure(SqlResult r, int sqliteStatus);
    // Notes again the failure that failed the transaction, as the answer of
    // a statement or commit it refuses. Returns it.
    SqlResult NoteFailedTransaction();
    // The transaction ended by the failure just noted, r.
    void FailTransaction(SqlResult r);

    uint32_t status_ = 1;
    sqlite3* db_ = nullptr;
    // The file the connection was opened on (its name and identity), for
    // handing it back to the idle set.
    std::string connectedPath_;
    uint64_t connectedDevice_ = 0;
    uint64_t connectedInode_ = 0;
    SqlConnectionState state_;
    bool noImplicitTransaction_ = false;
    std::vector<Buffer> results_;
    std::string folder_;
    std::string fileName_;
    SqlStatementLists statementLists_ = nullptr;
    bool checkSchema_ = true;
    int kind_ = 0;
    SqlResult lastSchemaFailure_ = kSqlOk;
    // The failure that ended the handle's transaction (see Execute), with
    // its SQLite code and errno.
    SqlResult failed_ = kSqlOk;
    int failedStatus_ = 0;
    int failedErrno_ = 0;
    // Of the statement running now: whether a transaction was open when it
    // began, and whether it is the ROLLBACK that ends it.
    bool statementInTransaction_ = false;
    bool statementIsRollback_ = false;
    // SQLite's extended code, the errno (0 when it set none) and the result
    // of the last failed statement, and how many have failed.
    int lastFailureStatus_ = 0;
    int lastFailureErrno_ = 0;
    SqlResult lastFailure_ = kSqlOk;
    unsigned failureCount_ = 0;
    // sqlite3_system_errno when the running statement began.
    int systemErrnoBefore_ = 0;
};

// Opens a database the way every opener does: constructs it and hands it out
// only when usable, otherwise destroys it and returns its status.
SqlResult SqlOpenDatabase(std::unique_ptr<SqlDatabase>& out, const std::string& folder, const std::string& fileName,
                          SqlStatementLists statementLists, bool groupWritable, bool skipPermissions, int kind);

// Whether a handle can take a request: kSqlInvalidArgument without one,
// kSqlNoConnection when it holds no connection.
template <typename Handle>
SqlResult SqlHandleReady(const Handle* handle)
{
    if (handle == nullptr)
        return kSqlInvalidArgument;
    if (!handle->db)
        return kSqlNoConnection;
    return kSqlOk;
}

// SqlOpenDatabase into a new handle (any struct whose `db` holds the
// connection); *out is set only when it opened.
template <typename Handle>
SqlResult SqlOpenHandle(Handle** out, const std::string& folder, const std::string& fileName,
                        SqlStatementLists statementLists, bool groupWritable, bool skipPermissions, int kind)
{
    std::unique_ptr<Handle> handle(new (std::nothrow) Handle);
    if (!handle)
        return kSqlFailed;
    SqlResult r = SqlOpenDatabase(handle->db, folder, fileName, statementLists, groupWritable, skipPermissions, kind);
    if (r != kSqlOk)
        return r;
    *out = handle.release();
    return kSqlOk;
}

// Adds the texts of a one-column QueryRows result to out (a vector or a
// set); no row (kSqlNotFound) adds nothing and is no failure, any other
// failure is returned. rows is taken by reference: the query that fills it is
// usually the first argument of the same call.
template <typename Container>
SqlResult SqlAddTexts(SqlResult r, const char** const& rows, Container& out)
{
    if (r == kSqlNotFound)
        return kSqlOk;
    if (r != kSqlOk)
        return r;
    for (const char** p = rows; *p != nullptr; ++p)
        out.insert(out.end(), *p);
    return kSqlOk;
}

// Closes every idle connection, so that no descriptor of the process stays
// open on the database files; SQLite must not be shut down before.
// Connections in use are not touched.
void SqlCloseIdleConnections();

// "<file>: <cause>" of db's last failed statement when result is its
// failure's, for a log line that says which database a write failed on and
// why (the result code stands in for a cause the connection does not know).
std::string SqlFailureText(const SqlDatabase* db, int result);

// Commits and closes; the first failure of the two is the result (a commit
// that fails is rolled back by the close and must not be reported as saved).
SqlResult SqlCommitAndClose(SqlDatabase& db);

// Makes a group of writes all or nothing. Inside an open transaction it
// works on a savepoint of the given name, so the caller's earlier writes
// stay; otherwise it opens the transaction itself, which Keep leaves open for
// the caller's commit just as a first write would (or commits at once when
// nothing was written, so the file is not held). Undo, or leaving the scope
// without Keep, takes back every write made since it began.
class SqlWriteScope {
public:
    SqlWriteScope(SqlDatabase* db, const char* savepoint);
    ~SqlWriteScope() { Undo(); }
    SqlWriteScope(const SqlWriteScope&) = delete;
    SqlWriteScope& operator=(const SqlWriteScope&) = delete;

    // kSqlOk once the scope is open; the database's status or the failing
    // statement's code otherwise.
    SqlResult Status() const { return status_; }
    void Keep();
    void Undo();

private:
    SqlDatabase* db_;
    const char* savepoint_;
    SqlResult status_ = kSqlOk;
    bool nested_ = false;
    bool active_ = false;
    int changesAtStart_ = 0;
};

// Lets SQLite settle a database file that a process which died mid-write
// left with a hot journal: the first reader rolls the journal back. A file
// without a journal beside it is not opened. kSqlOk also when there is no
// such file. The file is reached through its folder's real path, as Open
// reaches it, and only when SqlCheckDatabaseNames finds nothing planted.
SqlResult SqlSettleJournal(const std::string& path);

// The path SQLite is given for folder/fileName: the folder's real path (links
// in it are the administrator's, a moved data folder) joined with the name,
// which itself is never a link. The joined path as it is when the folder
// cannot be resolved.
std::string SqlResolvedPath(const std::string& folder, const std::string& fileName);

// Looks, through the folder's descriptor and without following anything, at
// the names SQLite will use for folder/fileName: the file and its journals.
// The file and its journals may be anyone's (every user writes the cache),
// but each must be a regular file with one name. In a folder other users can
// write, a symbolic link at one of them is removed (the link itself) and
// logged, and the database opens as if it had not been there; anything else
// (a FIFO, a folder, a file with a second name, or a link in a folder only
// root writes) is logged and left, and the database is refused with
// kSqlFailed, so that SQLite never opens it (a FIFO would block the run).
// kSqlOk when every name is absent or a plain file.
SqlResult SqlCheckDatabaseNames(const std::string& folder, const std::string& fileName);

// Logs, as a warning of the run, that `what` sits at `path`, where a file of
// the databases belongs, and that it was removed (a link) or left alone.
void SqlWarnPlanted(const std::string& path, const std::string& what, bool removed);
// The busy handler every connection of the process gets in place of the
// plain busy time-out; null (the default) keeps the time-out. For a process
// that must not wait out the time-out more than once (the cache helper).
using SqlBusyHandler = int (*)(void* unused, int count);
void SetSqlBusyHandler(SqlBusyHandler handler);
// Where those warnings go instead of the run's log: a process that writes no
// log of its own (the cache helper) hands them to the one that does. Null
// puts them back into the log.
using SqlWarningSink = void (*)(const std::string& line);
void SetSqlWarningSink(SqlWarningSink sink);
// A check of a file's schema objects for a process whose databases anyone
// may write (the cache helper): their views, triggers, constraints and
// expression indexes would otherwise run inside its statements. When set,
// every open checks the schema under the write lock (BEGIN IMMEDIATE), before
// anything else of the file is read, and brings it up to date in that same
// transaction; the guard answers an empty text for a schema it accepts, else
// what it found, and the open then fails with kSqlIncompatibleSchema. Null
// (the default) checks nothing.
using SqlSchemaGuard = std::string (*)(sqlite3* db);
void SetSqlSchemaGuard(SqlSchemaGuard guard);

// Installer data folder: the local Application Support folder followed by
// "/Velmo". False when the Application Support folder cannot be found.
bool GetInstallerDataFolder(std::string& out);
// Joins two path parts with one "/"; false when they add up to more than
// 1024 bytes.
bool JoinDbPath(const std::string& first, const std::string& second, std::string& out);
bool PathExists(const std::string& path);
bool IsFolder(const std::string& path);
bool IsPlainFile(const std::string& path);
// Creates one folder (root only), mode 0775.
SqlResult CreateDbFolder(const std::string& path);
// Creates a folder and its missing parents.
SqlResult CreateDbFolders(const std::string& path);
// Replaces target with a copy of source (mode 0644). False when either file
// cannot be opened or the copy fails; the target is then left as it was.
bool CopyDbFile(const std::string& source, const std::string& target);
// Owner root, group 80 (as root) and modes 0755 / 0644, or 01777 / 0666 when
// group-writable, for the folder and folder/fileName. Symbolic links, a
// file that has a second (hard-linked) name, and (as root) a file of another
// owner in a folder others can write are left alone.
SqlResult FixDbOwnershipAndModes(const std::string& folder, const std::string& fileName, bool groupWritable);
// A folder every user writes (the cache's), made ready before root makes
// anything there: it must be root's, and gets group 80 and mode 01777
// through its own descriptor. folder/fileName is made (as CreateDbFile
// makes it) when nothing is at that name, once no one but root can move it:
// in a folder others could already write, after the sticky bit is set; in
// one only root writes (a new one), before it opens to everyone. A folder
// of another owner, or one that cannot be made so, is left as it is (no
// file is made); kSqlAccessDenied then, with why in `why`.
SqlResult SettleSharedDbFolder(const std::string& folder, const std::string& fileName, std::string& why);
// Makes an empty folder/fileName when nothing is at that name (never
// through a link), with the owner, group and mode FixDbOwnershipAndModes
// gives, set on the new file's own descriptor: in a folder others can write,
// root then changes only what it made itself. Whatever is there is left.
// A group-writable file is made only where no one but root can move it: in
// a folder of root's that is sticky or that no one else writes.
void CreateDbFile(const std::string& folder, const std::string& fileName, bool groupWritable);
