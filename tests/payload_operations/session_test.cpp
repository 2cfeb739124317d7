// The payload operations inside a running installer session (built from a
// written install source and a real payload database): the code a removal
// addresses is the one that upgraded the payload, and the engine learns
// which installed payloads an install replaces.
#include <gtest/gtest.h>

#include "setup/engine/InstallPayloadOperation.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/ModifyInstalledPayloadOperation.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SessionBindings.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/SetupWiring.h"
#include "setup/engine/ZEBLoader.h"
#include "setup/engine/ZEBPayloadBridge.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/InstallerPayload.h"
#include "tests/payload_operations/OperationsTestSupport.h"
#include "tests/payload_session/InstallSourceFixture.h"

using namespace optest;
using payload_session_test::InstallSource;
using payload_session_test::PrivateRoot;

namespace {

// The fixture owns a private root, an install source inside it and the application object. Start
// joins them into a session, and TearDown takes them apart again.
class InSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZEBLoader::UnloadAll();
        EndInstallerSession();
        EndSession();
        // The services are copied before WireSetup sets up its own, so that TearDown can put the
        // earlier ones back.
        saved = SetupApp::GetServices();
        WireSetup();
    }
    void TearDown() override
    {
        // The lookup is cleared and the session ended before the application goes, and the saved
        // services return only after that, when nothing of this test is left to use them.
        SetReplacedPayloadsLookup(nullptr);
        EndInstallerSession();
        app.reset();
        EndSession();
        SetupApp::GetServices() = saved;
        ZEBLoader::UnloadAll();
    }

    // {OLD} installed, {NEW} in the install source upgrading it; both records
    // linked as session creation links them.
    InstallerSession* Start()
    {
        source.AddSuite("{NEW}");
        source.AddPayload("{NEW}", "{NEW}",
                          payload_session_test::ProxyText("{NEW}", "Core", "2.0", "NEW",
                                                          "<Upgrades><VelmoCode>{OLD}</VelmoCode></Upgrades>"),
                          "NEW", true);
        source.AddPayload("{NEW}", "{OLD}", payload_session_test::ProxyText("{OLD}", "Core", "1.0", "OLD"), "OLD",
                          true);
        // The source must be complete on disk before the application is created from its folder
        // further down.
        source.WriteDatabase();
        PDBHandle* pdb = nullptr;
        EXPECT_EQ(PDBOpen(&pdb), kSqlOk);
        // Only {OLD} enters the payload database, so the loop below finds an installed record for
        // it and none for {NEW}. EXPECT is used throughout because ASSERT does not compile in a
        // function that returns a value.
        EXPECT_EQ(PDBAddPayload(pdb, "{OLD}", "Suite", "Core", "1.0", "2010-03-03", nullptr, nullptr), kSqlOk);
        EXPECT_EQ(PDBUpdateInstallState(pdb, "{OLD}", kPDBInstalled), kSqlOk);
        app = std::make_unique<SetupApp>(FileSystemPath(source.Folder()));
        EXPECT_TRUE(app->ParseArguments({"Setup"}));
        InstallerSession* session = GetInstallerSession();
        for (auto& [code, data] : session->GetSessionDataTable().payloads) {
            SessionPayload* record = session->CreateRecord(code);
            EXPECT_TRUE(record->SetSessionData(data.get()));
            session->GetAllRecords()[code] = record;
            session->GetSessionPayloads()[code] = record;
            if (auto installed = LoadInstalledPayloadRecord(pdb, code)) {
                // The session's map takes a share in the installed record first, which keeps it
                // alive while the payload record holds only a plain pointer to it.
                session->GetInstalledRecords()[code] = installed;
                EXPECT_TRUE(record->SetPDBData(installed.get()));
            }
        }
        EXPECT_EQ(PDBClose(pdb), kSqlOk);
        SessionPayload* newer = session->GetAllRecords().at("{NEW}");
        SessionPayload* older = session->GetAllRecords().at("{OLD}");
        // The link is made in both directions because the two tests approach it from opposite
        // ends: the install asks what {NEW} replaces, the removal asks what upgraded {OLD}.
        newer->AddUpgrade(older);
        older->AddUpgradedBy(newer);
        older->SetUpgradedBy(newer);
        return session;
    }

    // Members are initialised in the order they are declared, so the root must stand before the
    // source that takes its path.
    PrivateRoot root;
    InstallSource source{root.Path() + "/src"};
    SetupApp::Services saved;
    std::unique_ptr<SetupApp> app;
};

