#include "setup/model/SqlDatabase.h"

#include "compat/FolderFiles.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

// The statements ExecuteBound prepared on one connection, by their text,
// kept reset between runs; they go with the connection wherever it goes.
struct SqlStatementCache {
    std::unordered_map<std::string, sqlite3_stmt*> statements;
    SqlStatementCache() = default;
    SqlStatementCache(const SqlStatementCache&) = delete;
    SqlStatementCache& operator=(const SqlStatementCache&) = delete;
    ~SqlStatementCache()
    {
        for (auto& entry : statements)
            sqlite3_finalize(entry.second);
    }
};

namespace {

constexpr int kBusyTimeoutMs = 2000;
std::atomic<SqlBusyHandler> busyHandler{nullptr};
std::atomic<SqlSchemaGuard> schemaGuard{nullptr};
// Idle connections kept per file: enough for the handles a step nests.
constexpr std::size_t kIdlePerFile = 4;

struct IdleConnection {
    sqlite3* db;
    std::string path;
    uint64_t device;
    uint64_t inode;
    pid_t owner;  // a child made by fork never uses its parent's connections
    SqlConnectionState state;
};

struct IdleConnections {
    std::mutex mutex;
    std::vector<IdleConnection> list;
};

// Never destroyed: a detached worker may hand a connection back while the
// process exits.
IdleConnections& Idle()
{
    static IdleConnections* idle = new IdleConnections;
    return *idle;
}

// The identity of the file under path itself (a symbolic link is not
// followed, so a link planted there never matches a connection).
bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    device = static_cast<uint64_t>(st.st_dev);
    inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

// Finalizes the connection's kept statements, then closes it.
void CloseConnection(sqlite3* db, std::shared_ptr<SqlStatementCache> statements)
{
    statements.reset();
    if (sqlite3_close(db) != SQLITE_OK)
        sqlite3_close_v2(db);
}

// An idle connection of the file now under path, or nullptr. Connections of
// a file that was replaced or removed are closed on the way.
sqlite3* TakeIdleConnection(const std::string& path, uint64_t& device, uint64_t& inode, SqlConnectionState& state)
{
    const bool exists = FileIdentity(path, device, inode);
    const pid_t self = getpid();
    std::vector<IdleConnection> stale;
    sqlite3* found = nullptr;
    {
        IdleConnections& idle = Idle();
        std::lock_guard<std::mutex> lock(idle.mutex);
        // The one handed back last first: no other connection has written
        // since, so it finds its schema check still valid.
        for (auto it = idle.list.end(); it != idle.list.begin();) {
            --it;
            if (it->owner != self) {
                it = idle.list.erase(it);  // the parent's, left to the parent
            } else if (it->path != path) {
                continue;
            } else if (exists && it->device == device && it->inode == inode) {
                if (found == nullptr) {
                    found = it->db;
                    state = std::move(it->state);
                    it = idle.list.erase(it);
                }
            } else {
                stale.push_back(std::move(*it));
                it = idle.list.erase(it);
            }
        }
    }
    for (IdleConnection& c : stale)
        CloseConnection(c.db, std::move(c.state.statements));
    return found;
}

// Changes whenever another connection has committed to the file.
long long DataVersion(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &st, nullptr) != SQLITE_OK)
        return -1;
    const long long version = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return version;
}

bool FailedBeyondRepair(sqlite3* db)
{
    switch (sqlite3_errcode(db) & 0xff) {
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
            return true;
        default:
            return false;
    }
}

// Hands a connection back as idle, ending what it still had open the way a
// close would (an open transaction is rolled back). One that failed beyond
// repair, still runs statements, or whose file is no longer the one under
// its name is closed instead.
// Whether every statement of the connection is one of its kept statements,
// reset: nothing else may travel with it.
bool OnlyKeptStatementsAtRest(sqlite3* db, const SqlStatementCache* statements)
{
    std::size_t count = 0;
    for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st != nullptr; st = sqlite3_next_stmt(db, st)) {
        if (sqlite3_stmt_busy(st))
            return false;
        ++count;
    }
    return count == (statements != nullptr ? statements->statements.size() : 0);
}

