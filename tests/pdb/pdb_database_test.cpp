// The payload database's record functions on a real pdb.db.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "pdb_test_support.h"
#include "setup/model/PDB.h"

namespace {

// SetUp has already opened the database, so this test examines what that open wrote. It reads the
// file through a second connection, and the commit comes first because a raw connection sees only
// committed data.
TEST_F(PdbTest, FirstOpenCreatesSchemaRowsAndModes)
{
    Commit();
    RawDb raw(PdbFile());
    // The type filter keeps SQLite's own index entries out of the list, and ORDER BY makes the
    // comparison independent of creation order.
    EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"dependencies", "dependency_type", "payload_data", "payloads", "pcd_meta",
                                        "upgraded_payloads", "user_actions"}));
    EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
              (std::vector<std::string>{"ctd_payloads", "cti_dependencies", "cti_payload_data", "ctu_dependencies",
                                        "ctu_payload_data"}));
    // Rows joins the columns of a row with a bar, so key schema_version with value 1 is expected
    // as "schema_version|1".
    EXPECT_EQ(raw.Rows("SELECT key, value FROM pcd_meta ORDER BY key"),
              (std::vector<std::string>{"schema_compatibility_version|1", "schema_version|1"}));
    EXPECT_EQ(raw.Rows("SELECT type, description FROM dependency_type ORDER BY type"),
              (std::vector<std::string>{"0|Conflicts", "1|Upgrades", "2|Requires", "3|Required", "4|Critical",
                                        "5|Recommended", "6|loadPatch", "7|loadLangPack"}));

    struct stat st;
    ASSERT_EQ(stat(TeskFolder().c_str(), &st), 0);
    // The mask 07777 drops the file-type bits but keeps setuid, setgid and sticky, so 0755 also
    // means that none of those three is set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_gid, 80u);
    ASSERT_EQ(stat(PdbFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 80u);

    // Reopening keeps what is there and adds nothing twice.
    AddPayload("P1");
    // The close inside Reopen commits P1. The raw connection was opened before P1 was written, and
    // its next query reads the newly committed state. Eight dependency types, not sixteen, show
    // that the second open did not insert its fixed rows again.
    Reopen();
    EXPECT_EQ(raw.Value("SELECT count(*) FROM dependency_type"), "8");
    EXPECT_EQ(raw.Value("SELECT installState FROM payloads WHERE PayloadID = 'P1'"), "2");
}

