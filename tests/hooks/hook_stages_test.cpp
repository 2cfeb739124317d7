// The hook stages inside a running installer session: a payload's
// "customaction.data" (the recording stand-in) copied to its working copy at
// the system check and called at each stage with the right mode and flag,
// and what the install loop does with a pre-payload result.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "setup/engine/CustomHookLibrary.h"
#include "setup/engine/CustomHooks.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SessionHelpers.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/SetupWiring.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PDB.h"
#include "tests/payload_session/InstallSourceFixture.h"

namespace fs = std::filesystem;
using payload_session_test::InstallSource;
using payload_session_test::PrivateRoot;
using payload_session_test::ProxyText;
using payload_session_test::ReadText;

namespace {

const std::string kCode = "{HOOK-1}";

// Test fixture that puts one suite with one hooked payload into a temporary root and starts an
// installer session on it. The tests drive the hook stages by hand, either through RunCustomHook,
// where they pass the mode and flag, or through the session's RunCustomAction, which takes the
// mode from the payload's action and the flag from its result.
class HookStages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sessions are process-wide, so what an earlier test left is ended before a new one is
        // built.
        EndInstallerSession();
        EndSession();
        // The services are copied before WireSetup runs, so that TearDown can put back what was
        // there before this test.
        saved = SetupApp::GetServices();
        WireSetup();
        source.AddSuite("{HOOK}");
        source.AddPayload("{HOOK}", Code(), ProxyText(Code(), "Hooked", "1.0", "HOOKED"), "HOOKED", true);
        // The database has to be on disk before SetupApp is made on the folder and the session is
        // read from it.
        source.WriteDatabase();
        app = std::make_unique<SetupApp>(FileSystemPath(source.Folder()));
        ASSERT_TRUE(app->ParseArguments({"Setup"}));
        session = GetInstallerSession();
        root.ErrorLog()->SetLogFilePath(root.LogPath());  // the session names its own log
        // Each payload in the session data gets a record, entered under its code in both maps. The
        // record is given a plain pointer, while the data stays owned by the session data table.
        for (auto& [code, data] : session->GetSessionDataTable().payloads) {
            SessionPayload* record = session->CreateRecord(code);
            ASSERT_TRUE(record->SetSessionData(data.get()));
            session->GetAllRecords()[code] = record;
            session->GetSessionPayloads()[code] = record;
        }
        // at() throws when the code is missing, so a broken set-up stops here and no test runs
        // with a null payload.
        payload = session->GetAllRecords().at(Code());
        session->GetSessionProperties()["hookStandInRecord"] = calls;
    }
    // Undoes SetUp: the session ends while the application object still exists, and the saved
    // services return last.
    void TearDown() override
    {
        EndInstallerSession();
        app.reset();
        EndSession();
        SetupApp::GetServices() = saved;
    }

    // The hooked payload's code.
    virtual std::string Code() const { return kCode; }
    std::string PayloadFolder() const { return source.PayloadsFolder() + "/HOOKED"; }
    // Overwriting lets one test ship several libraries in turn for the same payload.
    void ShipLibrary(const std::string& library)
    {
        fs::copy_file(library, PayloadFolder() + "/customaction.data", fs::copy_options::overwrite_existing);
    }
    std::string WorkingCopy() const { return GetPayloadUninstallDataPath(Code()).GetString(); }
    // Built anew on each call from the current session properties, so a property has to be set
    // before this is called to reach the hook.
    std::map<std::string, std::string> Properties()
    {
        std::map<std::string, std::string> out;
        payload->BuildPayloadProperties(session->GetSessionProperties(), out);
        return out;
    }
    // "stage mode flag" of every recorded call, in order.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> out;
        std::istringstream in(ReadText(calls));
        // The record also holds "prop" lines, which do not match the format and are passed over. A
        // line "call stage=1 mode=2 flag=0" becomes "1 2 0".
        for (std::string line; std::getline(in, line);) {
            int stage, mode, flag;
            if (std::sscanf(line.c_str(), "call stage=%d mode=%d flag=%d", &stage, &mode, &flag) == 3)
                out.push_back(std::to_string(stage) + " " + std::to_string(mode) + " " + std::to_string(flag));
        }
        return out;
    }
    // Gives the payload a finished result for the post-payload stage to judge: 0 counts as
    // success, and a status such as 2 leads to the roll-back call.
    void SetResult(int status)
    {
        OperationResult result;
        result.status = status;
        result.percent = 100;
        payload->SetOperationResult(&result);
    }

    // Must stay the first member: source and calls are initialised from root.Path(), and members
    // are initialised in the order they are declared.
    PrivateRoot root;
    InstallSource source{root.Path() + "/src"};
    std::string calls = root.Path() + "/hook-calls.txt";
    SetupApp::Services saved;
    std::unique_ptr<SetupApp> app;
    // Neither this pointer nor payload owns anything. Both are good only until
    // EndInstallerSession.
    InstallerSession* session = nullptr;
    SessionPayload* payload = nullptr;
};

