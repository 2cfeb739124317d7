// Updates of an installed product (patch payloads that extend it) through
// whole runs of the staged Setup, as the parent sees them: an update taken
// off and put back around a repair of its product, an update that replaces
// an older one, and update media whose product is missing or was trashed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::SetupRun;
using e2e::ViewerUpdate;
using e2e::Workspace;
namespace fs = std::filesystem;

const std::string kViewer = e2e::kViewer;
const std::string kFrench = e2e::kFrench;
const std::string kPlugins = e2e::kPlugins;
const ViewerUpdate kUpdate1{"{VELMO-VIEWER-UPD-1.0.1}", "1.0.1", ""};
const ViewerUpdate kUpdate2{"{VELMO-VIEWER-UPD-1.0.2}", "1.0.2", kUpdate1.code};

std::string Result(const std::string& install, const std::string& repair, const std::string& remove)
{
    return "install:" + install + "{|}repair:" + repair + "{|}remove:" + remove + "{|}cancel:{|}fail:";
}

// Where each operation on the code started in the logs, in order.
std::vector<size_t> OperationsOf(const std::string& logs, const std::string& code)
{
    std::vector<size_t> at;
    const std::string mark = "::START TIMER:: [Payload Operation :" + code + "]";
    for (size_t found = logs.find(mark); found != std::string::npos; found = logs.find(mark, found + 1))
        at.push_back(found);
    return at;
}

class UpdateRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string blocker = e2e::DeployBlocker(ws); !blocker.empty())
            GTEST_SKIP() << blocker;
    }

    // The example installed from its own source.
    void InstallProduct(Workspace& run)
    {
        const SetupRun install = run.Deploy(run.MakeSource(), "install.xml");
        ASSERT_EQ(install.exitCode, 0) << install.Describe() << run.Logs();
    }

    // Update media holding `updates`, with its suite named.
    std::string UpdateMedia(const Workspace& run, const std::string& name, const std::vector<ViewerUpdate>& updates)
    {
        return run.MakeSource(e2e::UpdateTemplate(run, name + "-template", updates), name, updates.back().code);
    }

    Workspace ws;
};

// An update of a product that is repaired is taken off before the product
// is repaired and put on again right after it, so that the repair does not
// leave the product without its update.
TEST_F(UpdateRuns, RepairOfAnUpdatedProductPutsItsUpdateBackAfterIt)
{
    const std::string copy = ws.CopyExampleTemplate();
    e2e::AddViewerUpdate(copy, kUpdate1);
    const std::string source = ws.MakeSource(copy);
    e2e::ReplaceIn(source + "/deploy/install.xml", "</Payloads>",
                   "<Payload velmoCode=\"" + kUpdate1.code + "\"><Action>install</Action></Payload></Payloads>");
    ASSERT_EQ(ws.Deploy(source, "install.xml").exitCode, 0) << ws.Logs();
    const std::string lost = ws.InstallFolder() + "/Velmo Viewer.app/Contents/Info.plist";
    ASSERT_TRUE(fs::remove(lost));
    e2e::WriteDeployment(source + "/deploy/repair.xml", {}, {{kViewer, "repair"}});

    const SetupRun repair = ws.Deploy(source, "repair.xml");
    EXPECT_EQ(repair.exitCode, 0) << repair.Describe() << ws.Logs();
    EXPECT_EQ(e2e::ResultText(repair), Result(kUpdate1.code, kViewer + "," + kFrench + "," + kPlugins, ""));
    const std::string logs = ws.Logs();
    EXPECT_NE(logs.find("DW031: Payload:" + kViewer +
                        " Velmo Viewer 1.0.0.0 has been updated and has been selected "
                        "for repair. The patch " +
                        kUpdate1.code +
                        " Velmo Viewer Update 1.0.1 1.0.1.0 will be "
                        "uninstalled now."),
              std::string::npos)
        << logs;
    // The install run's own operations come first; then off, repair, on.
    const std::vector<size_t> update = OperationsOf(logs, kUpdate1.code);
    const std::vector<size_t> viewer = OperationsOf(logs, kViewer);
    ASSERT_EQ(update.size(), 3u) << logs;
    ASSERT_EQ(viewer.size(), 2u) << logs;
    EXPECT_LT(update[1], viewer[1]);
    EXPECT_LT(viewer[1], update[2]);
    EXPECT_TRUE(fs::exists(lost));
    EXPECT_EQ(e2e::ReadText(ws.InstallFolder() + "/" + e2e::UpdateFile("1.0.1")), "update 1.0.1\n");
    EXPECT_EQ(e2e::InstallState(ws, kUpdate1.code), 2);
}

