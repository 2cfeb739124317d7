// Session creation from a written install source (a real Media_db.db) and a
// real payload database: the records and their links, the installed
// payloads added for removal, the order, and the checks that refuse or warn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/SetupWiring.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PDB.h"
#include "tests/installer_session/SessionRecordSupport.h"
#include "tests/payload_session/InstallSourceFixture.h"

using payload_session_test::InstallSource;
using payload_session_test::PrivateRoot;
using session_test::Dependency;
using session_test::Extends;
using Texts = std::vector<std::string>;

namespace {

// Builds the proxy text of one payload; the braces are cut off the code, so "{MAIN}" is passed on
// as "MAIN". The build argument has two forms: a "version:" prefix swaps the framework version,
// and any other text that is not empty goes in as raw XML at the start of the BuildInfo element.
std::string Body(const std::string& code, const std::string& product, const std::string& body = "",
                 const std::string& build = "")
{
    std::string proxy = payload_session_test::ProxyText(code, product, "1.0", code.substr(1, code.size() - 2), body);
    if (build.rfind("version:", 0) == 0)  // the framework version the proxy was made for
        proxy.replace(proxy.find("version=\"2.0\""), 13, "version=\"" + build.substr(8) + "\"");
    else if (!build.empty())
        proxy.insert(proxy.find("<BuildInfo>") + 11, build);
    return proxy;
}

// The result is meant for the build argument of Body, which places it inside BuildInfo. Name and
// value are not escaped, so they must already be valid XML.
std::string Prop(const std::string& name, const std::string& value)
{
    return "<Property name=\"" + name + "\">" + value + "</Property>";
}

std::string Deps(const std::string& entry)
{
    return "<Dependencies>" + entry + "</Dependencies>";
}

// The element name decides the relationship: "Upgrades" with "{OLD}" declares that the payload
// carrying this body upgrades {OLD}.
std::string CodeList(const std::string& element, const std::string& code)
{
    return "<" + element + "><VelmoCode>" + code + "</VelmoCode></" + element + ">";
}

// Gives the same name to the product the payload satisfies and to the third-party component, so
// that both describe one application.
std::string ThirdParty(const std::string& name)
{
    return "<Satisfies><ProductInfo><Family>NonVelmoPayload</Family><ProductName>" + name +
           "</ProductName></ProductInfo></Satisfies><ThirdPartyComponent><Metadata><Name>" + name +
           "</Name><Type>application</Type></Metadata></ThirdPartyComponent>";
}

// A payload to be recorded in the payload database before the session is created. The signature is
// what the "other build installed" case varies to provoke its warning.
struct Installed {
    std::string code, product, signature;
};

class SessionCreationTest : public ::testing::Test {
protected:
    // Sessions left over from an earlier test are ended first. The services are saved before
    // WireSetup replaces them, so that TearDown can put the earlier ones back.
    void SetUp() override
    {
        EndInstallerSession();
        EndSession();
        saved = SetupApp::GetServices();
        WireSetup();
        source.AddSuite("{MAIN}");
    }
    // The installer session ends while the application still exists, and the services are restored
    // after both are gone. Clearing ZCOMPAT_MACHINE keeps the machine type of one case from
    // reaching the next.
    void TearDown() override
    {
        EndInstallerSession();
        app.reset();
        EndSession();
        SetupApp::GetServices() = saved;
        unsetenv("ZCOMPAT_MACHINE");
    }

    // Adds a payload to the {MAIN} suite under a folder name without braces. It has to be called
    // before Start, which writes the source database.
    void Payload(const std::string& code, const std::string& product, const std::string& body = "",
                 const std::string& build = "")
    {
        source.AddPayload("{MAIN}", code, Body(code, product, body, build), code.substr(1, code.size() - 2), true);
    }

