// The install operation of payloads of the suite's own type, built from a
// proxy document, run on real worker threads with the stand-in engine; and a
// payload's whole life: install, repair and removal through the operations,
// with the payload database written as the bookkeeping writes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "setup/engine/InstallPayloadOperation.h"
#include "setup/engine/ModifyInstalledPayloadOperation.h"
#include "setup/engine/UIRequests.h"
#include "setup/engine/ZEBLoader.h"
#include "setup/model/PayloadAccessor.h"
#include "tests/payload_operations/OperationsTestSupport.h"

using namespace optest;

namespace {

using EngineInstall = InstallPayloadOperation<LocalFileSourceProvider>;

// This fragment turns the payload into an extension of {MAIN}. The options test reads its parts
// back as ExtensionType "langPack", ExtensionVersion "2.0" and ExtensionParentVelmoCode "{MAIN}".
const char* const kExtends =
    "<Extends type=\"langPack\"><ParentProductInfo minVersion=\"2.0\"><Family>Velmo Suite</Family>"
    "<ProductName>Main</ProductName><VelmoCode>{MAIN}</VelmoCode></ParentProductInfo></Extends>";

// A proxy document of a payload; `extra` goes inside the root.
std::shared_ptr<PayloadAccessor> Accessor(const std::string& code, const std::string& type,
                                          const std::string& extra = "", bool created = true)
{
    // Code and type are pasted in as raw XML text, so callers must pass strings that hold no
    // markup characters.
    std::string properties = "<Property name=\"VelmoCode\">" + code +
                             "</Property>"
                             "<Property name=\"ProductName\">Core</Property>"
                             "<Property name=\"ProductVersion\">1.2.0.0</Property>";
    // An empty type leaves the property out altogether instead of writing an empty one; the "no
    // type" case relies on that.
    if (!type.empty())
        properties += "<Property name=\"payloadType\">" + type + "</Property>";
    // With `created` false the BuildInfo element stays empty, and the operation then has no
    // package data. The conditional is wrapped in std::string because two plain literals cannot be
    // joined with +. The {OLD} and {BAD} entries come back from the database as dependency types 1
    // and 0.
    const std::string text =
        "<PayloadInfo version=\"2\"><BuildInfo>" +
        std::string(created ? "<Property name=\"Created\">2026-12-17 06:00</Property>" : "") +
        "</BuildInfo><InstallerProperties>" + properties +
        "</InstallerProperties><Satisfies><ProductInfo><Family>Velmo Suite</Family><ProductName>Core</ProductName>"
        "<ProductVersion>1.2</ProductVersion></ProductInfo></Satisfies>"
        "<Upgrades><VelmoCode>{OLD}</VelmoCode></Upgrades><Conflicts><VelmoCode>{BAD}</VelmoCode></Conflicts>" +
        extra + "</PayloadInfo>";
    auto proxy = std::make_shared<PayloadProxy::ProxyFileDataStore>();
    // A document that does not load gives null, which Install passes on as a payload without an
    // accessor, so a malformed `extra` shows up as a failing run or missing options.
    if (!proxy->LoadFromString(text))
        return nullptr;
    return std::make_shared<PayloadAccessor>(proxy, PayloadMediaSource());
}

// Reads back the codes recorded for one payload under one dependency type: in these tests 0 holds
// its conflicts and 1 its upgrades. A database that does not open, or a query that fails, gives
// the same empty set as a payload without rows.
std::set<std::string> Dependencies(const std::string& code, int type)
{
    std::set<std::string> out;
    PDBHandle* handle = nullptr;
    if (PDBOpen(&handle) != kSqlOk)
        return out;
    const char** rows = nullptr;
    // The array ends with a null pointer. Each code is copied into the set before the handle is
    // closed, so the result does not lean on the handle.
    if (PDBGetDependencies(handle, code.c_str(), type, &rows) == kSqlOk)
        for (const char** row = rows; row && *row; ++row)
            out.insert(*row);
    PDBClose(handle);
    return out;
}

// Each test starts and ends with no engine loaded, so what one test loaded cannot carry over into
// the next.
class InstallOperation : public OperationsTest {
protected:
    void SetUp() override
    {
        OperationsTest::SetUp();
        ZEBLoader::UnloadAll();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the engine is unloaded first, while whatever the base fixture set
        // up is still in place.
        ZEBLoader::UnloadAll();
        OperationsTest::TearDown();
    }
    std::shared_ptr<EngineInstall> Install(const std::shared_ptr<PayloadAccessor>& accessor,
                                           const Properties& options = {})
    {
        Properties o = options;
        // emplace leaves an existing key alone, so a test that passes its own INSTALLDIR keeps it,
        // and the others get the fixture's folder.
        o.emplace("INSTALLDIR", installDir);
        return std::make_shared<EngineInstall>(accessor, "{5E55-1}", FileSystemPath(OPERATIONS_ZUX),
                                               FileSystemPath(media), o);
    }
    // What the bookkeeping records after a successful engine install.
    void Bookkeep(EngineInstall& op)
    {
        // The method returns void because gtest's fatal assertions compile only in such functions.
        // A failing one leaves this helper but not the test that called it.
        PDBHandle* handle = nullptr;
        ASSERT_EQ(PDBOpen(&handle), kSqlOk);
        PDBSession session{handle, true};
        PackageManagementResult result;
        // The operation writes the payload's row and its dependencies; the loop below adds the
        // values that go beside them. The session recorded here is {5E55-1}, so the {5E55-2} of
        // the later repair is visible as a change.
        ASSERT_TRUE(op.UpdatePayloadDatabase(session, result));
        for (const auto& [key, value] : Properties{{"INSTALLDIR", installDir},
                                                   {"payloadType", "SQLite"},
                                                   {"mostRecentSessionID", "{5E55-1}"},
                                                   {"mediaPath", media},
                                                   {"mediaType", "0"},
                                                   {"mediaVolumeIndex", "1"}})
            ASSERT_EQ(PDBSetPayloadValue(handle, kCode, kPDBPayloadDomain, key.c_str(), value.c_str()), kSqlOk);
        ASSERT_EQ(PDBClose(handle), kSqlOk);
    }
};

TEST_F(InstallOperation, InstallRepairAndRemoveARealPayload)
{
    WriteCorePayload({std::string("code ") + kCode});
    // The session announced another media path; the operation installs from
    // its own payload folder.
    auto install = Install(Accessor(kCode, "SQLite"), {{"mediaPath", root + "/announced"}});
    Outcome installed = RunOperation(install);
    ASSERT_TRUE(installed.finished);
    EXPECT_EQ(installed.result, 0) << installed.log;
    EXPECT_EQ(installed.status, 0);
    EXPECT_EQ(installed.progress, 100);
    EXPECT_TRUE(installed.errors.empty());
    EXPECT_TRUE(FilesInstalledIn(installDir));
    EXPECT_TRUE(installed.Logged("Request to install payload\n"));
    // mediaPath is the given option that does not survive: the "/announced" path passed in is
    // replaced by the payload folder. The options test below covers keys where the given value
    // wins.
    EXPECT_EQ(install->GetOptions().at("mediaPath"), media);
    EXPECT_EQ(install->GetOptions().at("velmoCode"), kCode);
    EXPECT_EQ(install->GetOptions().at("VELMO_SETUP"), "1");
    EXPECT_EQ(install->GetOptions().at("IsExtensionPayload"), "0");
    EXPECT_EQ(install->GetOptions().count("ExtensionFamily"), 0u);
    // InstallState gives -1 when the payload has no row, which is a different answer from
    // kPDBNotInstalled for a row that exists.
    EXPECT_EQ(InstallState(kCode), -1) << "the operation itself records nothing";

    // The run left the database untouched, so the record has to be made here before the repair and
    // the removal can work on an installed payload.
    Bookkeep(*install);
    PDBHandle* handle = nullptr;
    ASSERT_EQ(PDBOpen(&handle), kSqlOk);
    PDBPayloadRow row;
    ASSERT_EQ(PDBGetPayload(handle, kCode, &row), kSqlOk);
    EXPECT_STREQ(row.productFamily, "Velmo Suite");
    EXPECT_STREQ(row.productName, "Core");
    EXPECT_STREQ(row.version, "1.2.0.0");
    EXPECT_STREQ(row.signature, "2026-12-17 06:00");
    EXPECT_EQ(row.installState, kPDBInstalled);
    ASSERT_EQ(PDBClose(handle), kSqlOk);
    EXPECT_EQ(Dependencies(kCode, 0), (std::set<std::string>{"{BAD}"}));
    EXPECT_EQ(Dependencies(kCode, 1), (std::set<std::string>{"{OLD}"}));

    // Damage it, then repair from the install source's copy.
    ASSERT_EQ(unlink((installDir + "/bin/tool").c_str()), 0);
    ASSERT_TRUE(WriteFile(installDir + "/readme.txt", "scribbled"));
    // The third argument selects the action: 1 repairs, 2 removes, and 0 is the database-only
    // install. The fourth is the local copy of the payload, here the folder it was installed from.
    Outcome repaired = RunOperation(
        std::make_shared<ModifyInstalledPayloadOperation>(kCode, "{5E55-2}", 1, media, "", Properties{}, false));
    EXPECT_EQ(repaired.result, 0) << repaired.log;
    EXPECT_EQ(repaired.status, 0);
    EXPECT_TRUE(FilesInstalledIn(installDir));
    EXPECT_TRUE(repaired.Logged("Physical payload repair result:0\n"));
    // No bookkeeping runs after the repair, so it was the operation itself that wrote the new
    // session.
    EXPECT_EQ(Value(kCode, kPDBPayloadDomain, "mostRecentSessionID"), "{5E55-2}");
    EXPECT_EQ(InstallState(kCode), kPDBInstalled);

    // The operation is kept in a variable because the same object must update the database after
    // its run.
    auto remove =
        std::make_shared<ModifyInstalledPayloadOperation>(kCode, "{5E55-3}", 2, media, "", Properties{}, false);
    Outcome removed = RunOperation(remove);
    EXPECT_EQ(removed.result, 0) << removed.log;
    EXPECT_EQ(removed.status, 0);
    EXPECT_TRUE(NoFilesIn(installDir));
    EXPECT_FALSE(Exists(installDir));
    ASSERT_EQ(PDBOpen(&handle), kSqlOk);
    PDBSession session{handle, true};
    PackageManagementResult result;
    // After a removal the same call that recorded an installed payload takes its row away, and the
    // conflict entries go with it.
    EXPECT_TRUE(remove->UpdatePayloadDatabase(session, result));
    ASSERT_EQ(PDBClose(handle), kSqlOk);
    EXPECT_EQ(InstallState(kCode), -1);
    EXPECT_TRUE(Dependencies(kCode, 0).empty());
}

TEST_F(InstallOperation, RunsThatEndBeforeTheEngine)
{
    WriteCorePayload();
    const std::string reserved = kReservedPayloadCode;
    // The reserved code is the odd case: its result is 0 although the status is 2, and it alone
    // carries an errorText detail. The other four end with result 1, status 2 and no details. "no
    // identity" is the document built without its Created property.
    struct Case {
        const char* name;
        std::shared_ptr<PayloadAccessor> accessor;
        int result;
        int status;
        Properties details;
    } cases[] = {
        {"reserved code", Accessor(reserved, "SQLite"), 0, 2, {{"errorText", "Failed due to reserved VelmoCode"}}},
        {"third-party type", Accessor(kCode, "application"), 1, 2, {}},
        {"no type", Accessor(kCode, ""), 1, 2, {}},
        {"no identity", Accessor(kCode, "SQLite", "", false), 1, 2, {}},
        {"no accessor", nullptr, 1, 2, {}},
    };
    for (const Case& c : cases) {
        auto op = Install(c.accessor);
        Outcome out = RunOperation(op);
        EXPECT_EQ(out.result, c.result) << c.name << "\n" << out.log;
        EXPECT_EQ(out.status, c.status) << c.name;
        EXPECT_EQ(out.details, c.details) << c.name;
        // No case creates the install folder, so the loop needs no cleanup between rounds.
        EXPECT_FALSE(Exists(installDir)) << c.name;
        // Each case expects status 2, so the details decide: the note must appear for the reserved
        // code and must be absent from the logs of the other cases.
        EXPECT_EQ(out.Logged("Note: Payload intentionally failed due to reserved VelmoCode: " + reserved + "\n"),
                  c.status == 2 && !c.details.empty())
            << out.log;
    }
    // Without package data the bookkeeping has nothing to write.
    auto op = Install(Accessor(kCode, "SQLite", "", false));
    EXPECT_EQ(op->GetPackageData(), nullptr);
    PDBHandle* handle = nullptr;
    ASSERT_EQ(PDBOpen(&handle), kSqlOk);
    PDBSession session{handle, true};
    PackageManagementResult result;
    // Having nothing to write counts as success as long as the session is open. The default-made
    // session below is refused by the very same operation.
    EXPECT_TRUE(op->UpdatePayloadDatabase(session, result));
    ASSERT_EQ(PDBClose(handle), kSqlOk);
    PDBSession closed;
    EXPECT_FALSE(op->UpdatePayloadDatabase(closed, result));

    EXPECT_EQ(op->GetName(), "PayloadInstaller");
    std::shared_ptr<QARNUIRequest> prompt;
    EXPECT_TRUE(op->CreateFailurePrompt(prompt));
    // The cast gives null for another kind of request or an empty prompt, so the assertion has to
    // come before the message is used. This operation was only constructed, which shows that the
    // prompt does not depend on a run.
    auto* message = dynamic_cast<UserInterfaceMessagePrompt*>(prompt.get());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetMessageLines(), (std::vector<std::string>{"InstallPayloadOperation - not called"}));
}

