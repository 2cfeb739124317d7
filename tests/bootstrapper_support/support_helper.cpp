// Helper program for the bootstrapper support tests: holds locks, writes log
// lines, posts and observes notifications, in a process of its own.
//
//   deployment <id>            take a single-holder lock; "held" or "busy"
//   setup-named <name>         take Setup's named lock; "held" or "busy"
//   slot <id> <scope>          take one slot of a 255-slot counting lock
//   logmutex <home>            attach to the log-file lock; "open"/"failed"
//   logmutex-hold <home>       attach and take the log-file mutex; "held"
//   log <home> <count> <tag>   write count INFO lines through a FileLogger
//   notifier                   hold a notifier slot, quit when asked to
//   stubborn-notifier          hold a notifier slot, ignore the request
//   post <uid> <name> <object> post a notification as that user
//   observe <name> <object> <ms>  print notifications for that long
//
// Commands that hold something print their answer, then wait: a line "go"
// (where noted), "unlock", or the end of standard input ends them.

#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "bootstrapper/support/FileLogger.h"
#include "bootstrapper/support/NativeUtils.h"
#include "bootstrapper/support/VLBLock.h"
#include "compat/Notifications.h"
#include "setup/platform/NamedLock.h"

namespace {

void Say(const std::string& text)
{
    std::cout << text << std::endl;
}

// Blocks until a line arrives; false at the end of input.
bool NextLine(std::string& line)
{
    return static_cast<bool>(std::getline(std::cin, line));
}

void WaitForEnd()
{
    std::string line;
    while (NextLine(line)) {
    }
}

bool DropTo(uid_t uid)
{
    if (uid == 0)
        return true;
    return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

int Deployment(std::uint32_t id)
{
    std::string line;
    // Start together with the others: wait for "go" first.
    if (!NextLine(line))
        return 1;
    VLBSystemLevelDeploymentLock lock(id);
    Say(lock.lock() ? "held" : "busy");
    while (NextLine(line)) {
        if (line == "unlock")
            Say(lock.unlock() ? "unlocked" : "failed");
    }
    return 0;
}

int SetupNamed(const std::string& name)
{
    std::shared_ptr<NamedLock> lock;
    Say(NamedLock::TryCreate(name, lock) ? "held" : "busy");
    WaitForEnd();
    return 0;
}

int Slot(std::uint32_t id, int scope)
{
    std::string line;
    if (!NextLine(line))
        return 1;
    VLBSemaphoreLock lock(id, kWorkflowLockSlots, scope);
    if (lock.isInert()) {
        Say("inert");
        return 1;
    }
    Say(lock.lock() ? "held" : "busy");
    while (NextLine(line)) {
        if (line == "unlock")
            Say(lock.unlock() ? "unlocked" : "failed");
    }
    return 0;
}

int LogMutex(const std::string& home, bool take)
{
    std::string line;
    if (!NextLine(line))
        return 1;
    LogFileLock lock;
    if (!lock.open(home, LogFileLockProjectId)) {
        Say("failed");
        return 1;
    }
    if (take)
        Say(lock.lock(std::chrono::seconds(5)) ? "held" : "failed");
    else
        Say("open");
    while (NextLine(line)) {
        if (line == "close")
            Say(lock.close() ? "closed" : "failed");
    }
    return 0;
}

int Log(const std::string& home, int count, const std::string& tag)
{
    std::string line;
    if (!NextLine(line))
        return 1;
    FileLogger logger(home, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
    FileLogger::setLevel(&logger, FileLogger::Info, nullptr);
    const std::string filler(300, tag.empty() ? 'x' : tag[0]);
    for (int i = 0; i < count; ++i)
        FileLogger::info(&logger, "Setup", "%s %d %s", tag.c_str(), i, filler.c_str());
    Say("done");
    return 0;
}

int Notifier(bool obey)
{
    VLBSemaphoreLock lock(NotifierInstanceLockId, kWorkflowLockSlots, 0);
    if (!lock.lock()) {
        Say("busy");
        return 1;
    }
    bool asked = false;
    compat::NotificationObserver observer(kNotifierTerminateNotification, kNotifierObject,
                                          [&](const compat::DistributedNotification&) { asked = true; });
    if (!observer.IsObserving()) {
        Say("no-bus");
        return 1;
    }
    Say("held");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        compat::RunLoopFor(std::chrono::milliseconds(50));
        if (asked) {
            Say("asked");
            asked = false;
            if (obey) {
                // Linger a little, as a quitting program does.
                compat::RunLoopFor(std::chrono::milliseconds(300));
                lock.unlock();
                Say("released");
                WaitForEnd();
                return 0;
            }
        }
    }
    return 0;
}

int Post(uid_t uid, const std::string& name, const std::string& object)
{
    if (!DropTo(uid)) {
        Say("cannot-drop");
        return 1;
    }
    const bool ok = compat::PostDistributedNotification(name, object, {{"poster", std::to_string(uid)}});
    Say(ok ? "posted" : "failed");
    // Stay on the bus while observers ask who we are.
    WaitForEnd();
    return ok ? 0 : 1;
}

int Observe(const std::string& name, const std::string& object, int ms)
{
    compat::NotificationObserver observer(name, object, [](const compat::DistributedNotification& n) {
        std::string text = "got " + n.name + " " + n.object + " " + std::to_string(n.senderUid);
        for (const auto& [k, v] : n.userInfo)
            text += " " + k + "=" + v;
        Say(text);
    });
    Say(observer.IsObserving() ? "observing" : "no-bus");
    compat::RunLoopFor(std::chrono::milliseconds(ms));
    Say("end");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    auto arg = [&](int i) { return std::string(i < argc ? argv[i] : ""); };
    auto number = [&](int i) { return static_cast<std::uint32_t>(std::strtoul(arg(i).c_str(), nullptr, 0)); };
    if (command == "deployment")
        return Deployment(number(2));
    if (command == "setup-named")
        return SetupNamed(arg(2));
    if (command == "slot")
        return Slot(number(2), static_cast<int>(number(3)));
    if (command == "logmutex")
        return LogMutex(arg(2), false);
    if (command == "logmutex-hold")
        return LogMutex(arg(2), true);
    if (command == "log")
        return Log(arg(2), static_cast<int>(number(3)), arg(4));
    if (command == "notifier")
        return Notifier(true);
    if (command == "stubborn-notifier")
        return Notifier(false);
    if (command == "post")
        return Post(static_cast<uid_t>(number(2)), arg(3), arg(4));
    if (command == "observe")
        return Observe(arg(2), arg(3), static_cast<int>(number(4)));
    std::cerr << "unknown command\n";
    return 2;
}
