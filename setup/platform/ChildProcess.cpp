#include "setup/platform/ChildProcess.h"

#include "compat/Env.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A child inherits only the login's session variables.
void BuildEnvironment(FlatArguments& out)
{
    BuildArgumentVector(compat::InheritedSessionEnvironment(), out);
}

void CloseQuietly(int fd)
{
    if (fd >= 0)
        close(fd);
}

// Runs in the child between fork and exec: only async-signal-safe calls, no
// allocation, and _exit so that none of the parent's destructors or exit
// handlers run here.
[[noreturn]] void ExecChild(const FlatArguments& argv, const FlatArguments& envp, const char* workingFolder,
                            int inRead, int inWrite, int outRead, int outWrite, int maxFd)
{
    const int original[4] = {inRead, inWrite, outRead, outWrite};
    // Move the ends we keep above the standard descriptors so that putting one
    // in place cannot overwrite the other.
    if (inRead <= 2 && (inRead = fcntl(inRead, F_DUPFD_CLOEXEC, 3)) == -1)
        _exit(kProcessStartFailed);
    if (outWrite <= 2 && (outWrite = fcntl(outWrite, F_DUPFD_CLOEXEC, 3)) == -1)
        _exit(kProcessStartFailed);
    if (dup2(inRead, 0) == -1 || dup2(outWrite, 1) == -1)
        _exit(kProcessStartFailed);
    for (int fd : original) {
        // A pipe end that landed on 2 (the parent had no standard error) is
        // not the child's standard error.
        if (fd == 2)
            close(2);
    }
    // Nothing the parent has open besides 0-2 reaches the program.
    if (close_range(3, ~0U, 0) == -1) {
        for (int fd = 3; fd < maxFd; ++fd)
            close(fd);
    }
    // The parent ignores SIGPIPE; an ignored signal would survive the exec.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);

    // Only the child changes folder; the parent's other threads keep theirs.
    // A folder that cannot be entered leaves the child where it was.
    if (workingFolder[0] != '\0' && chdir(workingFolder) == -1) {
    }

    execve(argv.pointers[0], argv.pointers.data(), envp.pointers.data());
    _exit(kProcessStartFailed);
}

int MapWaitStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return kProcessSignalled;
    if (WIFSTOPPED(status))
        return 128 + WSTOPSIG(status);
    return kProcessStartFailed;
}

} // namespace

void BuildArgumentVector(const std::vector<std::string>& arguments, FlatArguments& out)
{
    out.buffer.clear();
    out.pointers.clear();
    std::vector<std::size_t> offsets;
    offsets.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        offsets.push_back(out.buffer.size());
        out.buffer.insert(out.buffer.end(), argument.begin(), argument.end());
        out.buffer.push_back('\0');
    }
    // Pointers are taken only once the buffer no longer grows.
    out.pointers.reserve(offsets.size() + 1);
    for (std::size_t offset : offsets)
        out.pointers.push_back(out.buffer.data() + offset);
    out.pointers.push_back(nullptr);
}

pid_t SpawnProcess(const std::vector<std::string>& arguments, int& stdinWrite, int& stdoutRead,
                   const std::string& workingFolder)
{
    if (arguments.empty())
        return -1;

    // Everything the child needs is built here: after fork in a threaded
    // process only async-signal-safe calls are allowed.
    FlatArguments argv;
    FlatArguments envp;
    try {
        BuildArgumentVector(arguments, argv);
        BuildEnvironment(envp);
    } catch (...) {
        return -1;
    }
    int maxFd = 1024;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        maxFd = static_cast<int>(limit.rlim_cur);

    // Close-on-exec keeps these ends out of children that other threads start.
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) == -1)
        return -1;
    if (pipe2(output, O_CLOEXEC) == -1) {
        CloseQuietly(input[0]);
        CloseQuietly(input[1]);
        return -1;
    }

    const pid_t pid = fork();
    if (pid == -1) {
        CloseQuietly(input[0]);
        CloseQuietly(input[1]);
        CloseQuietly(output[0]);
        CloseQuietly(output[1]);
        return -1;
    }
    if (pid == 0)
        ExecChild(argv, envp, workingFolder.c_str(), input[0], input[1], output[0], output[1], maxFd);

    close(input[0]);
    close(output[1]);
    stdinWrite = input[1];
    stdoutRead = output[0];
    return pid;
}

int RunProcess(const std::vector<std::string>& arguments, std::vector<unsigned char>* output,
               bool& incomplete, ProcessOutputCallback callback, void* context,
               const std::string& workingFolder)
{
    incomplete = false;
    int stdinWrite = -1;
    int stdoutRead = -1;
    const pid_t pid = SpawnProcess(arguments, stdinWrite, stdoutRead, workingFolder);
    if (pid == -1)
        return kProcessStartFailed;
    // The child reads end of input at once.
    close(stdinWrite);

    int lastResult = kProcessOutputDone;
    bool callbackDone = false;
    try {
        std::vector<char> block(kProcessReadBlock);
        for (;;) {
            const ssize_t count = read(stdoutRead, block.data(), block.size());
            if (count == 0)
                break;
            if (count < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                incomplete = true;
                break;
            }
            if (output != nullptr)
                output->insert(output->end(), block.begin(), block.begin() + count);
            if (callback != nullptr && !callbackDone) {
                lastResult = callback(std::string(block.data(), static_cast<std::size_t>(count)),
                                      context);
                callbackDone = lastResult == kProcessOutputDone;
            }
        }
    } catch (...) {
        incomplete = true;
    }
    if (lastResult != kProcessOutputDone)
        incomplete = true;
    close(stdoutRead);

    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited == -1 && errno == EINTR);
    if (waited == -1)
        return kProcessStartFailed;
    return MapWaitStatus(status);
}