// Update media carrying a newer update: an older update that is installed
// goes, one that is not is left alone, whether the media carry it or not.
TEST_F(UpdateRuns, NewerUpdateReplacesTheOneItSupersedes)
{
    const struct {
        const char* name;
        bool olderInstalled;
        std::vector<ViewerUpdate> media;
        std::string result;
        std::string logged;
    } cases[] = {
        {"older installed, both on the media",
         true,
         {kUpdate1, kUpdate2},
         Result(kUpdate2.code, "", kUpdate1.code),
         "DW032: Payload:" + kUpdate1.code +
             " Velmo Viewer Update 1.0.1 1.0.1.0 has newer update. The patch will be "
             "uninstalled now."},
        {"older installed, only the newer on the media",
         true,
         {kUpdate2},
         Result(kUpdate2.code, "", kUpdate1.code),
         "DW032: Payload:" + kUpdate1.code},
        {"older not installed, both on the media",
         false,
         {kUpdate1, kUpdate2},
         Result(kUpdate2.code, "", ""),
         "DW016: Payload:" + kUpdate1.code +
             " Velmo Viewer Update 1.0.1 1.0.1.0 has newer update. The patch will not "
             "be installed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace run;
        InstallProduct(run);
        if (c.olderInstalled) {
            const SetupRun first = run.Deploy(UpdateMedia(run, "first", {kUpdate1}), "install.xml");
            ASSERT_EQ(first.exitCode, 0) << first.Describe() << run.Logs();
            ASSERT_EQ(e2e::ResultText(first), Result(kUpdate1.code, "", ""));
        }
        const SetupRun second = run.Deploy(UpdateMedia(run, "second", c.media), "install.xml");
        EXPECT_EQ(second.exitCode, 0) << second.Describe() << run.Logs();
        EXPECT_EQ(e2e::ResultText(second), c.result) << second.Describe();
        EXPECT_NE(run.Logs().find(c.logged), std::string::npos) << run.Logs();
        EXPECT_FALSE(fs::exists(run.InstallFolder() + "/" + e2e::UpdateFile("1.0.1")));
        EXPECT_TRUE(fs::exists(run.InstallFolder() + "/" + e2e::UpdateFile("1.0.2")));
        EXPECT_NE(e2e::InstallState(run, kUpdate1.code), 2);
        EXPECT_EQ(e2e::InstallState(run, kUpdate2.code), 2);
        EXPECT_EQ(e2e::InstallState(run, kViewer), 2);
    }
}

// Update media stop before anything runs when their product is not
// installed, or was installed but its application can no longer be found
// (it recorded its configuration file, and that is gone with it).
TEST_F(UpdateRuns, UpdateNeedsItsProductWhereItWasInstalled)
{
    const struct {
        const char* name;
        bool installed;
        int code;
        std::string logged;
    } cases[] = {
        {"product not installed", false, 28,
         "DW052: The base product is not installed, Unable to proceed with the patch operation"},
        {"product trashed", true, 29,
         "DW053: The base product has been moved or trashed, Unable to proceed with the patch operation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace run;
        if (c.installed) {
            InstallProduct(run);
            ASSERT_EQ(e2e::Sql(run.DatabaseFolder() + "/pdb.db",
                               "INSERT INTO payload_data VALUES (?, '0', 'KVXConfigPath', ?)",
                               {kViewer, run.InstallFolder() + "/Velmo Viewer.app/Contents/Resources/KVX/viewer.xml"}),
                      "");
            fs::remove_all(run.InstallFolder());
        }
        const SetupRun stopped = run.Deploy(UpdateMedia(run, "media", {kUpdate2}), "install.xml");
        EXPECT_EQ(stopped.exitCode, c.code) << stopped.Describe() << run.Logs();
        ASSERT_FALSE(stopped.packets.empty());
        EXPECT_EQ(stopped.packets.back().id, 13u);
        EXPECT_EQ(stopped.packets.back().text, std::to_string(c.code));
        EXPECT_TRUE(stopped.Of(16).empty()) << "no payload ran, so no result was sent";
        EXPECT_NE(run.Logs().find(c.logged), std::string::npos) << run.Logs();
        EXPECT_EQ(e2e::InstallState(run, kUpdate2.code), -1);
        EXPECT_FALSE(fs::exists(run.InstallFolder() + "/" + e2e::UpdateFile("1.0.2")));
    }
}

}  // namespace
