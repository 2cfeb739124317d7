// The staged Setup run as a child of the stand-in parent installer over the
// example install source, below a private compat root: whole deployments
// and the ways they stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "setup/engine/SetupApp.h"
#include "setup/platform/NamedLock.h"
#include "setup/platform/StartupCheck.h"
#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::SetupRun;
using e2e::Workspace;

// One file each payload of the example installs, below the install folder.
const std::map<std::string, std::string> kMarkers = {
    {e2e::kConverter, "Sample Converter/converter.txt"},
    {e2e::kViewer, "Velmo Viewer.app/Contents/Info.plist"},
    {e2e::kFrench, "Velmo Viewer.app/Contents/Resources/fr.lproj/Viewer.strings"},
    {e2e::kPlugins, "Velmo Viewer.app/Contents/PlugIns/Annotate.plugin/Contents/Annotate.txt"},
};

const std::string kAllCodes =
    std::string(e2e::kConverter) + "," + e2e::kViewer + "," + e2e::kFrench + "," + e2e::kPlugins;

using e2e::RecordedInstalled;

std::set<std::string> OnDisk(const Workspace& ws)
{
    std::set<std::string> codes;
    for (const auto& [code, marker] : kMarkers)
        if (e2e::fs::exists(ws.InstallFolder() + "/" + marker))
            codes.insert(code);
    return codes;
}

// Every database sound, and nothing recorded that is not on disk.
void ExpectConsistent(const Workspace& ws)
{
    const std::vector<std::string> databases = ws.Databases();
    EXPECT_FALSE(databases.empty());
    for (const std::string& db : databases)
        EXPECT_EQ(e2e::IntegrityCheck(db), "ok") << db;
    const std::set<std::string> onDisk = OnDisk(ws);
    for (const std::string& code : RecordedInstalled(ws))
        EXPECT_TRUE(onDisk.count(code)) << code << " recorded only";
}

// Packet 15 first, then the result chunks, then 17 and the exit code last.
void ExpectResultPackets(const SetupRun& run, const std::string& result, int exitCode)
{
    const std::vector<unsigned> ids = run.Ids();
    ASSERT_FALSE(ids.empty()) << run.Describe();
    EXPECT_EQ(ids.front(), 9u) << run.Describe();
    EXPECT_EQ(run.packets.front().text, "Authorization Successful");
    std::vector<unsigned> tail;
    for (unsigned id : ids)
        if (id == 15 || id == 16 || id == 17 || id == 13)
            tail.push_back(id);
    EXPECT_EQ(tail, (std::vector<unsigned>{15, 16, 17, 13})) << run.Describe();
    EXPECT_EQ(e2e::ResultText(run), result) << run.Describe();
    EXPECT_EQ(run.packets.back().id, 13u);
    EXPECT_EQ(run.packets.back().text, std::to_string(exitCode));
    EXPECT_EQ(run.exitCode, exitCode) << run.Describe();
}

class Deployment : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string blocker = e2e::DeployBlocker(ws); !blocker.empty())
            GTEST_SKIP() << blocker;
    }

    // Writes a deployment file into the made source's deploy folder.
    static void WriteDeployment(const std::string& source, const std::string& name,
                                const std::map<std::string, std::string>& properties,
                                const std::vector<std::pair<std::string, std::string>>& actions)
    {
        e2e::WriteDeployment(source + "/deploy/" + name, properties, actions);
    }

    // A template whose driver payload takes `ms` per file, so that a run can
    // be caught in the middle of it.
    std::string SlowSource(int ms)
    {
        const std::string copy = ws.CopyExampleTemplate();
        const std::string descriptor = copy + "/payloads/VelmoViewer/VelmoViewer.dmg/payload.zeb";
        e2e::WriteText(descriptor, e2e::ReadText(descriptor) + "delay-ms " + std::to_string(ms) + "\n");
        return ws.MakeSource(copy);
    }

    Workspace ws;
};

