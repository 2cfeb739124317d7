/*
 * Starts a program with its standard input and output tied to two pipes and lets a test talk to it
 * in lines. Output is gathered in a buffer that readLine cuts up, so bytes past the first newline
 * wait for the next call. The process id stays set until the child has been reaped by wait,
 * killHard or the destructor, and this guards against signalling an id that is no longer ours.
 */
#pragma once
// A helper program run as a real child process: commands go to its standard
// input, answers come back line by line on its standard output.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class TestChild {
public:
    explicit TestChild(const std::vector<std::string>& args) { start(args); }
    ~TestChild()
    {
        // The waitpid after the kill reaps the child, so no zombie is left behind.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeInput();
        if (out_ != -1)
            close(out_);
    }
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    // Stays true for a child that has ended by itself until wait or killHard reaps it.
    bool running() const { return pid_ > 0; }

    bool send(const std::string& line)
    {
        if (in_ == -1)
            return false;
        const std::string text = line + "\n";
        return write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // Gives the child end of file on its input. Resetting in_ makes a second call, such as the
    // destructor's, do nothing.
    void closeInput()
    {
        if (in_ != -1) {
            close(in_);
            in_ = -1;
        }
    }

    // The next line of output, or nothing when none came within the time.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The buffer is searched before any waiting: if one read brought "a\nb\n", this call
            // returns "a" and the next returns "b" without polling.
            const auto pos = buffer_.find('\n');
            if (pos != std::string::npos) {
                std::string line = buffer_.substr(0, pos);
                buffer_.erase(0, pos + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || out_ == -1)
                return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the deadline check, which decides
            // whether to give up.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            // At end of output, closing and marking out_ makes the next pass return nothing at
            // once instead of waiting out the time.
            if (n <= 0) {
                close(out_);
                out_ = -1;
                continue;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void killHard()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Exit status, or -1 when it did not end in time or was signalled.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // Tested after waitpid, so even a zero timeout looks once. The child is left running
            // and can be waited for again.
            if (std::chrono::steady_clock::now() >= deadline)
                return -1;
            usleep(5000);
        }
        return -1;
    }

private:
    void start(const std::vector<std::string>& args)
    {
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps the parent's pipe ends out of the child; holding the write end of
        // its own input, it would never see end of file. The dup2 copies on 0 and 1 do not carry
        // the flag.
        if (pipe2(toChild, O_CLOEXEC) != 0)
            return;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        // No PATH search is done, so the first argument must be a path to the program. On failure
        // pid_ stays -1.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
            pid_ = pid;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop the child's ends, or its own copy of the write end would keep
        // readLine from ever seeing end of output.
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};
