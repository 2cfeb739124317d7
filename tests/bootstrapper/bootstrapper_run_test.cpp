// The Bootstrapper program run as a child process from media laid out as
// they ship: its command line, checks, core-package install through the
// stand-in library, and the silent hand-over to Setup.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "bootstrapper/support/VLBLock.h"
#include "outside/zpm/zpm.h"
#include "tests/bootstrapper/BootTestSupport.h"
#include "tests/bootstrapper_support/TestChild.h"

using namespace boottest;

namespace {

// Gives each test its own system root, install media and source folder, since GoogleTest builds a
// new fixture object per test. A test places files or faults, calls Run, then compares the exit
// status and console lines with what the run left behind: the library's call record, Setup's
// record and the log. Runs within one test share these folders, so a later run meets the core,
// records and log lines of the earlier ones.
class BootstrapperRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Media constructor lays out the bundle without its executable, so the program has to
        // be copied in before the first Run.
        media.AddProgram();
        media.AddStandInSetupAndInterfaceFiles();
        // The payloads folder is what makes this source acceptable as --installSourcePath;
        // CommandLineRefusals expects a folder without one to be refused with 247.
        MakeFolders(source.path() + "/payloads");
        WriteText(deployment, "<Deployment/>");
        WriteText(override, "<Override/>");
        // The path lies in the target, not in the media: nothing exists there until a run has
        // installed the core, so the file's presence shows that the install happened.
        setup = root.target + "/ZUX/Setup.app/Contents/MacOS/Setup";
    }

    // Runs the program to its end with the private root's environment, followed by env. With
    // asNobody the command is wrapped in setpriv, which drops to uid and gid 65534 without
    // supplementary groups and then executes the program, so the status that comes back is still
    // the program's own.
    RunResult Run(const std::vector<std::string>& arguments, const std::vector<std::string>& env = {},
                  bool asNobody = false)
    {
        std::vector<std::string> argv;
        if (asNobody)
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        argv.push_back(media.program);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> fullEnv = root.environment();
        fullEnv.insert(fullEnv.end(), env.begin(), env.end());
        return RunProgram(argv, fullEnv);
    }
    // Arguments of every Setup run.
    std::vector<std::vector<std::string>> SetupRuns() const
    {
        // Starts with one open run, to which argument lines are added; a blank line closes it and
        // opens the next. A record of "a", "b", "" becomes {{a, b}, {}} before the last step. A
        // run without arguments is just a blank line and yields an empty list, so it still counts.
        std::vector<std::vector<std::string>> runs(1);
        for (const auto& line : Lines(ReadText(setup + ".record"))) {
            if (line.empty())
                runs.emplace_back();
            else
                runs.back().push_back(line);
        }
        // Drops the run opened after the last blank line, which leaves {{a, b}} in the example.
        // With no record text at all the initial empty run goes, so the result is empty, which is
        // how the tests see that Setup was not started. Arguments not closed by a blank line are
        // dropped too.
        runs.pop_back();
        return runs;
    }

    PrivateRoot root;
    Media media;
    // Must stay above deployment and override: members are initialised in declaration order, and
    // both of those call source.path().
    TempFolder source;
    std::string deployment = source.path() + "/install.xml";
    std::string override = source.path() + "/override.xml";
    std::string setup;
};

// Console lines of the run (standard error).
std::vector<std::string> Console(const RunResult& r)
{
    return r.lines;
}