void HandBackConnection(sqlite3* db, const std::string& path, uint64_t device, uint64_t inode, SqlConnectionState state)
{
    bool keep = !path.empty() && !FailedBeyondRepair(db) && OnlyKeptStatementsAtRest(db, state.statements.get());
    if (keep && sqlite3_get_autocommit(db) == 0)
        keep = sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && sqlite3_get_autocommit(db) != 0;
    uint64_t nowDevice = 0;
    uint64_t nowInode = 0;
    keep = keep && FileIdentity(path, nowDevice, nowInode) && nowDevice == device && nowInode == inode;
    if (keep) {
        if (state.kind >= 0)
            state.dataVersion = DataVersion(db);
        IdleConnections& idle = Idle();
        std::lock_guard<std::mutex> lock(idle.mutex);
        std::size_t same = 0;
        for (const IdleConnection& c : idle.list)
            same += c.path == path ? 1 : 0;
        if (same < kIdlePerFile) {
            idle.list.push_back({db, path, device, inode, getpid(), std::move(state)});
            return;
        }
    }
    CloseConnection(db, std::move(state.statements));
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// ROLLBACK of the whole transaction, not ROLLBACK TO a savepoint.
bool IsWholeRollback(const char* text)
{
    return StartsWith(text, "ROLLBACK") && std::strstr(text, " TO ") == nullptr;
}

// Shared by every query that finds nothing; never written to.
const char* gEmptyRows[1] = {nullptr};

struct SqliteText {
    char* text = nullptr;
    ~SqliteText() { sqlite3_free(text); }
};

}  // namespace

SqlResult SqlResultFromSqlite(int status)
{
    switch (status & 0xff) {  // extended codes fold to their primary code
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return kSqlOk;
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_AUTH:
            return kSqlAccessDenied;
        case SQLITE_BUSY:
            return kSqlBusy;
        case SQLITE_NOMEM:
            return kSqlNoMemory;
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_FULL:
        case SQLITE_NOTADB:
            return kSqlIoError;
        case SQLITE_NOTFOUND:
        case SQLITE_EMPTY:
            return kSqlNotFound;
        case SQLITE_CONSTRAINT:
            return kSqlConstraint;
        default:
            return kSqlError;
    }
}

int SqlLatestSchemaVersion(int kind)
{
    return (kind == kSqlKindPayload || kind == kSqlKindMedia) ? 1 : 2;
}

void SqlDatabase::FreeDeleter::operator()(void* p) const
{
    std::free(p);
}

SqlDatabase::SqlDatabase(const std::string& folder, const std::string& fileName, SqlStatementLists statementLists,
                         bool groupWritable, bool skipPermissions, int kind)
    : folder_(folder), fileName_(fileName), statementLists_(statementLists), kind_(kind)
{
    status_ = 1;
    SqlResult r = Open();
    status_ = static_cast<uint32_t>(r);
    const int fixedFor = groupWritable ? 1 : 0;
    if (r == kSqlOk && !skipPermissions && state_.ownershipFixed != fixedFor) {
        FixDbOwnershipAndModes(folder_, fileName_, groupWritable);
        state_.ownershipFixed = fixedFor;
    }
}

SqlDatabase::~SqlDatabase()
{
    CloseQuietly();
}

void SqlDatabase::CloseQuietly()
{
    failed_ = kSqlOk;
    if (db_ != nullptr) {
        HandBackConnection(db_, connectedPath_, connectedDevice_, connectedInode_, std::move(state_));
        db_ = nullptr;
    }
    status_ = 1;
}

