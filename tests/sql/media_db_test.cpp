// Media database: schema, queries and the merge of an install source's copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "db_test_support.h"
#include "setup/model/MediaDB.h"

namespace {

// Tests work on two sides: a source folder made with MakeFolder or MakeSource, and the local copy
// under DataFolder() that MediaDBOpen and SyncMediaDBFromFolder write. RawDb looks at either file
// without going through the MediaDB functions, so a wrong result there cannot hide a wrong row.
class MediaDBTest : public TempRootTest {
protected:
    // Only builds the path and creates nothing, so a test can use it with PathExists to show that
    // a call left no folder behind.
    std::string LocalFolder() const { return DataFolder() + "/tesk"; }
    std::string LocalFile() const { return LocalFolder() + "/Media_db.db"; }

    // A media folder whose Media_db.db holds the statements' rows.
    std::string MakeSource(const std::string& name, const std::vector<std::string>& statements)
    {
        // Checks here are EXPECT, since gtest's ASSERT macros return without a value and do not
        // compile in a function that returns a string. On a failed open the folder still comes
        // back, and the caller's own checks then fail.
        std::string folder = MakeFolder(name);
        MediaDBHandle* h = nullptr;
        EXPECT_EQ(MediaDBOpenInFolder(&h, folder.c_str()), kSqlOk);
        if (h == nullptr)
            return folder;
        // The statement is passed as an argument of "%s" and not as the format itself, so a
        // percent sign in a row's text is not read as a conversion.
        for (const auto& s : statements)
            EXPECT_EQ(h->db->Execute("%s", s.c_str()), kSqlOk) << s;
        // Closed before the folder is handed back, so callers can chmod, compare or reopen the
        // file while no connection from here is still on it.
        EXPECT_EQ(MediaDBClose(h), kSqlOk);
        return folder;
    }

    // Every row of every table, for comparing whole databases.
    static std::vector<std::string> Dump(const std::string& file) { return RawDb(file).Dump(); }
};

// The order matters: MakeSource runs these with the triggers in place, so P1 must be in Payloads
// before its PayloadData and DependencyData rows. P1 has two dependencies, one naming P2 with no
// version and one with a NULL PayloadIDb and version 3.0; P2 has none of its own, which gives the
// queries a case that finds nothing.
const std::vector<std::string> kSuiteA = {
    "INSERT INTO Suites VALUES ('SuiteA', 'Group A', 'Family', 'Suite A')",
    "INSERT INTO Payloads VALUES ('P1', 'fam', 'Payload One', '1.0', 'core')",
    "INSERT INTO Payloads VALUES ('P2', 'fam', 'Payload Two', '2.0', 'core')",
    "INSERT INTO SuitePayloads VALUES ('SuiteA', 'P1')",
    "INSERT INTO SuitePayloads VALUES ('SuiteA', 'P2')",
    "INSERT INTO Branding VALUES ('SuiteA', 'KVXConfig', '<Configuration/>')",
    "INSERT INTO PayloadData VALUES ('P1', 0, 'PayloadInfo', '<PayloadInfo/>')",
    "INSERT INTO PayloadData VALUES ('P1', 0, 'ChannelID', 'chan-1')",
    "INSERT INTO DependencyData VALUES ('P1', 'P2', '2', 'fam', 'Payload Two', NULL)",
    "INSERT INTO DependencyData VALUES ('P1', NULL, '0', 'other', 'Other', '3.0')",
    "INSERT INTO EULA_Files VALUES ('SuiteA', 'en_US', 'Terms')",
};

TEST_F(MediaDBTest, OpenInFolderCreatesTheSchemaAndReopens)
{
    std::string folder = MakeFolder("media");
    MediaDBHandle* h = nullptr;
    ASSERT_EQ(MediaDBOpenInFolder(&h, folder.c_str()), kSqlOk);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MediaDBClose(h), kSqlOk);
    {
        // The inner block ends this raw connection before the folder is opened a second time.
        RawDb raw(folder + "/Media_db.db");
        // The default SQLite order compares bytes, so capitals sort before small letters:
        // PayloadData comes before Payloads because 'D' is less than 's'. A table added to the
        // schema has to be put into this list at its place in that order.
        EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
                  (std::vector<std::string>{"Branding", "DependencyData", "EULA_Files", "PayloadData", "Payloads",
                                            "SuitePayloads", "Suites"}));
        EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
                  (std::vector<std::string>{"ctd_Payloads", "ctd_Suites", "cti_DependencyData", "cti_PayloadData",
                                            "ctu_DependencyData", "ctu_PayloadData"}));
    }
    // every reopen reruns the schema, fails on the existing tables and still opens
    h = nullptr;
    ASSERT_EQ(MediaDBOpenInFolder(&h, folder.c_str()), kSqlOk);
    EXPECT_EQ(MediaDBClose(h), kSqlOk);
}

