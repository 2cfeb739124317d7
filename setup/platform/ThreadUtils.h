#pragma once

#include <memory>

// Platform services of worker threads.
namespace ThreadUtils {

// Per-thread platform object, made when a worker starts and destroyed when it
// ends. Linux has no autorelease pool to hold, so it only marks the span.
class ThreadPlatformStorage {
public:
    class ThreadPlatformStorageImpl {
    public:
        ThreadPlatformStorageImpl() = default;
        virtual ~ThreadPlatformStorageImpl() = default;
    };

    ThreadPlatformStorage();
    ~ThreadPlatformStorage();
    ThreadPlatformStorage(const ThreadPlatformStorage&) = delete;
    ThreadPlatformStorage& operator=(const ThreadPlatformStorage&) = delete;

private:
    std::unique_ptr<ThreadPlatformStorageImpl> impl_;
};

ThreadPlatformStorage* CreateThreadPlatformStorage();
// Accepts null.
void DestroyThreadPlatformStorage(ThreadPlatformStorage* storage);

// Sleeps the calling thread for the given milliseconds.
void Sleep(unsigned milliseconds);

// The main thread's turn of waiting: there is no event loop to run here, so it
// is a timed wait of the whole span. Always true.
bool RunLoop(unsigned seconds);

} // namespace ThreadUtils
