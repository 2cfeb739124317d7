// System V keys and the FIFO pair have machine-wide names (and ftok keeps only
// 8 bits of an id), so test programs from other build folders on the same
// machine would take each other's semaphores or packets, or remove the FIFOs
// under a running test. Every test program that asks for LOCK links this and
// holds the file lock for its whole life; CTest's resource lock only orders
// the tests of one CTest run.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

class MachineIpcLock : public ::testing::Environment {
public:
    void SetUp() override
    {
        fd_ = open("/tmp/zsuite-machine-ipc.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return;
        // A holder that hangs must not hang us for ever: after a minute the
        // test goes on and may fail on its own.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

const ::testing::Environment* const kMachineIpcLock [[maybe_unused]] =
    ::testing::AddGlobalTestEnvironment(new MachineIpcLock);

}  // namespace
