#pragma once
// Opens the writing end of a FIFO whenever someone has it open for reading
// (or waits to open it so), which lets that reader go on, and counts how
// often that was needed: a code path that must never wait on the FIFO leaves
// the count at 0. Looking at the FIFO without opening it is not counted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

class FifoReaderWatch {
public:
    explicit FifoReaderWatch(const std::string& path)
        : thread_([this, path] {
              while (!stop_.load()) {
                  // Once the FIFO is gone a file of the same name may be
                  // someone's journal: only a FIFO is opened, and counted.
                  struct stat st;
                  if (lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
                      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                      if (fd >= 0) {
                          if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
                              ++readers_;
                          close(fd);
                      }
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~FifoReaderWatch() { Stop(); }
    FifoReaderWatch(const FifoReaderWatch&) = delete;
    FifoReaderWatch& operator=(const FifoReaderWatch&) = delete;

    // Stops watching; the number of readers let go.
    int Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return readers_.load();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> readers_{0};
    std::thread thread_;
};
