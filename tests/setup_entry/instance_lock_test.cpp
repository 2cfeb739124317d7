// The single-instance test against locks held by other real processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "setup/engine/SetupApp.h"
#include "setup/platform/NamedLock.h"

namespace {

// A child process that holds the named lock until it is told to go.
class LockHolder {
public:
    // The child tries the lock and reports one byte. The constructor waits for that byte, so
    // held() is settled when it returns.
    explicit LockHolder(const char* name)
    {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child must drop its copy of this write end, or its read below would never see
            // end of file.
            close(go[1]);
            std::shared_ptr<NamedLock> lock;
            const char answer = NamedLock::TryCreate(name, lock) ? 'y' : 'n';
            if (write(ready[1], &answer, 1) != 1)
                _exit(2);
            char ch;
            while (read(go[0], &ch, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        goFd_ = go[1];
        char answer = 0;
        // A child that dies before answering closes the pipe, read returns 0 and held_ stays
        // false.
        held_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~LockHolder()
    {
        // Closing comes before waiting: the child leaves only at end of file, so the other order
        // would block for ever.
        if (goFd_ >= 0)
            close(goFd_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int goFd_ = -1;
    bool held_ = false;
};

TEST(SetupEntryInstanceLock, FreeLockIsTakenAndHeldForTheCaller)
{
    std::shared_ptr<NamedLock> lock;
    ASSERT_FALSE(IsAnotherInstanceRunning(lock));
    ASSERT_NE(lock, nullptr);
    // While this run holds it, a second Setup (another process) is refused.
    pid_t child = fork();
    if (child == 0) {
        std::shared_ptr<NamedLock> second;
        // The child reports through its exit code: 11 when refused, 0 when it got the lock.
        _exit(IsAnotherInstanceRunning(second) ? 11 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 11);
    // Dropping the last reference frees the lock, so the next attempt in this process succeeds.
    lock.reset();
    std::shared_ptr<NamedLock> again;
    EXPECT_FALSE(IsAnotherInstanceRunning(again));
}

TEST(SetupEntryInstanceLock, LocksHeldByOtherInstallersRefuseTheRun)
{
    for (const char* name : {"QAR3NSetupLock", "QARNSetupLock", "QARNBootstrapperLock"}) {
        // The holder ends with each pass, so just one of the three names is taken at a time.
        LockHolder holder(name);
        ASSERT_TRUE(holder.held()) << name;
        std::shared_ptr<NamedLock> lock;
        EXPECT_TRUE(IsAnotherInstanceRunning(lock)) << name;
        EXPECT_EQ(lock, nullptr) << name;
    }
    // All released with their holders.
    std::shared_ptr<NamedLock> lock;
    EXPECT_FALSE(IsAnotherInstanceRunning(lock));
}

}  // namespace
