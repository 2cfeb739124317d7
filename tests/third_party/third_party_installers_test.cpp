#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "setup/engine/ThirdPartyInstallers.h"
#include "setup/model/PDB.h"
#include "setup/platform/FileSystemVolume.h"
#include "setup/platform/ThreadPayloadOperation.h"
#include "tests/files_logging/TestDir.h"
#include "tests/sql/db_test_support.h"

namespace {

using Strings = std::vector<std::string>;

// A removal operation as the modify-installed third-party operation is to
// the installers: logs recorded, an uninstaller description, its lookup and
// the record of the uninstaller run.
class RecordingOperation : public ThirdPartyUninstallOperation {
public:
    // Takes the same lock as the searches below, so one thread may log while another looks through
    // the entries.
    void Log(int level, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries.emplace_back(level, text);
    }
    int DoOperation(UIThreadOperationManager*, UIPromptList*) override { return 0; }
    std::string GetName() override { return "RecordingOperation"; }
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>&) override { return false; }
    bool UpdatePayloadDatabase(PDBSession&, PackageManagementResult&) override { return false; }
    // Returns a reference to the field that the test fills in, so the description has to be set
    // before the removal starts and left alone while it runs.
    const ThirdPartyProperties& GetUninstallerProperties() override { return description; }
    FileSystemPath LocateUninstaller() override { return located; }
    // The path is kept for the test to compare. It stays empty when no uninstaller was run.
    void SetUninstallerRun(const FileSystemPath& uninstaller) override { ran = uninstaller.GetString(); }

    bool Logged(int level, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : entries)
            if (entry.first == level && entry.second == text)
                return true;
        return false;
    }
    // rfind with position 0 can match only at the very start, so this is a prefix test and not a
    // search through the whole text.
    bool LoggedStart(int level, const std::string& start)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : entries)
            if (entry.first == level && entry.second.rfind(start, 0) == 0)
                return true;
        return false;
    }
    // The status the operation published as succeeded (code 0) or not.
    bool Succeeded() const { return GetStatus().GetCode() == 0 && HasStatus(); }
    // Code -1 is what OwnedOperation puts in before the run, so any other code means that the run
    // published a status of its own.
    bool HasStatus() const { return GetStatus().GetCode() != -1; }

    ThirdPartyProperties description;
    FileSystemPath located;
    std::string ran;
    std::vector<std::pair<int, std::string>> entries;

private:
    std::mutex mutex_;
};

// An operation owned by a thread object, as payload operations are, so its
// status and progress are published; the functions run on the test thread.
struct OwnedOperation {
    OwnedOperation() : operation(std::make_shared<RecordingOperation>()), thread(operation, nullptr, nullptr, "")
    {
        // Not yet set by the run: a code no run sets.
        operation->SetOperationStatus(OperationStatus(-1, {}));
    }
    // Lets op->Logged() reach the recording operation, while op.Progress() with a dot belongs to
    // this wrapper.
    RecordingOperation* operator->() { return operation.get(); }
    RecordingOperation* get() { return operation.get(); }
    // Reads the progress through the owning thread object, which is where the operation publishes
    // it. It is 0 as long as nothing was reported.
    int Progress()
    {
        ThreadPayloadOperationState state;
        thread.GetStatus(state);
        return state.progress;
    }
    // Has to stay declared before the thread: members are built in this order, and the thread is
    // given the operation in its constructor.
    std::shared_ptr<RecordingOperation> operation;
    ThreadPayloadOperation thread;
};

std::string Cwd()
{
    return std::filesystem::current_path().string();
}

