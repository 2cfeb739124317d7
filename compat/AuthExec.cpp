/*
 * Runs programs with administrator rights by putting the words of a helper command in front of the
 * program's own argument vector. RequestAdminRight is built on the same start and wait calls as
 * any other privileged run, with /bin/true as the program, and turns the wait status into an
 * answer. A started program has to be waited for with WaitPrivileged, or it remains as a zombie.
 */
#include "compat/AuthExec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "compat/ChildLauncher.h"
#include "compat/Env.h"

namespace compat {

std::vector<std::string> AuthHelperCommand()
{
    std::vector<std::string> words;
    if (auto value = GetEnv("ZCOMPAT_AUTH_HELPER")) {
        std::istringstream in(*value);
        std::string word;
        while (in >> word)
            words.push_back(word);
    }
    if (words.empty())
        words = {"sudo", "-n"};
    return words;
}

bool StartPrivileged(const std::string& program, const std::vector<std::string>& arguments, pid_t& pid, int* stdoutFd)
{
    std::vector<std::string> words = AuthHelperCommand();
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());

    // Stays at -1 when no pipe is wanted, which leaves the child's standard output alone.
    int outPipe[2] = {-1, -1};
    if (stdoutFd && pipe2(outPipe, O_CLOEXEC) != 0)
        return false;
    ChildOptions options;
    options.stdoutFd = outPipe[1];
    options.searchPath = true;
    const pid_t child = LaunchChild(words, options);
    // The close calls below may overwrite errno, which the caller is promised.
    const int saved = errno;
    // With the write end still open here, a reader would never see the end of the output.
    if (outPipe[1] >= 0)
        close(outPipe[1]);
    if (child == -1) {
        if (outPipe[0] >= 0)
            close(outPipe[0]);
        errno = saved;
        return false;
    }
    pid = child;
    if (stdoutFd)
        *stdoutFd = outPipe[0];
    return true;
}

bool WaitPrivileged(pid_t pid, int& waitStatus)
{
    return WaitForChild(pid, waitStatus);
}

AuthAnswer RequestAdminRight(int* status)
{
    if (status)
        *status = -1;
    pid_t pid = -1;
    if (!StartPrivileged("/bin/true", {}, pid))
        return AuthAnswer::Failed;
    int waitStatus = 0;
    if (!WaitPrivileged(pid, waitStatus))
        return AuthAnswer::Failed;
    if (status)
        *status = waitStatus;
    if (WIFEXITED(waitStatus)) {
        if (WEXITSTATUS(waitStatus) == 0)
            return AuthAnswer::Granted;
        if (WEXITSTATUS(waitStatus) == 130)
            return AuthAnswer::Cancelled;
        return AuthAnswer::Failed;
    }
    if (WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == SIGINT)
        return AuthAnswer::Cancelled;
    return AuthAnswer::Failed;
}

}  // namespace compat