int SqlDatabase::Connect(const std::string& path)
{
    failed_ = kSqlOk;
    state_ = SqlConnectionState();
    db_ = TakeIdleConnection(path, connectedDevice_, connectedInode_, state_);
    if (db_ != nullptr) {
        connectedPath_ = path;
        return SQLITE_OK;
    }
    int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    // A connection is shared out again only while its file keeps this
    // identity, and only where SQLite lets a connection change threads.
    if (sqlite3_threadsafe() != 0 && FileIdentity(path, connectedDevice_, connectedInode_))
        connectedPath_ = path;
    else
        connectedPath_.clear();
    return SQLITE_OK;
}

SqlResult SqlDatabase::Open()
{
    std::string path;
    if (!JoinDbPath(folder_, fileName_, path))
        return kSqlInvalidArgument;

    // The cache folder is world-writable: a link, a FIFO or a folder can sit
    // at the file's name or at a journal's, which SQLite would follow or
    // block on. Links go; anything else keeps this file closed for the run.
    SqlResult planted = SqlCheckDatabaseNames(folder_, fileName_);
    if (planted != kSqlOk)
        return planted;
    if (!IsPlainFile(path)) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0)
            return kSqlFailed;  // a folder, a dangling link or another kind of file
        SqlResult r = CreateDbFolders(folder_);
        if (r != kSqlOk)
            return r;
    }

    // Never through a symbolic link in the file's own name. SQLite's
    // no-follow flag refuses a link anywhere in the path, so the file is
    // named through its folder's real path; links in the folders above are
    // the administrator's own (a moved data folder).
    const std::string openPath = SqlResolvedPath(folder_, fileName_);
    int rc = Connect(openPath);
    if (rc != SQLITE_OK) {
        if (db_ != nullptr)
            sqlite3_close(db_);
        db_ = nullptr;
        return SqlResultFromSqlite(rc);
    }
    if (SqlBusyHandler handler = busyHandler.load())
        sqlite3_busy_handler(db_, handler, nullptr);
    else
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    status_ = 0;
    if (!checkSchema_)
        return kSqlOk;
    // A connection taken up again for the same version lists, in whose file
    // no other connection has committed anything since it was handed back,
    // finds the schema (and its version rows) as its last check left them.
    if (state_.lists == statementLists_ && state_.kind == kind_ && state_.dataVersion >= 0 &&
        DataVersion(db_) == state_.dataVersion)
        return kSqlOk;
    state_.lists = nullptr;
    state_.kind = -1;
    SqlResult checked = CheckSchema();
    if (checked == kSqlOk && db_ != nullptr) {
        state_.lists = statementLists_;
        state_.kind = kind_;
    }
    return checked;
}

SqlResult SqlDatabase::CheckSchema()
{
    const SqlSchemaGuard guard = schemaGuard.load();
    if (guard == nullptr)
        return CheckVersions();
    // Held until the commit below: the schema checked is the one the version
    // reads and the schema steps run on.
    SqlResult r = Execute("BEGIN IMMEDIATE");
    if (r != kSqlOk) {
        CloseQuietly();
        return r;
    }
    if (!guard(db_).empty()) {
        CloseQuietly();  // rolls back
        return kSqlIncompatibleSchema;
    }
    r = CheckVersions();
    if (r != kSqlOk || db_ == nullptr)
        return r;
    r = Commit();
    if (r != kSqlOk)
        CloseQuietly();
    return r;
}

SqlResult SqlDatabase::CheckVersions()
{
    int stored = 0;
    int compatibility = 0;
    const char* value = nullptr;
    SqlResult versionRead = QueryValue(&value, "SELECT value FROM pcd_meta WHERE key = 'schema_version'");
    if (versionRead == kSqlOk) {
        stored = std::atoi(value != nullptr ? value : "");
        versionRead = QueryValue(&value, "SELECT value FROM pcd_meta WHERE key = 'schema_compatibility_version'");
        if (versionRead == kSqlOk)
            compatibility = std::atoi(value != nullptr ? value : "");
    }

    const int latest = SqlLatestSchemaVersion(kind_);
    if (compatibility > latest) {
        CloseQuietly();
        return kSqlIncompatibleSchema;
    }

    bool first = true;
    for (int n = stored + 1; n <= latest; ++n) {
        SqlResult step = ApplySchemaStep(n);
        if (step != kSqlOk) {
            if (first) {
                // A database that already has its tables (a media database has
                // no version row and fails its step every time) stays usable.
                // A new one whose first step failed is no database at all.
                if (SchemaExists())
                    return kSqlOk;
                SqlResult cause = lastSchemaFailure_ != kSqlOk ? lastSchemaFailure_ : step;
                CloseQuietly();
                return cause;
            }
            CloseQuietly();
            return step;
        }
        first = false;
    }
    if (first && versionRead != kSqlOk) {
        CloseQuietly();
        return versionRead;
    }
    return kSqlOk;
}

