#pragma once
// Distributed notifications, posted and observed by name across processes.
// They travel as signals on the session message bus (D-Bus, through GIO's
// GDBus); the bus daemon stamps each signal with its sender, whose user the
// observer asks the daemon for.
#include <sys/types.h>
#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace compat {

struct DistributedNotification {
    std::string name;
    std::string object;
    std::map<std::string, std::string> userInfo;
    uid_t senderUid = 0;  // as the bus daemon knows the sender
};

// Posts the notification to every observer of its name on the session bus.
// False when no bus can be reached or a text is not UTF-8. An observer checks
// the poster's user after the signal arrives, so a poster that disconnects at
// once may be refused; posters stay connected until their process ends.
bool PostDistributedNotification(const std::string& name, const std::string& object,
                                 const std::map<std::string, std::string>& userInfo = {});

// Observes one notification name, and only the given object when that is not
// empty. Only notifications posted by root or by the console user reach the
// handler. The handler runs on the thread that made the observer, while that
// thread runs its loop (RunLoopFor). Once the constructor returns, the bus
// knows the observer: whatever is posted afterwards reaches it.
class NotificationObserver {
public:
    using Handler = std::function<void(const DistributedNotification&)>;

    NotificationObserver(std::string name, std::string object, Handler handler);
    ~NotificationObserver();
    NotificationObserver(const NotificationObserver&) = delete;
    NotificationObserver& operator=(const NotificationObserver&) = delete;

    // False when no bus could be reached; such an observer never fires.
    bool IsObserving() const { return subscription_ != 0; }

private:
    struct State;
    void* connection_ = nullptr;  // GDBusConnection, one reference
    unsigned subscription_ = 0;
};

// Runs the calling thread's main loop for the given time, so that observers
// made on this thread are served.
void RunLoopFor(std::chrono::milliseconds duration);

// Gives the calling thread a run loop of its own for the object's life:
// observers made on the thread are served by its RunLoopFor, which then never
// dispatches what belongs to the main thread's loop (a window toolkit's).
class ThreadRunLoop {
public:
    ThreadRunLoop();
    ~ThreadRunLoop();
    ThreadRunLoop(const ThreadRunLoop&) = delete;
    ThreadRunLoop& operator=(const ThreadRunLoop&) = delete;

private:
    void* context_;  // GMainContext
};

}  // namespace compat