// Columns, keys, references and trigger texts exactly as other installer
// programs read the file.
TEST_F(PdbTest, SchemaColumnsKeysReferencesAndTriggerTexts)
{
    Commit();
    RawDb raw(PdbFile());
    // A column reads as name, type, not-null flag, position in the primary key and default. For
    // example, "installState INT 1 0 0" is NOT NULL, outside the key, with default 0. In
    // dependencies the key is PayloadID (1) and PayloadIDb (2) without type, so a pair of payloads
    // can hold one relationship row at a time. A reference reads as column, target and delete
    // action.
    ExpectTables(
        raw,
        {
            {"pcd_meta", {"key TEXT 1 1 <null>", "value TEXT 1 0 <null>"}, {}},
            {"payloads",
             {"PayloadID TEXT 1 1 <null>", "productFamily TEXT 0 0 <null>", "productName TEXT 0 0 <null>",
              "version TEXT 0 0 <null>", "signature TEXT 0 0 <null>", "installState INT 1 0 0",
              "installTime INT 0 0 <null>"},
             {}},
            {"dependencies",
             {"PayloadID TEXT 1 1 <null>", "PayloadIDb TEXT 1 2 <null>", "type INTEGER 1 0 <null>"},
             {"PayloadID>payloads.PayloadID CASCADE", "type>dependency_type.type NO ACTION"}},
            {"dependency_type", {"type INTEGER 1 1 <null>", "description TEXT 1 0 <null>"}, {}},
            {"payload_data",
             {"PayloadID TEXT 1 1 <null>", "domain TEXT 1 2 <null>", "key TEXT 1 3 <null>", "value TEXT 0 0 <null>"},
             {"PayloadID>payloads.PayloadID NO ACTION"}},
            {"upgraded_payloads",
             {"payloadIDOriginal TEXT 1 1 <null>", "payloadIDUpgraded TEXT 1 2 <null>"},
             {"payloadIDUpgraded>payloads.PayloadID NO ACTION"}},
            {"user_actions",
             {"product_id TEXT 1 0 <null>", "actor TEXT 0 0 <null>", "time_action TEXT 1 0 <null>"},
             {}},
        });

    raw.Exec("INSERT INTO payloads (PayloadID) VALUES ('P')");
    // Q has no payloads row, and the insert still has to succeed: the triggers check the owner of
    // a relationship, not the payload it names.
    raw.Exec("INSERT INTO dependencies VALUES ('P', 'Q', 0)");
    raw.Exec("INSERT INTO payload_data VALUES ('P', '0', 'k', 'v')");
    // The payload 'x' has no row, which is what each statement is refused for. The two UPDATE
    // statements depend on the rows inserted above, because a row trigger does not fire on an
    // empty table.
    ExpectRefusals(
        raw, {
                 {"INSERT INTO dependencies VALUES ('x', 'Q', 0)", "cti_dependencies: PayloadID is invalid."},
                 {"UPDATE dependencies SET PayloadID = 'x'", "ctu_dependencies: PayloadID is invalid."},
                 {"INSERT INTO payload_data VALUES ('x', '0', 'k', 'v')", "cti_payload_data: PayloadID is invalid."},
                 {"UPDATE payload_data SET PayloadID = 'x'", "ctu_payload_data: PayloadID is invalid."},
             });
    // A new row keeps state 0 by default; deleting the payload takes its rows.
    EXPECT_EQ(raw.Value("SELECT installState FROM payloads WHERE PayloadID = 'P'"), "0");
    // The reference of payload_data to payloads says NO ACTION, so a foreign key alone would not
    // clear that table; its cleanup has to come from a trigger.
    raw.Exec("DELETE FROM payloads WHERE PayloadID = 'P'");
    // Adding the two counts gives 0 only when both tables are empty.
    EXPECT_EQ(raw.Value("SELECT (SELECT count(*) FROM dependencies) + (SELECT count(*) FROM payload_data)"), "0");
}

TEST_F(PdbTest, OpenIfExistsNeedsThePlainFile)
{
    // The handle from SetUp is closed first so that the file can be opened again and later
    // removed. Clearing h_ after a close matters in these tests, since TearDown closes whatever
    // handle is still set.
    ASSERT_EQ(PDBClose(h_), kSqlOk);
    h_ = nullptr;
    ASSERT_EQ(PDBOpenIfExists(&h_), kSqlOk);
    ASSERT_EQ(PDBClose(h_), kSqlOk);
    h_ = nullptr;
    std::filesystem::remove(PdbFile());
    // With the file gone the open must fail and leave h_ null, which also makes TearDown skip its
    // close.
    EXPECT_EQ(PDBOpenIfExists(&h_), kSqlNotFound);
    EXPECT_EQ(h_, nullptr);
    // A default SQLite open creates a missing file, so this checks that the failed call did not
    // leave an empty database behind.
    EXPECT_FALSE(std::filesystem::exists(PdbFile()));
    EXPECT_EQ(PDBOpen(nullptr), kSqlInvalidArgument);
}

