#pragma once

// Worker threads whose liveness is read through the run mutex they hold, with
// a status record of a chosen type guarded by a status mutex.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "setup/platform/ThreadUtils.h"

// What a stopping worker needs of the user-interface request manager: the
// release of the requests its worker still waits on.
class UIRequestReleaser {
public:
    virtual ~UIRequestReleaser() = default;
    // Releases every pending request posted under the owner identity.
    virtual bool ReleaseThreadRequests(int owner) = 0;
};

// Messages to a worker.
enum QARNMessage : int {
    QARNMessageTerminate = 0,
};

class QARNThreadInterface {
public:
    QARNThreadInterface() = default;
    QARNThreadInterface(const QARNThreadInterface&) = delete;
    QARNThreadInterface& operator=(const QARNThreadInterface&) = delete;
    virtual ~QARNThreadInterface() = default;

    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    virtual bool Pause() = 0;
    virtual bool Resume() = 0;
};

template <typename State>
class QARNThread : public QARNThreadInterface {
public:
    struct ThreadStatusInternal {
        State state{};
        bool stopRequested = false;
        bool paused = false;
    };

    QARNThread() = default;
    // The owner keeps the object until the worker has ended (IsRunning false).
    ~QARNThread() override = default;

    void SetUIRequestManager(UIRequestReleaser* manager) { uiRequestManager_ = manager; }
    UIRequestReleaser* GetUIRequestManager() const { return uiRequestManager_; }

    // The identity under which this thread's worker posts user-interface
    // requests; 0 means none, and then Stop releases nothing.
    void SetUIRequestOwner(int owner)
    {
        std::lock_guard<std::mutex> lock(uiRequestMutex_);
        uiRequestOwner_ = owner;
    }

    bool IsRunning()
    {
        std::unique_lock<std::mutex> lock(runMutex_, std::try_to_lock);
        if (!lock.owns_lock())
            return true;
        return starting_.load();
    }

    bool GetStatus(State& out)
    {
        try {
            std::lock_guard<std::mutex> lock(statusMutex_);
            out = status_.state;
            return true;
        } catch (...) {
            return false;
        }
    }

    bool Start() override
    {
        if (IsRunning() && !Stop())
            return false;
        try {
            {
                std::lock_guard<std::mutex> lock(statusMutex_);
                status_ = ThreadStatusInternal();
            }
            starting_ = false;
            starting_ = true;
            std::thread worker(QARNThreadFunctorDelegate{this});
            worker.detach();
            return true;
        } catch (...) {
            starting_ = false;
            return false;
        }
    }

    bool Stop() override
    {
        bool paused = false;
        try {
            std::lock_guard<std::mutex> lock(statusMutex_);
            status_.stopRequested = true;
            paused = status_.paused;
        } catch (...) {
            return false;
        }
        if (paused)
            Resume();
        try {
            while (IsRunning()) {
                {
                    std::lock_guard<std::mutex> lock(uiRequestMutex_);
                    if (uiRequestOwner_ != 0 && uiRequestManager_ != nullptr)
                        uiRequestManager_->ReleaseThreadRequests(uiRequestOwner_);
                }
                std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(1));
            }
        } catch (...) {
            return false;
        }
        return true;
    }

    bool Pause() override
    {
        if (!IsRunning())
            return false;
        try {
            std::lock_guard<std::mutex> lock(statusMutex_);
            if (status_.stopRequested)
                return false;
            status_.paused = true;
            return true;
        } catch (...) {
            return false;
        }
    }

    bool Resume() override
    {
        if (!IsRunning())
            return false;
        try {
            std::lock_guard<std::mutex> lock(statusMutex_);
            if (!status_.paused)
                return false;
            status_.paused = false;
            resume_.notify_all();
            return true;
        } catch (...) {
            return false;
        }
    }

    // The flags are cooperative: a worker reads them when it chooses to.
    bool IsStopRequested()
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        return status_.stopRequested;
    }

    bool IsPaused()
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        return status_.paused;
    }

protected:
    // The work of the thread, on the worker.
    virtual void Run() = 0;

    // Copies a whole state into the status record.
    bool PublishState(const State& state)
    {
        try {
            std::lock_guard<std::mutex> lock(statusMutex_);
            status_.state = state;
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    struct QARNThreadFunctorDelegate {
        QARNThread* thread;
        void operator()() const
        {
            {
                std::lock_guard<std::mutex> lock(thread->runMutex_);
                thread->starting_ = false;
                thread->Run();
            }
            // Only once the run mutex is free does the woken owner see the
            // worker ended; the object may be gone from here on.
            ThreadUtils::WakeRunLoop();
        }
    };

    UIRequestReleaser* uiRequestManager_ = nullptr;
    std::mutex runMutex_;
    std::mutex statusMutex_;
    std::atomic<bool> starting_{false};
    ThreadStatusInternal status_;
    std::condition_variable resume_;
    int uiRequestOwner_ = 0;
    std::mutex uiRequestMutex_;
};

template <typename State, typename Message>
class QARNThreadWithMessaging : public QARNThread<State> {
public:
    bool PopMessage(Message& out)
    {
        std::lock_guard<std::mutex> lock(messagesMutex_);
        if (messages_.empty())
            return false;
        out = messages_.front();
        messages_.pop_front();
        return true;
    }

    bool HasMessages()
    {
        std::lock_guard<std::mutex> lock(messagesMutex_);
        return !messages_.empty();
    }

    void PostMessage(const Message& message)
    {
        std::lock_guard<std::mutex> lock(messagesMutex_);
        messages_.push_back(message);
    }

private:
    std::deque<Message> messages_;
    std::mutex messagesMutex_;
};
