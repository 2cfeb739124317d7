/*
 * Tests describe their world with Payload(), Installed() and pdbUpgrades, and Start() then turns
 * that description into a written source, a filled payload database and a session with linked
 * records. The free functions above the fixture build proxy XML fragments that a test joins into
 * the body it hands to Payload(). Installed entries and upgrade pairs wait in vectors until
 * Start() opens the database, so they have to be given before it runs. Start() stops short of the
 * policy itself: a test goes on to build the graph in the mode it wants and then reads the outcome
 * through Record(), Node(), State() and LogLines(), which need the session pointer Start() stored.
 */
#pragma once
// An installer session over a written install source (a real Media_db.db)
// and a real payload database in a private compat root, with its records
// built and linked the way session creation links them: conflicts both
// ways, upgrades, extension and UI parents, dependency candidates, the
// installed records, the roles of the suite-mode decision. The error log is
// read back to see what the policy logged.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadPolicyNode.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SessionPayload.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/SetupWiring.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PDB.h"
#include "setup/platform/Logger.h"
#include "tests/payload_session/InstallSourceFixture.h"

namespace policy_test {

using payload_session_test::InstallSource;
using payload_session_test::PrivateRoot;

// Proxy pieces for payloads of family Suite.
inline std::string Dependency(const std::string& type, const std::string& product)
{
    // The texts go into the XML unescaped, so a product name holding a character such as & or <
    // would break the proxy.
    return "<ProductInfo type=\"" + type + "\"><Family>Suite</Family><ProductName>" + product +
           "</ProductName></ProductInfo>";
}
inline std::string Dependencies(const std::vector<std::string>& entries)
{
    std::string text = "<Dependencies>";
    for (const std::string& e : entries)
        text += e;
    return text + "</Dependencies>";
}
// The parent is named by both product and code. Start() links the extension through the code, so
// parentCode has to be the code of a payload in the same source.
inline std::string Extends(const std::string& type, const std::string& parentProduct, const std::string& parentCode)
{
    return "<Extends type=\"" + type + "\"><ParentProductInfo><Family>Suite</Family><ProductName>" + parentProduct +
           "</ProductName><VelmoCode>" + parentCode + "</VelmoCode></ParentProductInfo></Extends>";
}
inline std::string Languages(const std::vector<std::string>& codes)
{
    std::string text = "<Languages>";
    for (const std::string& code : codes)
        text += "<Language>" + code + "</Language>";
    return text + "</Languages>";
}
inline std::string AnyLanguage()
{
    return "<Languages languageIndependent=\"1\"></Languages>";
}
// The element name selects the relationship: Codes("Conflicts", {"{RIVAL}"}) gives
// <Conflicts><VelmoCode>{RIVAL}</VelmoCode></Conflicts>, and "Upgrades" gives the same shape for
// upgrades.
inline std::string Codes(const std::string& element, const std::vector<std::string>& codes)
{
    std::string text = "<" + element + ">";
    for (const std::string& code : codes)
        text += "<VelmoCode>" + code + "</VelmoCode>";
    return text + "</" + element + ">";
}
// Unlike Extends() this carries no code, so Start() has to look the parent up by product name.
inline std::string UIParent(const std::string& product)
{
    return "<UIParent><UIParentProductInfo><Family>Suite</Family><ProductName>" + product +
           "</ProductName></UIParentProductInfo></UIParent>";
}

class PolicySession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sessions left open by an earlier test are ended first, and the services are copied
        // before WireSetup() runs so that TearDown() can put them back. A test still has to call
        // Payload("{MAIN}", ...) itself, because AddSuite() is given just the suite's code.
        EndInstallerSession();
        EndSession();
        saved = SetupApp::GetServices();
        WireSetup();
        source.AddSuite("{MAIN}");
    }
    void TearDown() override
    {
        // The installer session ends while the application still exists, and the saved services
        // return last, once nothing of this test is left to use them.
        EndInstallerSession();
        app.reset();
        EndSession();
        SetupApp::GetServices() = saved;
    }

    // A payload of the suite; `body` holds its languages (any language when it
    // names none), relationships and the rest.
    void Payload(const std::string& code, const std::string& product, std::string body = "")
    {
        // The search text has no closing bracket, so it matches both the plain element of
        // Languages() and the one with an attribute from AnyLanguage().
        if (body.find("<Languages") == std::string::npos)
            body += AnyLanguage();
        // Takes the braces off to get a folder name: "{LIB}" has 5 characters, so substr(1, 3)
        // gives "LIB". The code must have its two braces, since a shorter text would make size() -
        // 2 wrap around.
        const std::string folder = code.substr(1, code.size() - 2);
        source.AddPayload("{MAIN}", code, payload_session_test::ProxyText(code, product, "1.0", folder, body), folder,
                          true);
    }
    // Recorded in the payload database as installed (or in another state).
    void Installed(const std::string& code, const std::string& product, int state = kPDBInstalled)
    {
        installed.push_back({code, product, state});
    }

    // Builds the application, the session and its linked records.
    InstallerSession* Start(const std::vector<std::string>& arguments = {"Setup"})
    {
        // The source must be on disk before the application is built on its folder.
        source.WriteDatabase();
        app = std::make_unique<SetupApp>(FileSystemPath(source.Folder()));
        EXPECT_TRUE(app->ParseArguments(arguments));
        InstallerSession* s = GetInstallerSession();
        session = s;
        // Leaves the run without a default language; a test that wants one sets the property after
        // Start().
        s->GetSessionProperties().erase("defaultLanguage");
        PDBHandle* pdb = nullptr;
        EXPECT_EQ(PDBOpen(&pdb), kSqlOk);
        // Family, version and date are the same for all rows, so an installed payload differs from
        // another by code, product and state alone.
        for (const InstalledEntry& entry : installed) {
            EXPECT_EQ(PDBAddPayload(pdb, entry.code.c_str(), "Suite", entry.product.c_str(), "1.0", "2010-03-03",
                                    nullptr, nullptr),
                      kSqlOk);
            EXPECT_EQ(PDBUpdateInstallState(pdb, entry.code.c_str(), entry.state), kSqlOk);
        }
        // The upgraded code needs no payload row of its own: a test can record that {NEWER}
        // upgrades {MAIN} while only {NEWER} is installed.
        for (const auto& [upgrader, upgraded] : pdbUpgrades)
            EXPECT_EQ(PDBAddDependency(pdb, upgrader.c_str(), kDependencyUpgrades, upgraded.c_str()), kSqlOk);
        // Records are made for the payloads of the source. A code that is installed but not in the
        // source gets its database row above and no record here.
        for (auto& [code, data] : s->GetSessionDataTable().payloads) {
            SessionPayload* record = s->CreateRecord(code);
            EXPECT_TRUE(record->SetSessionData(data.get()));
            s->GetAllRecords()[code] = record;
            s->GetSessionPayloads()[code] = record;
            // A payload without a database row keeps no installed data. The map stores the loaded
            // record, which the session payload refers to by plain pointer.
            if (auto loaded = LoadInstalledPayloadRecord(pdb, code)) {
                s->GetInstalledRecords()[code] = loaded;
                EXPECT_TRUE(record->SetPDBData(loaded.get()));
            }
        }
        PDBClose(pdb);
        SessionPayloadMap& all = s->GetAllRecords();
        // Linking needs a second pass, because a relationship may name a payload whose record
        // comes later in the map. Codes that match no record are skipped. A conflict declared by
        // one side is added to both, so the policy finds it from either payload.
        for (auto& [code, record] : all) {
            const InstallerPayload* data = record->GetSessionData();
            for (const std::string& other : data->conflictCodes)
                if (SessionPayload* o = FindSessionPayload(all, other)) {
                    record->AddConflict(o);
                    o->AddConflict(record);
                }
            for (const std::string& other : data->upgradeCodes)
                if (SessionPayload* o = FindSessionPayload(all, other)) {
                    record->AddUpgrade(o);
                    o->AddUpgradedBy(record);
                }
            if (data->extensionParent)
                record->SetExtensionParent(FindSessionPayload(all, data->extensionParent->payloadCode));
            // The first match in map order becomes the parent and ends the search. The driver and
            // the payload itself are passed over even if their product name fits.
            if (data->uiParent)
                for (auto& [otherCode, other] : all)
                    if (other != record && otherCode != s->GetDriverCode() &&
                        other->GetSessionData()->satisfies.productName == data->uiParent->productName) {
                        record->SetUIParent(other);
                        other->AddUIChild(record);
                        break;
                    }
            // There is no break here: if two payloads satisfy one dependency, both become
            // candidates for it.
            for (RelationshipRecord* dependency : record->GetDependencyRecords())
                for (auto& [otherCode, other] : s->GetSessionPayloads())
                    if (other->Satisfies(*dependency))
                        other->AddSatisfiedRecord(dependency);
        }
        // Roles wait until the linking loop is done, since they depend on satisfied records and UI
        // children that other payloads add. The tests run in order, so an extension that also
        // satisfies a dependency stays an extension. A payload that has UI children and fits
        // neither earlier case is given no role here.
        for (auto& [code, record] : all) {
            if (record->IsExtension())
                record->SetRole(kRoleExtension);
            else if (!record->GetSatisfiedRecords().empty())
                record->SetRole(kRoleSatisfiesDependency);
            else if (record->GetUIChildren().empty())
                record->SetRole(kRoleTopLevel);
        }
        s->OrderPayloads(s->GetSessionPayloads(), s->GetInstallOrder(), false);
        Logger* log = PrivateRoot::ErrorLog();
        // The tests count debug lines as well, so the level is raised before any policy code runs.
        log->SetMaxLevel(LogLevel::Debug);
        return s;
    }

    // at() throws for a code that is not in the source, so a mistyped code fails the test at once.
    SessionPayload* Record(const std::string& code) const { return session->GetAllRecords().at(code); }
    PayloadPolicyNode* Node(const std::string& code) const { return Record(code)->GetPolicyNode(); }
    std::string State(const std::string& code) const
    {
        // Joins the state text and the reason number, so "DY3" is state "DY" with reason 3. The
        // second letter is Y for a selected payload and N for one that is not.
        const PayloadPolicyNode* node = Node(code);
        return node->GetStateText() + std::to_string(node->GetReason());
    }
    // How many lines of the run's error log hold `text`.
    static int LogLines(const std::string& text)
    {
        // The file is read again on each call and its lines add up over the whole test, so a check
        // after a second step has to allow for what the first one logged. A line holding the text
        // twice counts once.
        std::istringstream lines(LogText());
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.find(text) != std::string::npos)
                ++count;
        return count;
    }
    static std::string LogText() { return payload_session_test::ReadText(PrivateRoot::ErrorLog()->GetLogFilePath()); }

    struct InstalledEntry {
        std::string code, product;
        int state;
    };
    // Members are built in the order they are declared, and source takes its folder from root, so
    // root has to stay above it. It is also destroyed after source.
    PrivateRoot root;
    InstallSource source{root.Path() + "/src"};
    SetupApp::Services saved;
    std::unique_ptr<SetupApp> app;
    InstallerSession* session = nullptr;
    std::vector<InstalledEntry> installed;
    std::vector<std::pair<std::string, std::string>> pdbUpgrades;  // upgrader, upgraded
};

}  // namespace policy_test
