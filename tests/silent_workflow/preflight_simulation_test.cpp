// The preflight simulation over a real session and a real payload database:
// what it writes and keeps, the preserved copies, the results it leaves in
// the records, and how the workflow drops them before the real run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "setup/engine/PreflightSimulation.h"
#include "setup/engine/SilentWorkflowResults.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadAction.h"
#include "tests/payload_policy/PolicySessionFixture.h"

using namespace policy_test;

namespace {

// Each test describes payloads and installed rows, starts a session from them, runs
// SimulatePayloadOperations and then compares two places: the operation results on the session's
// records and the install states in the payload database. PdbState opens the database anew for
// each look, so it sees what the simulation left on disk, not what a session remembers. Payloads
// and installed rows are declared before Start, and PayloadPolicyInit runs before a test overrides
// an action with SetAction. DropSimulatedResults comes last, as the step between the simulation
// and a real run.
class SimulationTest : public PolicySession {
protected:
    // The install state the payload database holds for the code; -1 without a row.
    static int PdbState(const std::string& code)
    {
        // A database that cannot be opened gives -2, so it is not mistaken for a missing row.
        PDBHandle* pdb = nullptr;
        if (PDBOpen(&pdb) != kSqlOk)
            return -2;
        int state = 0;
        // A lookup that succeeds but leaves the state at 0 counts as no row too.
        const bool found = PDBGetInstallState(pdb, code.c_str(), &state) == kSqlOk && state != 0;
        PDBClose(pdb);
        return found ? state : -1;
    }
    std::string PdbPath() const { return root.Path() + "/Library/Application Support/Velmo/tesk/pdb.db"; }
    static int Status(SessionPayload* record)
    {
        // A record without a result gives -1, so a comparison fails with a readable value where
        // reading the status would dereference null.
        const OperationResult* r = record->GetOperationResult();
        return r ? r->status : -1;
    }
};

// The parameter is the text of the "simulationMode" property.
class SimulationModeTest : public SimulationTest, public ::testing::WithParamInterface<const char*> {};

// Just the exact text "1" keeps the rows; "yes" behaves like "0" and like a property that was
// never set.
TEST_P(SimulationModeTest, WritesAreRolledBackUnlessSimulationModeIsOne)
{
    const std::string mode = GetParam();
    Payload("{MAIN}", "Prod");
    Payload("{APP}", "App");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    // "absent" is a marker of this test: the property is then not set at all.
    if (mode != "absent")
        s->GetSessionProperties()["simulationMode"] = mode;
    const bool keep = mode == "1";

    EXPECT_EQ(SimulatePayloadOperations(s), 0);
    EXPECT_TRUE(s->simulating.load());
    // The records report success in all four modes, even where the rows are rolled back, so a
    // result alone does not show that the database kept anything.
    EXPECT_EQ(Status(Record("{MAIN}")), kOperationSuccess);
    EXPECT_EQ(Status(Record("{APP}")), kOperationSuccess);
    EXPECT_EQ(PdbState("{APP}"), keep ? kPDBInstalled : -1);
    EXPECT_EQ(PdbState("{MAIN}"), keep ? kPDBInstalled : -1);
    // Neither database may keep its preserved copy, whether the writes stayed or were undone: a
    // leftover would be restored by the next simulation, as the test after this one shows.
    EXPECT_FALSE(std::filesystem::exists(PdbPath() + "_preserved"));
    EXPECT_FALSE(
        std::filesystem::exists(root.Path() + "/Library/Application Support/Velmo/Velmo PCD/pcd.db_preserved"));

    // With "1" the call returns false and the results stay on the records; in the other modes it
    // returns true and they are cleared.
    EXPECT_EQ(DropSimulatedResults(s), !keep);
    EXPECT_EQ(Record("{APP}")->GetOperationResult() == nullptr, !keep);
}

INSTANTIATE_TEST_SUITE_P(Modes, SimulationModeTest, ::testing::Values("absent", "0", "yes", "1"));

TEST_F(SimulationTest, ALeftoverPreservedCopyIsRestoredFirst)
{
    Payload("{MAIN}", "Prod");
    Payload("{APP}", "App");
    Installed("{GONE}", "Gone");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    // An interrupted run left the copy it took while {GONE} was recorded;
    // the database itself has lost the row since.
    std::filesystem::copy_file(PdbPath(), PdbPath() + "_preserved");
    {
        PDBHandle* pdb = nullptr;
        ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
        // The row goes from the live file alone, so {GONE} can come back only out of the copy.
        ASSERT_EQ(PDBDeletePayload(pdb, "{GONE}"), kSqlOk);
        PDBClose(pdb);
    }
    ASSERT_EQ(PdbState("{GONE}"), -1);
    SimulatePayloadOperations(s);
    EXPECT_EQ(PdbState("{GONE}"), kPDBInstalled);
    // The run's own writes are rolled back as well: restoring the old copy does not replace the
    // undoing of this simulation.
    EXPECT_EQ(PdbState("{APP}"), -1);
    EXPECT_FALSE(std::filesystem::exists(PdbPath() + "_preserved"));
}

TEST_F(SimulationTest, AFailedWriteFailsItsDependentsUntilTheResultsAreDropped)
{
    Payload("{MAIN}", "Prod");
    Payload("{LIB}", "Lib");
    // The critical dependency is what carries the failure of {LIB} over to {APP}.
    Payload("{APP}", "App", Dependencies({Dependency("Critical", "Lib")}));
    Payload("{NEWLIB}", "NewLib");
    // The payload database says a newer payload has upgraded {LIB}: its rows
    // cannot be written, so the simulation fails it.
    Installed("{NEWLIB}", "NewLib", kPDBNotInstalled);
    // The upgrading payload comes first in the pair, the upgraded one second.
    pdbUpgrades.push_back({"{NEWLIB}", "{LIB}"});
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    // The actions are set by hand after the policy ran, so the outcome does not hang on what it
    // chose. {NEWLIB} gets none, as it is here only to block {LIB}.
    for (const char* code : {"{MAIN}", "{LIB}", "{APP}"})
        Record(code)->SetAction(kPayloadActionInstall);
    Record("{NEWLIB}")->SetAction(kPayloadActionNone);

    SimulatePayloadOperations(s);
    EXPECT_EQ(Status(Record("{LIB}")), kOperationFailed);
    ASSERT_NE(Record("{LIB}")->GetOperationResult(), nullptr);
    // The failed result names the blocking payload by its code, not just the failure.
    EXPECT_EQ(Record("{LIB}")->GetOperationResult()->packageManagement.blockingPayloads,
              (std::set<std::string>{"{NEWLIB}"}));
    EXPECT_EQ(Record("{APP}")->GetFailedCritical().size(), 1u);
    EXPECT_EQ(Status(Record("{APP}")), kOperationSuccess) << "its own write replaced the queue's status 8";

    // The real run starts clean: nothing failed yet, nothing installed yet.
    ASSERT_TRUE(DropSimulatedResults(s));
    // Every record is checked, not only {LIB} and {APP}: a failed dependency left in one of the
    // three sets would carry the simulated failure into the real run.
    for (const auto& [code, record] : s->GetAllRecords()) {
        EXPECT_EQ(record->GetOperationResult(), nullptr) << code;
        EXPECT_TRUE(record->GetFailedCritical().empty()) << code;
        EXPECT_TRUE(record->GetFailedRequired().empty()) << code;
        EXPECT_TRUE(record->GetFailedRecommended().empty()) << code;
    }
}

TEST_F(SimulationTest, PayloadsTheLoopNeverReachedAreNotReportedInstalled)
{
    Payload("{MAIN}", "Prod");
    Payload("{A}", "A");
    Payload("{B}", "B");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    SimulatePayloadOperations(s);
    // Without this, {A} and {B} would still carry the simulated success and look as if the loop
    // had handled them.
    DropSimulatedResults(s);
    // The loop ran the driver, then the parent cancelled.
    OperationResult done;
    done.status = kOperationSuccess;
    Record("{MAIN}")->SetOperationResult(&done);
    const PayloadOutcomes o = ClassifyPayloadOutcomes(*s, nullptr);
    EXPECT_EQ(o.install, "install:{MAIN}");
    // {A} and {B} have no result, so they are listed as cancelled, joined by a comma behind the
    // one prefix.
    EXPECT_EQ(o.cancel, "cancel:{A},{B}");
}

TEST_F(SimulationTest, ARunMixingInstallsAndRemovalsSimulatesNothing)
{
    Payload("{MAIN}", "Prod");
    Payload("{NEW}", "New");
    Payload("{OLD}", "Old");
    Installed("{OLD}", "Old");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    // One install and one removal are forced by hand to make the mixed run.
    Record("{NEW}")->SetAction(kPayloadActionInstall);
    Record("{OLD}")->SetAction(kPayloadActionRemove);
    // The return value is 0 here as well, so a caller cannot tell from it that nothing was
    // simulated; the missing results and the single DW015 line show it.
    EXPECT_EQ(SimulatePayloadOperations(s), 0);
    for (const auto& [code, record] : s->GetAllRecords())
        EXPECT_EQ(record->GetOperationResult(), nullptr) << code;
    // The removal did not reach the database: {OLD} keeps the row it had before the run.
    EXPECT_EQ(PdbState("{OLD}"), kPDBInstalled);
    EXPECT_EQ(
        LogLines("DW015: InstallOperationsQueue: Installing and removing payloads in the same run is not supported"),
        1);
}

}  // namespace
