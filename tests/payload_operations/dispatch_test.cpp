// Install, repair and removal by payload type, through the stand-in engine
// loaded from "resources/libraries" beside this test's bundle, on real
// worker threads over a private compat root and a real pdb.db.
#include <gtest/gtest.h>

#include "setup/engine/ModifyInstalledPayloadOperation.h"
#include "setup/engine/PayloadTypeDispatch.h"
#include "setup/engine/ZEBLoader.h"
#include "tests/payload_operations/OperationsTestSupport.h"

using namespace optest;

namespace {

// One line of the property dump.
std::string DumpLine(const std::string& key, const std::string& value)
{
    // Pads the key to 32 columns, so "mediaPath" (9 characters) gets 23 spaces. A key of 32 or
    // more gets none, and the size check keeps the unsigned subtraction from wrapping round to a
    // huge count.
    return key + std::string(key.size() < 32 ? 32 - key.size() : 0, ' ') + " = " + value + "\n";
}

// Drops the loaded engine before and after every test, so each test loads it again under its own
// compat root.
class Dispatch : public OperationsTest {
protected:
    void SetUp() override
    {
        OperationsTest::SetUp();
        ZEBLoader::UnloadAll();
    }
    void TearDown() override
    {
        // The engine goes first, while the compat root it worked in still exists and ZCOMPAT_ROOT
        // still points there.
        ZEBLoader::UnloadAll();
        OperationsTest::TearDown();
    }
    // Builds a new map on each call from the folders SetUp chose, so a test may change its copy
    // freely.
    Properties InstallProps() const
    {
        return {{"INSTALLDIR", installDir}, {"velmoCode", kCode}, {"mediaPath", media}, {"payloadType", "SQLite"}};
    }
    static Outcome RunBody(std::function<int(ThreadOperation*)> body)
    {
        // The body's return value becomes the operation's result. RunOperation polls for up to
        // 3000 waits of 10 ms, about 30 seconds, which is why the bodies below can capture the
        // test's locals by reference.
        return RunOperation(std::make_shared<BodyOperation>(std::move(body)));
    }
};

TEST_F(Dispatch, InstallGoesToTheEngineOnlyForTheSuitesOwnType)
{
    WriteCorePayload();
    struct Case {
        const char* name;
        // Null and "" are separate cases: null removes the key, while "" keeps it with an empty
        // value.
        const char* type;  // null: no "payloadType"
        bool engine;
    } cases[] = {{"own type", "SQLite", true}, {"lower case", "sqlite", false},
                 {"padded", "SQLite ", false}, {"third party", "applePackage", false},
                 {"empty", "", false},         {"absent", nullptr, false}};
    // Only the exact text "SQLite" may reach the engine; a change of case or one trailing space is
    // enough to be refused.
    for (const Case& c : cases) {
        Properties p = InstallProps();
        if (c.type)
            p["payloadType"] = c.type;
        else
            p.erase("payloadType");
        const Properties before = p;
        Outcome out = RunBody([&p](ThreadOperation* op) { return InstallPayloadByType(p, op, nullptr); });
        // An unfinished run leaves the outcome at its defaults (result -1, status -2), so the
        // checks below would mean nothing.
        ASSERT_TRUE(out.finished) << c.name;
        EXPECT_EQ(p, before) << c.name;
        if (c.engine) {
            EXPECT_EQ(out.result, 0) << c.name;
            EXPECT_EQ(out.status, 0) << c.name;
            EXPECT_TRUE(FilesInstalledIn(installDir)) << c.name;
            EXPECT_TRUE(out.Logged("InstallPayload succeeded.")) << out.log;
            // Clears what this case installed; otherwise the refused cases after it would find the
            // folder and fail their check that it does not exist.
            bridgetest::RemoveTree(installDir);
        } else {
            EXPECT_EQ(out.result, 1) << c.name;
            // Nothing ran: the worker reads the bare failure as failed.
            EXPECT_EQ(out.status, 2) << c.name;
            EXPECT_FALSE(Exists(installDir)) << c.name;
            // An empty log shows that not even the property dump was written, so the refusal came
            // before any engine work.
            EXPECT_EQ(out.log, "") << c.name;
        }
    }
    // Without an operation nothing runs either.
    const Properties p = InstallProps();
    // Called on the test's own thread, since no operation means no worker. The answer is the same
    // 1 that a refused type gives.
    EXPECT_EQ(InstallPayloadByType(p, nullptr, nullptr), 1);
    EXPECT_EQ(ReinstallPayloadByType(kCode, "{S}", p, nullptr, nullptr), 1);
    EXPECT_FALSE(Exists(installDir));
}

TEST_F(Dispatch, TheEngineGetsACompletedCopyOfTheMapDumpedToTheLog)
{
    WriteCorePayload();
    Properties p = InstallProps();
    p.erase("mediaPath");
    // At 40 characters this key is wider than the 32-column field, so its line is expected without
    // padding, while "abc" gets 29 spaces.
    const std::string longKey(40, 'K');
    p[longKey] = "long";
    p["abc"] = "short";
    const Properties before = p;
    // Calls the engine step directly instead of going through InstallPayloadByType, so the type
    // check plays no part in the failure expected here.
    Outcome out = RunBody([&p](ThreadOperation* op) { return InstallEnginePayload(p, op, nullptr); });
    EXPECT_EQ(p, before) << "the caller's map is never changed";
    // No media folder: the engine was given an empty one and refused.
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.status, 2);
    EXPECT_TRUE(out.Logged(longKey + " = long\n")) << out.log;
    EXPECT_TRUE(out.Logged("abc" + std::string(29, ' ') + " = short\n")) << out.log;
    // The caller erased "mediaPath", so this line can only come from the completed copy.
    EXPECT_TRUE(out.Logged(DumpLine("mediaPath", ""))) << out.log;
    const std::string bundleParent = OPERATIONS_ZUX;
    EXPECT_TRUE(out.Logged(DumpLine("UninstallDBTemplatePath", bundleParent + "/resources/uninstall/Uninstall.db")))
        << out.log;
    // The dump is in key order.
    EXPECT_LT(out.log.find("INSTALLDIR"), out.log.find(longKey));
    // The map sorts by byte value, which puts capitals before small letters: INSTALLDIR, KKK...,
    // UninstallDBTemplatePath, then abc. The trailing space in "abc " ties the last search to the
    // padded key.
    EXPECT_LT(out.log.find(longKey), out.log.find("UninstallDBTemplatePath"));
    EXPECT_LT(out.log.find("UninstallDBTemplatePath"), out.log.find("abc "));
}

