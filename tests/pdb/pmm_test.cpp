// Package-management bookkeeping and installed records on a real pdb.db.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "pdb_test_support.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/PMMUtilities.h"

namespace {

using PMMUtilities::PackageManagementData;
using Codes = std::set<std::string>;

// Adds to the database fixture a way to build complete requests, apply them on the open handle and
// compare the database before and after.
class PmmTest : public PdbTest {
protected:
    // Fills in the texts an install needs, so a test changes just the field it is about. The
    // action defaults to install.
    static PackageManagementData Request(const std::string& code, int action = PMMUtilities::kInstall)
    {
        PackageManagementData r("session-1", code, action);
        r.productFamily = "Family";
        r.productName = "Product " + code;
        r.version = "2.0.1.7";
        r.signature = "Created 2026";
        return r;
    }
    // An empty counter leaves the counting of dependents to the applied code; a test passes its
    // own to override that count.
    bool Apply(const PackageManagementData& request, PackageManagementResult& result,
               const PMMUtilities::DependentsCounter& counter = {})
    {
        return PMMUtilities::ApplyPackageManagementData(h_, request, result, counter);
    }
    // Folds state and error into one number: 0 and above is a stored state, and a payload without
    // a row gives -kSqlNotFound, which cannot be mistaken for state 0.
    int State(const std::string& code)
    {
        int state = -1;
        SqlResult r = PDBGetInstallState(h_, code.c_str(), &state);
        return r == kSqlOk ? state : -r;  // negative: no readable row
    }
    // The whole database as a raw reader sees it after a commit.
    std::vector<std::string> Snapshot()
    {
        Commit();
        RawDb raw(PdbFile());
        return raw.Dump();
    }
};

TEST_F(PmmTest, InstallWritesRowRelationshipsValuesAndSupersedes)
{
    AddPayload("old", 2);  // what the new payload upgrades
    PackageManagementData r = Request("new");
    r.upgrades = {"old", "never-installed"};
    r.conflicts = {"rival"};
    // "gone" has an empty value, for which no payload_data row is expected.
    r.values = {{"INSTALLDIR", "/Applications/New"}, {"installedLanguages", "en_US"}, {"gone", ""}};
    r.extraRelationships = {{"new", "pack", 7}, {"new", "base", 4}};

    PackageManagementResult result;
    ASSERT_TRUE(Apply(r, result));
    EXPECT_EQ(result.resultCode, 0);
    EXPECT_TRUE(result.blockingPayloads.empty());

    RawDb raw(PdbFile());
    // The raw connection is already open, but its first query runs after the commit and so sees
    // the applied request.
    Commit();
    EXPECT_EQ(raw.Rows("SELECT PayloadID, productFamily, productName, version, signature, installState FROM payloads"),
              std::vector<std::string>{"new|Family|Product new|2.0.1.7|Created 2026|2"});
    // Two upgrades (type 1), one conflict (type 0) and the two extra relationships with their own
    // types make five rows. "never-installed" keeps its relationship row even though it leads to
    // no upgrade record.
    EXPECT_EQ(raw.Rows("SELECT PayloadIDb, type FROM dependencies WHERE PayloadID = 'new' ORDER BY PayloadIDb"),
              (std::vector<std::string>{"base|4", "never-installed|1", "old|1", "pack|7", "rival|0"}));
    // Request values are stored in domain 0. Uppercase sorts before lowercase in SQLite's default
    // order, so INSTALLDIR precedes installedLanguages.
    EXPECT_EQ(raw.Rows("SELECT domain, key, value FROM payload_data ORDER BY key"),
              (std::vector<std::string>{"0|INSTALLDIR|/Applications/New", "0|installedLanguages|en_US"}));
    // "old" was superseded: its row went, its upgrade is on record.
    EXPECT_EQ(raw.Rows("SELECT * FROM upgraded_payloads"), std::vector<std::string>{"old|new"});
}

// A payload's whole life: installed, upgraded by a newer one, which is then
// repaired and removed.
TEST_F(PmmTest, InstallUpgradeRepairRemove)
{
    PackageManagementResult result;
    PackageManagementData v1 = Request("v1");
    v1.values = {{"INSTALLDIR", "/Applications/App"}};
    ASSERT_TRUE(Apply(v1, result));
    // Reopening between the steps makes each state come from the file and not from an uncommitted
    // transaction.
    Reopen();
    EXPECT_EQ(State("v1"), 2);

    PackageManagementData v2 = Request("v2");
    v2.upgrades = {"v1"};
    ASSERT_TRUE(Apply(v2, result));
    Reopen();
    EXPECT_EQ(State("v2"), 2);
    EXPECT_EQ(State("v1"), -kSqlNotFound);  // superseded: its row went
    std::string latest;
    // v1 has no payloads row any more, so the way from v1 to v2 rests on the upgrade record
    // written when v2 was installed.
    EXPECT_TRUE(PMMUtilities::GetLatestUpgrade(h_, "v1", latest));
    EXPECT_EQ(latest, "v2");
    Codes equivalents;
    EXPECT_TRUE(PMMUtilities::GetInstalledEquivalents(h_, "v2", equivalents));
    EXPECT_EQ(equivalents, Codes{"v2"});
    // The superseded one is stood for by its installed upgrade.
    EXPECT_TRUE(PMMUtilities::GetInstalledEquivalents(h_, "v1", equivalents));
    EXPECT_EQ(equivalents, Codes{"v2"});

    // The old one cannot come back over the newer one.
    EXPECT_FALSE(Apply(v1, result));
    EXPECT_EQ(result.blockingPayloads, Codes{"v2"});

    // This repair request carries no upgrades or values; the payload is already installed and must
    // simply stay at state 2.
    ASSERT_TRUE(Apply(Request("v2", PMMUtilities::kRepair), result));
    EXPECT_EQ(State("v2"), 2);

    ASSERT_TRUE(Apply(Request("v2", PMMUtilities::kRemove), result));
    EXPECT_EQ(result.removedCode, "v2");
    Reopen();
    RawDb raw(PdbFile());
    // Removing v2 must also clear what its upgrade left behind: the v1>v2 record and the
    // relationship naming v1, besides v2's own row.
    for (const char* table : {"payloads", "dependencies", "payload_data", "upgraded_payloads", "user_actions"})
        EXPECT_EQ(raw.Value(std::string("SELECT count(*) FROM ") + table), "0") << table;
}

TEST_F(PmmTest, InstallingAnInstalledPayloadOnlyRecordsReplaced)
{
    AddPayload("P", 2);
    Commit();
    PackageManagementData r = Request("P", PMMUtilities::kRepair);
    // The new name and the value below are there to be ignored: for an installed payload the
    // request must not rewrite the row or store values.
    r.productName = "Renamed";
    r.replaced = {"R1", "R2"};
    r.values = {{"INSTALLDIR", "/x"}};
    PackageManagementResult result;
    ASSERT_TRUE(Apply(r, result));
    RawDb raw(PdbFile());
    Commit();
    EXPECT_EQ(raw.Value("SELECT productName FROM payloads"), "Product P");
    EXPECT_EQ(raw.Value("SELECT count(*) FROM payload_data"), "0");
    // R1 and R2 have no payloads rows, yet both are recorded as upgraded by P. The replaced list
    // is taken as given, without a check that those payloads exist.
    EXPECT_EQ(raw.Rows("SELECT * FROM upgraded_payloads ORDER BY 1"), (std::vector<std::string>{"R1|P", "R2|P"}));
}

TEST_F(PmmTest, EmptySignatureFailsAndWritesNothing)
{
    auto before = Snapshot();
    PackageManagementData r = Request("P");
    r.signature.clear();
    r.values = {{"INSTALLDIR", "/x"}};
    // The writing step is called directly first, then through the whole apply path, so both are
    // shown to refuse an empty signature.
    EXPECT_FALSE(PMMUtilities::WritePayloadInstall(h_, r));
    PackageManagementResult result;
    EXPECT_FALSE(Apply(r, result));
    EXPECT_EQ(result.resultCode, kSqlInvalidArgument);
    // The request also carried INSTALLDIR, so an equal snapshot shows that no value was stored
    // ahead of the refusal.
    EXPECT_EQ(Snapshot(), before);
}

// A write that fails after others succeeded takes them back, and leaves the
// caller's own earlier writes in the same transaction alone.
TEST_F(PmmTest, FailedInstallRollsBackItsOwnWritesOnly)
{
    AddPayload("other", 2);
    Commit();
    // This write stays uncommitted while the request runs, so the request works inside a
    // transaction it did not start. Rolling back that whole transaction on failure would lose this
    // value too.
    ASSERT_EQ(PDBSetPayloadValue(h_, "other", 0, "caller", "kept"), kSqlOk);  // caller's open transaction

    PackageManagementData r = Request("P");
    r.values = {{"INSTALLDIR", "/x"}};
    r.extraRelationships = {{"P", "Q", 9}};  // refused after the row and values were written
    PackageManagementResult result;
    EXPECT_FALSE(Apply(r, result));
    EXPECT_EQ(result.resultCode, kSqlInvalidArgument);
    // The read uses the same handle, before anything is committed, so P's row was already taken
    // back when the call returned.
    EXPECT_EQ(State("P"), -kSqlNotFound);

    // The close commits what is left of the caller's transaction, and the raw reads below then
    // show exactly what survived.
    ASSERT_EQ(PDBClose(h_), kSqlOk);
    h_ = nullptr;
    RawDb raw(PdbFile());
    EXPECT_EQ(raw.Rows("SELECT PayloadID FROM payloads"), std::vector<std::string>{"other"});
    EXPECT_EQ(raw.Rows("SELECT key, value FROM payload_data"), std::vector<std::string>{"caller|kept"});
}

TEST_F(PmmTest, InstalledConflictBlocksWithItsCode)
{
    AddPayload("rivalA", 2);  // declares a conflict with P
    AddPayload("rivalB", 2);  // named by P's own Conflicts
    AddPayload("idle", 0);    // not installed: never reported
    // The two rivals test both directions: rivalA names P in a stored relationship, while P names
    // rivalB in its own request.
    ASSERT_EQ(PDBAddDependency(h_, "rivalA", 0, "P"), kSqlOk);
    ASSERT_EQ(PDBAddDependency(h_, "idle", 0, "P"), kSqlOk);
    auto before = Snapshot();

    PackageManagementData r = Request("P");
    // "absent" has no payloads row, so declaring a conflict with it does not block the install.
    r.conflicts = {"rivalB", "absent"};
    PackageManagementResult result;
    EXPECT_FALSE(Apply(r, result));
    EXPECT_EQ(result.resultCode, kSqlConflict);
    // Blockers from both directions end up in one set. "idle" also declares a conflict with P but
    // is at state 0 and is left out.
    EXPECT_EQ(result.blockingPayloads, (Codes{"rivalA", "rivalB"}));
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(PmmTest, PayloadThatSomethingUpgradesIsRefused)
{
    AddPayload("newer", 2);
    // There is no upgrade record here: the declared type 1 relationship of an installed payload is
    // enough to refuse P.
    ASSERT_EQ(PDBAddDependency(h_, "newer", 1, "P"), kSqlOk);
    auto before = Snapshot();
    PackageManagementResult result;
    EXPECT_FALSE(Apply(Request("P"), result));
    EXPECT_EQ(result.blockingPayloads, Codes{"newer"});
    EXPECT_NE(result.resultCode, 0);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(PmmTest, RemovalIsSkippedWhileInstalledPayloadsDependOnIt)
{
    AddPayload("P", 2);
    AddPayload("user", 2);
    AddPayload("former", 0);
    ASSERT_EQ(PDBAddDependency(h_, "former", 3, "P"), kSqlOk);  // not installed: does not count
    // Starting at 9 makes the expected 0 meaningful, since the call must have written the count
    // itself.
    unsigned count = 9;
    ASSERT_EQ(PMMUtilities::CountInstalledDependents(h_, "P", count), kSqlOk);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(PDBAddDependency(h_, "user", 4, "P"), kSqlOk);
    ASSERT_EQ(PMMUtilities::CountInstalledDependents(h_, "P", count), kSqlOk);
    EXPECT_EQ(count, 1u);

    auto before = Snapshot();
    PackageManagementResult result;
    // A skipped removal still counts as success: the call returns true with result code 0 and
    // names P as the removed code, although the row stays. A caller cannot tell from the result
    // alone that nothing was deleted.
    EXPECT_TRUE(Apply(Request("P", PMMUtilities::kRemove), result));
    EXPECT_EQ(result.removedCode, "P");
    EXPECT_EQ(result.resultCode, 0);
    EXPECT_EQ(Snapshot(), before);

    // The session's own count decides when it is given.
    std::string asked;
    // The stored count is still 1 because of "user", but this counter returns 0. P is then
    // removed, so the given counter replaces the stored count instead of adding to it.
    auto none = [&](PDBHandle*, const std::string& code) {
        asked = code;
        return 0u;
    };
    EXPECT_TRUE(Apply(Request("P", PMMUtilities::kRemove), result, none));
    EXPECT_EQ(asked, "P");
    EXPECT_EQ(State("P"), -kSqlNotFound);
}

TEST_F(PmmTest, RemovalUndoesTheUpgradeChain)
{
    // B upgraded A, then C upgraded B.
    AddPayload("B", 2);
    AddPayload("C", 2);
    AddPayload("unrelated", 2);
    // A has no payloads row, only the record that B upgraded it. The chain to undo is C, then B,
    // then A.
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "A", "B"), kSqlOk);
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "B", "C"), kSqlOk);
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "X", "unrelated"), kSqlOk);
    ASSERT_EQ(PDBAddUserAction(h_, "C", "root"), kSqlOk);
    ASSERT_EQ(PDBAddUserAction(h_, "unrelated", "root"), kSqlOk);

    PackageManagementData r = Request("C", PMMUtilities::kRemove);
    PackageManagementResult result;
    ASSERT_TRUE(Apply(r, result));
    EXPECT_EQ(result.resultCode, 0);
    EXPECT_EQ(result.removedCode, "C");
    Commit();
    RawDb raw(PdbFile());
    // Removing C also takes the row of B, which C had upgraded.
    EXPECT_EQ(raw.Rows("SELECT PayloadID FROM payloads"), std::vector<std::string>{"unrelated"});
    // Both chain records are gone: B|C, which names C directly, and A|B, which is reached only by
    // going on from B.
    EXPECT_EQ(raw.Rows("SELECT * FROM upgraded_payloads"), std::vector<std::string>{"X|unrelated"});
    EXPECT_EQ(raw.Rows("SELECT product_id FROM user_actions"), std::vector<std::string>{"unrelated"});
}

