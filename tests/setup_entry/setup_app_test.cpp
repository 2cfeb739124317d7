/*
 * Drives SetupApp from its command line to its exit code, along with its worker, its packet
 * listener and the logs it leaves. SandboxRoot moves system paths into a private folder for the
 * whole program, and SetupEntryApp resets the shared services around each test. RunWithDriver puts
 * a ScriptedDriver into those services, so a lambda plays the part of the user interface inside
 * Run. Listener tests also open the FIFO channel first, then act as the parent or start one, and
 * collect packets from the control queue.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "setup/engine/ExitCodes.h"
#include "setup/engine/IpcControlQueue.h"
#include "setup/engine/IpcPipes.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/UIRequests.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/NamedLock.h"
#include "setup/platform/StartupCheck.h"
#include "setup/platform/ThreadPayloadOperation.h"
#include "tests/setup_entry/RunTools.h"

using entrytest::TempFolder;
using entrytest::WriteText;

namespace {

using Clock = std::chrono::steady_clock;

// Everything the runs write below system folders stays in a private root.
class SandboxRoot : public ::testing::Environment {
public:
    void SetUp() override { setenv("ZCOMPAT_ROOT", root_.path().c_str(), 1); }
    void TearDown() override { unsetenv("ZCOMPAT_ROOT"); }

private:
    // The folder is made together with the object, during static initialisation; SetUp only
    // publishes its path, and the folder goes when the environment object is destroyed.
    TempFolder root_;
};
::testing::Environment* const kSandboxRoot = ::testing::AddGlobalTestEnvironment(new SandboxRoot);

// Runs that reach the UI driver need a machine that passes the start-up check
// (a local, writable system volume).
bool MachinePassesStartupCheck()
{
    return CheckSystemPrerequisites(static_cast<StartupAlertSink*>(nullptr)) == 0;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave the helper and the test would go on.
#define REQUIRE_STARTUP_CHECK()       \
    if (!MachinePassesStartupCheck()) \
    GTEST_SKIP() << "this machine fails the start-up check"

class SetupEntryApp : public ::testing::Test {
protected:
    // The services are shared by the whole process. A driver factory left by one test would
    // otherwise serve the next, and RunWithoutADriverEndsWithFive depends on there being none.
    void SetUp() override { SetupApp::GetServices() = SetupApp::Services(); }
    void TearDown() override { SetupApp::GetServices() = SetupApp::Services(); }
    TempFolder folder;
};

TEST_F(SetupEntryApp, OptionsFirstOccurrenceWinsAndValuesSplitAtTheFirstEquals)
{
    SetupApp app(folder.path());
    // The first word is the program itself, and "plain" and "-norespawn" lack the two dashes, so
    // none of them becomes an option. "--d=x=y" gives the name d and the value "x=y", "--b" and
    // "--c=" both give an empty value, and "--=v" is kept under an empty name.
    ASSERT_TRUE(app.ParseArguments({"/x/Setup", "plain", "-norespawn", "--a=1", "--a=2", "--b", "--c=", "--d=x=y",
                                    "--=v", "--installerParent=/p"}));
    auto options = app.GetOptions();
    const std::map<std::string, std::string> expected = {{"a", "1"},   {"b", ""}, {"c", ""},
                                                         {"d", "x=y"}, {"", "v"}, {"installerParent", "/p"}};
    EXPECT_EQ(*options, expected);
    // GetOption returns a reference, so comparing addresses shows that two missing names lead to
    // the same object.
    EXPECT_EQ(&app.GetOption("missing"), &app.GetOption("other")) << "one shared empty value";
    EXPECT_TRUE(app.GetOption("missing").empty());
}

TEST_F(SetupEntryApp, ModeValues)
{
    // Mode 1 is silent and 0 is terminal. Each word is accepted in two spellings, so "Silent"
    // passes and "SILENT" does not. A refused value, the empty one included, leaves the mode at
    // its default of 1.
    struct Case {
        const char* argument;
        bool parsed;
        int mode;
    } cases[] = {{nullptr, true, 1},           {"--mode=silent", true, 1},   {"--mode=Silent", true, 1},
                 {"--mode=terminal", true, 0}, {"--mode=Terminal", true, 0}, {"--mode=SILENT", false, 1},
                 {"--mode=", false, 1},        {"--mode=gui", false, 1}};
    for (const Case& c : cases) {
        SetupApp app(folder.path());
        std::vector<std::string> arguments{"Setup"};
        if (c.argument)
            arguments.push_back(c.argument);
        EXPECT_EQ(app.ParseArguments(arguments), c.parsed) << (c.argument ? c.argument : "(none)");
        EXPECT_EQ(app.GetUIMode(), c.mode) << (c.argument ? c.argument : "(none)");
    }
}

TEST_F(SetupEntryApp, DefaultDeploymentFileBesideTheInstaller)
{
    {
        SetupApp app(folder.path());
        // The deploy folder does not exist yet, so there is no file that could become the default.
        app.ParseArguments({"Setup", "--uninstall=1"});
        EXPECT_FALSE(app.HasOption("deploymentFile")) << "no file, no default";
    }
    ASSERT_EQ(mkdir((folder / "deploy").c_str(), 0755), 0);
    ASSERT_TRUE(WriteText(folder / "deploy/install.xml", "<Deployment/>"));
    ASSERT_TRUE(WriteText(folder / "deploy/remove.xml", "<Deployment/>"));
    // Both files exist by now, so the options alone decide. The value "1" selects remove.xml,
    // while "yes" counts as no uninstall, and a deploymentFile given on the command line wins over
    // either default.
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    } cases[] = {
        {{"Setup"}, folder / "deploy/install.xml"},
        {{"Setup", "--uninstall=1"}, folder / "deploy/remove.xml"},
        {{"Setup", "--uninstall=yes"}, folder / "deploy/install.xml"},
        {{"Setup", "--deploymentFile=/given.xml", "--uninstall=1"}, "/given.xml"},
    };
    for (const Case& c : cases) {
        SetupApp app(folder.path());
        app.ParseArguments(c.arguments);
        EXPECT_EQ(app.GetOption("deploymentFile"), c.expected);
    }
}

TEST_F(SetupEntryApp, OverrideFileGoesToTheSessionProperties)
{
    SetupApp app(folder.path());
    app.ParseArguments({"Setup", "--overrideFile=/o.xml", "--overrideFile=/p.xml"});
    // The first of two values wins here as well, just as in the option map.
    EXPECT_EQ((*app.GetExtraSessionProperties())["overrideFile"], "/o.xml");
}

TEST_F(SetupEntryApp, OptionPredicates)
{
    // The three kinds of option are read differently. The workflow name is compared without regard
    // to case, patchesOnly and extensionsOnly go by their value ("1" counts, "yes" does not), and
    // simulationMode counts as soon as it is present, even as "0".
    struct Case {
        const char* argument;
        bool updater, patches, extensions, simulation;
    } cases[] = {
        {"--workflow=updater", true, false, false, false}, {"--workflow=UpDaTeR", true, false, false, false},
        {"--workflow=deploy", false, false, false, false}, {"--patchesOnly=1", false, true, false, false},
        {"--patchesOnly=yes", false, false, false, false}, {"--extensionsOnly=1", false, false, true, false},
        {"--simulationMode=0", false, false, false, true}, {"--simulationMode", false, false, false, true},
    };
    for (const Case& c : cases) {
        SetupApp app(folder.path());
        app.ParseArguments({"Setup", c.argument});
        EXPECT_EQ(app.IsUpdaterWorkflow(), c.updater) << c.argument;
        EXPECT_EQ(app.IsPatchesOnly(), c.patches) << c.argument;
        EXPECT_EQ(app.IsExtensionsOnly(), c.extensions) << c.argument;
        EXPECT_EQ(app.IsSimulationMode(), c.simulation) << c.argument;
    }
}

TEST_F(SetupEntryApp, ExitCodeTexts)
{
    // The parent shows these texts; every byte counts (two blanks in 5).
    struct Case {
        // Code 27 is known but has an empty text, which differs from the fallback sentence that
        // 35, 9999 and -1 receive. Numbers outside the table, negative ones too, must therefore
        // reach the fallback.
        int code;
        const char* text;
    } cases[] = {
        {0, "No error."},
        {1, "Unable to parse command line."},
        {2, "Unknown UI mode specified."},
        {3, "Unable to initialize Zobrin."},
        {4, "UI Workflow failed."},
        {5, "Unable to initialize  UI workflow."},
        {6, "Silent workflow completed with errors."},
        {7, "Unable to complete Silent workflow."},
        {8, "Exit with restart needed."},
        {9, "Unsupported OS version."},
        {10, "Unsupported filesystem on system disk."},
        {11, "Another instance running, Only a single instance can be run at a time."},
        {12, "TESK error."},
        {13, "Media optimization failed."},
        {14, "Failed due to insufficient privileges."},
        {15, "Media DB Sync failed."},
        {16, "Failed to load deployment file."},
        {17, "EULA is not accepted."},
        {18, "Velmo Rigwell Bootstrap Failed."},
        {19, "Conflicting Processes running."},
        {20, "install source path does not exist."},
        {21, "payloads version is not supported by installed version of QARN."},
        {22, "INSTALLDIR check failed."},
        {23, "System requirement check failed for some payload."},
        {24, "User cancelled out of install/uninstall/reinstall."},
        {25, "Installer exceeding MAX_PATH limit."},
        {26, "Media swap required to continue installation, cannot proceed."},
        {27, ""},
        {28, "The base product is not installed."},
        {29, "The base product has been moved."},
        {30, "Installation done with errors due to low disk space."},
        {31, "Installation failed due to low disk space."},
        {32, "The patch is already applied."},
        {33, "The product is not installed, cannot uninstall."},
        {34, "Oops! A catastrophic error has occurred."},
        {35, "No Error Message specified"},
        {9999, "No Error Message specified"},
        {-1, "No Error Message specified"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetExitCodeMessage(c.code), c.text) << c.code;
}

TEST_F(SetupEntryApp, InstanceIsTheLiveObject)
{
    // This holds only if no earlier test left a SetupApp alive, as the pointer is shared by the
    // process.
    EXPECT_EQ(SetupApp::Instance(), nullptr);
    {
        SetupApp app(folder.path());
        EXPECT_EQ(SetupApp::Instance(), &app);
    }
    EXPECT_EQ(SetupApp::Instance(), nullptr);
}

// A driver whose run does what the test asks.
class ScriptedDriver : public UIDriver {
public:
    ScriptedDriver(SetupApp* app, std::function<void(SetupApp&)> body) : UIDriver(app), body_(std::move(body)) {}
    bool Run() override
    {
        // Nothing is caught here, so what the body throws travels on into SetupApp::Run. The
        // result is true in any other case, which leaves the exit code entirely to the body.
        body_(*GetApp());
        return true;
    }

private:
    std::function<void(SetupApp&)> body_;
};

// Installs a factory that wraps the body in a ScriptedDriver, then runs a fresh SetupApp with the
// arguments. The app is destroyed before the caller gets the code, so a listener started by the
// body has stopped when the test looks at files or logs. The factory stays in the services until
// the next call or TearDown replaces it.
int RunWithDriver(const std::string& folder, std::function<void(SetupApp&)> body,
                  std::vector<std::string> arguments = {"Setup"})
{
    SetupApp::GetServices().createSilentDriver = [body](SetupApp& app) {
        return std::make_shared<ScriptedDriver>(&app, body);
    };
    SetupApp app(folder);
    return app.Run(arguments);
}

TEST_F(SetupEntryApp, RunEndsWithTheCodeTheDriverSets)
{
    REQUIRE_STARTUP_CHECK();
    EXPECT_EQ(RunWithDriver(folder.path(), [](SetupApp& app) { app.SetExitCode(6); }), 6);
    // A body that sets no code leaves the initial 0, so the run counts as a success.
    EXPECT_EQ(RunWithDriver(folder.path(), [](SetupApp&) {}), 0);
}

TEST_F(SetupEntryApp, RunWithoutADriverEndsWithFive)
{
    REQUIRE_STARTUP_CHECK();
    SetupApp app(folder.path());
    // SetUp has just reset the services and the default mode is silent, so the run asks for a
    // driver that no test has supplied.
    EXPECT_EQ(app.Run({"Setup"}), kExitUIWorkflowInitFailed);
}

TEST_F(SetupEntryApp, ExceptionsInTheRun)
{
    REQUIRE_STARTUP_CHECK();
    // A failure thrown while the code is still 0 must not end as success.
    EXPECT_EQ(RunWithDriver(folder.path(), [](SetupApp&) { throw std::runtime_error("boom"); }), kExitUnexpected);
    // Only root's log lies below the sandbox root; another user's run logs below its own home, so
    // the text is looked up for root alone.
    if (geteuid() == 0) {
        // Logged in the installer log folder with its code, never beside the
        // working folder.
        const std::string log =
            std::string(getenv("ZCOMPAT_ROOT")) + "/Library/Logs/Velmo/Installers/Velmo Setup Error.log";
        EXPECT_NE(entrytest::ReadText(log).find("DW013: boom"), std::string::npos) << entrytest::ReadText(log);
        // A relative path, so this looks in the working folder of the test.
        EXPECT_NE(access("Velmo Setup Error", F_OK), 0);
    }
    // A code already chosen is kept for a runtime error.
    EXPECT_EQ(RunWithDriver(folder.path(),
                            [](SetupApp& app) {
                                app.SetExitCode(7);
                                throw std::runtime_error("late");
                            }),
              7);
    // A thrown int is no std::exception. Unlike the runtime error above it replaces the code
    // already chosen, so 7 becomes kExitUnexpected.
    EXPECT_EQ(RunWithDriver(folder.path(),
                            [](SetupApp& app) {
                                app.SetExitCode(7);
                                throw 42;
                            }),
              kExitUnexpected);
}

TEST_F(SetupEntryApp, ExitWorkflowValues)
{
    REQUIRE_STARTUP_CHECK();
    // A value that ends the run early gives code 0 without a driver; "1", "abc" and "-2" all do
    // so. "0", an empty value and a bare option let the driver run, and its code 3 cannot be
    // mistaken for that early 0.
    struct Case {
        const char* argument;
        bool ranDriver;
        int code;
    } cases[] = {{"--ExitWorkflow=1", false, 0}, {"--ExitWorkflow=abc", false, 0}, {"--ExitWorkflow=-2", false, 0},
                 {"--ExitWorkflow=0", true, 3},  {"--ExitWorkflow=", true, 3},     {"--ExitWorkflow", true, 3}};
    for (const Case& c : cases) {
        bool ran = false;
        const int code = RunWithDriver(folder.path(),
                                       [&ran](SetupApp& app) {
                                           ran = true;
                                           app.SetExitCode(3);
                                       },
                                       {"Setup", c.argument});
        EXPECT_EQ(ran, c.ranDriver) << c.argument;
        EXPECT_EQ(code, c.code) << c.argument;
    }
}

TEST_F(SetupEntryApp, ParseFailureAndTerminalModeSkipTheDriver)
{
    bool ran = false;
    auto body = [&ran](SetupApp&) { ran = true; };
    // The two refusals come from different steps. "SILENT" already fails in the parser, while
    // "Terminal" parses as mode 0 and is turned down later in Run, hence two different codes.
    EXPECT_EQ(RunWithDriver(folder.path(), body, {"Setup", "--mode=SILENT"}), kExitParseFailed);
    EXPECT_EQ(RunWithDriver(folder.path(), body, {"Setup", "--mode=Terminal"}), kExitUnknownUIMode);
    EXPECT_FALSE(ran);
}

TEST_F(SetupEntryApp, SessionPropertiesWithoutASession)
{
    SetupApp app(folder.path());
    app.ParseArguments({"Setup"});
    // The old entry shows that the map is emptied and not merged: "stale" must be gone after the
    // call.
    std::map<std::string, std::string> properties{{"stale", "x"}};
    EXPECT_TRUE(app.BuildSessionProperties(properties));
    EXPECT_EQ(properties.count("stale"), 0u);
    EXPECT_EQ(properties["SessionID"], "");
    EXPECT_EQ(properties["setupVersion"], "5.0.12.0");
    EXPECT_EQ(properties["installSourcePath"], folder.path());
    EXPECT_EQ(properties["platform"], "OSX");
    EXPECT_EQ(properties["overrideFile"], "");
    // count is used because operator[] would itself insert the key; the entry has to exist
    // although no override file was given.
    EXPECT_EQ(app.GetExtraSessionProperties()->count("overrideFile"), 1u);
}

TEST_F(SetupEntryApp, LogFolderBelowTheLibraryOfTheRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the local domain needs root";
    const std::string root = getenv("ZCOMPAT_ROOT");
    std::string path;
    ASSERT_TRUE(GetLogFolder("Run.log", path));
    const std::string installers = root + "/Library/Logs/Velmo/Installers";
    EXPECT_EQ(path, installers + "/Run.log");
    // Both folder levels are checked because both are created on the way to the log. The mask
    // 07777 strips the file type and keeps the permission and special bits, so the mode must be
    // exactly 0755.
    for (const std::string& dir : {root + "/Library/Logs/Velmo", installers}) {
        struct stat st {};
        ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
    }
}

// An operation that ends after a short while with a chosen result.
class NapOperation : public ThreadOperation {
public:
    int DoOperation(UIThreadOperationManager*, UIPromptList*) override
    {
        // The nap has to outlast the few calls that follow the start, so that the second operation
        // is offered while the first still runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return 0;
    }
    std::string GetName() override { return "Nap"; }
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>&) override { return false; }
    bool UpdatePayloadDatabase(PDBSession&, PackageManagementResult&) override { return true; }
};

TEST_F(SetupEntryApp, OneWorkerAtATime)
{
    // The worker logs on the run's error logger, which the driver places.
    LogFactory::GetLogger(LogFactory::GetInstanceList(), "Velmo Setup Error")->SetLogFilePath(folder / "error.log");
    SetupApp app(folder.path());
    bool running = true;
    ThreadPayloadOperationState state;
    // A false result means that there is no worker to ask; whether one is still at work is told by
    // the running argument.
    EXPECT_FALSE(app.QueryOperationStatus(running, state)) << "no worker yet";

    std::shared_ptr<ThreadOperation> empty;
    EXPECT_FALSE(app.StartPayloadOperation(empty));
    std::shared_ptr<ThreadOperation> first = std::make_shared<NapOperation>();
    // The pointer goes in by reference. A successful start takes it and leaves the caller's copy
    // null, while a refused start leaves it alone, which is why second can be offered again
    // further down.
    ASSERT_TRUE(app.StartPayloadOperation(first));
    EXPECT_EQ(first, nullptr) << "the worker owns the operation";
    std::shared_ptr<ThreadOperation> second = std::make_shared<NapOperation>();
    EXPECT_FALSE(app.StartPayloadOperation(second));
    EXPECT_NE(second, nullptr);

    const auto deadline = Clock::now() + std::chrono::seconds(3);
    do {
        // The query must succeed on the last pass too: a finished worker stays in place and
        // answers running = false until another one replaces it.
        ASSERT_TRUE(app.QueryOperationStatus(running, state));
        if (running)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (running && Clock::now() < deadline);
    EXPECT_FALSE(running);
    EXPECT_TRUE(app.StartPayloadOperation(second)) << "a finished worker is replaced";
    bool pending = true;
    std::string id, text;
    EXPECT_TRUE(app.GetPendingUIRequest(pending, id, text));
    // NapOperation never uses its prompt list, so "x" names no request it raised, and the call
    // still returns true.
    EXPECT_TRUE(app.AnswerUIRequest("x", 0));
    // Waits for the second nap under the same deadline; two naps of 150 ms take about 300 ms of
    // the 3 seconds.
    do {
        ASSERT_TRUE(app.QueryOperationStatus(running, state));
        if (running)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (running && Clock::now() < deadline);
}

TEST_F(SetupEntryApp, RootTest)
{
    EXPECT_EQ(IsRunningAsRoot(), geteuid() == 0);
    if (geteuid() != 0)
        return;
    // The effective user decides: a root-started process that gave it up
    // (its real user still root) is not root.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(seteuid(65534) != 0 ? 2 : IsRunningAsRoot() ? 1 : 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only for a normal exit, so this has to be asserted first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: still root, 2: seteuid failed";
}

// The listener, on the updater pair with the updater liveness lock.
class SetupEntryListener : public SetupEntryApp {
protected:
    void SetUp() override
    {
        SetupEntryApp::SetUp();
        // The channel must be open before a test starts the listener or opens the other end of a
        // FIFO. When this assertion fails, the test body is skipped but TearDown still runs.
        ASSERT_TRUE(Open_IPC_Channel(4));
    }
    void TearDown() override
    {
        Close_IPC_Channel();
        SetupEntryApp::TearDown();
    }

    // Pops until `count` packets arrived or the time is up.
    static std::vector<Packet> Collect(SetupApp& app, size_t count, int timeoutMs = 3000)
    {
        // May return fewer packets than asked for when the time runs out, so callers assert the
        // size before they index.
        std::vector<Packet> packets;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (packets.size() < count && Clock::now() < deadline) {
            // The queue is fetched anew on each pass, because it is null while no listener is set
            // up and goes away when the listener is stopped.
            IpcControlQueue* queue = app.GetControlQueue();
            Packet packet = MakePacket(PKT_None);
            if (queue && queue->Pop(packet))
                packets.push_back(packet);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return packets;
    }

    // Runs the stand-in parent on the updater pair and waits until it holds
    // its liveness lock; join the returned thread.
    static std::thread StartParent(std::vector<std::string> options)
    {
        // The program and its workflow go in front, since RunProgram takes the first entry as the
        // path. The thread then gets its own copy of the list, because it goes on after this
        // function has returned.
        options.insert(options.begin(), {PARENT_INSTALLER, "--workflow=updater"});
        std::thread parent([options] { entrytest::RunProgram(options); });
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        // Gives up after 3 seconds without an error, so the callers check the lock once more
        // before they go on.
        while (!IsParentAliveUpdater() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return parent;
    }
};

TEST_F(SetupEntryListener, BurstArrivesWholeAndInOrder)
{
    // The test holds the parent's liveness lock itself. Without a holder the listener would take
    // the parent for gone and report a cancel.
    std::shared_ptr<UnNamedLock> parentLock;
    ASSERT_TRUE(UnNamedLock::TryCreate(kUpdaterParentLockId, parentLock));
    SetupApp app(folder.path());
    app.ParseArguments({"Setup", "--workflow=updater"});
    // The argument means stop: false starts the listener and true ends it.
    app.SetIpcListener(false);
    ASSERT_NE(app.GetControlQueue(), nullptr);
    EXPECT_FALSE(app.IsIpcListenerStopped());

    // Opening a FIFO for writing with O_NONBLOCK fails when nobody has it open for reading, so
    // this works only after the channel is open.
    int parentEnd = open(kUpdaterReadPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(parentEnd, 0);
    // 200 packets with more than 3000 characters of text each make over 600000 bytes. A Linux pipe
    // holds 65536 by default, so the writer keeps meeting a full pipe and the listener has to read
    // while the writing goes on.
    constexpr int kCount = 200;
    std::thread writer([parentEnd] {
        for (int i = 0; i < kCount; ++i) {
            Packet p = MakePacket(PKT_Retry, ("burst " + std::to_string(i) + std::string(3000, 'x')).c_str());
            p.value1 = i;
            const char* data = reinterpret_cast<const char*>(&p);
            size_t left = sizeof p;
            // A non-blocking write may take part of a packet or nothing at all. Going on from the
            // first unsent byte keeps the packets whole and in order, as this thread is the only
            // writer.
            while (left > 0) {
                ssize_t n = write(parentEnd, data, left);
                if (n > 0) {
                    data += n;
                    left -= static_cast<size_t>(n);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        }
    });
    std::vector<Packet> packets = Collect(app, kCount);
    writer.join();
    close(parentEnd);
    ASSERT_EQ(packets.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(packets[i].id, PKT_Retry);
        // value1 carries the running number, so a lost, doubled or swapped packet shows at its
        // place.
        EXPECT_EQ(packets[i].value1, i);
        EXPECT_EQ(std::string(packets[i].text), "burst " + std::to_string(i) + std::string(3000, 'x'));
    }
    EXPECT_FALSE(app.cancelled.load());
    const auto before = Clock::now();
    // Stopping must take less than a second even though the parent's lock is still held, and it
    // removes the queue, so a queue pointer fetched earlier must not be used afterwards.
    app.SetIpcListener(true);
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(1000));
    EXPECT_EQ(app.GetControlQueue(), nullptr);
    EXPECT_TRUE(app.IsIpcListenerStopped());
}

TEST_F(SetupEntryListener, PauseResumeCancelFromTheParent)
{
    SetupApp app(folder.path());
    app.ParseArguments({"Setup", "--workflow=updater"});
    std::thread parent =
        StartParent({"--timeout=1500", "--on=ms=200:pause", "--on=ms=300:resume", "--on=ms=400:cancel"});
    ASSERT_TRUE(IsParentAliveUpdater());
    // The listener starts only once the parent is known to hold its lock; started earlier, it
    // could take the missing parent for one that has left.
    app.SetIpcListener(false);
    std::vector<Packet> packets = Collect(app, 3);
    parent.join();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].id, PKT_Pause);
    EXPECT_EQ(packets[1].id, PKT_Resume);
    EXPECT_EQ(packets[2].id, PKT_Cancel);
    EXPECT_TRUE(app.cancelled.load());
    // The state follows the last packet: after pause and resume, the cancel at 400 ms decides it
    // and also sets the cancelled flag.
    EXPECT_EQ(app.GetControlQueue()->GetState(), IpcControlQueue::Cancelled);
}

TEST_F(SetupEntryListener, VanishedParentCountsAsCancel)
{
    SetupApp app(folder.path());
    app.ParseArguments({"Setup", "--workflow=updater"});
    // No cancel is scripted here. The parent just goes away after 300 ms, and the listener has to
    // put PKT_Cancel into the queue on its own account.
    std::thread parent = StartParent({"--timeout=3000", "--on=ms=300:vanish"});
    ASSERT_TRUE(IsParentAliveUpdater());
    app.SetIpcListener(false);
    std::vector<Packet> packets = Collect(app, 1);
    parent.join();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].id, PKT_Cancel);
    EXPECT_TRUE(app.cancelled.load());
    // The listener has ended by itself; stopping it is immediate.
    app.SetIpcListener(true);
    EXPECT_EQ(app.GetControlQueue(), nullptr);
}

TEST_F(SetupEntryListener, SummaryLogRewrittenOnlyForAnAttachedParent)
{
    REQUIRE_STARTUP_CHECK();
    std::shared_ptr<UnNamedLock> parentLock;
    ASSERT_TRUE(UnNamedLock::TryCreate(kUpdaterParentLockId, parentLock));
    ASSERT_EQ(mkdir((folder / "deploy").c_str(), 0755), 0);
    const std::string summary = folder / "deploy/Summary.log";
    const std::vector<std::string> arguments{"Setup", "--workflow=updater",
                                             "--deploymentFile=" + folder / "deploy/install.xml"};
    // attach says whether the driver starts the listener, existing whether a Summary.log is there
    // beforehand. The file is rewritten only when both hold; otherwise it keeps its old text or is
    // not created.
    struct Case {
        bool attach;
        bool existing;
    } cases[] = {{true, true}, {false, true}, {true, false}};
    for (const Case& c : cases) {
        unlink(summary.c_str());
        if (c.existing) {
            ASSERT_TRUE(WriteText(summary, "old text"));
        }
        const int code = RunWithDriver(
            folder.path(),
            [&c](SetupApp& app) {
                app.SetExitCode(6);
                // The listener has to be started from inside the body, as the SetupApp exists only
                // while RunWithDriver is at work.
                if (c.attach)
                    app.SetIpcListener(false);
            },
            arguments);
        EXPECT_EQ(code, 6);
        const std::string text = entrytest::ReadText(summary);
        if (!c.existing) {
            EXPECT_NE(access(summary.c_str(), F_OK), 0) << "no summary is created";
        } else if (c.attach) {
            // The code, then the summary block, which brings its own line end.
            const std::string head =
                "Exit Code: 6\n" + std::string(38, '-') + " Summary " + std::string(38, '-') + "\n";
            // rfind with position 0 can match only at the start, which makes this a test for a
            // prefix.
            EXPECT_EQ(text.rfind(head, 0), 0u) << text;
            // The closing rule is as wide as the heading: 38 dashes, the 9 characters of " Summary
            // " and 38 dashes make 85.
            const std::string tail = "\n" + std::string(85, '-') + "\n";
            // Without this check a shorter text would make the subtraction below wrap around, and
            // substr would throw.
            ASSERT_GE(text.size(), tail.size()) << text;
            EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
        } else {
            EXPECT_EQ(text, "old text");
        }
    }
}

// The run's error log below the sandbox root (root runs only: a user's run
// logs below its own home).
std::string RunErrorLog()
{
    return entrytest::ReadText(std::string(getenv("ZCOMPAT_ROOT")) +
                               "/Library/Logs/Velmo/Installers/Velmo Setup Error.log");
}

// A Summary.log that cannot take the text (its volume is full) is not a
// silent success: the log says so.
TEST_F(SetupEntryListener, SummaryLogThatCannotBeWrittenIsLogged)
{
    REQUIRE_STARTUP_CHECK();
    if (geteuid() != 0)
        GTEST_SKIP() << "mounts a small volume";
    std::shared_ptr<UnNamedLock> parentLock;
    ASSERT_TRUE(UnNamedLock::TryCreate(kUpdaterParentLockId, parentLock));
    const std::string deploy = folder / "deploy";
    ASSERT_EQ(mkdir(deploy.c_str(), 0755), 0);
    if (mount("tmpfs", deploy.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Declared in the test body, so it unmounts before the fixture removes its folder; rm could
    // not delete a folder that is still a mount point. MNT_DETACH works even when a file on the
    // volume is open.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{deploy};
    // An empty Summary.log, then a file that takes every block that is left.
    const std::string summary = deploy + "/Summary.log";
    // The file must exist beforehand, since a missing summary is not created. Being empty, it
    // takes no data block of the volume.
    ASSERT_TRUE(WriteText(summary, ""));
    {
        const int fd = open((deploy + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        // Writes until the volume refuses; 16k is used up after at most four blocks of 4096 bytes.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    const int code = RunWithDriver(folder.path(),
                                   [](SetupApp& app) {
                                       app.SetExitCode(6);
                                       app.SetIpcListener(false);
                                   },
                                   {"Setup", "--workflow=updater", "--deploymentFile=" + deploy + "/install.xml"});
    // The lost summary does not change the result of the run: the driver's 6 stays.
    EXPECT_EQ(code, 6);
    EXPECT_EQ(entrytest::ReadText(summary), "") << "nothing of the summary fitted";
    const std::string log = RunErrorLog();
    EXPECT_NE(log.find("Summary.log could not be written: " + summary), std::string::npos) << log;
}

// The exit code is the last packet: one that cannot be sent (here: no
// channel to the parent) leaves its trace in the log; one that is sent does
// not.
TEST_F(SetupEntryListener, PacketThatCannotBeSentIsLogged)
{
    REQUIRE_STARTUP_CHECK();
    if (geteuid() != 0)
        GTEST_SKIP() << "a user's run logs below its own home";
    const std::string lost =
        "Send_IPC_Packet: packet 13 (status 0, text \"6\") was not sent: no channel to the parent is open";
    // Takes back what SetUp opened, so the run has no channel for its exit code.
    Close_IPC_Channel();
    EXPECT_EQ(RunWithDriver(folder.path(), [](SetupApp& app) { app.SetExitCode(6); }), 6);
    EXPECT_NE(RunErrorLog().find(lost), std::string::npos) << RunErrorLog();

    // With the channel open the packet goes out and nothing more is logged.
    ASSERT_TRUE(Open_IPC_Channel(4));
    // The log grows across the runs of this program and already holds the line from above, so the
    // later search starts at the old end.
    const size_t before = RunErrorLog().size();
    EXPECT_EQ(RunWithDriver(folder.path(), [](SetupApp& app) { app.SetExitCode(5); }), 5);
    Packet sent = MakePacket(PKT_None);
    // The packet is read after the run has ended. A FIFO keeps its bytes only while some
    // descriptor is open, so this must happen before Close_IPC_Channel.
    const int parentEnd = open(kUpdaterWritePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(parentEnd, 0);
    MsgPipe reader;
    reader.fd = parentEnd;
    // The first packet found is the exit code, so this run sent nothing ahead of it.
    EXPECT_EQ(ReadPacket(reader, sent), PKT_ExitCode);
    EXPECT_STREQ(sent.text, "5");
    // TearDown closes the channel again, so closing has to bear a second call.
    Close_IPC_Channel();
    EXPECT_EQ(RunErrorLog().find("Send_IPC_Packet", before), std::string::npos) << RunErrorLog();
}

// The deployment folder may be a user's while the run is root: a link there
// is never followed, a second name of a file of root's never written through
// (a user may hard-link one there), and neither is a FIFO waited on. What is
// found is named in the log and left as it is.
TEST_F(SetupEntryListener, SummaryLogThatIsNotAFileOfItsOwnIsLeftAlone)
{
    REQUIRE_STARTUP_CHECK();
    std::shared_ptr<UnNamedLock> parentLock;
    ASSERT_TRUE(UnNamedLock::TryCreate(kUpdaterParentLockId, parentLock));
    ASSERT_EQ(mkdir((folder / "deploy").c_str(), 0755), 0);
    const std::string summary = folder / "deploy/Summary.log";
    const std::string victim = folder / "victim";
    enum class Kind { kSymbolicLink, kSecondName, kFifo };
    struct Case {
        Kind kind;
        const char* described;
    } cases[] = {
        {Kind::kSymbolicLink, "a symbolic link"},
        {Kind::kSecondName, "a file with 2 names"},
        {Kind::kFifo, "a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.described);
        // The victim is written anew for each case, so a change made in one cannot show up in the
        // next.
        ASSERT_TRUE(WriteText(victim, "precious"));
        switch (c.kind) {
            case Kind::kSymbolicLink:
                ASSERT_EQ(symlink(victim.c_str(), summary.c_str()), 0);
                break;
            case Kind::kSecondName:
                // The link gives the victim a second name, so its link count is 2, which is the
                // number the log text states.
                ASSERT_EQ(link(victim.c_str(), summary.c_str()), 0);
                break;
            case Kind::kFifo:
                // Nobody has the other end of this FIFO open, so an ordinary blocking open would
                // hang the run here.
                ASSERT_EQ(mkfifo(summary.c_str(), 0644), 0);
                break;
        }
        // Remembers where the log ends, so that a line from an earlier case cannot satisfy this
        // one.
        const size_t logged = geteuid() == 0 ? RunErrorLog().size() : 0;
        const int code =
            RunWithDriver(folder.path(),
                          [](SetupApp& app) {
                              app.SetExitCode(6);
                              app.SetIpcListener(false);
                          },
                          {"Setup", "--workflow=updater", "--deploymentFile=" + folder / "deploy/install.xml"});
        EXPECT_EQ(code, 6);
        EXPECT_EQ(entrytest::ReadText(victim), "precious");
        struct stat st {};
        // lstat looks at the name itself; stat would follow the symbolic link and report the
        // victim.
        ASSERT_EQ(lstat(summary.c_str(), &st), 0) << "what was there stays";
        if (geteuid() == 0) {
            const std::string log = RunErrorLog().substr(logged);
            EXPECT_NE(log.find("Found " + std::string(c.described) + " owned by user 0 at " + summary +
                               ", where Setup writes its summary"),
                      std::string::npos)
                << log;
        }
        // The name must be free again, because symlink, link and mkfifo all fail when it exists.
        ASSERT_EQ(unlink(summary.c_str()), 0);
    }
}

TEST_F(SetupEntryListener, DestructorStopsARunningListener)
{
    // The parent's lock is held throughout, so the listener has no reason to end by itself and the
    // destructor really meets a running one.
    std::shared_ptr<UnNamedLock> parentLock;
    ASSERT_TRUE(UnNamedLock::TryCreate(kUpdaterParentLockId, parentLock));
    const auto before = Clock::now();
    {
        SetupApp app(folder.path());
        app.ParseArguments({"Setup", "--workflow=updater"});
        app.SetIpcListener(false);
        app.SetIpcListener(false);  // a second start changes nothing
        // Gives the listener time to get going before the closing brace destroys the app without
        // an explicit stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
    // The bound includes the 120 ms of sleep, which leaves the destructor less than 880 ms.
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(1000));
}

}  // namespace
