// Product-configuration database and its cache on real files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "db_test_support.h"
#include "setup/model/PCD.h"
#include "tests/FifoReaderWatch.h"

namespace {

// Fixture for tests that let PCDOpen and PCDCacheOpen build real files under the test's own data
// folder. The path helpers are worked out again from DataFolder() at each call, so they hold no
// state, and a path they return need not exist yet.
class PCDTest : public TempRootTest {
protected:
    void SetUp() override
    {
        TempRootTest::SetUp();
        // A skip raised in SetUp keeps the test body from running, so every test below may count
        // on an effective user id of 0. The base SetUp has already run by then.
        if (geteuid() != 0)
            GTEST_SKIP() << "the database folders are created as root only";
    }
    std::string PcdFolder() const { return DataFolder() + "/Velmo PCD"; }
    std::string PcdFile() const { return PcdFolder() + "/pcd.db"; }
    std::string CacheFolder() const { return PcdFolder() + "/cache"; }
    std::string CacheFile() const { return CacheFolder() + "/cache.db"; }
    // SQLite names its rollback journal by adding "-journal" to the database file name. Planting
    // something under this name is therefore enough to make SQLite meet it when it opens the
    // cache.
    std::string CacheJournal() const { return CacheFile() + "-journal"; }
};

// Checks the result of a first open from outside, with stat and separate connections, after the
// handle is closed. A second open then shows that creation can be repeated without changing the
// recorded version.
TEST_F(PCDTest, FirstOpenCreatesBothFilesWithTheirModes)
{
    PCDHandle* h = nullptr;
    ASSERT_EQ(PCDOpen(&h), kSqlOk);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(PCDClose(h), kSqlOk);

    EXPECT_EQ(ModeOf(PcdFolder()), 0755u);
    EXPECT_EQ(ModeOf(PcdFile()), 0644u);
    // The leading 1 is the sticky bit: everyone may create files in the cache folder, but only a
    // file's owner, the folder's owner or root may remove or rename them. The folder of pcd.db has
    // no such opening and is writable by its owner alone.
    EXPECT_EQ(ModeOf(CacheFolder()), 01777u);
    EXPECT_EQ(ModeOf(CacheFile()), 0666u);
    // Owner and group are checked separately because the mode alone does not say who gets the
    // rights: 0644 gives write access to whoever owns the file.
    for (const std::string& p : {PcdFolder(), PcdFile(), CacheFolder(), CacheFile()}) {
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << p;
        EXPECT_EQ(st.st_gid, 80u) << p;
    }

    RawDb pcd(PcdFile());
    EXPECT_EQ(pcd.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"collection_data", "domain_data", "payload_data", "pcd_meta", "qarn_collection",
                                        "qarn_collection_payload", "qarn_payload", "qarn_payload_constraint"}));
    // Eleven is three ctd_, four cti_ and four ctu_ triggers; the next test lists them by name.
    EXPECT_EQ(pcd.Value("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "11");
    EXPECT_EQ(pcd.Rows("SELECT key, value FROM pcd_meta ORDER BY key"),
              (std::vector<std::string>{"schema_compatibility_version|1", "schema_version|1"}));
    RawDb cache(CacheFile());
    // There is no filter on type here, so the list also proves that the cache holds no triggers.
    // The two sqlite_autoindex entries are made by SQLite itself for primary keys that are not
    // plain integer row ids.
    EXPECT_EQ(cache.Rows("SELECT name FROM sqlite_master ORDER BY name"),
              (std::vector<std::string>{"domain_data", "pcd_meta", "sqlite_autoindex_domain_data_1",
                                        "sqlite_autoindex_pcd_meta_1"}));
    EXPECT_EQ(cache.Value("SELECT value FROM pcd_meta WHERE key = 'schema_version'"), "1");

    // reopening keeps version 1 (the empty version 2 runs again)
    ASSERT_EQ(PCDOpen(&h), kSqlOk);
    EXPECT_EQ(PCDClose(h), kSqlOk);
    EXPECT_EQ(pcd.Value("SELECT value FROM pcd_meta WHERE key = 'schema_version'"), "1");
}

// Columns, keys, references and trigger texts exactly as the other installer
// programs that share these files read them.
TEST_F(PCDTest, SchemaColumnsKeysReferencesAndTriggerTexts)
{
    PCDHandle* h = nullptr;
    ASSERT_EQ(PCDOpen(&h), kSqlOk);
    EXPECT_EQ(PCDClose(h), kSqlOk);
    using V = std::vector<std::string>;
    // A column reads as name, type, not-null flag, place in the primary key and default.
    // "subDomain TEXT 1 2 <null>" is thus a required second key column without a default, while
    // "installState INT 1 0 0" is required, outside the key, and defaults to 0.
    const TableShape meta{"pcd_meta", {"key TEXT 1 1 <null>", "value TEXT 1 0 <null>"}, {}};
    const TableShape domainData{
        "domain_data",
        {"domain TEXT 1 1 <null>", "subDomain TEXT 1 2 <null>", "key TEXT 1 3 <null>", "value TEXT 0 0 <null>"},
        {}};
    RawDb pcd(PcdFile());
    // References read as column>table.column followed by the action. collection_data and
    // payload_data have NO ACTION, so the reference itself never removes their rows along with the
    // parent.
    ExpectTables(
        pcd,
        {
            meta,
            {"qarn_payload",
             {"payloadID TEXT 1 1 <null>", "productFamily TEXT 1 0 <null>", "productName TEXT 1 0 <null>",
              "version TEXT 1 0 <null>"},
             {}},
            {"qarn_collection",
             {"collectionID TEXT 1 1 <null>", "collectionPayloadID TEXT 1 0 <null>", "tsInstalled INT 0 0 <null>",
              "tsModified INT 0 0 <null>"},
             {"collectionPayloadID>qarn_payload.payloadID RESTRICT"}},
            {"qarn_collection_payload",
             {"collectionID TEXT 1 1 <null>", "payloadID TEXT 1 2 <null>", "installState INT 1 0 0",
              "tsInstalled INTEGER 0 0 <null>"},
             {"collectionID>qarn_collection.collectionID CASCADE", "payloadID>qarn_payload.payloadID RESTRICT"}},
            {"qarn_payload_constraint",
             {"payloadID TEXT 1 1 <null>", "payloadIDb TEXT 1 2 <null>", "constraintType INTEGER 1 3 <null>"},
             {"payloadID>qarn_payload.payloadID CASCADE"}},
            {"collection_data",
             {"collectionID TEXT 1 1 <null>", "domain TEXT 1 2 <null>", "key TEXT 1 3 <null>", "value TEXT 0 0 <null>"},
             {"collectionID>qarn_collection.collectionID NO ACTION"}},
            {"payload_data",
             {"payloadID TEXT 1 1 <null>", "domain TEXT 1 2 <null>", "key TEXT 1 3 <null>", "value TEXT 0 0 <null>"},
             {"payloadID>qarn_payload.payloadID NO ACTION"}},
            domainData,
        });
    RawDb cache(CacheFile());
    // Both files are held to the same two shapes, so a column changed in one of them has to be
    // changed in the other as well.
    for (const auto& t : {meta, domainData}) {
        SCOPED_TRACE(std::string("cache ") + t.name);
        EXPECT_EQ(cache.Columns(t.name), t.columns);
    }
    EXPECT_EQ(cache.Rows("SELECT key, value FROM pcd_meta ORDER BY key"),
              (V{"schema_compatibility_version|1", "schema_version|1"}));

    EXPECT_EQ(
        pcd.Rows("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
        (V{"ctd_qarn_collection", "ctd_qarn_collection_payload", "ctd_qarn_payload", "cti_collection_data",
           "cti_payload_data", "cti_qarn_collection_payload", "cti_qarn_payload_constraint", "ctu_collection_data",
           "ctu_payload_data", "ctu_qarn_collection_payload", "ctu_qarn_payload_constraint"}));
    // Each table gets one row, parents before children. SQLite triggers fire per affected row, so
    // the UPDATE and DELETE statements below, which have no WHERE, would succeed on an empty table
    // and prove nothing.
    pcd.Exec("INSERT INTO qarn_payload VALUES ('P', 'f', 'n', '1')");
    pcd.Exec("INSERT INTO qarn_collection VALUES ('C', 'P', NULL, NULL)");
    // State 2 counts as installed, which is what makes the later DELETE on this table fail.
    pcd.Exec("INSERT INTO qarn_collection_payload VALUES ('C', 'P', 2, NULL)");
    pcd.Exec("INSERT INTO collection_data VALUES ('C', '0', 'k', 'v')");
    pcd.Exec("INSERT INTO payload_data VALUES ('P', '0', 'k', 'v')");
    // 'Q' is not a payload and is still accepted: only payloadID is tied to qarn_payload, not
    // payloadIDb.
    pcd.Exec("INSERT INTO qarn_payload_constraint VALUES ('P', 'Q', 1)");
    // Where both ids are wrong, the collection is the one reported. The payload message appears
    // only once the collection is valid, as with ('C', 'x'), so the order of the checks inside the
    // triggers matters too.
    ExpectRefusals(
        pcd, {
                 {"INSERT INTO collection_data VALUES ('x', '0', 'k', 'v')",
                  "cti_collection_data: collectionID is invalid."},
                 {"UPDATE collection_data SET collectionID = 'x'", "ctu_collection_data: collectionID is invalid."},
                 {"INSERT INTO payload_data VALUES ('x', '0', 'k', 'v')", "cti_payload_data: payloadID is invalid."},
                 {"UPDATE payload_data SET payloadID = 'x'", "ctu_payload_data: payloadID is invalid."},
                 {"INSERT INTO qarn_collection_payload VALUES ('x', 'x', 0, NULL)",
                  "cti_qarn_collection_payload: collectionID is invalid."},
                 {"INSERT INTO qarn_collection_payload VALUES ('C', 'x', 0, NULL)",
                  "cti_qarn_collection_payload: payloadID is invalid."},
                 {"UPDATE qarn_collection_payload SET collectionID = 'x', payloadID = 'x'",
                  "ctu_qarn_collection_payload: collectionID is invalid."},
                 {"UPDATE qarn_collection_payload SET payloadID = 'x'",
                  "ctu_qarn_collection_payload: payloadID is invalid."},
                 {"DELETE FROM qarn_collection_payload",
                  "ctd_qarn_collection_payload: Payload must be marked as uninstalled before removing"},
                 {"INSERT INTO qarn_payload_constraint VALUES ('x', 'Q', 1)",
                  "cti_qarn_payload_constraint: payloadID is invalid."},
                 {"UPDATE qarn_payload_constraint SET payloadID = 'x'",
                  "ctu_qarn_payload_constraint: payloadID is invalid."},
             });
}

// Unlike PCDOpen, this call must leave no trace when there is no database: no handle and not even
// the folder. Once PCDOpen has created the files it opens them normally.
TEST_F(PCDTest, OpenIfExists)
{
    PCDHandle* h = nullptr;
    EXPECT_EQ(PCDOpenIfExists(&h), kSqlNotFound);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(PathExists(PcdFolder()));
    ASSERT_EQ(PCDOpen(&h), kSqlOk);
    EXPECT_EQ(PCDClose(h), kSqlOk);
    ASSERT_EQ(PCDOpenIfExists(&h), kSqlOk);
    EXPECT_EQ(PCDClose(h), kSqlOk);
}

TEST_F(PCDTest, DomainValues)
{
    PCDHandle* h = nullptr;
    ASSERT_EQ(PCDOpen(&h), kSqlOk);
    const char* value = nullptr;
    EXPECT_EQ(PCDGetDomainValue(h, 1, "sub", "key", &value), kSqlNotFound);
    ASSERT_EQ(PCDSetDomainValue(h, 1, "sub", "key", "one"), kSqlOk);
    ASSERT_EQ(PCDSetDomainValue(h, 1, "sub", "key", "two"), kSqlOk);  // replaces
    ASSERT_EQ(PCDSetDomainValue(h, 1, "sub", "other", "x"), kSqlOk);
    // Same sub-domain and key under another domain number. If the lookup or the key list ignored
    // the domain, this row would replace "two" or add a second "key" to the list below.
    ASSERT_EQ(PCDSetDomainValue(h, 2, "sub", "key", "elsewhere"), kSqlOk);
    ASSERT_EQ(PCDGetDomainValue(h, 1, "sub", "key", &value), kSqlOk);
    EXPECT_STREQ(value, "two");

    const char** keys = nullptr;
    ASSERT_EQ(PCDGetDomainKeys(h, 1, "sub", &keys), kSqlOk);
    std::vector<std::string> got;
    // The list ends with a null pointer. Its texts are copied and sorted first, so the test
    // depends neither on the order of the rows nor on how long the array lives.
    for (const char** k = keys; *k != nullptr; ++k)
        got.push_back(*k);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"key", "other"}));
    // No matching keys is reported as not found, not as success with an empty list.
    EXPECT_EQ(PCDGetDomainKeys(h, 1, "nothing", &keys), kSqlNotFound);

    ASSERT_EQ(PCDSetDomainValue(h, 1, "sub", "key", nullptr), kSqlOk);  // null deletes
    EXPECT_EQ(PCDGetDomainValue(h, 1, "sub", "key", &value), kSqlNotFound);
    ASSERT_EQ(PCDSetDomainValue(h, 1, "sub", "key", "back"), kSqlOk);
    ASSERT_EQ(PCDGetDomainValue(h, 1, "sub", "key", &value), kSqlOk);
    EXPECT_STREQ(value, "back");
    // Deleting a key that does not exist succeeds, whereas reading one gives not found.
    EXPECT_EQ(PCDDeleteDomainValue(h, 1, "sub", "never-there"), kSqlOk);

    // outside texts are stored verbatim
    const char* nasty = "a'b\"); DELETE FROM domain_data; --";
    // The text holds both kinds of quote and a complete statement, and is used as sub-domain, key
    // and value at once, so each of the three positions has to be bound or escaped.
    ASSERT_EQ(PCDSetDomainValue(h, 1, nasty, nasty, nasty), kSqlOk);
    ASSERT_EQ(PCDGetDomainValue(h, 1, nasty, nasty, &value), kSqlOk);
    EXPECT_STREQ(value, nasty);
    EXPECT_EQ(PCDClose(h), kSqlOk);  // commits

    RawDb raw(PcdFile());
    // The four rows are key and other in domain 1, key in domain 2, and the quoted text. A
    // separate connection sees them only because the close committed, and the count also shows
    // that the embedded DELETE never ran.
    EXPECT_EQ(raw.Value("SELECT count(*) FROM domain_data"), "4");
    // The column is TEXT, so SQLite turns the number 2 into the text '2' before comparing.
    EXPECT_EQ(raw.Value("SELECT value FROM domain_data WHERE domain = 2"), "elsewhere");
}

