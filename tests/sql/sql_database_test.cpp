// The connection layer on real files: schema versions, result codes,
// the implicit transaction, the busy time-out and the reuse of connections
// across handles.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db_test_support.h"
#include "setup/model/SqlDatabase.h"

namespace {

// A small product-configuration-like schema (kind 0, latest version 2).
const char* const kV1[] = {
    "CREATE TABLE pcd_meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE items (name TEXT NOT NULL PRIMARY KEY, value TEXT)",
    "CREATE TABLE guarded (name TEXT NOT NULL)",
    "CREATE TRIGGER cti_guarded BEFORE INSERT ON guarded FOR EACH ROW WHEN NEW.name = 'bad' BEGIN"
    " SELECT RAISE(ABORT, 'cti_guarded: name is invalid.'); END",
    "INSERT INTO pcd_meta VALUES ('schema_version', '1')",
    "INSERT INTO pcd_meta VALUES ('schema_compatibility_version', '1')",
    nullptr};
// A version made of nothing but the terminator: its step runs no statement and succeeds, which
// ApplySchemaStep(2) shows further down.
const char* const kEmpty[] = {nullptr};
// The position in the outer list gives the version: entry 0 is the step to version 1, entry 1 the
// step to version 2, and the null pointer ends the list. The stored version moves only when a
// step's own statements write it, so a file made from these lists stays at 1 although it has
// passed step 2.
const SqlStatementList kLists[] = {kV1, kEmpty, nullptr};

// Version 2 that really changes something.
const char* const kV2Upgrade[] = {"CREATE TABLE extra (x TEXT)",
                                  "UPDATE pcd_meta SET value = '2' WHERE key = 'schema_version'", nullptr};
// Shares step 1 with kLists, so a file made with kLists can be opened with these lists and has
// just the second step left to do.
const SqlStatementList kUpgradeLists[] = {kV1, kV2Upgrade, nullptr};

// The first statement is valid on purpose. It makes a table before the second one fails, so a test
// can tell a step that was rolled back from one that left half its work behind.
const char* const kV2Broken[] = {"CREATE TABLE extra (x TEXT)", "THIS IS NOT SQL", nullptr};
const SqlStatementList kBrokenV2Lists[] = {kV1, kV2Broken, nullptr};
// The broken step now stands first, so a new file fails before it has any version at all.
const SqlStatementList kBrokenV1Lists[] = {kV2Broken, kEmpty, nullptr};

// A media-like schema: kind 2, version 1, no version table.
const char* const kMediaLike[] = {"CREATE TABLE things (id TEXT NOT NULL PRIMARY KEY)", nullptr};
// No statement here writes a version, so each fresh read of such a file finds none and step 1 is
// tried again, on tables that may exist already.
const SqlStatementList kMediaLikeLists[] = {kMediaLike, nullptr};

// Each test works on one path two folders deep, and the fixture makes neither folder: the first
// open has to. Tests reach the same file in two ways, through OpenDb for the code under test and
// through RawDb for an independent look at what is really on disk. Since closed handles leave idle
// connections behind, a later OpenDb in the same test may take one up again; several tests depend
// on that.
class SqlDatabaseTest : public TempRootTest {
protected:
    std::string Folder() const { return Root() + "/dbs/inner"; }
    std::string Path() const { return Folder() + "/test.db"; }
    // The true before the kind skips the fixing of owner and modes, so these tests also run
    // without root. Tests that need that fixing build their SqlDatabase themselves and pass false
    // there.
    std::unique_ptr<SqlDatabase> OpenDb(SqlStatementLists lists = kLists, int kind = kSqlKindProductConfiguration)
    {
        return std::make_unique<SqlDatabase>(Folder(), "test.db", lists, false, true, kind);
    }
};

TEST(SqlResultMapping, EverySqliteStatusMapsToItsCode)
{
    // SQLITE_BUSY and SQLITE_LOCKED sound alike but part here: the first means that another
    // connection holds the lock and waiting may help, the second is a conflict that maps to the
    // plain error.
    struct Case {
        int sqlite;
        SqlResult expected;
    } cases[] = {
        {SQLITE_OK, kSqlOk},
        {SQLITE_ROW, kSqlOk},
        {SQLITE_DONE, kSqlOk},
        {SQLITE_ERROR, kSqlError},
        {SQLITE_INTERNAL, kSqlError},
        {SQLITE_PERM, kSqlAccessDenied},
        {SQLITE_ABORT, kSqlError},
        {SQLITE_BUSY, kSqlBusy},
        {SQLITE_LOCKED, kSqlError},
        {SQLITE_NOMEM, kSqlNoMemory},
        {SQLITE_READONLY, kSqlAccessDenied},
        {SQLITE_INTERRUPT, kSqlError},
        {SQLITE_IOERR, kSqlIoError},
        {SQLITE_CORRUPT, kSqlIoError},
        {SQLITE_NOTFOUND, kSqlNotFound},
        {SQLITE_FULL, kSqlIoError},
        {SQLITE_CANTOPEN, kSqlAccessDenied},
        {SQLITE_PROTOCOL, kSqlError},
        {SQLITE_EMPTY, kSqlNotFound},
        {SQLITE_SCHEMA, kSqlError},
        {SQLITE_TOOBIG, kSqlError},
        {SQLITE_CONSTRAINT, kSqlConstraint},
        {SQLITE_MISMATCH, kSqlError},
        {SQLITE_MISUSE, kSqlError},
        {SQLITE_AUTH, kSqlAccessDenied},
        {SQLITE_NOTADB, kSqlIoError},
        // extended codes fold to their primary code
        {SQLITE_IOERR_READ, kSqlIoError},
        {SQLITE_BUSY_SNAPSHOT, kSqlBusy},
        {SQLITE_CONSTRAINT_TRIGGER, kSqlConstraint},
        {SQLITE_CANTOPEN_SYMLINK, kSqlAccessDenied},
    };
    // An extended code keeps its primary code in the low byte. SQLITE_IOERR_READ is 266, that is
    // 10 + (1 << 8), and 266 & 0xff gives 10, SQLITE_IOERR, so both must come out as kSqlIoError.
    for (const auto& c : cases)
        EXPECT_EQ(SqlResultFromSqlite(c.sqlite), c.expected) << "sqlite status " << c.sqlite;
}

// These numbers match the step lists above: two steps for the product configuration, one for
// media. They are also the limit against which a file's compatibility version is judged.
TEST(SqlResultMapping, LatestSchemaVersionByKind)
{
    EXPECT_EQ(SqlLatestSchemaVersion(kSqlKindProductConfiguration), 2);
    EXPECT_EQ(SqlLatestSchemaVersion(kSqlKindPayload), 1);
    EXPECT_EQ(SqlLatestSchemaVersion(kSqlKindMedia), 1);
}

TEST_F(SqlDatabaseTest, NewFileGetsFoldersTablesAndVersionOne)
{
    auto db = OpenDb();
    ASSERT_EQ(db->Status(), 0u);
    EXPECT_TRUE(db->IsOpen());
    EXPECT_EQ(ModeOf(Folder()), 0775u);  // created with the 002 mask whatever ours is
    const char* version = nullptr;
    ASSERT_EQ(db->QueryValue(&version, "SELECT value FROM pcd_meta WHERE key = 'schema_version'"), kSqlOk);
    EXPECT_STREQ(version, "1");  // the empty version 2 writes nothing
    EXPECT_FALSE(db->InTransaction());
    // The handle goes before the file is inspected, so what RawDb finds has been committed by the
    // open itself; the test made no Commit call.
    db.reset();

    RawDb raw(Path());
    // The three are pcd_meta, items and guarded. The trigger and the automatic indexes of the
    // primary keys are in sqlite_master too, but with other types.
    EXPECT_EQ(raw.Value("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "3");
    // reopening runs the empty version 2 again and stays at 1
    auto again = OpenDb();
    EXPECT_EQ(again->Status(), 0u);
    EXPECT_EQ(raw.Value("SELECT value FROM pcd_meta WHERE key = 'schema_version'"), "1");
}

TEST_F(SqlDatabaseTest, UpgradesFromStoredVersion)
{
    // The handle is a temporary and is gone at the end of this statement, so the file is at
    // version 1 with no handle on it when the raw connection writes.
    OpenDb();  // version 1 on disk
    {
        RawDb raw(Path());
        raw.Exec("INSERT INTO items VALUES ('kept', 'yes')");
    }
    // The file says 1 and the lists reach 2, so kV2Upgrade has to run, even though the handle
    // before this one was opened with lists whose version 2 is empty. The row written in between
    // must come through the upgrade untouched.
    auto db = OpenDb(kUpgradeLists);
    ASSERT_EQ(db->Status(), 0u);
    db.reset();
    RawDb raw(Path());
    EXPECT_EQ(raw.Value("SELECT value FROM pcd_meta WHERE key = 'schema_version'"), "2");
    EXPECT_EQ(raw.Value("SELECT count(*) FROM sqlite_master WHERE name = 'extra'"), "1");
    EXPECT_EQ(raw.Value("SELECT value FROM items WHERE name = 'kept'"), "yes");
}

// Each step stands on its own: version 1 is kept once it has worked, and the failure of step 2
// takes back just step 2. So the table 'extra', made by the first statement of the broken step,
// must be gone while pcd_meta still says 1.
TEST_F(SqlDatabaseTest, FailingLaterStepClosesWithItsCodeAndRollsBack)
{
    auto db = OpenDb(kBrokenV2Lists);  // new file: version 1 works, version 2 fails
    // A later step that fails gives the general kSqlFailed, whereas a failing first step on a new
    // file passes on the code of its statement, as the next test shows.
    EXPECT_EQ(db->Status(), static_cast<uint32_t>(kSqlFailed));
    EXPECT_FALSE(db->IsOpen());
    db.reset();
    RawDb raw(Path());
    EXPECT_EQ(raw.Value("SELECT count(*) FROM sqlite_master WHERE name = 'extra'"), "0");
    EXPECT_EQ(raw.Value("SELECT value FROM pcd_meta WHERE key = 'schema_version'"), "1");
}

TEST_F(SqlDatabaseTest, NewFileWhoseFirstStepFailsIsNotUsable)
{
    auto db = OpenDb(kBrokenV1Lists);
    EXPECT_EQ(db->Status(), static_cast<uint32_t>(kSqlError));  // the failing statement's code
    EXPECT_FALSE(db->IsOpen());
    const char* value = "x";
    // A handle whose open failed can still be called. A query on it answers as if there were no
    // row, so callers that must tell the two apart have to look at Status or IsOpen.
    EXPECT_EQ(db->QueryValue(&value, "SELECT 1"), kSqlNotFound);
}

// The same failure counts differently by the state of the file: a first step that fails on a new
// file makes the open fail, but on a file that already has its tables it is expected, and the open
// goes on with the data in place.
TEST_F(SqlDatabaseTest, ExistingSchemaWithoutVersionReopens)
{
    auto first = OpenDb(kMediaLikeLists, kSqlKindMedia);
    ASSERT_EQ(first->Status(), 0u);
    ASSERT_EQ(first->Execute("INSERT INTO things VALUES ('a')"), kSqlOk);
    ASSERT_EQ(first->Commit(), kSqlOk);
    first.reset();

    auto again = OpenDb(kMediaLikeLists, kSqlKindMedia);  // its step fails on the existing table
    ASSERT_EQ(again->Status(), 0u);
    // The attempt at step 1 must not leave its transaction open, or the handle would hold a lock
    // that no caller asked for.
    EXPECT_FALSE(again->InTransaction());
    const char* id = nullptr;
    ASSERT_EQ(again->QueryValue(&id, "SELECT id FROM things"), kSqlOk);
    EXPECT_STREQ(id, "a");
}

// The failures an open expects (the version read of a file without a version
// table, the first schema step of a media database that has its tables) are
// noted like any other, and the open goes on as it always has. A result they
// did not give is not explained by them.
TEST_F(SqlDatabaseTest, TheOpensExpectedFailuresAreNotedAndChangeNothing)
{
    // The noted counts follow from the two reads an open makes. A new file has no pcd_meta, so the
    // version read fails: 1. The reopened product file has a version: 0. A new media file fails
    // the version read but its step works: 1. The reopened one fails the version read and then
    // CREATE TABLE things: 2. The cases run in order and build on each other, since each reopening
    // needs the file of the case before it.
    const struct {
        const char* name;
        SqlStatementLists lists;
        int kind;
        bool fresh;      // the file is made by this open
        unsigned noted;  // the version read, then the first statement of step 1
        const char* table;
        const char* value;  // written after the open, found by the next
    } cases[] = {
        {"a new file", kLists, kSqlKindProductConfiguration, true, 1, "items", "p"},
        {"the file reopened", kLists, kSqlKindProductConfiguration, false, 0, "items", "q"},
        {"a new media database", kMediaLikeLists, kSqlKindMedia, true, 1, "things", "m"},
        {"the media database reopened", kMediaLikeLists, kSqlKindMedia, false, 2, "things", "n"},
    };
    std::vector<std::string> written;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The product and media cases share one path, so the file of the other kind has to go
        // before a new one can be made, and the list of expected rows goes with it.
        if (c.fresh) {
            std::filesystem::remove(Path());
            written.clear();
        }
        SqlCloseIdleConnections();  // a connection taken up again reads no schema
        auto db = OpenDb(c.lists, c.kind);
        ASSERT_EQ(db->Status(), 0u);
        EXPECT_TRUE(db->IsOpen());
        EXPECT_FALSE(db->InTransaction());
        EXPECT_EQ(db->FailureCount(), c.noted);
        EXPECT_EQ(db->LastFailure(), c.noted != 0 ? kSqlError : kSqlOk);
        // The result asked about is kSqlConflict, while the failure noted, if there is one, was
        // kSqlError. The text therefore holds just the path and the number, in all four cases, and
        // says nothing of the unrelated failure.
        EXPECT_EQ(SqlFailureText(db.get(), kSqlConflict), Path() + ": result 16");

        const char** rows = nullptr;
        const char* column = c.kind == kSqlKindMedia ? "id" : "name";
        // The query runs before this round's insert, so it sees what earlier rounds committed:
        // nothing for a fresh file, one row for a reopened one. The rows come back sorted while
        // 'written' is in order of insertion, so new values must be chosen in rising order, like p
        // then q.
        EXPECT_EQ(db->QueryRows(&rows, "SELECT %s FROM %s ORDER BY 1", column, c.table),
                  written.empty() ? kSqlNotFound : kSqlOk);
        EXPECT_EQ(Texts(rows), written);
        // Table and column are names from the test's own table and go in with %s; the value goes
        // in with %q, which doubles any single quote.
        ASSERT_EQ(db->Execute("INSERT INTO %s (%s) VALUES ('%q')", c.table, column, c.value), kSqlOk);
        EXPECT_EQ(db->Commit(), kSqlOk);
        written.push_back(c.value);
        if (c.kind == kSqlKindProductConfiguration) {
            EXPECT_EQ(RawDb(Path()).Value("SELECT value FROM pcd_meta WHERE key = 'schema_version'"), "1");
        }
    }
}

TEST_F(SqlDatabaseTest, NewerCompatibilityVersionIsRefused)
{
    OpenDb();
    {
        RawDb raw(Path());
        // The highest version known for this kind is 2, so 3 lies just beyond it. The
        // schema_version stays at 1, which shows that the compatibility version alone decides the
        // refusal.
        raw.Exec("UPDATE pcd_meta SET value = '3' WHERE key = 'schema_compatibility_version'");
    }
    auto db = OpenDb();
    EXPECT_EQ(db->Status(), static_cast<uint32_t>(kSqlIncompatibleSchema));
    EXPECT_FALSE(db->IsOpen());
    EXPECT_EQ(db->Connection(), nullptr);
}

TEST_F(SqlDatabaseTest, PathThatIsNotAPlainFile)
{
    // This makes the parent folders as well, and they stay when the last part is removed; the
    // links made below need them.
    std::filesystem::create_directories(Path());  // a folder named like the file
    EXPECT_EQ(OpenDb()->Status(), static_cast<uint32_t>(kSqlFailed));
    std::filesystem::remove(Path());

    ASSERT_EQ(symlink((Root() + "/nowhere.db").c_str(), Path().c_str()), 0);  // dangling link
    EXPECT_EQ(OpenDb()->Status(), static_cast<uint32_t>(kSqlFailed));
    // SQLite would create a missing file through a link if it were allowed to follow it. The
    // target must still be absent, so the open has to stop before that.
    EXPECT_FALSE(std::filesystem::exists(Root() + "/nowhere.db"));
    std::filesystem::remove(Path());

    // A link to a real database is not followed either.
    std::string elsewhere = MakeFolder("elsewhere");
    {
        SqlDatabase real(elsewhere, "test.db", kLists, false, true, kSqlKindProductConfiguration);
        ASSERT_EQ(real.Status(), 0u);
    }
    // The bytes are kept to show that the refused open changed nothing in the link's target. A
    // live link gives kSqlAccessDenied, whereas a folder or a dangling link gives kSqlFailed.
    std::string before = ReadFile(elsewhere + "/test.db");
    ASSERT_EQ(symlink((elsewhere + "/test.db").c_str(), Path().c_str()), 0);
    EXPECT_EQ(OpenDb()->Status(), static_cast<uint32_t>(kSqlAccessDenied));
    EXPECT_EQ(ReadFile(elsewhere + "/test.db"), before);
}

// A data folder moved elsewhere and reached through a link above it still
// opens; only a link in the file's own name is refused.
TEST_F(SqlDatabaseTest, LinkAboveTheFolderIsFollowed)
{
    std::string real = MakeFolder("moved");
    ASSERT_EQ(symlink(real.c_str(), (Root() + "/dbs").c_str()), 0);
    auto db = OpenDb();  // Root()/dbs/inner/test.db, created below the link
    ASSERT_EQ(db->Status(), 0u);
    ASSERT_EQ(db->Execute("INSERT INTO items VALUES ('a', '1')"), kSqlOk);
    ASSERT_EQ(SqlCommitAndClose(*db), kSqlOk);
    // Read through the real path instead of the link, to prove that the file was made in the moved
    // folder.
    RawDb raw(real + "/inner/test.db");
    EXPECT_EQ(raw.Value("SELECT value FROM items WHERE name = 'a'"), "1");
    EXPECT_EQ(OpenDb()->Status(), 0u);  // and reopens

    std::string other = MakeFolder("other");
    {
        SqlDatabase elsewhere(other, "test.db", kLists, false, true, kSqlKindProductConfiguration);
        ASSERT_EQ(elsewhere.Status(), 0u);
    }
    // The path now stops naming the database that the earlier handles used and becomes a link to
    // another valid one. A connection left over from those handles must not be taken up for it;
    // the name has to be checked again on each open, and the link refused.
    ASSERT_EQ(rename((real + "/inner/test.db").c_str(), (real + "/inner/gone.db").c_str()), 0);
    ASSERT_EQ(symlink((other + "/test.db").c_str(), (real + "/inner/test.db").c_str()), 0);
    EXPECT_EQ(OpenDb()->Status(), static_cast<uint32_t>(kSqlAccessDenied));
}

TEST_F(SqlDatabaseTest, QueriesWithoutRows)
{
    auto db = OpenDb();
    // The sentinel shows that the output is written even when there is no row: it becomes a null
    // pointer, so a caller cannot read a stale value by mistake.
    const char* value = "sentinel";
    EXPECT_EQ(db->QueryValue(&value, "SELECT value FROM items WHERE name = '%q'", "none"), kSqlNotFound);
    EXPECT_EQ(value, nullptr);
    const char** rows = nullptr;
    EXPECT_EQ(db->QueryRows(&rows, "SELECT name, value FROM items"), kSqlNotFound);
    // An empty result is still an array, holding just its terminator, so a caller may walk it
    // without testing the pointer first.
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows[0], nullptr);
}

TEST_F(SqlDatabaseTest, QueryRowsFlattensRowsAndKeepsNulls)
{
    auto db = OpenDb();
    ASSERT_EQ(db->Execute("INSERT INTO items VALUES ('a', '1')"), kSqlOk);
    ASSERT_EQ(db->Execute("INSERT INTO items VALUES ('b', NULL)"), kSqlOk);
    ASSERT_EQ(db->Execute("INSERT INTO items VALUES ('c', '3')"), kSqlOk);
    const char** rows = nullptr;
    ASSERT_EQ(db->QueryRows(&rows, "SELECT name, value FROM items ORDER BY name"), kSqlOk);
    // Cell c of row r is at r * 2 + c for these two columns: 'c' is row 2, column 0, so index 4. A
    // NULL cell is a null pointer just like the terminator. Index 3 is the NULL of 'b' while the
    // end is at index 6, so a loop that stops at the first null pointer is right only for columns
    // that cannot be NULL.
    const char* expected[] = {"a", "1", "b", nullptr, "c", "3"};
    for (int i = 0; i < 6; ++i) {
        if (expected[i] == nullptr)
            EXPECT_EQ(rows[i], nullptr) << i;
        else
            EXPECT_STREQ(rows[i], expected[i]) << i;
    }
    EXPECT_EQ(rows[6], nullptr);

    const char* value = nullptr;
    ASSERT_EQ(db->QueryValue(&value, "SELECT value FROM items WHERE name = 'b'"), kSqlOk);
    ASSERT_NE(value, nullptr);  // a NULL value reads as an empty text
    EXPECT_STREQ(value, "");

    // Results stay valid for the life of the connection, across later queries.
    const char* first = nullptr;
    // The pointer is kept while twenty more queries run. Results have to be stored per connection
    // and not in one buffer that is used again, since callers hold several of them at once.
    ASSERT_EQ(db->QueryValue(&first, "SELECT value FROM items WHERE name = 'a'"), kSqlOk);
    for (int i = 0; i < 20; ++i)
        db->QueryValue(&value, "SELECT value FROM items WHERE name = 'c'");
    EXPECT_STREQ(first, "1");
    EXPECT_STREQ(rows[4], "c");
}

TEST_F(SqlDatabaseTest, TriggerAbortGivesConstraint)
{
    auto db = OpenDb();
    // RAISE(ABORT) reaches SQLite's caller as SQLITE_CONSTRAINT_TRIGGER, which folds to
    // kSqlConstraint. It undoes that one statement, so the valid insert after it works without a
    // rollback.
    EXPECT_EQ(db->Execute("INSERT INTO guarded VALUES ('%q')", "bad"), kSqlConstraint);
    EXPECT_EQ(db->Execute("INSERT INTO guarded VALUES ('%q')", "good"), kSqlOk);
    EXPECT_EQ(db->Execute("INSERT INTO nosuchtable VALUES (1)"), kSqlError);
}

TEST_F(SqlDatabaseTest, QuotedTextIsStoredVerbatim)
{
    auto db = OpenDb();
    // The quote in this text would end the literal if it went in as it is. %q doubles it, so the
    // whole text stays one value; the query below has to quote it in the same way to find the row.
    const char* nasty = "it's'); DROP TABLE items; --";
    ASSERT_EQ(db->Execute("INSERT INTO items VALUES ('%q', '%q')", nasty, nasty), kSqlOk);
    const char* value = nullptr;
    ASSERT_EQ(db->QueryValue(&value, "SELECT value FROM items WHERE name = '%q'", nasty), kSqlOk);
    EXPECT_STREQ(value, nasty);
    // A null pointer among the bound values is stored as NULL, not as an empty text. The count
    // below asks for IS NULL to tell the two apart.
    ASSERT_EQ(db->ExecuteBound("INSERT INTO items VALUES (?, ?)", {"bound'); --", nullptr}), kSqlOk);
    ASSERT_EQ(db->QueryValue(&value, "SELECT count(*) FROM items WHERE name = 'bound''); --' AND value IS NULL"),
              kSqlOk);
    EXPECT_STREQ(value, "1");
    // Two placeholders and one value: the call is refused instead of leaving the second parameter
    // as NULL, which is what SQLite does with an unbound one.
    EXPECT_EQ(db->ExecuteBound("INSERT INTO items VALUES (?, ?)", {"one"}), kSqlInvalidArgument);
}

// The first write begins the transaction by itself and it stays open over further statements until
// Commit or Rollback. Until then another connection sees the old state, here 0 rows, and cannot
// write.
TEST_F(SqlDatabaseTest, WriteOpensTransactionUntilCommit)
{
    auto db = OpenDb();
    EXPECT_FALSE(db->InTransaction());
    ASSERT_EQ(db->Execute("INSERT INTO items VALUES ('a', '1')"), kSqlOk);
    EXPECT_TRUE(db->InTransaction());
    {
        RawDb other(Path());
        EXPECT_EQ(other.Value("SELECT count(*) FROM items"), "0");
    }
    ASSERT_EQ(db->Commit(), kSqlOk);
    EXPECT_FALSE(db->InTransaction());
    EXPECT_EQ(db->Commit(), kSqlOk);  // nothing open

    ASSERT_EQ(db->Execute("UPDATE items SET value = '2'"), kSqlOk);
    EXPECT_TRUE(db->InTransaction());
    ASSERT_EQ(db->Rollback(), kSqlOk);
    const char* value = nullptr;
    // Back to '1', the value committed above: the rollback took away just the update.
    ASSERT_EQ(db->QueryValue(&value, "SELECT value FROM items"), kSqlOk);
    EXPECT_STREQ(value, "1");

    ASSERT_EQ(db->Execute("DELETE FROM items"), kSqlOk);
    ASSERT_EQ(SqlCommitAndClose(*db), kSqlOk);
    RawDb other(Path());
    EXPECT_EQ(other.Value("SELECT count(*) FROM items"), "0");
}

TEST_F(SqlDatabaseTest, DestroyingWithoutCommitLosesTheWrite)
{
    auto db = OpenDb();
    ASSERT_EQ(db->Execute("INSERT INTO items VALUES ('a', '1')"), kSqlOk);
    db.reset();
    RawDb other(Path());
    EXPECT_EQ(other.Value("SELECT count(*) FROM items"), "0");
}

// After Close each kind of call has its fixed answer: queries find nothing, writes and schema
// steps fail, and Commit, Rollback and a second Close succeed because nothing is left to do.
// Cleanup code can thus call them without asking first whether the handle is open.
TEST_F(SqlDatabaseTest, StatementsAfterClose)
{
    auto db = OpenDb();
    ASSERT_EQ(db->Close(), kSqlOk);
    EXPECT_EQ(db->Status(), 1u);
    EXPECT_FALSE(db->IsOpen());
    const char* value = "x";
    EXPECT_EQ(db->QueryValue(&value, "SELECT value FROM items"), kSqlNotFound);
    const char** rows = nullptr;
    EXPECT_EQ(db->QueryRows(&rows, "SELECT value FROM items"), kSqlNotFound);
    EXPECT_EQ(db->Execute("INSERT INTO items VALUES ('a', '1')"), kSqlFailed);
    EXPECT_EQ(db->Execute("select 1"), kSqlFailed);  // only "SELECT" as written counts as a query
    EXPECT_EQ(db->Commit(), kSqlOk);
    EXPECT_EQ(db->Rollback(), kSqlOk);
    EXPECT_EQ(db->Close(), kSqlOk);
    EXPECT_EQ(db->ApplySchemaStep(1), kSqlFailed);
}

TEST_F(SqlDatabaseTest, SchemaStepArguments)
{
    auto db = OpenDb();
    EXPECT_EQ(db->ApplySchemaStep(-1), kSqlInvalidArgument);
    // Two lists stand before the terminator, so step 3 is past the end. That gives a code of its
    // own, apart from the empty step 2, which exists and succeeds.
    EXPECT_EQ(db->ApplySchemaStep(3), kSqlNoStatements);
    EXPECT_EQ(db->ApplySchemaStep(2), kSqlOk);  // the empty version
}

TEST_F(SqlDatabaseTest, WriteLockHeldElsewhereGivesBusyAfterTimeout)
{
    OpenDb();
    // The lock must belong to another process, and the child leaves its connection open on
    // purpose: closing it would roll back and free the lock. The file is made beforehand because
    // the child's insert needs the items table.
    HoldingChild holder([path = Path()] {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
            return false;
        return sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO items VALUES ('held', '1')", nullptr, nullptr, nullptr) ==
               SQLITE_OK;
    });
    ASSERT_TRUE(holder.Ready());

    auto db = OpenDb();
    // A held write lock still lets others read, and this open has nothing to write because version
    // 2 is empty, so it succeeds at once.
    ASSERT_EQ(db->Status(), 0u);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(db->Execute("INSERT INTO items VALUES ('mine', '2')"), kSqlBusy);
    auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the write really waited and did not give up at the first refusal;
    // the upper one that the wait ends, with some room for a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(4000));

    holder.Release();  // the holder exits without committing
    // Clears any transaction the refused write may have left, so that the second try starts
    // afresh.
    db->Rollback();
    EXPECT_EQ(db->Execute("INSERT INTO items VALUES ('mine', '2')"), kSqlOk);
    EXPECT_EQ(db->Commit(), kSqlOk);
}

// Descriptors of this process open on path.
int DescriptorsOn(const std::string& path)
{
    // The links in /proc name resolved paths, so path is resolved first or a link above it would
    // make each comparison fail. A file that does not exist counts as 0; -1 means that the
    // descriptors could not be listed.
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr)
        return 0;
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return -1;
    while (dirent* entry = readdir(fds)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink writes no terminating null, so the length it returns delimits the text. A
        // descriptor on a file since removed reads with ' (deleted)' behind its name and is not
        // counted.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == real)
            ++count;
    }
    closedir(fds);
    return count;
}

