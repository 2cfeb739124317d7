// The operation for installed payloads of the suite's own type: database-only
// installs, repairs (physical or database-only), removals and their refusals,
// on real worker threads with the stand-in engine and a real pdb.db.
#include <gtest/gtest.h>
#include <unistd.h>

#include "setup/engine/ModifyInstalledPayloadOperation.h"
#include "setup/engine/PayloadTypeDispatch.h"
#include "setup/engine/UIRequests.h"
#include "setup/engine/ZEBLoader.h"
#include "tests/payload_operations/OperationsTestSupport.h"

using namespace optest;

namespace {

// Every test runs with a freshly unloaded engine. InstallCore prepares a payload that is both on
// disk and in the database, and Modify builds the operation under test for it.
class ModifyInstalled : public OperationsTest {
protected:
    void SetUp() override
    {
        OperationsTest::SetUp();
        ZEBLoader::UnloadAll();
    }
    void TearDown() override
    {
        ZEBLoader::UnloadAll();
        OperationsTest::TearDown();
    }
    // Installed through the engine and recorded as the bookkeeping does.
    void InstallCore()
    {
        WriteCorePayload();
        const Properties p{
            {"INSTALLDIR", installDir}, {"velmoCode", kCode}, {"mediaPath", media}, {"payloadType", "SQLite"}};
        // The files are put in place through the dispatch by payload type, without the install
        // operation, so these tests do not depend on that class. The lambda borrows `p`, which
        // must therefore outlive the run.
        Outcome out = RunOperation(std::make_shared<BodyOperation>(
            [&p](ThreadOperation* op) { return InstallPayloadByType(p, op, nullptr); }));
        // A fatal assertion returns from this helper only, and then the payload is not recorded
        // either.
        ASSERT_EQ(out.status, 0) << out.log;
        RecordCoreInstalled();
    }
    // The default local copy is a path that does not exist, so a test that needs a repair source
    // has to name one. The empty string is the override file, and the final false leaves skipping
    // the relocation off.
    static std::shared_ptr<ModifyInstalledPayloadOperation> Modify(int action, const std::string& session,
                                                                   const std::string& localCopy = "/nonexistent",
                                                                   const Properties& options = {})
    {
        return std::make_shared<ModifyInstalledPayloadOperation>(kCode, session, action, localCopy, "", options, false);
    }
};

TEST_F(ModifyInstalled, RemovalRunsTheEngineUnlessInstalledPayloadsDependOnIt)
{
    InstallCore();
    const std::string dependent = "{0PE12A70-0000-4000-8000-00000000000D}";
    RecordInstalled(dependent, {}, "{5E55-1}");
    PDBHandle* handle = nullptr;
    ASSERT_EQ(PDBOpen(&handle), kSqlOk);
    // A type 3 entry from the dependent to this payload is what holds the removal back.
    ASSERT_EQ(PDBAddDependency(handle, dependent.c_str(), 3, kCode), kSqlOk);
    ASSERT_EQ(PDBClose(handle), kSqlOk);

    // Holding back is not a failure: the run ends with result 0 and status 0, the files stay, and
    // the session is still recorded. The missing uninstall result line shows that the engine was
    // not asked.
    Outcome kept = RunOperation(Modify(2, "{5E55-2}"));
    EXPECT_EQ(kept.result, 0);
    EXPECT_EQ(kept.status, 0);
    EXPECT_TRUE(FilesInstalledIn(installDir));
    EXPECT_FALSE(kept.Logged("Physical payload uninstall result")) << kept.log;
    EXPECT_TRUE(kept.Logged(std::string("Session {5E55-2} modify request for VelmoCode: ") + kCode));
    EXPECT_EQ(Value(kCode, kPDBPayloadDomain, "mostRecentSessionID"), "{5E55-2}");

    // Once the dependent is gone the payload goes.
    ASSERT_EQ(PDBOpen(&handle), kSqlOk);
    // Deleting the dependent's payload is enough to release this one; its type 3 entry is not
    // taken away separately.
    ASSERT_EQ(PDBDeletePayload(handle, dependent.c_str()), kSqlOk);
    ASSERT_EQ(PDBClose(handle), kSqlOk);
    auto remove = Modify(2, "{5E55-3}");
    Outcome removed = RunOperation(remove);
    EXPECT_EQ(removed.result, 0) << removed.log;
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.progress, 100);
    EXPECT_TRUE(NoFilesIn(installDir));
    EXPECT_FALSE(Exists(installDir));
    EXPECT_TRUE(removed.Logged("Physical payload uninstall result:0\n")) << removed.log;
    // Nothing upgrades this payload, so the effective code is its own. The session tests cover the
    // case where the two differ.
    EXPECT_TRUE(removed.Logged(std::string("Effective VelmoCode for: ") + kCode + " is " + kCode));