bool SqlDatabase::SchemaExists()
{
    if (db_ == nullptr)
        return false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr) !=
        SQLITE_OK)
        return false;
    bool exists = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) > 0;
    sqlite3_finalize(st);
    return exists;
}

SqlResult SqlDatabase::ApplySchemaStep(int n)
{
    if (db_ == nullptr)
        return kSqlFailed;
    if (n < 0)
        return kSqlInvalidArgument;
    for (int i = 0; i < n; ++i) {
        if (statementLists_ == nullptr || statementLists_[i] == nullptr)
            return kSqlNoStatements;
    }
    lastSchemaFailure_ = kSqlOk;
    // Inside the transaction of a guarded open, a step is a savepoint of it.
    const bool nested = InTransaction();
    SqlResult r = Execute(nested ? "SAVEPOINT schema_step" : "BEGIN");
    if (r != kSqlOk) {
        lastSchemaFailure_ = r;
        return kSqlFailed;
    }
    if (n > 0) {
        for (SqlStatementList s = statementLists_[n - 1]; *s != nullptr; ++s) {
            r = Execute("%s", *s);
            if (r != kSqlOk) {
                lastSchemaFailure_ = r;
                if (nested) {
                    Execute("ROLLBACK TO schema_step");
                    Execute("RELEASE schema_step");
                } else {
                    Execute("ROLLBACK");
                }
                return kSqlFailed;
            }
        }
    }
    r = Execute(nested ? "RELEASE schema_step" : "COMMIT");
    if (r != kSqlOk) {
        lastSchemaFailure_ = r;
        if (InTransaction() && !nested)
            Execute("ROLLBACK");
    }
    return r;
}

bool SqlDatabase::InTransaction() const
{
    return db_ != nullptr && (failed_ != kSqlOk || sqlite3_get_autocommit(db_) == 0);
}

SqlResult SqlDatabase::BeginForStatement(const char* text, bool* skip)
{
    *skip = false;
    statementInTransaction_ = false;
    statementIsRollback_ = false;
    WatchErrno();
    if (!IsOpen())
        return StartsWith(text, "SELECT") ? kSqlNotFound : static_cast<SqlResult>(status_);
    if (failed_ != kSqlOk) {
        // SQLite threw the transaction away; a write now would run in
        // autocommit (or open a new transaction) and be committed without
        // the writes before it. Reads go on; the caller's ROLLBACK ends it.
        if (StartsWith(text, "SELECT"))
            return kSqlOk;
        if (IsWholeRollback(text)) {
            failed_ = kSqlOk;
            *skip = true;
            return kSqlOk;
        }
        return NoteFailedTransaction();
    }
    if (!noImplicitTransaction_ && sqlite3_get_autocommit(db_) != 0 &&
        (StartsWith(text, "INSERT ") || StartsWith(text, "UPDATE ") || StartsWith(text, "DELETE "))) {
        int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            const SqlResult r = SqlResultFromSqlite(rc);
            NoteFailure(r, sqlite3_extended_errcode(db_));
            return r;
        }
    }
    statementInTransaction_ = sqlite3_get_autocommit(db_) == 0;
    statementIsRollback_ = IsWholeRollback(text);
    return kSqlOk;
}

