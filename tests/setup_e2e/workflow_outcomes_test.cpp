// What a parent sees of whole runs of the staged Setup over install sources
// made from the example's template: where the uninstaller comes from, the
// removal of a product with a language pack the media no longer list, the
// exit code of the session check, the session hooks around the run, what a
// repair tells the engine about relocated payloads, and unmet system
// requirements.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::InstallState;
using e2e::ReplaceIn;
using e2e::SetupRun;
using e2e::Sql;
using e2e::Workspace;
namespace fs = std::filesystem;

const std::string kViewer = e2e::kViewer;
const std::string kFrench = e2e::kFrench;
const std::string kPlugins = e2e::kPlugins;
const std::string kConverter = e2e::kConverter;
const std::string kFrenchFile = "Velmo Viewer.app/Contents/Resources/fr.lproj/Viewer.strings";

class WorkflowOutcomes : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string blocker = e2e::DeployBlocker(ws); !blocker.empty())
            GTEST_SKIP() << blocker;
    }

    std::string UninstallerApp() const
    {
        return ws.AtRoot("Library/Application Support/Velmo/Uninstall/" + kViewer + ".app");
    }
    // The log lines of the runs that hold the text.
    std::vector<std::string> LogLines(const std::string& text) const
    {
        std::vector<std::string> found;
        std::istringstream lines(ws.Logs());
        for (std::string line; std::getline(lines, line);)
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
    bool Logged(const std::string& text) const { return ws.Logs().find(text) != std::string::npos; }

    Workspace ws;
};

// The uninstaller template ships beside Setup, not on the install source:
// the build's Setup registers and removes the product's uninstaller from a
// source that has none; a Setup whose folder lacks the template stops before
// any payload runs.
TEST_F(WorkflowOutcomes, UninstallerTemplateComesFromBesideSetup)
{
    const std::string source = ws.MakeSource();
    ASSERT_FALSE(fs::exists(source + "/resources")) << "the example source carries no template";

    const SetupRun install = ws.Deploy(source, "install.xml");
    ASSERT_EQ(install.exitCode, 0) << install.Describe() << ws.Logs();
    const std::string data = e2e::ReadText(UninstallerApp() + "/Contents/Resources/UninstallData.plist");
    EXPECT_NE(data.find("--mediaSignature=" + kViewer), std::string::npos) << data;
    EXPECT_TRUE(fs::exists(UninstallerApp() + "/Contents/Info.plist"));
    const SetupRun removal = ws.Deploy(source, "remove.xml");
    ASSERT_EQ(removal.exitCode, 0) << removal.Describe() << ws.Logs();
    EXPECT_FALSE(fs::exists(UninstallerApp()));

    Workspace bare;
    bare.setupProgram = bare.StageSetup();
    const std::string bareSource = bare.MakeSource();
    const SetupRun stopped = bare.Deploy(bareSource, "install.xml");
    EXPECT_EQ(stopped.exitCode, 7) << stopped.Describe();
    ASSERT_FALSE(stopped.packets.empty());
    EXPECT_EQ(stopped.packets.back().text, "7");
    EXPECT_TRUE(stopped.Of(16).empty()) << "no payload ran, so no result was sent";
    EXPECT_NE(bare.Logs().find("DW042: ARP Entry couldn't be created for language : fr_FR"), std::string::npos)
        << bare.Logs();
    EXPECT_FALSE(fs::exists(bare.InstallFolder()));
}