// Returns void because ASSERT_EQ needs that. A failed assertion leaves only this helper, and the
// calling test goes on.
void WriteScript(const std::string& path, const std::string& body)
{
    WriteText(path, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// An installer application: records its folder and arguments, prints a
// line, exits with the given status.
void WriteApplication(const std::string& path, const std::string& record, int status)
{
    // The first redirect starts the record afresh and the later ones append, so a second run
    // replaces what the first one left. The paths stand in single quotes and may hold spaces, but
    // not a single quote. The program's own path is written before its arguments.
    WriteScript(path, "pwd > '" + record + "'\nfor a in \"$0\" \"$@\"; do echo \"$a\" >> '" + record +
                          "'; done\necho installed by \"$0\"\nexit " + std::to_string(status) + "\n");
}

// Sets the system version that decides how installer progress is read. With 10.5.8 the tests
// expect fractions of one, with 10.6.8 and 10.7 percents. A later call overwrites the version.
void WriteSystemVersion(const std::string& root, const std::string& version)
{
    std::filesystem::create_directories(root + "/System/Library/CoreServices");
    WriteText(root + "/System/Library/CoreServices/SystemVersion.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>ProductVersion</key>"
              "<string>" +
                  version + "</string></dict></plist>\n");
}

class ThirdParty : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::make_unique<TempRoot>();
        ::setenv("ZCOMPAT_SYSTEM_PROGRAMS", STAGED_SYSTEM_DIR, 1);
        payloadDir = root->Path() + "/media/payloads/TP";
        std::filesystem::create_directories(payloadDir);
        // The mount point of the volume that holds the temporary root. It is what the package
        // installer is expected to get as its -target, since a package goes onto a volume and not
        // into a folder.
        target = FileSystemVolume(FileSystemPath(root->Path())).GetMountPoint().GetString();
    }
    void TearDown() override
    {
        ::unsetenv("ZCOMPAT_SYSTEM_PROGRAMS");
        root.reset();
    }
    // A path below the root, as the package installer sees it from its target.
    std::string BelowTarget(const std::string& path) const { return std::filesystem::relative(path, target).string(); }
    // Adds the payload row first and then its values in the property domain. An empty map still
    // leaves a row with the name and version, which the removal messages quote. The code must not
    // have been added before in the same test, because the rows stay until the root is gone.
    void RecordInDatabase(const std::string& code, const std::map<std::string, std::string>& values)
    {
        PDBHandle* handle = nullptr;
        ASSERT_EQ(PDBOpen(&handle), kSqlOk);
        ASSERT_EQ(PDBAddPayload(handle, code.c_str(), "Family", "Third Party Tool", "1.0", "sig", nullptr, nullptr),
                  kSqlOk);
        for (const auto& [key, value] : values)
            ASSERT_EQ(PDBSetPayloadValue(handle, code.c_str(), kPDBPropertyDomain, key.c_str(), value.c_str()), kSqlOk);
        ASSERT_EQ(PDBClose(handle), kSqlOk);
    }

    std::unique_ptr<TempRoot> root;
    std::string payloadDir;
    std::string target;
};

