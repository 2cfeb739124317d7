// Native utilities: home folders through the platform layer's console user,
// the case policy, folder removal, and quitting the notifier instances over a
// real message bus with real child processes.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include "TestSupport.h"
#include "bootstrapper/support/FileLogger.h"
#include "bootstrapper/support/NativeUtils.h"
#include "bootstrapper/support/VLBLock.h"
#include "compat/Notifications.h"

namespace {

// Registered while globals are initialised, before the tests run, so the bus is up for the first
// test. GoogleTest owns the object and deletes it, so nothing here may do so.
auto* const gBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// getpwuid answers with static storage that a later call may overwrite, so the folder is copied
// into a string at once. An unknown user gives an empty string.
std::string PasswdHome(uid_t uid)
{
    const passwd* pw = getpwuid(uid);
    return pw ? pw->pw_dir : "";
}

// A compat root of our own with the console user "daemon", whose home folder
// (and the log in it) lies below the root.
class NativeUtilsTest : public ::testing::Test {
protected:
    // The console user must be in place before instance() is first called, because the logger
    // takes its home folder then. The null name keeps setLevel from writing records of its own.
    void SetUp() override
    {
        ASSERT_FALSE(daemon_.home.empty());
        FileLogger::setLevel(FileLogger::instance(), FileLogger::Info, nullptr);
    }
    // Ends the logger while daemon_ still exists, since members are destroyed only after TearDown.
    void TearDown() override { FileLogger::shutdown(); }

    std::string LogPath() const { return daemon_.home + "/Library/Logs/Nimbo.log"; }

    DaemonAtConsole daemon_;
};

}  // namespace

TEST_F(NativeUtilsTest, HomeFoldersOfConsoleAndCurrentUser)
{
    // Home folders from the password database are placed below the compat root, so the root's path
    // goes in front.
    const std::string currentHome = daemon_.root.path() + PasswdHome(geteuid());
    std::string home = "unchanged";
    EXPECT_TRUE(consoleUserHomeFolder(home));
    EXPECT_EQ(home, daemon_.home) << "the console user's, not the process's";
    EXPECT_TRUE(currentUserHomeFolder(home));
    EXPECT_EQ(home, currentHome);

    // Nobody at the console: the effective user's own home folder.
    ScopedEnv nobodyThere("ZCOMPAT_CONSOLE_USER", std::string());
    EXPECT_TRUE(consoleUserHomeFolder(home));
    EXPECT_EQ(home, currentHome);
}

TEST_F(NativeUtilsTest, VolumeCaseSensitivityFollowsThePolicy)
{
    // A case gives the policy's setting, the path, the expected return value and the flag expected
    // afterwards. With no policy set, an existing path succeeds with false, that is, not
    // case-sensitive.
    struct Case {
        std::optional<std::string> policy;
        std::string path;
        bool answer;
        bool flag;
    };
    const std::string existing = daemon_.root.path();
    const std::string missing = daemon_.root / "no/such/folder";
    const Case cases[] = {
        {std::nullopt, existing, true, false},        {std::string("yes"), existing, true, true},
        {std::string("probe"), existing, true, true},  // Linux file systems keep case
        {std::nullopt, missing, false, true},         {std::string("yes"), missing, false, false},
    };
    for (const Case& c : cases) {
        ScopedEnv policy("ZCOMPAT_CASE_SENSITIVE", c.policy);
        // Start from the opposite of a success's flag: a failure must leave it.
        bool flag = !c.flag;
        // For a failure the flag starts at the expected value, so any write that changes it shows.
        // The missing path with no policy, for example, starts with true and must end with true.
        if (!c.answer)
            flag = c.flag;
        EXPECT_EQ(isVolumeCaseSensitive(c.path, flag), c.answer) << c.path << " " << c.policy.value_or("unset");
        EXPECT_EQ(flag, c.flag) << c.path << " " << c.policy.value_or("unset");
    }
}