// Columns, keys and references exactly as other installer programs read them.
TEST_F(MediaDBTest, SchemaColumnsKeysAndReferences)
{
    std::string folder = MakeFolder("media");
    MediaDBHandle* h = nullptr;
    ASSERT_EQ(MediaDBOpenInFolder(&h, folder.c_str()), kSqlOk);
    EXPECT_EQ(MediaDBClose(h), kSqlOk);
    RawDb raw(folder + "/Media_db.db");
    // A column reads as name, type, not-null flag, place in the primary key (0 for none) and
    // default. "PayloadIDb TEXT 0 2 <null>" is thus a column that may be NULL and is still second
    // in the key. The last list holds the foreign keys, as column>table.column and the action on
    // delete.
    ExpectTables(
        raw,
        {
            {"Suites",
             {"ProductID TEXT 1 1 <null>", "group_name TEXT 1 0 <null>", "group_family TEXT 1 0 <null>",
              "display_name TEXT 1 0 <null>"},
             {}},
            {"SuitePayloads",
             {"ProductID TEXT 1 1 <null>", "PayloadID TEXT 1 2 <null>"},
             {"PayloadID>Payloads.PayloadID NO ACTION", "ProductID>Suites.ProductID NO ACTION"}},
            {"Payloads",
             {"PayloadID TEXT 1 1 <null>", "payload_family TEXT 1 0 <null>", "payload_name TEXT 1 0 <null>",
              "payload_version TEXT 1 0 <null>", "payload_type TEXT 1 0 <null>"},
             {}},
            {"Branding",
             {"ProductID TEXT 1 1 <null>", "resource_type TEXT 1 2 <null>", "resource_data TEXT 1 0 <null>"},
             {"ProductID>Suites.ProductID NO ACTION"}},
            {"PayloadData",
             {"PayloadID TEXT 1 1 <null>", "domain TEXT 1 2 <null>", "key TEXT 1 3 <null>", "value TEXT 1 0 <null>"},
             {"PayloadID>Payloads.PayloadID NO ACTION"}},
            {"DependencyData",
             {"PayloadID TEXT 1 1 <null>", "PayloadIDb TEXT 0 2 <null>", "type TEXT 1 3 <null>",
              "product_family TEXT 0 4 <null>", "product_name TEXT 0 5 <null>", "version TEXT 0 6 <null>"},
             {"PayloadID>Payloads.PayloadID NO ACTION"}},
            {"EULA_Files", {"productID TEXT 1 1 <null>", "langCode TEXT 1 2 <null>", "eula TEXT 1 0 <null>"}, {}},
        });
    EXPECT_EQ(raw.Value("SELECT count(*) FROM sqlite_master WHERE name = 'pcd_meta'"), "0");

    // The abort texts of the triggers, word for word.
    raw.Exec("INSERT INTO Payloads VALUES ('P', 'f', 'n', '1', 't')");
    // These rows are needed for the UPDATE cases below. SQLite triggers run once per changed row,
    // so an UPDATE on an empty table would succeed without reaching the trigger. Payload 'P' goes
    // in first, or the insert triggers would refuse these two.
    raw.Exec("INSERT INTO PayloadData VALUES ('P', '0', 'k', 'v')");
    raw.Exec("INSERT INTO DependencyData VALUES ('P', 'Q', '0', NULL, NULL, NULL)");
    ExpectRefusals(
        raw, {
                 {"INSERT INTO PayloadData VALUES ('x', '0', 'k', 'v')", "cti_PayloadData: PayloadID is invalid."},
                 {"UPDATE PayloadData SET PayloadID = 'x'", "ctu_PayloadData: PayloadID is invalid."},
                 {"INSERT INTO DependencyData VALUES ('x', 'Q', '0', NULL, NULL, NULL)",
                  "cti_DependencyData: PayloadID is invalid."},
                 {"UPDATE DependencyData SET PayloadID = 'x'", "ctu_DependencyData: PayloadID is invalid."},
             });
}

