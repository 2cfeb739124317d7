#pragma once
// The FIFO pair and the liveness semaphores have machine-wide names, so test
// programs from other build folders on the same machine would steal each
// other's packets (or remove the FIFOs under a running test). Each test
// program holds this file lock for its whole life; CTest's resource lock only
// orders the tests of one CTest run.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace entrytest {

class MachineIpcLock : public ::testing::Environment {
public:
    void SetUp() override {
        fd_ = open("/tmp/zsuite-machine-ipc.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        // A holder that hangs must not hang us for ever: after a minute the
        // test goes on and may fail on its own.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace entrytest

#define ENTRYTEST_HOLD_MACHINE_IPC_LOCK()                                                                   \
    ::testing::Environment* const kEntryTestMachineIpcLock [[maybe_unused]] =                               \
        ::testing::AddGlobalTestEnvironment(new ::entrytest::MachineIpcLock)