    // The bookkeeping then drops the payload's rows.
    ASSERT_EQ(PDBOpen(&handle), kSqlOk);
    PDBSession session{handle, true};
    PackageManagementResult result;
    // The run itself only removes files. The rows go when the operation that ran is handed an open
    // session, so it is kept in `remove`.
    EXPECT_TRUE(remove->UpdatePayloadDatabase(session, result));
    ASSERT_EQ(PDBClose(handle), kSqlOk);
    EXPECT_EQ(InstallState(kCode), -1) << "the row is gone";
    EXPECT_EQ(Value(kCode, kPDBPayloadDomain, "INSTALLDIR"), "<none>");
    PDBSession closed;
    EXPECT_FALSE(remove->UpdatePayloadDatabase(closed, result));
}

TEST_F(ModifyInstalled, RepairOfAnUpgradedPayloadOnlyUpdatesTheDatabase)
{
    InstallCore();
    const std::string newer = "{0PE12A70-0000-4000-8000-00000000000E}";
    PDBHandle* handle = nullptr;
    ASSERT_EQ(PDBOpen(&handle), kSqlOk);
    // The list of upgraded codes must end with a null pointer. It makes the newer payload upgrade
    // kCode as soon as it is added.
    const char* const upgrades[] = {kCode, nullptr};
    ASSERT_EQ(PDBAddPayload(handle, newer.c_str(), "Velmo Suite", "Core", "2.0.0.0", "2027", nullptr, upgrades),
              kSqlOk);
    ASSERT_EQ(PDBClose(handle), kSqlOk);
    // The missing file serves as a marker: a physical repair would bring it back.
    ASSERT_EQ(unlink((installDir + "/readme.txt").c_str()), 0);

    // The local copy is a usable source, so the upgrade is the only reason for leaving the files
    // alone.
    Outcome out = RunOperation(Modify(1, "{5E55-2}", media));
    EXPECT_EQ(out.result, 0) << out.log;
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.Logged("Payload is already upgraded by:\n\t" + newer + "\n")) << out.log;
    EXPECT_TRUE(out.Logged("PDB data successfully updated.  Payload was _not_ physically repaired.\n"));
    EXPECT_FALSE(Exists(installDir + "/readme.txt")) << "the engine was not called";
    EXPECT_EQ(InstallState(kCode), kPDBInstalled);
}

TEST_F(ModifyInstalled, RepairFindsItsSourceOrReportsItMissing)
{
    // The first row shows that a local copy wins even when the recorded media is gone. The others
    // have no local copy and fall back on the record, and only a recorded path that does not exist
    // fails, with status 6.
    struct Case {
        const char* name;
        bool localCopy;
        const char* recordedMedia;  // null: no media record
        int result;
        int status;
        const char* logged;
    } cases[] = {
        {"local copy", true, "/gone", 0, 0, "Session includes local copy of payload for repair source"},
        {"recorded media", false, "media", 0, 0, "Repair payload source package: <media>\n"},
        {"recorded media missing", false, "/gone", 1, 6, "Unable to find payload at path: /gone\n"},
        {"no media record", false, nullptr, 0, 0, "Repair payload source package: \n"},
    };
    for (const Case& c : cases) {
        WriteCorePayload();
        // "media" stands for the fixture's folder, known only at run time; other text is used as
        // it is, and null becomes an empty string. The null check comes first because a
        // std::string must not be built from a null pointer.
        const std::string recorded = c.recordedMedia && std::string(c.recordedMedia) == "media" ? media
                                     : c.recordedMedia                                          ? c.recordedMedia
                                                                                                : "";
        Properties values{{"INSTALLDIR", installDir}, {"payloadType", "SQLite"}};
        // For the row without a media record the three values are left out entirely, not written
        // as empty.
        if (c.recordedMedia) {
            values["mediaType"] = "0";
            values["mediaVolumeIndex"] = "1";
            values["mediaPath"] = recorded;
        }
        RecordInstalled(kCode, values, "{5E55-1}");
        // The engine takes its media from the request's "mediaPath".
        Outcome out =
            RunOperation(Modify(1, "{5E55-2}", c.localCopy ? media : root + "/nothing", {{"mediaPath", media}}));
        EXPECT_EQ(out.result, c.result) << c.name << "\n" << out.log;
        EXPECT_EQ(out.status, c.status) << c.name;
        std::string logged = c.logged;
        // The placeholder is seven characters long and is swapped for the real path. In the last
        // row nothing is recorded, so the logged path is empty, yet the repair succeeds because
        // the engine gets its media from the request.
        if (auto at = logged.find("<media>"); at != std::string::npos)
            logged.replace(at, 7, media);
        EXPECT_TRUE(out.Logged(logged)) << c.name << "\n" << out.log;
        EXPECT_TRUE(out.Logged("Physical payload repair result:" + std::to_string(c.result) + "\n")) << c.name;
        if (c.status == 6) {
            // The details name the missing path. In this test the payload was recorded but never
            // installed, so an install folder can only come from the repair.
            EXPECT_EQ(out.details, (Properties{{"mediaPath", "/gone"}})) << c.name;
            EXPECT_FALSE(Exists(installDir)) << c.name;
        } else {
            EXPECT_TRUE(FilesInstalledIn(installDir)) << c.name;
        }
        // The session is recorded even for the row that fails.
        EXPECT_EQ(Value(kCode, kPDBPayloadDomain, "mostRecentSessionID"), "{5E55-2}") << c.name;
        // Files and database are both removed so that no row inherits from the one before. A
        // leftover mediaPath of "/gone", for instance, would spoil the row that has no media
        // record.
        bridgetest::RemoveTree(installDir);
        ASSERT_EQ(unlink(PdbFile().c_str()), 0);
    }
}