TEST_F(MediaDBTest, ArgumentsAndMissingThings)
{
    MediaDBHandle* h = nullptr;
    EXPECT_EQ(MediaDBOpenInFolder(nullptr, "/x"), kSqlInvalidArgument);
    EXPECT_EQ(MediaDBOpenInFolder(&h, nullptr), kSqlInvalidArgument);
    // Opening in a folder creates the database file but not the folder, so a missing folder is a
    // failure, and the handle stays null.
    EXPECT_EQ(MediaDBOpenInFolder(&h, (Root() + "/missing").c_str()), kSqlFailed);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(MediaDBOpen(nullptr), kSqlInvalidArgument);
    // Unlike MediaDBOpen, this call must create nothing when there is no local file; the next line
    // checks that not even the folder appeared.
    EXPECT_EQ(MediaDBOpenIfExists(&h), kSqlNotFound);
    EXPECT_FALSE(PathExists(LocalFolder()));
    EXPECT_EQ(MediaDBClose(nullptr), kSqlInvalidArgument);

    const char** rows = nullptr;
    const char* text = nullptr;
    MediaDependencyRecord* deps = nullptr;
    EXPECT_EQ(MediaDBGetSuiteProducts(nullptr, &rows), kSqlInvalidArgument);
    EXPECT_EQ(MediaDBGetPayloadValue(nullptr, "P", 0, "k", &text), kSqlInvalidArgument);
    // Tells two errors apart: a null handle is an invalid argument, while a handle whose db is not
    // set gives kSqlNoConnection.
    MediaDBHandle empty;  // a handle without a connection object
    EXPECT_EQ(MediaDBGetSuiteProducts(&empty, &rows), kSqlNoConnection);
    EXPECT_EQ(MediaDBGetDependencyData(&empty, "P1", &deps), kSqlNoConnection);
    // The same empty handle with a null resource type gives kSqlInvalidArgument, so the arguments
    // are checked before the connection.
    EXPECT_EQ(MediaDBGetBrandingResource(&empty, "S", nullptr, &text), kSqlInvalidArgument);

    // no Application Support folder: no installer data folder
    std::filesystem::remove(Root() + "/Library/Application Support");
    // std::filesystem::remove deletes a folder only when it is empty and throws otherwise, so the
    // test gets here only if the calls above left nothing in it.
    EXPECT_EQ(MediaDBOpen(&h), kSqlFailed);
}