void SqlDatabase::WatchErrno()
{
    systemErrnoBefore_ = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
    errno = 0;
}

void SqlDatabase::NoteFailure(SqlResult r, int sqliteStatus)
{
    // Read first: nothing may run in between that sets errno.
    const int callErrno = errno;
    lastFailure_ = r;
    lastFailureStatus_ = sqliteStatus;
    ++failureCount_;
    // The errno SQLite noted for this failure; it notes none for a failed
    // COMMIT, and a value it kept from an earlier failure (of this handle or
    // of another that had the connection) is not this one's. Else the errno a
    // system call of this statement left (it was cleared before it ran).
    const int noted = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
    lastFailureErrno_ = noted != systemErrnoBefore_ ? noted : callErrno;
}

SqlResult SqlDatabase::NoteFailedTransaction()
{
    lastFailure_ = failed_;
    lastFailureStatus_ = failedStatus_;
    lastFailureErrno_ = failedErrno_;
    ++failureCount_;
    return failed_;
}

void SqlDatabase::FailTransaction(SqlResult r)
{
    failed_ = r;
    const bool noted = LastFailureWas(r);
    failedStatus_ = noted ? lastFailureStatus_ : 0;
    failedErrno_ = noted ? lastFailureErrno_ : 0;
}

SqlResult SqlDatabase::Settle(SqlResult r)
{
    if (r == kSqlOk || db_ == nullptr)
        return r;
    if (r != kSqlNotFound) {
        // The connection's code is this failure's unless the layer found the
        // failure itself (a copy that could not be allocated, a statement
        // the caller gave the wrong number of values).
        int status = sqlite3_extended_errcode(db_);
        if (SqlResultFromSqlite(status) != r)
            status = r == kSqlNoMemory ? SQLITE_NOMEM : r == kSqlInvalidArgument ? SQLITE_MISUSE : 0;
        NoteFailure(r, status);
    }
    // The callers' rule that a failed write leaves the transaction open, for
    // them to commit the writes before it or roll back, does not hold once
    // SQLite has rolled the transaction back itself: committing would then
    // report writes as saved that are gone.
    if (statementInTransaction_ && !statementIsRollback_ && sqlite3_get_autocommit(db_) != 0)
        FailTransaction(r);
    statementInTransaction_ = false;
    return r;
}

std::string SqlDatabase::FailureCause() const
{
    if (lastFailureStatus_ == 0)
        return std::string();
    const int primary = lastFailureStatus_ & 0xff;
    if (primary == SQLITE_FULL)
        return std::strerror(ENOSPC);
    if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && lastFailureErrno_ != 0)
        return std::strerror(lastFailureErrno_);
    return sqlite3_errstr(lastFailureStatus_);
}

std::string SqlDatabase::FilePath() const
{
    std::string path;
    if (!JoinDbPath(folder_, fileName_, path))
        path = folder_ + "/" + fileName_;
    return path;
}

SqlResult SqlDatabase::Prepare(const char* text, void** statement)
{
    *statement = nullptr;
    bool skip = false;
    SqlResult begun = BeginForStatement(text, &skip);
    if (begun != kSqlOk || skip)
        return begun;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, text, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        // A schema read anew can fail as a statement does (an I/O error, a
        // lock, no memory).
        return Settle(SqlResultFromSqlite(rc));
    }
    *statement = st;
    return kSqlOk;
}

SqlResult SqlDatabase::PrepareFormatted(void** statement, const char* format, va_list args)
{
    *statement = nullptr;
    WatchErrno();
    SqliteText text{sqlite3_vmprintf(format, args)};
    if (text.text == nullptr) {
        // Nothing ran: the transaction is as it was.
        NoteFailure(kSqlNoMemory, SQLITE_NOMEM);
        return kSqlNoMemory;
    }
    return Prepare(text.text, statement);
}

