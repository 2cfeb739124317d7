// The installer session built from a written install source (a real
// Media_db.db and payload folders) and a real payload database: its data
// table and properties, lookups, the dependency check, record deletion,
// dependents counted for the removal bookkeeping, installed languages copied
// to the configuration database, the supported languages, media paths and
// the KVX hooks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadPolicyNode.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SessionBindings.h"
#include "setup/engine/SessionHelpers.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/SetupWiring.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/KVXConfiguration.h"
#include "setup/model/PCD.h"
#include "setup/model/PDB.h"
#include "setup/model/PMMUtilities.h"
#include "tests/installer_session/SessionRecordSupport.h"
#include "tests/payload_session/InstallSourceFixture.h"

using payload_session_test::InstallSource;
using payload_session_test::PrivateRoot;
using session_test::Dependency;
using session_test::Extends;
using session_test::Languages;
using Texts = std::vector<std::string>;

namespace {

// Fills in the fixed parts for the fixture's ProxyText: version "1.0" and, as fourth argument, the
// code without its first and last character, so "{MAIN}" gives "MAIN". The tests pass that same
// text to AddPayload as the folder name, so the two have to agree. A code therefore needs its
// braces.
std::string Proxy(const std::string& code, const std::string& product, const std::string& body = "")
{
    return payload_session_test::ProxyText(code, product, "1.0", code.substr(1, code.size() - 2), body);
}

// Works on its own copy of the proxy, so the argument at the call stays as it was. The new
// property goes directly behind the opening tag and becomes the first child of BuildInfo.
std::string WithBuildProperty(std::string proxy, const std::string& name, const std::string& value)
{
    const std::string open = "<BuildInfo>";
    // The proxy has to contain the tag exactly as written, without attributes. If find returned
    // npos, adding the tag's 11 characters would wrap to position 10, and the property would land
    // inside other text without any error.
    proxy.insert(proxy.find(open) + open.size(), "<Property name=\"" + name + "\">" + value + "</Property>");
    return proxy;
}

// Both sessions and the services are process-wide, so each test clears them before and after
// itself. The members depend on their order: source takes its folder from root in its initializer,
// so root is declared first and, as members are destroyed in reverse, is also destroyed last.
class InstallerSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The installer session is built on the payload session and goes first, here and in
        // TearDown. Ending both at the start keeps a test from being answered by a session that an
        // earlier one left behind.
        EndInstallerSession();
        EndSession();
        // The copy has to be taken before WireSetup installs its own services, or TearDown would
        // put the wired ones back.
        saved = SetupApp::GetServices();
        WireSetup();
    }
    void TearDown() override
    {
        EndInstallerSession();
        // The application is destroyed between the two sessions: after the installer session that
        // was built while it existed, and before the payload session is ended.
        app.reset();
        EndSession();
        SetupApp::GetServices() = saved;
    }

    // Writes the media database and builds the application and the session.
    InstallerSession* Start(const std::vector<std::string>& arguments = {"Setup"})
    {
        // The session reads what is written here, so a test describes its whole source (suites,
        // payloads, Setup.xml) before it calls Start.
        source.WriteDatabase();
        app = std::make_unique<SetupApp>(FileSystemPath(source.Folder()));
        // A failed expectation does not stop this function, so the tests check the returned
        // pointer with ASSERT_NE before they use it. The session is not owned by the caller;
        // TearDown ends it.
        EXPECT_TRUE(app->ParseArguments(arguments));
        return GetInstallerSession();
    }

    // One record per session data entry, in both maps, linked as session
    // creation links them.
    static void MakeRecords(InstallerSession* session)
    {
        // The first pass only creates records. Linking needs all of them, because a candidate may
        // come later in code order than the payload that depends on it: {A} is visited before {B},
        // which answers its dependency. The record gets a plain pointer to data that the session's
        // table keeps. A failing ASSERT leaves only this helper, not the calling test.
        for (auto& [code, data] : session->GetSessionDataTable().payloads) {
            SessionPayload* record = session->CreateRecord(code);
            ASSERT_TRUE(record->SetSessionData(data.get()));
            session->GetAllRecords()[code] = record;
            session->GetSessionPayloads()[code] = record;
        }
        for (auto& [code, record] : session->GetAllRecords()) {
            // Each dependency is offered to every session payload, its owner included, so a
            // payload that names its own product becomes its own candidate, as {C} does in the
            // cycle test. A dependency that nobody satisfies simply keeps an empty candidate list.
            for (RelationshipRecord* dependency : record->GetDependencyRecords())
                for (auto& [other, candidate] : session->GetSessionPayloads())
                    if (candidate->Satisfies(*dependency))
                        candidate->AddSatisfiedRecord(dependency);
            // The data cannot be null here, since the first pass set it on each record. The parent
            // is looked up by code alone, and a code without a record would give a null parent.
            const InstallerPayload* data = record->GetSessionData();
            if (data->extensionParent)
                record->SetExtensionParent(
                    FindSessionPayload(session->GetAllRecords(), data->extensionParent->payloadCode));
        }
    }

    PrivateRoot root;
    InstallSource source{root.Path() + "/src"};
    SetupApp::Services saved;
    std::unique_ptr<SetupApp> app;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure the
// caller may get null. The caller closes the handle.
PDBHandle* OpenPDB()
{
    PDBHandle* pdb = nullptr;
    EXPECT_EQ(PDBOpen(&pdb), kSqlOk);
    return pdb;
}

// Writes an installed payload in two steps, since the state is updated on a row that must already
// exist. State 2 is what these tests treat as installed; one test passes 0 to get a recorded
// payload that is not.
void AddInstalled(PDBHandle* pdb, const std::string& code, const std::string& product, int state = 2)
{
    ASSERT_EQ(PDBAddPayload(pdb, code.c_str(), "Suite", product.c_str(), "1.0", "2010-03-03", nullptr, nullptr),
              kSqlOk);
    ASSERT_EQ(PDBUpdateInstallState(pdb, code.c_str(), state), kSqlOk);
}