TEST_F(MediaDBTest, Queries)
{
    std::string folder = MakeSource("media", kSuiteA);
    MediaDBHandle* h = nullptr;
    ASSERT_EQ(MediaDBOpenInFolder(&h, folder.c_str()), kSqlOk);

    // Results are arrays ended by a null pointer. The test reuses this variable for one query
    // after another and frees none of the results.
    const char** rows = nullptr;
    ASSERT_EQ(MediaDBGetSuiteProducts(h, &rows), kSqlOk);
    EXPECT_STREQ(rows[0], "SuiteA");
    EXPECT_EQ(rows[1], nullptr);
    ASSERT_EQ(MediaDBGetPayloadsOfProduct(h, "SuiteA", &rows), kSqlOk);
    EXPECT_STREQ(rows[0], "P1");
    EXPECT_STREQ(rows[1], "P2");
    EXPECT_EQ(rows[2], nullptr);
    ASSERT_EQ(MediaDBGetProductsOfPayload(h, "P2", &rows), kSqlOk);
    EXPECT_STREQ(rows[0], "SuiteA");
    // A query without a match gives kSqlNotFound, not kSqlOk with an empty list, so callers need
    // not look at rows[0] first.
    EXPECT_EQ(MediaDBGetProductsOfPayload(h, "P9", &rows), kSqlNotFound);

    const char* text = nullptr;
    ASSERT_EQ(MediaDBGetBrandingResource(h, "SuiteA", "KVXConfig", &text), kSqlOk);
    EXPECT_STREQ(text, "<Configuration/>");
    EXPECT_EQ(MediaDBGetBrandingResource(h, "SuiteA", "KVXConfigOverride", &text), kSqlNotFound);
    ASSERT_EQ(MediaDBGetPayloadValue(h, "P1", 0, "PayloadInfo", &text), kSqlOk);
    EXPECT_STREQ(text, "<PayloadInfo/>");
    // The domain is part of the key: the value is stored under domain 0, so the same payload and
    // key under domain 1 is not found.
    EXPECT_EQ(MediaDBGetPayloadValue(h, "P1", 1, "PayloadInfo", &text), kSqlNotFound);

    MediaDependencyRecord* deps = nullptr;
    ASSERT_EQ(MediaDBGetDependencyData(h, "P1", &deps), kSqlOk);
    int count = 0;
    bool sawRequires = false, sawConflict = false;
    // The end is marked by a record with a null payloadID. The two records are told apart by type,
    // so their order does not matter here.
    for (MediaDependencyRecord* d = deps; d->payloadID != nullptr; ++d, ++count) {
        EXPECT_STREQ(d->payloadID, "P1");
        if (std::string(d->type) == "2") {
            sawRequires = true;
            EXPECT_STREQ(d->payloadIDb, "P2");
            EXPECT_STREQ(d->productFamily, "fam");
            EXPECT_STREQ(d->productName, "Payload Two");
            // A NULL column read from a source comes back as a null pointer. After a merge the
            // same column would be an empty text, so callers have to cope with both.
            EXPECT_EQ(d->version, nullptr);
        } else {
            sawConflict = true;
            EXPECT_STREQ(d->type, "0");
            EXPECT_EQ(d->payloadIDb, nullptr);
            EXPECT_STREQ(d->version, "3.0");
        }
    }
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(sawRequires && sawConflict);
    EXPECT_EQ(deps[2].type, nullptr);
    EXPECT_EQ(MediaDBGetDependencyData(h, "P2", &deps), kSqlNotFound);
    EXPECT_EQ(MediaDBClose(h), kSqlOk);
}

TEST_F(MediaDBTest, TriggersCheckAndCascade)
{
    std::string folder = MakeSource("media", kSuiteA);
    MediaDBHandle* h = nullptr;
    ASSERT_EQ(MediaDBOpenInFolder(&h, folder.c_str()), kSqlOk);
    EXPECT_EQ(h->db->Execute("INSERT INTO PayloadData VALUES ('nope', 0, 'k', 'v')"), kSqlConstraint);
    EXPECT_EQ(h->db->Execute("INSERT INTO DependencyData VALUES ('nope', 'P1', '0', '', '', '')"), kSqlConstraint);
    // No WHERE, so this tries to change both PayloadData rows of P1; the trigger refuses and the
    // rows stay for the cascade below.
    EXPECT_EQ(h->db->Execute("UPDATE PayloadData SET PayloadID = 'nope'"), kSqlConstraint);
    // The foreign keys are NO ACTION and remove no child rows; the ctd_ triggers do. Removing P1
    // takes its two PayloadData and two DependencyData rows with it, and removing SuiteA clears
    // what is left in SuitePayloads and its Branding row.
    EXPECT_EQ(h->db->Execute("DELETE FROM Payloads WHERE PayloadID = 'P1'"), kSqlOk);
    EXPECT_EQ(h->db->Execute("DELETE FROM Suites WHERE ProductID = 'SuiteA'"), kSqlOk);
    EXPECT_EQ(MediaDBClose(h), kSqlOk);
    RawDb raw(folder + "/Media_db.db");
    EXPECT_EQ(raw.Value("SELECT count(*) FROM PayloadData"), "0");
    EXPECT_EQ(raw.Value("SELECT count(*) FROM DependencyData"), "0");
    EXPECT_EQ(raw.Value("SELECT count(*) FROM SuitePayloads"), "0");
    EXPECT_EQ(raw.Value("SELECT count(*) FROM Branding"), "0");
    // The row left is P2: deleting a suite removes its links to payloads but not the payloads
    // themselves.
    EXPECT_EQ(raw.Value("SELECT count(*) FROM Payloads"), "1");
}

