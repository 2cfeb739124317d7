// The staged Setup over install sources made from the example's template,
// below a private compat root: where the preparation of a silent run stops,
// with which exit code and which log lines, and what it leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "setup/engine/SetupApp.h"
#include "setup/platform/NamedLock.h"
#include "setup/platform/StartupCheck.h"
#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::SetupRun;
using e2e::Workspace;
namespace fs = std::filesystem;

using Actions = std::vector<std::pair<std::string, std::string>>;
using Properties = std::map<std::string, std::string>;

const std::string kViewer = e2e::kViewer;
const std::string kPlugins = e2e::kPlugins;
const std::string kFrench = e2e::kFrench;

class Preparation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string blocker = e2e::DeployBlocker(ws); !blocker.empty())
            GTEST_SKIP() << blocker;
        source = ws.MakeSource();
    }

    // A deployment file in the source's deploy folder; its path.
    std::string WriteDeployment(const Properties& properties, const Actions& actions,
                                const std::string& name = "case.xml") const
    {
        const std::string path = source + "/deploy/" + name;
        e2e::WriteDeployment(path, properties, actions);
        return path;
    }

    // Setup run by the stand-in parent, without a parent configuration.
    SetupRun Run(const std::string& deployment, const std::string& installSource,
                 const std::vector<std::string>& extra = {}, const std::vector<std::string>& env = {}) const
    {
        std::vector<std::string> arguments{"--mode=silent", "--deploymentFile=" + deployment,
                                           "--installSourcePath=" + installSource};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return ws.RunSetup(arguments, {}, env, 30000);
    }

    std::string LocalMediaDB() const { return ws.DatabaseFolder() + "/Media_db.db"; }

    Workspace ws;
    std::string source;
};

// An "installLanguage" that no payload offers ends the preparation after
// the session exists and the properties are copied: the stop the tests use
// to look at what the steps before it did.
const Properties kUnknownLanguage = {{"installLanguage", "xx_XX"}};

struct StopCase {
    const char* name;
    Properties properties;
    Actions actions;
    std::vector<std::string> extra;
    int exitCode;
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
    std::string deploymentFile;  // empty: the case's own file
    std::string installSource;   // empty: the made source
};