std::string PCDValue(const std::string& code)
{
    PCDHandle* pcd = nullptr;
    EXPECT_EQ(PCDOpen(&pcd), kSqlOk);
    const char* value = nullptr;
    std::string text = "<none>";
    // The text is copied into a string while the handle is still open, so the result does not
    // depend on how long the returned pointer stays valid.
    if (PCDGetDomainValue(pcd, 1, code.c_str(), "installedLanguages", &value) == kSqlOk && value != nullptr)
        text = value;
    PCDClose(pcd);
    return text;
}

}  // namespace

TEST_F(InstallerSessionTest, WithoutAPayloadSessionNothingIsBuiltAndTheNextCallTriesAgain)
{
    source.AddSuite("{MAIN}");
    source.AddPayload("{MAIN}", "{MAIN}", Proxy("{MAIN}", "Prod"), "MAIN", true);
    // EXPECT_THROW checks only the type, so the inner catch compares the message first and then
    // rethrows for the outer check. Start has not run yet, which is why there is no application.
    EXPECT_THROW(
        {
            try {
                GetInstallerSession();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Cannot initialize payload session");
                throw;
            }
        },
        std::runtime_error)
        << "no application object";
    // FindInstallerSession only looks and never creates, so null here shows that the failed
    // attempt left no half-built session behind.
    EXPECT_EQ(FindInstallerSession(), nullptr);

    // The same process now succeeds, so the earlier failure was not remembered.
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(GetInstallerSession(), session) << "one per process";
    EXPECT_EQ(session->GetDriverCode(), "{MAIN}");
}

TEST_F(InstallerSessionTest, DataTablePropertiesAndLookups)
{
    source.AddSuite("{MAIN}");
    source.AddPayload("{MAIN}", "{MAIN}", Proxy("{MAIN}", "Prod"), "MAIN", true);
    source.AddPayload("{MAIN}", "{LIB}", Proxy("{LIB}", "Library"), "LIB", true);
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);

    // The data table is complete as soon as the session exists, while records appear only with
    // MakeRecords. That is why the driver's session data is found here but its record is still
    // null.
    EXPECT_EQ(session->GetSessionDataTable().driverCode, "{MAIN}");
    EXPECT_EQ(session->GetSessionDataTable().payloads.size(), 2u);
    ASSERT_NE(session->GetDriverSessionData(), nullptr);
    EXPECT_EQ(session->GetDriverSessionData()->payloadCode, "{MAIN}");
    EXPECT_EQ(session->GetDriverPayload(), nullptr) << "no records yet";
    MakeRecords(session);
    ASSERT_NE(session->GetDriverPayload(), nullptr);
    EXPECT_TRUE(session->GetDriverPayload()->IsDriver());
    EXPECT_FALSE(session->GetSessionPayloads().at("{LIB}")->IsDriver());
    EXPECT_FALSE(session->IsDriverPayloadInstalled());

    EXPECT_EQ(session->FindPayloadByProduct("Suite", "Library"), session->GetAllRecords().at("{LIB}"));
    EXPECT_EQ(session->FindPayloadByProduct("Other", "Library"), nullptr);
    // Only family and product are filled in. The default version does not keep the 1.0 payload
    // from matching.
    RelationshipRecord byName;
    byName.product = ProductVersionInfo("Suite", "Prod", FourPartVersion());
    EXPECT_EQ(session->FindPayloadForRelationship(session->GetAllRecords(), byName),
              session->GetAllRecords().at("{MAIN}"));
    // The product still says Prod while the code says {LIB}, so the two criteria now point at
    // different records.
    byName.payloadCode = "{LIB}";
    EXPECT_EQ(session->FindPayloadForRelationship(session->GetAllRecords(), byName),
              session->GetAllRecords().at("{LIB}"))
        << "the code wins over the names";
    // A code comes back unchanged both when it has no record ({NONE}) and when its record has no
    // upgrader ({LIB}). Only after the link is set does {LIB} lead to {MAIN}.
    EXPECT_EQ(session->GetUpgraderCode("{NONE}"), "{NONE}");
    EXPECT_EQ(session->GetUpgraderCode("{LIB}"), "{LIB}");
    session->GetAllRecords().at("{LIB}")->SetUpgradedBy(session->GetAllRecords().at("{MAIN}"));
    EXPECT_EQ(session->GetUpgraderCode("{LIB}"), "{MAIN}");

    std::string value;
    ASSERT_TRUE(session->GetProperty("SessionID", value));
    EXPECT_EQ(value, "{MAIN}");
    EXPECT_FALSE(session->GetProperty("nothing", value));
    EXPECT_FALSE(session->IsYrtWorkflow());
    EXPECT_FALSE(session->IsSuiteMode());
    session->SetSuiteMode();
    EXPECT_TRUE(session->IsSuiteMode());
    session->GetSessionProperties()["yrtWorkflow"] = "";
    EXPECT_TRUE(session->IsYrtWorkflow()) << "the key alone counts";
    // SessionID is a session property and is replaced by its value; a token without a property
    // keeps its brackets.
    std::string text = "[SessionID]/[unknownToken]";
    session->ExpandTokens(text, true);
    EXPECT_EQ(text, "{MAIN}/[unknownToken]");

    std::vector<SessionPayload*> ordered;
    session->OrderPayloads(session->GetSessionPayloads(), ordered, false);
    EXPECT_EQ(session_test::Codes(ordered), (Texts{"{LIB}", "{MAIN}"})) << "Library before Prod by name";
}

