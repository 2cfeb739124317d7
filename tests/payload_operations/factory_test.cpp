// The choice of a payload's operation inside a running installer session
// (built from a written install source and a real payload database), and the
// runner taking a request to the end of its worker.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "setup/engine/InstallPayloadOperation.h"
#include "setup/engine/InstallThirdPartyPayloadOperation.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/ModifyInstalledPayloadOperation.h"
#include "setup/engine/ModifyInstalledThirdPartyPayloadOperation.h"
#include "setup/engine/PayloadOperationFactory.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/SetupWiring.h"
#include "setup/engine/ZEBLoader.h"
#include "setup/model/PDB.h"
#include "setup/platform/ThreadPayloadOperation.h"
#include "tests/payload_session/InstallSourceFixture.h"

using payload_session_test::InstallSource;
using payload_session_test::PrivateRoot;
using payload_session_test::ProxyText;

namespace {

using Options = std::map<std::string, std::string>;

// Builds the proxy text of a payload carrying a ThirdPartyComponent of type applePackage; the
// table below expects the third-party operations for it.
std::string ThirdPartyProxy(const std::string& code)
{
    return ProxyText(code, "Tool", "1.0", "TOOL",
                     "<Satisfies><ProductInfo><Family>NonVelmoPayload</Family><ProductName>Tool</ProductName>"
                     "<ProductVersion>1.0</ProductVersion></ProductInfo></Satisfies>"
                     "<ThirdPartyComponent><Metadata><Name>Tool</Name><Type>applePackage</Type></Metadata>"
                     "</ThirdPartyComponent>");
}

// Sets up a whole installer session over a written install source, so the factory finds real
// session records. The session, the services and the loaded engine are shared by the process, so
// each test clears them on both sides.
class Factory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZEBLoader::UnloadAll();
        EndInstallerSession();
        EndSession();
        // Has to be copied before WireSetup changes the services, because TearDown puts this copy
        // back.
        saved = SetupApp::GetServices();
        WireSetup();
        source.AddSuite("{SUITE}");
        source.AddPayload("{SUITE}", "{OWN}", ProxyText("{OWN}", "Own", "1.0", "OWN"), "OWN", true);
        source.AddPayload("{SUITE}", "{OLD}", ProxyText("{OLD}", "Old", "1.0", "OLD"), "OLD", true);
        source.AddPayload("{SUITE}", "{TOOL}", ThirdPartyProxy("{TOOL}"), "TOOL", true);
        // Written once the suite and its three payloads have been added, and before the app is
        // created on that folder.
        source.WriteDatabase();
        app = std::make_unique<SetupApp>(FileSystemPath(source.Folder()));
        ASSERT_TRUE(app->ParseArguments({"Setup"}));
        InstallerSession* session = GetInstallerSession();
        // Registers a record for each payload of the source in both session maps, under its code.
        // The record gets a plain pointer to the session data, while the table goes on owning it,
        // so the table must outlive the record's use of it.
        for (auto& [code, data] : session->GetSessionDataTable().payloads) {
            SessionPayload* record = session->CreateRecord(code);
            ASSERT_TRUE(record->SetSessionData(data.get()));
            session->GetAllRecords()[code] = record;
            session->GetSessionPayloads()[code] = record;
        }
    }
    void TearDown() override
    {
        // The installer session ends before the app is destroyed, and the saved services return
        // only when both are gone.
        EndInstallerSession();
        app.reset();
        EndSession();
        SetupApp::GetServices() = saved;
        ZEBLoader::UnloadAll();
    }

    // Adds the payload to the database and then marks it installed in a second step. A failed
    // ASSERT leaves only this helper, not the test that called it.
    static void Record(const std::string& code)
    {
        PDBHandle* pdb = nullptr;
        ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
        ASSERT_EQ(PDBAddPayload(pdb, code.c_str(), "Suite", code.c_str(), "1.0", "2010-03-03", nullptr, nullptr),
                  kSqlOk);
        ASSERT_EQ(PDBUpdateInstallState(pdb, code.c_str(), kPDBInstalled), kSqlOk);
        ASSERT_EQ(PDBClose(pdb), kSqlOk);
    }
    // {OLD} replaced by {NEW}, which is installed.
    static void Upgrade(const std::string& original, const std::string& upgrader)
    {
        // Only the upgrader gets an installed record. The original is known to the database just
        // through the upgrade link added below.
        Record(upgrader);
        PDBHandle* pdb = nullptr;
        ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
        ASSERT_EQ(PDBAddUpgradedPayload(pdb, original.c_str(), upgrader.c_str()), kSqlOk);
        ASSERT_EQ(PDBClose(pdb), kSqlOk);
    }
    std::string PayloadFolder(const std::string& code) const
    {
        // at() throws for a code without a record, so ask only for payloads of the install source,
        // never for "{NONE}" or "{NEW}".
        return GetInstallerSession()->GetAllRecords().at(code)->GetMediaPath(true).GetString();
    }

    // The order of these members matters: source takes its folder from root, so root has to be
    // declared, and so constructed, before it.
    PrivateRoot root;
    InstallSource source{root.Path() + "/src"};
    SetupApp::Services saved;
    std::unique_ptr<SetupApp> app;
};