TEST_F(HookStages, AnInstallCopiesTheLibraryAndCallsEveryStage)
{
    ShipLibrary(HOOK_SAMPLE);
    const auto props = Properties();
    // The system check comes first because it makes the working copy that the later stages load.
    EXPECT_EQ(RunCustomHook(kCode, 0, props, root.ErrorLog(), kHookStageSystemCheck, 0), 0);
    // The working copy is ours and nobody else can write it.
    struct stat st;
    // lstat does not follow links, so a symbolic link in the copy's place would fail the
    // regular-file check below.
    ASSERT_EQ(::lstat(WorkingCopy().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The mask drops the file type bits. 0644 lets the owner write and all others only read.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    EXPECT_EQ(RunCustomHook(kCode, 0, props, root.ErrorLog(), kHookStagePreSession, 0), 0);
    // Action 0 is the install. RunCustomAction passes it on as the mode, the second number in each
    // recorded call.
    payload->SetAction(0);
    EXPECT_TRUE(session->RunCustomAction(*payload, kHookStagePrePayload));
    // A hook answer of 0 leaves the payload without a result, so the install itself still has to
    // provide one.
    EXPECT_EQ(payload->GetOperationResult(), nullptr);
    SetResult(0);
    EXPECT_TRUE(session->RunCustomAction(*payload, kHookStagePostPayload));
    EXPECT_EQ(RunCustomHook(kCode, 0, props, root.ErrorLog(), kHookStagePostSession, 0), 0);
    // The stage numbers do not follow the order of the calls: the pre-session stage is 3 but runs
    // before the pre-payload stage, which is 1.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"0 0 0", "3 0 0", "1 0 0", "2 0 0", "4 0 0"}));
    // The payload's identity reaches the hook.
    EXPECT_NE(ReadText(calls).find("prop VelmoCode=" + kCode), std::string::npos);
    // One line for each of the five calls above.
    EXPECT_EQ(root.LogLinesWith("Custom action return code: 0"), 5);
    EXPECT_EQ(root.LogLinesWith("stand-in hook stage 2 mode 0 flag 0"), 1);  // the log callback
    // An install keeps the copy for a later removal.
    EXPECT_TRUE(fs::exists(WorkingCopy()));
}

TEST_F(HookStages, RepairModeAndRollBackAfterAFailure)
{
    ShipLibrary(HOOK_SAMPLE);
    payload->SetAction(1);
    EXPECT_EQ(RunCustomHook(kCode, 1, Properties(), root.ErrorLog(), kHookStageSystemCheck, 0), 0);
    EXPECT_TRUE(session->RunCustomAction(*payload, kHookStagePrePayload));
    // A status other than 0 turns the post-payload stage into a roll-back: the hook is called with
    // the pre-payload stage 1 again, this time with flag 1, and stage 2 is not called.
    SetResult(2);
    EXPECT_TRUE(session->RunCustomAction(*payload, kHookStagePostPayload));
    // No result at all counts as a failure too.
    payload->SetOperationResult(nullptr);
    EXPECT_TRUE(session->RunCustomAction(*payload, kHookStagePostPayload));
    // The last two entries come from the two post-payload calls, one with status 2 and one without
    // a result.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"0 1 0", "1 1 0", "1 1 1", "1 1 1"}));
    EXPECT_EQ(root.LogLinesWith("Calling the ROLLBACK custom action code for pre-repair"), 2);
}

TEST_F(HookStages, APrePayloadResultSkipsOrFailsThePayload)
{
    // One row for each outcome of the pre-payload stage. A status of -1 means that no result may
    // be set, and logged is then null because it is not read. Answer 0 goes on, 5 skips and 1
    // fails. A file that cannot be loaded fails the payload whatever the answer, while a library
    // without the entry point goes on even with answer 1, as nothing is called.
    struct Case {
        const char* library;
        const char* result;  // the stand-in's answer
        bool goesOn;
        int status;
        const char* logged;
    } cases[] = {
        {HOOK_SAMPLE, "0", true, -1, nullptr},
        {HOOK_SAMPLE, "5", false, kOperationSkippedByHook, "DW029: Custom Action for payload"},
        {HOOK_SAMPLE, "1", false, kOperationFailed, "DW030: Custom Action for payload"},
        {HOOK_NOT_LIBRARY, "0", false, kOperationFailed, "Custom action return code: 65535"},
        {HOOK_NO_ENTRY, "1", true, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " answering " + c.result);
        // Cleared so that the result of the row before cannot pass for this row's.
        payload->SetOperationResult(nullptr);
        ShipLibrary(c.library);
        payload->SetAction(0);
        // The ".1" limits the answer to stage 1, so the system check below still returns 0 when
        // the answer is 1 or 5.
        session->GetSessionProperties()["hookStandInResult.1"] = c.result;
        ASSERT_EQ(RunCustomHook(kCode, 0, Properties(), root.ErrorLog(), kHookStageSystemCheck, 0),
                  std::string(c.library) == HOOK_NOT_LIBRARY ? kCustomHookLoadFailed : 0);
        EXPECT_EQ(session->RunCustomAction(*payload, kHookStagePrePayload), c.goesOn);
        if (c.status < 0) {
            EXPECT_EQ(payload->GetOperationResult(), nullptr);
        } else {
            ASSERT_NE(payload->GetOperationResult(), nullptr);
            EXPECT_EQ(payload->GetOperationResult()->status, c.status);
            EXPECT_EQ(payload->GetOperationResult()->percent, 100);
            // The log is shared by all rows and keeps growing, so the check asks for at least one
            // line, not an exact count.
            EXPECT_GE(root.LogLinesWith(c.logged), 1) << root.LogText();
        }
    }
}

TEST_F(HookStages, ARemovalUsesTheInstallsCopyAndDeletesItAfterThePayload)
{
    ShipLibrary(HOOK_SAMPLE);
    // An install's system check runs first, to leave the working copy that the removal needs.
    ASSERT_EQ(RunCustomHook(kCode, 0, Properties(), root.ErrorLog(), kHookStageSystemCheck, 0), 0);
    // The media no longer has the library: a removal does not copy, it loads
    // what the install left.
    fs::remove(PayloadFolder() + "/customaction.data");
    payload->SetAction(2);
    EXPECT_EQ(RunCustomHook(kCode, 2, Properties(), root.ErrorLog(), kHookStageSystemCheck, 0), 0);
    EXPECT_TRUE(session->RunCustomAction(*payload, kHookStagePrePayload));
    SetResult(0);
    // The copy has to last until the post-payload call, which still loads it and deletes it only
    // afterwards.
    EXPECT_TRUE(fs::exists(WorkingCopy()));
    EXPECT_TRUE(session->RunCustomAction(*payload, kHookStagePostPayload));
    EXPECT_FALSE(fs::exists(WorkingCopy()));
    // The first entry is the install's system check; the other three, with mode 2, belong to the
    // removal.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"0 0 0", "0 2 0", "1 2 0", "2 2 0"}));
    // With the copy gone, later stages run nothing.
    EXPECT_EQ(RunCustomHook(kCode, 2, Properties(), root.ErrorLog(), kHookStagePostSession, 0), 0);
    // The 0 returned above came without a call: the record still has its four entries.
    EXPECT_EQ(Calls().size(), 4u);
}

TEST_F(HookStages, TheMasterPayloadsCopyGoesAfterThePostSessionOnceUnrecorded)
{
    ShipLibrary(HOOK_SAMPLE);
    ASSERT_EQ(RunCustomHook(kCode, 0, Properties(), root.ErrorLog(), kHookStageSystemCheck, 0), 0);
    // These two members make the payload the master one, whose copy must outlive its own
    // post-payload stage because the post-session stage still loads it.
    app->masterProduct = true;
    app->masterProductId = kCode;
    PDBHandle* pdb = nullptr;
    ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
    // As long as this row exists the payload counts as installed, and the post-session stage keeps
    // the copy.
    ASSERT_EQ(PDBAddPayload(pdb, kCode.c_str(), "Suite", "Hooked", "1.0", "2010-03-03", nullptr, nullptr), kSqlOk);
    ASSERT_EQ(PDBClose(pdb), kSqlOk);

    EXPECT_EQ(RunCustomHook(kCode, 2, Properties(), root.ErrorLog(), kHookStagePostPayload, 0), 0);
    EXPECT_TRUE(fs::exists(WorkingCopy()));  // not at the payload's end
    EXPECT_EQ(RunCustomHook(kCode, 2, Properties(), root.ErrorLog(), kHookStagePostSession, 0), 0);
    EXPECT_TRUE(fs::exists(WorkingCopy()));  // still recorded
    ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
    ASSERT_EQ(PDBDeletePayload(pdb, kCode.c_str()), kSqlOk);
    ASSERT_EQ(PDBClose(pdb), kSqlOk);
    EXPECT_EQ(RunCustomHook(kCode, 2, Properties(), root.ErrorLog(), kHookStagePostSession, 1), 0);
    EXPECT_TRUE(fs::exists(WorkingCopy()));  // a roll-back call never cleans up
    // Now everything needed for the clean-up holds: removal mode, post-session stage, no row in
    // the database and flag 0.
    EXPECT_EQ(RunCustomHook(kCode, 2, Properties(), root.ErrorLog(), kHookStagePostSession, 0), 0);
    EXPECT_FALSE(fs::exists(WorkingCopy()));
}

TEST_F(HookStages, NoLibraryNoHookAndBadCodesAreRefused)
{
    // Nothing shipped: no copy, no call, the payload goes on.
    EXPECT_EQ(RunCustomHook(kCode, 0, Properties(), root.ErrorLog(), kHookStageSystemCheck, 0), 0);
    EXPECT_FALSE(fs::exists(WorkingCopy()));
    payload->SetAction(0);
    EXPECT_TRUE(session->RunCustomAction(*payload, kHookStagePrePayload));
    EXPECT_TRUE(Calls().empty());
    // The return code line is written only when a hook was tried, so a payload without a library
    // leaves none.
    EXPECT_EQ(root.LogLinesWith("Custom action return code"), 0);
    // A code that would name a file elsewhere runs nothing and copies nothing.
    EXPECT_EQ(RunCustomHook("../escape", 0, {}, root.ErrorLog(), kHookStageSystemCheck, 0), kCustomHookLoadFailed);
    // "<code>.data" with "../escape" would resolve to this path, one level above the uninstall
    // folder.
    EXPECT_FALSE(fs::exists(GetCommonUninstallFolder().GetParent().GetString() + "/escape.data"));
    // Without an application object no hook runs.
    ShipLibrary(HOOK_SAMPLE);
    // From here payload is no longer usable, which is why the call below builds its property map
    // by hand and does not use Properties().
    EndInstallerSession();
    app.reset();
    EXPECT_EQ(RunCustomHook(kCode, 0, {{"hookStandInRecord", calls}}, root.ErrorLog(), kHookStageSystemCheck, 0), 0);
    // The library was shipped and the record file named, so only the missing application object
    // can explain the empty record.
    EXPECT_TRUE(Calls().empty());
}

// A code of 255 bytes, too long for "<code>.data" to fit a file name.
class HookStagesOfALongCode : public HookStages {
protected:
    // The two braces and 253 letters make 255 bytes, and ".data" would bring the name to 260.
    // SetUp runs after construction, so its calls to Code() reach this override and the whole
    // fixture is built on the long code.
    std::string Code() const override { return "{" + std::string(253, 'H') + "}"; }
};

// Its hooks run as any code's: copied at the install's system check, called
// at every stage, loaded again by the removal and deleted after it.
TEST_F(HookStagesOfALongCode, AnInstallAndARemovalRunItsHooks)
{
    const std::string code = Code();
    ShipLibrary(HOOK_SAMPLE);
    EXPECT_EQ(RunCustomHook(code, 0, Properties(), root.ErrorLog(), kHookStageSystemCheck, 0), 0);
    EXPECT_TRUE(fs::exists(WorkingCopy()));
    payload->SetAction(0);
    EXPECT_TRUE(session->RunCustomAction(*payload, kHookStagePrePayload));
    SetResult(0);
    EXPECT_TRUE(session->RunCustomAction(*payload, kHookStagePostPayload));
    EXPECT_TRUE(fs::exists(WorkingCopy())) << "kept for the removal";

    // With the shipped file gone, the removal can succeed only if it finds the install's copy
    // under the same name again.
    fs::remove(PayloadFolder() + "/customaction.data");
    payload->SetAction(2);
    EXPECT_EQ(RunCustomHook(code, 2, Properties(), root.ErrorLog(), kHookStageSystemCheck, 0), 0);
    EXPECT_TRUE(session->RunCustomAction(*payload, kHookStagePrePayload));
    SetResult(0);
    EXPECT_TRUE(session->RunCustomAction(*payload, kHookStagePostPayload));
    EXPECT_FALSE(fs::exists(WorkingCopy()));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"0 0 0", "1 0 0", "2 0 0", "0 2 0", "1 2 0", "2 2 0"}));
    // The hook is given the whole code, even though a file name cannot hold it with its ending.
    EXPECT_NE(ReadText(calls).find("prop VelmoCode=" + code), std::string::npos);
    // Three calls for the install and three for the removal.
    EXPECT_EQ(root.LogLinesWith("Custom action return code: 0"), 6);
}

}  // namespace