// Copies the value into a string of its own. A failed query gives 'none', which equals no count,
// so the comparison in the test fails with a readable text.
std::string CountItems(SqlDatabase& db)
{
    const char* value = nullptr;
    return db.QueryValue(&value, "SELECT count(*) FROM items") == kSqlOk && value != nullptr ? value : "none";
}

TEST_F(SqlDatabaseTest, AReopenedFileReplacedMeanwhileIsReadAnew)
{
    {
        auto db = OpenDb();
        ASSERT_EQ(db->Execute("INSERT INTO items VALUES ('a', '1')"), kSqlOk);
        ASSERT_EQ(SqlCommitAndClose(*db), kSqlOk);
    }
    // The copy holds just 'a'. The file then gains 'b' and is replaced by the copy, so an idle
    // connection still open on the old file would show two rows and would send 'c' to a file that
    // no longer has a name. The results 1 and {a, c} rule both out.
    const std::string older = Folder() + "/older.db";
    std::filesystem::copy_file(Path(), older);
    {
        auto db = OpenDb();
        ASSERT_EQ(db->Execute("INSERT INTO items VALUES ('b', '2')"), kSqlOk);
        ASSERT_EQ(SqlCommitAndClose(*db), kSqlOk);
    }
    // Rolled back by a rename, as a preserved copy is put back.
    ASSERT_EQ(rename(older.c_str(), Path().c_str()), 0);
    auto db = OpenDb();
    EXPECT_EQ(CountItems(*db), "1");
    ASSERT_EQ(db->Execute("INSERT INTO items VALUES ('c', '3')"), kSqlOk);
    ASSERT_EQ(SqlCommitAndClose(*db), kSqlOk);
    RawDb other(Path());
    EXPECT_EQ(other.Rows("SELECT name FROM items ORDER BY name"), (std::vector<std::string>{"a", "c"}));
}