// A removal whose last step fails reports it and leaves the database as it
// was, the payload still installed.
TEST_F(PmmTest, RemovalThatFailsHalfWayChangesNothing)
{
    AddPayload("B", 2);
    AddPayload("C", 2);
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "B", "C"), kSqlOk);
    ASSERT_EQ(PDBAddUserAction(h_, "C", "root"), kSqlOk);
    // The commit releases the handle's write lock; without it the raw connection could not create
    // the trigger.
    Commit();
    {
        RawDb raw(PdbFile());
        // The trigger makes deletes from upgraded_payloads fail while those from the other tables
        // still work, so the removal breaks partway. RAISE(ABORT) is reported as a constraint
        // error, hence the code expected below.
        raw.Exec("CREATE TRIGGER refuse BEFORE DELETE ON upgraded_payloads BEGIN SELECT RAISE(ABORT, 'no'); END");
    }
    auto before = Snapshot();

    PackageManagementResult result;
    EXPECT_FALSE(Apply(Request("C", PMMUtilities::kRemove), result));
    EXPECT_EQ(result.resultCode, kSqlConstraint);
    // C is still readable as installed through the same handle, so the removal has undone its
    // earlier steps and not just returned an error.
    EXPECT_EQ(State("C"), 2);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(PmmTest, UnknownActionIsRefused)
{
    PackageManagementResult result;
    // Action 3 is not a known action. The request is otherwise complete, so the action alone is
    // the reason for the refusal.
    EXPECT_FALSE(Apply(Request("P", 3), result));
    EXPECT_EQ(result.resultCode, kSqlInvalidArgument);
    EXPECT_EQ(State("P"), -kSqlNotFound);
    PDBSession session{h_, true};
    // The session overload takes the request by pointer, and a null one has to return false
    // instead of being dereferenced.
    EXPECT_FALSE(PMMUtilities::ApplyPackageManagementData(session, nullptr, result));
    auto shared = std::make_shared<PackageManagementData>(Request("S"));
    EXPECT_TRUE(PMMUtilities::ApplyPackageManagementData(session, shared, result));
    EXPECT_EQ(State("S"), 2);
}

