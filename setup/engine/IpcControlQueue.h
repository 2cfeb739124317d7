#pragma once
// Carries the parent's control packets from the pipe listener to the code
// that obeys them, and holds the run's control state.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "setup/engine/IpcPipes.h"

class IpcControlQueue {
public:
    enum State { Running = 0, Paused = 1, Cancelled = 2, WaitingDiskSwap = 3, WaitingProcesses = 4 };

    // `cancelledFlag`, when given, is the application's cancelled flag: set on
    // a cancel and never cleared.
    explicit IpcControlQueue(std::atomic<bool>* cancelledFlag = nullptr);
    IpcControlQueue(const IpcControlQueue&) = delete;
    IpcControlQueue& operator=(const IpcControlQueue&) = delete;

    // Producer side (the pipe listener only).
    void Push(const Packet& packet);
    // Takes the oldest packet and applies its id to the state; false when empty
    // (the record is then untouched).
    bool Pop(Packet& packet);
    // Sits out a pause or a wait for the parent's answer: returns after one
    // packet once it started waiting, or as soon as the run is cancelled
    // (state or application flag). True means go on, false cancelled.
    bool WaitWhilePaused(Packet& packet);
    void SetState(int state);
    int GetState() const { return state_.load(); }

    void LockConsumer() { consumer_.lock(); }
    void UnlockConsumer() { consumer_.unlock(); }

    // Holds the consumer mutex for one consuming step, on every path.
    class ConsumerGuard {
    public:
        explicit ConsumerGuard(IpcControlQueue& queue) : queue_(queue) { queue_.LockConsumer(); }
        ~ConsumerGuard() { queue_.UnlockConsumer(); }
        ConsumerGuard(const ConsumerGuard&) = delete;
        ConsumerGuard& operator=(const ConsumerGuard&) = delete;

    private:
        IpcControlQueue& queue_;
    };

    // How long WaitWhilePaused sleeps between polls.
    static constexpr int kPollMilliseconds = 50;

private:
    void MarkCancelled();
    bool IsCancelled() const;

    std::deque<std::unique_ptr<Packet>> packets_;
    std::atomic<int> state_{Running};
    std::mutex list_;
    std::mutex consumer_;
    std::atomic<bool>* cancelledFlag_;
};
