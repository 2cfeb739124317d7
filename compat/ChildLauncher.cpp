#include "compat/ChildLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace compat {

namespace {

// Where the descriptor table may end when the kernel cannot close a range
// (Linux's default ceiling of open files when the limit is unlimited).
constexpr int kUnlimitedDescriptors = 1 << 20;

void CloseQuietly(int fd)
{
    if (fd >= 0)
        close(fd);
}

int DescriptorLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(kUnlimitedDescriptors))
        return kUnlimitedDescriptors;
    return static_cast<int>(limit.rlim_cur);
}

// What the child needs, built before fork: after fork in a threaded process
// only async-signal-safe calls are allowed.
struct Prepared {
    FlatArguments argv;
    FlatArguments envp;
    bool ownEnvironment = false;
    const char* workingFolder = "";
    int limit = 0;
};

// Child side from here on: no allocation, _exit so that none of the parent's
// destructors or exit handlers run here.

[[noreturn]] void ReportAndExit(int reportFd, int error)
{
    ssize_t ignored = write(reportFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// Closes every descriptor from 3 up except `keep` (which is above 2).
void CloseDescriptorsAbove2(int keep, int limit)
{
    bool closed = keep == 3 || close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0;
    closed = close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) == 0 && closed;
    if (closed)
        return;
    // No close_range in this kernel: walk the table.
    for (int fd = 3; fd < limit; ++fd) {
        if (fd != keep)
            close(fd);
    }
}

// Moves a descriptor that sits on 0-2 above them, so that putting another in
// place there cannot overwrite it. -1 stays -1.
int LiftAbove2(int fd, int reportFd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (lifted == -1)
        ReportAndExit(reportFd, errno);
    return lifted;
}

[[noreturn]] void RunChild(const Prepared& prepared, const ChildOptions& options, int reportFd)
{
    if (reportFd <= 2) {
        const int lifted = fcntl(reportFd, F_DUPFD_CLOEXEC, 3);
        if (lifted == -1)
            ReportAndExit(reportFd, errno);
        reportFd = lifted;
    }
    if (options.detached) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == -1)
            ReportAndExit(reportFd, errno);
        if (grandchild != 0)
            _exit(0);
    }
    const int input = LiftAbove2(options.stdinFd, reportFd);
    const int output = LiftAbove2(options.stdoutFd, reportFd);
    if ((input != -1 && dup2(input, 0) == -1) || (output != -1 && dup2(output, 1) == -1))
        ReportAndExit(reportFd, errno);
    CloseDescriptorsAbove2(reportFd, prepared.limit);

    // Ignored signals stay ignored across exec; the program expects SIGPIPE.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);

    // Only the child changes folder; the parent's other threads keep theirs.
    if (prepared.workingFolder[0] != '\0' && chdir(prepared.workingFolder) == -1) {
        // Stays where it was.
    }

    char* const* argv = prepared.argv.pointers.data();
    if (prepared.ownEnvironment) {
        char* const* envp = prepared.envp.pointers.data();
        if (options.searchPath)
            execvpe(argv[0], argv, envp);
        else
            execve(argv[0], argv, envp);
    } else if (options.searchPath) {
        execvp(argv[0], argv);
    } else {
        execv(argv[0], argv);
    }
    ReportAndExit(reportFd, errno);
}

// The errno the child reported; 0 when the pipe closed without one (the
// program started: the exec closed the pipe).
int ReadChildError(int fd)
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

}  // namespace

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

pid_t LaunchChild(const std::vector<std::string>& arguments, const ChildOptions& options)
{
    if (arguments.empty()) {
        errno = EINVAL;
        return -1;
    }
    Prepared prepared;
    try {
        BuildArgumentVector(arguments, prepared.argv);
        if (options.environment) {
            BuildArgumentVector(*options.environment, prepared.envp);
            prepared.ownEnvironment = true;
        }
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
    prepared.workingFolder = options.workingFolder.c_str();
    prepared.limit = DescriptorLimit();

    int report[2];
    if (pipe2(report, O_CLOEXEC) == -1)
        return -1;
    const pid_t pid = fork();
    if (pid == -1) {
        const int error = errno;
        CloseQuietly(report[0]);
        CloseQuietly(report[1]);
        errno = error;
        return -1;
    }
    if (pid == 0)
        RunChild(prepared, options, report[1]);

    close(report[1]);
    const int childError = ReadChildError(report[0]);
    close(report[0]);
    if (options.detached || childError != 0) {
        // The intermediate child of a detached start, or a child that never
        // became the program: nobody else will reap it.
        int status = 0;
        WaitForChild(pid, status);
    }
    if (childError != 0) {
        errno = childError;
        return -1;
    }
    return options.detached ? 0 : pid;
}

bool WaitForChild(pid_t pid, int& waitStatus)
{
    for (;;) {
        if (waitpid(pid, &waitStatus, 0) == pid)
            return true;
        if (errno != EINTR)
            return false;
    }
}

}  // namespace compat