TEST_F(InSession, TheEngineLearnsWhatAnInstallReplaces)
{
    ASSERT_NE(Start(), nullptr);
    const std::string media = root.Path() + "/media/NEW";
    const std::string installDir = root.Path() + "/Applications/Core";
    ASSERT_TRUE(bridgetest::WritePayload(media, {}, {{"core.txt", "core 2"}}));

    const Properties properties{{"velmoCode", "{NEW}"}};
    const FileSystemPath path(media);
    ZEBSQLitePayloadInstaller installer(path, properties, nullptr, nullptr);
    std::vector<std::string> list;
    // The return value is the number of codes found, here one.
    EXPECT_EQ(installer.CollectUpgradedPayloads(list), 1u);
    EXPECT_EQ(list, (std::vector<std::string>{"{OLD}"}));
    // A payload that upgrades nothing replaces nothing; one the session does
    // not know gives the engine an empty list too.
    const Properties old{{"velmoCode", "{OLD}"}}, unknown{{"velmoCode", "{NONE}"}};
    EXPECT_EQ(ZEBSQLitePayloadInstaller(path, old, nullptr, nullptr).CollectUpgradedPayloads(list), 0u);
    EXPECT_EQ(ZEBSQLitePayloadInstaller(path, unknown, nullptr, nullptr).CollectUpgradedPayloads(list), 0u);

    auto accessor = app->GetSession()->GetPayload("{NEW}");
    ASSERT_NE(accessor, nullptr);
    // The options hold no velmoCode; it comes from the accessor's proxy. The engine's log line
    // naming both codes shows that the replaced payload got all the way through the operation.
    auto op = std::make_shared<InstallPayloadOperation<LocalFileSourceProvider>>(
        accessor, "{S}", FileSystemPath(source.Folder()), FileSystemPath(media),
        Properties{{"INSTALLDIR", installDir}, {"payloadType", "SQLite"}});
    Outcome out = RunOperation(op);
    EXPECT_EQ(out.result, 0) << out.log;
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(out.Logged("ZEBEngine: {NEW} replaces {OLD}")) << out.log;
    EXPECT_EQ(ReadFile(installDir + "/core.txt"), "core 2");

    // Without a session nothing is replaced.
    EndInstallerSession();
    // The same installer object answered 1 before and answers 0 now, so it consults the current
    // session at each call and not once at construction.
    EXPECT_EQ(installer.CollectUpgradedPayloads(list), 0u);
}

TEST_F(InSession, AnUpgradedPayloadIsAddressedByTheCodeThatUpgradedIt)
{
    ASSERT_NE(Start(), nullptr);
    // The removal is asked for {OLD}, but {OLD} was upgraded, so the operation goes on with {NEW}
    // as the effective code. That payload is not in the database, which is why the run ends with
    // result 1 and status 2.
    auto op =
        std::make_shared<ModifyInstalledPayloadOperation>("{OLD}", "{S}", 2, "/nonexistent", "", Properties{}, false);
    Outcome out = RunOperation(op);
    EXPECT_TRUE(out.Logged("Effective VelmoCode for: {OLD} is {NEW}\n")) << out.log;
    // {NEW} is not recorded with an engine type: nothing is removed.
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.status, 2);
    EXPECT_TRUE(out.Logged("Physical payload uninstall result:1\n"));
}

}  // namespace