TEST_F(BootstrapperRun, SilentRunInstallsTheCoreAndRunsSetup)
{
    WriteText(setup + ".exit", "15");  // no Setup yet: the file waits for the install
    std::filesystem::remove(setup + ".exit");
    media.AddCoreText("ZUX/Setup.app/Contents/MacOS/Setup.exit", "15");
    // The -psn_ argument is the kind macOS adds when it launches an application. It must be
    // accepted without complaint and not reach Setup, and neither must --mode, which is why the
    // comparison below lists just three arguments.
    const RunResult r = Run({"--mode=silent", "--deploymentFile=" + deployment, "--overrideFile=" + override,
                             "--installSourcePath=" + source.path(), "-psn_0_1234"});
    EXPECT_EQ(r.status, 15) << r.output;
    EXPECT_EQ(SetupRuns(),
              (std::vector<std::vector<std::string>>{{"--deploymentFile=" + deployment, "--overrideFile=" + override,
                                                      "--installSourcePath=" + source.path()}}));
    // The whole console output is compared, so an extra message fails the test as much as a
    // missing one.
    EXPECT_EQ(Console(r), (std::vector<std::string>{"Starting Installer...", "In Silent mode.",
                                                    "Exiting Installer with Code: 15"}));
    // The order matters as well as the set: disk space is checked before anything is installed,
    // post-install and inventory follow the install, and the library reference is freed last.
    EXPECT_EQ(media.libraryCalls(),
              (std::vector<std::string>{"create 0", "path", "diskspace 1", "install " + media.core, "postinstall",
                                        "inventory " + media.launch + "/packages/install.sig", "free"}));
    // The interface files were copied up to the target location.
    EXPECT_EQ(ReadText(root.target + "/NimboVire.swf"), "swf\n");
    EXPECT_EQ(ReadText(root.target + "/NimboVire-app.xml"), "<application/>\n");
    const auto log = root.log();
    EXPECT_TRUE(Contains(log, "[INFO] Setup - Q7X1 Installation Successful."));
    EXPECT_TRUE(Contains(log, "[INFO] Setup - Exiting Installer with Code: 15"));
    // Both locks are free again.
    VLBSystemLevelDeploymentLock deploymentLock(DeploymentLockId()), bootstrapperLock(BootstrapperLockId);
    EXPECT_TRUE(deploymentLock.lock());
    EXPECT_TRUE(bootstrapperLock.lock());
}

TEST_F(BootstrapperRun, SetupEndedBySignalIsAFailure)
{
    media.AddCoreText("ZUX/Setup.app/Contents/MacOS/Setup.exit", "signal");
    const RunResult r = Run({"--mode=silent", "--deploymentFile=" + deployment});
    // An exit status keeps 8 bits, so a negative code comes back as 256 plus that code: -12 is
    // seen here as 244. The other tests write their expected failures in the same way.
    EXPECT_EQ(r.status, 256 - 12) << r.output;
    EXPECT_EQ(SetupRuns().size(), 1u);
}

// Arguments that are incomplete or unknown in value give 248 (-8), and well-formed ones naming
// something that is not there give 247 (-9). Letter case counts in part: SILENT is refused here,
// while SilentRunWithoutDeploymentFileOnlyInstalls passes with Silent.
TEST_F(BootstrapperRun, CommandLineRefusals)
{
    // The folder itself exists, so the refusal comes from the payloads folder missing inside it.
    const std::string noPayloads = source.path() + "/empty";
    MakeFolders(noPayloads);
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* console;
    } cases[] = {
        {{"--mode=SILENT"}, 248, "Incomplete/Missing set of command line arguments passed."},
        {{"--mode"}, 248, "Incomplete/Missing set of command line arguments passed."},
        {{"--mode=silent", "--action=Install"}, 248, "Incomplete/Missing set of command line arguments passed."},
        {{"--mode=silent", "--action="}, 248, "Incomplete/Missing set of command line arguments passed."},
        {{"--mode=silent", "--deploymentFile"}, 248, "Incomplete/Missing set of command line arguments passed."},
        {{"--mode=silent", "--deploymentFile="}, 248, "Incomplete/Missing set of command line arguments passed."},
        {{"--mode=silent", "--deploymentFile=" + source.path() + "/missing.xml"}, 247, "File does not exist."},
        {{"--mode=silent", "--overrideFile=" + source.path() + "/missing.xml"}, 247, "File does not exist."},
        {{"--mode=silent", "--installSourcePath=" + noPayloads}, 247, "File does not exist."},
        {{"--action=uninstall"}, 248, "Incomplete/Missing set of command line arguments passed."},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.arguments)
            label += a + " ";
        const RunResult r = Run(c.arguments);
        EXPECT_EQ(r.status, c.status) << label << r.output;
        // The console shows the signed code, while the status is its 8-bit form: 248 - 256 prints
        // as -8.
        EXPECT_EQ(Console(r),
                  (std::vector<std::string>{"Starting Installer...", c.console,
                                            "Exiting Installer with Code: " + std::to_string(c.status - 256)}))
            << label;
    }
    // Checked once after the loop, because the cases share one media folder and a library call
    // made by any of them would show in its record. The refusals thus have to come before the
    // library is used.
    EXPECT_TRUE(media.libraryCalls().empty());
    // The missing deployment file is the seventh of ten cases, so this also relies on the log
    // keeping the lines of earlier runs.
    EXPECT_TRUE(
        Contains(root.log(), "[FATAL] Setup - Deployment file does not exist - \"" + source.path() + "/missing.xml\""));
}