TEST(ThirdPartyArguments, GenericArgumentsJoinPrefixNameDelimiterAndValue)
{
    // The list holds names and values in turn, and each pair becomes one argument, even when the
    // delimiter is a space. An empty or missing value drops the delimiter too: a, 1, b, "", c, 3
    // with "--" and " " gives "--a 1", "--b" and "--c 3". The program path comes first.
    struct Case {
        std::string prefix, delimiter;
        Strings list;
        Strings expected;
    } cases[] = {
        {"-", "=", {"target", "/x", "v"}, {"/p", "-target=/x", "-v"}},
        {"-", "=", {"target", "/x", "v", ""}, {"/p", "-target=/x", "-v"}},
        {"--", " ", {"a", "1", "b", "", "c", "3"}, {"/p", "--a 1", "--b", "--c 3"}},
        {"", "", {"mode", "silent"}, {"/p", "modesilent"}},
        {"/", ":", {}, {"/p"}},
    };
    for (const Case& c : cases) {
        Strings out;
        EXPECT_TRUE(BuildCommandLineArguments(FileSystemPath("/p"), c.prefix, c.delimiter, c.list, out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ThirdPartyArguments, LumoArgumentsTakeOnlyTheirThreeNames)
{
    // silent and eulaAccepted are bare switches whose value is ignored, so even eulaAccepted with
    // 0 is passed on. lumoAppPath gives only its value, placed last wherever it stood in the list,
    // and a later one replaces an earlier one. Other names are dropped, and the delimiter is not
    // used.
    struct Case {
        Strings list;
        Strings expected;
    } cases[] = {
        {{"silent", "", "eulaAccepted", "0", "mode", "x", "lumoAppPath", "/A/B"},
         {"/p", "-silent", "-eulaAccepted", "/A/B"}},
        {{"lumoAppPath", "/A", "silent", "1", "lumoAppPath", "/B"}, {"/p", "-silent", "/B"}},
        {{"eulaAccepted"}, {"/p", "-eulaAccepted"}},
        {{"mode", "x"}, {"/p"}},
    };
    for (const Case& c : cases) {
        Strings out;
        EXPECT_TRUE(BuildLumoApplicationArguments(FileSystemPath("/p"), "-", "=", c.list, out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ThirdPartyReturnCodes, EachKindJudgesTheExitStatusItsOwnWay)
{
    const ThirdPartySuccessRanges none;
    // Both ends belong to a range, so 3011 is accepted and 3012 is not.
    const ThirdPartySuccessRanges ranges = {{0, 0}, {3010, 3011}, {-1, -1}};
    // An application is accepted whatever it returns, but its status is 0 only for exit 0 and 1,
    // and 2 for the others tried. A package passes only with 0. A qarn1 exit from 0 to 7 passes
    // and is handed on as the status, so 7 stays 7 while 8 and -3 are refused. The remaining kinds
    // go by the ranges, and lumoApplication with no ranges accepts even 12.
    struct Case {
        int exit;
        const ThirdPartySuccessRanges* ranges;
        std::string kind;
        bool accepted;
        int status;
    } cases[] = {
        {0, &none, "application", true, 0},
        {1, &none, "application", true, 0},
        {3, &none, "application", true, 2},
        {-1, &none, "application", true, 2},
        {0, &none, "applePackage", true, 0},
        {1, &none, "applePackage", false, 0},
        {5, &ranges, "applePackage", false, 0},
        {0, &none, "qarn1", true, 0},
        {7, &none, "qarn1", true, 7},
        {8, &none, "qarn1", false, 0},
        {-3, &none, "qarn1", false, 0},
        {12, &none, "lumoApplication", true, 0},
        {0, &ranges, "lumoApplication", true, 0},
        {3011, &ranges, "lumoApplication", true, 0},
        {3012, &ranges, "other", false, 0},
        {1, &ranges, "other", false, 0},
        {-1, &ranges, "other", true, 0},
        {71, &ranges, "cfmApplication", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects 99, so a row passes only if the call writes the status, even when it
        // refuses the exit.
        int status = 99;
        EXPECT_EQ(TestThirdPartyReturnCode(c.exit, *c.ranges, c.kind, status), c.accepted) << c.kind << " " << c.exit;
        EXPECT_EQ(status, c.status) << c.kind << " " << c.exit;
    }
    // A negative lower bound is a very large number: the range holds nothing small.
    int status = 0;
    // Read as a 32-bit unsigned number, -10 is 4294967286. That is above 5 and also above the
    // upper bound, so nothing can lie between the two.
    EXPECT_FALSE(TestThirdPartyReturnCode(5, {{-10, 10}}, "other", status));
}

TEST_F(ThirdParty, ProgressOfBothOutputFormats)
{
    // The last progress line in a block counts, and the fraction of a percent is cut off, so
    // 57.300000 gives 57. A line that is cut short gives -1, as does zero. The large numbers are
    // 2^32 plus 100 and 2^32 plus 42: cut to 32 bits they would pass for real progress.
    struct Case {
        const char* system;
        std::string block;
        int percent;
    } cases[] = {
        {"10.6.8", "installer:%42.5\n", 42},
        {"10.6.8", "installer: Package name is X\ninstaller:%10.0\ninstaller:%57.300000\n", 57},
        {"10.7", "installer:%100.000000\n", 100},
        {"10.6.8", "installer:%5.0\ninstaller:%100.000000\ninstaller: done\n", 100},
        {"10.6.8", "installer:%0.000000\n", -1},
        {"10.6.8", "installer:%42", -1},
        {"10.6.8", "installer:%.5\n", -1},
        // Outside 1-100 a number is not progress, however it would wrap.
        {"10.6.8", "installer:%4294967396.0\n", -1},
        {"10.6.8", "installer:%4294967338.0\n", -1},
        {"10.6.8", "installer:%99999999999999999999999.0\n", -1},
        {"10.6.8", "installer:%101.0\n", -1},
        {"10.6.8", "installer:%-42.0\n", -1},
        {"10.6.8", "installer: The install was successful.\n", -1},
        {"10.5.8", "installer:%0.42\n", 42},
        {"10.5.8", "installer:%1.0\n", 100},
        {"10.5.8", "installer:%0.4", -1},
        {"10.5.8", "installer:%0.00\n", -1},
        {"10.5.8", "installer:%42.5\n", -1},
    };
    for (const Case& c : cases) {
        // The version has to be written before the block is parsed, because it selects the format.
        // The same text means different things: 42.5 is 42 percent on 10.6.8 and no progress on
        // 10.5.8.
        WriteSystemVersion(root->Path(), c.system);
        // A new operation for each row, so that progress from the row before cannot hide a missing
        // report.
        OwnedOperation op;
        EXPECT_EQ(ParseInstallerProgress(c.block, op.get()), c.percent) << c.system << " " << c.block;
        EXPECT_TRUE(op->Logged(LogLevel::Info, c.block)) << c.block;
        EXPECT_EQ(op.Progress(), c.percent > 0 ? c.percent : 0) << c.block;
        // Without an operation the percent is still returned; there is just nobody to log or
        // report to.
        EXPECT_EQ(ParseInstallerProgress(c.block, nullptr), c.percent);
    }
}

TEST_F(ThirdParty, ApplicationRunsInItsFolderWithItsExitStatusStored)
{
    // The space in the name shows that the path reaches the child as one argument and is not
    // split.
    const std::string program = payloadDir + "/Install Tool";
    const std::string record = root->Path() + "/record";
    const std::string before = Cwd();
    for (int exitCode : {0, 3}) {
        WriteApplication(program, record, exitCode);
        OwnedOperation op;
        // The process's own folder never changes, not even while the child runs.
        std::atomic<bool> running{true};
        std::atomic<bool> moved{false};
        // Compares the folder over and over while the install runs, because a change that is
        // undone before the call returns would not be seen afterwards. Both flags are atomic since
        // two threads use them.
        std::thread watcher([&] {
            while (running)
                if (Cwd() != before)
                    moved = true;
        });
        // No script here exits with -7, so a status that was not stored shows up.
        int exitStatus = -7;
        const int result = InstallThirdPartyPayload(program, "application", {{"payloadDir", payloadDir}}, "-", "=",
                                                    {"target", "/x", "v"}, op.get(), exitStatus);
        // Must be cleared before the join, or the watcher would loop forever and the join would
        // not return.
        running = false;
        watcher.join();
        EXPECT_FALSE(moved);
        // The result only says that the application could be run. Exit 3 therefore also gives 0
        // here and a published success, and it becomes a failure only in the separate judgement
        // below, as status 2.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(exitStatus, exitCode);
        EXPECT_TRUE(op->Succeeded());
        EXPECT_EQ(ReadText(record), payloadDir + "\n" + program + "\n-target=/x\n-v\n");
        EXPECT_TRUE(op->Logged(LogLevel::Info, "Running the application : " + program));
        EXPECT_TRUE(op->Logged(LogLevel::Info, "command line arguments in order are : -target=/x"));
        EXPECT_TRUE(op->Logged(LogLevel::Info, "Third party application output: installed by " + program + "\n"));
        int status = -1;
        TestThirdPartyReturnCode(exitStatus, {}, "application", status);
        EXPECT_EQ(status, exitCode == 0 ? 0 : 2) << "a failing installer must not count as success";
    }
    EXPECT_EQ(Cwd(), before);
}

TEST_F(ThirdParty, LumoApplicationAndMissingPrograms)
{
    const std::string program = payloadDir + "/Lumo";
    const std::string record = root->Path() + "/record";
    WriteApplication(program, record, 0);
    OwnedOperation op;
    int exitStatus = -7;
    // Without "payloadDir" the child stays in this process's folder.
    EXPECT_EQ(InstallThirdPartyPayload(program, "lumoApplication", {}, "-", "=", {"silent", "", "lumoAppPath", "/A/B"},
                                       op.get(), exitStatus),
              0);
    // The lumo argument rules apply here: silent is a bare switch, and of lumoAppPath only the
    // value /A/B is passed.
    EXPECT_EQ(ReadText(record), Cwd() + "\n" + program + "\n-silent\n/A/B\n");

    OwnedOperation missing;
    EXPECT_EQ(InstallThirdPartyPayload(payloadDir + "/Gone", "application", {}, "", "", {}, missing.get(), exitStatus),
              1);
    EXPECT_TRUE(
        missing->Logged(LogLevel::Error, "DS011: Failed to locate the application at : " + payloadDir + "/Gone"));
    EXPECT_FALSE(missing->HasStatus());

    // The program exists and can be run, so it is the payload kind alone that is refused.
    OwnedOperation unsupported;
    EXPECT_EQ(InstallThirdPartyPayload(program, "qarn1", {}, "", "", {}, unsupported.get(), exitStatus), 1);
    EXPECT_TRUE(unsupported->Logged(LogLevel::Error,
                                    "DW009: Unsupported payload type provided to InstallThirdPartyPayload: qarn1"));

    // A file that cannot be run fails the same as one that is missing to the runner.
    WriteText(payloadDir + "/NotRunnable", "plain text");
    OwnedOperation broken;
    exitStatus = -7;
    EXPECT_EQ(
        InstallThirdPartyPayload(payloadDir + "/NotRunnable", "application", {}, "", "", {}, broken.get(), exitStatus),
        1);
    // A program that cannot be started leaves 71 as its exit status. The call still fails and
    // publishes no status, unlike a program that ran and returned a number other than 0.
    EXPECT_EQ(exitStatus, 71);
    EXPECT_FALSE(broken->HasStatus());
}

TEST_F(ThirdParty, CarbonApplicationGoesThroughTheLauncher)
{
    const std::string application = payloadDir + "/Old App";
    WriteText(application, "record " + root->Path() + "/record\nexit 3\n");
    OwnedOperation op;
    int exitStatus = -7;
    EXPECT_EQ(
        InstallThirdPartyPayload(application, "cfmApplication", {}, "-", "=", {"ignored", "1"}, op.get(), exitStatus),
        0);
    EXPECT_EQ(exitStatus, 3);
    EXPECT_TRUE(op->Succeeded());
    // The launcher gets the application path and nothing else: the pair "ignored", "1" from the
    // call does not appear. No folder was given, so the child stays in that of this process.
    EXPECT_EQ(ReadText(root->Path() + "/record"), "run LaunchCFMApp\ncwd " + Cwd() + "\narg " +
                                                      std::string(STAGED_SYSTEM_DIR) + kCFMLauncherPath + "\narg " +
                                                      application + "\nend\n");

    // No launcher where the setting points: the run fails.
    ::setenv("ZCOMPAT_SYSTEM_PROGRAMS", payloadDir.c_str(), 1);
    OwnedOperation noLauncher;
    EXPECT_EQ(InstallThirdPartyPayload(application, "cfmApplication", {}, "", "", {}, noLauncher.get(), exitStatus), 1);
    // The lookup now points below payloadDir, where no launcher was put, so the start fails with
    // 71 as for any program that cannot be run.
    EXPECT_EQ(exitStatus, 71);
    EXPECT_TRUE(noLauncher->Logged(LogLevel::Info, "LaunchCFMApp returned 71"));
}

TEST_F(ThirdParty, ApplePackageInstallsOntoTheVolumeOfItsFolder)
{
    const std::string installDir = root->Path() + "/Applications/Tool";
    const std::string package = payloadDir + "/Tool.pkg";
    // A file line is relative to the target volume, hence the path worked out from its mount
    // point. With the target at / and the root at /tmp/r, it would be
    // tmp/r/Applications/Tool/tool.txt.
    WriteText(package, "record " + root->Path() + "/record\nprogress 10\nprogress 60\nfile " + BelowTarget(installDir) +
                           "/tool.txt installed\nprogress 100\n");
    OwnedOperation op;
    int exitStatus = -7;
    // INSTALLDIR serves to find the volume. The folder itself is not passed to the installer, as
    // the recorded arguments show.
    EXPECT_EQ(InstallThirdPartyPayload(package, "applePackage", {{"INSTALLDIR", installDir}}, "", "", {}, op.get(),
                                       exitStatus),
              0);
    EXPECT_EQ(exitStatus, 0);
    EXPECT_TRUE(op->Succeeded());
    EXPECT_EQ(op.Progress(), 100);
    EXPECT_EQ(ReadText(installDir + "/tool.txt"), "installed\n");
    EXPECT_EQ(ReadText(root->Path() + "/record"),
              "run installer\ncwd " + Cwd() + "\narg " + std::string(STAGED_SYSTEM_DIR) + kPackageInstallerPath +
                  "\narg -pkg\narg " + package + "\narg -target\narg " + target + "\narg -verboseR\nend\n");
    EXPECT_TRUE(op->Logged(LogLevel::Info, "Running Apple Package : " + package));
}

TEST_F(ThirdParty, ApplePackageFailures)
{
    const std::string installDir = root->Path() + "/Applications/Tool";
    // Success depends on the progress reaching 100, not on the exit status. A script with only
    // "exit 5" still prints the default 0, 42 and 100 and so gives result 0, while one that stops
    // at 55 fails although it exits with 0. An exit status of -7 means that the installer was not
    // run.
    struct Case {
        const char* script;
        ThirdPartyProperties properties;
        int result;
        int exitStatus;
        const char* logged;
    } cases[] = {
        // The installer's status is left to the caller's test.
        {"exit 5\n", {{"INSTALLDIR", installDir}}, 0, 5, nullptr},
        // It never said 100 percent: a failure whatever its status.
        {"progress 10 55\n",
         {{"INSTALLDIR", installDir}},
         1,
         0,
         "DW006: Apple Package failed to install successfully."},
        // A percent that would wrap to 100 does not end the progress.
        {"progress 10\nprint installer:%4294967396.0\n",
         {{"INSTALLDIR", installDir}},
         1,
         0,
         "DW006: Apple Package failed to install successfully."},
        {"",
         {},
         1,
         -7,
         "DW008: Failed to get installation directory from the Property map. Unable to proceed with the Apple "
         "Package Installation"},
    };
    for (const Case& c : cases) {
        const std::string package = payloadDir + "/Case.pkg";
        WriteText(package, c.script);
        OwnedOperation op;
        int exitStatus = -7;
        EXPECT_EQ(InstallApplePackage(package, c.properties, op.get(), exitStatus), c.result) << c.script;
        EXPECT_EQ(exitStatus, c.exitStatus) << c.script;
        if (c.logged) {
            EXPECT_TRUE(op->Logged(LogLevel::Error, c.logged)) << c.script;
        }
        // The published status follows the result and not the exit status, so the row with exit 5
        // counts as succeeded here.
        EXPECT_EQ(op->Succeeded(), c.result == 0) << c.script;
    }
    OwnedOperation missing;
    int exitStatus = -7;
    EXPECT_EQ(InstallApplePackage(payloadDir + "/None.pkg", {{"INSTALLDIR", installDir}}, missing.get(), exitStatus),
              1);
    EXPECT_TRUE(
        missing->Logged(LogLevel::Error, "DS011: Apple package does not exist at: " + payloadDir + "/None.pkg"));

    // An older system's installer prints the old format; it is read as such.
    WriteSystemVersion(root->Path(), "10.5.8");
    const std::string package = payloadDir + "/Old.pkg";
    WriteText(package, "format old\n");
    OwnedOperation old;
    EXPECT_EQ(InstallApplePackage(package, {{"INSTALLDIR", installDir}}, old.get(), exitStatus), 0);
    EXPECT_EQ(old.Progress(), 100);
}

TEST_F(ThirdParty, RepairOfAnApplePackageUsesTheRecordedProperties)
{
    const std::string installDir = root->Path() + "/Applications/Recorded";
    const std::string package = payloadDir + "/Tool.pkg";
    WriteText(package, "file " + BelowTarget(installDir) + "/repaired.txt yes\n");
    int exitStatus = -7;
    OwnedOperation unrecorded;
    // Fails although the caller passes an INSTALLDIR, because a package repair takes its
    // properties from the database and nothing is recorded yet.
    EXPECT_EQ(RepairThirdPartyPayload(package, "TP_PKG", "applePackage", {{"INSTALLDIR", "/elsewhere"}}, "", "", {},
                                      unrecorded.get(), exitStatus),
              1);

    RecordInDatabase("TP_PKG", {{"INSTALLDIR", installDir}});
    OwnedOperation op;
    EXPECT_EQ(RepairThirdPartyPayload(package, "TP_PKG", "applePackage", {{"INSTALLDIR", "/elsewhere"}}, "", "", {},
                                      op.get(), exitStatus),
              0);
    // The place of this file comes from the package script, so it shows that the installer really
    // ran again.
    EXPECT_EQ(ReadText(installDir + "/repaired.txt"), "yes\n");
    EXPECT_TRUE(op->Logged(LogLevel::Info, "Repairing third party payload"));
}

TEST_F(ThirdParty, RepairOfOtherKinds)
{
    const std::string program = payloadDir + "/Install Tool";
    WriteApplication(program, root->Path() + "/record", 4);
    OwnedOperation app;
    int exitStatus = -7;
    // No properties are recorded for TP_APP: repairing an application just runs it again with what
    // the caller passed, and its exit status 4 is left to the caller.
    EXPECT_EQ(RepairThirdPartyPayload(program, "TP_APP", "application", {{"payloadDir", payloadDir}}, "", "", {},
                                      app.get(), exitStatus),
              0);
    EXPECT_EQ(exitStatus, 4);

    struct Case {
        const char* setupVersion;  // null: no recorded properties
        int result;
        int level;
        const char* logged;
    } cases[] = {
        {"0.0.75.9", 0, LogLevel::Warn,
         "DW010: Physically repairing payloads installed with Setup versions 0.0.75.0 and earlier is not supported "
         "on Mac."},
        {"", 0, LogLevel::Warn, nullptr},
        {"0.0.76.0", 1, LogLevel::Error, "DW010: RepairThirdPartyPayload is not supported"},
        {"1.0", 1, LogLevel::Error, "DW010: RepairThirdPartyPayload is not supported"},
        {nullptr, 1, LogLevel::Error, "DB008: Unable to read install properties for repair operation."},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each row gets a code of its own, because what earlier rows recorded stays in the
        // database. The row with a null version relies on its code being unknown there.
        const std::string code = "TP_QARN" + std::to_string(n++);
        if (c.setupVersion)
            RecordInDatabase(code, {{"setupVersion", c.setupVersion}});
        OwnedOperation op;
        EXPECT_EQ(RepairThirdPartyPayload(program, code, "qarn1", {}, "", "", {}, op.get(), exitStatus), c.result)
            << (c.setupVersion ? c.setupVersion : "none");
        if (c.logged) {
            EXPECT_TRUE(op->Logged(c.level, c.logged)) << c.logged;
        }
        EXPECT_EQ(op->Succeeded(), c.result == 0);
    }
    OwnedOperation other;
    EXPECT_EQ(RepairThirdPartyPayload(program, "TP", "cfmApplication", {}, "", "", {}, other.get(), exitStatus), 1);
    EXPECT_TRUE(
        other->Logged(LogLevel::Error,
                      "DW010: Attempt made to repair third party payload type that doesn't support repair, failing."));
}

TEST_F(ThirdParty, RemovalRunsTheUninstallerInItsOwnFolder)
{
    const std::string folder = root->Path() + "/Uninstall/ThirdParty/TP_APP";
    std::filesystem::create_directories(folder);
    const std::string uninstaller = folder + "/Remove Tool";
    const std::string record = root->Path() + "/record";
    WriteApplication(uninstaller, record, 6);

    OwnedOperation op;
    // The path with its token is only part of the description. What is run is the path that
    // LocateUninstaller returns, which the test sets on the next line.
    op->description = {{"UninstallerType", "application"}, {"path", "[PAYLOAD]/Tools/Remove Tool"}};
    op->located = FileSystemPath(uninstaller);
    int exitStatus = -7;
    // As with an install, result 0 means that the uninstaller ran; its exit status 6 is handed
    // back for the caller to judge.
    EXPECT_EQ(UninstallThirdPartyPayload("TP_APP", "application", "-", "=", {"quiet", ""}, op.get(), exitStatus), 0);
    EXPECT_EQ(exitStatus, 6);
    EXPECT_EQ(op->ran, uninstaller);
    EXPECT_EQ(ReadText(record), folder + "\n" + uninstaller + "\n-quiet\n");
    EXPECT_TRUE(op->Succeeded());

    // A lumo payload's uninstaller gets the lumo arguments.
    OwnedOperation lumo;
    // The description still says "application". It is the payload kind in the call that selects
    // the lumo arguments, so the pair x, y is dropped.
    lumo->description = op->description;
    lumo->located = FileSystemPath(uninstaller);
    EXPECT_EQ(UninstallThirdPartyPayload("TP_APP", "lumoApplication", "-", "=", {"silent", "", "x", "y"}, lumo.get(),
                                         exitStatus),
              0);
    EXPECT_EQ(ReadText(record), folder + "\n" + uninstaller + "\n-silent\n");

    // Gone already: nothing to run, success with a warning, the status as preset.
    OwnedOperation gone;
    gone->description = op->description;
    gone->located = FileSystemPath(folder + "/Missing");
    // Any value would do here. The check is that the call leaves it alone when there is nothing to
    // run.
    exitStatus = 42;
    EXPECT_EQ(UninstallThirdPartyPayload("TP_APP", "application", "", "", {}, gone.get(), exitStatus), 0);
    EXPECT_EQ(exitStatus, 42);
    EXPECT_TRUE(gone->Logged(LogLevel::Warn, "DW011: Could not locate uninstall application " + folder +
                                                 "/Missing. Assuming already uninstalled."));
    EXPECT_EQ(gone->ran, "");
}

TEST_F(ThirdParty, RemovalWithoutAnUninstaller)
{
    // Records a name and version but no properties. That is enough for the package message, which
    // asks the user to remove "Third Party Tool 1.0".
    RecordInDatabase("TP_PKG", {});
    // A package is never removed, even if an uninstaller is described: the call warns and
    // succeeds. For a code not in the database the name and version are empty, which leaves the
    // double spaces in the message. An application whose description has no path fails.
    struct Case {
        std::string code;
        std::string kind;
        ThirdPartyProperties description;
        int result;
        int level;
        std::string logged;
    } cases[] = {
        {"TP_PKG",
         "applePackage",
         {},
         0,
         LogLevel::Warn,
         "DW011: Please uninstall Third Party Tool 1.0 separately. Uninstallation of Third Party Tool 1.0 Apple "
         "Package (pkg) is not supported at the moment."},
        {"TP_UNKNOWN",
         "applePackage",
         {{"UninstallerType", "script"}, {"path", "/x"}},
         0,
         LogLevel::Warn,
         "DW011: Please uninstall  separately. Uninstallation of  Apple Package (pkg) is not supported at the "
         "moment."},
        {"TP_APP",
         "application",
         {{"UninstallerType", "application"}},
         1,
         LogLevel::Error,
         "DW011: TP_APP : Uninstallation of third party payload is not supported; failing..."},
        {"TP_APP", "qarn1", {}, 1, LogLevel::Error, "DB008: Unable to read properties for uninstall operation."},
    };
    for (const Case& c : cases) {
        OwnedOperation op;
        op->description = c.description;
        int exitStatus = -7;
        EXPECT_EQ(UninstallThirdPartyPayload(c.code, c.kind, "", "", {}, op.get(), exitStatus), c.result) << c.logged;
        EXPECT_TRUE(op->Logged(c.level, c.logged)) << c.logged;
        EXPECT_EQ(op->Succeeded(), c.result == 0) << c.logged;
        // On success the preset -7 must have been replaced by 0. After a failure the exit status
        // is not checked.
        if (c.result == 0) {
            EXPECT_EQ(exitStatus, 0);
        }
    }
    // With properties recorded, the call gets past the database error of the last row and reaches
    // the refusal of the kind itself. The old version makes no difference here, although a repair
    // would let it pass with a warning.
    RecordInDatabase("TP_QARN", {{"setupVersion", "0.0.10.0"}});
    OwnedOperation qarn;
    int exitStatus = -7;
    EXPECT_EQ(UninstallThirdPartyPayload("TP_QARN", "qarn1", "", "", {}, qarn.get(), exitStatus), 1);
    EXPECT_TRUE(qarn->Logged(LogLevel::Error, "DW011: UninstallThirdPartyPayload is not supported"));
}

TEST_F(ThirdParty, TokensOfEveryArgumentAreExpanded)
{
    Strings arguments = {"installdir", "[INSTALLDIR]/bin", "[UNKNOWN_KEY]", "plain"};
    // Works on the list in place. Only a name in brackets is a token, so the plain word installdir
    // stays, and an unknown token is left as it stands without making the call fail.
    EXPECT_TRUE(ExpandPropertyTokensInList({{"INSTALLDIR", "/Applications/Tool"}}, arguments));
    EXPECT_EQ(arguments, (Strings{"installdir", "/Applications/Tool/bin", "[UNKNOWN_KEY]", "plain"}));
}

}  // namespace