SqlResult SqlDatabase::RunPrepared(void* statement)
{
    auto* st = static_cast<sqlite3_stmt*>(statement);
    if (st == nullptr)
        return kSqlOk;  // nothing but blanks or a comment
    SqlResult r = kSqlOk;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        r = SqlResultFromSqlite(rc);
    rc = sqlite3_finalize(st);
    if (rc != SQLITE_OK)
        r = SqlResultFromSqlite(rc);
    return r;
}

SqlResult SqlDatabase::Execute(const char* format, ...)
{
    if (format == nullptr)
        return kSqlInvalidArgument;
    void* st = nullptr;
    va_list args;
    va_start(args, format);
    SqlResult r = PrepareFormatted(&st, format, args);
    va_end(args);
    if (r != kSqlOk)
        return r;
    return Settle(RunPrepared(st));
}

SqlResult SqlDatabase::ExecuteBound(const char* sql, const std::vector<const char*>& values)
{
    if (sql == nullptr)
        return kSqlInvalidArgument;
    bool skip = false;
    SqlResult r = BeginForStatement(sql, &skip);
    if (r != kSqlOk || skip)
        return r;
    // The text is constant, so its statement is prepared once per connection
    // and reset after each run.
    if (!state_.statements)
        state_.statements = std::make_shared<SqlStatementCache>();
    sqlite3_stmt* st = nullptr;
    auto kept = state_.statements->statements.find(sql);
    if (kept != state_.statements->statements.end()) {
        st = kept->second;
    } else {
        int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(st);
            return Settle(SqlResultFromSqlite(rc));
        }
        if (st == nullptr)
            return Settle(kSqlInvalidArgument);  // nothing but blanks or a comment
        state_.statements->statements.emplace(sql, st);
    }
    if (sqlite3_bind_parameter_count(st) != static_cast<int>(values.size()))
        return Settle(kSqlInvalidArgument);
    for (std::size_t i = 0; i < values.size() && r == kSqlOk; ++i) {
        int rc = values[i] != nullptr ? sqlite3_bind_text(st, static_cast<int>(i + 1), values[i], -1, SQLITE_TRANSIENT)
                                      : sqlite3_bind_null(st, static_cast<int>(i + 1));
        if (rc != SQLITE_OK)
            r = SqlResultFromSqlite(rc);
    }
    if (r == kSqlOk) {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE)
            r = SqlResultFromSqlite(rc);
    }
    // Reset reports the run's failure again; either way the statement is
    // left at rest for the next run.
    const int reset = sqlite3_reset(st);
    if (reset != SQLITE_OK && r == kSqlOk)
        r = SqlResultFromSqlite(reset);
    sqlite3_clear_bindings(st);
    return Settle(r);
}

SqlResult SqlDatabase::QueryValue(const char** out, const char* format, ...)
{
    if (out == nullptr || format == nullptr)
        return kSqlInvalidArgument;
    *out = "";
    void* handle = nullptr;
    va_list args;
    va_start(args, format);
    SqlResult r = PrepareFormatted(&handle, format, args);
    va_end(args);
    if (r != kSqlOk)
        return r;
    *out = nullptr;
    auto* st = static_cast<sqlite3_stmt*>(handle);
    if (st == nullptr)
        return kSqlNotFound;

    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        const char* value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // A NULL value reads as an empty text: callers take the result as a string.
        const char* copy = value != nullptr ? CopyResult(value, static_cast<std::size_t>(sqlite3_column_bytes(st, 0)))
                                            : CopyResult("");
        if (copy == nullptr)
            r = kSqlNoMemory;
        else
            *out = copy;
    } else if (rc == SQLITE_DONE) {
        r = kSqlNotFound;
    } else if (rc != SQLITE_ERROR) {
        r = SqlResultFromSqlite(rc);
    }
    rc = sqlite3_finalize(st);
    if (rc != SQLITE_OK) {
        r = SqlResultFromSqlite(rc);
        *out = nullptr;
    }
    return Settle(r);
}