// The payload session of a run holds every payload of the source, with the
// driver payload naming the log.
TEST_F(Deployment, SessionHoldsEveryPayloadOfTheExample)
{
    const std::string source = ws.MakeSource();
    const SetupRun run = ws.RunSetup({"--mode=silent", "--installerParent=" + source,
                                      "--deploymentFile=" + source + "/deploy/install.xml",
                                      "--installSourcePath=" + source, "--userOVUPath=" + ws.ParentConfiguration()});
    ASSERT_FALSE(run.packets.empty()) << run.Describe();
    EXPECT_EQ(run.packets.back().id, 13u) << run.Describe();
    EXPECT_EQ(run.packets.back().text, std::to_string(run.exitCode)) << run.Describe();
    const std::string logs = ws.Logs();
    EXPECT_NE(logs.find("=== Velmo Viewer 1.0.0.0 "), std::string::npos) << logs;
    for (const auto& [code, marker] : kMarkers)
        EXPECT_NE(logs.find("Updating media info for: " + code), std::string::npos) << code << "\n" << logs;
    EXPECT_NE(logs.find("  Path: " + source + "/payloads/VelmoViewer/VelmoViewer.dmg\n"), std::string::npos) << logs;
    EXPECT_NE(logs.find("  Path: " + source + "/payloads/SampleConverter/install-converter\n"), std::string::npos)
        << logs;
    for (const char* failure : {"Fatal error initializing", "DW013", "DS011", "Duplicate VelmoCodes"})
        EXPECT_EQ(logs.find(failure), std::string::npos) << failure << "\n" << logs;
}

TEST_F(Deployment, FreshInstallThenRemovalTakesItAllAway)
{
    const std::string source = ws.MakeSource();
    const SetupRun install = ws.Deploy(source, "install.xml");
    ExpectResultPackets(install, "install:" + kAllCodes + "{|}repair:{|}remove:{|}cancel:{|}fail:", 0);
    // The package-install library took the parent's configuration over.
    for (const e2e::Packet& notice : install.Of(10))
        EXPECT_NE(notice.errorCode, 18u) << install.Describe();
    EXPECT_FALSE(install.Of(9).size() < 2) << "no progress packet\n" << install.Describe();
    EXPECT_EQ(OnDisk(ws).size(), kMarkers.size()) << install.Describe();
    EXPECT_EQ(RecordedInstalled(ws).size(), kMarkers.size());
    // The third-party installer put what it was given the install folder for.
    EXPECT_EQ(e2e::ReadText(ws.InstallFolder() + "/Sample Converter/converter.txt"), "Sample Converter 2.3\n");
    const std::string logs = ws.Logs();
    EXPECT_NE(logs.find("Successfully installed 4 components:"), std::string::npos) << logs;
    ExpectConsistent(ws);

    const SetupRun removal = ws.Deploy(source, "remove.xml");
    ExpectResultPackets(removal, "install:{|}repair:{|}remove:" + kAllCodes + "{|}cancel:{|}fail:", 0);
    EXPECT_TRUE(OnDisk(ws).empty());
    EXPECT_TRUE(RecordedInstalled(ws).empty());
    EXPECT_FALSE(e2e::fs::exists(ws.InstallFolder() + "/Velmo Viewer.app")) << removal.Describe();
    ExpectConsistent(ws);
}

TEST_F(Deployment, RepairPutsBackAMissingFile)
{
    const std::string source = ws.MakeSource();
    ASSERT_EQ(ws.Deploy(source, "install.xml").exitCode, 0);
    const std::string lost = ws.InstallFolder() + "/" + kMarkers.at(e2e::kViewer);
    ASSERT_TRUE(e2e::fs::remove(lost));
    WriteDeployment(source, "repair.xml", {}, {{e2e::kViewer, "repair"}});
    const SetupRun repair = ws.Deploy(source, "repair.xml");
    // The viewer's extensions follow their parent's repair.
    ExpectResultPackets(repair,
                        std::string("install:{|}repair:") + e2e::kViewer + "," + e2e::kFrench + "," + e2e::kPlugins +
                            "{|}remove:{|}cancel:{|}fail:",
                        0);
    EXPECT_TRUE(e2e::fs::exists(lost));
    ExpectConsistent(ws);
}

TEST_F(Deployment, SimulationRunsNoPayloadOperation)
{
    const std::string source = ws.MakeSource();
    const SetupRun run = ws.Deploy(source, "install.xml", {}, {"--simulationMode=1"});
    ExpectResultPackets(run, "install:" + kAllCodes + "{|}repair:{|}remove:{|}cancel:{|}fail:", 0);
    EXPECT_TRUE(OnDisk(ws).empty());
    EXPECT_FALSE(e2e::fs::exists(ws.InstallFolder() + "/Velmo Viewer.app"));
    // A simulation run records its payloads without running their operations.
    EXPECT_EQ(RecordedInstalled(ws).size(), kMarkers.size());
    for (const std::string& db : ws.Databases())
        EXPECT_EQ(e2e::IntegrityCheck(db), "ok") << db;
}

