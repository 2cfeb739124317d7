// The main thread's wait ends when what it waits for happens: a worker's
// operation ends, a user-interface request is posted, a control packet
// arrives; a whole-span turn takes those events up and still lasts its span. Each test waits with a span far longer
// than the event takes, so a wait that only ends with its span fails the bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "setup/engine/IpcControlQueue.h"
#include "setup/engine/UIRequests.h"
#include "setup/platform/ThreadPayloadOperation.h"
#include "setup/platform/ThreadUtils.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Longest a woken wait may take after its event, with room for a busy machine.
constexpr auto kWakeBound = 250ms;
constexpr unsigned kSpanSeconds = 5;

class SleepingOperation : public ThreadOperation {
public:
    int DoOperation(UIThreadOperationManager*, UIPromptList*) override
    {
        std::this_thread::sleep_for(100ms);
        ended = Clock::now();
        return 0;
    }
    std::string GetName() override { return "SleepingOperation"; }
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>&) override { return false; }
    bool UpdatePayloadDatabase(PDBSession&, PackageManagementResult&) override { return false; }

    Clock::time_point ended;
};

class NamedRequest : public QARNUIRequest {
public:
    bool Dispatch(UIProviderInterface*) override { return false; }
    bool GetMessageText(std::string& out) override
    {
        out = "question";
        return true;
    }
};

// Turns of RunLoop until `done`, as the main thread's loops run them; the
// time the last turn ended.
Clock::time_point WaitUntil(const std::function<bool()>& done)
{
    const Clock::time_point start = Clock::now();
    while (!done() && Clock::now() - start < 4 * std::chrono::seconds(kSpanSeconds))
        ThreadUtils::RunLoop(kSpanSeconds);
    return Clock::now();
}

TEST(RunLoopWake, EndsWithinMillisecondsOfTheWorkersEnd)
{
    auto operation = std::make_shared<SleepingOperation>();
    ThreadPayloadOperation thread(operation, nullptr, nullptr, "");
    ASSERT_TRUE(thread.Start());
    const Clock::time_point returned = WaitUntil([&] { return !thread.IsRunning(); });
    ASSERT_FALSE(thread.IsRunning());
    EXPECT_LT(returned - operation->ended, kWakeBound);
}

TEST(RunLoopWake, EndsWhenARequestIsPosted)
{
    UIThreadOperationManager manager;
    Clock::time_point posted;
    auto poster = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(100ms);
        posted = Clock::now();
        return manager.PostRequest(std::make_shared<NamedRequest>(), 1);
    });
    const Clock::time_point returned = WaitUntil([&] { return manager.PendingCount() == 1; });
    EXPECT_LT(returned - posted, kWakeBound);
    EXPECT_TRUE(manager.AnswerRequest(UIRequestIdentifier("question"), 0));
    EXPECT_TRUE(poster.get());
}

TEST(RunLoopWake, EndsWhenAControlPacketArrives)
{
    IpcControlQueue queue;
    Clock::time_point pushed;
    std::thread listener([&] {
        std::this_thread::sleep_for(100ms);
        pushed = Clock::now();
        queue.Push(MakePacket(PKT_Pause));
    });
    Packet packet;
    bool popped = false;
    const Clock::time_point returned = WaitUntil([&] { return popped = popped || queue.Pop(packet); });
    listener.join();
    ASSERT_TRUE(popped);
    EXPECT_EQ(packet.id, PKT_Pause);
    EXPECT_LT(returned - pushed, kWakeBound);
}

TEST(RunLoopWake, AWakeBeforeTheWaitIsKeptAndTakenOnce)
{
    ThreadUtils::WakeRunLoop();
    ThreadUtils::WakeRunLoop();
    Clock::time_point start = Clock::now();
    ThreadUtils::RunLoop(kSpanSeconds);
    EXPECT_LT(Clock::now() - start, kWakeBound);
    // Both wakes were taken by that turn: the next one waits its span.
    start = Clock::now();
    ThreadUtils::RunLoop(1);
    EXPECT_GE(Clock::now() - start, 1s);
}

TEST(RunLoopWholeSpan, WakesMeanwhileNeitherEndItNorOutliveIt)
{
    std::thread waker([] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(100ms);
            ThreadUtils::WakeRunLoop();
        }
    });
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(ThreadUtils::RunLoopWholeSpan(1));
    const auto span = Clock::now() - start;
    waker.join();
    EXPECT_GE(span, 1s);
    EXPECT_LT(span, 1s + kWakeBound);
    // The wakes were taken up by that turn: the next turn waits its span.
    start = Clock::now();
    ThreadUtils::RunLoop(1);
    EXPECT_GE(Clock::now() - start, 1s);
}

}  // namespace
