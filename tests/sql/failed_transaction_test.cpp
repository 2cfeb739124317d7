// A write that fails inside a transaction, on real files: where SQLite
// rolls the whole transaction back itself, nothing of it may be committed
// (not the writes before the failure, not those after it); where it keeps the
// transaction, exactly the writes that answered 0 are committed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db_test_support.h"
#include "setup/model/SqlDatabase.h"

namespace {

const char* const kV1[] = {
    "CREATE TABLE pcd_meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE items (name TEXT NOT NULL PRIMARY KEY, value TEXT)",
    "CREATE TABLE other (name TEXT NOT NULL PRIMARY KEY, value TEXT)",
    // A trigger that can abort makes SQLite keep a statement journal for
    // every insert into the table.
    "CREATE TABLE guarded (name TEXT NOT NULL, value TEXT)",
    "CREATE TRIGGER cti_guarded BEFORE INSERT ON guarded FOR EACH ROW WHEN NEW.name = 'bad' BEGIN"
    " SELECT RAISE(ABORT, 'cti_guarded: name is invalid.'); END",
    "INSERT INTO other VALUES ('seed', 'x')", "INSERT INTO pcd_meta VALUES ('schema_version', '1')",
    "INSERT INTO pcd_meta VALUES ('schema_compatibility_version', '1')", nullptr};
const char* const kEmpty[] = {nullptr};
const SqlStatementList kLists[] = {kV1, kEmpty, nullptr};

// A VFS in front of the default one whose reads or writes fail, while armed,
// with an I/O error and the errno it is armed with, left in errno as the
// default VFS's failing system calls leave it (-1: an I/O error that sets
// none). Its last error is errno, as the default VFS's is.
struct FailingVfs {
    sqlite3_vfs vfs{};
    sqlite3_vfs* real = nullptr;
    int readErrno = 0;   // 0: reads go through
    int writeErrno = 0;  // 0: writes go through
    // Runs once, right after a file is next unlocked (a read transaction
    // ended): what changes for the next one.
    std::function<void()> onUnlock;
};
FailingVfs g_failing;

// The I/O error of a failing call armed with `error`.
int Fail(int error, int code)
{
    if (error > 0)
        errno = error;
    return code;
}

struct ShimFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* f)
{
    return reinterpret_cast<ShimFile*>(f)->real;
}

