#include "bootstrapper/ChildProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct Argv {
    explicit Argv(const std::string& program, const std::vector<std::string>& arguments)
    {
        words.push_back(program);
        words.insert(words.end(), arguments.begin(), arguments.end());
        for (std::string& word : words)
            pointers.push_back(word.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> words;
    std::vector<char*> pointers;
};

// In a forked child: descriptors above standard error end with the exec; the
// report pipe is among them, so an exec that works closes it.
[[noreturn]] void ExecChild(const Argv& argv, int reportFd)
{
    signal(SIGPIPE, SIG_DFL);
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    execv(argv.pointers[0], argv.pointers.data());
    const int error = errno;
    ssize_t ignored = write(reportFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// The errno an exec failure reported; 0 when the pipe closed without one.
int ReadExecError(int fd)
{
    int error = 0;
    for (;;) {
        const ssize_t n = read(fd, &error, sizeof error);
        if (n == static_cast<ssize_t>(sizeof error))
            return error == 0 ? EIO : error;
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

bool WaitFor(pid_t pid, int& status)
{
    for (;;) {
        if (waitpid(pid, &status, 0) == pid)
            return true;
        if (errno != EINTR)
            return false;
    }
}

}  // namespace

bool runChildAndWait(const std::string& program, const std::vector<std::string>& arguments, int& waitStatus)
{
    const Argv argv(program, arguments);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        errno = error;
        return false;
    }
    if (pid == 0)
        ExecChild(argv, report[1]);
    close(report[1]);
    const int execError = ReadExecError(report[0]);
    close(report[0]);
    int status = 0;
    if (!WaitFor(pid, status))
        return false;
    if (execError != 0) {
        errno = execError;
        return false;
    }
    waitStatus = status;
    return true;
}

bool startDetached(const std::string& program, const std::vector<std::string>& arguments)
{
    const Argv argv(program, arguments);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        errno = error;
        return false;
    }
    if (pid == 0) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            const int error = errno;
            ssize_t ignored = write(report[1], &error, sizeof error);
            (void)ignored;
            _exit(127);
        }
        if (grandchild == 0)
            ExecChild(argv, report[1]);
        _exit(0);
    }
    close(report[1]);
    const int execError = ReadExecError(report[0]);
    close(report[0]);
    int status = 0;
    WaitFor(pid, status);
    if (execError != 0) {
        errno = execError;
        return false;
    }
    return true;
}

bool isSinglePathComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}