// A payload that an installed payload already upgrades is not installed; the
// payload database refuses to record it beside its upgrade.
TEST_F(InstallOperation, ASupersededPayloadIsNotInstalled)
{
    // A complete payload is in place, so the failure below cannot come from a missing source.
    WriteCorePayload();
    const std::string newer = "{0PE12A70-0000-4000-8000-00000000000E}";
    RecordInstalled(newer, {}, "{5E55-0}");
    PDBHandle* handle = nullptr;
    ASSERT_EQ(PDBOpen(&handle), kSqlOk);
    // Type 1 from the newer code to kCode records that the newer payload upgrades this one, the
    // same type under which {OLD} was read back earlier.
    ASSERT_EQ(PDBAddDependency(handle, newer.c_str(), 1, kCode), kSqlOk);
    ASSERT_EQ(PDBClose(handle), kSqlOk);

    Outcome out = RunOperation(Install(Accessor(kCode, "SQLite")));
    EXPECT_TRUE(out.Logged("Payload is already upgraded by:\n\t" + newer + "\n")) << out.log;
    EXPECT_TRUE(out.Logged("PDB package management operations failed\n")) << out.log;
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.status, 2);
    EXPECT_FALSE(Exists(installDir)) << "the engine was not called";
    EXPECT_EQ(InstallState(kCode), -1);
    EXPECT_EQ(InstallState(newer), kPDBInstalled);
}