TEST_F(InstallerSessionTest, UnsatisfiedDependencies)
{
    source.AddSuite("{MAIN}");
    // Four dependencies with four different fates: Lib has a candidate in the session, Extra and
    // Gone have none, and Arm is answered only by a payload that is set aside below.
    source.AddPayload("{MAIN}", "{MAIN}",
                      Proxy("{MAIN}", "Prod",
                            "<Dependencies>" + Dependency("Required", "Lib") + Dependency("Recommended", "Extra") +
                                Dependency("Critical", "Gone") + Dependency("Required", "Arm") + "</Dependencies>"),
                      "MAIN", true);
    source.AddPayload("{MAIN}", "{LIB}", Proxy("{LIB}", "Lib"), "LIB", true);
    source.AddPayload("{MAIN}", "{ARM}", Proxy("{ARM}", "Arm"), "ARM", true);
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);
    MakeRecords(session);
    SessionPayload* main = session->GetAllRecords().at("{MAIN}");
    SessionPayload* lib = session->GetAllRecords().at("{LIB}");
    // {ARM} is set aside for the other processor, which answers its dependency.
    SessionPayload* arm = session->GetAllRecords().at("{ARM}");
    // A plain map erase leaves the record alive and keeps the candidate link that MakeRecords
    // made, unlike ErasePayloadEntry, which unlinks a deleted record. The record only moves to the
    // skipped map.
    session->GetSessionPayloads().erase("{ARM}");
    session->GetAllRecords().erase("{ARM}");
    session->GetSkippedPayloads()["{ARM}"] = arm;

    std::vector<RelationshipRecord*> missing;
    // Action 0 makes a payload end installed and 4 makes it end not installed. A payload without
    // an action and without installed data also ends not installed, which is where Lib stands at
    // this point.
    main->SetAction(0);
    // Lib counts because its candidate does not end installed, and Gone because it has no
    // candidate. Extra is only recommended and Arm is covered by the skipped map, so the result is
    // 2. The entries come in the order of the proxy.
    EXPECT_EQ(session->GetUnsatisfiedDependencies(missing, 0), 2);
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0]->product.productName, "Lib") << "its candidate ends not installed";
    EXPECT_EQ(missing[1]->product.productName, "Gone");
    EXPECT_EQ(missing[0]->owner, main);

    lib->SetAction(0);
    // The same vector is passed again without being cleared. Gone at index 0 shows that each call
    // empties it before filling it.
    EXPECT_EQ(session->GetUnsatisfiedDependencies(missing, 0), 1);
    EXPECT_EQ(missing[0]->product.productName, "Gone");

    // Remove mode: a candidate that ends not installed and was never recorded
    // counts as satisfied; in any other mode it does not.
    lib->SetAction(4);
    // The third state change of Lib: with mode 2 it counts as satisfied and only Gone is left,
    // giving 1. Mode 1 makes no such exception and gives 2.
    EXPECT_EQ(session->GetUnsatisfiedDependencies(missing, 2), 1);
    EXPECT_EQ(session->GetUnsatisfiedDependencies(missing, 1), 2);
    // Being recorded is what ends the exception. Neither Lib's action nor the mode changes, yet
    // the count goes from 1 to 2.
    lib->GetInstallStateRecord().recorded = true;
    EXPECT_EQ(session->GetUnsatisfiedDependencies(missing, 2), 2);

    // Nothing is asked of a payload that does not end installed.
    main->SetAction(4);
    EXPECT_EQ(session->GetUnsatisfiedDependencies(missing, 0), 0);
    EXPECT_TRUE(missing.empty());
}

TEST_F(InstallerSessionTest, DeletingARecordUnlinksItFromEveryOther)
{
    source.AddSuite("{MAIN}");
    // {MAIN} and {LIB} depend on each other and {LANG} extends {LIB}, so {LIB} is reachable as
    // dependent, as dependency and as parent when it is deleted.
    source.AddPayload("{MAIN}", "{MAIN}",
                      Proxy("{MAIN}", "Prod", "<Dependencies>" + Dependency("Critical", "Lib") + "</Dependencies>"),
                      "MAIN", true);
    source.AddPayload("{MAIN}", "{LIB}",
                      Proxy("{LIB}", "Lib", "<Dependencies>" + Dependency("Required", "Prod") + "</Dependencies>"),
                      "LIB", true);
    source.AddPayload("{MAIN}", "{LANG}", Proxy("{LANG}", "Lang", Extends("langPack", "Lib", "{LIB}")), "LANG", true);
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);
    MakeRecords(session);
    SessionPayload* main = session->GetAllRecords().at("{MAIN}");
    SessionPayload* lib = session->GetAllRecords().at("{LIB}");
    SessionPayload* lang = session->GetAllRecords().at("{LANG}");
    // Sets each remaining kind of link that can point to {LIB}: conflict, upgrade, child and
    // parent in the UI, and upgrader. Without them the checks for empty lists below would pass
    // even if the deletion did nothing.
    main->AddConflict(lib);
    lib->AddConflict(main);
    main->AddUpgrade(lib);
    main->AddUIChild(lib);
    lang->SetUIParent(lib);
    main->SetUpgradedBy(lib);
    // Fill the caches that name {LIB}.
    ASSERT_EQ(main->GetDependents(), std::vector<SessionPayload*>{lib});
    ASSERT_EQ(main->GetDependsOn(), std::vector<SessionPayload*>{lib});
    ASSERT_FALSE(main->GetTopLevelDependents().empty());
    ASSERT_EQ(main->GetReferenceCount(), 1);
    ASSERT_GE(main->GetDepth(), 1);
    // {MAIN} has a critical dependency on Lib, so a failed result on {LIB} puts it into {MAIN}'s
    // failed critical list, one more place that has to forget it.
    OperationResult failed;
    failed.status = kOperationFailed;
    lib->SetOperationResult(&failed);
    ASSERT_EQ(main->GetFailedCritical(), std::vector<SessionPayload*>{lib});
    // Fills the session's own install order, which holds plain pointers to all three records. The
    // deletion must take one out, and a size of 2 is expected afterwards.
    session->OrderPayloads(session->GetSessionPayloads(), session->GetInstallOrder(), false);

    // The map is sorted {LANG}, {LIB}, {MAIN}, so the returned iterator stands at {MAIN}. Callers
    // can therefore erase while they walk. From here on the test names {LIB} only by its code,
    // because lib points to a deleted record.
    auto next = session->ErasePayloadEntry(session->GetAllRecords(), "{LIB}", true);
    ASSERT_NE(next, session->GetAllRecords().end());
    EXPECT_EQ(next->first, "{MAIN}") << "the walk goes on with the code that followed";
    EXPECT_EQ(FindSessionPayload(session->GetSessionPayloads(), "{LIB}"), nullptr);
    EXPECT_EQ(session->GetInstallOrder().size(), 2u);
    EXPECT_TRUE(main->GetConflicts().empty());
    EXPECT_TRUE(main->GetUpgrades().empty());
    EXPECT_TRUE(main->GetUIChildren().empty());
    EXPECT_EQ(main->GetUpgradedBy(), nullptr);
    EXPECT_TRUE(main->GetFailedCritical().empty());
    EXPECT_TRUE(main->GetDependents().empty());
    EXPECT_TRUE(main->GetDependsOn().empty());
    for (const SessionPayload* top : main->GetTopLevelDependents())
        EXPECT_NE(top->GetCode(), "{LIB}");
    EXPECT_TRUE(main->GetSatisfiedRecords().empty()) << "{LIB}'s own dependency record went with it";
    // {MAIN} still declares the dependency; only the candidate is gone. It would now count as a
    // dependency that nobody answers.
    EXPECT_TRUE(main->GetDependencyRecords()[0]->candidates.empty());
    // Both numbers were asked for before the deletion (1, and at least 1), so 0 shows that they
    // are worked out again and not served from the earlier result.
    EXPECT_EQ(main->GetReferenceCount(), 0);
    EXPECT_EQ(main->GetDepth(), 0);
    EXPECT_EQ(lang->GetExtensionParent(), nullptr);
    EXPECT_EQ(lang->GetUIParent(), nullptr);
    // What is left still orders and answers.
    std::vector<SessionPayload*> ordered;
    session->OrderPayloads(session->GetAllRecords(), ordered, true);
    EXPECT_EQ(ordered.size(), 2u);
    EXPECT_EQ(main->GetResultingInstallState(), 0);
}