TEST_F(SqlDatabaseTest, AReopenedFileRemovedMeanwhileIsMadeAnew)
{
    {
        auto db = OpenDb();
        ASSERT_EQ(db->Execute("INSERT INTO items VALUES ('a', '1')"), kSqlOk);
        ASSERT_EQ(SqlCommitAndClose(*db), kSqlOk);
    }
    // On POSIX an open connection keeps a removed file alive, so one taken up again would still
    // find 'a'. A count of 0 and a stored version of 1 prove that a new file was made and given
    // its schema.
    ASSERT_EQ(unlink(Path().c_str()), 0);
    auto db = OpenDb();
    ASSERT_EQ(db->Status(), 0u);
    EXPECT_EQ(CountItems(*db), "0");
    ASSERT_EQ(db->Close(), kSqlOk);
    RawDb other(Path());
    EXPECT_EQ(other.Value("SELECT value FROM pcd_meta WHERE key = 'schema_version'"), "1");
}

TEST_F(SqlDatabaseTest, ClosingWithoutCommitLeavesNothingForTheNextHandle)
{
    auto db = OpenDb();
    ASSERT_EQ(db->Execute("INSERT INTO items VALUES ('a', '1')"), kSqlOk);
    // The connection may be kept for the next handle, so Close has to roll back first; otherwise
    // the row 'a' and the write lock would pass to whoever opens the file next.
    ASSERT_EQ(db->Close(), kSqlOk);
    {
        // No lock is left: another process writes at once.
        RawDb other(Path());
        EXPECT_EQ(other.Refusal("INSERT INTO items VALUES ('b', '2')"), "");
    }
    auto next = OpenDb();
    EXPECT_FALSE(next->InTransaction());
    EXPECT_EQ(CountItems(*next), "1");
    const char* value = nullptr;
    ASSERT_EQ(next->QueryValue(&value, "SELECT name FROM items"), kSqlOk);
    EXPECT_STREQ(value, "b");
}