TEST_F(Factory, ChoosesTheOperationByActionAndWhatIsInstalled)
{
    enum Kind { kNone, kInstall, kInstallThirdParty, kModify, kModifyThirdParty };
    struct Case {
        const char* name;
        std::string code;
        // As the case names show, 0 installs, 1 repairs and 2 removes.
        int action;
        const char* installed;  // "self", "upgrade" or ""
        Options options;
        Kind kind;
        // What GetSkipRelocation must return. It is true only for a repair with
        // "ZEB_skipRelocationDB" set to "1": the same "1" on an install, "0" on a repair and "yes"
        // on a removal all give false.
        bool skip;
    } cases[] = {
        {"new payload", "{OWN}", 0, "", {}, kInstall, false},
        {"installed payload", "{OWN}", 0, "self", {{"ZEB_skipRelocationDB", "1"}}, kModify, false},
        {"superseded by an installed upgrade", "{OLD}", 0, "upgrade", {}, kModify, false},
        {"installed third-party payload", "{TOOL}", 0, "self", {}, kModify, false},
        {"new third-party payload", "{TOOL}", 0, "", {}, kInstallThirdParty, false},
        {"repair", "{OWN}", 1, "self", {{"ZEB_skipRelocationDB", "0"}}, kModify, false},
        {"repair of a moved payload", "{OWN}", 1, "self", {{"ZEB_skipRelocationDB", "1"}}, kModify, true},
        {"remove", "{OWN}", 2, "self", {{"ZEB_skipRelocationDB", "yes"}}, kModify, false},
        {"third-party repair", "{TOOL}", 1, "self", {}, kModifyThirdParty, false},
        {"third-party removal", "{TOOL}", 2, "self", {}, kModifyThirdParty, false},
        {"unknown payload", "{NONE}", 0, "", {}, kNone, false},
    };
    // Installing something already installed, or replaced by an installed upgrade, becomes a
    // modify operation that keeps action 0. That holds for the third-party payload too; its own
    // modify class is expected only for repair and removal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with no database, and a missing file is no error here. Otherwise
        // "{TOOL}", recorded as installed by one case, would still count as installed in the next,
        // which expects a new third-party install.
        std::filesystem::remove(root.Path() + "/Library/Application Support/Velmo/tesk/pdb.db");
        if (std::string(c.installed) == "self")
            Record(c.code);
        // "{NEW}" is not in the install source, so the session has no record of it; only the
        // database knows it.
        if (std::string(c.installed) == "upgrade")
            Upgrade(c.code, "{NEW}");
        Options options = c.options;
        options["overrideFile"] = "/deploy/override.xml";
        // Starts from an old operation instead of an empty pointer, so the unknown payload shows
        // that a failed call clears what the caller held.
        std::shared_ptr<ThreadOperation> op =
            std::make_shared<ModifyInstalledPayloadOperation>("stale", "", 0, "/", "", Options{}, false);
        const bool built = CreatePayloadOperation(app.get(), PayloadOperationRequest(c.code, c.action, options), op);
        EXPECT_EQ(built, c.kind != kNone);
        EXPECT_EQ(op != nullptr, built);  // reset first, set exactly on success
        if (c.kind == kModify) {
            // The cast gives null when the factory chose another class, so the ASSERT must come
            // before the pointer is used.
            auto* modify = dynamic_cast<ModifyInstalledPayloadOperation*>(op.get());
            ASSERT_NE(modify, nullptr);
            EXPECT_EQ(modify->GetPayloadCode(), c.code);
            EXPECT_EQ(modify->GetAction(), c.action);
            EXPECT_EQ(modify->GetSkipRelocation(), c.skip);
            EXPECT_EQ(modify->GetOverrideFile(), "/deploy/override.xml");
            // The folder must be the one the session's record reports for this payload, which ties
            // the operation to the session and not to the request.
            EXPECT_EQ(modify->GetPayloadFolder().GetString(), PayloadFolder(c.code));
        } else if (c.kind == kModifyThirdParty) {
            auto* modify = dynamic_cast<ModifyInstalledThirdPartyPayloadOperation*>(op.get());
            ASSERT_NE(modify, nullptr);
            EXPECT_EQ(modify->GetName(), "ModifyThirdPartyPayloadOperation");
        } else if (c.kind == kInstallThirdParty) {
            auto* install = dynamic_cast<InstallThirdPartyPayloadOperation<LocalFileSourceProvider>*>(op.get());
            ASSERT_NE(install, nullptr);
            EXPECT_EQ(install->GetName(), "InstallThirdPartyPayloadOperation");
        } else if (c.kind == kInstall) {
            auto* install = dynamic_cast<InstallPayloadOperation<LocalFileSourceProvider>*>(op.get());
            ASSERT_NE(install, nullptr);
            EXPECT_EQ(install->GetPayloadFolder().GetString(), PayloadFolder(c.code));
            // The installer folder is the root of the install source, while the payload folder is
            // the payload's own media folder.
            EXPECT_EQ(install->GetInstallerFolder().GetString(), source.Folder());
        }
    }
    std::shared_ptr<ThreadOperation> op;
    // The code is a valid one, so the missing app is the only reason to refuse.
    EXPECT_FALSE(CreatePayloadOperation(nullptr, PayloadOperationRequest("{OWN}", 0, {}), op));
}