TEST_F(Deployment, CancelFromTheParentStopsWithNothingHalfDone)
{
    const std::string source = SlowSource(150);
    // The parent pauses as the driver payload's operation starts, then
    // cancels: a cancel that ends a pause stops the payload engine.
    const std::string viewer = std::string("--on=text=") + e2e::kViewer;
    const SetupRun run =
        ws.Deploy(source, "install.xml", {viewer + ":pause", viewer + ":sleep=300", viewer + ":cancel"});
    EXPECT_EQ(run.exitCode, 24) << run.Describe();
    EXPECT_NE(e2e::ResultText(run).find("cancel:"), std::string::npos);
    EXPECT_NE(ws.Logs().find("DW001: User cancelled the operation"), std::string::npos);
    ExpectConsistent(ws);
    EXPECT_FALSE(RecordedInstalled(ws).count(e2e::kViewer)) << run.Describe();
}

TEST_F(Deployment, SetupLockHeldElsewhereGivesEleven)
{
    const std::string source = ws.MakeSource();
    std::shared_ptr<NamedLock> held;
    ASSERT_TRUE(NamedLock::TryCreate(kSetupLockName, held));
    const SetupRun run = ws.Deploy(source, "install.xml");
    EXPECT_EQ(run.exitCode, 11) << run.Describe();
    EXPECT_EQ(run.packets.back().text, "11");
    EXPECT_NE(ws.Logs().find("DW037: Setup is already Running."), std::string::npos);
    EXPECT_TRUE(OnDisk(ws).empty());
}

TEST_F(Deployment, NotRootWithoutRespawnGivesFourteen)
{
    const std::string source = ws.MakeSource();
    std::vector<std::string> argv{PARENT_INSTALLER,
                                  "--no-lock",
                                  "--no-progress",
                                  "--timeout=20000",
                                  "--run",
                                  "/usr/bin/setpriv",
                                  "--reuid=65534",
                                  "--regid=65534",
                                  "--clear-groups",
                                  ws.StageSetup(),
                                  "--mode=silent",
                                  "-norespawn",
                                  "--deploymentFile=" + source + "/deploy/install.xml",
                                  "--installSourcePath=" + source};
    const SetupRun run = e2e::ParseParent(e2e::Capture(argv, {"ZCOMPAT_ROOT=" + ws.Root()}));
    EXPECT_EQ(run.exitCode, 14) << run.Describe();
    // No status packet before the exit code.
    ASSERT_EQ(run.packets.size(), 1u) << run.Describe();
    EXPECT_EQ(run.packets[0].id, 13u);
    EXPECT_EQ(run.packets[0].text, "14");
    EXPECT_TRUE(OnDisk(ws).empty());
}