    // Records the payloads as installed, then builds the session; the
    // creation's result is kept.
    InstallerSession* Start(const std::vector<Installed>& installed = {},
                            const std::vector<std::pair<std::string, std::string>>& relations = {},
                            const std::vector<std::string>& arguments = {"Setup"}, bool uninstallMode = false)
    {
        // The database is written here because the payloads of the test have all been added by
        // now. The checks in this function are EXPECTs, since a fatal ASSERT cannot be used in a
        // function that returns a value; a failed step therefore does not stop the run.
        source.WriteDatabase();
        app = std::make_unique<SetupApp>(FileSystemPath(source.Folder()));
        EXPECT_TRUE(app->ParseArguments(arguments));
        // As the workflow marks a removal when it looks up the master payload.
        app->masterProduct = uninstallMode;
        PDBHandle* pdb = nullptr;
        EXPECT_EQ(PDBOpen(&pdb), kSqlOk);
        // Each payload is added first and its state set to installed afterwards, with the version
        // fixed at "1.0".
        for (const Installed& entry : installed) {
            EXPECT_EQ(PDBAddPayload(pdb, entry.code.c_str(), "Suite", entry.product.c_str(), "1.0",
                                    entry.signature.c_str(), nullptr, nullptr),
                      kSqlOk);
            EXPECT_EQ(PDBUpdateInstallState(pdb, entry.code.c_str(), kPDBInstalled), kSqlOk);
        }
        // In each pair the language pack's code comes first and the payload it belongs to second:
        // {"{OLDDE}", "{OLD}"} makes {OLDDE} a pack of {OLD}.
        for (const auto& [code, langPackOf] : relations)
            EXPECT_EQ(PDBAddDependency(pdb, code.c_str(), kDependencyLangPack, langPackOf.c_str()), kSqlOk);
        // The handle is closed before the session is created, so the test holds no connection of
        // its own while creation runs.
        EXPECT_EQ(PDBClose(pdb), kSqlOk);
        InstallerSession* session = GetInstallerSession();
        result = session->CreatePayloadSession();
        return session;
    }

    // A fresh machine and install source for the next case of a table.
    void Restart()
    {
        // Sessions and application are ended before the folders beneath them go. Root and source
        // are then destroyed and built again in the same storage, the source last because its path
        // comes from the new root. The closing SetUp leaves a state that the framework's own
        // TearDown can end as usual.
        TearDown();
        root.~PrivateRoot();
        new (&root) PrivateRoot();
        source.~InstallSource();
        new (&source) InstallSource(root.Path() + "/src");
        SetUp();
    }

    // Returns the codes in the map's iteration order; the expected lists are written in sorted
    // order to match.
    static Texts Keys(const SessionPayloadMap& map)
    {
        Texts keys;
        for (const auto& [code, record] : map)
            keys.push_back(code);
        return keys;
    }