TEST_F(Dispatch, RemovalFollowsTheRecordedTypeRepairDoesNot)
{
    WriteCorePayload();
    struct Case {
        const char* name;
        const char* recordedType;  // empty: none recorded
        bool removed;
    } cases[] = {{"own type", "SQLite", true},
                 {"lower case", "sqlite", false},
                 {"third party", "application", false},
                 {"none recorded", "", false}};
    for (const Case& c : cases) {
        // Installed through the engine, recorded with the case's type.
        ASSERT_EQ(
            RunBody([this](ThreadOperation* op) { return InstallPayloadByType(InstallProps(), op, nullptr); }).status,
            0)
            << c.name;
        // An empty type makes RecordCoreInstalled leave "payloadType" out, so the last case tests
        // a missing value and not an empty one.
        RecordCoreInstalled("{5E55-1}", c.recordedType);

        // A repair runs the engine whatever the database says.
        ASSERT_EQ(unlink((installDir + "/readme.txt").c_str()), 0);
        // The caller passes no properties, so the folder and the media must come from the record.
        // The file deleted just above proves that the engine really ran and put it back.
        Outcome repaired =
            RunBody([](ThreadOperation* op) { return ReinstallPayloadByType(kCode, "{5E55-2}", {}, op, nullptr); });
        EXPECT_EQ(repaired.result, 0) << c.name << repaired.log;
        EXPECT_TRUE(FilesInstalledIn(installDir)) << c.name;
        EXPECT_TRUE(repaired.Logged(DumpLine("installMode", "Reinstall"))) << repaired.log;
        EXPECT_TRUE(repaired.Logged(DumpLine("velmoCode", kCode)));

        // A refused removal gives result 1 and status 2 and leaves the repaired files where they
        // are; only the recorded type "SQLite" takes them away.
        Outcome removed =
            RunBody([](ThreadOperation* op) { return UninstallPayloadByType(kCode, "{5E55-3}", {}, op, nullptr); });
        EXPECT_EQ(removed.result, c.removed ? 0 : 1) << c.name;
        EXPECT_EQ(removed.status, c.removed ? 0 : 2) << c.name;
        EXPECT_EQ(NoFilesIn(installDir), c.removed) << c.name;
        EXPECT_EQ(removed.Logged("UninstallPayload succeeded."), c.removed) << removed.log;

        bridgetest::RemoveTree(installDir);
        // Each case needs a new database. RecordCoreInstalled writes no type for the last case, so
        // the "application" recorded by the case before it would otherwise still be there.
        ASSERT_EQ(unlink(PdbFile().c_str()), 0);
    }
}

TEST_F(Dispatch, RepairKeepsTheRecordedFolderRemovalTakesTheCallers)
{
    WriteCorePayload();
    ASSERT_EQ(RunBody([this](ThreadOperation* op) { return InstallPayloadByType(InstallProps(), op, nullptr); }).status,
              0);
    RecordCoreInstalled();
    // Names a folder other than the recorded one, with the same media, so the two calls below show
    // whose INSTALLDIR wins.
    const Properties elsewhere{{"INSTALLDIR", otherDir}, {"mediaPath", media}};

    ASSERT_EQ(unlink((installDir + "/bin/tool").c_str()), 0);
    Outcome repaired = RunBody(
        [&elsewhere](ThreadOperation* op) { return ReinstallPayloadByType(kCode, "{S2}", elsewhere, op, nullptr); });
    EXPECT_EQ(repaired.result, 0) << repaired.log;
    EXPECT_TRUE(FilesInstalledIn(installDir));
    EXPECT_FALSE(Exists(otherDir));

    // The removal looks where the caller says: nothing of the payload there,
    // so the engine has nothing to remove.
    Outcome removed = RunBody(
        [&elsewhere](ThreadOperation* op) { return UninstallPayloadByType(kCode, "{S3}", elsewhere, op, nullptr); });
    // Finding nothing to remove counts as success, so the status alone cannot tell this from a
    // real removal; the log line and the surviving files do.
    EXPECT_EQ(removed.status, 0);
    EXPECT_TRUE(removed.Logged("nothing recorded for " + std::string(kCode) + " in " + otherDir)) << removed.log;
    EXPECT_TRUE(FilesInstalledIn(installDir));
    // Without a folder of its own the recorded one is used.
    removed = RunBody([](ThreadOperation* op) { return UninstallPayloadByType(kCode, "{S3}", {}, op, nullptr); });
    EXPECT_EQ(removed.result, 0) << removed.log;
    EXPECT_TRUE(NoFilesIn(installDir));
}