TEST_F(Deployment, ConflictingProcessBlocksOrIsCancelled)
{
    // A running program named as the viewer's conflicting process. The name
    // is this test's own: every Setup run on the machine sees every process,
    // and one named as the example's ("Velmo Viewer") would make any other
    // run with an attached parent wait for its user to close it.
    const std::string name = "Velmo Viewer " + std::to_string(getpid());
    const std::string copy = ws.CopyExampleTemplate();
    e2e::ReplaceIn(copy + "/proxies/01-viewer.xml", "<Process blocking=\"1\">Velmo Viewer</Process>",
                   "<Process blocking=\"1\">" + name + "</Process>");
    const std::string program = ws.Path() + "/" + name;
    ASSERT_TRUE(e2e::fs::copy_file("/bin/sleep", program));
    const pid_t blocker = fork();
    ASSERT_GE(blocker, 0);
    if (blocker == 0) {
        execl(program.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string source = ws.MakeSource(copy);

    // Without a parent to wait for, the blocking program stops the run.
    const SetupRun blocked = ws.RunSetup(
        {"--mode=silent", "--deploymentFile=" + source + "/deploy/install.xml", "--installSourcePath=" + source});
    EXPECT_EQ(blocked.exitCode, 19) << blocked.Describe();
    std::string blockers;
    for (const e2e::Packet& notice : blocked.Of(10))
        if (notice.errorCode == 19)
            blockers = notice.text;
    EXPECT_NE(blockers.find("block:" + name), std::string::npos) << blocked.Describe();

    // An attached parent is waited for until its user closes the program or
    // cancels.
    const SetupRun cancelled = ws.Deploy(source, "install.xml", {"--on=recv=10:cancel"});
    EXPECT_EQ(cancelled.exitCode, 24) << cancelled.Describe();
    kill(blocker, SIGKILL);
    waitpid(blocker, nullptr, 0);
    EXPECT_TRUE(OnDisk(ws).empty());
}

TEST_F(Deployment, InstallFolderThatIsRelativeOrTheRootGivesTwentyTwo)
{
    const std::string source = ws.MakeSource();
    for (const char* folder : {"relative/Velmo Viewer", "/"}) {
        WriteDeployment(source, "odd.xml", {{"INSTALLDIR", folder}, {"installLanguage", "fr_FR"}},
                        {{e2e::kViewer, "install"}});
        const SetupRun run = ws.Deploy(source, "odd.xml");
        EXPECT_EQ(run.exitCode, 22) << folder << "\n" << run.Describe();
        EXPECT_TRUE(RecordedInstalled(ws).empty()) << folder;
    }
}

TEST_F(Deployment, FullDiskFailsWithTheLowDiskCode)
{
    // The install folder on a small ext4 volume (a loop-mounted image: a local
    // device, as Setup requires), too small for the viewer's files.
    const std::string copy = ws.CopyExampleTemplate();
    e2e::WriteText(copy + "/payloads/VelmoViewer/VelmoViewer.dmg/files/Velmo Viewer.app/Contents/Resources/big.bin",
                   std::string(6 * 1024 * 1024, 'x'));
    // The viewer's proxy says how much it needs, as a media build would.
    const std::string proxy = copy + "/proxies/01-viewer.xml";
    std::string text = e2e::ReadText(proxy);
    const size_t size = text.find("<TotalSize>8192</TotalSize>");
    ASSERT_NE(size, std::string::npos);
    text.replace(size, 27, "<TotalSize>67108864</TotalSize>");
    e2e::WriteText(proxy, text);
    const std::string source = ws.MakeSource(copy);
    const std::string image = ws.Path() + "/small.img";
    const std::string applications = ws.AtRoot("Applications");
    {
        std::ofstream(image).close();
        e2e::fs::resize_file(image, 4 * 1024 * 1024);
    }
    if (e2e::Capture({"/usr/sbin/mkfs.ext4", "-q", "-F", image}).status != 0 ||
        e2e::Capture({"/bin/mount", "-o", "loop", image, applications}).status != 0)
        GTEST_SKIP() << "cannot mount a small volume here";
    const SetupRun run = ws.Deploy(source, "install.xml");
    // The driver failed for lack of space: 31 (30 when only other payloads failed).
    EXPECT_TRUE(run.exitCode == 31 || run.exitCode == 30) << run.Describe() << ws.Logs();
    EXPECT_NE(e2e::ResultText(run).find(std::string("fail:{")), std::string::npos) << run.Describe();
    ExpectConsistent(ws);
    umount2(applications.c_str(), MNT_DETACH);
}

TEST_F(Deployment, KilledInTheMiddleOfAPayloadThenRunAgainEndsInstalled)
{
    const std::string source = SlowSource(200);
    // Setup is the parent's only child: found through the kernel's list.
    std::thread killer;
    const std::string marker = ws.InstallFolder() + "/" + kMarkers.at(e2e::kViewer);
    const SetupRun killed = ws.Deploy(source, "install.xml", {}, {}, [&](pid_t parent) {
        killer = std::thread([parent, marker] {
            // Killed once the driver payload's first file is in place (the
            // others follow slowly).
            const std::string children =
                "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
            for (int i = 0; i < 3000 && !e2e::fs::exists(marker); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::string setup = e2e::ReadText(children);
            if (!setup.empty())
                kill(std::atoi(setup.c_str()), SIGKILL);
        });
    });
    killer.join();
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.Describe();
    ExpectConsistent(ws);

    const SetupRun again = ws.Deploy(source, "install.xml");
    EXPECT_EQ(again.exitCode, 0) << again.Describe();
    EXPECT_EQ(OnDisk(ws).size(), kMarkers.size());
    EXPECT_EQ(RecordedInstalled(ws).size(), kMarkers.size());
    ExpectConsistent(ws);
}

}  // namespace