TEST_F(Factory, ExtensionsOnlyRunsReadFixedMediaFromTheGivenFolder)
{
    struct Case {
        bool extensionsOnly;
        const char* extensionMediaPath;  // null: not given
        // When the folder moves, its last two names are kept: "/a/b/payloads/X" with
        // "/Volumes/Media" becomes "/Volumes/Media/payloads/X". Without extensionsOnly, or with a
        // null or empty path, it stays as it was.
        const char* expected;
    } cases[] = {
        {true, "/Volumes/Media", "/Volumes/Media/payloads/X"},
        {true, nullptr, "/a/b/payloads/X"},  // the payload's own "mediaPath" never moves it
        {false, "/Volumes/Media", "/a/b/payloads/X"},
        {true, "", "/a/b/payloads/X"},
    };
    for (const Case& c : cases) {
        // A std::string cannot be built from null, so the text falls back to "" here, and the call
        // below passes a null pointer to keep "not given" apart from "given but empty".
        const std::string value = c.extensionMediaPath ? c.extensionMediaPath : "";
        EXPECT_EQ(ResolveInstallFolder("/a/b/payloads/X", c.extensionsOnly, c.extensionMediaPath ? &value : nullptr),
                  c.expected);
    }
    // Through the factory: the request's "mediaPath" (as every payload's
    // properties carry it) leaves the folder alone.
    std::shared_ptr<ThreadOperation> op;
    const Options options{{"extensionsOnly", "1"}, {"mediaPath", "/Volumes/Elsewhere"}};
    ASSERT_TRUE(CreatePayloadOperation(app.get(), PayloadOperationRequest("{OWN}", 0, options), op));
    auto* install = dynamic_cast<InstallPayloadOperation<LocalFileSourceProvider>*>(op.get());
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->GetPayloadFolder().GetString(), PayloadFolder("{OWN}"));
    const Options given{{"extensionsOnly", "1"}, {"extensionMediaPath", root.Path() + "/ext"}};
    // Reuses op, so the operation from the first request is released and the install pointer to it
    // must not be used again until the cast below renews it.
    ASSERT_TRUE(CreatePayloadOperation(app.get(), PayloadOperationRequest("{OWN}", 0, given), op));
    install = dynamic_cast<InstallPayloadOperation<LocalFileSourceProvider>*>(op.get());
    ASSERT_NE(install, nullptr);
    const FileSystemPath own(PayloadFolder("{OWN}"));
    // Spells out the same rule on a real folder: the new media path, then the name of the payload
    // folder's parent, then its own name.
    EXPECT_EQ(install->GetPayloadFolder().GetString(),
              root.Path() + "/ext/" + own.GetParent().GetBaseName() + "/" + own.GetBaseName());
}

TEST_F(Factory, TheRunnerTakesARequestToTheEndOfItsWorker)
{
    // Nothing is started for a payload the session does not know.
    EXPECT_EQ(ExecutePayloadOperation("{NONE}", 0, {}, root.ErrorLog()), -1);
    bool running = true;
    ThreadPayloadOperationState state;
    EXPECT_FALSE(app->QueryOperationStatus(running, state));

    // An install of an installed payload only brings its records up to date,
    // on the worker thread.
    Record("{OWN}");
    const Options options{{"payloadType", "SQLite"}};
    // A return of 0 says only that the worker has started; how it ended has to be read from the
    // status afterwards.
    ASSERT_EQ(ExecutePayloadOperation("{OWN}", 0, options, root.ErrorLog()), 0);
    // Polls for at most 500 waits of 10 ms, about 5 seconds. If the worker is still busy by then,
    // the loop just ends and the check on running reports it.
    for (int i = 0; i < 500; ++i) {
        app->QueryOperationStatus(running, state);
        if (!running)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(running);
    // The state comes from the query that saw the worker stopped, so it holds the final progress
    // and status.
    EXPECT_EQ(state.progress, 100);
    EXPECT_EQ(state.status.GetCode(), 0);
    PDBHandle* pdb = nullptr;
    ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
    // Starts at -1 so that a failed read cannot pass for an installed state.
    int installState = -1;
    EXPECT_EQ(PDBGetInstallState(pdb, "{OWN}", &installState), kSqlOk);
    EXPECT_EQ(installState, kPDBInstalled);
    EXPECT_EQ(PDBClose(pdb), kSqlOk);
}

}  // namespace
