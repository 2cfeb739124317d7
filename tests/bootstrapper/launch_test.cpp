// Starting Setup (waited for, its status adopted) and the application-manager
// program (detached) from the session's values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/Launch.h"
#include "bootstrapper/support/FileLogger.h"
#include "compat/Notifications.h"
#include "tests/bootstrapper/BootTestSupport.h"

using namespace boottest;

namespace {

// Runs with the core package already installed below a private target, so the test Setup and the
// application manager are real files there before a launch. The launch functions take their paths
// and arguments from the session, which the tests change field by field.
class Launching : public ::testing::Test {
protected:
    void SetUp() override
    {
        FileLogger::setLevel(FileLogger::instance(), FileLogger::Trace, nullptr);
        session = BootstrapperSession::instance();
        ASSERT_TRUE(session->setLaunchPathFromBundle(media.bundle));
        media.AddStandInSetupAndInterfaceFiles();
        media.AddCoreFile("Nimbo/Nimbo.app/Contents/MacOS/Nimbo", APP_MANAGER, 0755);
        ASSERT_TRUE(loadPackageInstallLibrary(*session));
        // The order matters: the library has to be bound before its object can be made, and the
        // object has to exist before a package can be installed. The other order gives -1 at these
        // calls.
        ASSERT_EQ(session->createLibraryObject(), 0);
        ASSERT_EQ(session->installPackage(media.core), 0);  // places ZUX and Nimbo below the target
        setup = root.target + "/ZUX/Setup.app/Contents/MacOS/Setup";
    }
    void TearDown() override
    {
        BootstrapperSession::destroy();
        FileLogger::shutdown();
    }
    // Setup's recorded runs: arguments and the descriptors it held.
    std::vector<std::vector<std::string>> SetupRuns() const
    {
        // One run is open from the start and a blank line opens the next, so the last entry is the
        // empty one behind the final blank line and is dropped. The lines "a", "b", "" give {{a,
        // b}, {}} and then {{a, b}}; no lines at all give no runs. A run without arguments still
        // counts, as an empty list.
        std::vector<std::vector<std::string>> runs(1);
        for (const auto& line : Lines(ReadText(setup + ".record"))) {
            if (line.empty())
                runs.emplace_back();
            else
                runs.back().push_back(line);
        }
        runs.pop_back();
        return runs;
    }