TEST_F(PdbTest, PayloadRowRoundTripsAndKeepsHostileTextVerbatim)
{
    // The quote would end an SQL string literal and the rest would run as a statement if the code
    // were pasted into the query text. It has to come back as plain data.
    const char* code = "X'); DROP TABLE payloads; --";
    // The code lists end with a null pointer instead of carrying a length.
    const char* conflicts[] = {"C1", "C'2", nullptr};
    const char* upgrades[] = {"U1", nullptr};
    // The install time is stamped during the call in whole seconds, so it is checked against a
    // clock reading from before and one from after.
    const long long before = std::time(nullptr);
    ASSERT_EQ(PDBAddPayload(h_, code, "Fam'ily", "Name", "1.2.3.4", "sig", conflicts, upgrades), kSqlOk);

    PDBPayloadRow row;
    ASSERT_EQ(PDBGetPayload(h_, code, &row), kSqlOk);
    EXPECT_STREQ(row.payloadID, code);
    EXPECT_STREQ(row.productFamily, "Fam'ily");
    EXPECT_STREQ(row.productName, "Name");
    EXPECT_STREQ(row.version, "1.2.3.4");
    EXPECT_STREQ(row.signature, "sig");
    // Adding a payload does not mark it installed: the row starts at state 0, and
    // PDBUpdateInstallState moves it to 2 in a separate step.
    EXPECT_EQ(row.installState, 0);
    EXPECT_GE(row.installTime, before);
    EXPECT_LE(row.installTime, std::time(nullptr));

    const char** rows = nullptr;
    // The two lists passed to PDBAddPayload are stored as relationships, conflicts as type 0 and
    // upgrades as type 1.
    ASSERT_EQ(PDBGetDependencies(h_, code, 0, &rows), kSqlOk);
    // The result is in code order, not in the order passed: the apostrophe (0x27) sorts before the
    // digit 1 (0x31), so C'2 comes ahead of C1.
    EXPECT_EQ(Texts(rows), (std::vector<std::string>{"C'2", "C1"}));
    ASSERT_EQ(PDBGetDependencies(h_, code, 1, &rows), kSqlOk);
    EXPECT_EQ(Texts(rows), (std::vector<std::string>{"U1"}));

    Commit();
    RawDb raw(PdbFile());
    // The query can succeed only if the payloads table still exists, so it also shows that the
    // DROP TABLE inside the code never ran.
    EXPECT_EQ(raw.Value("SELECT count(*) FROM payloads"), "1");

    // A NULL column written by someone else reads as an empty text.
    raw.Exec("INSERT INTO payloads (PayloadID, installState) VALUES ('bare', 2)");
    // The handle sees a row that another connection wrote. The commit above was needed for that
    // insert too, as an open write transaction on the handle would have locked the raw connection
    // out.
    ASSERT_EQ(PDBGetPayload(h_, "bare", &row), kSqlOk);
    EXPECT_STREQ(row.productFamily, "");
    EXPECT_STREQ(row.signature, "");
    EXPECT_EQ(row.installState, 2);
    // A NULL install time is read as 0, the numeric counterpart of the empty text.
    EXPECT_EQ(row.installTime, 0);
}

TEST_F(PdbTest, AddPayloadRefusesMissingTextsAndWritesNothing)
{
    const char* texts[5] = {"code", "fam", "name", "1.0", "sig"};
    // Each of the five passes replaces one text with null and leaves the other four valid, so a
    // refusal can be traced to that one argument. The index is printed when a pass fails.
    for (int missing = 0; missing < 5; ++missing) {
        const char* t[5];
        for (int i = 0; i < 5; ++i)
            t[i] = i == missing ? nullptr : texts[i];
        // The two null lists are not the reason for the refusal: the fixture's AddPayload passes
        // the same nulls and succeeds.
        EXPECT_EQ(PDBAddPayload(h_, t[0], t[1], t[2], t[3], t[4], nullptr, nullptr), kSqlInvalidArgument) << missing;
    }
    // Committing first would make a partly written row visible to the raw count.
    Commit();
    RawDb raw(PdbFile());
    EXPECT_EQ(raw.Value("SELECT count(*) FROM payloads"), "0");
}

