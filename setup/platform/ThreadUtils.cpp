#include "setup/platform/ThreadUtils.h"


#include <chrono>
#include <thread>

namespace ThreadUtils {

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
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return true;
}

} // namespace ThreadUtils