TEST_F(MediaDBTest, LocalOpenCreatesFolderWithOwnerAndModes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    MediaDBHandle* h = nullptr;
    ASSERT_EQ(MediaDBOpen(&h), kSqlOk);
    EXPECT_EQ(MediaDBClose(h), kSqlOk);
    EXPECT_EQ(ModeOf(LocalFolder()), 0755u);
    EXPECT_EQ(ModeOf(LocalFile()), 0644u);
    struct stat st;
    ASSERT_EQ(stat(LocalFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 80u);
    // With the file now in place the call succeeds, the counterpart of the kSqlNotFound expected
    // when there is no local copy.
    ASSERT_EQ(MediaDBOpenIfExists(&h), kSqlOk);
    EXPECT_EQ(MediaDBClose(h), kSqlOk);
}

TEST_F(MediaDBTest, FirstSyncCopiesTheSourceWhole)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "folder creation needs root";
    std::string folder = MakeSource("media", kSuiteA);
    // A mode that differs from the expected 0644, so the check at the end shows that the local
    // file does not take over the source's mode.
    ASSERT_EQ(chmod((folder + "/Media_db.db").c_str(), 0600), 0);
    ASSERT_EQ(SyncMediaDBFromFolder(folder.c_str()), kSqlOk);
    // Compares bytes, not rows: with no local file yet, the source is copied as a file instead of
    // being merged table by table.
    EXPECT_EQ(ReadFile(LocalFile()), ReadFile(folder + "/Media_db.db"));
    EXPECT_EQ(ModeOf(LocalFile()), 0644u);
}

TEST_F(MediaDBTest, MissingSourceChangesNothing)
{
    std::string empty = MakeFolder("empty");
    EXPECT_EQ(SyncMediaDBFromFolder(empty.c_str()), kSqlNotFound);
    EXPECT_EQ(SyncMediaDBFromFolder((Root() + "/missing").c_str()), kSqlNotFound);
    EXPECT_EQ(SyncMediaDBFromFolder(nullptr), kSqlInvalidArgument);
    // Not even the data folder may appear, so the source has to be looked for before anything
    // local is created. That is also why this test can run without root.
    EXPECT_FALSE(PathExists(DataFolder()));
}