TEST_F(SqlDatabaseTest, HandlesOpenAtOnceHaveConnectionsOfTheirOwn)
{
    auto first = OpenDb();
    auto second = OpenDb();
    ASSERT_TRUE(first->IsOpen());
    ASSERT_TRUE(second->IsOpen());
    // A connection passes to another handle only once it is idle. If the two shared one, the
    // second would see the first's uncommitted row, and a Commit or Rollback on either would end
    // the transaction of both.
    EXPECT_NE(first->Connection(), second->Connection());
    ASSERT_EQ(first->Execute("INSERT INTO items VALUES ('a', '1')"), kSqlOk);
    EXPECT_EQ(CountItems(*second), "0");  // not committed yet
    ASSERT_EQ(first->Commit(), kSqlOk);
    EXPECT_EQ(CountItems(*second), "1");
}

TEST_F(SqlDatabaseTest, ClosingTheIdleConnectionsLeavesNoDescriptorOnTheFile)
{
    for (int i = 0; i < 3; ++i) {
        auto db = OpenDb();
        ASSERT_EQ(db->Status(), 0u);
        ASSERT_EQ(db->Close(), kSqlOk);
    }
    EXPECT_EQ(DescriptorsOn(Path()), 1) << "one idle connection serves every reopening";
    // Reopening would otherwise keep a descriptor on the file for as long as the process runs. The
    // open that follows shows that emptying the store does not stop new connections.
    SqlCloseIdleConnections();
    EXPECT_EQ(DescriptorsOn(Path()), 0);
    auto db = OpenDb();
    EXPECT_EQ(db->Status(), 0u);
}

