// compat's counted semaphore operations, on private System V sets (no key,
// so no other test or program can meet them) and real child processes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "compat/SemaphoreSets.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Linux headers leave it to the program to declare this type for the fourth argument of semctl.
// Which member counts depends on the command: SETALL reads `array`, IPC_STAT fills `buf`.
union SemArg {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

// A private set of two semaphores with the given values, removed at the end.
class PrivateSet {
public:
    // If no set can be created the id stays -1. A constructor cannot stop a test, so each test
    // checks the id before using the set.
    PrivateSet(int first, int second)
    {
        id_ = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
        unsigned short values[2] = {static_cast<unsigned short>(first), static_cast<unsigned short>(second)};
        SemArg arg{};
        arg.array = values;
        if (id_ != -1)
            semctl(id_, 0, SETALL, arg);
    }
    // The kernel keeps such a set after the process has ended, so it has to be removed explicitly.
    ~PrivateSet()
    {
        if (id_ != -1)
            semctl(id_, 0, IPC_RMID);
    }
    int id() const { return id_; }
    int value(int number) const { return semctl(id_, number, GETVAL); }
    // Asking for the status fails once the set has been removed, which is how a test sees that the
    // last detach really took it away.
    bool exists() const
    {
        semid_ds info{};
        SemArg arg{};
        arg.buf = &info;
        return semctl(id_, 0, IPC_STAT, arg) == 0;
    }
    // Called after the tested code has removed the set, so that the destructor does not remove it
    // a second time.
    void forget() { id_ = -1; }

private:
    int id_ = -1;
};

// Runs fn in a child process and answers its exit status.
template <class Fn>
int InChild(Fn fn)
{
    const pid_t pid = fork();
    // Leaves at once without running destructors. A normal return would let the child's copy of
    // PrivateSet remove the set that the parent still checks.
    if (pid == 0)
        _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives 100, which differs from the 0 and 1 the callers' functions
    // return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(SemaphoreOperations, TakeNeverWaitsAndGiveAddsOne)
{
    PrivateSet set(1, 0);
    ASSERT_NE(set.id(), -1);
    EXPECT_TRUE(compat::TakeSemaphore(set.id(), 0));
    EXPECT_EQ(set.value(0), 0);
    // The semaphore is at zero now, so a blocking take would hang here. Half a second leaves room
    // for a slow machine.
    const auto start = Clock::now();
    EXPECT_FALSE(compat::TakeSemaphore(set.id(), 0));
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_TRUE(compat::GiveSemaphore(set.id(), 0));
    EXPECT_TRUE(compat::GiveSemaphore(set.id(), 1));
    EXPECT_EQ(set.value(0), 1);
    EXPECT_EQ(set.value(1), 1);
    EXPECT_EQ(compat::ReadSemaphore(set.id(), 1), 1);

    // No set: every operation fails, nothing is touched.
    EXPECT_FALSE(compat::TakeSemaphore(-1, 0));
    EXPECT_FALSE(compat::GiveSemaphore(-1, 0));
    EXPECT_FALSE(compat::TakeSemaphoreWithin(-1, 0, 10ms));
    EXPECT_EQ(compat::ReadSemaphore(-1, 0), -1);
    EXPECT_EQ(compat::DetachSemaphoreSet(-1, 0), compat::DetachResult::Failed);
}

TEST(SemaphoreOperations, EveryTakeAndGiveIsUndoneWhenTheProcessDies)
{
    // In the child the first value goes from 3 to 1, the second from 2 to 3 and back to 2 by the
    // detach. At its death the kernel adds the two taken back to the first; the changes to the
    // second cancel out.
    PrivateSet set(3, 2);
    ASSERT_NE(set.id(), -1);
    const int id = set.id();
    // The child takes two, gives one elsewhere and detaches, then dies
    // without a word: the kernel reverses all of it.
    EXPECT_EQ(InChild([id] {
                  const bool done = compat::TakeSemaphore(id, 0) && compat::TakeSemaphore(id, 0) &&
                                    compat::GiveSemaphore(id, 1) &&
                                    compat::DetachSemaphoreSet(id, 1) == compat::DetachResult::StillAttached;
                  return done ? 0 : 1;
              }),
              0);
    EXPECT_EQ(set.value(0), 3);
    EXPECT_EQ(set.value(1), 2);
}

TEST(SemaphoreOperations, DetachReadsTheCounterAndTheLastOneRemovesTheSet)
{
    // The second semaphore counts the users: 2 becomes 1 and the set stays, 1 becomes 0 and the
    // set goes. The first keeps its 5, since detaching does not touch it.
    PrivateSet set(5, 2);
    ASSERT_NE(set.id(), -1);
    EXPECT_EQ(compat::DetachSemaphoreSet(set.id(), 1), compat::DetachResult::StillAttached);
    EXPECT_EQ(set.value(1), 1);
    EXPECT_EQ(set.value(0), 5);
    EXPECT_EQ(compat::DetachSemaphoreSet(set.id(), 1), compat::DetachResult::Removed);
    EXPECT_FALSE(set.exists());
    set.forget();
}

TEST(SemaphoreOperations, DetachFromAnEmptyCounterFailsWithoutWaiting)
{
    // The count is already zero, so there is no user to take off. The call must neither block nor
    // treat this as the last user and remove the set.
    PrivateSet set(1, 0);
    ASSERT_NE(set.id(), -1);
    const auto start = Clock::now();
    EXPECT_EQ(compat::DetachSemaphoreSet(set.id(), 1), compat::DetachResult::Failed);
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_TRUE(set.exists());
}

// Sends SIGUSR1 to a thread every few milliseconds while it lives.
class Interrupter {
public:
    // The empty handler is needed because SIGUSR1 would otherwise end the process. It is installed
    // before the thread starts, so the first signal already finds it, and each signal makes a
    // blocked semaphore call return early.
    explicit Interrupter(pthread_t target)
    {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &old_);
        thread_ = std::thread([this, target] {
            while (!stop_) {
                std::this_thread::sleep_for(5ms);
                pthread_kill(target, SIGUSR1);
                ++sent_;
            }
        });
    }
    // The order matters: the thread must have ended before the old handler returns, or a late
    // signal would meet the default action and end the process.
    ~Interrupter()
    {
        stop_ = true;
        thread_.join();
        sigaction(SIGUSR1, &old_, nullptr);
    }
    int sent() const { return sent_; }

private:
    struct sigaction old_ {};
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

TEST(SemaphoreOperations, TimedTakeWaitsItsWholeTimeThroughSignals)
{
    PrivateSet set(1, 0);
    ASSERT_NE(set.id(), -1);
    {
        Interrupter signals(pthread_self());
        const auto start = Clock::now();
        EXPECT_FALSE(compat::TakeSemaphoreWithin(set.id(), 1, 300ms));
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, 300ms);
        EXPECT_LT(waited, 3s);
        // At one signal about every 5 ms some sixty fit into the wait. More than five proves that
        // the wait was really interrupted and went on for the rest of its time.
        EXPECT_GT(signals.sent(), 5);
    }
    // Given while the taker waits (and is interrupted): it takes it.
    {
        Interrupter signals(pthread_self());
        std::thread giver([&] {
            std::this_thread::sleep_for(100ms);
            // Adds one to semaphore 1 by a direct call without undo, so the giving side does not
            // depend on the code under test.
            semop(set.id(), std::array<sembuf, 1>{{{1, 1, 0}}}.data(), 1);
        });
        const auto start = Clock::now();
        EXPECT_TRUE(compat::TakeSemaphoreWithin(set.id(), 1, 5s));
        // Slightly less than the giver's 100 ms, because its sleep may begin before the start time
        // is read.
        EXPECT_GE(Clock::now() - start, 90ms);
        giver.join();
    }
    EXPECT_EQ(set.value(1), 0);
    // A free semaphore is taken at once, with undo.
    ASSERT_TRUE(compat::GiveSemaphore(set.id(), 1));
    const int id = set.id();
    // The child takes the one unit, sees zero and exits. The value of 1 read afterwards shows that
    // the timed take is undone as well.
    EXPECT_EQ(
        InChild([id] { return compat::TakeSemaphoreWithin(id, 1, 1s) && compat::ReadSemaphore(id, 1) == 0 ? 0 : 1; }),
        0);
    EXPECT_EQ(set.value(1), 1);
}

}  // namespace