TEST_F(MediaDBTest, MergeAddsAndReplacesRowsAndStoresQuotesVerbatim)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "folder creation needs root";
    // The first sync makes the local file by copying, so that the second one below has something
    // to merge into.
    ASSERT_EQ(SyncMediaDBFromFolder(MakeSource("first", kSuiteA).c_str()), kSqlOk);

    // A payload code with a quote and a SQL fragment; values with quotes.
    const std::string code = "Q'); DELETE FROM Payloads; --";
    std::string folder = MakeFolder("second");
    {
        MediaDBHandle* h = nullptr;
        ASSERT_EQ(MediaDBOpenInFolder(&h, folder.c_str()), kSqlOk);
        // Refers to the connection held by the handle, so it must not be used after MediaDBClose.
        SqlDatabase& db = *h->db;
        ASSERT_EQ(db.Execute("INSERT INTO Suites VALUES ('SuiteB', 'Group B', 'Family', 'Suite ''B''')"), kSqlOk);
        ASSERT_EQ(db.Execute("INSERT INTO Payloads VALUES ('P1', 'fam', 'Payload One', '1.1', 'core')"), kSqlOk);
        // %q doubles each single quote, so Q'); becomes Q''); inside the literal and the rest of
        // the code stays text. Filled in with %s, the quote would end the literal and the DELETE
        // would run as a statement.
        ASSERT_EQ(db.Execute("INSERT INTO Payloads VALUES ('%q', 'fam', 'It''s', '1', 'core')", code.c_str()), kSqlOk);
        ASSERT_EQ(db.Execute("INSERT INTO SuitePayloads VALUES ('SuiteB', '%q')", code.c_str()), kSqlOk);
        ASSERT_EQ(
            db.Execute("INSERT INTO PayloadData VALUES ('%q', 0, 'PayloadInfo', '%q')", code.c_str(), "<a b='c'/>"),
            kSqlOk);
        ASSERT_EQ(db.Execute("INSERT INTO DependencyData VALUES ('%q', NULL, '1', NULL, NULL, NULL)", code.c_str()),
                  kSqlOk);
        ASSERT_EQ(MediaDBClose(h), kSqlOk);
    }
    ASSERT_EQ(SyncMediaDBFromFolder(folder.c_str()), kSqlOk);

    MediaDBHandle* h = nullptr;
    ASSERT_EQ(MediaDBOpen(&h), kSqlOk);
    const char** rows = nullptr;
    ASSERT_EQ(MediaDBGetSuiteProducts(h, &rows), kSqlOk);
    std::vector<std::string> suites;
    for (const char** r = rows; *r != nullptr; ++r)
        suites.push_back(*r);
    // Sorted because the query's order is not what is tested here.
    std::sort(suites.begin(), suites.end());
    EXPECT_EQ(suites, (std::vector<std::string>{"SuiteA", "SuiteB"}));
    ASSERT_EQ(MediaDBGetPayloadsOfProduct(h, "SuiteB", &rows), kSqlOk);
    EXPECT_EQ(rows[0], code);
    const char* text = nullptr;
    ASSERT_EQ(MediaDBGetPayloadValue(h, code.c_str(), 0, "PayloadInfo", &text), kSqlOk);
    EXPECT_STREQ(text, "<a b='c'/>");
    // The merge replaced P1's row in Payloads, yet its data rows are still there: replacing a
    // payload must not set off the cascade that deleting one does.
    ASSERT_EQ(MediaDBGetPayloadValue(h, "P1", 0, "ChannelID", &text), kSqlOk);  // kept from the first source
    EXPECT_STREQ(text, "chan-1");
    MediaDependencyRecord* deps = nullptr;
    ASSERT_EQ(MediaDBGetDependencyData(h, code.c_str(), &deps), kSqlOk);
    // SQLite treats NULLs in a primary key as different from each other, so a row with a NULL
    // PayloadIDb would be added again by every merge. Empty texts compare equal, and the repeated
    // merge below finds the row it wrote before.
    EXPECT_STREQ(deps[0].payloadIDb, "");  // NULLs arrive as empty texts
    EXPECT_STREQ(deps[0].version, "");
    EXPECT_EQ(MediaDBClose(h), kSqlOk);

    RawDb raw(LocalFile());
    EXPECT_EQ(raw.Value("SELECT payload_version FROM Payloads WHERE PayloadID = 'P1'"), "1.1");  // replaced
    // P1, P2 and the payload with the quote; had the fragment in its code run during the merge,
    // earlier rows would be gone.
    EXPECT_EQ(raw.Value("SELECT count(*) FROM Payloads"), "3");
    EXPECT_EQ(raw.Value("SELECT display_name FROM Suites WHERE ProductID = 'SuiteB'"), "Suite 'B'");

    // Merging the same source again changes nothing (no duplicate rows).
    auto before = Dump(LocalFile());
    ASSERT_EQ(SyncMediaDBFromFolder(folder.c_str()), kSqlOk);
    EXPECT_EQ(Dump(LocalFile()), before);
}