TEST_F(Preparation, EachStepStopsWithItsCodeAndMessage)
{
    const std::vector<StopCase> cases = {
        {"deployment file missing",
         {},
         {},
         {},
         16,
         {"DW039: Failed to load deployment File"},
         {"Assuming"},
         "/nonexistent/deploy.xml",
         ""},
        {"install source missing",
         {},
         {{kViewer, "install"}},
         {},
         20,
         {"Assuming install mode"},
         {"Sync Media DB took", "Ready to initialize session"},
         "",
         "/nonexistent/source"},
        {"uninstall of a product that is not installed",
         {{"mediaSignature", kViewer}},
         {{kViewer, "remove"}},
         {},
         33,
         {"Assuming uninstall mode",
          "DW040: The product \"" + kViewer + "\" is not installed. Cannot proceed with the uninstall"},
         {"Sync Media DB"},
         "",
         ""},
        {"uninstall without a product to remove",
         {},
         {{kViewer, "remove"}},
         {},
         7,
         {"DW039: mediaSignature property not specified in deployment file for uninstall mode"},
         {"DW040"},
         "",
         ""},
        {"uninstall from the option, product named as driver",
         {{"driverVelmoCode", kViewer}},
         {{kViewer, "repair"}},
         {"--uninstall=1"},
         33,
         {"DW040: The product \"" + kViewer + "\" is not installed"},
         {},
         "",
         ""},
        {"install and remove together",
         {},
         {{kViewer, "install"}, {kPlugins, "remove"}},
         {},
         7,
         {"DW039: Cannot mix install/repair actions with remove actions in a deployment file."},
         {},
         "",
         ""},
        {"repair while the product is not installed",
         {},
         {{kViewer, "repair"}},
         {},
         7,
         {"Assuming install mode", "DW039: Cannot repair payloads in install mode."},
         {},
         "",
         ""},
        {"language no payload offers",
         kUnknownLanguage,
         {{kViewer, "install"}},
         {},
         7,
         {"Setting property \"installLanguage\" to: \"xx_XX\n",
          "DW042: Language xx_XX is not in the list of supported languages"},
         {"Running YRT Workflow", "ACQUIRED_PERMISSION"},
         "",
         ""},
        {"texts from the deployment file are never formats",
         {{"a-note", "%s%n%x"}, {"installLanguage", "%n%s"}},
         {{kViewer, "install"}},
         {},
         7,
         {"Setting property \"a-note\" to: %s%n%x\n", "Setting property \"installLanguage\" to: \"%n%s\n",
          "DW042: Language %n%s is not in the list of supported languages"},
         {},
         "",
         ""},
        {"unknown payload code",
         {},
         {{kViewer, "install"}, {"{NO-SUCH-PAYLOAD}", "install"}},
         {"--logLevel=debug"},
         7,
         {"DW039: An invalid VelmoCode was specified in the deployment file: {NO-SUCH-PAYLOAD}",
          "Ensure that you have specified the correct deployment file."},
         {},
         "",
         ""},
        {"entry without a code, not extensions only",
         {},
         {{"", "install"}},
         {},
         16,
         {"DW039: Failed to load deployment File"},
         {"Requested action"},
         "",
         ""},
        {"patch without its base product",
         {},
         {{kViewer, "install"}},
         {"--patchesOnly=1", "--logLevel=debug"},
         28,
         {"DW052: The base product is not installed, Unable to proceed with the patch operation",
          "please install the base product."},
         {},
         "",
         ""},
        {"YRT workflow chosen by an empty option",
         kUnknownLanguage,
         {{kViewer, "install"}},
         {"--yrtWorkflow="},
         7,
         {"##### Running YRT Workflow #####", "DW042"},
         {},
         "",
         ""},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string deployment =
            c.deploymentFile.empty() ? WriteDeployment(c.properties, c.actions) : c.deploymentFile;
        const SetupRun run = Run(deployment, c.installSource.empty() ? source : c.installSource, c.extra);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.Describe();
        ASSERT_FALSE(run.packets.empty()) << run.Describe();
        EXPECT_EQ(run.packets.back().id, 13u);
        EXPECT_EQ(run.packets.back().text, std::to_string(c.exitCode));
        const std::string logs = ws.Logs();
        for (const std::string& text : c.logged)
            EXPECT_NE(logs.find(text), std::string::npos) << text << "\n" << logs;
        for (const std::string& text : c.notLogged)
            EXPECT_EQ(logs.find(text), std::string::npos) << text << "\n" << logs;
        EXPECT_FALSE(fs::exists(ws.InstallFolder())) << "the preparation wrote the product";
        // Each case reads only its own run's log.
        fs::remove_all(ws.LogFolder());
    }
}

// With the product installed, the removal's own stops: the product to
// remove named by "mediaSignature" before "driverVelmoCode", and the mode
// table of an installed driver.
TEST_F(Preparation, StopsOfARunOverTheInstalledProduct)
{
    const SetupRun install = ws.Deploy(source, "install.xml");
    ASSERT_EQ(install.exitCode, 0) << install.Describe() << ws.Logs();
    fs::remove_all(ws.LogFolder());
    const std::vector<StopCase> cases = {
        {"remove then donotinstall",
         {{"mediaSignature", kViewer}},
         {{kViewer, "remove"}, {kPlugins, "donotinstall"}},
         {},
         7,
         {"Assuming uninstall mode",
          "DW039: Can not mix donotinstall action  with remove actions in a deployment file."},
         {"DW040"},
         "",
         ""},
        {"the signature wins over the driver code",
         {{"mediaSignature", kViewer}, {"driverVelmoCode", "{NOT-THIS}"}},
         {{kPlugins, "remove"}, {kViewer, "install"}},
         {},
         7,
         {"DW039: Cannot mix install/repair actions with remove actions in a deployment file."},
         {"DW040"},
         "",
         ""},
        {"the signature names a product that is not installed",
         {{"mediaSignature", "{NOT-INSTALLED}"}, {"driverVelmoCode", kViewer}},
         {{kViewer, "remove"}},
         {},
         33,
         {"DW040: The product \"{NOT-INSTALLED}\" is not installed. Cannot proceed with the uninstall"},
         {},
         "",
         ""},
        {"install then remove over the installed driver",
         {},
         {{kViewer, "install"}, {kPlugins, "remove"}},
         {},
         7,
         {"Assuming install mode",
          "DW039: Cannot mix install/repair actions with remove actions in a deployment file."},
         {},
         "",
         ""},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SetupRun run = Run(WriteDeployment(c.properties, c.actions), source, c.extra);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.Describe();
        const std::string logs = ws.Logs();
        for (const std::string& text : c.logged)
            EXPECT_NE(logs.find(text), std::string::npos) << text << "\n" << logs;
        for (const std::string& text : c.notLogged)
            EXPECT_EQ(logs.find(text), std::string::npos) << text << "\n" << logs;
        fs::remove_all(ws.LogFolder());
    }
    // Nothing was taken away.
    EXPECT_TRUE(fs::exists(ws.InstallFolder() + "/Velmo Viewer.app/Contents/Info.plist"));
    EXPECT_TRUE(fs::exists(ws.InstallFolder() + "/Velmo Viewer.app/Contents/PlugIns"));
}

