// The example's third-party payload through whole runs of the staged Setup
// when its installer or its uninstaller fails in each way an outside
// program can: a failing exit status, a signal, a file that cannot be run,
// no file at all. The parent must see the failure, and the machine must
// keep what it had.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::SetupRun;
using e2e::Workspace;
namespace fs = std::filesystem;

const std::string kConverter = e2e::kConverter;
const std::string kOwnPayloads = std::string(e2e::kViewer) + "," + e2e::kFrench + "," + e2e::kPlugins;

// How a test breaks an outside program in place.
enum class Breakage { kExitThree, kExitOne, kKilled, kNotExecutable, kMissing };

void Break(const std::string& program, Breakage how)
{
    switch (how) {
        case Breakage::kExitThree:
            e2e::WriteText(program, "#!/bin/sh\nexit 3\n");
            break;
        case Breakage::kExitOne:
            e2e::WriteText(program, "#!/bin/sh\nexit 1\n");
            break;
        case Breakage::kKilled:
            e2e::WriteText(program, "#!/bin/sh\nkill -KILL $$\n");
            break;
        case Breakage::kNotExecutable:
            chmod(program.c_str(), 0644);
            break;
        case Breakage::kMissing:
            fs::remove(program);
            break;
    }
}

class ThirdPartyRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string blocker = e2e::DeployBlocker(ws); !blocker.empty())
            GTEST_SKIP() << blocker;
    }

    static std::string Installer(const std::string& source)
    {
        return source + "/payloads/SampleConverter/install-converter";
    }
    static std::string Installed(const Workspace& run)
    {
        return run.InstallFolder() + "/Sample Converter/converter.txt";
    }
    // Setup's copy of the uninstaller, the one a removal runs.
    static std::string CachedUninstaller(const Workspace& run)
    {
        return run.AtRoot("Library/Application Support/Velmo/Uninstall/ThirdParty/" + kConverter + "/remove-converter");
    }
    static bool Logged(const Workspace& run, const std::string& text)
    {
        return run.Logs().find(text) != std::string::npos;
    }

    Workspace ws;
};

// An installer that fails leaves its payload unrecorded, with no uninstaller
// kept for it, while the other payloads install. An "application" installer
// that exits with 1 succeeds by that installer type's rule.
TEST_F(ThirdPartyRuns, InstallerThatFailsLeavesItsPayloadOff)
{
    const struct {
        const char* name;
        Breakage how;
        const char* status;  // as the run logs it
        bool installed;
    } cases[] = {
        {"exits with 3", Breakage::kExitThree, "3", false},
        {"killed by a signal", Breakage::kKilled, "129", false},
        {"not executable", Breakage::kNotExecutable, "71", false},
        {"exits with 1", Breakage::kExitOne, "1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace run;
        const std::string source = run.MakeSource();
        Break(Installer(source), c.how);
        const SetupRun install = run.Deploy(source, "install.xml");
        EXPECT_TRUE(Logged(run, "Third party payload completed.  Testing return code: " + std::string(c.status)))
            << run.Logs();
        if (c.installed) {
            EXPECT_EQ(install.exitCode, 0) << install.Describe();
            EXPECT_EQ(e2e::InstallState(run, kConverter), 2);
            continue;
        }
        EXPECT_EQ(install.exitCode, 6) << install.Describe() << run.Logs();
        EXPECT_EQ(e2e::ResultText(install),
                  "install:" + kOwnPayloads + "{|}repair:{|}remove:{|}cancel:{|}fail:" + kConverter);
        EXPECT_TRUE(Logged(run, "DW050:  - Sample Converter: Install failed")) << run.Logs();
        EXPECT_EQ(e2e::InstallState(run, kConverter), -1);
        EXPECT_FALSE(fs::exists(Installed(run)));
        EXPECT_FALSE(fs::exists(CachedUninstaller(run))) << "nothing to remove later";
        EXPECT_EQ(e2e::InstallState(run, e2e::kViewer), 2);
    }
}

// The installer is the payload itself: without it the payload is not on
// the source. With a parent attached the parent is asked for the media and
// may cancel; without one the run stops before any payload.
TEST_F(ThirdPartyRuns, MissingInstallerIsAskedForOrStopsTheRun)
{
    const std::string source = ws.MakeSource();
    Break(Installer(source), Breakage::kMissing);

    const SetupRun cancelled = ws.Deploy(source, "install.xml", {"--on=text=driveLetter:cancel"});
    EXPECT_EQ(cancelled.exitCode, 24) << cancelled.Describe() << ws.Logs();
    bool asked = false;
    for (const e2e::Packet& p : cancelled.Of(9))
        asked = asked || (p.status == 7 && p.text.rfind("mediaName:Velmo Suite{|}driveLetter:", 0) == 0);
    EXPECT_TRUE(asked) << cancelled.Describe();
    EXPECT_EQ(e2e::InstallState(ws, kConverter), -1);

    const SetupRun alone = ws.RunSetup(
        {"--mode=silent", "--deploymentFile=" + source + "/deploy/install.xml", "--installSourcePath=" + source});
    EXPECT_EQ(alone.exitCode, 26) << alone.Describe();
    EXPECT_TRUE(Logged(ws, "DW045: Removable media cannot be used for silent installation")) << ws.Logs();
    EXPECT_EQ(e2e::InstallState(ws, kConverter), -1);
}

// An uninstaller that fails keeps its payload recorded, with its files and
// the uninstaller itself. One that is gone is taken for a payload the user
// removed already: the record goes, with a warning, and whatever is on disk
// stays.
TEST_F(ThirdPartyRuns, UninstallerThatFailsKeepsItsPayload)
{
    const struct {
        const char* name;
        Breakage how;
        bool removed;
    } cases[] = {
        {"exits with 3", Breakage::kExitThree, false},
        {"killed by a signal", Breakage::kKilled, false},
        {"not executable", Breakage::kNotExecutable, false},
        {"missing", Breakage::kMissing, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace run;
        const std::string source = run.MakeSource();
        ASSERT_EQ(run.Deploy(source, "install.xml").exitCode, 0) << run.Logs();
        ASSERT_TRUE(fs::exists(CachedUninstaller(run)));
        Break(CachedUninstaller(run), c.how);

        const SetupRun removal = run.Deploy(source, "remove.xml");
        EXPECT_TRUE(fs::exists(Installed(run)));
        if (c.removed) {
            EXPECT_EQ(removal.exitCode, 0) << removal.Describe() << run.Logs();
            EXPECT_EQ(e2e::ResultText(removal),
                      "install:{|}repair:{|}remove:" + kConverter + "," + kOwnPayloads + "{|}cancel:{|}fail:");
            EXPECT_TRUE(Logged(run, "DW011: Could not locate uninstall application " + CachedUninstaller(run) +
                                        ". Assuming already uninstalled."))
                << run.Logs();
            EXPECT_NE(e2e::InstallState(run, kConverter), 2);
            continue;
        }
        EXPECT_EQ(removal.exitCode, 6) << removal.Describe() << run.Logs();
        EXPECT_EQ(e2e::ResultText(removal),
                  "install:{|}repair:{|}remove:" + kOwnPayloads + "{|}cancel:{|}fail:" + kConverter);
        EXPECT_EQ(e2e::InstallState(run, kConverter), 2);
        EXPECT_TRUE(fs::exists(CachedUninstaller(run)));
    }
}

}  // namespace
