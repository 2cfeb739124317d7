/*
 * Starts a child with a pipe on its standard input and one on its standard output, and can run it
 * to its end. SpawnProcess creates the pipes and hands the parent's ends to its caller. RunProcess
 * builds on it: it closes the input, drains the output into a buffer, a callback or both, then
 * reaps the child and turns its wait status into one number.
 */
#include "setup/platform/ChildProcess.h"

#include "compat/Env.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void CloseQuietly(int fd)
{
    if (fd >= 0)
        close(fd);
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

}  // namespace

pid_t SpawnProcess(const std::vector<std::string>& arguments, int& stdinWrite, int& stdoutRead,
                   const std::string& workingFolder)
{
    if (arguments.empty())
        return -1;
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
    // A child inherits only the login's session variables.
    const std::vector<std::string> environment = compat::InheritedSessionEnvironment();
    compat::ChildOptions options;
    options.stdinFd = input[0];
    options.stdoutFd = output[1];
    options.environment = &environment;
    options.workingFolder = workingFolder;
    const pid_t pid = compat::LaunchChild(arguments, options);
    // The child's ends must be closed here: while this process held a write end of the output
    // pipe, reading it would never reach end of file.
    close(input[0]);
    close(output[1]);
    if (pid == -1) {
        close(input[1]);
        close(output[0]);
        return -1;
    }
    // The caller's descriptors are set only on success; on each failure path both pipes are closed
    // first.
    stdinWrite = input[1];
    stdoutRead = output[0];
    return pid;
}

int RunProcess(const std::vector<std::string>& arguments, std::vector<unsigned char>* output, bool& incomplete,
               ProcessOutputCallback callback, void* context, const std::string& workingFolder)
{
    incomplete = false;
    int stdinWrite = -1;
    int stdoutRead = -1;
    const pid_t pid = SpawnProcess(arguments, stdinWrite, stdoutRead, workingFolder);
    if (pid == -1)
        return kProcessStartFailed;
    // The child reads end of input at once.
    close(stdinWrite);

    // Starts as "done" so that a run without a callback, or without output, does not count as
    // incomplete.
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
            // Once the callback is done, reading still goes on: a child facing a full pipe would
            // block and never exit.
            if (callback != nullptr && !callbackDone) {
                lastResult = callback(std::string(block.data(), static_cast<std::size_t>(count)), context);
                callbackDone = lastResult == kProcessOutputDone;
            }
        }
    } catch (...) {
        // An exception from the callback or an allocation stops here, so that the pipe is still
        // closed and the child reaped.
        incomplete = true;
    }
    if (lastResult != kProcessOutputDone)
        incomplete = true;
    // Closed before the wait: after an early end of the loop, a child still writing gets a broken
    // pipe instead of blocking forever.
    close(stdoutRead);

    int status = 0;
    if (!compat::WaitForChild(pid, status))
        return kProcessStartFailed;
    return MapWaitStatus(status);
}