// A payload built for the other processor family is set aside by the
// session: its entry is skipped with a warning, not taken as an unknown code.
TEST_F(Preparation, PayloadOfTheOtherProcessorIsSkipped)
{
    const std::string copy = ws.CopyExampleTemplate();
    const std::string proxy = copy + "/proxies/02-viewer-plugins.xml";
    std::string text = e2e::ReadText(proxy);
    const size_t at = text.find("<Property name=\"TargetName\">");
    ASSERT_NE(at, std::string::npos);
    text.insert(at, "<Property name=\"ProcessorFamily\">x64</Property>");
    e2e::WriteText(proxy, text);
    source = ws.MakeSource(copy, "x64-source");
    // An unknown code after them ends the run once the list has been read.
    const SetupRun run =
        Run(WriteDeployment({}, {{kViewer, "install"}, {kPlugins, "install"}, {"{NO-SUCH}", "install"}}), source, {},
            {"ZCOMPAT_MACHINE=i686"});
    EXPECT_EQ(run.exitCode, 7) << run.Describe();
    const std::string logs = ws.Logs();
    for (const std::string& line :
         {"DM003: x64 payload specified in deployment. Currently running on x86 machine. Skipping this payload. "
          "VelmoCode:" +
              kPlugins + " Product Name:Velmo Viewer Plug-ins Deployment action was: install",
          "DM003: Machine is x86 and x64 payload VelmoCode was specified in the deployment file: " + kPlugins,
          std::string("DW039: An invalid VelmoCode was specified in the deployment file: {NO-SUCH}")})
        EXPECT_NE(logs.find(line), std::string::npos) << line << "\n" << logs;
    EXPECT_EQ(logs.find("invalid VelmoCode was specified in the deployment file: " + kPlugins), std::string::npos);
}

// The single-instance lock held by another process: 11, and the early log,
// which no session log took over, keeps what the run said.
TEST_F(Preparation, SetupLockHeldElsewhereGivesElevenAndKeepsTheEarlyLog)
{
    std::shared_ptr<NamedLock> held;
    ASSERT_TRUE(NamedLock::TryCreate(kSetupLockName, held));
    const SetupRun run = Run(WriteDeployment({}, {{kViewer, "install"}}), source);
    EXPECT_EQ(run.exitCode, 11) << run.Describe();
    // The only log of the run, archived as it ended.
    const std::string logs = ws.Logs();
    ASSERT_EQ(logs.rfind("=== Velmo Setup Error.log", 0), 0u) << logs;
    EXPECT_EQ(logs.find("\n=== "), std::string::npos) << logs;
    EXPECT_NE(logs.find("DW037: Setup is already Running."), std::string::npos) << logs;
    // Every later step still logs its title, none does its work.
    for (const char* title : {"CHECK : Credentials", "Load Deployment File", "Create Required Folders"})
        EXPECT_NE(logs.find(title), std::string::npos) << title;
    EXPECT_EQ(logs.find("Assuming install mode"), std::string::npos);
    EXPECT_FALSE(fs::exists(LocalMediaDB()));
}