TEST_F(PmmTest, HostileCodesAreStoredVerbatim)
{
    const std::string code = "P'); DELETE FROM payloads; --";
    PackageManagementData r = Request(code);
    // The key and the value carry quotes as well, so these columns are checked along with the
    // payload code.
    r.values = {{"key'; DROP TABLE payload_data; --", "value'"}};
    PackageManagementResult result;
    ASSERT_TRUE(Apply(r, result));
    Commit();
    RawDb raw(PdbFile());
    EXPECT_EQ(raw.Rows("SELECT PayloadID FROM payloads"), std::vector<std::string>{code});
    EXPECT_EQ(raw.Rows("SELECT key, value FROM payload_data"),
              std::vector<std::string>{"key'; DROP TABLE payload_data; --|value'"});
}

// Works on pairs in memory and needs no database, so it is a plain TEST and also runs where the
// fixture would skip.
TEST(UpgradeChain, FollowsPairsToTheEnd)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // ok tells whether the chain came to a clean end; end is the code reached, and it is set on
    // failure too. With A>B, A>D and D>E, starting at A takes the last pair, D, and stops there
    // with false, so E is not reached. With A>B, B>C and C>B, the walk stops at C because its next
    // step returns to B.
    struct Case {
        const char* name;
        Pairs pairs;
        const char* start;
        bool ok;
        const char* end;
    } cases[] = {
        {"nothing", {}, "A", true, "A"},
        {"straight", {{"A", "B"}, {"B", "C"}, {"X", "Y"}}, "A", true, "C"},
        {"from the middle", {{"A", "B"}, {"B", "C"}}, "B", true, "C"},
        {"two upgrades: the last, then stop", {{"A", "B"}, {"A", "D"}, {"D", "E"}}, "A", false, "D"},
        {"loop", {{"A", "B"}, {"B", "A"}}, "A", false, "B"},
        {"self", {{"A", "A"}}, "A", false, "A"},
        {"loop further on", {{"A", "B"}, {"B", "C"}, {"C", "B"}}, "A", false, "C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(PMMUtilities::FollowUpgradeChain(c.start, out, c.pairs), c.ok);
        EXPECT_EQ(out, c.end);
        // Builds the same pairs as the flat, null-terminated list that PDBGetUpgradedPayloads
        // returns, so both overloads are held to the same results. The pointers borrow from
        // c.pairs, which outlives the list.
        std::vector<const char*> flat;
        for (const auto& [o, u] : c.pairs) {
            flat.push_back(o.c_str());
            flat.push_back(u.c_str());
        }
        flat.push_back(nullptr);
        std::string fromFlat;
        EXPECT_EQ(PMMUtilities::FollowUpgradeChain(c.start, fromFlat, flat.data()), c.ok);
        EXPECT_EQ(fromFlat, c.end);
    }
    // A map holds one upgrade for each original, so the case of two upgrades cannot occur here.
    // This overload returns just the code reached: a start without an entry gives itself, and the
    // loop L>M>L stops at M.
    const std::map<std::string, std::string> map{{"A", "B"}, {"B", "C"}, {"L", "M"}, {"M", "L"}};
    EXPECT_EQ(PMMUtilities::FollowUpgradeChain(map, "A"), "C");
    EXPECT_EQ(PMMUtilities::FollowUpgradeChain(map, "Z"), "Z");
    EXPECT_EQ(PMMUtilities::FollowUpgradeChain(map, "L"), "M");
}