    // The error log where the application put it.
    static std::string LogText() { return payload_session_test::ReadText(PrivateRoot::ErrorLog()->GetLogFilePath()); }
    // Counts lines, not occurrences, so a line naming the code twice counts once. The log is read
    // again on each call.
    static int LogLines(const std::string& text)
    {
        std::istringstream lines(LogText());
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    // Must stay above source, whose initialiser uses its path; members are initialised in the
    // order they are declared.
    PrivateRoot root;
    InstallSource source{root.Path() + "/src"};
    SetupApp::Services saved;
    std::unique_ptr<SetupApp> app;
    // Stays -1 until Start has run the creation, so a test that never got that far cannot pass for
    // a success.
    int result = -1;
};

}  // namespace

TEST_F(SessionCreationTest, DriverExtensionLanguagePackAndThirdPartyAreLinkedAndOrdered)
{
    Payload("{MAIN}", "Prod", Deps(Dependency("Critical", "Lib")));
    Payload("{LIB}", "Lib");
    Payload("{EXT}", "Plugin", Extends("extends", "Prod"));  // found by name
    Payload("{LANG}", "Prod de", Extends("langPack", "Prod", "{MAIN}"));
    Payload("{TOOL}", "Tool", ThirdParty("Tool"));
    // The parentless extension is linked from nothing once it is gone.
    Payload("{ORPHAN}", "Orphan", Extends("extends", "Nowhere"));
    // The installed payload has another product name and no relationship to the media, so it gets
    // a record but no place in the session.
    InstallerSession* session = Start({{"{OLDLIB}", "Old lib", "2009-01-01"}});
    ASSERT_EQ(result, 0) << LogText();

    // {ORPHAN} is missing here although it was on the source: its parent "Nowhere" does not exist,
    // and it is dropped without failing the creation.
    EXPECT_EQ(Keys(session->GetSessionPayloads()), (Texts{"{EXT}", "{LANG}", "{LIB}", "{MAIN}", "{TOOL}"}));
    EXPECT_EQ(Keys(session->GetAllRecords()), (Texts{"{EXT}", "{LANG}", "{LIB}", "{MAIN}", "{OLDLIB}", "{TOOL}"}))
        << "the installed payload has a record, outside the session payloads";
    SessionPayload* main = session->GetAllRecords().at("{MAIN}");
    SessionPayload* lib = session->GetAllRecords().at("{LIB}");
    EXPECT_EQ(session->GetAllRecords().at("{EXT}")->GetExtensionParent(), main);
    EXPECT_EQ(session->GetAllRecords().at("{LANG}")->GetExtensionParent(), main);
    EXPECT_EQ(main->GetExtensionChildren().size(), 2u);
    ASSERT_EQ(main->GetDependencyRecords().size(), 1u);
    // One dependency seen from both ends: what {MAIN} requires is the same entry that {LIB}
    // satisfies.
    EXPECT_EQ(lib->GetSatisfiedRecords(), main->GetDependencyRecords());
    ASSERT_NE(session->GetAllRecords().at("{OLDLIB}")->GetPDBData(), nullptr);
    // Known from the payload database alone, the record has no proxy data from the source.
    EXPECT_EQ(session->GetAllRecords().at("{OLDLIB}")->GetSessionData(), nullptr);
    EXPECT_EQ(LogLines("DW023"), 1) << "the orphan extension is reported";
    EXPECT_EQ(LogLines("DW026"), 0);

    // Lib comes before what needs it; every extension after its parent.
    const std::vector<SessionPayload*>& order = session->GetInstallOrder();
    // Five are the session payloads listed above; {OLDLIB} is not among them, as nothing is to be
    // done with it.
    ASSERT_EQ(order.size(), 5u);
    // Gives the position in the order, or -1 for a code that is not there. {TOOL} has no
    // relations, so just its presence is checked.
    auto at = [&](const std::string& code) {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i]->GetCode() == code)
                return static_cast<int>(i);
        return -1;
    };
    EXPECT_LT(at("{LIB}"), at("{MAIN}"));
    EXPECT_LT(at("{MAIN}"), at("{EXT}"));
    EXPECT_LT(at("{MAIN}"), at("{LANG}"));
    EXPECT_NE(at("{TOOL}"), -1);
    EXPECT_FALSE(session->IsSuiteMode()) << "one own product with extensions; the third-party one does not count";
    EXPECT_EQ(app->GetOption("extensionsOnly"), "");
    EXPECT_EQ(app->GetOption("patchesOnly"), "");
}

TEST_F(SessionCreationTest, UpgradedInstalledPayloadsAreRemovedWithTheirLanguagePacks)
{
    Payload("{MAIN}", "Prod", CodeList("Upgrades", "{OLD}"));
    // Neither installed payload is on the source. {MAIN} names {OLD} alone, so {OLDDE} can be
    // reached only through its language pack relation to {OLD}.
    InstallerSession* session =
        Start({{"{OLD}", "Prod", "2009"}, {"{OLDDE}", "Prod de", "2009"}}, {{"{OLDDE}", "{OLD}"}});
    ASSERT_EQ(result, 0) << LogText();
    SessionPayload* main = session->GetAllRecords().at("{MAIN}");
    SessionPayload* old = session->GetAllRecords().at("{OLD}");
    SessionPayload* pack = session->GetAllRecords().at("{OLDDE}");
    EXPECT_EQ(main->GetUpgrades(), (std::vector<SessionPayload*>{old}));
    EXPECT_EQ(old->GetUpgradedByList(), (std::vector<SessionPayload*>{main}));
    for (SessionPayload* removed : {old, pack}) {
        SCOPED_TRACE(removed->GetCode());
        // The session map and the map of all records must hold the same object, not two records
        // with one code.
        EXPECT_EQ(FindSessionPayload(session->GetSessionPayloads(), removed->GetCode()), removed);
        // Action 2 is the planned removal.
        EXPECT_EQ(removed->GetAction(), 2);
        EXPECT_TRUE(removed->obsoleted.load());
        EXPECT_TRUE(removed->sessionAdded.load()) << "the actions step keeps it";
        ASSERT_NE(removed->GetSessionData(), nullptr) << "an empty record stands in for the missing proxy";
    }
    EXPECT_EQ(LogLines("DS013"), 0) << "the upgrade relates the two";
}

