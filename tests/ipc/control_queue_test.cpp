/*
 * Checks how control packets steer a worker through IpcControlQueue. Packets are pushed by one
 * side and popped by the other; popping a pause or resume changes the state, while a cancel takes
 * effect as soon as it is pushed and also sets the shared flag given to the constructor.
 * WaitWhilePaused blocks only in the paused state and answers false once the queue is cancelled.
 * No later packet or SetState call leads out of the cancelled state.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "setup/engine/IpcControlQueue.h"

namespace {
Packet P(PACKET_ID id)
{
    return MakePacket(id);
}
}  // namespace

TEST(IpcControlQueue, WaitWhileRunningReturnsAtOnceAndLeavesPackets)
{
    IpcControlQueue q;
    q.Push(P(PKT_Retry));
    // Starts with another id, so that PKT_None below proves the call has overwritten it.
    Packet rec = P(PKT_Status);
    EXPECT_TRUE(q.WaitWhilePaused(rec));
    EXPECT_EQ(rec.id, PKT_None);
    Packet out;
    ASSERT_TRUE(q.Pop(out));
    EXPECT_EQ(out.id, PKT_Retry);
    EXPECT_FALSE(q.Pop(out));
}

TEST(IpcControlQueue, StateFollowsPoppedPackets)
{
    std::atomic<bool> appCancelled{false};
    IpcControlQueue q(&appCancelled);
    // A retry is delivered like the others but leaves the state alone: after the pause it is still
    // Paused.
    struct Step {
        PACKET_ID id;
        int state;
    } steps[] = {{PKT_Pause, IpcControlQueue::Paused},
                 {PKT_Retry, IpcControlQueue::Paused},
                 {PKT_Resume, IpcControlQueue::Running},
                 {PKT_Pause, IpcControlQueue::Paused},
                 {PKT_Resume, IpcControlQueue::Running}};
    for (const auto& s : steps) {
        q.Push(P(s.id));
        Packet out;
        ASSERT_TRUE(q.Pop(out));
        EXPECT_EQ(out.id, s.id);
        EXPECT_EQ(q.GetState(), s.state);
    }
    EXPECT_FALSE(appCancelled);
    q.Push(P(PKT_Cancel));
    Packet out;
    ASSERT_TRUE(q.Pop(out));
    EXPECT_EQ(q.GetState(), IpcControlQueue::Cancelled);
    EXPECT_TRUE(appCancelled);
    // Cancelled is final, so this request for another state has no effect.
    q.SetState(IpcControlQueue::WaitingDiskSwap);
    EXPECT_EQ(q.GetState(), IpcControlQueue::Cancelled);
}

TEST(IpcControlQueue, WaitWhilePausedReturnsAfterOnePacket)
{
    IpcControlQueue q;
    q.Push(P(PKT_Pause));
    Packet out;
    ASSERT_TRUE(q.Pop(out));
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        q.Push(P(PKT_Pause));
    });
    auto t0 = std::chrono::steady_clock::now();
    Packet rec;
    EXPECT_TRUE(q.WaitWhilePaused(rec));
    producer.join();
    // The bound is below the 120 ms sleep because the clock starts after the producer thread, when
    // part of that sleep may have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    EXPECT_EQ(rec.id, PKT_Pause);
    // The packet that ended the wait was another pause, so the wait returns with the queue still
    // paused.
    EXPECT_EQ(q.GetState(), IpcControlQueue::Paused);

    q.Push(P(PKT_Cancel));
    EXPECT_FALSE(q.WaitWhilePaused(rec));
}

TEST(IpcControlQueue, CancelWhilePausedIsNotLost)
{
    std::atomic<bool> appCancelled{false};
    IpcControlQueue q(&appCancelled);
    q.Push(P(PKT_Pause));
    Packet out;
    ASSERT_TRUE(q.Pop(out));
    // Nobody pops while paused; the cancel still takes effect.
    q.Push(P(PKT_Resume));
    q.Push(P(PKT_Cancel));
    EXPECT_TRUE(appCancelled);
    EXPECT_EQ(q.GetState(), IpcControlQueue::Cancelled);
    // A resume queued before the cancel does not undo it.
    ASSERT_TRUE(q.Pop(out));
    EXPECT_EQ(out.id, PKT_Resume);
    EXPECT_EQ(q.GetState(), IpcControlQueue::Cancelled);
    Packet rec;
    EXPECT_FALSE(q.WaitWhilePaused(rec));
}

TEST(IpcControlQueue, ConsumersAreExclusive)
{
    IpcControlQueue q;
    std::atomic<int> inside{0}, maxInside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                IpcControlQueue::ConsumerGuard guard(q);
                int now = ++inside;
                int seen = maxInside;
                // Raises the maximum without a lock. A failed exchange reloads seen, so the loop
                // ends once now is stored or another thread has stored at least as much.
                while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
                }
                // Giving up the processor while holding the guard invites the other threads in,
                // which would push the maximum to 2 if the guard did not exclude them.
                std::this_thread::yield();
                --inside;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(maxInside, 1);
}