TEST_F(PdbTest, NullArgumentsAndMissingConnection)
{
    const char** rows = nullptr;
    const char* value = nullptr;
    int state = 0;
    PDBPayloadRow row;
    // One argument at a time is null while the rest are usable, so the expected code belongs to
    // that argument. A null handle is reported as an invalid argument, unlike the handle without a
    // connection further down.
    EXPECT_EQ(PDBGetPayload(nullptr, "a", &row), kSqlInvalidArgument);
    EXPECT_EQ(PDBGetPayload(h_, nullptr, &row), kSqlInvalidArgument);
    EXPECT_EQ(PDBGetPayload(h_, "a", nullptr), kSqlInvalidArgument);
    EXPECT_EQ(PDBGetInstallState(h_, nullptr, &state), kSqlInvalidArgument);
    EXPECT_EQ(PDBGetPayloadValue(h_, "a", 0, nullptr, &value), kSqlInvalidArgument);
    EXPECT_EQ(PDBAddUserAction(h_, "product", nullptr), kSqlInvalidArgument);
    EXPECT_EQ(PDBCommit(nullptr), kSqlInvalidArgument);
    EXPECT_EQ(PDBRollback(nullptr), kSqlInvalidArgument);
    EXPECT_EQ(PDBClose(nullptr), kSqlInvalidArgument);

    PDBHandle empty;  // a handle whose connection object is gone
    EXPECT_EQ(PDBGetPayload(&empty, "a", &row), kSqlNoConnection);
    EXPECT_EQ(PDBGetDependencies(&empty, "a", 0, &rows), kSqlNoConnection);
    // Rollback is the exception among these calls: without a connection there is nothing to undo,
    // so it reports success where the reads report kSqlNoConnection.
    EXPECT_EQ(PDBRollback(&empty), kSqlOk);

    EXPECT_EQ(PDBGetPayload(h_, "absent", &row), kSqlNotFound);
    EXPECT_EQ(PDBGetInstallState(h_, "absent", &state), kSqlNotFound);
    EXPECT_EQ(state, 0);
}

// Every relationship type can be written and read back, Requires included.
TEST_F(PdbTest, EveryDependencyTypeIsWrittenAndReadBack)
{
    // A needs a row before it can own relationships, or the insert trigger refuses them. State 0
    // is enough for that.
    AddPayload("A", 0);
    for (int type = 0; type <= 7; ++type) {
        // Each type gets its own partner, B0 to B7. The table's key is the pair of codes without
        // the type, so a single partner could not hold eight relationships at once.
        const std::string other = "B" + std::to_string(type);
        ASSERT_EQ(PDBAddDependency(h_, "A", type, other.c_str()), kSqlOk) << type;
        const char** rows = nullptr;
        ASSERT_EQ(PDBGetDependencies(h_, "A", type, &rows), kSqlOk) << type;
        // From the second pass on, A owns relationships of several types, so a single result shows
        // that the query filters by type.
        EXPECT_EQ(Texts(rows), std::vector<std::string>{other}) << type;
        // The same row is now read from its other end: given the partner, the query returns the
        // owner A.
        ASSERT_EQ(PDBGetDependents(h_, other.c_str(), type, &rows), kSqlOk) << type;
        EXPECT_EQ(Texts(rows), std::vector<std::string>{"A"}) << type;
        ASSERT_EQ(PDBGetDependenciesOfType(h_, type, &rows), kSqlOk) << type;
        // This query returns owner and partner side by side in one flat list, so one relationship
        // yields two texts.
        EXPECT_EQ(Texts(rows), (std::vector<std::string>{"A", other})) << type;
    }
    // Valid types run from 0 to 7; -1 and 8 are the nearest values outside that range, and reads
    // and writes alike must refuse them.
    for (int bad : {-1, 8, 100}) {
        const char** rows = nullptr;
        EXPECT_EQ(PDBAddDependency(h_, "A", bad, "Z"), kSqlInvalidArgument) << bad;
        EXPECT_EQ(PDBGetDependencies(h_, "A", bad, &rows), kSqlInvalidArgument) << bad;
        EXPECT_EQ(PDBGetDependents(h_, "B1", bad, &rows), kSqlInvalidArgument) << bad;
        EXPECT_EQ(PDBGetDependenciesOfType(h_, bad, &rows), kSqlInvalidArgument) << bad;
    }
    const char** rows = nullptr;
    // B1 is named by A's type 1 relationship but owns none itself. Direction counts, and an empty
    // result is reported as kSqlNotFound.
    EXPECT_EQ(PDBGetDependencies(h_, "B1", 1, &rows), kSqlNotFound);
    // The trigger refuses a relationship of a payload without a row.
    EXPECT_EQ(PDBAddDependency(h_, "ghost", 0, "A"), kSqlConstraint);
}