    // The folder has to be declared before the variable that points at it: members are built in
    // this order and destroyed in reverse, so the environment is put back before the folder goes.
    PrivateRoot root;
    ScopedEnv rootEnv{"ZCOMPAT_ROOT", root.root};
    ScopedEnv console{"ZCOMPAT_CONSOLE_USER", std::string()};
    Media media;
    BootstrapperSession* session = nullptr;
    std::string setup;
};

TEST_F(Launching, SetupGetsExactlyTheDeploymentArguments)
{
    const std::string deploy = "--deploymentFile=" + media.launch + "/install.xml";
    const std::string override = "--overrideFile=" + media.launch + "/override.xml";
    const std::string source = "--installSourcePath=/elsewhere";
    const struct {
        const char* name;
        bool payloadsBesideBundle;
        std::string override, source;
        // Argument order counts: deployment file, override file, install source. A payloads folder
        // beside the bundle supplies the launch folder as source when the session names none; in
        // the last case the session's own source wins although the folder exists.
        std::vector<std::string> expected;
    } cases[] = {
        {"payloads beside the bundle", true, "", "", {deploy, "--installSourcePath=" + media.launch}},
        {"no payloads", false, "", "", {deploy}},
        {"override, no payloads", false, override, "", {deploy, override}},
        {"all three", true, override, source, {deploy, override, source}},
    };
    // A descriptor without close-on-exec must not reach Setup.
    const int leaked = open("/dev/null", O_RDONLY);
    // The test Setup records descriptors above 2, so a lower one would slip past the check.
    ASSERT_GE(leaked, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(media.launch + "/payloads");
        if (c.payloadsBesideBundle)
            MakeFolders(media.launch + "/payloads");
        // Setup appends to its record, so without this the runs of earlier cases would be compared
        // again.
        std::filesystem::remove(setup + ".record");
        session->deploymentFileArgument = deploy;
        session->overrideFileArgument = c.override;
        session->installSourceArgument = c.source;
        EXPECT_EQ(launchDeploymentEngine(*session), 0);
        // Comparing the complete list checks three things at once: Setup ran once, its arguments
        // are in order, and it inherited no descriptor. A leaked descriptor 3 would add "fd 3" as
        // one more entry.
        EXPECT_EQ(SetupRuns(), std::vector<std::vector<std::string>>{c.expected});
    }
    close(leaked);
    EXPECT_TRUE(Contains(root.log(), "[INFO] Setup - Deployment Engine launched At Path : " + setup + " "));
    EXPECT_TRUE(Contains(root.log(), "[INFO] Setup - Deployment Engine launched With arg 0 : " + deploy + " "));
}

TEST_F(Launching, SetupExitStatusIsAdoptedAndASignalIsAFailure)
{
    session->deploymentFileArgument = "--deploymentFile=/d.xml";
    const struct {
        const char* how;
        int rc;
    } cases[] = {{"0", 0}, {"15", 15}, {"35", 35}, {"signal", -12}};
    // Exit codes come back unchanged, 15 and 35 included. The "signal" case kills itself with
    // SIGKILL, number 9, so there is no exit code to adopt and the result is -12.
    for (const auto& c : cases) {
        WriteText(setup + ".exit", c.how);
        EXPECT_EQ(launchDeploymentEngine(*session), c.rc) << c.how;
    }
    EXPECT_TRUE(Contains(root.log(), "[FATAL] Setup - Deployment Engine ended by signal 9"));
}

TEST_F(Launching, SetupIsNotStartedWithoutItsPrerequisites)
{
    // No deployment file, or a self-update: nothing starts, 0.
    EXPECT_EQ(launchDeploymentEngine(*session), 0);
    EXPECT_TRUE(Contains(root.log(), "[INFO] Setup - Deployment File Path not specified, not launching DE."));
    session->deploymentFileArgument = "--deploymentFile=/d.xml";
    session->setAction(ActionUpdate);
    EXPECT_EQ(launchDeploymentEngine(*session), 0);
    // The action has to be an install again, or the launches below would answer 0 without getting
    // as far as the executable.
    session->setAction(ActionInstall);
    EXPECT_TRUE(SetupRuns().empty());
    // A Setup that exists but cannot be run.
    chmod(setup.c_str(), 0644);
    // A file that is there but has no execute bit gives -12, the same value as a death by signal;
    // a file that is gone gives -9.
    EXPECT_EQ(launchDeploymentEngine(*session), -12);
    // A missing Setup.
    std::filesystem::remove(setup);
    EXPECT_EQ(launchDeploymentEngine(*session), -9);
    EXPECT_TRUE(
        Contains(root.log(), "[FATAL] Setup - Deployment Engine executable does not exist at the location: " + setup));
}

TEST_F(Launching, NoTargetLocationIsAMissingPath)
{
    // A new session has no target until its library object is made, and this test leaves that step
    // out. The deployment file is set, so the result can't come from the early exit with 0.
    BootstrapperSession::destroy();
    FileLogger::setLevel(FileLogger::instance(), FileLogger::Trace, nullptr);
    session = BootstrapperSession::instance();
    session->deploymentFileArgument = "--deploymentFile=/d.xml";
    EXPECT_EQ(launchDeploymentEngine(*session), -999);
    EXPECT_TRUE(Contains(root.log(), "[ERROR] Setup - Error : Insall path is null..."));
}

TEST_F(Launching, ApplicationManagerStartsDetachedWithItsArguments)
{
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    const std::string manager = root.target + "/Nimbo/Nimbo.app/Contents/MacOS/Nimbo";
    // The new session runs the manifest, library and disk space steps that supply the manager's
    // arguments. What SetUp installed stays on disk, so the executable is still found.
    BootstrapperSession::destroy();
    FileLogger::setLevel(FileLogger::instance(), FileLogger::Trace, nullptr);
    session = BootstrapperSession::instance();
    ASSERT_TRUE(session->setLaunchPathFromBundle(media.bundle));
    ASSERT_EQ(parseSetupManifest(*session), 0);
    ASSERT_TRUE(loadPackageInstallLibrary(*session));
    ASSERT_EQ(session->createLibraryObject(), 0);
    ASSERT_EQ(session->checkDiskSpace(), 0);
    session->overrideFileArgument = "--overrideFile=/o.xml";

    std::string status;
    // Observing starts before the launch so that a quick report isn't missed. A report without the
    // status key sets "?", which ends the wait at once and fails the comparison.
    compat::NotificationObserver observer(
        "com.velmo.installer.zux.launch_status", "com.velmo.installer.bootstrapper",
        [&](const compat::DistributedNotification& n) {
            status = n.userInfo.count("launch_status") ? n.userInfo.at("launch_status") : "?";
        });
    ASSERT_TRUE(launchApplicationManager(*session));
    // Detached: the program is no child of ours to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (status.empty() && std::chrono::steady_clock::now() < deadline)
        compat::RunLoopFor(std::chrono::milliseconds(50));
    EXPECT_EQ(status, "0");
    auto recorded = Lines(ReadText(manager + ".arguments"));
    const std::vector<std::string> expected{"--media=" + media.launch, "--appletID=ZUX_UI", "--appletVersion=1.0",
                                            "--requiredSize=" + std::to_string(session->requiredSize()),
                                            "--overrideFile=/o.xml"};
    // The manager writes one line of its own after the five arguments, so six are expected here.
    ASSERT_EQ(recorded.size(), expected.size() + 1);
    // "ready", or "ready without-locks" when another lock's set sits on the
    // key of the workflow locks (ftok keeps 8 bits of the identifier).
    EXPECT_EQ(recorded.back().rfind("ready", 0), 0u);
    recorded.pop_back();
    EXPECT_EQ(recorded, expected);
    // The comparison above would also hold if both sides said 0, so the size itself is checked
    // too.
    EXPECT_GT(session->requiredSize(), 0u);
    // It quits when asked to close.
    compat::PostDistributedNotification("com.velmo.installer.ovu.ndw.closeall_notification",
                                        "com.velmo.installer.ovu.ndw");
    std::vector<std::string> after;
    // Waits at most 200 times 50 ms, about 10 seconds, for a line beyond the six already there.
    for (int i = 0; i < 200 && after.size() <= expected.size() + 1; ++i) {
        compat::RunLoopFor(std::chrono::milliseconds(50));
        after = Lines(ReadText(manager + ".arguments"));
    }
    ASSERT_GT(after.size(), expected.size() + 1);
    EXPECT_EQ(after.back(), "quit com.velmo.installer.ovu.ndw.closeall_notification");
}

TEST_F(Launching, ApplicationManagerNamesStayBelowTheTarget)
{
    // Names that climb out of the target or name no program: "Nimbo/../.." goes down one folder
    // and up two, "../Nimbo" leaves its folder through the executable, and an empty folder or "."
    // is refused as well.
    const struct {
        const char* manifestFolder;
        const char* manifestExecutable;
    } cases[] = {{"..", "Nimbo"}, {"Nimbo/../..", "Nimbo"}, {"Nimbo", "../Nimbo"}, {"", "Nimbo"}, {"Nimbo", "."}};
    for (const auto& c : cases) {
        BootstrapperSession::destroy();
        session = BootstrapperSession::instance();
        ASSERT_TRUE(session->setLaunchPathFromBundle(media.bundle));
        ASSERT_TRUE(loadPackageInstallLibrary(*session));
        ASSERT_EQ(session->createLibraryObject(), 0);
        session->setCorePackage("/packages/core.zpkg", c.manifestFolder, c.manifestExecutable);
        EXPECT_FALSE(launchApplicationManager(*session)) << c.manifestFolder << " " << c.manifestExecutable;
    }
    // Silent runs start nothing and answer true.
    session->setSilent(true);
    // The session still holds the refused names of the last case, so the true answer comes from
    // the silent mode and not from the names.
    EXPECT_TRUE(launchApplicationManager(*session));
}

}  // namespace