TEST_F(MediaDBTest, FailedMergeLeavesTheLocalCopyAsItWas)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "folder creation needs root";
    ASSERT_EQ(SyncMediaDBFromFolder(MakeSource("first", kSuiteA).c_str()), kSqlOk);
    const auto before = Dump(LocalFile());

    // Suites and Payloads rows come first; then a PayloadData row whose payload
    // is nowhere makes the trigger abort.
    std::string bad = MakeSource("bad", {"INSERT INTO Suites VALUES ('SuiteC', 'g', 'f', 'C')",
                                         "INSERT INTO Payloads VALUES ('P3', 'f', 'n', '1', 't')",
                                         "INSERT INTO SuitePayloads VALUES ('SuiteC', 'P3')",
                                         "INSERT INTO Payloads VALUES ('P1', 'f', 'changed', '9', 't')"});
    {
        RawDb raw(bad + "/Media_db.db");
        raw.Exec("DROP TRIGGER cti_PayloadData");  // a source may hold rows our triggers refuse
        raw.Exec("INSERT INTO PayloadData VALUES ('ghost', '0', 'k', 'v')");
    }
    // The local trigger's refusal comes back to the caller as kSqlConstraint. By then SuiteC, P3
    // and the changed P1 have been written, so the equal dump shows that the whole merge was
    // undone, not just the failing row.
    EXPECT_EQ(SyncMediaDBFromFolder(bad.c_str()), kSqlConstraint);
    EXPECT_EQ(Dump(LocalFile()), before);

    // A source whose third table does not fit the local one.
    std::string odd = MakeFolder("odd");
    {
        RawDb raw(odd + "/Media_db.db");
        raw.Exec("CREATE TABLE Suites (ProductID TEXT, group_name TEXT, group_family TEXT, display_name TEXT)");
        raw.Exec("CREATE TABLE SuitePayloads (ProductID TEXT, PayloadID TEXT)");
        // Six columns against the five of the local Payloads. The mismatch gives the general
        // kSqlError, since no constraint is involved.
        raw.Exec("CREATE TABLE Payloads (PayloadID TEXT, a TEXT, b TEXT, c TEXT, d TEXT, extra TEXT)");
        raw.Exec("INSERT INTO Suites VALUES ('SuiteD', 'g', 'f', 'D')");
        raw.Exec("INSERT INTO SuitePayloads VALUES ('SuiteD', 'P4')");
        raw.Exec("INSERT INTO Payloads VALUES ('P4', 'f', 'n', '1', 't', 'x')");
    }
    EXPECT_EQ(SyncMediaDBFromFolder(odd.c_str()), kSqlError);
    EXPECT_EQ(Dump(LocalFile()), before);

    // The local copy still works afterwards.
    MediaDBHandle* h = nullptr;
    ASSERT_EQ(MediaDBOpen(&h), kSqlOk);
    // Opening runs the schema again, which fails on the existing tables; the handle must still
    // come back with no transaction pending.
    EXPECT_FALSE(h->db->InTransaction());
    EXPECT_EQ(MediaDBClose(h), kSqlOk);
}

TEST_F(MediaDBTest, SyncIntoExistingFolderWithoutFileCopies)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "folder creation needs root";
    // The folder exists but the file does not. Whether to copy or merge depends on the file alone,
    // so the result must again equal the source byte for byte.
    std::filesystem::create_directories(LocalFolder());
    std::string folder = MakeSource("media", kSuiteA);
    ASSERT_EQ(SyncMediaDBFromFolder(folder.c_str()), kSqlOk);
    EXPECT_EQ(ReadFile(LocalFile()), ReadFile(folder + "/Media_db.db"));
}

}  // namespace