// A payload that conflicts with the code, either way round, blocks it while
// that payload has a row; the state stays where it was.
TEST_F(PdbTest, ConflictingPayloadBlocksTheInstalledState)
{
    struct Case {
        const char* name;
        bool otherDeclares;  // the other payload names the code, or the code names it
        bool otherHasRow;
        SqlResult expected;
    } cases[] = {
        {"other declares, present", true, true, kSqlConflict},
        {"code declares, present", false, true, kSqlConflict},
        {"code declares, absent", false, false, kSqlOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing in the loop commits, so the rollback removes the previous case's rows and "code"
        // can be added afresh. On the first pass there is nothing to undo and it must still
        // succeed.
        ASSERT_EQ(PDBRollback(h_), kSqlOk);
        AddPayload("code", 0);
        if (c.otherHasRow)
            AddPayload("other", 2);
        if (c.otherDeclares)
            ASSERT_EQ(PDBAddDependency(h_, "other", 0, "code"), kSqlOk);
        else
            ASSERT_EQ(PDBAddDependency(h_, "code", 0, "other"), kSqlOk);
        // In the third case the conflict row exists but "other" has no payloads row, so the update
        // goes through and the state becomes 2. In the first two cases it returns kSqlConflict and
        // the state stays 0.
        EXPECT_EQ(PDBUpdateInstallState(h_, "code", 2), c.expected);
        int state = -1;
        ASSERT_EQ(PDBGetInstallState(h_, "code", &state), kSqlOk);
        EXPECT_EQ(state, c.expected == kSqlOk ? 2 : 0);
    }
    // State 1 is refused as an argument, whatever conflicts exist.
    EXPECT_EQ(PDBUpdateInstallState(h_, "code", 1), kSqlInvalidArgument);
}

TEST_F(PdbTest, InstalledStateRecordsTheUpgradesItCompletes)
{
    AddPayload("old", 2);
    AddPayload("new", 0);
    ASSERT_EQ(PDBAddDependency(h_, "new", 1, "old"), kSqlOk);
    // This payload never had a row, so installing "new" completes no upgrade of it, and it must be
    // missing from the pairs read below.
    ASSERT_EQ(PDBAddDependency(h_, "new", 1, "never-installed"), kSqlOk);
    ASSERT_EQ(PDBUpdateInstallState(h_, "new", 2), kSqlOk);

    // A payload installed after the one that declares it upgrades it counts
    // as upgraded by that one.
    AddPayload("late", 0);
    // "new" is already installed when this relationship is added and "late" is still at state 0.
    // The pair late>new has to be on record once "late" reaches state 2.
    ASSERT_EQ(PDBAddDependency(h_, "new", 1, "late"), kSqlOk);
    ASSERT_EQ(PDBUpdateInstallState(h_, "late", 2), kSqlOk);

    const char** pairs = nullptr;
    ASSERT_EQ(PDBGetUpgradedPayloads(h_, &pairs), kSqlOk);
    std::vector<std::string> got;
    // The list is flat: original, upgraded, original, upgraded, then a null pointer. Stepping by
    // two lands exactly on the null because the entries come in whole pairs.
    for (const char** p = pairs; *p != nullptr; p += 2)
        got.push_back(std::string(p[0]) + ">" + p[1]);
    // Sorting keeps the check independent of the order in which the records are returned.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"late>new", "old>new"}));

    // The overload fills a map keyed by the original payload, so it holds one upgrade for each
    // original even if the table has more.
    std::map<std::string, std::string> map;
    ASSERT_EQ(PDBGetUpgradedPayloads(h_, map), kSqlOk);
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"late", "new"}, {"old", "new"}}));
}