TEST_F(PmmTest, UpgradeQueriesOnTheDatabase)
{
    AddPayload("B", 2);
    AddPayload("C", 2);
    AddPayload("solo", 2);
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "A", "B"), kSqlOk);
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "B", "C"), kSqlOk);
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "L", "M"), kSqlOk);  // a loop left by broken records
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "M", "L"), kSqlOk);

    std::string latest;
    EXPECT_TRUE(PMMUtilities::GetLatestUpgrade(h_, "A", latest));
    EXPECT_EQ(latest, "C");
    // An empty code is refused, unlike an unknown one, which the equivalents query below answers
    // with success and an empty set.
    EXPECT_FALSE(PMMUtilities::GetLatestUpgrade(h_, "", latest));
    EXPECT_FALSE(PMMUtilities::GetLatestUpgrade(h_, "L", latest));  // ends, does not spin

    Codes notUpgraded;
    EXPECT_TRUE(PMMUtilities::GetNotUpgradedPayloads(h_, {"A", "B", "C", "solo", "L"}, notUpgraded));
    // A and B have upgrade records and drop out, as does L although its chain is a loop. C and
    // "solo" are nobody's original and remain.
    EXPECT_EQ(notUpgraded, (Codes{"C", "solo"}));
    // The set still holds two codes from the previous call, so the empty result shows that the
    // output is cleared and not added to.
    EXPECT_TRUE(PMMUtilities::GetNotUpgradedPayloads(h_, {}, notUpgraded));
    EXPECT_TRUE(notUpgraded.empty());

    Codes equivalents;
    // Installed payloads up the chain stand for a code, never those below it.
    EXPECT_TRUE(PMMUtilities::GetInstalledEquivalents(h_, "C", equivalents));
    EXPECT_EQ(equivalents, Codes{"C"});
    // B is installed itself and so is C, its upgrade, so both stand for B.
    EXPECT_TRUE(PMMUtilities::GetInstalledEquivalents(h_, "B", equivalents));
    EXPECT_EQ(equivalents, (Codes{"B", "C"}));
    // A has no payloads row and is not in its own result, but its chain leads through B and C.
    EXPECT_TRUE(PMMUtilities::GetInstalledEquivalents(h_, "A", equivalents));
    EXPECT_EQ(equivalents, (Codes{"B", "C"}));
    EXPECT_TRUE(PMMUtilities::GetInstalledEquivalents(h_, "L", equivalents));  // a loop ends
    EXPECT_TRUE(equivalents.empty());
    EXPECT_TRUE(PMMUtilities::GetInstalledEquivalents(h_, "nowhere", equivalents));
    EXPECT_TRUE(equivalents.empty());
    EXPECT_FALSE(PMMUtilities::GetInstalledEquivalents(h_, "", equivalents));

    std::map<std::string, std::string> map;
    EXPECT_TRUE(PMMUtilities::GetUpgradedPayloadMap(h_, map));
    // The loop's two records are kept as they are, so the map has four entries: A, B, L and M.
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map["A"], "B");

    ASSERT_EQ(PDBAddDependency(h_, "C", 1, "B"), kSqlOk);
    Codes upgrading;
    EXPECT_TRUE(PMMUtilities::GetUpgradingPayloads(h_, "B", upgrading));
    EXPECT_EQ(upgrading, Codes{"C"});
    // A payload that nothing upgrades gives success with an emptied set, and C from the previous
    // call must not linger.
    EXPECT_TRUE(PMMUtilities::GetUpgradingPayloads(h_, "solo", upgrading));
    EXPECT_TRUE(upgrading.empty());
}

