// app-manager: a stand-in of the suite's application-manager program, which
// the Bootstrapper starts after the core-package install of a window run. The
// core package places it as <folder>/<name>.app/Contents/MacOS/<name> below
// the package-install library's target location.
//
// While it runs it holds one slot of each of the two counting locks of the
// application manager (System V sets keyed by "/tmp": the non-deployment
// workflow lock 8744545 and the notifier instance lock 77445459, 255 slots
// each), posts the launch-status notification
// "com.velmo.installer.zux.launch_status" (object
// "com.velmo.installer.bootstrapper", user info launch_status) once its
// "window" is up, and quits on "com.velmo.installer.ovu.ndw.closeall_notification"
// or "com.velmo.velmo_rigwell.RVMNotifier.TerminateInstance_Notification".
//
// Beside the executable:
//   <executable>.arguments  every run appends its arguments, one a line, then
//                           "ready" once the locks are held and the status
//                           posted, and "quit <reason>" at the end
//   <executable>.behaviour  chosen behaviour, lines "key=value":
//     status=TEXT    the launch_status value to post (default "0")
//     post=0         post no launch status at all
//     linger=MS      quit by itself after MS milliseconds (default 120000)
#include <sys/ipc.h>
#include <sys/sem.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "compat/Bundle.h"
#include "compat/Notifications.h"

namespace {

constexpr key_t kNonDeploymentWorkflowLockId = 8744545;
constexpr key_t kNotifierInstanceLockId = 77445459;
constexpr int kSlots = 255;

// One slot of a counting lock: semaphore 0 counts free slots, semaphore 1 the
// attached objects. Every operation carries SEM_UNDO, so a killed stand-in
// leaves nothing taken.
class CountingSlot {
public:
    explicit CountingSlot(key_t projectId)
    {
        const key_t key = ftok("/tmp", projectId);
        if (key == -1)
            return;
        id_ = semget(key, 0, 0);
        semid_ds info{};
        if (id_ != -1 && (semctl(id_, 0, IPC_STAT, &info) != 0 || info.sem_nsems != 2)) {
            id_ = -1;  // another lock's set under the same key (ftok keeps 8 bits of the id)
            return;
        }
        if (id_ == -1) {
            id_ = semget(key, 2, IPC_CREAT | 0666);
            if (id_ == -1 || semctl(id_, 0, SETVAL, kSlots) == -1) {
                id_ = -1;
                return;
            }
        }
        sembuf attach{1, 1, SEM_UNDO};
        if (semop(id_, &attach, 1) != 0) {
            id_ = -1;
            return;
        }
        sembuf take{0, -1, static_cast<short>(SEM_UNDO | IPC_NOWAIT)};
        held_ = semop(id_, &take, 1) == 0;
    }
    ~CountingSlot()
    {
        if (id_ == -1)
            return;
        if (held_) {
            sembuf give{0, 1, SEM_UNDO};
            semop(id_, &give, 1);
        }
        sembuf detach{1, -1, static_cast<short>(SEM_UNDO | IPC_NOWAIT)};
        if (semop(id_, &detach, 1) == 0 && semctl(id_, 1, GETVAL) == 0)
            semctl(id_, 0, IPC_RMID);
    }
    bool held() const { return held_; }

private:
    int id_ = -1;
    bool held_ = false;
};

std::map<std::string, std::string> Behaviour(const std::string& executable)
{
    std::map<std::string, std::string> values;
    std::ifstream in(executable + ".behaviour");
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string executable = compat::ExecutablePath();
    std::ofstream record(executable + ".arguments", std::ios::app);
    for (int i = 1; i < argc; ++i)
        record << argv[i] << '\n';
    record.flush();

    const auto behaviour = Behaviour(executable);
    const auto value = [&](const std::string& key, const std::string& fallback) {
        const auto it = behaviour.find(key);
        return it == behaviour.end() ? fallback : it->second;
    };

    auto workflow = std::make_unique<CountingSlot>(kNonDeploymentWorkflowLockId);
    auto notifier = std::make_unique<CountingSlot>(kNotifierInstanceLockId);

    std::atomic<bool> quit{false};
    std::string reason = "linger";
    auto onClose = [&](const compat::DistributedNotification& n) {
        reason = n.name;
        quit = true;
    };
    compat::NotificationObserver closeAll("com.velmo.installer.ovu.ndw.closeall_notification", "", onClose);
    compat::NotificationObserver terminate("com.velmo.velmo_rigwell.RVMNotifier.TerminateInstance_Notification", "",
                                           onClose);

    if (value("post", "1") != "0")
        compat::PostDistributedNotification("com.velmo.installer.zux.launch_status", "com.velmo.installer.bootstrapper",
                                            {{"launch_status", value("status", "0")}});
    record << "ready" << (workflow->held() && notifier->held() ? "" : " without-locks") << '\n';
    record.flush();

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stol(value("linger", "120000")));
    while (!quit && std::chrono::steady_clock::now() < deadline)
        compat::RunLoopFor(std::chrono::milliseconds(100));
    // The slots go back before "quit" is written, so a reader of the record
    // finds them free.
    workflow.reset();
    notifier.reset();
    record << "quit " << reason << '\n';
    return 0;
}