// Each call has one null among otherwise usable arguments, so a refusal can only come from that
// argument.
TEST_F(PCDTest, NullArguments)
{
    PCDHandle* h = nullptr;
    const char* value = nullptr;
    const char** rows = nullptr;
    EXPECT_EQ(PCDOpen(nullptr), kSqlInvalidArgument);
    EXPECT_EQ(PCDCacheOpen(nullptr), kSqlInvalidArgument);
    EXPECT_EQ(PCDClose(nullptr), kSqlInvalidArgument);
    ASSERT_EQ(PCDOpen(&h), kSqlOk);
    EXPECT_EQ(PCDGetDomainValue(nullptr, 1, "s", "k", &value), kSqlInvalidArgument);
    EXPECT_EQ(PCDGetDomainValue(h, 1, nullptr, "k", &value), kSqlInvalidArgument);
    EXPECT_EQ(PCDGetDomainValue(h, 1, "s", nullptr, &value), kSqlInvalidArgument);
    EXPECT_EQ(PCDGetDomainValue(h, 1, "s", "k", nullptr), kSqlInvalidArgument);
    EXPECT_EQ(PCDSetDomainValue(h, 1, nullptr, "k", "v"), kSqlInvalidArgument);
    EXPECT_EQ(PCDDeleteDomainValue(h, 1, "s", nullptr), kSqlInvalidArgument);
    EXPECT_EQ(PCDGetDomainKeys(h, 1, "s", nullptr), kSqlInvalidArgument);
    EXPECT_EQ(PCDGetCollectionData(h, nullptr, 0, &rows), kSqlInvalidArgument);
    // A handle without an open database is a different error from a null handle: the pointer is
    // valid, but there is no connection behind it.
    PCDHandle empty;
    EXPECT_EQ(PCDGetDomainKeys(&empty, 1, "s", &rows), kSqlNoConnection);
    EXPECT_EQ(PCDClose(h), kSqlOk);
}