TEST_F(PdbTest, DeletingAPayloadTakesItsRowsAndWhatItUpgraded)
{
    AddPayload("A", 2);
    AddPayload("B", 2);
    AddPayload("keep", 2);
    // B gets an outgoing relationship, a stored value, an incoming relationship from "keep" and an
    // upgrade record, so the delete meets rows that must go and rows that must stay.
    ASSERT_EQ(PDBAddDependency(h_, "B", 1, "A"), kSqlOk);
    ASSERT_EQ(PDBSetPayloadValue(h_, "B", 0, "INSTALLDIR", "/Applications/B"), kSqlOk);
    ASSERT_EQ(PDBAddDependency(h_, "keep", 4, "B"), kSqlOk);
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "A", "B"), kSqlOk);

    ASSERT_EQ(PDBDeletePayload(h_, "B"), kSqlOk);
    Commit();
    RawDb raw(PdbFile());
    // A's row goes together with B's, because B upgraded A; "keep" is merely related to B and
    // stays.
    EXPECT_EQ(raw.Rows("SELECT PayloadID FROM payloads"), std::vector<std::string>{"keep"});
    // The row owned by "keep" survives although it names the deleted B: rows go by their owner,
    // PayloadID, not by PayloadIDb.
    EXPECT_EQ(raw.Rows("SELECT PayloadID, PayloadIDb, type FROM dependencies"), std::vector<std::string>{"keep|B|4"});
    EXPECT_EQ(raw.Value("SELECT count(*) FROM payload_data"), "0");
    // The upgrade record itself is the removal's business, not the delete's.
    EXPECT_EQ(raw.Value("SELECT count(*) FROM upgraded_payloads"), "1");
    // Deleting a payload without a row counts as success, so a repeated delete is harmless.
    EXPECT_EQ(PDBDeletePayload(h_, "absent"), kSqlOk);
}

TEST_F(PdbTest, PayloadValues)
{
    AddPayload("A", 2);
    ASSERT_EQ(PDBSetPayloadValue(h_, "A", 0, "INSTALLDIR", "/Applications/It's here"), kSqlOk);
    ASSERT_EQ(PDBSetPayloadValue(h_, "A", 0, "installedLanguages", "en_US,de_DE"), kSqlOk);
    // The domain is part of the key, so this second INSTALLDIR sits beside the one in domain 0 and
    // does not replace it.
    ASSERT_EQ(PDBSetPayloadValue(h_, "A", 5, "INSTALLDIR", "/Other"), kSqlOk);

    const char* value = nullptr;
    ASSERT_EQ(PDBGetPayloadValue(h_, "A", 0, "INSTALLDIR", &value), kSqlOk);
    EXPECT_STREQ(value, "/Applications/It's here");
    ASSERT_EQ(PDBGetPayloadValue(h_, "A", 5, "INSTALLDIR", &value), kSqlOk);
    EXPECT_STREQ(value, "/Other");
    // A read looks in the requested domain alone; it does not fall back to domain 0 or 5.
    EXPECT_EQ(PDBGetPayloadValue(h_, "A", 3, "INSTALLDIR", &value), kSqlNotFound);

    const char** pairs = nullptr;
    ASSERT_EQ(PDBGetPayloadData(h_, "A", 0, &pairs), kSqlOk);
    std::vector<std::string> got = Texts(pairs);
    // Domain 0 holds two values, returned as key and value, which makes 4 texts. Including domain
    // 5 would make 6.
    EXPECT_EQ(got.size(), 4u);

    // Setting a null value removes the row, so the next read finds nothing, just as after
    // PDBDeletePayloadValue.
    ASSERT_EQ(PDBSetPayloadValue(h_, "A", 0, "INSTALLDIR", nullptr), kSqlOk);
    EXPECT_EQ(PDBGetPayloadValue(h_, "A", 0, "INSTALLDIR", &value), kSqlNotFound);
    ASSERT_EQ(PDBDeletePayloadValue(h_, "A", 5, "INSTALLDIR"), kSqlOk);
    EXPECT_EQ(PDBGetPayloadValue(h_, "A", 5, "INSTALLDIR", &value), kSqlNotFound);

    // Values need the payload's row.
    EXPECT_EQ(PDBSetPayloadValue(h_, "ghost", 0, "k", "v"), kSqlConstraint);
}