TEST_F(InstallOperation, OptionsFromTheProxyNeverReplaceGivenOnes)
{
    // The parent's recorded folder (domain 5) is where an extension goes.
    RecordInstalled("{MAIN}", {}, "{5E55-0}");
    PDBHandle* handle = nullptr;
    ASSERT_EQ(PDBOpen(&handle), kSqlOk);
    // The two trailing slashes are deliberate input: the option must come out as
    // "/Applications/Main". The value goes into the property domain, not the payload domain that
    // Bookkeep writes to.
    ASSERT_EQ(PDBSetPayloadValue(handle, "{MAIN}", kPDBPropertyDomain, "INSTALLDIR", "/Applications/Main//"), kSqlOk);
    ASSERT_EQ(PDBClose(handle), kSqlOk);

    // Install adds the fixture's folder as INSTALLDIR, and the parent's recorded folder still
    // takes its place. parentVelmoCode names the record to look in.
    auto extension = Install(Accessor(kCode, "SQLite", kExtends), {{"parentVelmoCode", "{MAIN}"}});
    const Properties& o = extension->GetOptions();
    EXPECT_EQ(o.at("INSTALLDIR"), "/Applications/Main");
    EXPECT_EQ(o.at("IsExtensionPayload"), "1");
    EXPECT_EQ(o.at("ExtensionFamily"), "Velmo Suite");
    EXPECT_EQ(o.at("ExtensionProduct"), "Main");
    EXPECT_EQ(o.at("ExtensionVersion"), "2.0");
    EXPECT_EQ(o.at("ExtensionType"), "langPack");
    EXPECT_EQ(o.at("ExtensionParentVelmoCode"), "{MAIN}");
    EXPECT_EQ(o.at("payloadType"), "SQLite");

    const Properties given{{"VELMO_SETUP", "0"},       {"IsExtensionPayload", "given"}, {"ExtensionFamily", "given"},
                           {"ExtensionType", "given"}, {"payloadType", "given"},        {"parentVelmoCode", "{NONE}"}};
    auto kept = Install(Accessor(kCode, "SQLite", kExtends), given);
    for (const auto& [key, value] : given)
        EXPECT_EQ(kept->GetOptions().at(key), value) << key;
    EXPECT_EQ(kept->GetOptions().at("INSTALLDIR"), installDir) << "a parent without a record moves nothing";
    // The merge works key by key: ExtensionProduct was not among the given options, so it is still
    // filled in from the proxy beside the ones that were kept.
    EXPECT_EQ(kept->GetOptions().at("ExtensionProduct"), "Main");

    // Without an accessor even velmoCode and IsExtensionPayload are absent. Comparing the whole
    // map also catches a key that should not be there.
    auto bare = Install(nullptr);
    EXPECT_EQ(bare->GetOptions(), (Properties{{"INSTALLDIR", installDir}, {"VELMO_SETUP", "1"}}));
}

}  // namespace