TEST_F(NativeUtilsTest, DeleteFolderIfEmpty)
{
    const std::string work = daemon_.root / "work";
    std::filesystem::create_directories(work);
    // make builds each case's entry just before the call, because the cases share one work folder.
    // An empty logged means that the call must write no record.
    struct Case {
        const char* what;
        std::function<std::string()> make;  // answers the path to pass
        bool removed;
        std::string logged;  // the log body, with the path standing for %s
        bool pathStays;
    };
    const std::vector<Case> cases = {
        {"empty folder",
         [&] {
             std::filesystem::create_directory(work + "/empty");
             return work + "/empty";
         },
         true, "", false},
        {"hidden file only",
         [&] {
             std::filesystem::create_directory(work + "/hidden");
             WriteFile(work + "/hidden/.DS_Store", "x");
             return work + "/hidden";
         },
         false, "[INFO] Native-Utils - utilDeleteFolderIfEmpty.Files exist at path. %s.", true},
        {"missing", [&] { return work + "/missing"; }, false,
         "[WARN] Native-Utils - utilDeleteFolderIfEmpty.Not a directory: %s.", false},
        {"plain file",
         [&] {
             WriteFile(work + "/file", "x");
             return work + "/file";
         },
         false, "[WARN] Native-Utils - utilDeleteFolderIfEmpty.Not a directory: %s.", true},
        {"link to an empty folder",
         [&] {
             // The link passes as a directory because that test follows it, but removing the link
             // as a directory fails. Hence this case logs a failed removal and not the warning of
             // a plain file.
             std::filesystem::create_directory(work + "/target");
             std::filesystem::create_directory_symlink(work + "/target", work + "/link");
             return work + "/link";
         },
         false, "[WARN] Native-Utils - utilDeleteFolderIfEmpty.Could not remove path:%s Error:Not a directory.", true},
    };
    for (const Case& c : cases) {
        // The log grows over all the cases, so each compares with the count taken before its own
        // call.
        const std::size_t before = LogBodies(LogPath()).size();
        const std::string path = c.make();
        EXPECT_EQ(utilDeleteFolderIfEmpty(path), c.removed) << c.what;
        std::error_code ec;
        // symlink_status looks at the entry itself. Following the link would answer for the target
        // and not show whether the link was removed.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path, ec)), c.pathStays) << c.what;
        const std::vector<std::string> bodies = LogBodies(LogPath());
        if (c.logged.empty()) {
            EXPECT_EQ(bodies.size(), before) << c.what;
        } else {
            ASSERT_EQ(bodies.size(), before + 1) << c.what;
            std::string expected = c.logged;
            expected.replace(expected.find("%s"), 2, path);
            EXPECT_EQ(bodies.back(), expected);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(work + "/target")) << "a link's target is never touched";
}

TEST_F(NativeUtilsTest, NoNotifierRunningPostsNothing)
{
    int seen = 0;
    // Listens for the request to quit, so that the test can prove that none was sent when no
    // notifier holds its lock.
    compat::NotificationObserver observer(kNotifierTerminateNotification, "",
                                          [&](const compat::DistributedNotification&) { ++seen; });
    ASSERT_TRUE(observer.IsObserving());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(closeNonDeploymentWorkflows());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Notifications arrive only while the run loop runs. Without this time a request that had been
    // sent would go unseen, and the count of 0 would prove nothing.
    compat::RunLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(seen, 0);
}

TEST_F(NativeUtilsTest, NotifierThatQuitsEndsTheWait)
{
    TestChild notifier({kHelper, "notifier"});
    // The child must hold its lock before the call. Otherwise closeNonDeploymentWorkflows would
    // find no notifier and return without asking.
    ASSERT_EQ(notifier.readLine(), "held");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(closeNonDeploymentWorkflows());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The child's replies show the order: it was asked first and released its lock afterwards. The
    // wait thus ended because of the request and not by chance.
    EXPECT_EQ(notifier.readLine(), "asked");
    EXPECT_EQ(notifier.readLine(), "released");
    for (const std::string& body : LogBodies(LogPath()))
        EXPECT_EQ(body.find("[FATAL]"), std::string::npos) << body;
}

TEST_F(NativeUtilsTest, NotifierThatStaysFailsAfterTheWait)
{
    TestChild notifier({kHelper, "stubborn-notifier"});
    ASSERT_EQ(notifier.readLine(), "held");
    const auto start = std::chrono::steady_clock::now();
    // Passes a short wait so that the test need not sit through the default one. The function must
    // use all of it before it gives up, which the lower limit below checks.
    EXPECT_FALSE(closeNonDeploymentWorkflows(std::chrono::milliseconds(1000)));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(notifier.readLine(), "asked");
    const std::vector<std::string> bodies = LogBodies(LogPath());
    ASSERT_FALSE(bodies.empty());
    // The failure must also be the last record in the log, at the Fatal level, besides the false
    // that the caller gets.
    EXPECT_EQ(bodies.back(), "[FATAL] Native-Utils - Error Failed to close all Non Deployment Workflows ...");
}