TEST_F(ModifyInstalled, InstallOfAnInstalledPayloadSucceedsWithADatabaseUpdate)
{
    InstallCore();
    // Action 0 works on the database alone, which is why the default local copy that does not
    // exist does no harm.
    auto op = Modify(0, "{5E55-2}");
    Outcome out = RunOperation(op);
    EXPECT_EQ(out.result, 0) << out.log;
    EXPECT_EQ(out.status, 0) << "a success path sets a success status";
    EXPECT_EQ(out.progress, 100);
    EXPECT_EQ(InstallState(kCode), kPDBInstalled);
    EXPECT_EQ(Value(kCode, kPDBPayloadDomain, "mostRecentSessionID"), "{5E55-2}");
    EXPECT_TRUE(FilesInstalledIn(installDir));

    // The name and the prompt text speak of uninstalling for an install request as well: they do
    // not follow the action.
    EXPECT_EQ(op->GetName(), "PayloadUninstaller");
    std::shared_ptr<QARNUIRequest> prompt;
    EXPECT_TRUE(op->CreateFailurePrompt(prompt));
    auto* message = dynamic_cast<UserInterfaceMessagePrompt*>(prompt.get());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetMessageLines(), (std::vector<std::string>{"Unable to uninstall"}));
    EXPECT_EQ(message->GetKind(), 12);
    EXPECT_EQ(message->GetButtons(), 2);
}

TEST_F(ModifyInstalled, RefusalsFailWithoutTouchingThePayload)
{
    InstallCore();
    // 7 is none of the actions 0, 1 and 2, so the run is refused with an error naming the number.
    Outcome unknown = RunOperation(Modify(7, "{5E55-2}"));
    EXPECT_EQ(unknown.result, 1);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.errors, (std::vector<std::string>{"Unkown payload action request: 7"}));
    EXPECT_TRUE(FilesInstalledIn(installDir));

    // A database that cannot be opened.
    const std::string tesk = root + "/Library/Application Support/Velmo/tesk";
    // The folder has to go before a plain file can take its name; with a file there, the database
    // can no longer be opened. The quotes are needed because the path contains a space.
    ASSERT_EQ(std::system(("/bin/rm -rf '" + tesk + "'").c_str()), 0);
    ASSERT_TRUE(WriteFile(tesk, "not a folder"));
    // Each action fails in the same way, the repair too, although it is given a usable source: no
    // action proceeds without the database.
    for (int action : {0, 1, 2}) {
        Outcome out = RunOperation(Modify(action, "{5E55-2}", media));
        EXPECT_EQ(out.result, 1) << action;
        EXPECT_EQ(out.status, 2) << action;
        EXPECT_TRUE(out.Logged("Unable to open PDB session\n")) << out.log;
        EXPECT_TRUE(FilesInstalledIn(installDir)) << action;
    }
}

// A database-only install of a payload the database does not list as
// installed has nothing to write it with: it fails, and changes nothing but
// the payload's most recent session.
TEST_F(ModifyInstalled, ADatabaseOnlyInstallThatCannotBeWrittenFails)
{
    WriteCorePayload();
    // The row exists but is marked as not installed, so the expected state afterwards is
    // kPDBNotInstalled and not the -1 of a missing row.
    RecordInstalled(kCode, {{"INSTALLDIR", installDir}, {"payloadType", "SQLite"}}, "{5E55-1}", {}, kPDBNotInstalled);
    Outcome out = RunOperation(Modify(0, "{5E55-2}"));
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.status, 2);
    EXPECT_TRUE(out.Logged("PDB install manipulation failed\n")) << out.log;
    EXPECT_EQ(InstallState(kCode), kPDBNotInstalled);
    EXPECT_EQ(Value(kCode, kPDBPayloadDomain, "INSTALLDIR"), installDir);
    // The session is written before the install is found impossible, and it stays written after
    // the failure.
    EXPECT_EQ(Value(kCode, kPDBPayloadDomain, "mostRecentSessionID"), "{5E55-2}");
    EXPECT_FALSE(Exists(installDir));
}

TEST_F(ModifyInstalled, TheLocalCopyPathIsMadeAbsolute)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A relative path is joined to the working directory when the operation is constructed:
    // "payloads/X" becomes the current folder followed by "/payloads/X". The operation is never
    // run here.
    ModifyInstalledPayloadOperation op(kCode, "{S}", 1, "payloads/X", "over.xml", {}, true);
    EXPECT_EQ(op.GetPayloadFolder().GetString(), std::string(cwd) + "/payloads/X");
    EXPECT_TRUE(op.GetSkipRelocation());
    EXPECT_EQ(op.GetOverrideFile(), "over.xml");
}

}  // namespace
