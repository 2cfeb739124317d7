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
    return Real(f)->pMethods->xUnlock(Real(f), level);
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
        EXPECT_EQ(db.FailureCause(), "") << "a handle names only its own failures";
        if (!c.byAnotherHandle)
            c.before(db);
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

}  // namespace
