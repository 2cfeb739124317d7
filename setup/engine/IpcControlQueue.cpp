#include "setup/engine/IpcControlQueue.h"

#include <chrono>
#include <thread>

#include "setup/platform/ThreadUtils.h"

IpcControlQueue::IpcControlQueue(std::atomic<bool>* cancelledFlag) : cancelledFlag_(cancelledFlag) {}

void IpcControlQueue::MarkCancelled()
{
    state_ = Cancelled;
    if (cancelledFlag_)
        *cancelledFlag_ = true;
}

bool IpcControlQueue::IsCancelled() const
{
    return state_ == Cancelled || (cancelledFlag_ && cancelledFlag_->load());
}

void IpcControlQueue::Push(const Packet& packet)
{
    auto copy = std::make_unique<Packet>(packet);
    {
        std::lock_guard<std::mutex> lock(list_);
        packets_.push_back(std::move(copy));
        // A cancel is honoured as soon as it arrives, even while the run is
        // paused and no consumer pops; it stays queued for the consumers to see.
        if (packet.id == PKT_Cancel)
            MarkCancelled();
    }
    // The main thread obeys packets between its turns of waiting.
    ThreadUtils::WakeRunLoop();
}

bool IpcControlQueue::Pop(Packet& packet)
{
    std::lock_guard<std::mutex> lock(list_);
    if (packets_.empty())
        return false;
    packet = *packets_.front();
    packets_.pop_front();
    // Cancelled is final: a pause or resume queued before the cancel does not
    // undo it.
    if (packet.id == PKT_Cancel)
        MarkCancelled();
    else if (state_ != Cancelled && packet.id == PKT_Pause)
        state_ = Paused;
    else if (state_ != Cancelled && packet.id == PKT_Resume)
        state_ = Running;
    return true;
}

bool IpcControlQueue::WaitWhilePaused(Packet& packet)
{
    packet.id = PKT_None;
    int state = state_;
    if (state == Running)
        return true;
    if (state == Cancelled)
        return false;
    while (!Pop(packet)) {
        // A cancel that reaches the run without a packet (the application's
        // flag) ends the wait too.
        if (IsCancelled())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds));
    }
    return !IsCancelled();
}

void IpcControlQueue::SetState(int state)
{
    int current = state_.load();
    while (current != Cancelled && !state_.compare_exchange_weak(current, state)) {
    }
}
