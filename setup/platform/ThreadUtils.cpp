#include "setup/platform/ThreadUtils.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ThreadUtils {

namespace {

struct RunLoopWake {
    std::mutex mutex;
    std::condition_variable condition;
    bool pending = false;
};

// Never destroyed: detached workers may still wake it while the process exits.
RunLoopWake& Wake()
{
    static RunLoopWake* wake = new RunLoopWake;
    return *wake;
}

}  // namespace

ThreadPlatformStorage::ThreadPlatformStorage() : impl_(std::make_unique<ThreadPlatformStorageImpl>()) {}

ThreadPlatformStorage::~ThreadPlatformStorage() = default;

ThreadPlatformStorage* CreateThreadPlatformStorage()
{
    return new ThreadPlatformStorage();
}

void DestroyThreadPlatformStorage(ThreadPlatformStorage* storage)
{
    delete storage;
}

void Sleep(unsigned milliseconds)
{
    // usleep takes at most a second on some systems; sleep_for has no limit.
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<unsigned long long>(milliseconds) * 1000));
}

bool RunLoop(unsigned seconds)
{
    RunLoopWake& wake = Wake();
    std::unique_lock<std::mutex> lock(wake.mutex);
    wake.condition.wait_for(lock, std::chrono::seconds(seconds), [&] { return wake.pending; });
    wake.pending = false;
    return true;
}

bool RunLoopWholeSpan(unsigned seconds)
{
    RunLoopWake& wake = Wake();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::unique_lock<std::mutex> lock(wake.mutex);
    while (std::chrono::steady_clock::now() < end) {
        wake.condition.wait_until(lock, end);
        wake.pending = false;
    }
    return true;
}

void WakeRunLoop()
{
    RunLoopWake& wake = Wake();
    {
        std::lock_guard<std::mutex> lock(wake.mutex);
        wake.pending = true;
    }
    wake.condition.notify_all();
}

}  // namespace ThreadUtils