TEST_F(Dispatch, CarryOverTakesTheRecordedKeysOnly)
{
    // "removeUserPrefs" is recorded for both the payload and its session, to show which one wins.
    // "installedLanguages" and "SessionID" are there to be left out.
    RecordInstalled(kCode,
                    {{"INSTALLDIR", installDir},
                     {"payloadType", "SQLite"},
                     {"removeUserPrefs", "payload"},
                     {"AddRemoveInfoDisplayName", "Velmo Core"},
                     {"TESK_28B98837_8526_4159_B4E7_D0FD5E235960.BootstrapperPackage", "bp"},
                     {"installedLanguages", "en_US"},
                     {"SessionID", "{OLD}"}},
                    "{RECENT}", {{"removeUserPrefs", "session"}, {"UILanguageSelected", "de_DE"}, {"OS64Bit", "1"}});
    // The stale entry must be gone afterwards: the result replaces the map's content and is not
    // merged into it.
    Properties out{{"stale", "x"}};
    ASSERT_TRUE(CarryOverProperties(kCode, "{NOW}", out));
    // The payload's own "removeUserPrefs" beats the session's, and "mostRecentSessionID" stays
    // "{RECENT}" although "{NOW}" was passed in.
    EXPECT_EQ(out, (Properties{{"INSTALLDIR", installDir},
                               {"payloadType", "SQLite"},
                               {"removeUserPrefs", "payload"},
                               {"AddRemoveInfoDisplayName", "Velmo Core"},
                               {"TESK_28B98837_8526_4159_B4E7_D0FD5E235960.BootstrapperPackage", "bp"},
                               {"mostRecentSessionID", "{RECENT}"}}));

    // The session's value stands when the payload has none.
    const std::string other = "{0PE12A70-0000-4000-8000-000000000002}";
    // Gives no session values, so the ones stored under "{RECENT}" by the first call are still in
    // the database and serve this payload too.
    RecordInstalled(other, {{"INSTALLDIR", installDir}}, "{RECENT}");
    ASSERT_TRUE(CarryOverProperties(other, "{NOW}", out));
    EXPECT_EQ(out.at("removeUserPrefs"), "session");
    EXPECT_EQ(out.count("UILanguageSelected"), 0u);
    EXPECT_EQ(out.count("OS64Bit"), 0u) << "session values other than the two keys are not read";

    struct Refusal {
        const char* name;
        std::string code, session;
    } refusals[] = {{"empty code", "", "{NOW}"},
                    {"empty session", kCode, ""},
                    {"no recorded session", "{0PE12A70-0000-4000-8000-00000000000F}", "{NOW}"}};
    // A refusal must also empty the map, so a caller that ignores the return value is not left
    // with old entries.
    for (const Refusal& r : refusals) {
        out = {{"stale", "x"}};
        EXPECT_FALSE(CarryOverProperties(r.code, r.session, out)) << r.name;
        EXPECT_TRUE(out.empty()) << r.name;
    }
    std::set<std::string> keys;
    GetCarriedPropertyKeys(keys);
    // The count pins the whole set: adding or dropping a carried key must be matched here.
    EXPECT_EQ(keys.size(), 38u);
    EXPECT_EQ(keys.count("AddRemoveInfoEstimatedSize"), 1u);
    EXPECT_EQ(keys.count("SessionID"), 0u);
}

// A payload without a recorded session still repairs, with the caller's
// properties alone.
TEST_F(Dispatch, RepairWithoutRecordedPropertiesUsesTheCallers)
{
    WriteCorePayload();
    // Nothing was recorded or installed beforehand, so the folder and media given here are all the
    // repair has to go on.
    Outcome repaired = RunBody([this](ThreadOperation* op) {
        return ReinstallPayloadByType(kCode, "{S}", {{"INSTALLDIR", installDir}, {"mediaPath", media}}, op, nullptr);
    });
    EXPECT_EQ(repaired.result, 0) << repaired.log;
    EXPECT_TRUE(FilesInstalledIn(installDir));
    // The trailing space matches the padded key in the dump. As a plain text search it would also
    // find "mostRecentSessionID", so neither key may appear.
    EXPECT_FALSE(repaired.Logged("SessionID "));
}

}  // namespace