int ShimClose(sqlite3_file* f)
{
    sqlite3_file* real = Real(f);
    const int rc = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
    sqlite3_free(real);
    return rc;
}
int ShimRead(sqlite3_file* f, void* p, int n, sqlite3_int64 at)
{
    if (g_failing.readErrno != 0)
        return Fail(g_failing.readErrno, SQLITE_IOERR_READ);
    return Real(f)->pMethods->xRead(Real(f), p, n, at);
}
int ShimWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at)
{
    if (g_failing.writeErrno != 0)
        return Fail(g_failing.writeErrno, SQLITE_IOERR_WRITE);
    return Real(f)->pMethods->xWrite(Real(f), p, n, at);
}
int ShimTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
int ShimSync(sqlite3_file* f, int flags)
{
    return Real(f)->pMethods->xSync(Real(f), flags);
}
int ShimFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int ShimLock(sqlite3_file* f, int level)
{
    return Real(f)->pMethods->xLock(Real(f), level);
}
int ShimUnlock(sqlite3_file* f, int level)
{
    const int rc = Real(f)->pMethods->xUnlock(Real(f), level);
    if (level == SQLITE_LOCK_NONE && g_failing.onUnlock) {
        const std::function<void()> cue = std::move(g_failing.onUnlock);
        g_failing.onUnlock = nullptr;
        cue();
    }
    return rc;
}
int ShimCheckReservedLock(sqlite3_file* f, int* out)
{
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int ShimFileControl(sqlite3_file* f, int op, void* arg)
{
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int ShimSectorSize(sqlite3_file* f)
{
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int ShimDeviceCharacteristics(sqlite3_file* f)
{
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}

const sqlite3_io_methods kShimMethods = {1,
                                         ShimClose,
                                         ShimRead,
                                         ShimWrite,
                                         ShimTruncate,
                                         ShimSync,
                                         ShimFileSize,
                                         ShimLock,
                                         ShimUnlock,
                                         ShimCheckReservedLock,
                                         ShimFileControl,
                                         ShimSectorSize,
                                         ShimDeviceCharacteristics,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

int ShimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
{
    auto* shim = reinterpret_cast<ShimFile*>(f);
    shim->base.pMethods = nullptr;
    shim->real = static_cast<sqlite3_file*>(sqlite3_malloc(g_failing.real->szOsFile));
    if (shim->real == nullptr)
        return SQLITE_NOMEM;
    std::memset(shim->real, 0, static_cast<size_t>(g_failing.real->szOsFile));
    const int rc = g_failing.real->xOpen(g_failing.real, name, shim->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (shim->real->pMethods != nullptr)
            shim->real->pMethods->xClose(shim->real);
        sqlite3_free(shim->real);
        return rc;
    }
    shim->base.pMethods = &kShimMethods;
    return SQLITE_OK;
}
int ShimDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    return g_failing.real->xDelete(g_failing.real, name, syncDir);
}
int ShimAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return g_failing.real->xAccess(g_failing.real, name, flags, out);
}
int ShimFullPathname(sqlite3_vfs*, const char* name, int n, char* out)
{
    return g_failing.real->xFullPathname(g_failing.real, name, n, out);
}
int ShimRandomness(sqlite3_vfs*, int n, char* out)
{
    return g_failing.real->xRandomness(g_failing.real, n, out);
}
int ShimSleep(sqlite3_vfs*, int micro)
{
    return g_failing.real->xSleep(g_failing.real, micro);
}
int ShimCurrentTime(sqlite3_vfs*, double* out)
{
    return g_failing.real->xCurrentTime(g_failing.real, out);
}
int ShimGetLastError(sqlite3_vfs*, int, char*)
{
    return errno;
}

// Makes the failing VFS the default for as long as it lives.
class FailingVfsScope {
public:
    FailingVfsScope()
    {
        g_failing.real = sqlite3_vfs_find(nullptr);
        g_failing.readErrno = 0;
        g_failing.writeErrno = 0;
        g_failing.onUnlock = nullptr;
        sqlite3_vfs& v = g_failing.vfs;
        v.iVersion = 1;
        v.szOsFile = sizeof(ShimFile);
        v.mxPathname = g_failing.real->mxPathname;
        v.zName = "failing-writes";
        v.xOpen = ShimOpen;
        v.xDelete = ShimDelete;
        v.xAccess = ShimAccess;
        v.xFullPathname = ShimFullPathname;
        v.xRandomness = ShimRandomness;
        v.xSleep = ShimSleep;
        v.xCurrentTime = ShimCurrentTime;
        v.xGetLastError = ShimGetLastError;
        sqlite3_vfs_register(&v, 1);
    }
    ~FailingVfsScope()
    {
        SqlCloseIdleConnections();
        sqlite3_vfs_unregister(&g_failing.vfs);
        sqlite3_vfs_register(g_failing.real, 1);
        g_failing.readErrno = 0;
        g_failing.writeErrno = 0;
        g_failing.onUnlock = nullptr;
    }
};

int InterruptWhenArmed(void* armed)
{
    return *static_cast<bool*>(armed) ? 1 : 0;
}

const std::string kBig = std::string(20000, 'x');

struct FailureCase {
    const char* name;
    // Sets up what makes the failing write fail (on the open handle).
    std::function<void(SqlDatabase&)> arm;
    // The failing write.
    std::function<SqlResult(SqlDatabase&)> write;
    std::function<void(SqlDatabase&)> disarm;
    bool endsTransaction;
    SqlResult code;
    std::string cause;  // FailureCause after the failure
};

class FailedTransactionTest : public TempRootTest {
protected:
    std::string Folder() const { return Root() + "/dbs"; }
    std::string Path() const { return Folder() + "/t.db"; }
    void TearDown() override
    {
        SqlCloseIdleConnections();
        TempRootTest::TearDown();
    }
};

TEST_F(FailedTransactionTest, AWriteThatMakesSqliteEndTheTransactionFailsItUntilRollback)
{
    bool interrupt = false;
    auto setMaxPages = [](SqlDatabase& db) {
        const char* pages = nullptr;
        ASSERT_EQ(db.QueryValue(&pages, "PRAGMA page_count"), kSqlOk);
        ASSERT_EQ(db.Execute("PRAGMA max_page_count = %s", pages), kSqlOk);
    };
    auto unsetMaxPages = [](SqlDatabase& db) { db.Execute("PRAGMA max_page_count = 1000000"); };
    const std::vector<FailureCase> cases = {
        {"interrupt", [&](SqlDatabase&) { interrupt = true; },
         [](SqlDatabase& db) { return db.Execute("INSERT INTO items VALUES ('b', 'B')"); },
         [&](SqlDatabase&) { interrupt = false; }, true, kSqlError, sqlite3_errstr(SQLITE_INTERRUPT)},
        {"full disk, one-row insert", setMaxPages,
         [](SqlDatabase& db) { return db.Execute("INSERT INTO items VALUES ('b', '%q')", kBig.c_str()); },
         unsetMaxPages, true, kSqlIoError, std::strerror(ENOSPC)},
        {"full disk, bound one-row insert", setMaxPages,
         [](SqlDatabase& db) {
             return db.ExecuteBound("INSERT INTO items VALUES (?, ?)", {"b", kBig.c_str()});
         },
         unsetMaxPages, true, kSqlIoError, std::strerror(ENOSPC)},
        {"full disk, insert with a trigger", setMaxPages,
         [](SqlDatabase& db) { return db.Execute("INSERT INTO guarded VALUES ('b', '%q')", kBig.c_str()); },
         unsetMaxPages, false, kSqlIoError, std::strerror(ENOSPC)},
        {"full disk, insert ... select", setMaxPages,
         [](SqlDatabase& db) { return db.Execute("INSERT INTO items SELECT 'b', '%q'", kBig.c_str()); }, unsetMaxPages,
         false, kSqlIoError, std::strerror(ENOSPC)},
        {"i/o error", [](SqlDatabase&) { g_failing.writeErrno = EDQUOT; },
         // A page not yet in the transaction: its old content goes to the
         // journal first, which fails.
         [](SqlDatabase& db) { return db.Execute("UPDATE other SET value = 'B'"); },
         [](SqlDatabase&) { g_failing.writeErrno = 0; }, true, kSqlIoError, std::strerror(EDQUOT)},
    };
    FailingVfsScope vfs;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        SqlCloseIdleConnections();
        std::remove(Path().c_str());
        SqlDatabase db(Folder(), "t.db", kLists, false, true, kSqlKindProductConfiguration);
        ASSERT_EQ(db.Status(), 0u);
        sqlite3_progress_handler(db.Connection(), 1, InterruptWhenArmed, &interrupt);

        ASSERT_EQ(db.Execute("INSERT INTO items VALUES ('a', 'A')"), kSqlOk);
        c.arm(db);
        EXPECT_EQ(c.write(db), c.code);
        c.disarm(db);
        EXPECT_EQ(db.FailureCause(), c.cause);
        EXPECT_TRUE(db.InTransaction());
        const SqlResult later = db.Execute("INSERT INTO items VALUES ('c', 'C')");
        const SqlResult laterBound = db.ExecuteBound("INSERT INTO items VALUES (?, ?)", {"d", "D"});
        const char* count = nullptr;
        EXPECT_EQ(db.QueryValue(&count, "SELECT count(*) FROM items"), kSqlOk) << "reads go on";
        if (c.endsTransaction) {
            EXPECT_EQ(db.FailedTransaction(), c.code);
            EXPECT_EQ(later, c.code);
            EXPECT_EQ(laterBound, c.code);
            {
                SqlWriteScope scope(&db, "nested");
                EXPECT_EQ(scope.Status(), c.code) << "no savepoint begins a new transaction either";
            }
            EXPECT_EQ(db.Commit(), c.code);
            EXPECT_EQ(db.Commit(), c.code) << "until rolled back";
            EXPECT_EQ(RawDb(Path()).Rows("SELECT name FROM items ORDER BY name"), std::vector<std::string>{});
        } else {
            EXPECT_EQ(db.FailedTransaction(), kSqlOk);
            EXPECT_EQ(later, kSqlOk);
            EXPECT_EQ(laterBound, kSqlOk);
            EXPECT_EQ(db.Commit(), kSqlOk);
            EXPECT_EQ(RawDb(Path()).Rows("SELECT name FROM items ORDER BY name"),
                      (std::vector<std::string>{"a", "c", "d"}));
        }
        EXPECT_EQ(db.Rollback(), kSqlOk);
        EXPECT_EQ(db.FailedTransaction(), kSqlOk);
        EXPECT_FALSE(db.InTransaction());

        // The next transaction works.
        ASSERT_EQ(db.Execute("INSERT INTO items VALUES ('e', 'E')"), kSqlOk);
        EXPECT_EQ(db.Commit(), kSqlOk);
        const std::vector<std::string> kept =
            c.endsTransaction ? std::vector<std::string>{"e"} : std::vector<std::string>{"a", "c", "d", "e"};
        EXPECT_EQ(RawDb(Path()).Rows("SELECT name FROM items ORDER BY name"), kept);
        sqlite3_progress_handler(db.Connection(), 0, nullptr, nullptr);
    }
}

// A commit that fails names the cause of its own failure: the errno it met,
// or SQLite's text when it met none, never the errno an earlier failure left
// with the connection (SQLite notes none for a failed COMMIT). And the
// transaction is failed as a failed write fails it: nothing of it stays.
TEST_F(FailedTransactionTest, ACommitThatFailsNamesItsOwnCause)
{
    struct CommitCase {
        const char* name;
        // What the connection met before the transaction, if anything.
        std::function<void(SqlDatabase&)> before;
        // Met through another handle, which handed the connection back.
        bool byAnotherHandle;
        int commitErrno;  // the commit's writes fail with it (-1: an I/O error without one)
        std::string cause;
    };
    // A read that fails: the journal check of a read transaction reads the file.
    const auto failedRead = [](int error) {
        return [error](SqlDatabase& db) {
            g_failing.readErrno = error;
            const char* value = nullptr;
            EXPECT_EQ(db.QueryValue(&value, "SELECT count(*) FROM other"), kSqlIoError);
            g_failing.readErrno = 0;
            EXPECT_EQ(db.FailureCause(), std::strerror(error));
            // The connection goes on (and so is kept when handed back).
            EXPECT_EQ(db.QueryValue(&value, "SELECT count(*) FROM other"), kSqlOk);
        };
    };
    const std::vector<CommitCase> cases = {
        {"a quota met at the commit", [](SqlDatabase&) {}, false, EDQUOT, std::strerror(EDQUOT)},
        {"an i/o error after a failed read of another cause", failedRead(ENOSPC), false, EIO, std::strerror(EIO)},
        {"an i/o error without an errno after one with", failedRead(EIO), false, -1, sqlite3_errstr(SQLITE_IOERR)},
        {"an i/o error without an errno on a connection another handle left one with", failedRead(ENOSPC), true, -1,
         sqlite3_errstr(SQLITE_IOERR)},
    };
    FailingVfsScope vfs;
    for (const CommitCase& c : cases) {
        SCOPED_TRACE(c.name);
        SqlCloseIdleConnections();
        std::remove(Path().c_str());
        if (c.byAnotherHandle) {
            SqlDatabase other(Folder(), "t.db", kLists, false, true, kSqlKindProductConfiguration);
            ASSERT_EQ(other.Status(), 0u);
            c.before(other);
        }
        // Takes up the connection the other handle handed back.
        SqlDatabase db(Folder(), "t.db", kLists, false, true, kSqlKindProductConfiguration);
        ASSERT_EQ(db.Status(), 0u);
        if (c.byAnotherHandle) {
            EXPECT_EQ(db.FailureCause(), "") << "a handle names only its own failures";
        } else {
            c.before(db);
        }
        ASSERT_EQ(db.Execute("INSERT INTO items VALUES ('a', 'A')"), kSqlOk);
        g_failing.writeErrno = c.commitErrno;
        EXPECT_EQ(db.Commit(), kSqlIoError);
        g_failing.writeErrno = 0;
        EXPECT_EQ(db.FailureCause(), c.cause);
        EXPECT_EQ(db.Commit(), kSqlIoError) << "failed until rolled back";
        EXPECT_EQ(db.Rollback(), kSqlOk);
        EXPECT_EQ(RawDb(Path()).Rows("SELECT name FROM items"), std::vector<std::string>{});
    }
}

// The caller's own BEGIN (a step that reads and writes in one transaction)
// counts as the handle's transaction, and the failure that ends it is the
// answer of the failed write's last statement too.
TEST_F(FailedTransactionTest, ATransactionTheCallerBeganIsFailedTheSameWay)
{
    bool interrupt = false;
    SqlDatabase db(Folder(), "t.db", kLists, false, true, kSqlKindProductConfiguration);
    ASSERT_EQ(db.Status(), 0u);
    sqlite3_progress_handler(db.Connection(), 1, InterruptWhenArmed, &interrupt);
    ASSERT_EQ(db.Execute("BEGIN"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO items VALUES ('a', 'A')"), kSqlOk);
    {
        SqlWriteScope scope(&db, "step");
        ASSERT_EQ(scope.Status(), kSqlOk);
        interrupt = true;
        EXPECT_EQ(db.Execute("INSERT INTO items VALUES ('b', 'B')"), kSqlError);
        interrupt = false;
        // Undo cannot go back to a savepoint SQLite threw away.
    }
    EXPECT_EQ(db.Execute("INSERT INTO items VALUES ('c', 'C')"), kSqlError);
    EXPECT_EQ(db.Execute("COMMIT"), kSqlError);
    EXPECT_EQ(db.Commit(), kSqlError);
    EXPECT_EQ(db.Execute("ROLLBACK"), kSqlOk);
    EXPECT_EQ(db.Execute("INSERT INTO items VALUES ('d', 'D')"), kSqlOk);
    EXPECT_EQ(SqlCommitAndClose(db), kSqlOk);
    EXPECT_EQ(RawDb(Path()).Rows("SELECT name FROM items"), std::vector<std::string>{"d"});
}

// A failure that leaves the transaction open (a refused row) keeps the
// rule that the writes which answered 0 stay.
TEST_F(FailedTransactionTest, ARefusedWriteLeavesTheTransactionUsable)
{
    SqlDatabase db(Folder(), "t.db", kLists, false, true, kSqlKindProductConfiguration);
    ASSERT_EQ(db.Status(), 0u);
    ASSERT_EQ(db.Execute("INSERT INTO items VALUES ('a', 'A')"), kSqlOk);
    EXPECT_EQ(db.Execute("INSERT INTO guarded VALUES ('bad', 'B')"), kSqlConstraint);
    EXPECT_EQ(db.Execute("INSERT INTO items VALUES ('a', 'again')"), kSqlConstraint);
    EXPECT_EQ(db.FailedTransaction(), kSqlOk);
    EXPECT_EQ(db.Execute("INSERT INTO items VALUES ('c', 'C')"), kSqlOk);
    EXPECT_EQ(db.Commit(), kSqlOk);
    EXPECT_EQ(RawDb(Path()).Rows("SELECT name FROM items ORDER BY name"), (std::vector<std::string>{"a", "c"}));
}

// Makes every allocation of SQLite fail while it lives, as on a machine
// that has run out of memory.
class OutOfMemory {
public:
    OutOfMemory() : before_(sqlite3_hard_heap_limit64(1)) {}
    ~OutOfMemory() { sqlite3_hard_heap_limit64(before_); }
    OutOfMemory(const OutOfMemory&) = delete;
    OutOfMemory& operator=(const OutOfMemory&) = delete;

private:
    sqlite3_int64 before_;
};

// A statement fails before it runs when its text cannot be formatted, when
// the transaction a write opens cannot begin, or when preparing it fails
// (SQLite reads the schema anew once another program changed it, and that
// read can meet an I/O error or a lock). Each such failure is noted as its
// own, after a failure of another cause: the count counts it, and the cause
// named is its own, not the one the earlier failure left.
TEST_F(FailedTransactionTest, AStatementThatFailsBeforeItRunsNamesItsOwnCause)
{
    // Real failures of another cause, each rolled back.
    const auto fullDisk = [](SqlDatabase& db) {
        ASSERT_EQ(db.Execute("INSERT INTO items VALUES ('a', 'A')"), kSqlOk);
        const char* pages = nullptr;
        ASSERT_EQ(db.QueryValue(&pages, "PRAGMA page_count"), kSqlOk);
        ASSERT_EQ(db.Execute("PRAGMA max_page_count = %s", pages), kSqlOk);
        EXPECT_EQ(db.Execute("INSERT INTO items VALUES ('b', '%q')", kBig.c_str()), kSqlIoError);
        EXPECT_EQ(db.FailureCause(), std::strerror(ENOSPC));
        EXPECT_EQ(db.Rollback(), kSqlOk);
        EXPECT_EQ(db.Execute("PRAGMA max_page_count = 1000000"), kSqlOk);
    };
    const auto quota = [](SqlDatabase& db) {
        ASSERT_EQ(db.Execute("INSERT INTO items VALUES ('a', 'A')"), kSqlOk);
        g_failing.writeErrno = EDQUOT;
        EXPECT_EQ(db.Execute("UPDATE other SET value = 'B'"), kSqlIoError);
        g_failing.writeErrno = 0;
        EXPECT_EQ(db.FailureCause(), std::strerror(EDQUOT));
        EXPECT_EQ(db.Rollback(), kSqlOk);
    };
    // Another program adds a table, which this connection has not seen: a
    // statement naming it makes SQLite check the schema (a read that
    // works), then read it anew, after the file was unlocked in between.
    const auto addTable = [this] { RawDb(Path()).Exec("CREATE TABLE later (x TEXT)"); };
    const std::string longInsert = "INSERT INTO items VALUES (?, '" + std::string(4000, 'l') + "')";

    struct Case {
        const char* name;
        std::function<void(SqlDatabase&)> earlier;
        bool lockTaker;  // a child process cued to take the file's write lock
        std::function<SqlResult(SqlDatabase&, HoldingChild*)> failing;
        SqlResult code;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"a table the file lacks, after a full disk", fullDisk, false,
         [](SqlDatabase& db, HoldingChild*) { return db.Execute("INSERT INTO missing VALUES ('x')"); }, kSqlError,
         sqlite3_errstr(SQLITE_ERROR)},
        {"a schema read anew that cannot read the file, after a quota", quota, false,
         [&](SqlDatabase& db, HoldingChild*) {
             addTable();
             g_failing.onUnlock = [] { g_failing.readErrno = EIO; };
             const SqlResult r = db.Execute("INSERT INTO later VALUES ('x')");
             g_failing.readErrno = 0;
             return r;
         },
         kSqlIoError, std::strerror(EIO)},
        {"a schema read anew behind another process's lock, after a full disk", fullDisk, true,
         [&](SqlDatabase& db, HoldingChild* holder) {
             addTable();
             g_failing.onUnlock = [holder] { holder->Cue(); };
             const SqlResult r = db.Execute("INSERT INTO later VALUES ('x')");
             EXPECT_TRUE(holder->Ready());
             holder->Release();
             return r;
         },
         kSqlBusy, sqlite3_errstr(SQLITE_BUSY)},
        {"no memory to prepare, after a quota", quota, false,
         [&](SqlDatabase& db, HoldingChild*) {
             EXPECT_EQ(db.Execute("INSERT INTO items VALUES ('c', 'C')"), kSqlOk);  // no transaction to begin
             OutOfMemory oom;
             return db.ExecuteBound(longInsert.c_str(), {"d"});
         },
         kSqlNoMemory, sqlite3_errstr(SQLITE_NOMEM)},
        {"no memory to format the text, after a full disk", fullDisk, false,
         [](SqlDatabase& db, HoldingChild*) {
             OutOfMemory oom;
             return db.Execute("INSERT INTO items VALUES ('c', '%q')", kBig.c_str());
         },
         kSqlNoMemory, sqlite3_errstr(SQLITE_NOMEM)},
        {"the transaction a write opens interrupted, after a quota", quota, false,
         [](SqlDatabase& db, HoldingChild*) {
             bool interrupt = true;
             sqlite3_progress_handler(db.Connection(), 1, InterruptWhenArmed, &interrupt);
             const SqlResult r = db.Execute("INSERT INTO items VALUES ('c', 'C')");
             sqlite3_progress_handler(db.Connection(), 0, nullptr, nullptr);
             return r;
         },
         kSqlError, sqlite3_errstr(SQLITE_INTERRUPT)},
    };
    FailingVfsScope vfs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SqlCloseIdleConnections();
        std::remove(Path().c_str());
        // Forked before the file is opened here, so that it shares no lock
        // state with this process's connection.
        std::unique_ptr<HoldingChild> holder;
        if (c.lockTaker) {
            holder = std::make_unique<HoldingChild>(
                [path = Path()] {
                    sqlite3* raw = nullptr;
                    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
                        return false;
                    sqlite3_busy_timeout(raw, 5000);
                    return sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
                },
                true);
        }
        SqlDatabase db(Folder(), "t.db", kLists, false, true, kSqlKindProductConfiguration);
        ASSERT_EQ(db.Status(), 0u);
        c.earlier(db);
        const unsigned before = db.FailureCount();

        EXPECT_EQ(c.failing(db, holder.get()), c.code);
        EXPECT_EQ(db.FailureCount(), before + 1);
        EXPECT_EQ(db.LastFailure(), c.code);
        EXPECT_EQ(db.FailureCause(), c.cause);
        EXPECT_EQ(SqlFailureText(&db, c.code), Path() + ": " + c.cause);
        EXPECT_FALSE(g_failing.onUnlock) << "the failing statement read the schema anew";

        // Nothing of the failed statement was written; the handle goes on.
        EXPECT_EQ(db.Rollback(), kSqlOk);
        ASSERT_EQ(db.Execute("INSERT INTO items VALUES ('e', 'E')"), kSqlOk);
        EXPECT_EQ(db.Commit(), kSqlOk);
        EXPECT_EQ(RawDb(Path()).Rows("SELECT name FROM items ORDER BY name"), std::vector<std::string>{"e"});
        g_failing.onUnlock = nullptr;
    }
}

// While a failure keeps the transaction failed, every statement and commit
// it refuses answers that failure and is noted as it: a failure of another
// cause in between (a read) does not become the cause of the refusals.
TEST_F(FailedTransactionTest, TheAnswerOfAFailedTransactionNamesTheFailureThatFailedIt)
{
    FailingVfsScope vfs;
    SqlDatabase db(Folder(), "t.db", kLists, false, true, kSqlKindProductConfiguration);
    ASSERT_EQ(db.Status(), 0u);
    ASSERT_EQ(db.Execute("INSERT INTO items VALUES ('a', 'A')"), kSqlOk);
    g_failing.writeErrno = EDQUOT;
    ASSERT_EQ(db.Execute("UPDATE other SET value = 'B'"), kSqlIoError);
    g_failing.writeErrno = 0;
    ASSERT_EQ(db.FailedTransaction(), kSqlIoError);
    const char* value = nullptr;
    EXPECT_EQ(db.QueryValue(&value, "SELECT value FROM missing"), kSqlError) << "reads go on";
    EXPECT_EQ(db.FailureCause(), sqlite3_errstr(SQLITE_ERROR));

    const struct {
        const char* name;
        std::function<SqlResult()> refused;
    } refusals[] = {
        {"a write", [&] { return db.Execute("INSERT INTO items VALUES ('c', 'C')"); }},
        {"a bound write",
         [&] {
             return db.ExecuteBound("INSERT INTO items VALUES (?, ?)", {"d", "D"});
         }},
        {"a group of writes",
         [&] {
             SqlWriteScope scope(&db, "group");
             return scope.Status();
         }},
        {"the commit", [&] { return db.Commit(); }},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        const unsigned before = db.FailureCount();
        EXPECT_EQ(r.refused(), kSqlIoError);
        EXPECT_EQ(db.FailureCount(), before + 1);
        EXPECT_EQ(db.LastFailure(), kSqlIoError);
        EXPECT_EQ(SqlFailureText(&db, kSqlIoError), Path() + ": " + std::strerror(EDQUOT));
    }
    EXPECT_EQ(db.Rollback(), kSqlOk);
    EXPECT_EQ(RawDb(Path()).Rows("SELECT name FROM items"), std::vector<std::string>{});
}

}  // namespace