TEST_F(InstallerSessionTest, DependencyCyclesEndEveryWalk)
{
    source.AddSuite("{A}");
    // {A} requires {B}, {B} has a critical dependency on {C}, and {C} requires {A}, which closes
    // the ring. {C} also recommends itself, so the shortest possible cycle is covered too.
    source.AddPayload("{A}", "{A}",
                      Proxy("{A}", "A", "<Dependencies>" + Dependency("Required", "B") + "</Dependencies>"), "A", true);
    source.AddPayload("{A}", "{B}",
                      Proxy("{B}", "B", "<Dependencies>" + Dependency("Critical", "C") + "</Dependencies>"), "B", true);
    source.AddPayload(
        "{A}", "{C}",
        Proxy("{C}", "C",
              "<Dependencies>" + Dependency("Required", "A") + Dependency("Recommended", "C") + "</Dependencies>"),
        "C", true);
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);
    MakeRecords(session);
    // Action 2 leaves each payload not installed unless some dependent keeps it. Inside the ring
    // everyone has a dependent, but none of them ends installed, so all states below are 0.
    for (auto& [code, record] : session->GetAllRecords())
        record->SetAction(2);
    for (auto& [code, record] : session->GetAllRecords()) {
        // With three payloads in the ring the depth has to stay between 0 and 3. The exact value
        // is left open, since it depends on where the walk enters the cycle.
        EXPECT_GE(record->GetDepth(), 0) << code;
        EXPECT_LE(record->GetDepth(), 3) << code;
        EXPECT_EQ(record->GetResultingInstallState(), 0) << code;
        // In a ring no payload is without dependents, so there is no natural top. The walk must
        // still name someone instead of coming back empty.
        EXPECT_FALSE(record->GetTopLevelDependents().empty()) << code;
        EXPECT_TRUE(record->CanRepair()) << code;
    }
    // Only {C} changes. It now ends installed and requires {A}, so {A} goes from 0 to 2; {A}
    // requires {B}, which then follows. The states read in the loop above must not be reused after
    // SetAction.
    session->GetAllRecords().at("{C}")->SetAction(0);
    EXPECT_EQ(session->GetAllRecords().at("{A}")->GetResultingInstallState(), 2) << "{C} keeps {A} installed";
    std::vector<SessionPayload*> ordered;
    session->OrderPayloads(session->GetSessionPayloads(), ordered, false);
    EXPECT_EQ(ordered.size(), 3u);
    std::vector<RelationshipRecord*> missing;
    EXPECT_EQ(session->GetAllRecords().at("{B}")->GetResultingInstallState(), 2) << "through {A}";
    // {A} finds {B}, {B} finds {C}, and {C} finds {A} and itself, all ending installed, so nothing
    // is missing.
    EXPECT_EQ(session->GetUnsatisfiedDependencies(missing, 0), 0) << "the cycle keeps all three installed";
}