// Update media carrying an update next to the newer one that replaces it:
// the older one is obsoleted and planned for removal (the queue then keeps
// it off the machine), the newer one is left as the deployment asks.
TEST_F(SessionCreationTest, OlderUpdateOnTheSameMediaIsObsoleted)
{
    Payload("{UPD1}", "Prod update 1", Extends("patch", "Prod", "{MAIN}"));
    Payload("{UPD2}", "Prod update 2", Extends("patch", "Prod", "{MAIN}") + CodeList("Upgrades", "{UPD1}"));
    // The parent {MAIN} is installed but not on the source. Everything on the media is thus an
    // extension, and of type "patch" too, which is why both options below become "1".
    InstallerSession* session = Start({{"{MAIN}", "Prod", "2009"}});
    ASSERT_EQ(result, 0) << LogText();
    EXPECT_EQ(app->GetOption("extensionsOnly"), "1");
    EXPECT_EQ(app->GetOption("patchesOnly"), "1");
    SessionPayload* older = session->GetAllRecords().at("{UPD1}");
    SessionPayload* newer = session->GetAllRecords().at("{UPD2}");
    // Being obsoleted does not take the older update out of the session; it stays there with the
    // removal action.
    EXPECT_EQ(FindSessionPayload(session->GetSessionPayloads(), "{UPD1}"), older);
    EXPECT_TRUE(older->obsoleted.load());
    EXPECT_EQ(older->GetAction(), 2);
    EXPECT_FALSE(newer->obsoleted.load());
    EXPECT_NE(newer->GetAction(), 2);
    EXPECT_EQ(newer->GetUpgrades(), (std::vector<SessionPayload*>{older}));
}

TEST_F(SessionCreationTest, InstalledPayloadOfTheSameProductWithoutARelationshipFailsIntegrity)
{
    Payload("{MAIN}", "Prod");
    // {OTHER} has the product name of {MAIN} but a different code, and neither an upgrade nor a
    // language pack relation connects them. Creation logs this and still returns 0, while the
    // direct call below reports it as 1.
    InstallerSession* session = Start({{"{OTHER}", "Prod", "2010-03-03"}});
    EXPECT_EQ(result, 0) << "logged, not refused";
    EXPECT_GE(LogLines("DS013"), 1) << LogText();
    EXPECT_EQ(session->VerifyPayloadIntegrity(), 1);
}