SqlResult SqlDatabase::QueryRows(const char*** out, const char* format, ...)
{
    if (out == nullptr || format == nullptr)
        return kSqlInvalidArgument;
    *out = gEmptyRows;
    void* handle = nullptr;
    va_list args;
    va_start(args, format);
    SqlResult r = PrepareFormatted(&handle, format, args);
    va_end(args);
    if (r != kSqlOk)
        return r;
    auto* st = static_cast<sqlite3_stmt*>(handle);
    if (st == nullptr)
        return kSqlNotFound;

    std::vector<const char*> entries;
    std::size_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        ++rows;
        const int columns = sqlite3_column_count(st);
        for (int c = 0; c < columns; ++c) {
            const char* value = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            if (value == nullptr) {
                entries.push_back(nullptr);
                continue;
            }
            const char* copy = CopyResult(value, static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
            if (copy == nullptr) {
                r = kSqlNoMemory;
                break;
            }
            entries.push_back(copy);
        }
        if (r != kSqlOk)
            break;
    }
    if (r == kSqlOk && rc != SQLITE_ROW && rc != SQLITE_DONE)
        r = SqlResultFromSqlite(rc);
    rc = sqlite3_finalize(st);
    if (rc != SQLITE_OK && r != kSqlNoMemory)
        r = SqlResultFromSqlite(rc);
    if (r != kSqlOk)
        return Settle(r);
    if (rows == 0)
        return kSqlNotFound;

    auto* array = static_cast<const char**>(AllocateResult((entries.size() + 1) * sizeof(const char*)));
    if (array == nullptr)
        return Settle(kSqlNoMemory);
    for (std::size_t i = 0; i < entries.size(); ++i)
        array[i] = entries[i];
    array[entries.size()] = nullptr;
    *out = array;
    return kSqlOk;
}

SqlResult SqlDatabase::Commit()
{
    if (!IsOpen())
        return kSqlOk;
    if (failed_ != kSqlOk)
        return NoteFailedTransaction();
    if (sqlite3_get_autocommit(db_) != 0)
        return kSqlOk;
    WatchErrno();
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    const SqlResult r = SqlResultFromSqlite(rc);
    if (r != kSqlOk) {
        NoteFailure(r, sqlite3_extended_errcode(db_));
        if (sqlite3_get_autocommit(db_) != 0)
            FailTransaction(r);
    }
    return r;
}

SqlResult SqlDatabase::Rollback()
{
    if (!IsOpen())
        return kSqlOk;
    if (failed_ != kSqlOk) {
        failed_ = kSqlOk;
        return kSqlOk;
    }
    if (sqlite3_get_autocommit(db_) != 0)
        return kSqlOk;
    WatchErrno();
    const SqlResult r = SqlResultFromSqlite(sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr));
    if (r != kSqlOk)
        NoteFailure(r, sqlite3_extended_errcode(db_));
    return r;
}

SqlResult SqlDatabase::Close()
{
    failed_ = kSqlOk;
    if (!IsOpen())
        return kSqlOk;
    // Statements are finalized where they ran, or kept at rest with the
    // connection: handing it back ends it for this handle.
    HandBackConnection(db_, connectedPath_, connectedDevice_, connectedInode_, std::move(state_));
    db_ = nullptr;
    status_ = 1;
    return kSqlOk;
}

void* SqlDatabase::AllocateResult(std::size_t bytes)
{
    void* p = std::calloc(1, bytes == 0 ? 1 : bytes);
    if (p == nullptr)
        return nullptr;
    try {
        results_.emplace_back(p);
    } catch (...) {
        std::free(p);
        return nullptr;
    }
    return p;
}

const char* SqlDatabase::CopyResult(const char* text)
{
    if (text == nullptr)
        return nullptr;
    return CopyResult(text, std::strlen(text));
}