TEST_F(InstallerSessionTest, DependentsAreCountedForTheRemovalBookkeeping)
{
    source.AddSuite("{MAIN}");
    // {OLD} exists only as a code that {MAIN} upgrades; it has neither a payload in the session
    // nor a row in the database.
    source.AddPayload("{MAIN}", "{MAIN}", Proxy("{MAIN}", "Prod", "<Upgrades><VelmoCode>{OLD}</VelmoCode></Upgrades>"),
                      "MAIN", true);
    source.AddPayload("{MAIN}", "{LANG}", Proxy("{LANG}", "Lang", Extends("langPack", "Prod", "{MAIN}")), "LANG", true);
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);
    MakeRecords(session);

    PDBHandle* pdb = OpenPDB();
    ASSERT_NE(pdb, nullptr);
    AddInstalled(pdb, "{MAIN}", "Prod");
    AddInstalled(pdb, "{APP1}", "App one");
    AddInstalled(pdb, "{APP2}", "App two");
    ASSERT_EQ(PDBAddDependency(pdb, "{APP1}", kDependencyRequired, "{MAIN}"), kSqlOk);
    ASSERT_EQ(PDBAddDependency(pdb, "{APP2}", kDependencyCritical, "{OLD}"), kSqlOk);
    ASSERT_EQ(PDBAddDependency(pdb, "{APP2}", kDependencyRequires, "{MAIN}"), kSqlOk);  // not a counted type

    // {APP1} requires {MAIN} directly and {APP2} has a critical dependency on {OLD}, which {MAIN}
    // upgrades: 1 + 1 = 2.
    EXPECT_EQ(session->CountDependents(pdb, "{MAIN}"), 2u) << "its own dependent and one of the code it upgrades";
    // No row names {LANG}. Its count is that of {MAIN}, because an extension is needed as long as
    // its parent is.
    EXPECT_EQ(session->CountDependents(pdb, "{LANG}"), 2u) << "what depends on its extension parent";
    EXPECT_EQ(session->CountDependents(pdb, "{APP1}"), 0u) << "a temporary record for a code outside the session";
    // Asked for directly, {OLD} has just {APP2}. The code is not in the session, so no upgrade
    // adds to it.
    EXPECT_EQ(session->CountDependents(pdb, "{OLD}"), 1u);
    session->GetAllRecords().at("{MAIN}")->obsoleted = true;
    EXPECT_EQ(session->CountDependents(pdb, "{MAIN}"), 0u) << "an upgraded payload has no dependents";
    // The flag has to be cleared again, or the removal below would count no dependents and delete
    // {MAIN} at once.
    session->GetAllRecords().at("{MAIN}")->obsoleted = false;

    // The payload database's removal asks the session: {MAIN} stays because
    // {APP2} needs the code {MAIN} upgrades, which the database alone misses.
    PMMUtilities::PackageManagementData removal("{MAIN}", "{MAIN}", PMMUtilities::kRemove);
    PackageManagementResult result;
    // With {APP1} gone the count drops from 2 to 1, and the one left comes only through the
    // upgraded code. This is the case in which the session's answer and the database's own differ.
    ASSERT_EQ(PDBDeletePayload(pdb, "{APP1}"), kSqlOk);
    // Leaving the payload in place is a successful outcome, so the call returns true in either
    // case. What happened has to be read from the state or the row.
    ASSERT_TRUE(PMMUtilities::ApplyPackageManagementData(pdb, removal, result, SessionDependentsCounter()));
    int state = 0;
    ASSERT_EQ(PDBGetInstallState(pdb, "{MAIN}", &state), kSqlOk);
    EXPECT_EQ(state, 2) << "still needed, left in place";
    // Registered as the default, a removal that names no counter asks it too.
    PMMUtilities::SetDefaultDependentsCounter(SessionDependentsCounter());
    ASSERT_TRUE(PMMUtilities::ApplyPackageManagementData(pdb, removal, result));
    ASSERT_EQ(PDBGetInstallState(pdb, "{MAIN}", &state), kSqlOk);
    EXPECT_EQ(state, 2);
    // The default counter is process-wide. Clearing it keeps later removals from asking a session
    // that has ended.
    PMMUtilities::SetDefaultDependentsCounter({});
    // {APP2} was the last dependent, so the count falls to 0 and the same removal now deletes the
    // row instead of leaving it.
    ASSERT_EQ(PDBDeletePayload(pdb, "{APP2}"), kSqlOk);
    ASSERT_TRUE(PMMUtilities::ApplyPackageManagementData(pdb, removal, result, SessionDependentsCounter()));
    PDBPayloadRow row;
    EXPECT_EQ(PDBGetPayload(pdb, "{MAIN}", &row), kSqlNotFound) << "nothing needs it any more";
    PDBClose(pdb);
}

TEST_F(InstallerSessionTest, InstalledLanguagesReachTheConfigurationDatabaseOnlyWhenRead)
{
    source.AddSuite("{MAIN}");
    source.AddPayload("{MAIN}", "{MAIN}", Proxy("{MAIN}", "Prod"), "MAIN", true);
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);

    PDBHandle* pdb = OpenPDB();
    AddInstalled(pdb, "{MAIN}", "Prod");
    ASSERT_EQ(PDBSetPayloadValue(pdb, "{MAIN}", kPDBPayloadDomain, "installedLanguages", "en_US,de_DE"), kSqlOk);
    ASSERT_EQ(PDBClose(pdb), kSqlOk);
    // A null handle makes the session open the configuration database itself. PCDValue then reads
    // the result through another handle, so the value must really have been stored.
    session->CopyInstalledLanguagesToConfigDB("{MAIN}", nullptr);
    EXPECT_EQ(PCDValue("{MAIN}"), "en_US,de_DE");

    // A payload the database does not record leaves what was copied before.
    PCDHandle* pcd = nullptr;
    ASSERT_EQ(PCDOpen(&pcd), kSqlOk);
    // Seeds a value for a code that has no row in the payload database, so that an unwanted
    // overwrite with nothing would show.
    ASSERT_EQ(PCDSetDomainValue(pcd, 1, "{OTHER}", "installedLanguages", "fr_FR"), kSqlOk);
    session->CopyInstalledLanguagesToConfigDB("{OTHER}", pcd);  // the caller's handle stays open
    // Writing through the handle after the call is the proof that the session did not close it.
    // Only a handle that it opened itself is its to close.
    ASSERT_EQ(PCDSetDomainValue(pcd, 1, "{OTHER}", "note", "still open"), kSqlOk);
    PCDClose(pcd);
    EXPECT_EQ(PCDValue("{OTHER}"), "fr_FR");

    // A payload database that cannot be opened wipes nothing.
    const std::string pdbPath = root.Path() + "/Library/Application Support/Velmo/tesk/pdb.db";
    // Guards the step that follows: if the path were wrong, the real database would stay readable
    // and the last check would pass for the wrong reason.
    ASSERT_TRUE(payload_session_test::fs::exists(pdbPath));
    payload_session_test::fs::remove(pdbPath);
    // SQLite cannot open a folder as a database file, so the open fails whatever rights the test
    // runs with.
    payload_session_test::fs::create_directories(pdbPath);  // a folder in its place
    session->CopyInstalledLanguagesToConfigDB("{MAIN}", nullptr);
    EXPECT_EQ(PCDValue("{MAIN}"), "en_US,de_DE");
}

TEST_F(InstallerSessionTest, SupportedLanguagesFromSetupXml)
{
    source.AddSuite("{MAIN}");
    source.AddPayload("{MAIN}", "{MAIN}", Proxy("{MAIN}", "Prod", Languages({"ja_JP"})), "MAIN", true);
    source.WriteSetupXml("<Setup>" + Languages({"de_DE", "en_US"}) + "</Setup>");
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);
    MakeRecords(session);
    // With the top-level role, {MAIN}'s own ja_JP would count if payloads were consulted. Its
    // absence from the result shows that the list in Setup.xml replaces theirs and is not merged
    // with it.
    session->GetAllRecords().at("{MAIN}")->SetRole(kRoleTopLevel);
    EXPECT_EQ(session->GetSupportedLanguages(), (std::set<std::string>{"de_DE", "en_US"}));
    // The language pack question falls back to the supported languages here, in the set's sorted
    // order.
    EXPECT_EQ(session->GetLanguagePackLanguages(), (Texts{"de_DE", "en_US"})) << "no language pack installed";
}