TEST_F(SessionCreationTest, ChecksThatRefuseOrWarn)
{
    struct Case {
        const char* name;
        // The product name is not part of the pair; the loop below derives it from the code.
        std::vector<std::pair<std::string, std::string>> payloads;  // code -> proxy body / build info
        // Runs parallel to payloads and is read by the same index without a check, so each payload
        // needs an entry, an empty one if nothing is to change.
        std::vector<std::string> builds;
        std::vector<Installed> installed;
        // Null leaves ZCOMPAT_MACHINE unset.
        const char* machine;
        int expected;
        const char* logCode;  // must be logged
    };
    const std::vector<Case> cases = {
        {"framework too new", {{"{MAIN}", ""}}, {"version:5.0.12.1"}, {}, nullptr, 21, "DW021"},
        {"framework too old", {{"{MAIN}", ""}}, {"version:0.0.65.0"}, {}, nullptr, 21, "DW021"},
        {"extension's framework is not tested",
         {{"{MAIN}", ""}, {"{EXT}", Extends("extends", "Prod", "{MAIN}")}},
         {"", "version:9.0.0.0"},
         {},
         nullptr,
         0,
         nullptr},
        {"x64 driver on a 32-bit machine", {{"{MAIN}", ""}}, {Prop("ProcessorFamily", "x64")}, {}, "i686", 1, "DM003"},
        {"x64 driver on a 64-bit machine",
         {{"{MAIN}", ""}},
         {Prop("ProcessorFamily", "x64")},
         {},
         "x86_64",
         0,
         nullptr},
        {"other build installed", {{"{MAIN}", ""}}, {""}, {{"{MAIN}", "Prod", "2001-01-01"}}, nullptr, 0, "DW022"},
        {"unsatisfied dependency", {{"{MAIN}", Deps(Dependency("Required", "Gone"))}}, {""}, {}, nullptr, 0, "DW027"},
        {"dependency only a skipped payload answers",
         {{"{MAIN}", Deps(Dependency("Critical", "Wide"))}, {"{WIDE}", ""}},
         {"", Prop("ProcessorFamily", "x64")},
         {},
         "i686",
         0,
         "DW025"},
        {"no payloads", {}, {}, {}, nullptr, 1, "DM003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Set after Restart, whose TearDown clears the variable, and before Start creates the
        // session that depends on it.
        if (c.machine != nullptr)
            setenv("ZCOMPAT_MACHINE", c.machine, 1);
        for (size_t i = 0; i < c.payloads.size(); ++i) {
            const std::string& code = c.payloads[i].first;
            // Dependencies name products, not codes. {WIDE} is called "Wide" so that it would
            // answer the dependency on "Wide" if it were not skipped, whereas no payload here is
            // called "Gone".
            Payload(code,
                    code == "{MAIN}"   ? "Prod"
                    : code == "{WIDE}" ? "Wide"
                                       : "Plugin",
                    c.payloads[i].second, c.builds[i]);
        }
        InstallerSession* session = Start(c.installed);
        EXPECT_EQ(result, c.expected) << LogText();
        if (c.logCode != nullptr) {
            EXPECT_GE(LogLines(c.logCode), 1) << LogText();
        }
        // Wrapped in std::string because comparing the two character pointers would compare
        // addresses, not text.
        if (std::string(c.name) == "dependency only a skipped payload answers") {
            EXPECT_EQ(LogLines("DW027"), 0) << "not counted as unsatisfied";
            EXPECT_EQ(Keys(session->GetSkippedPayloads()), (Texts{"{WIDE}"}));
        }
        if (c.expected == 21) {
            EXPECT_TRUE(session->GetAllRecords().empty()) << "nothing is built";
        }
        // With no payload to contradict them, both options come out as "1" even though the session
        // is refused.
        if (c.payloads.empty()) {
            EXPECT_EQ(app->GetOption("extensionsOnly"), "1");
            EXPECT_EQ(app->GetOption("patchesOnly"), "1");
        }
    }
}

// A product whose language pack is installed but no longer on the source:
// only a run the workflow made an uninstall plans the pack's removal and
// skips the integrity check; the "uninstall" option by itself does neither.
TEST_F(SessionCreationTest, RemovalOfAProductTakesItsInstalledLanguagePacksInUninstallModeOnly)
{
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool uninstallMode;
    } cases[] = {
        {"install run", {"Setup"}, false},
        {"option only", {"Setup", "--uninstall=1"}, false},
        {"uninstall mode", {"Setup"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Payload("{MAIN}", "Prod");
        // {MAINDE} is the pack whose removal is in question. {OTHER} shares the product name
        // "Prod" without a relation, which gives the integrity check something to log whenever it
        // runs.
        InstallerSession* session =
            Start({{"{MAIN}", "Prod", "2010"}, {"{MAINDE}", "Prod de", "2010"}, {"{OTHER}", "Prod", "2009"}},
                  {{"{MAINDE}", "{MAIN}"}}, c.arguments, c.uninstallMode);
        ASSERT_EQ(result, 0) << LogText();
        // The pack has a record in all three cases because it is installed; what differs is
        // whether it is also among the session payloads, where the lookup gives null if it is not.
        SessionPayload* pack = session->GetAllRecords().at("{MAINDE}");
        SessionPayload* planned = FindSessionPayload(session->GetSessionPayloads(), "{MAINDE}");
        if (c.uninstallMode) {
            EXPECT_EQ(planned, pack);
            EXPECT_EQ(pack->GetAction(), 2);
            // Removed along with its product, not replaced by a newer one, so unlike the packs of
            // an upgraded payload it is not marked as obsoleted.
            EXPECT_FALSE(pack->obsoleted.load());
            EXPECT_EQ(LogLines("DS013"), 0) << "no integrity check in a removal";
        } else {
            EXPECT_EQ(planned, nullptr);
            EXPECT_NE(pack->GetAction(), 2);
            EXPECT_GE(LogLines("DS013"), 1) << LogText();
        }
    }
}

// Neither product extends the other or is a third-party one, so both count. {SECOND} gets the
// top-level role although {MAIN} is the driver and no dependency links them.
TEST_F(SessionCreationTest, TwoTopLevelProductsMakeASuite)
{
    Payload("{MAIN}", "Prod");
    Payload("{SECOND}", "Second");
    InstallerSession* session = Start();
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(session->IsSuiteMode());
    EXPECT_EQ(session->GetAllRecords().at("{SECOND}")->GetRole(), kRoleTopLevel);
}