// Once the session's log holds the run's first entries, the early file goes.
TEST_F(Preparation, EarlyLogGivesWayToTheSessionLog)
{
    const SetupRun run = Run(WriteDeployment(kUnknownLanguage, {{kViewer, "install"}}), source);
    EXPECT_EQ(run.exitCode, 7) << run.Describe();
    const std::string logs = ws.Logs();
    EXPECT_EQ(logs.find("=== Velmo Setup Error.log"), std::string::npos) << logs;
    EXPECT_NE(logs.find("CHECK: Single instance running"), std::string::npos) << logs;
    EXPECT_NE(logs.find("DW042"), std::string::npos) << logs;
}

TEST_F(Preparation, InstallSourceWithoutMediaDatabaseGivesTwenty)
{
    ASSERT_TRUE(fs::remove(source + "/payloads/Media_db.db"));
    const SetupRun run = Run(WriteDeployment({}, {{kViewer, "install"}}), source);
    EXPECT_EQ(run.exitCode, 20) << run.Describe();
    EXPECT_FALSE(fs::exists(LocalMediaDB()));
}

// Schema and every row of a database, table by table. The preserved copy
// is taken through SQLite's backup, which keeps the content but not the
// header's change counter, so a restore is compared by content.
std::string DatabaseContent(const std::string& path)
{
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open " + path;
    }
    auto collect = [](void* text, int columns, char** values, char**) {
        for (int i = 0; i < columns; ++i)
            *static_cast<std::string*>(text) += std::string(values[i] ? values[i] : "NULL") + "|";
        *static_cast<std::string*>(text) += "\n";
        return 0;
    };
    std::string tables;
    sqlite3_exec(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", collect, &tables, nullptr);
    sqlite3_exec(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name", collect, &out, nullptr);
    std::istringstream names(tables);
    for (std::string name; std::getline(names, name);) {
        name.pop_back();  // the "|" after the one column
        char* query = sqlite3_mprintf("SELECT * FROM \"%w\" ORDER BY 1, 2", name.c_str());
        out += "-- " + name + "\n";
        sqlite3_exec(db, query, collect, &out, nullptr);
        sqlite3_free(query);
    }
    sqlite3_close(db);
    return out;
}

// The local media database is taken from the source; a source whose
// database cannot be merged stops the run with 15 and leaves the local copy
// exactly as it was, with no preserved copy behind.
TEST_F(Preparation, FailedMediaSyncLeavesTheLocalCopyAsItWas)
{
    const std::string deployment = WriteDeployment(kUnknownLanguage, {{kViewer, "install"}});
    ASSERT_EQ(Run(deployment, source).exitCode, 7);
    ASSERT_TRUE(fs::exists(LocalMediaDB()));
    const std::string before = DatabaseContent(LocalMediaDB());
    EXPECT_EQ(e2e::IntegrityCheck(LocalMediaDB()), "ok");

    e2e::WriteText(source + "/payloads/Media_db.db", std::string(4096, 'x'));
    fs::remove_all(ws.LogFolder());
    const SetupRun run = Run(deployment, source);
    EXPECT_EQ(run.exitCode, 15) << run.Describe();
    EXPECT_EQ(e2e::IntegrityCheck(LocalMediaDB()), "ok");
    EXPECT_EQ(DatabaseContent(LocalMediaDB()), before);
    EXPECT_FALSE(fs::exists(LocalMediaDB() + "_preserved"));
    EXPECT_EQ(ws.Logs().find("Ready to initialize session"), std::string::npos);
}

// The local media database cannot be written for lack of space: the run
// ends 15 and its log says, as an error, which file and why (the screen
// line alone was all there was).
TEST_F(Preparation, MediaSyncOnAFullDiskNamesTheFileAndTheCause)
{
    const std::string deployment = WriteDeployment(kUnknownLanguage, {{kViewer, "install"}});
    e2e::SmallFileSystem disk(ws.AtRoot("Library/Application Support/Velmo"), "4m");
    ASSERT_EQ(disk.Error(), "");
    ASSERT_TRUE(disk.Fill());
    const SetupRun run = Run(deployment, source);
    EXPECT_EQ(run.exitCode, 15) << run.Describe();
    const std::string logs = ws.Logs();
    // An error of the run: the log's summary (and so Summary.log) lists it.
    EXPECT_NE(logs.find("ERROR: Unable to sync Media DB: " + LocalMediaDB() + ": No space left on device"),
              std::string::npos)
        << logs;

    disk.Empty();
    fs::remove_all(ws.LogFolder());
    EXPECT_NE(Run(deployment, source).exitCode, 15);
    EXPECT_EQ(ws.Logs().find("Unable to sync Media DB"), std::string::npos);
    EXPECT_EQ(e2e::IntegrityCheck(LocalMediaDB()), "ok");
}

// "qvidna.txt" in /tmp turns the permission request off only as a plain
// file owned by root.
TEST_F(Preparation, PermissionMarkerCountsOnlyAsARootOwnedPlainFile)
{
    const std::string marker = "/tmp/qvidna.txt";
    struct stat st {};
    if (lstat(marker.c_str(), &st) == 0)
        GTEST_SKIP() << marker << " exists on this machine";
    const std::string target = ws.Path() + "/marker-target";
    e2e::WriteText(target, "");
    struct Case {
        const char* name;
        std::function<void()> make;
        bool counts;
    };
    const std::vector<Case> cases = {
        {"root-owned file", [&] { e2e::WriteText(marker, ""); }, true},
        {"folder", [&] { fs::create_directory(marker); }, false},
        {"file of another user",
         [&] {
             e2e::WriteText(marker, "");
             ASSERT_EQ(chown(marker.c_str(), 65534, 65534), 0);
         },
         false},
        {"link to a root-owned file", [&] { fs::create_symlink(target, marker); }, false},
    };
    const std::string deployment = WriteDeployment(kUnknownLanguage, {{kViewer, "install"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const SetupRun run = Run(deployment, source);
        std::error_code ignored;
        fs::remove_all(marker, ignored);
        EXPECT_EQ(run.exitCode, 7) << run.Describe();
        const std::string logs = ws.Logs();
        EXPECT_EQ(logs.find("ACQUIRED_PERMISSION: Permission acquire for admin is disabled") != std::string::npos,
                  c.counts)
            << logs;
        fs::remove_all(ws.LogFolder());
    }
}

// The parent's configuration folder goes to the package-install library; a
// path too long for its buffer is refused whole, reported to the parent
// (packet 10, errorCode 18), and the run goes on.
TEST_F(Preparation, BootstrapFailureIsReportedAndTheRunGoesOn)
{
    const std::string deployment = WriteDeployment(kUnknownLanguage, {{kViewer, "install"}});
    struct Case {
        std::string path;
        bool fails;
    };
    const std::vector<Case> cases = {
        {ws.ParentConfiguration(), false},
        {ws.ParentConfiguration() + "/" + std::string(1100, 'a'), true},
        {ws.Path() + "/no-such-configuration", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 80));
        const SetupRun run = Run(deployment, source, {"--userOVUPath=" + c.path});
        EXPECT_EQ(run.exitCode, 7) << run.Describe();
        bool reported = false;
        for (const e2e::Packet& notice : run.Of(10))
            reported = reported || notice.errorCode == 18;
        EXPECT_EQ(reported, c.fails) << run.Describe();
        const std::string logs = ws.Logs();
        EXPECT_NE(logs.find("Perform Bootstrapping ..."), std::string::npos) << logs;
        EXPECT_NE(logs.find("DW042"), std::string::npos) << "the run stopped early\n" << logs;
        fs::remove_all(ws.LogFolder());
    }
}

// One entry without a code in an extensions-only run stands for the driver
// and every payload of the session, but not a language pack.
TEST_F(Preparation, ExtensionsOnlyEntryStandsForTheSessionsPayloads)
{
    const SetupRun run = Run(WriteDeployment({}, {{"", "install"}}), source,
                             {"--extensionsOnly=1", "--logLevel=debug", "--simulationMode=1"});
    const std::string logs = ws.Logs();
    EXPECT_NE(logs.find("Requested action \"install\" for " + kViewer), std::string::npos) << run.Describe() << logs;
    EXPECT_EQ(logs.find("Requested action \"install\" for " + kFrench), std::string::npos) << logs;
    EXPECT_EQ(logs.find("Failed to load deployment File"), std::string::npos) << logs;
}

}  // namespace