TEST_F(InstallerSessionTest, SupportedLanguagesFromPayloadsElseTheFixedList)
{
    source.AddSuite("{MAIN}");
    // ja_JP is listed although the payload is marked language independent. The mark wins, so ja_JP
    // does not turn up in the supported languages.
    source.AddPayload("{MAIN}", "{MAIN}", Proxy("{MAIN}", "Prod", Languages({"ja_JP"}, true)), "MAIN", true);
    source.AddPayload("{MAIN}", "{FR}",
                      Proxy("{FR}", "French", Extends("langPack", "Prod", "{MAIN}") + Languages({"fr_FR"})), "FR",
                      true);
    source.AddPayload("{MAIN}", "{EXT}",
                      Proxy("{EXT}", "Plugin", Extends("patch", "Prod", "{MAIN}") + Languages({"it_IT"})), "EXT", true);
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);
    MakeRecords(session);
    session->GetAllRecords().at("{MAIN}")->SetRole(kRoleTopLevel);
    // The top-level payload is language independent: only its language pack
    // counts (not the patch).
    EXPECT_EQ(session->GetSupportedLanguages(), (std::set<std::string>{"fr_FR"}));
    // A language independent payload accepts even a code that no list contains, while the other
    // two answer only for the languages they declare.
    EXPECT_TRUE(session->GetAllRecords().at("{MAIN}")->SupportsLanguage("xx_XX"));
    EXPECT_TRUE(session->GetAllRecords().at("{FR}")->SupportsLanguage("fr_FR"));
    EXPECT_FALSE(session->GetAllRecords().at("{FR}")->SupportsLanguage("it_IT"));
    EXPECT_TRUE(session->GetAllRecords().at("{EXT}")->SupportsLanguage("it_IT"));

    // Installed payload with recorded languages; an installed language pack.
    auto installed = std::make_shared<InstalledPayloadRecord>();
    installed->payloadCode = "{MAIN}";
    installed->installState = 2;
    installed->installedLanguages = "en_GB,ko_KR";
    // The session's map shares ownership of the record, and the payload is given a plain pointer
    // to it. The entry in the map keeps that pointer valid for as long as the session lives.
    session->GetInstalledRecords()["{MAIN}"] = installed;
    ASSERT_TRUE(session->GetAllRecords().at("{MAIN}")->SetPDBData(installed.get()));
    auto pack = std::make_shared<InstalledPayloadRecord>();
    pack->payloadCode = "{FR}";
    pack->installState = 2;
    session->GetInstalledRecords()["{FR}"] = pack;
    ASSERT_TRUE(session->GetAllRecords().at("{FR}")->SetPDBData(pack.get()));

    // The leftover entry shows that the output set is replaced and not added to.
    std::set<std::string> languages{"stale"};
    // "en_GB,ko_KR" is split at the comma into two entries. For an installed payload the recorded
    // languages count, not the ja_JP its proxy declares.
    EXPECT_EQ(session->GetPayloadLanguages("{MAIN}", languages), 2);
    EXPECT_EQ(languages, (std::set<std::string>{"en_GB", "ko_KR"}));
    // {EXT} declares it_IT but has no installed record, so the answer comes from the installed
    // language pack {FR}. This needs the pack's record set above.
    EXPECT_EQ(session->GetPayloadLanguages("{EXT}", languages), 1) << "not installed: the language packs' languages";
    EXPECT_EQ(languages, (std::set<std::string>{"fr_FR"}));
}

TEST_F(InstallerSessionTest, WithoutAnyLanguagesTheFixedListIsLoggedOnce)
{
    source.AddSuite("{MAIN}");
    source.AddPayload("{MAIN}", "{MAIN}", Proxy("{MAIN}", "Prod"), "MAIN", true);
    InstallerSession* session = Start({"Setup", "--logLevel=debug"});
    ASSERT_NE(session, nullptr);
    MakeRecords(session);
    // The level is raised before the first question about languages, because the lines looked for
    // below are written when the list is built.
    PrivateRoot::ErrorLog()->SetMaxLevel(LogLevel::Debug);
    const std::set<std::string>& languages = session->GetSupportedLanguages();
    EXPECT_EQ(languages.size(), 58u);
    EXPECT_TRUE(languages.count("en_MX") && languages.count("sh_YU"));
    // The addresses are compared, not the contents: a list built again into another set would be
    // equal but would not be the same object.
    EXPECT_EQ(&session->GetSupportedLanguages(), &languages) << "built once";
    std::set<std::string> out;
    // A payload with neither a record nor a language pack also gets the whole list. The call runs
    // before the log is read, so it would show up there if it built the list a second time.
    EXPECT_EQ(session->GetPayloadLanguages("{MAIN}", out), 58);
    const std::string logPath = PrivateRoot::ErrorLog()->GetLogFilePath();
    const std::string log = payload_session_test::ReadText(logPath);
    for (const char* line : {"No language list from payloads", "Adding the static total overall list"}) {
        const auto first = log.find(line);
        ASSERT_NE(first, std::string::npos) << line << "\n" << log;
        // Searching again from one character behind the first hit must find nothing, which limits
        // each message to a single appearance.
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << line;
    }
    // The set is sorted, so the logged list starts with ar_AE and ar_SA.
    EXPECT_NE(log.find("Supported languages: ar_AE, ar_SA"), std::string::npos);
}

