#pragma once
// Platform services of worker threads, and the main thread's wakeable wait.

#include <memory>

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

// The main thread's turn of waiting: it ends as soon as WakeRunLoop is
// called, or after the span at the latest. A wake that came while nobody was
// waiting ends the next turn at once, so a wake between the caller's last look
// and its wait is never lost; each turn takes up what woke it. Always true.
bool RunLoop(unsigned seconds);

// A turn of the main thread's run loop over the whole span, for the pauses
// that give the parent time to read: what wakes the run loop meanwhile is
// taken up, and the turn ends only when the span is over. Always true.
bool RunLoopWholeSpan(unsigned seconds);

// Ends the main thread's current turn of RunLoop, or its next one when none is
// running. Callable from any thread; the layers above call it when something
// the main thread waits for has happened (a worker ended, a request was
// posted, a control packet arrived).
void WakeRunLoop();

}  // namespace ThreadUtils