// The French pack installed with the viewer, then dropped from the product's
// payload list on the machine (the media no longer carry it): removing the
// product takes the pack along, whether the removal is told by remove
// entries or by the option "uninstall" with entries that neither install
// nor remove (entries that only a YRT run takes).
TEST_F(WorkflowOutcomes, LanguagePackNoLongerOnTheMediaGoesWithItsProduct)
{
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> actions;
        std::vector<std::string> extra;
    } cases[] = {
        {"remove entries", {{kViewer, "remove"}, {kPlugins, "remove"}, {kConverter, "remove"}}, {}},
        {"the option with entries of no mode",
         {{kViewer, "configdbonly"}, {kPlugins, "configdbonly"}, {kConverter, "configdbonly"}},
         {"--uninstall=1", "--yrtWorkflow=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace run;
        const std::string source = run.MakeSource();
        ASSERT_EQ(run.Deploy(source, "install.xml").exitCode, 0) << run.Logs();
        ASSERT_TRUE(fs::exists(run.InstallFolder() + "/" + kFrenchFile));
        ASSERT_EQ(InstallState(run, kFrench), 2);
        ASSERT_EQ(
            Sql(run.DatabaseFolder() + "/Media_db.db", "DELETE FROM SuitePayloads WHERE PayloadID = '" + kFrench + "'"),
            "");
        e2e::WriteDeployment(source + "/deploy/case.xml", {{"mediaSignature", kViewer}}, c.actions);
        const SetupRun removal = run.Deploy(source, "case.xml", {}, c.extra);
        EXPECT_NE(run.Logs().find("Assuming uninstall mode"), std::string::npos);
        EXPECT_EQ(removal.exitCode, 0) << removal.Describe() << run.Logs();
        EXPECT_NE(e2e::ResultText(removal).find(kFrench), std::string::npos) << removal.Describe();
        EXPECT_FALSE(fs::exists(run.InstallFolder() + "/" + kFrenchFile)) << run.Logs();
        EXPECT_NE(InstallState(run, kFrench), 2) << "the pack is still recorded as installed";
    }
}

// A stop after the session exists, with its code: the parent gets the exit
// code as the last packet and no result packets, and nothing is installed.
TEST_F(WorkflowOutcomes, SessionStopReachesTheParent)
{
    const struct {
        const char* name;
        std::string from, to;  // a change to the viewer's proxy
        int code;
        std::string logged;
    } cases[] = {
        {"built with a newer framework", "<PayloadInfo version=\"2.0\">", "<PayloadInfo version=\"9.0.0.0\">", 21,
         "DW021: Unsupported payload versions included"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace run;
        const std::string copy = run.CopyExampleTemplate();
        ReplaceIn(copy + "/proxies/01-viewer.xml", c.from, c.to);
        const std::string source = run.MakeSource(copy);
        const SetupRun stopped = run.Deploy(source, "install.xml");
        EXPECT_EQ(stopped.exitCode, c.code) << stopped.Describe() << run.Logs();
        ASSERT_FALSE(stopped.packets.empty());
        EXPECT_EQ(stopped.packets.back().id, 13u);
        EXPECT_EQ(stopped.packets.back().text, std::to_string(c.code));
        EXPECT_TRUE(stopped.Of(16).empty()) << stopped.Describe();
        EXPECT_NE(run.Logs().find(c.logged), std::string::npos) << run.Logs();
        EXPECT_FALSE(fs::exists(run.InstallFolder()));
    }
}

// The driver's custom action runs before the install loop with the flag 0
// and after it with the flag telling whether the run failed (here: the
// parent cancels as the viewer's operation starts).
TEST_F(WorkflowOutcomes, SessionHooksAroundTheRunTellAFailure)
{
    const std::string viewer = "--on=text=" + kViewer;
    const struct {
        const char* name;
        std::vector<std::string> parentOptions;
        int code;
        const char* after;
    } cases[] = {
        {"all installed", {}, 0, "stand-in hook stage 4 mode 0 flag 0"},
        {"cancelled by the parent",
         {viewer + ":pause", viewer + ":sleep=300", viewer + ":cancel"},
         24,
         "stand-in hook stage 4 mode 0 flag 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace run;
        const std::string copy = run.CopyExampleTemplate();
        fs::copy_file(CUSTOM_ACTION_LIBRARY, copy + "/payloads/VelmoViewer/customaction.data");
        // The viewer slow enough for the parent to catch it.
        const std::string descriptor = copy + "/payloads/VelmoViewer/VelmoViewer.dmg/payload.zeb";
        e2e::WriteText(descriptor, e2e::ReadText(descriptor) + "delay-ms 150\n");
        const std::string source = run.MakeSource(copy);
        const SetupRun done = run.Deploy(source, "install.xml", c.parentOptions);
        EXPECT_EQ(done.exitCode, c.code) << done.Describe() << run.Logs();
        const std::string logs = run.Logs();
        const size_t before = logs.find("stand-in hook stage 3 mode 0 flag 0");
        const size_t loop = logs.find("Payload Operation :");
        const size_t after = logs.find(c.after);
        ASSERT_NE(before, std::string::npos) << logs;
        ASSERT_NE(after, std::string::npos) << logs;
        EXPECT_LT(before, loop);
        EXPECT_LT(loop, after);
    }
}

// A repair records where each payload lies now before the engine runs, and
// tells the engine so: "INSTALLDIR_Changed" when the payload database was
// rewritten for the payload, "ZEB_skipRelocationDB" "1" when it already
// holds the folder the payload lies in. The extensions always take their
// parent's folder; the product itself only when the user moved it (found
// again through the configuration path the product recorded).
TEST_F(WorkflowOutcomes, RepairTellsTheEngineWhatItRelocated)
{
    const std::string lost = "Velmo Viewer.app/Contents/Info.plist";
    const std::string config = "Velmo Viewer.app/Contents/Resources/KVX/viewer.xml";
    const struct {
        const char* name;
        bool moved;
    } cases[] = {{"left where it was installed", false}, {"moved by the user", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace run;
        const std::string source = run.MakeSource();
        ASSERT_EQ(run.Deploy(source, "install.xml").exitCode, 0) << run.Logs();
        const std::string installed = run.InstallFolder();
        const std::string now = c.moved ? run.AtRoot("Applications/Tools/Velmo Viewer") : installed;
        // The product recorded its configuration file; the product-configuration
        // database holds where it last saw it.
        ASSERT_EQ(
            e2e::Sql(run.DatabaseFolder() + "/pdb.db", "INSERT INTO payload_data VALUES (?, '0', 'KVXConfigPath', ?)",
                     {kViewer, installed + "/" + config}),
            "");
        if (c.moved) {
            fs::create_directories(fs::path(now).parent_path());
            fs::rename(installed, now);
        }
        e2e::WriteText(now + "/" + config, "<Configuration/>\n");
        ASSERT_EQ(
            e2e::Sql(run.AtRoot("Library/Application Support/Velmo/Velmo PCD/pcd.db"),
                     "INSERT INTO domain_data (domain, subDomain, key, value) VALUES ('1', ?, 'KVXConfigPath', ?)",
                     {kViewer, now + "/" + config}),
            "");
        ASSERT_TRUE(fs::remove(now + "/" + lost));
        e2e::WriteDeployment(source + "/deploy/repair.xml", {}, {{kViewer, "repair"}});

        const SetupRun repair = run.Deploy(source, "repair.xml", {}, {"--logLevel=debug"});
        ASSERT_EQ(repair.exitCode, 0) << repair.Describe() << run.Logs();
        EXPECT_EQ(e2e::ResultText(repair),
                  "install:{|}repair:" + kViewer + "," + kFrench + "," + kPlugins + "{|}remove:{|}cancel:{|}fail:");
        const std::string logs = run.Logs();
        const std::map<std::string, std::string> viewer = e2e::EngineProperties(logs, kViewer);
        ASSERT_FALSE(viewer.empty()) << logs;
        EXPECT_EQ(viewer.count("INSTALLDIR_Changed"), c.moved ? 1u : 0u);
        EXPECT_EQ(viewer.at("ZEB_skipRelocationDB"), c.moved ? "1" : "0");
        EXPECT_EQ(viewer.at("INSTALLDIR"), now);
        for (const std::string& extension : {kFrench, kPlugins}) {
            SCOPED_TRACE(extension);
            const std::map<std::string, std::string> properties = e2e::EngineProperties(logs, extension);
            ASSERT_FALSE(properties.empty()) << logs;
            EXPECT_EQ(properties.count("INSTALLDIR_Changed") ? properties.at("INSTALLDIR_Changed") : "", "1");
            EXPECT_EQ(properties.at("ZEB_skipRelocationDB"), "1") << "the database was rewritten for it";
            EXPECT_EQ(e2e::PayloadValue(run, extension, "INSTALLDIR"), now);
        }
        EXPECT_EQ(e2e::PayloadValue(run, kViewer, "INSTALLDIR"), now);
        EXPECT_EQ(e2e::PayloadValue(run, kViewer, "KVXConfigPath"), now + "/" + config);
        EXPECT_TRUE(fs::exists(now + "/" + lost)) << "repaired where the product lies now";
        if (c.moved) {
            EXPECT_FALSE(fs::exists(installed)) << "nothing put back where it was";
        }
    }
}

// System requirements the machine does not meet are reported, payload by
// payload, and do not stop a silent deployment: the check never fails the
// run (there is no exit code 23 to see), and a payload without rules of its
// own draws no warning.
TEST_F(WorkflowOutcomes, UnmetSystemRequirementsOnlyWarn)
{
    const std::string copy = ws.CopyExampleTemplate();
    ReplaceIn(copy + "/proxies/01-viewer.xml", "<InstallDir>",
              "<SystemRequirements>"
              "<Memory><System><Default><Require>1125899906842624000</Require></Default></System></Memory>"
              "<CPU><OSX><Require><AltiVec/></Require></OSX></CPU>"
              "<OS><Macintosh><Require><Version>999.0</Version></Require></Macintosh></OS>"
              "</SystemRequirements>\n  <InstallDir>");
    const std::string source = ws.MakeSource(copy);
    const SetupRun install = ws.Deploy(source, "install.xml");
    EXPECT_EQ(install.exitCode, 0) << install.Describe() << ws.Logs();
    EXPECT_EQ(e2e::ResultText(install), "install:" + kConverter + "," + kViewer + "," + kFrench + "," + kPlugins +
                                            "{|}repair:{|}remove:{|}cancel:{|}fail:");
    for (const char* warning : {"DW064: Memory requirements not met for ", "DW066: OS requirements not met for ",
                                "DW067: CPU requirements not met for "}) {
        EXPECT_EQ(LogLines(std::string("WARNING: ") + warning).size(), 1u) << warning << "\n" << ws.Logs();
        EXPECT_TRUE(Logged(warning + kViewer)) << warning;
    }
    EXPECT_FALSE(Logged("DW047")) << ws.Logs();
    EXPECT_TRUE(fs::exists(ws.InstallFolder() + "/Velmo Viewer.app/Contents/Info.plist"));
}

}  // namespace