TEST_F(InstallerSessionTest, MediaPathsAndPayloadProperties)
{
    source.AddSuite("{MAIN}");
    source.AddPayload("{MAIN}", "{MAIN}", Proxy("{MAIN}", "Prod"), "MAIN", true);
    // The last argument is false, so this payload is in the media database but has no media file
    // in its folder.
    source.AddPayload("{MAIN}", "{NOFILE}", Proxy("{NOFILE}", "Missing"), "NOFILE", false);
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);
    MakeRecords(session);
    SessionPayload* main = session->GetAllRecords().at("{MAIN}");
    SessionPayload* missing = session->GetAllRecords().at("{NOFILE}");
    const std::string media = source.PayloadsFolder() + "/MAIN/MAIN.dmg";
    EXPECT_EQ(main->GetMediaPath(false).GetString(), media);
    EXPECT_EQ(main->GetMediaPath(true).GetString(), media) << "not cached";
    // A path is returned even when nothing is there: without an image it falls back to Install.db
    // in the payload's folder. Whether the file exists is a separate question, answered by
    // IsPayloadMediaPathValid.
    EXPECT_EQ(missing->GetMediaPath(false).GetString(), source.PayloadsFolder() + "/NOFILE/Install.db");
    EXPECT_TRUE(session->IsPayloadMediaPathValid(*main));
    EXPECT_FALSE(session->IsPayloadMediaPathValid(*missing));

    // The argument true asks for the cached copy but has an effect only with this flag. Above,
    // before the flag was set, it gave the source path.
    main->cached = true;
    const std::string cache = root.Path() + "/Library/Application Support/Velmo/Installers/velmoTemp/{MAIN}";
    EXPECT_EQ(main->GetMediaPath(true).GetString(), cache + "/Install.db") << "no copy in the cache yet";
    // Once the image lies in the cache folder the very next call finds it, so the path is looked
    // up each time and not remembered from the Install.db answer.
    payload_session_test::WriteText(cache + "/MAIN.dmg", "copy");
    EXPECT_EQ(main->GetMediaPath(true).GetString(), cache + "/MAIN.dmg");
    EXPECT_EQ(main->GetMediaPath(false).GetString(), media);

    // Each map starts with an entry that must not survive: "mediaName" is overwritten by the
    // payload's own empty name, and "x" disappears because the output is replaced as a whole.
    // INSTALLDIR is passed through.
    std::map<std::string, std::string> properties{{"mediaName", "old"}, {"INSTALLDIR", "/Applications"}},
        out{{"x", "y"}};
    main->BuildPayloadProperties(properties, out);
    EXPECT_EQ(out, (std::map<std::string, std::string>{{"INSTALLDIR", "/Applications"},
                                                       {"VelmoCode", "{MAIN}"},
                                                       {"ProductName", "Prod"},
                                                       {"mediaPath", media},
                                                       {"mediaType", "0"},
                                                       {"mediaVolumeIndex", "1"},
                                                       {"mediaName", ""},
                                                       {"LanguageIndependent", "0"}}));
}

TEST_F(InstallerSessionTest, KVXHooksAskTheSession)
{
    source.AddSuite("{MAIN}");
    source.AddPayload("{MAIN}", "{MAIN}", WithBuildProperty(Proxy("{MAIN}", "Prod"), "ProcessorFamily", "x64"), "MAIN",
                      true);
    source.AddPayload("{MAIN}", "{OLD}", Proxy("{OLD}", "Old"), "OLD", true);
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);
    MakeRecords(session);
    // The hooks are process-wide, so a copy is kept and put back at the end. If an ASSERT returned
    // in between, the session's hooks would stay installed.
    KVXSessionHooks saved = GetKVXSessionHooks();
    InstallKVXSessionHooks();
    const KVXSessionHooks& hooks = GetKVXSessionHooks();
    EXPECT_EQ(hooks.payloadIs64Bit("{MAIN}"), std::optional<bool>(true));
    // Without a ProcessorFamily property the answer is a definite false. An unknown code gives no
    // value at all, so callers can tell "not 64-bit" from "not known".
    EXPECT_EQ(hooks.payloadIs64Bit("{OLD}"), std::optional<bool>(false));
    EXPECT_EQ(hooks.payloadIs64Bit("{NONE}"), std::nullopt);
    session->GetSessionProperties()["INSTALLDIR"] = "/Applications/Prod";
    EXPECT_EQ(hooks.expandTokens("[INSTALLDIR]/config", false), "/Applications/Prod/config");
    // The hooks stay installed while the session goes away. They have to look it up on every call:
    // then they answer with no value and leave tokens as they are, where a kept pointer would be
    // dangling.
    EndInstallerSession();
    EXPECT_EQ(hooks.payloadIs64Bit("{MAIN}"), std::nullopt);
    EXPECT_EQ(hooks.expandTokens("[INSTALLDIR]/config", false), "[INSTALLDIR]/config");
    GetKVXSessionHooks() = saved;
}

TEST_F(InstallerSessionTest, ThirdPartyPayloadsAreAskedOfTheMachine)
{
    // The component counts as installed only if an application answers to this bundle identifier
    // and file extension, and the names are made up so that no machine should have one.
    const std::string thirdParty =
        "<Satisfies><ProductInfo><Family>NonVelmoPayload</Family><ProductName>Tool</ProductName></ProductInfo></"
        "Satisfies>"
        "<ThirdPartyComponent><Metadata><Name>Tool</Name><Type>application</Type><IsInstalled>"
        "<Applications forFileExtension=\"zzqtool\"><Application CFBundleIdentifier=\"com.example.tool\"/>"
        "</Applications></IsInstalled></Metadata></ThirdPartyComponent>";
    source.AddSuite("{MAIN}");
    source.AddPayload("{MAIN}", "{MAIN}", Proxy("{MAIN}", "Prod"), "MAIN", true);
    source.AddPayload("{MAIN}", "{TOOL}", Proxy("{TOOL}", "Tool", thirdParty), "TOOL", true);
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);
    MakeRecords(session);
    ASSERT_TRUE(session->GetAllRecords().at("{TOOL}")->IsThirdParty());

    PDBHandle* pdb = OpenPDB();
    // The row says state 2, installed. For a third-party payload this does not settle the matter,
    // since the machine is asked as well.
    AddInstalled(pdb, "{TOOL}", "Tool");  // recorded, but the application is gone
    AddInstalled(pdb, "{MAIN}", "Prod", 0);
    // Both flags start with the opposite of the expected result, so the checks fail if the call
    // does not write them.
    bool recorded = false, installed = true;
    std::string latest = "{TOOL}";
    EXPECT_TRUE(GetPayloadInstallState("{TOOL}", recorded, installed, latest, pdb));
    EXPECT_TRUE(recorded);
    EXPECT_FALSE(installed) << "no application on the machine answers for it";
    // The suite's own payload recorded in another state stays undetermined.
    latest = "{MAIN}";
    // The return value tells whether a state could be determined, not whether the payload is
    // installed: {TOOL} gives true although it is not installed, {MAIN} recorded with state 0
    // gives false.
    EXPECT_FALSE(GetPayloadInstallState("{MAIN}", recorded, installed, latest, pdb));

    // The record's own state, and the policy node's starting mode from it.
    SessionPayload* tool = session->GetAllRecords().at("{TOOL}");
    EXPECT_TRUE(tool->UpdatePayloadInstallState(pdb));
    EXPECT_TRUE(tool->GetInstallStateRecord().recorded);
    // Being recorded is enough to start in repair mode, even though the application itself was not
    // found. {MAIN}, whose state stays undetermined, starts in install mode.
    EXPECT_EQ(PayloadPolicyNode(tool).GetInstallMode(), kPolicyModeRepair);
    SessionPayload* main = session->GetAllRecords().at("{MAIN}");
    EXPECT_FALSE(main->UpdatePayloadInstallState(pdb));
    EXPECT_EQ(PayloadPolicyNode(main).GetInstallMode(), kPolicyModeInstall);
    PDBClose(pdb);
}

