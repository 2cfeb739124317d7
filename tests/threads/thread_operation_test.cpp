/*
 * Checks how a ThreadPayloadOperation runs an operation on a worker thread and what it publishes
 * about it: progress, status, logged errors, messages and the pause and stop flags. The test
 * supplies the operation as a lambda inside a ScriptedOperation, and the lambda reports back
 * through the operation, which passes its values on to the thread object that owns it. A Gate
 * holds the worker at a known point, so the test can look at the state in mid-run before it lets
 * the worker end. Lambdas capture test locals by reference, so those locals are declared before
 * the thread object, whose destructor waits for the worker.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "setup/platform/LogFactory.h"
#include "setup/platform/ThreadPayloadOperation.h"
#include "setup/platform/ThreadUtils.h"

namespace {

using namespace std::chrono_literals;

// A one-shot gate the test opens to let the operation finish.
class Gate {
public:
    void Open()
    {
        // The flag changes under the mutex, so a waiter cannot check it, find it false and then
        // miss the notification before it sleeps.
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_);
        // The predicate covers spurious wakeups and also a gate opened before the worker gets
        // here, in which case the wait returns at once. Nothing sets the flag back, so later waits
        // pass too.
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Runs whatever body the test hands in and gives it the operation itself, so that the body can set
// a status, log or reach its thread. The failure prompt and the database update are declined with
// false.
class ScriptedOperation : public ThreadOperation {
public:
    explicit ScriptedOperation(std::function<int(ScriptedOperation&)> body) : body_(std::move(body)) {}

    int DoOperation(UIThreadOperationManager*, UIPromptList*) override
    {
        // Counted before the body runs, so a body that throws is counted as well.
        ++calls;
        return body_(*this);
    }
    std::string GetName() override { return "ScriptedOperation"; }
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>&) override { return false; }
    bool UpdatePayloadDatabase(PDBSession&, PackageManagementResult&) override { return false; }

    // Atomic because the worker increments it while the test may read it from its own thread.
    std::atomic<int> calls{0};

private:
    std::function<int(ScriptedOperation&)> body_;
};

// Polls up to 500 times with 10 ms between, about 5 seconds, and then returns false so that the
// caller's assertion fails instead of the test polling for ever.
bool WaitUntilEnded(ThreadPayloadOperation& thread)
{
    for (int i = 0; i < 500; ++i) {
        if (!thread.IsRunning())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

ThreadPayloadOperationState StatusOf(ThreadPayloadOperation& thread)
{
    ThreadPayloadOperationState state;
    // A failed read is recorded as a test failure but does not stop the caller, which still gets
    // the state object back.
    EXPECT_TRUE(thread.GetStatus(state));
    return state;
}

TEST(ThreadPayloadOperationTest, IsRunningRightAfterStartUntilTheOperationEnds)
{
    Gate gate;
    auto op = std::make_shared<ScriptedOperation>([&](ScriptedOperation& self) {
        self.SetStatus(40, OperationStatus(0, {{"step", "one"}}));
        gate.Wait();
        self.SetStatus(90, OperationStatus(7, {{"message", "done"}}));
        return 0;
    });
    ThreadPayloadOperation thread(op, nullptr, nullptr, "");
    EXPECT_FALSE(thread.IsRunning());
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.IsRunning());

    // The first status becomes visible while the worker still runs.
    ThreadPayloadOperationState state;
    // The worker may not have reached its first SetStatus yet, so the state is polled for at most
    // 500 x 5 ms, about 2.5 seconds. The gate keeps the worker from going on to 90 in the
    // meantime.
    for (int i = 0; i < 500 && state.progress != 40; ++i) {
        std::this_thread::sleep_for(5ms);
        state = StatusOf(thread);
    }
    EXPECT_EQ(state.progress, 40);
    EXPECT_EQ(state.status.GetDetails().at("step"), "one");
    EXPECT_TRUE(thread.IsRunning());

    gate.Open();
    ASSERT_TRUE(WaitUntilEnded(thread));
    state = StatusOf(thread);
    // The end of the run publishes 100 whatever the operation last reported. The operation's own
    // progress stays at the 90 it set, while the status code 7 is the same on both sides.
    EXPECT_EQ(state.progress, 100);
    EXPECT_EQ(state.status.GetCode(), 7);
    EXPECT_EQ(op->GetResult(), 0);
    EXPECT_EQ(op->GetProgress(), 90);
    EXPECT_EQ(op->GetStatus().GetCode(), 7);
}

TEST(ThreadPayloadOperationTest, PublishedProgressIsLimitedTo100)
{
    struct Case {
        unsigned given;
        // The last case does not fit a signed 32-bit int: converted before the limit is applied it
        // would turn negative instead of becoming 100. The cases 100 and 101 sit on either side of
        // the limit.
        int published;
    } cases[] = {{0, 0}, {55, 55}, {100, 100}, {101, 100}, {150, 100}, {4000000000u, 100}};
    auto op = std::make_shared<ScriptedOperation>([](ScriptedOperation&) { return 0; });
    ThreadPayloadOperation thread(op, nullptr, nullptr, "");
    for (const Case& c : cases) {
        // Set directly on the thread object without a Start, so no worker can change the record
        // between the write and the read.
        ASSERT_TRUE(thread.SetStatus(c.given, OperationStatus(2, {})));
        ThreadPayloadOperationState state = StatusOf(thread);
        EXPECT_EQ(state.progress, c.published) << c.given;
        EXPECT_EQ(state.status.GetCode(), 2);
    }
}

TEST(ThreadPayloadOperationTest, NegativeProgressOfAnOperationIsNoProgress)
{
    // Taken as unsigned it would be clamped to 100 and read as finished.
    auto op = std::make_shared<ScriptedOperation>([](ScriptedOperation&) { return 0; });
    ThreadPayloadOperation thread(op, nullptr, nullptr, "");
    // This works before any Start, because constructing the thread object already made it the
    // owner of the operation. Storing 40 first proves that the 0 read later was written and is not
    // just the initial value.
    op->SetStatus(40, OperationStatus(0, {}));
    ASSERT_EQ(StatusOf(thread).progress, 40);
    op->SetProgress(-5);
    EXPECT_EQ(StatusOf(thread).progress, 0);
    op->SetStatus(-1, OperationStatus(2, {}));
    ThreadPayloadOperationState state = StatusOf(thread);
    EXPECT_EQ(state.progress, 0);
    EXPECT_EQ(state.status.GetCode(), 2);
    // SetProgress changes only the progress and SetOperationStatus only the status: 30 survives
    // the second call, while code 7 replaces the earlier 2.
    op->SetProgress(30);
    op->SetOperationStatus(OperationStatus(7, {}));
    state = StatusOf(thread);
    EXPECT_EQ(state.progress, 30);
    EXPECT_EQ(state.status.GetCode(), 7);
}

TEST(ThreadPayloadOperationTest, TheEndStatusNeverContradictsTheResult)
{
    // An operation that set no status is read by its result; a failed
    // result never leaves a success status behind; any other status stays.
    struct Case {
        const char* name;
        int setStatus;  // -1: none set
        int result;
        int published;
    } cases[] = {
        {"no status, success", -1, 0, 0},
        {"no status, failure", -1, 1, 2},
        {"no status, odd failure", -1, 7, 2},
        {"success kept", 5, 0, 5},
        {"failure kept", 2, 0, 2},
        {"success with a failed result", 0, 1, 2},
        {"message success, failed result", 7, 1, 2},
        {"cancel kept", 1, 1, 1},
        {"source missing kept", 6, 1, 6},
    };
    // Two rows traced: with status 0 and result 1 the success is replaced by 2, and with no status
    // and result 7 the published code is again 2, so the result's own number is not passed on.
    // Status 6 with result 1 stays 6, as it does not claim success.
    for (const Case& c : cases) {
        // The row is captured by reference. That holds because the thread object is destroyed
        // within the same turn of the loop, and its destructor waits for the worker.
        auto op = std::make_shared<ScriptedOperation>([&c](ScriptedOperation& self) {
            if (c.setStatus >= 0)
                self.SetStatus(40, OperationStatus(c.setStatus, {{"k", "v"}}));
            return c.result;
        });
        ThreadPayloadOperation thread(op, nullptr, nullptr, "");
        // Before any run the record is the fresh one: progress 0, status 0.
        EXPECT_EQ(StatusOf(thread).status.GetCode(), 0);
        ASSERT_TRUE(thread.Start()) << c.name;
        ASSERT_TRUE(WaitUntilEnded(thread)) << c.name;
        ThreadPayloadOperationState state = StatusOf(thread);
        EXPECT_EQ(state.progress, 100) << c.name;
        EXPECT_EQ(state.status.GetCode(), c.published) << c.name;
        // The correction reaches the operation's own status as well, not just the copy the thread
        // publishes.
        EXPECT_EQ(op->GetStatus().GetCode(), c.published) << c.name;
        // A status the operation set keeps its details when it stands.
        EXPECT_EQ(state.status.GetDetails().size(), c.published == c.setStatus ? 1u : 0u) << c.name;
        EXPECT_TRUE(state.errors.empty());
    }
}

TEST(ThreadPayloadOperationTest, ThrowingOperationFailsButStillPublishesTheEnd)
{
    struct Case {
        const char* name;
        std::function<int(ScriptedOperation&)> body;
    } cases[] = {
        {"runtime_error",
         [](ScriptedOperation& self) -> int {
             self.Log(LogLevel::Error, "before the throw");
             self.SetStatus(30, OperationStatus(0, {}));
             // Has std::exception as its base, whereas the int thrown by the next case can be
             // caught only by its own type or by a catch-all handler. Both have to end in the same
             // published state.
             throw std::runtime_error("broken");
         }},
        {"not a std::exception",
         [](ScriptedOperation& self) -> int {
             self.Log(LogLevel::Error, "before the throw");
             self.SetStatus(30, OperationStatus(0, {}));
             throw 42;
         }},
    };
    for (auto& c : cases) {
        auto op = std::make_shared<ScriptedOperation>(c.body);
        ThreadPayloadOperation thread(op, nullptr, nullptr, "");
        ASSERT_TRUE(thread.Start()) << c.name;
        ASSERT_TRUE(WaitUntilEnded(thread)) << c.name;
        ThreadPayloadOperationState state = StatusOf(thread);
        EXPECT_EQ(state.progress, 100) << c.name;
        // The success it set before throwing is not what it ended with.
        EXPECT_EQ(state.status.GetCode(), 2) << c.name;
        // The error logged before the throw is kept, and the exception adds no entry of its own to
        // the list.
        ASSERT_EQ(state.errors.size(), 1u) << c.name;
        EXPECT_EQ(state.errors[0], "before the throw");
        // An operation that has not run also reports result 1, so HasRun is what tells a failed
        // run from none at all.
        EXPECT_TRUE(op->HasRun());
        EXPECT_EQ(op->GetResult(), 1) << c.name;
    }
}

TEST(ThreadPayloadOperationTest, LoggedErrorsAreKeptInOrderInEveryLaterStatus)
{
    Gate gate;
    std::atomic<bool> published{false};
    auto op = std::make_shared<ScriptedOperation>([&](ScriptedOperation& self) {
        self.Log(LogLevel::Error, "first error");
        // Only entries at Error level are collected in the state, so this one must be absent from
        // the list compared below.
        self.Log(LogLevel::Warn, "a warning");
        self.Logf(LogLevel::Error, "second error %d", 2);
        self.SetProgress(60);
        // Raised after the errors and the progress are set, so once the test sees the flag it can
        // expect all of them in the state. The gate then holds the worker there while the test
        // reads.
        published = true;
        gate.Wait();
        self.SetOperationStatus(OperationStatus(2, {}));
        return 1;
    });
    ThreadPayloadOperation thread(op, nullptr, nullptr, "");
    ASSERT_TRUE(thread.Start());
    while (!published)
        std::this_thread::sleep_for(2ms);
    ThreadPayloadOperationState mid = StatusOf(thread);
    EXPECT_EQ(mid.progress, 60);
    EXPECT_EQ(mid.errors, (std::vector<std::string>{"first error", "second error 2"}));
    gate.Open();
    ASSERT_TRUE(WaitUntilEnded(thread));
    ThreadPayloadOperationState end = StatusOf(thread);
    EXPECT_EQ(end.errors, mid.errors);
    EXPECT_EQ(end.status.GetCode(), 2);
    EXPECT_EQ(op->GetProgress(), 60);  // SetOperationStatus kept the stored progress
}

TEST(ThreadPayloadOperationTest, SecondStartRunsTheThreadButNotTheOperation)
{
    auto op = std::make_shared<ScriptedOperation>([](ScriptedOperation& self) {
        self.SetStatus(100, OperationStatus(5, {}));
        return 0;
    });
    ThreadPayloadOperation thread(op, nullptr, nullptr, "");
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntilEnded(thread));
    EXPECT_EQ(StatusOf(thread).status.GetCode(), 5);

    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntilEnded(thread));
    // The second Start succeeds and a worker runs to its end, but the body is skipped, so the
    // count stays at 1.
    EXPECT_EQ(op->calls.load(), 1);
    // The run reset the state and nothing set a status afterwards.
    ThreadPayloadOperationState state = StatusOf(thread);
    // Code 5 from the first run is gone and -1 stands for no status set, yet the end of the run
    // still publishes progress 100. The operation itself keeps the result 0 of its only real run.
    EXPECT_EQ(state.status.GetCode(), -1);
    EXPECT_EQ(state.progress, 100);
    EXPECT_EQ(op->GetResult(), 0);
}

TEST(ThreadPayloadOperationTest, PauseResumeAndStopFlags)
{
    Gate gate;
    auto op = std::make_shared<ScriptedOperation>([&](ScriptedOperation&) {
        gate.Wait();
        return 0;
    });
    ThreadPayloadOperation thread(op, nullptr, nullptr, "");
    EXPECT_FALSE(thread.Pause());  // not running

    auto before = std::chrono::steady_clock::now();
    // With no worker to wait for, Stop reports success immediately, whereas Pause above is refused
    // in the same situation.
    EXPECT_TRUE(thread.Stop());  // not running: at once
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);

    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.IsPaused());
    EXPECT_TRUE(thread.Pause());
    EXPECT_TRUE(thread.IsPaused());
    EXPECT_TRUE(thread.Resume());
    EXPECT_FALSE(thread.IsPaused());
    EXPECT_FALSE(thread.Resume());  // not paused any more

    // Stop waits for the worker; the gate opens while it waits.
    std::thread opener([&] {
        // The delay gives the main thread time to get into Stop before the worker is let go.
        std::this_thread::sleep_for(100ms);
        gate.Open();
    });
    // Paused on purpose, so that the checks after Stop can show that it clears the pause.
    EXPECT_TRUE(thread.Pause());
    EXPECT_TRUE(thread.Stop());
    // A std::thread that is still joinable when destroyed terminates the program, and this one
    // also uses the local gate.
    opener.join();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(thread.IsStopRequested());
    EXPECT_FALSE(thread.IsPaused());  // Stop resumed the paused worker
    EXPECT_FALSE(thread.Pause());     // no longer running
}

TEST(ThreadPayloadOperationTest, PauseIsRefusedAfterAStopRequest)
{
    Gate gate;
    std::atomic<bool> sawStop{false};
    // The lambda is needed to build the operation, and the operation to build the thread, so the
    // pointer starts out null. It is captured by reference and must be filled in before Start,
    // since the worker dereferences it at once.
    ThreadPayloadOperation* self = nullptr;
    auto op = std::make_shared<ScriptedOperation>([&](ScriptedOperation&) {
        while (!self->IsStopRequested())
            std::this_thread::sleep_for(5ms);
        sawStop = true;
        gate.Wait();
        return 0;
    });
    ThreadPayloadOperation thread(op, nullptr, nullptr, "");
    self = &thread;
    ASSERT_TRUE(thread.Start());
    // Stop blocks until the worker ends, and the worker is waiting for the gate, so the call needs
    // a thread of its own while the test goes on.
    std::thread stopper([&] { thread.Stop(); });
    while (!sawStop)
        std::this_thread::sleep_for(2ms);
    // The worker is still held by the gate, so the refusal comes from the stop request and not
    // from the thread having ended.
    EXPECT_FALSE(thread.Pause());
    gate.Open();
    stopper.join();
    EXPECT_FALSE(thread.IsRunning());
}

TEST(ThreadPayloadOperationTest, OperationReadsTheTerminateMessage)
{
    Gate gate;
    std::atomic<int> seen{-1};
    auto op = std::make_shared<ScriptedOperation>([&](ScriptedOperation& self) {
        gate.Wait();
        QARNMessage message;
        // -2 means the body ran but found no message, and the initial -1 means it did not get this
        // far, so a failure shows which of the two happened.
        seen = self.GetThread()->GetMessage(message) ? static_cast<int>(message) : -2;
        return 0;
    });
    ThreadPayloadOperation thread(op, nullptr, nullptr, "");
    QARNMessage message;
    EXPECT_FALSE(thread.HasMessages());
    EXPECT_FALSE(thread.GetMessage(message));
    ASSERT_TRUE(thread.Start());
    // Posted while the gate is closed, so the message is in the queue before the operation looks
    // for it. Reading it takes it out, which the last check confirms.
    thread.PostMessage(QARNMessageTerminate);
    EXPECT_TRUE(thread.HasMessages());
    gate.Open();
    ASSERT_TRUE(WaitUntilEnded(thread));
    EXPECT_EQ(seen.load(), static_cast<int>(QARNMessageTerminate));
    EXPECT_FALSE(thread.HasMessages());
}

TEST(ThreadOperationTest, WithoutOwnerNothingChanges)
{
    auto op = std::make_shared<ScriptedOperation>([](ScriptedOperation&) { return 0; });
    // The setters pass their values to the owning thread object. With none attached the values are
    // dropped, so the getters keep reporting their defaults: progress 0, status 0 and result 1.
    op->SetProgress(70);
    op->SetStatus(50, OperationStatus(2, {}));
    op->SetOperationStatus(OperationStatus(5, {}));
    op->Log(LogLevel::Error, "nobody listens");
    EXPECT_EQ(op->GetProgress(), 0);
    EXPECT_EQ(op->GetStatus().GetCode(), 0);
    EXPECT_EQ(op->GetResult(), 1);
    EXPECT_FALSE(op->HasRun());
    EXPECT_EQ(op->GetThread(), nullptr);

    // A thread object that is gone leaves the operation without an owner.
    {
        ThreadPayloadOperation thread(op, nullptr, nullptr, "");
        // The constructor registers the thread object with the operation and the destructor takes
        // it back, so the operation holds no dangling pointer after this block.
        EXPECT_EQ(op->GetThread(), &thread);
    }
    EXPECT_EQ(op->GetThread(), nullptr);
    op->SetProgress(80);
    EXPECT_EQ(op->GetProgress(), 0);
}

TEST(ThreadPayloadOperationTest, DestroyingARunningThreadWaitsForTheWorker)
{
    Gate gate;
    std::atomic<bool> finished{false};
    auto op = std::make_shared<ScriptedOperation>([&](ScriptedOperation& self) {
        gate.Wait();
        self.SetProgress(80);
        self.Log(LogLevel::Error, "late error");
        finished = true;
        return 0;
    });
    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        gate.Open();
    });
    {
        ThreadPayloadOperation thread(op, nullptr, nullptr, "");
        // The block ends with the worker still at the gate, so the destructor has to wait until
        // the opener lets it go.
        ASSERT_TRUE(thread.Start());
    }
    EXPECT_TRUE(finished.load());
    // The 80 was set while the destructor was waiting. Since an operation without an owner ignores
    // SetProgress, the owner must stay attached until the worker has ended.
    EXPECT_EQ(op->GetProgress(), 80);
    EXPECT_EQ(op->GetThread(), nullptr);
    opener.join();
}

TEST(ThreadPayloadOperationTest, EmptyOperationIsRefused)
{
    try {
        ThreadPayloadOperation thread(nullptr, nullptr, nullptr, "");
        // Reached only if the constructor did not throw.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Thread operation is empty");
    }
}

TEST(ThreadPayloadOperationTest, CategoryLoggerGetsBannerAndRelayedEntries)
{
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/threads-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Skips the five characters of "/tmp/", leaving "threads-log-" and the random suffix. The
    // category therefore differs between runs, and its logger is not shared with other tests.
    const std::string category = std::string("threads test ") + (dir + 5);
    Logger* logger = LogFactory::GetLogger(LogFactory::GetInstanceList(), category);
    ASSERT_NE(logger, nullptr);
    const std::string path = std::string(dir) + "/operation.log";
    // Set before the operation starts, so that the banner and the relayed entries land in this
    // file.
    logger->SetLogFilePath(path);

    auto op = std::make_shared<ScriptedOperation>([](ScriptedOperation& self) {
        self.Log(LogLevel::Info, "working on it");
        self.Log(LogLevel::Error, "it broke");
        return 1;
    });
    ThreadPayloadOperation thread(op, nullptr, nullptr, category);
    EXPECT_EQ(thread.GetLogger(), logger);
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(WaitUntilEnded(thread));

    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto banner = text.find("Installer Operation: ScriptedOperation");
    const auto info = text.find("working on it");
    const auto error = text.find("it broke");
    // A missing text gives npos, the largest value, which could pass the order checks below by
    // accident, so presence is asserted first.
    ASSERT_NE(banner, std::string::npos) << text;
    ASSERT_NE(info, std::string::npos);
    ASSERT_NE(error, std::string::npos);
    EXPECT_LT(banner, info);
    EXPECT_LT(info, error);
    EXPECT_EQ(StatusOf(thread).errors, std::vector<std::string>{"it broke"});
    // rmdir removes only an empty directory, so the log file has to go first.
    unlink(path.c_str());
    rmdir(dir);
}

TEST(ThreadUtilsTest, SleepAndRunLoopWaitTheirTime)
{
    auto start = std::chrono::steady_clock::now();
    // The two waits take different units: Sleep counts milliseconds, RunLoop seconds.
    ThreadUtils::Sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ThreadUtils::RunLoop(1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    // Null is accepted here, so a caller without storage need not check first.
    ThreadUtils::DestroyThreadPlatformStorage(nullptr);
    ThreadUtils::DestroyThreadPlatformStorage(ThreadUtils::CreateThreadPlatformStorage());
}

}  // namespace