TEST_F(SqlDatabaseTest, ABoundStatementRunsAgainAfterAFailureAReopenAndASchemaChange)
{
    const char* const guarded = "INSERT INTO guarded VALUES (?)";
    // The columns are named because the table gains a third one below: without the names, two
    // values for three columns would be an error after the ALTER TABLE.
    const char* const item = "INSERT OR REPLACE INTO items (name, value) VALUES (?, ?)";
    {
        auto db = OpenDb();
        EXPECT_EQ(db->ExecuteBound(guarded, {"bad"}), kSqlConstraint);
        EXPECT_EQ(db->ExecuteBound(guarded, {"good"}), kSqlOk);
        // Too many values are refused as well as too few, and the refusal leaves the statement fit
        // for further use and the open transaction intact.
        EXPECT_EQ(db->ExecuteBound(guarded, {"one", "two"}), kSqlInvalidArgument);
        EXPECT_EQ(db->ExecuteBound(item, {"a", "1"}), kSqlOk);
        EXPECT_EQ(db->ExecuteBound(item, {"b", nullptr}), kSqlOk);
        ASSERT_EQ(SqlCommitAndClose(*db), kSqlOk);
    }
    {
        RawDb other(Path());
        // The schema changes through another connection while the first one is idle. Statements
        // prepared earlier no longer fit it and have to be prepared anew when they run next.
        other.Exec("ALTER TABLE items ADD COLUMN note TEXT DEFAULT 'n'");
    }
    auto db = OpenDb();
    EXPECT_EQ(db->ExecuteBound(item, {"c", "3"}), kSqlOk);
    // This failure comes after 'c' was written in the same transaction and must not take it along:
    // the abort undoes one statement, and the commit below still stores 'c'.
    EXPECT_EQ(db->ExecuteBound(guarded, {"bad"}), kSqlConstraint);
    ASSERT_EQ(SqlCommitAndClose(*db), kSqlOk);
    RawDb other(Path());
    EXPECT_EQ(other.Rows("SELECT name, value, note FROM items ORDER BY name"),
              (std::vector<std::string>{"a|1|n", "b|<null>|n", "c|3|n"}));
    EXPECT_EQ(other.Rows("SELECT name FROM guarded"), (std::vector<std::string>{"good"}));
}