TEST_F(InstallerSessionTest, InstalledFoldersAndCaching)
{
    source.AddSuite("{MAIN}");
    source.AddPayload("{MAIN}", "{MAIN}", Proxy("{MAIN}", "Prod"), "MAIN", true);
    source.AddPayload("{MAIN}", "{LANG}", Proxy("{LANG}", "Lang", Extends("langPack", "Prod", "{MAIN}")), "LANG", true);
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);
    MakeRecords(session);
    SessionPayload* main = session->GetAllRecords().at("{MAIN}");
    SessionPayload* lang = session->GetAllRecords().at("{LANG}");
    // The walk to the installed record, with the locator that only trusts the
    // record's own folder (the search itself is tested with the locations).
    SetInstallDirLocator(nullptr);

    std::string folder;
    EXPECT_FALSE(lang->GetInstalledInstallDir(folder)) << "the parent is not installed";
    auto installed = std::make_shared<InstalledPayloadRecord>();
    installed->payloadCode = "{MAIN}";
    installed->installState = 2;
    installed->installDir = root.Path() + "/Applications/Prod";
    // As in the language tests, the session's map keeps the installed record alive while the
    // payload holds a plain pointer to it.
    session->GetInstalledRecords()["{MAIN}"] = installed;
    ASSERT_TRUE(main->SetPDBData(installed.get()));
    // A recorded folder counts only while it exists on disk. The same call succeeds two lines
    // further on, once the folder has been created.
    EXPECT_FALSE(lang->GetInstalledInstallDir(folder)) << "the recorded folder is gone";
    payload_session_test::fs::create_directories(installed->installDir);
    ASSERT_TRUE(lang->GetInstalledInstallDir(folder)) << "found through its extension parent";
    EXPECT_EQ(folder, installed->installDir);
    // This switch outranks both the record and the existing folder: {MAIN} gets no folder although
    // {LANG} was just led to it.
    app->driverLocated = false;
    EXPECT_FALSE(main->GetInstalledInstallDir(folder)) << "installed folders cannot be located";
    app->driverLocated = true;

    // Caching needs a second volume, a live run and a payload on a media volume.
    main->SetAction(0);
    // An action that installs and a flagged process are both set up first, so that the answers
    // below depend on the volume count, the source and the cancelled state.
    main->conflictingProcess = true;
    lang->SetAction(0);
    // A single volume never needs a cached copy, as no disc has to be changed. Raising the count
    // to 3 lifts only this condition, and the payloads still come from the install source.
    app->mediaVolumeCount = 1;
    EXPECT_FALSE(main->ShouldCache());
    app->mediaVolumeCount = 3;
    EXPECT_FALSE(main->ShouldCache()) << "read from the install source, not a media volume";
    EXPECT_FALSE(lang->ShouldCache());
    app->cancelled = true;
    EXPECT_FALSE(main->ShouldCache());
    app->cancelled = false;
}

TEST_F(InstallerSessionTest, BlockingProcessesAreLookedForOnlyWhenTheCheckFlaggedThePayload)
{
    // This test program is the running process the proxies name.
    source.AddSuite("{MAIN}");
    source.AddPayload("{MAIN}", "{MAIN}",
                      Proxy("{MAIN}", "Prod",
                            "<ConflictingProcesses><OSX><Process blocking=\"1\">installer_session_te"
                            "</Process></OSX></ConflictingProcesses>"),
                      "MAIN", true);
    // Names the same running process but without the blocking attribute, so the two payloads
    // differ in nothing else that matters here.
    source.AddPayload("{MAIN}", "{WARN}",
                      Proxy("{WARN}", "Warn",
                            "<ConflictingProcesses><OSX><Process>installer_session_te"
                            "</Process></OSX></ConflictingProcesses>"),
                      "WARN", true);
    InstallerSession* session = Start();
    ASSERT_NE(session, nullptr);
    MakeRecords(session);
    SessionPayload* main = session->GetAllRecords().at("{MAIN}");
    SessionPayload* warn = session->GetAllRecords().at("{WARN}");
    // The process is running and marked as blocking, yet the answer is false until
    // conflictingProcess is set. The flag acts as a gate in front of the search.
    EXPECT_FALSE(main->HasBlockingProcesses()) << "not flagged by the check";
    main->conflictingProcess = true;
    warn->conflictingProcess = true;
    EXPECT_TRUE(main->HasBlockingProcesses());
    EXPECT_FALSE(warn->HasBlockingProcesses()) << "a warning only";
    // The application-wide switch comes before the payload's flag: {MAIN} is still flagged and its
    // process still runs, but the answer turns to false.
    app->skipProcessChecks = true;
    EXPECT_FALSE(main->HasBlockingProcesses());
}