TEST_F(PmmTest, SupersededPayloads)
{
    AddPayload("v1", 2);
    AddPayload("v0", 2);
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "v0", "v1"), kSqlOk);  // v0 was upgraded already
    PackageManagementData r = Request("v2");
    // Each of the three names is a different case: v0 is already recorded as upgraded, v1 is
    // installed and still current, and "absent" has no row. Only v1 is left for v2 to supersede.
    r.upgrades = {"v0", "v1", "absent"};
    Codes out;
    ASSERT_TRUE(PMMUtilities::GetSupersededPayloads(h_, r, out));
    EXPECT_EQ(out, Codes{"v1"});

    // A payload that has itself been upgraded supersedes nothing.
    ASSERT_EQ(PDBAddUpgradedPayload(h_, "v2", "v3"), kSqlOk);
    ASSERT_TRUE(PMMUtilities::GetSupersededPayloads(h_, r, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(PmmTest, UserActionHelpers)
{
    EXPECT_TRUE(PMMUtilities::RecordUserAction(h_, "product", "root"));
    // An action needs an actor and a removal needs a product: empty texts are refused before the
    // valid removal below runs.
    EXPECT_FALSE(PMMUtilities::RecordUserAction(h_, "product", ""));
    EXPECT_FALSE(PMMUtilities::RemoveProductUserActions(h_, ""));
    EXPECT_TRUE(PMMUtilities::RemoveProductUserActions(h_, "product"));
    const char** rows = nullptr;
    // An empty table is reported as kSqlNotFound, which confirms that the one recorded action is
    // gone.
    EXPECT_EQ(PDBGetUserActions(h_, &rows), kSqlNotFound);
}

TEST_F(PmmTest, InstalledRecordReadsEverythingStored)
{
    PackageManagementData r = Request("P");
    r.version = "12.1.0.44";
    r.conflicts = {"rival"};
    r.upgrades = {"older"};
    // The third relationship runs the other way: "pack" is its owner and P the payload it names.
    // The record must therefore read type 7 by dependents to find its language packs, and types 2
    // and 6 by what P itself declares.
    r.extraRelationships = {{"P", "needed", 2}, {"P", "target", 6}, {"pack", "P", 7}};
    r.values = {{"installedLanguages", "en_US,fr_FR"}};
    // The row must exist before the request is applied, because the insert trigger refuses a
    // relationship whose owner has none.
    AddPayload("pack", 0);
    PackageManagementResult result;
    ASSERT_TRUE(Apply(r, result));
    // The request stored no INSTALLDIR in domain 0, so the record has to take the folder from
    // domain 5.
    ASSERT_EQ(PDBSetPayloadValue(h_, "P", 5, "INSTALLDIR", "/Applications/From Properties"), kSqlOk);

    auto record = LoadInstalledPayloadRecord(h_, "P");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->payloadCode, "P");
    EXPECT_EQ(record->product.productFamily, "Family");
    EXPECT_EQ(record->product.productName, "Product P");
    EXPECT_EQ(record->product.version, FourPartVersion(12, 1, 0, 44));
    EXPECT_EQ(record->signature, "Created 2026");
    EXPECT_EQ(record->installState, 2);
    EXPECT_GT(record->installTime, 0);
    EXPECT_EQ(record->installedLanguages, "en_US,fr_FR");
    EXPECT_EQ(record->installDir, "/Applications/From Properties");
    EXPECT_EQ(record->conflictCodes, std::vector<std::string>{"rival"});
    EXPECT_EQ(record->upgradeCodes, std::vector<std::string>{"older"});
    EXPECT_EQ(record->requireCodes, std::vector<std::string>{"needed"});
    EXPECT_EQ(record->patchCodes, std::vector<std::string>{"target"});
    EXPECT_EQ(record->langPackParents, Codes{"pack"});

    // Domain 0 wins over domain 5.
    ASSERT_EQ(PDBSetPayloadValue(h_, "P", 0, "INSTALLDIR", "/Applications/Own"), kSqlOk);
    PDBSession session{h_, true};
    // Loads the record through the session overload, after a folder has been stored in both
    // domains.
    record = LoadInstalledPayloadRecord(session, "P");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->installDir, "/Applications/Own");

    // A payload without a row and a null handle both give a null record, so callers have to check
    // the pointer before using it.
    EXPECT_EQ(LoadInstalledPayloadRecord(h_, "absent"), nullptr);
    EXPECT_EQ(LoadInstalledPayloadRecord(nullptr, "P"), nullptr);
}

}  // namespace