// Whether another process finds the file's write lock taken. The process
// is a program of its own (the sqlite3 shell): a child that only forked
// would share this process's view of its locks.
bool WriteLockTakenElsewhere(const std::string& path)
{
    // The shell tries to take the write lock and gives it back at once, changing nothing, so its
    // exit status alone carries the answer: nonzero when it was refused. Its output is sent to
    // /dev/null to keep the expected error out of the test log.
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("sqlite3", "sqlite3", path.c_str(), "BEGIN IMMEDIATE; ROLLBACK;", static_cast<char*>(nullptr));
        // _exit leaves without running the exit handlers and buffers copied from the test process.
        // 127 marks a failed exec and is checked below, since it would otherwise read as a lock
        // that is taken.
        _exit(127);
    }
    int status = 0;
    if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return false;
    EXPECT_NE(WEXITSTATUS(status), 127) << "the sqlite3 shell is missing";
    return WEXITSTATUS(status) != 0;
}

TEST_F(SqlDatabaseTest, OpeningAgainBesideAWriterKeepsItsLock)
{
    // The false before the kind leaves the fixing of owner and modes on. That is the path that
    // could open and close the file a second time and so drop the process's locks.
    const auto open = [this] {
        return std::make_unique<SqlDatabase>(Folder(), "test.db", kLists, false, false, kSqlKindProductConfiguration);
    };
    {
        // Two connections whose file is fixed already wait to be taken up.
        auto first = open();
        auto second = open();
        ASSERT_EQ(second->Status(), 0u);
    }
    auto writer = open();
    ASSERT_EQ(writer->Execute("INSERT INTO items VALUES ('a', '1')"), kSqlOk);
    // Checks first that the lock can be seen from outside at all; without this, the same check
    // after the second open would prove nothing about it.
    ASSERT_TRUE(WriteLockTakenElsewhere(Path()));
    auto reader = open();
    ASSERT_EQ(reader->Status(), 0u);
    EXPECT_TRUE(WriteLockTakenElsewhere(Path())) << "opening the file beside the writer dropped its lock";
    EXPECT_EQ(CountItems(*reader), "0");
    ASSERT_EQ(writer->Commit(), kSqlOk);
    EXPECT_EQ(CountItems(*reader), "1");
}

TEST_F(SqlDatabaseTest, OpenFixesOwnershipAndModesUnlessSkipped)
{
    // Giving a file to another owner or group takes root, so as an ordinary user there is nothing
    // to observe.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    {
        SqlDatabase db(Folder(), "test.db", kLists, false, false, kSqlKindProductConfiguration);
        ASSERT_EQ(db.Status(), 0u);
    }
    struct stat st;
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 80u);
    EXPECT_EQ(ModeOf(Path()), 0644u);
    // The folder was made with 0775, as the first fixture test shows, so 0755 here can come only
    // from the fixing step.
    EXPECT_EQ(ModeOf(Folder()), 0755u);
}

}  // namespace