// Builds two collections with a shared payload, tries the changes the triggers must refuse, then
// deletes one collection and checks what goes with it and what stays.
TEST_F(PCDTest, CollectionsAndTheirTriggers)
{
    PCDHandle* h = nullptr;
    ASSERT_EQ(PCDOpen(&h), kSqlOk);
    // The statements run on the handle's own connection, because the PCD calls used here offer no
    // way to add collections. They become visible to others when PCDClose commits, and db is not
    // used after that.
    SqlDatabase& db = *h->db;
    ASSERT_EQ(db.Execute("INSERT INTO qarn_payload VALUES ('C', 'f', 'Collection', '1')"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO qarn_payload VALUES ('A', 'f', 'A', '1')"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO qarn_payload VALUES ('B', 'f', 'B', '1')"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO qarn_payload VALUES ('S', 'f', 'Shared', '1')"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO qarn_collection VALUES ('col', 'C', NULL, NULL)"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO qarn_collection VALUES ('col2', 'C', NULL, NULL)"), kSqlOk);
    // A and B belong to col alone, S to both collections, and C is both a member of col2 and the
    // payload that stands for each collection. B is the only one in state 2, so it alone blocks
    // removal.
    ASSERT_EQ(db.Execute("INSERT INTO qarn_collection_payload VALUES ('col', 'A', 0, NULL)"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO qarn_collection_payload VALUES ('col', 'B', 2, NULL)"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO qarn_collection_payload VALUES ('col', 'S', 0, NULL)"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO qarn_collection_payload VALUES ('col2', 'S', 0, NULL)"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO qarn_collection_payload VALUES ('col2', 'C', 0, NULL)"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO collection_data VALUES ('col', 0, 'k1', 'v1')"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO collection_data VALUES ('col', 0, 'k2', NULL)"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO collection_data VALUES ('col', 1, 'k3', 'v3')"), kSqlOk);

    struct Refused {
        const char* sql;
    } refused[] = {
        {"INSERT INTO collection_data VALUES ('nocol', 0, 'k', 'v')"},
        {"UPDATE collection_data SET collectionID = 'nocol'"},
        {"INSERT INTO payload_data VALUES ('nopayload', 0, 'k', 'v')"},
        {"INSERT INTO qarn_collection_payload VALUES ('nocol', 'A', 0, NULL)"},
        {"INSERT INTO qarn_collection_payload VALUES ('col', 'nopayload', 0, NULL)"},
        {"UPDATE qarn_collection_payload SET payloadID = 'nopayload' WHERE payloadID = 'A'"},
        {"INSERT INTO qarn_payload_constraint VALUES ('nopayload', 'A', 0)"},
        {"DELETE FROM qarn_collection_payload WHERE payloadID = 'B'"},  // still installed
        {"DELETE FROM qarn_collection WHERE collectionID = 'col'"},     // holds an installed payload
    };
    // Execute takes a format string, so the SQL is passed as an argument to "%s"; a percent sign
    // in it would otherwise be read as a conversion.
    for (const auto& r : refused)
        EXPECT_EQ(db.Execute("%s", r.sql), kSqlConstraint) << r.sql;

    const char** rows = nullptr;
    ASSERT_EQ(PCDGetCollectionData(h, "col", 0, &rows), kSqlOk);
    std::vector<std::string> pairs;
    // The result is a flat run of key, value, key, value. The two pairs of domain 0 fill four
    // slots, and k2's NULL value is a null pointer in the middle, so a loop that stops at the
    // first null could end too early. k3 is absent because it belongs to domain 1.
    for (int i = 0; i < 4; ++i)
        pairs.push_back(rows[i] != nullptr ? rows[i] : "<null>");
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::string>{"<null>", "k1", "k2", "v1"}));
    // The end marker comes after the last pair, here at index 4.
    EXPECT_EQ(rows[4], nullptr);
    // col2 exists but has no data, which is reported the same way as a missing row.
    EXPECT_EQ(PCDGetCollectionData(h, "col2", 0, &rows), kSqlNotFound);

    // Once B is marked uninstalled the collection goes, with the payloads that
    // no other collection refers to.
    ASSERT_EQ(db.Execute("UPDATE qarn_collection_payload SET installState = 0 WHERE payloadID = 'B'"), kSqlOk);
    // These two rows hang on A, so their absence at the end shows that removing a payload takes
    // its data and constraints along.
    ASSERT_EQ(db.Execute("INSERT INTO payload_data VALUES ('A', 0, 'k', 'v')"), kSqlOk);
    ASSERT_EQ(db.Execute("INSERT INTO qarn_payload_constraint VALUES ('A', 'B', 0)"), kSqlOk);
    ASSERT_EQ(db.Execute("DELETE FROM qarn_collection WHERE collectionID = 'col'"), kSqlOk);
    ASSERT_EQ(PCDClose(h), kSqlOk);

    RawDb raw(PcdFile());
    // A and B are gone because only col referred to them. S stays through col2, and C stays as a
    // member of col2 and as its collection payload.
    EXPECT_EQ(raw.Rows("SELECT payloadID FROM qarn_payload ORDER BY payloadID"), (std::vector<std::string>{"C", "S"}));
    // The two col rows of domain 0 and the one of domain 1 are gone although their reference is NO
    // ACTION, so this clean-up does not come from the foreign key.
    EXPECT_EQ(raw.Value("SELECT count(*) FROM collection_data"), "0");
    EXPECT_EQ(raw.Value("SELECT count(*) FROM payload_data"), "0");
    EXPECT_EQ(raw.Value("SELECT count(*) FROM qarn_payload_constraint"), "0");
    EXPECT_EQ(raw.Rows("SELECT collectionID, payloadID FROM qarn_collection_payload ORDER BY 2"),
              (std::vector<std::string>{"col2|C", "col2|S"}));
}

// Raises the stored compatibility version from 1 to 3 and expects the open to refuse the file
// instead of working on a layout it does not know.
TEST_F(PCDTest, NewerCompatibilityVersionIsRefused)
{
    PCDHandle* h = nullptr;
    ASSERT_EQ(PCDOpen(&h), kSqlOk);
    EXPECT_EQ(PCDClose(h), kSqlOk);
    {
        // The inner block ends this connection before PCDOpen runs, so the refusal cannot be
        // caused by a lock held here.
        RawDb raw(PcdFile());
        raw.Exec("UPDATE pcd_meta SET value = '3' WHERE key = 'schema_compatibility_version'");
    }
    // A pointer that is neither null nor usable shows that a failed open resets the output.
    // Starting from null, the check below would pass even if PCDOpen never touched it.
    h = reinterpret_cast<PCDHandle*>(1);
    EXPECT_EQ(PCDOpen(&h), kSqlIncompatibleSchema);
    EXPECT_EQ(h, nullptr);
}

TEST_F(PCDTest, PlantedCacheLinkIsNotFollowed)
{
    PCDHandle* h = nullptr;
    // The first open creates the folders. Only cache.db is then removed, so that a link can take
    // exactly its place.
    ASSERT_EQ(PCDOpen(&h), kSqlOk);
    EXPECT_EQ(PCDClose(h), kSqlOk);
    std::filesystem::remove(CacheFile());

    // Anyone may write into the cache folder: a link planted there must lead
    // nowhere, whether its target exists or not. The link itself is removed
    // and the cache made afresh in its place, as if it had not been there.
    std::string victim = MakeFolder("secret") + "/shadow";
    // Content, mode 0600 and group 0 all differ from what a cache file gets, so following the link
    // for a chmod, a chown or a write would show in the checks below.
    WriteFile(victim, "root:secret\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(symlink(victim.c_str(), CacheFile().c_str()), 0);

    PCDHandle* cache = nullptr;
    EXPECT_EQ(PCDCacheOpen(&cache), kSqlOk);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(PCDClose(cache), kSqlOk);
    struct stat st;
    // lstat describes the entry itself; stat would follow a remaining link and report the target
    // as a regular file.
    ASSERT_EQ(lstat(CacheFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is still there";
    EXPECT_EQ(st.st_mode & 07777, 0666u);

    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(ReadFile(victim), "root:secret\n");

    std::filesystem::remove(CacheFile());
    std::string notYet = Root() + "/secret/created-through-link";
    // A link to a missing target is a case of its own: opening it with permission to create would
    // make the target file. This round goes through PCDOpen, which opens the cache as well.
    ASSERT_EQ(symlink(notYet.c_str(), CacheFile().c_str()), 0);
    EXPECT_EQ(PCDOpen(&h), kSqlOk);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(PCDClose(h), kSqlOk);
    EXPECT_FALSE(PathExists(notYet));

    // Something that is not a link (a FIFO SQLite would wait on) is left
    // where it is, and the cache stays closed, without waiting; pcd.db
    // itself is still handed out.
    std::filesystem::remove(CacheFile());
    ASSERT_EQ(mkfifo(CacheJournal().c_str(), 0666), 0);
    EXPECT_EQ(PCDCacheOpen(&cache), kSqlFailed);
    EXPECT_EQ(cache, nullptr);
    // A failed cache makes PCDOpen return an error and still hand out a handle, unlike the
    // incompatible schema case, where the handle is null. Callers must therefore decide by the
    // pointer, not the result, whether there is something to close.
    EXPECT_EQ(PCDOpen(&h), kSqlFailed);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(PCDClose(h), kSqlOk);
    ASSERT_EQ(lstat(CacheJournal().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    std::filesystem::remove(CacheJournal());

    // The same beside a cache that exists, in a run of its own (the FIFO
    // gave the cache up for the run above): nothing waits on the FIFO.
    PCDCacheEndRun();
    ASSERT_EQ(PCDOpen(&h), kSqlOk);
    EXPECT_EQ(PCDClose(h), kSqlOk);
    // An empty database would weaken the test: SQLite opens a leftover journal to see whether it
    // must be rolled back only when the database has content.
    ASSERT_GT(std::filesystem::file_size(CacheFile()), 0u);
    ASSERT_EQ(mkfifo(CacheJournal().c_str(), 0666), 0);
    {
        // Opening a FIFO for reading blocks until a writer appears. The watch starts before the
        // cache is opened and is stopped before the FIFO is removed, so it covers the whole
        // attempt.
        FifoReaderWatch watch(CacheJournal());
        EXPECT_EQ(PCDCacheOpen(&cache), kSqlFailed);
        EXPECT_EQ(cache, nullptr);
        EXPECT_EQ(watch.Stop(), 0) << "the cache waited on the FIFO";
    }
    std::filesystem::remove(CacheJournal());
}

// Makes the commit inside PCDClose fail and checks that the caller learns of it and that nothing
// of the change remains.
TEST_F(PCDTest, CommitThatCannotFinishIsReported)
{
    PCDHandle* h = nullptr;
    ASSERT_EQ(PCDOpen(&h), kSqlOk);
    ASSERT_EQ(PCDClose(h), kSqlOk);

    // Another process keeps reading the file, so our commit cannot get its
    // exclusive lock within the busy time-out.
    HoldingChild reader([path = PcdFile()] {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
            return false;
        // The statement is deliberately left unfinished. BEGIN alone takes no lock; the shared
        // lock comes with the first step and lasts as long as the transaction stays open.
        sqlite3_stmt* st = nullptr;
        return sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
               sqlite3_prepare_v2(db, "SELECT count(*) FROM pcd_meta", -1, &st, nullptr) == SQLITE_OK &&
               sqlite3_step(st) == SQLITE_ROW;  // holds its shared lock
    });
    // Waits for the child to have its lock; without that, the commit could slip through first and
    // succeed.
    ASSERT_TRUE(reader.Ready());

    ASSERT_EQ(PCDOpen(&h), kSqlOk);
    // Writing still works, since SQLite lets one writer prepare changes beside readers. Only the
    // commit needs the file to itself, so the error surfaces at the close.
    ASSERT_EQ(PCDSetDomainValue(h, 1, "s", "k", "v"), kSqlOk);
    EXPECT_EQ(PCDClose(h), kSqlBusy);  // not a silent loss
    reader.Release();

    ASSERT_EQ(PCDOpen(&h), kSqlOk);
    const char* value = nullptr;
    // The failed commit was dropped as a whole: with the reader gone, the value is still not
    // there.
    EXPECT_EQ(PCDGetDomainValue(h, 1, "s", "k", &value), kSqlNotFound);
    EXPECT_EQ(PCDClose(h), kSqlOk);
}

TEST_F(PCDTest, NonRootCannotCreateTheDatabase)
{
    // Lets other users pass through the test's root folder, so the child is refused for creating
    // the database and not for failing to reach the place.
    ASSERT_EQ(chmod(Root().c_str(), 0755), 0);
    int result = RunAsNobody([] {
        PCDHandle* h = nullptr;
        int r = PCDOpen(&h);
        // The child can report only a number, so 100 stands for a handle that was handed out.
        // Equality with kSqlAccessDenied below thus proves both the error and the null handle.
        return h == nullptr ? r : 100;
    });
    EXPECT_EQ(result, kSqlAccessDenied);
    EXPECT_FALSE(PathExists(PcdFolder()));
}

}  // namespace
