// Distributed notifications over a private message bus, posted and observed
// by real processes running as different users.

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "TestSupport.h"
#include "compat/ConsoleUser.h"
#include "compat/Notifications.h"

namespace {

// Checks that a posted notification reaches an observer with its name, object, user data and
// sender uid, and that unwanted ones are dropped. Each delivery test sets up its observer first,
// then posts, then runs this thread's loop, during which the observer's callback records what
// came. Where another uid or a fresh bus connection matters, the helper program posts or observes
// in a child process and reports through lines on its output.
auto* const gBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

constexpr const char* kName = "com.velmo.test.notification";

// Runs this thread's loop until the count reaches the goal or the time ends.
void RunUntil(const int& count, int goal, std::chrono::milliseconds limit)
{
    // The callback raises count while the loop runs, and the reference lets this check see it
    // after each 20 ms slice. Reaching the limit is not reported, so callers must check the result
    // themselves.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (count < goal && std::chrono::steady_clock::now() < deadline)
        compat::RunLoopFor(std::chrono::milliseconds(20));
}

}  // namespace

TEST(Notifications, PostedNotificationReachesAnObserverWithItsData)
{
    std::vector<compat::DistributedNotification> seen;
    int count = 0;
    compat::NotificationObserver observer(kName, "", [&](const compat::DistributedNotification& n) {
        seen.push_back(n);
        ++count;
    });
    ASSERT_TRUE(observer.IsObserving());
    ASSERT_TRUE(compat::PostDistributedNotification(kName, "com.velmo.sender", {{"launch_status", "0"}, {"k", "v w"}}));
    RunUntil(count, 1, std::chrono::seconds(3));
    // Fatal on a mismatch, because the lines below index seen[0].
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, kName);
    EXPECT_EQ(seen[0].object, "com.velmo.sender");
    EXPECT_EQ(seen[0].userInfo, (std::map<std::string, std::string>{{"launch_status", "0"}, {"k", "v w"}}));
    EXPECT_EQ(seen[0].senderUid, geteuid());
}

TEST(Notifications, ObserverFiltersByNameAndObject)
{
    std::vector<std::string> seen;
    int count = 0;
    compat::NotificationObserver observer(kName, "objA", [&](const compat::DistributedNotification& n) {
        seen.push_back(n.name + "/" + n.object);
        ++count;
    });
    ASSERT_TRUE(observer.IsObserving());
    // The three near misses (wrong object, wrong name, longer name with the same prefix) go out
    // before the match, so a leak would show up beside it in seen.
    EXPECT_TRUE(compat::PostDistributedNotification(kName, "objB"));
    EXPECT_TRUE(compat::PostDistributedNotification("com.velmo.test.other", "objA"));
    EXPECT_TRUE(compat::PostDistributedNotification(std::string(kName) + ".suffix", "objA"));
    EXPECT_TRUE(compat::PostDistributedNotification(kName, "objA"));
    RunUntil(count, 1, std::chrono::seconds(3));
    // RunUntil stops at the first arrival; this extra time lets a wrongly delivered one still come
    // in.
    compat::RunLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(seen, std::vector<std::string>{std::string(kName) + "/objA"});
}

TEST(Notifications, NothingArrivesAfterTheObserverIsGone)
{
    int count = 0;
    {
        compat::NotificationObserver observer(kName, "", [&](const compat::DistributedNotification&) { ++count; });
        ASSERT_TRUE(observer.IsObserving());
    }
    EXPECT_TRUE(compat::PostDistributedNotification(kName, "x"));
    compat::RunLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(count, 0);
}

TEST(Notifications, OnlyRootAndTheConsoleUserAreHeard)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to post as other users";
    const passwd* daemonUser = getpwnam("daemon");
    ASSERT_NE(daemonUser, nullptr);
    ScopedEnv console("ZCOMPAT_CONSOLE_USER", std::string("daemon"));

    struct Case {
        uid_t poster;
        bool heard;
    };
    // Uid 65534 is tried both before and after the accepted senders, so a refusal is also checked
    // once others have been heard.
    const Case cases[] = {{65534, false}, {0, true}, {daemonUser->pw_uid, true}, {65534, false}};
    for (const Case& c : cases) {
        std::vector<uid_t> senders;
        int count = 0;
        compat::NotificationObserver observer(kName, "", [&](const compat::DistributedNotification& n) {
            senders.push_back(n.senderUid);
            ++count;
        });
        ASSERT_TRUE(observer.IsObserving());
        // The helper changes its uid for good, so each case needs its own process. It stays on the
        // bus after "posted" until its input ends, which keeps the sender known while the observer
        // handles the message.
        TestChild poster({kHelper, "post", std::to_string(c.poster), kName, "obj"});
        ASSERT_EQ(poster.readLine(), "posted") << "poster uid " << c.poster;
        // A refused post never raises count, so that case runs its full 500 ms.
        RunUntil(count, 1, std::chrono::milliseconds(c.heard ? 3000 : 500));
        if (c.heard)
            EXPECT_EQ(senders, std::vector<uid_t>{c.poster});
        else
            EXPECT_TRUE(senders.empty()) << "poster uid " << c.poster;
    }
}

TEST(Notifications, ObserverInAnotherProcess)
{
    TestChild observer({kHelper, "observe", kName, "com.velmo.installer.bootstrapper", "3000"});
    // Posting before this line could lose the notification, as the child might not be observing
    // yet.
    ASSERT_EQ(observer.readLine(), "observing");
    ASSERT_TRUE(
        compat::PostDistributedNotification(kName, "com.velmo.installer.bootstrapper", {{"launch_status", "0"}}));
    EXPECT_EQ(observer.readLine(), std::string("got ") + kName + " com.velmo.installer.bootstrapper " +
                                       std::to_string(geteuid()) + " launch_status=0");
}

TEST(Notifications, BadTextAndMissingBusAreRefused)
{
    // The byte 0xff never occurs in UTF-8, and 0xc3 below starts a two-byte character whose second
    // byte is absent.
    EXPECT_FALSE(compat::PostDistributedNotification("bad\xff", "obj"));
    EXPECT_FALSE(compat::PostDistributedNotification(kName, "obj", {{"k", "\xc3"}}));

    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/bus"));
    // Uid 0 makes the helper skip the user change, so this also works without root.
    TestChild poster({kHelper, "post", "0", kName, "obj"});
    EXPECT_EQ(poster.readLine(), "failed");
    TestChild observer({kHelper, "observe", kName, "", "10"});
    EXPECT_EQ(observer.readLine(), "no-bus");
}