TEST_F(BootstrapperRun, SilentRunNeedsRoot)
{
    const RunResult r = Run({"--mode=silent"}, {}, true);
    EXPECT_EQ(r.status, 246) << r.output;
    EXPECT_EQ(Console(r),
              (std::vector<std::string>{"Starting Installer...", "Administrative Privileges required to continue.",
                                        "Exiting Installer with Code: -10"}));
}

TEST_F(BootstrapperRun, SilentRunWithoutDeploymentFileOnlyInstalls)
{
    // An unknown argument is logged and skipped, not refused, unlike a known argument with a bad
    // value.
    const RunResult r = Run({"--mode=Silent", "unknown-argument"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(SetupRuns().empty());
    // With no Setup run to look at, the installed Setup file is the evidence that the core was
    // installed.
    EXPECT_TRUE(std::filesystem::exists(setup));
    const auto log = root.log();
    EXPECT_TRUE(Contains(log,
                         "[INFO] Setup - Error parsing command line arguments at - \"unknown-argument\". "
                         "Expected arguments are -\t--mode=silent\t"));
    EXPECT_TRUE(Contains(log, "[INFO] Setup - Deployment File Path not specified, not launching DE."));
}

TEST_F(BootstrapperRun, SilentUninstallSkipsTheInstallsButRunsSetup)
{
    // Setup is in place from an earlier install.
    ASSERT_EQ(Run({"--mode=silent"}).status, 0);
    // The library's call record grows from run to run. The number of calls so far marks where
    // those of the second run begin.
    const auto before = media.libraryCalls().size();
    const RunResult r = Run({"--mode=silent", "--action=uninstall", "--deploymentFile=" + deployment});
    EXPECT_EQ(r.status, 0) << r.output;
    const auto calls = media.libraryCalls();
    // The library is still opened, asked for its path and freed, but there is no disk space check,
    // install, post-install or inventory.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
              (std::vector<std::string>{"create 0", "path", "free"}));
    // One entry is enough for both runs, since the first had no deployment file and so did not
    // start Setup. The --action argument is not handed over.
    EXPECT_EQ(SetupRuns(), (std::vector<std::vector<std::string>>{{"--deploymentFile=" + deployment}}));
}

TEST_F(BootstrapperRun, InstallSourceBesideTheBundleIsPassedOn)
{
    // A payloads folder next to Bootstrapper.app makes the launch folder the install source,
    // although the command line names none.
    MakeFolders(media.launch + "/payloads");
    const RunResult r = Run({"--mode=silent", "--deploymentFile=" + deployment});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(SetupRuns(), (std::vector<std::vector<std::string>>{
                               {"--deploymentFile=" + deployment, "--installSourcePath=" + media.launch}}));
}

TEST_F(BootstrapperRun, AnInstalledCoreIsNotCopiedAgain)
{
    ASSERT_EQ(Run({"--mode=silent"}).status, 0);
    // The missing file serves as a marker: a second copy of the interface files would bring it
    // back.
    std::filesystem::remove(root.target + "/NimboVire.swf");
    const RunResult r = Run({"--mode=silent"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(std::filesystem::exists(root.target + "/NimboVire.swf"));
}

TEST_F(BootstrapperRun, FailuresOfChecksAndInstalls)
{
    const struct {
        const char* name;
        std::string faults;
        int status;
        const char* console;  // a console line of the run
        const char* logged;   // a log line of the run
    } cases[] = {
        {"install fails", "install=-5\n", 256 - 5,
         "Some error occured during installation. Installation cannot continue.",
         "[FATAL] Setup - Error installing core "},
        {"post-install fails", "postinstall=-2\n", 256 - 5,
         "Some error occured during installation. Installation cannot continue.",
         "[FATAL] Setup - Error in zpm_postInstallPackages returned -2"},
        {"disk too small", "free=1\n", 256 - 13, "Insufficient disk space.",
         "[ERROR] Setup - Insufficient disk space."},
        {"broken package manifest", "diskspace=-6\n", 256 - 3, "Error in initialization. Manifest parsing failed.",
         "[ERROR] Setup - Error in initialization. Manifest parsing failed."},
        {"disk check fails", "diskspace=-1\n", 256 - 3, "Unable to perform Disk space check.",
         "[FATAL] Setup - Unable to perform Disk space check."},
        {"target in use", "create=-15\n", 256 - 3,
         "Error accessing target location. It is being used by another process.",
         "[FATAL] Setup - YCF already locked. YCF is being used by another process"},
        {"workflow running", "create=-16\n", 256 - 3,
         "Some NonDeployment workflow is running. Need to close it before continuing.",
         "[FATAL] Setup - Some NonDeployment workflow is running."},
        {"object not made", "create=-2\n", 256 - 3, "Unable to initialize objects.",
         "[FATAL] Setup - Unable to create ZPM object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before Run, as the child process reads the faults. All cases share one root,
        // so a failed install must not leave a state that lets a later case pass its checks.
        media.SetFaults(c.faults);
        const RunResult r = Run({"--mode=silent", "--deploymentFile=" + deployment});
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(Contains(r.lines, c.console)) << r.output;
        EXPECT_TRUE(Contains(root.log(), c.logged));
        // Setup's record would keep a run from an earlier case too, so one wrong start fails this
        // case and those after it.
        EXPECT_TRUE(SetupRuns().empty());
    }
}

TEST_F(BootstrapperRun, ManifestAndSystemChecks)
{
    const struct {
        const char* name;
        std::optional<std::string> manifest;  // nothing: no manifest at all
        std::vector<std::string> env;
        // Empty means that the root has no SystemVersion.plist. The 10.4.11 of the third case is
        // below the 10.5.0 its manifest asks for.
        std::string systemVersion;
        int status;
        const char* console;
    } cases[] = {
        {"no manifest", std::nullopt, {}, "", 256 - 9, "Error in initialization. File missing."},
        {"broken manifest",
         std::string("<setup_info>"),
         {},
         "",
         256 - 11,
         "Error in initialization. Error parsing setup.xml file."},
        {"system too old",
         Media::ManifestText("<checks><os_version><major>10</major><minor>5</minor>"
                             "<service_pack>0</service_pack></os_version></checks>"),
         {},
         "10.4.11",
         256 - 3,
         "OS does not meet installer minimum requirements."},
        {"case-sensitive volume",
         Media::ManifestText(),
         {"ZCOMPAT_CASE_SENSITIVE=yes"},
         "",
         256 - 3,
         "Volume is Case sensitive. Cannot Install."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.manifest)
            media.WriteManifest(*c.manifest);
        else
            std::filesystem::remove(media.bundle + "/Contents/Resources/setup.xml");
        const std::string plist = root.root + "/System/Library/CoreServices/SystemVersion.plist";
        // Removes what the previous case wrote; otherwise 10.4.11 would still be in place for the
        // case-sensitive volume.
        std::filesystem::remove(plist);
        if (!c.systemVersion.empty()) {
            MakeFolders(root.root + "/System/Library/CoreServices");
            WriteText(plist, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductVersion</key><string>" +
                                 c.systemVersion + "</string></dict></plist>");
        }
        const RunResult r = Run({"--mode=silent", "--deploymentFile=" + deployment}, c.env);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_TRUE(Contains(r.lines, c.console)) << r.output;
        // These checks come before the library is used, so not even a create call is recorded. The
        // disk space and target checks in FailuresOfChecksAndInstalls do go through the library.
        EXPECT_TRUE(media.libraryCalls().empty());
    }
}

TEST_F(BootstrapperRun, ARunningDeploymentIsRefused)
{
    // This process holds the deployment lock, as a running Setup does.
    VLBSystemLevelDeploymentLock held(DeploymentLockId());
    // Without the lock the run below would go ahead and install, so a failure here ends the test.
    ASSERT_TRUE(held.lock());
    const RunResult r = Run({"--mode=silent", "--deploymentFile=" + deployment});
    EXPECT_EQ(r.status, 256 - 2) << r.output;
    EXPECT_TRUE(Contains(r.lines, "Another Deployment workflow already running.")) << r.output;
    EXPECT_TRUE(SetupRuns().empty());
    // The refused run left its own lock free.
    VLBSystemLevelDeploymentLock bootstrapperLock(BootstrapperLockId);
    EXPECT_TRUE(bootstrapperLock.lock());
}

// Reaches the same console message as the create=-15 fault, but through a real library reference
// held by this process.
TEST_F(BootstrapperRun, TargetHeldByAnotherProcessIsRefused)
{
    void* handle = dlopen(ZPM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto create = reinterpret_cast<zpm_createLibraryRefWithType_t>(dlsym(handle, "zpm_createLibraryRefWithType"));
    auto release = reinterpret_cast<zpm_freeLiraryRef_t>(dlsym(handle, "zpm_freeLiraryRef"));
    ZpmLibraryRef lib = nullptr;
    {
        // The library has to work on the same private root as the child, or the two would not
        // compete for one target. The variable is set just for the create call and put back at the
        // end of the block.
        ScopedEnv rootEnv("ZCOMPAT_ROOT", root.root);
        ASSERT_EQ(create(&lib, 0), 0);
    }
    const RunResult r = Run({"--mode=silent", "--deploymentFile=" + deployment});
    EXPECT_EQ(r.status, 256 - 3) << r.output;
    EXPECT_TRUE(Contains(r.lines, "Error accessing target location. It is being used by another process."));
    // Must come before dlclose: release points into the library, whose code may be unmapped
    // afterwards.
    release(&lib);
    dlclose(handle);
}

TEST_F(BootstrapperRun, SelfUpdateWithoutRootRunsItselfAgainThroughTheHelper)
{
    TempFolder records;
    // Lets a process running as uid 65534 enter the folder and create files in it.
    chmod(records.path().c_str(), 0777);
    const std::string record = records.path() + "/record";
    // The unprivileged run must reach the helper: a copy beside the record,
    // not the build folder's, which may sit below a folder only its owner
    // can enter.
    const std::string helper = records.path() + "/auth-helper";
    ASSERT_TRUE(entrytest::CopyFile(AUTH_HELPER, helper, 0755));
    const struct {
        std::string helperOptions;
        // A cancelled or failed authorisation gives -10, as a silent run without root does. The
        // exit status of the program run through the helper is passed on, and an end by a kill
        // becomes 1.
        int status;
    } cases[] = {
        {"--check=cancel", 256 - 10}, {"--check=fail", 256 - 10}, {"--run=exit:3 --record=" + record, 3},
        {"--run=exit:0", 0},          {"--run=kill", 1},
    };
    for (const auto& c : cases) {
        // A window self-update: a silent one without root is refused first.
        const RunResult r = Run({"--action=update", "-psn_0_99", "--overrideFile=" + override},
                                {"ZCOMPAT_AUTH_HELPER=" + helper + " " + c.helperOptions}, true);
        EXPECT_EQ(r.status, c.status) << c.helperOptions << r.output;
    }
    // One case alone asks for a record, so this is a single launch: the program's own path, then
    // its arguments without the -psn_ one. The final empty string is the blank line that closes
    // the record.
    EXPECT_EQ(Lines(ReadText(record)),
              (std::vector<std::string>{media.program, "--action=update", "--overrideFile=" + override, ""}));
}

TEST_F(BootstrapperRun, RunningApplicationManagerIsAskedToQuitFirst)
{
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    TempFolder elsewhere;
    const std::string manager = elsewhere.path() + "/Nimbo";
    ASSERT_TRUE(entrytest::CopyFile(APP_MANAGER, manager, 0755));
    // The lingering manager stays up until asked to quit, but still ends by itself if the test
    // fails before that.
    WriteText(manager + ".behaviour", "post=0\nlinger=20000\n");
    TestChild running({manager});
    std::vector<std::string> record;
    // Waits up to 200 times 20 ms, about 4 seconds, for the manager to report that it is ready; a
    // request sent earlier could be missed.
    for (int i = 0; i < 200 && !Contains(record, "ready"); ++i) {
        usleep(20000);
        record = Lines(ReadText(manager + ".arguments"));
    }
    ASSERT_TRUE(Contains(record, "ready"));
    // Contains looks for a part of a line, so the wait above also ends on "ready without-locks",
    // and that state has to be told apart here.
    if (Contains(record, "ready without-locks"))
        GTEST_SKIP() << "another lock's semaphore set sits on the key of the workflow locks";
    const RunResult r = Run({"--mode=silent", "--deploymentFile=" + deployment});
    EXPECT_EQ(r.status, 0) << r.output;
    // An exit status of 0 shows that the manager quit on its own after the request.
    EXPECT_EQ(running.wait(), 0);
    EXPECT_EQ(Lines(ReadText(manager + ".arguments")).back(),
              "quit com.velmo.velmo_rigwell.RVMNotifier.TerminateInstance_Notification");
    EXPECT_EQ(SetupRuns().size(), 1u);
}

TEST_F(BootstrapperRun, TheStagedBootstrapperRunsTheStagedSetup)
{
    // The build's media: the real Setup comes out of the core package and is
    // given the example deployment (and its install source once it carries
    // payloads).
    const std::string program = std::string(STAGED_MEDIA) + "/Bootstrapper.app/Contents/MacOS/Bootstrapper";
    const std::string examples = EXAMPLES_DIR;
    std::vector<std::string> arguments{"--deploymentFile=" + examples + "/install-source/deploy/install.xml"};
    if (std::filesystem::is_directory(examples + "/install-source/payloads"))
        arguments.push_back("--installSourcePath=" + examples + "/install-source");
    std::vector<std::string> argv{program, "--mode=silent"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const RunResult r = RunProgram(argv, root.environment(), 120000);
    const std::string installedSetup = root.target + "/ZUX/Setup.app/Contents/MacOS/Setup";
    // Ends the test if the install failed, since the comparison below has to start this very file.
    ASSERT_TRUE(std::filesystem::exists(installedSetup)) << r.output;
    EXPECT_TRUE(std::filesystem::exists(root.target + "/Nimbo/Nimbo.app/Contents/MacOS/Nimbo"));
    // The space after the path is part of the match, so a longer path that merely begins the same
    // way does not pass.
    EXPECT_TRUE(Contains(root.log(), "[INFO] Setup - Deployment Engine launched At Path : " + installedSetup + " "));
    // Whatever the installed Setup answers to the same arguments, in a fresh
    // root, is the Bootstrapper's exit status.
    PrivateRoot fresh;
    // Starts the Setup installed by the first run, but with the environment of the fresh root, so
    // that what the first run left behind cannot change its answer.
    std::vector<std::string> direct{installedSetup};
    direct.insert(direct.end(), arguments.begin(), arguments.end());
    const RunResult alone = RunProgram(direct, fresh.environment(), 120000);
    EXPECT_EQ(r.status, alone.status) << r.output << alone.output;
    // No 256 is taken off: Setup's status is printed as the number it ended with, unlike the
    // Bootstrapper's own negative codes.
    EXPECT_TRUE(Contains(r.lines, "Exiting Installer with Code: " + std::to_string(alone.status))) << r.output;
}

}  // namespace
