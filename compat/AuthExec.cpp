#include "compat/AuthExec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "compat/Env.h"

namespace compat {

namespace {

void CloseQuietly(int fd) {
    if (fd >= 0) close(fd);
}

// Reads the errno the child reports when its exec failed; 0 when the exec
// went through (the pipe closed on exec without data).
int ReadExecError(int fd) {
    int error = 0;
    for (;;) {
        ssize_t n = read(fd, &error, sizeof error);
        if (n == static_cast<ssize_t>(sizeof error)) return error == 0 ? EIO : error;
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

}  // namespace

std::vector<std::string> AuthHelperCommand() {
    std::vector<std::string> words;
    if (auto value = GetEnv("ZCOMPAT_AUTH_HELPER")) {
        std::istringstream in(*value);
        std::string word;
        while (in >> word) words.push_back(word);
    }
    if (words.empty()) words = {"sudo", "-n"};
    return words;
}

bool StartPrivileged(const std::string& program, const std::vector<std::string>& arguments, pid_t& pid,
                     int* stdoutFd) {
    std::vector<std::string> words = AuthHelperCommand();
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) return false;
    int outPipe[2] = {-1, -1};
    if (stdoutFd && pipe2(outPipe, O_CLOEXEC) != 0) {
        const int saved = errno;
        CloseQuietly(errorPipe[0]);
        CloseQuietly(errorPipe[1]);
        errno = saved;
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        const int saved = errno;
        CloseQuietly(errorPipe[0]);
        CloseQuietly(errorPipe[1]);
        CloseQuietly(outPipe[0]);
        CloseQuietly(outPipe[1]);
        errno = saved;
        return false;
    }
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        if (outPipe[1] >= 0 && dup2(outPipe[1], STDOUT_FILENO) < 0) _exit(127);
        execvp(argv[0], argv.data());
        const int error = errno;
        ssize_t ignored = write(errorPipe[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    CloseQuietly(errorPipe[1]);
    CloseQuietly(outPipe[1]);
    const int execError = ReadExecError(errorPipe[0]);
    CloseQuietly(errorPipe[0]);
    if (execError != 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        CloseQuietly(outPipe[0]);
        errno = execError;
        return false;
    }
    pid = child;
    if (stdoutFd) *stdoutFd = outPipe[0];
    return true;
}

bool WaitPrivileged(pid_t pid, int& waitStatus) {
    for (;;) {
        if (waitpid(pid, &waitStatus, 0) == pid) return true;
        if (errno != EINTR) return false;
    }
}

AuthAnswer RequestAdminRight(int* status) {
    if (status) *status = -1;
    pid_t pid = -1;
    if (!StartPrivileged("/bin/true", {}, pid)) return AuthAnswer::Failed;
    int waitStatus = 0;
    if (!WaitPrivileged(pid, waitStatus)) return AuthAnswer::Failed;
    if (status) *status = waitStatus;
    if (WIFEXITED(waitStatus)) {
        if (WEXITSTATUS(waitStatus) == 0) return AuthAnswer::Granted;
        if (WEXITSTATUS(waitStatus) == 130) return AuthAnswer::Cancelled;
        return AuthAnswer::Failed;
    }
    if (WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == SIGINT) return AuthAnswer::Cancelled;
    return AuthAnswer::Failed;
}

}  // namespace compat