TEST_F(PdbTest, UpgradedPayloadRows)
{
    AddPayload("B", 2);
    // A has no payloads row. An upgrade record may name an original that is no longer, or never
    // was, in the table.
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "A", "B"), kSqlOk);
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "A", "B"), kSqlOk);  // replaced, not doubled
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "A2", "B"), kSqlOk);
    const char** pairs = nullptr;
    ASSERT_EQ(PDBGetUpgradedPayloads(h_, &pairs), kSqlOk);
    // The pairs A>B and A2>B give 4 texts; a doubled A>B would give 6.
    EXPECT_EQ(Texts(pairs).size(), 4u);
    // The argument is the upgrading payload, so one call removes both records that end in B.
    ASSERT_EQ(PDBDeleteUpgradedPayload(h_, "B"), kSqlOk);
    EXPECT_EQ(PDBGetUpgradedPayloads(h_, &pairs), kSqlNotFound);
    EXPECT_EQ(PDBDeleteUpgradedPayload(h_, "nobody"), kSqlOk);
}

TEST_F(PdbTest, UserActions)
{
    const long long before = std::time(nullptr);
    ASSERT_EQ(PDBAddUserAction(h_, "product'1", "root"), kSqlOk);
    ASSERT_EQ(PDBAddUserAction(h_, "product2", "admin"), kSqlOk);
    const char** rows = nullptr;
    ASSERT_EQ(PDBGetUserActions(h_, &rows), kSqlOk);
    std::vector<std::string> got = Texts(rows);
    // Each action is returned as three texts: product, actor and time. Two actions therefore give
    // 6, and the second begins at index 3.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], "product'1");
    EXPECT_EQ(got[1], "root");
    // The time is stored as text, so it has to be converted before it can be compared with the
    // clock.
    EXPECT_GE(std::stoll(got[2]), before);
    ASSERT_EQ(PDBDeleteUserActions(h_, "product'1"), kSqlOk);
    ASSERT_EQ(PDBGetUserActions(h_, &rows), kSqlOk);
    EXPECT_EQ(Texts(rows)[0], "product2");
}

TEST_F(PdbTest, PayloadIdsByStateInInstallTimeOrder)
{
    AddPayload("second", 0);
    AddPayload("first", 0);
    AddPayload("removed", 0);
    // The commit ends the handle's write transaction; otherwise the raw connection below could not
    // get the lock it needs to write.
    Commit();
    {
        RawDb raw(PdbFile());
        // The times are set by hand because payloads added within the same second would carry
        // equal stamps and leave the order open.
        raw.Exec("UPDATE payloads SET installState = 2, installTime = 200 WHERE PayloadID = 'second'");
        raw.Exec("UPDATE payloads SET installState = 2, installTime = 100 WHERE PayloadID = 'first'");
        raw.Exec("UPDATE payloads SET installState = 0, installTime = 50 WHERE PayloadID = 'removed'");
    }
    const char** rows = nullptr;
    ASSERT_EQ(PDBGetPayloadIDs(h_, 2, &rows), kSqlOk);
    EXPECT_EQ(Texts(rows), (std::vector<std::string>{"first", "second"}));
    // Argument 4 matches rows of differing state, here 0 and 2. The expected order follows the
    // times 50, 100 and 200; sorting by code would put "first" ahead of "removed".
    ASSERT_EQ(PDBGetPayloadIDs(h_, 4, &rows), kSqlOk);
    EXPECT_EQ(Texts(rows), (std::vector<std::string>{"removed", "first", "second"}));
    // A valid state that no row has gives kSqlNotFound, while 5 and -1 lie outside the accepted
    // range and are refused as arguments.
    EXPECT_EQ(PDBGetPayloadIDs(h_, 3, &rows), kSqlNotFound);
    EXPECT_EQ(PDBGetPayloadIDs(h_, 5, &rows), kSqlInvalidArgument);
    EXPECT_EQ(PDBGetPayloadIDs(h_, -1, &rows), kSqlInvalidArgument);
}