const char* SqlDatabase::CopyResult(const char* text, std::size_t length)
{
    if (text == nullptr)
        return nullptr;
    auto* copy = static_cast<char*>(AllocateResult(length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length);
    return copy;
}

SqlResult SqlOpenDatabase(std::unique_ptr<SqlDatabase>& out, const std::string& folder, const std::string& fileName,
                          SqlStatementLists statementLists, bool groupWritable, bool skipPermissions, int kind)
{
    out.reset();
    std::unique_ptr<SqlDatabase> db;
    try {
        db = std::make_unique<SqlDatabase>(folder, fileName, statementLists, groupWritable, skipPermissions, kind);
    } catch (...) {
        return kSqlFailed;
    }
    auto status = static_cast<SqlResult>(db->Status());
    if (status != kSqlOk)
        return status;
    out = std::move(db);
    return kSqlOk;
}

void SetSqlBusyHandler(SqlBusyHandler handler)
{
    busyHandler.store(handler);
}

void SetSqlSchemaGuard(SqlSchemaGuard guard)
{
    schemaGuard.store(guard);
}

void SqlCloseIdleConnections()
{
    std::vector<IdleConnection> all;
    {
        IdleConnections& idle = Idle();
        std::lock_guard<std::mutex> lock(idle.mutex);
        all.swap(idle.list);
    }
    const pid_t self = getpid();
    for (IdleConnection& c : all)
        if (c.owner == self)
            CloseConnection(c.db, std::move(c.state.statements));
}

std::string SqlFailureText(const SqlDatabase* db, int result)
{
    // A result no failure of the connection gave (a refusal of the caller's
    // own, or another handle's failure) is not explained by the last one.
    std::string cause = db != nullptr && db->LastFailureWas(result) ? db->FailureCause() : std::string();
    if (cause.empty())
        cause = "result " + std::to_string(result);
    return db != nullptr ? db->FilePath() + ": " + cause : cause;
}

SqlResult SqlCommitAndClose(SqlDatabase& db)
{
    SqlResult commit = db.Commit();
    SqlResult close = db.Close();
    return commit != kSqlOk ? commit : close;
}

SqlWriteScope::SqlWriteScope(SqlDatabase* db, const char* savepoint) : db_(db), savepoint_(savepoint)
{
    if (db_ == nullptr) {
        status_ = kSqlNoConnection;
        return;
    }
    if (!db_->IsOpen()) {
        status_ = static_cast<SqlResult>(db_->Status());
        return;
    }
    changesAtStart_ = sqlite3_total_changes(db_->Connection());
    nested_ = db_->InTransaction();
    status_ = nested_ ? db_->Execute("SAVEPOINT %s", savepoint_) : db_->Execute("BEGIN");
    active_ = status_ == kSqlOk;
}

void SqlWriteScope::Keep()
{
    if (!active_)
        return;
    active_ = false;
    if (nested_) {
        db_->Execute("RELEASE %s", savepoint_);
    } else if (sqlite3_total_changes(db_->Connection()) == changesAtStart_ && db_->InTransaction()) {
        db_->Execute("COMMIT");  // nothing written: do not hold the file for the caller
    }
}

void SqlWriteScope::Undo()
{
    if (!active_)
        return;
    active_ = false;
    if (!db_->InTransaction())
        return;  // SQLite already dropped the transaction after a fatal error
    if (nested_) {
        if (db_->Execute("ROLLBACK TO %s", savepoint_) == kSqlOk)
            db_->Execute("RELEASE %s", savepoint_);
    } else {
        db_->Execute("ROLLBACK");
    }
}

SqlResult SqlSettleJournal(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    compat::FolderFd dir(folder);
    if (!dir.IsOpen() || compat::LookAt(dir.Get(), name) != compat::Entry::kPlain)
        return kSqlOk;
    bool journal = false;
    for (const char* suffix : {"-journal", "-wal"})
        journal = journal || compat::LookAt(dir.Get(), name + suffix) != compat::Entry::kAbsent;
    if (!journal)
        return kSqlOk;
    const SqlResult planted = SqlCheckDatabaseNames(folder, name);
    if (planted != kSqlOk)
        return planted;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(SqlResolvedPath(folder, name).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return SqlResultFromSqlite(rc);
}