TEST_F(PdbTest, CommitCopiesTheLegacyDatabaseIntoBackup)
{
    const std::string legacy = TeskFolder() + "/tesk.db";
    const std::string backup = TeskFolder() + "/backup/tesk.db";
    // Nothing to copy: no backup folder appears.
    ASSERT_EQ(PDBCommit(h_), kSqlOk);
    EXPECT_FALSE(std::filesystem::exists(TeskFolder() + "/backup"));
    // Called directly, the copy reports the missing legacy file, but the commit above returned
    // kSqlOk: having nothing to back up does not fail a commit.
    EXPECT_EQ(BackupLegacyDatabase(), kSqlNotFound);

    // Without an open transaction the copy is still taken.
    WriteFile(legacy, "legacy v1");
    ASSERT_EQ(PDBCommit(h_), kSqlOk);
    EXPECT_EQ(ReadFile(backup), "legacy v1");

    // A backup that already holds the file is kept as it is (not written
    // again); one that differs in a byte of the same length is replaced.
    struct stat first;
    ASSERT_EQ(stat(backup.c_str(), &first), 0);
    ASSERT_EQ(PDBCommit(h_), kSqlOk);
    struct stat again;
    ASSERT_EQ(stat(backup.c_str(), &again), 0);
    // An unchanged inode number shows that the backup was not swapped for a new file.
    EXPECT_EQ(again.st_ino, first.st_ino);
    WriteFile(legacy, "legacy v3");
    ASSERT_EQ(PDBCommit(h_), kSqlOk);
    EXPECT_EQ(ReadFile(backup), "legacy v3");
    // The content still matches at this point, so the mode alone has to trigger the new copy.
    ASSERT_EQ(chmod(backup.c_str(), 0600), 0);
    ASSERT_EQ(PDBCommit(h_), kSqlOk);
    ASSERT_EQ(stat(backup.c_str(), &again), 0);
    EXPECT_EQ(again.st_mode & 07777, 0644u) << "a backup of another mode is made afresh";

    // After a real write, on close.
    WriteFile(legacy, "legacy v2");
    AddPayload("A", 2);
    ASSERT_EQ(PDBClose(h_), kSqlOk);
    h_ = nullptr;
    EXPECT_EQ(ReadFile(backup), "legacy v2");
    RawDb raw(PdbFile());
    EXPECT_EQ(raw.Value("SELECT installState FROM payloads WHERE PayloadID = 'A'"), "2");
}

TEST_F(PdbTest, RollbackDropsUncommittedWrites)
{
    AddPayload("A", 2);
    Commit();
    AddPayload("B", 2);
    ASSERT_EQ(PDBRollback(h_), kSqlOk);
    PDBPayloadRow row;
    EXPECT_EQ(PDBGetPayload(h_, "B", &row), kSqlNotFound);
    // The rollback reaches back to the last commit and no further, and the handle stays usable for
    // reads afterwards.
    EXPECT_EQ(PDBGetPayload(h_, "A", &row), kSqlOk);
}

// A commit that cannot finish (another connection keeps reading) is reported
// by the close, and what was not saved is not claimed as saved.
TEST_F(PdbTest, CloseReportsACommitThatFailed)
{
    AddPayload("A", 2);
    Commit();
    ASSERT_EQ(PDBSetPayloadValue(h_, "A", 0, "k", "v"), kSqlOk);  // open transaction
    RawDb reader(PdbFile());
    // A plain BEGIN takes no lock in SQLite. The SELECT takes it, and the open transaction keeps
    // it after the statement ends. This blocks the commit in rollback-journal mode; in WAL mode a
    // reader would not.
    reader.Exec("BEGIN");
    ASSERT_EQ(reader.Value("SELECT count(*) FROM payloads"), "1");  // holds a shared lock
    // The result is stored instead of asserted on the spot, so that h_ is cleared and the reader's
    // transaction ended whatever the outcome.
    const SqlResult closed = PDBClose(h_);
    h_ = nullptr;
    // Ending the read transaction first makes the final count look at the file as it is now, not
    // at the state the reader was holding on to.
    reader.Exec("COMMIT");
    EXPECT_EQ(closed, kSqlBusy);
    EXPECT_EQ(reader.Value("SELECT count(*) FROM payload_data"), "0");
}

}  // namespace
