#include "compat/ChildLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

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

// What the child needs, built before it is started: after fork in a threaded
// process only async-signal-safe calls are allowed.
struct Prepared {
    FlatArguments argv;
    FlatArguments envp;
    bool ownEnvironment = false;
    const char* workingFolder = "";
    int limit = 0;
};

// Detached start, child side from here on: no allocation, _exit so that none
// of the parent's destructors or exit handlers run here.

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
    if (options.detached || options.newSession)
        setsid();
    if (options.detached) {
        const pid_t grandchild = fork();
        if (grandchild == -1)
            ReportAndExit(reportFd, errno);
        if (grandchild != 0)
            _exit(0);
    }
    const int input = LiftAbove2(options.stdinFd, reportFd);
    const int output = LiftAbove2(options.stdoutFd, reportFd);
    const int error = LiftAbove2(options.stderrFd, reportFd);
    if ((input != -1 && dup2(input, 0) == -1) || (output != -1 && dup2(output, 1) == -1) ||
        (error != -1 && dup2(error, 2) == -1))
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

namespace {

// A detached start: the child starts a new session and forks the program's
// process, so that the system adopts it. Once per run, so a fork is fine.
pid_t LaunchDetached(const Prepared& prepared, const ChildOptions& options)
{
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
    // The intermediate child: nobody else will reap it.
    int status = 0;
    WaitForChild(pid, status);
    if (childError != 0) {
        errno = childError;
        return -1;
    }
    return 0;
}

// The descriptors and settings of one spawn, given back when it ends.
class SpawnPlan {
public:
    SpawnPlan() = default;
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;
    ~SpawnPlan()
    {
        if (m_actionsReady)
            posix_spawn_file_actions_destroy(&m_actions);
        if (m_attributesReady)
            posix_spawnattr_destroy(&m_attributes);
        for (int fd : m_ownFds)
            CloseQuietly(fd);
    }

    // 0, or the error that stops the start.
    int Build(const ChildOptions& options)
    {
        int rc = posix_spawn_file_actions_init(&m_actions);
        if (rc != 0)
            return rc;
        m_actionsReady = true;
        rc = posix_spawnattr_init(&m_attributes);
        if (rc != 0)
            return rc;
        m_attributesReady = true;

        // A pipe end on 0-2 is first copied above them, so that putting one
        // end in place cannot overwrite the other before it is used.
        int input = options.stdinFd;
        int output = options.stdoutFd;
        int error = options.stderrFd;
        if ((rc = LiftAbove2(input)) != 0 || (rc = LiftAbove2(output)) != 0 || (rc = LiftAbove2(error)) != 0)
            return rc;
        if (input != -1 && (rc = posix_spawn_file_actions_adddup2(&m_actions, input, 0)) != 0)
            return rc;
        if (output != -1 && (rc = posix_spawn_file_actions_adddup2(&m_actions, output, 1)) != 0)
            return rc;
        if (error != -1 && (rc = posix_spawn_file_actions_adddup2(&m_actions, error, 2)) != 0)
            return rc;

        // Only the child changes folder, and only into one it can enter: the
        // parent opens it first (looking up "." in it needs the right to enter
        // it, as chdir does), since a failed change in the child would fail
        // the start instead of leaving the child in ours.
        if (!options.workingFolder.empty()) {
            int folder = open((options.workingFolder + "/.").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder != -1) {
                m_ownFds.push_back(folder);
                // On a closed 0, 1 or 2 the folder would be replaced by a pipe
                // end before the child changes into it.
                if ((rc = LiftAbove2(folder)) != 0)
                    return rc;
                if ((rc = posix_spawn_file_actions_addfchdir_np(&m_actions, folder)) != 0)
                    return rc;
            }
        }
        if ((rc = posix_spawn_file_actions_addclosefrom_np(&m_actions, 3)) != 0)
            return rc;

        // Ignored signals stay ignored across exec; the program expects SIGPIPE.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        if ((rc = posix_spawnattr_setsigdefault(&m_attributes, &defaults)) != 0)
            return rc;
        short flags = POSIX_SPAWN_SETSIGDEF;
        if (options.newSession)
            flags |= POSIX_SPAWN_SETSID;
        return posix_spawnattr_setflags(&m_attributes, flags);
    }

    const posix_spawn_file_actions_t* Actions() const { return &m_actions; }
    const posix_spawnattr_t* Attributes() const { return &m_attributes; }

private:
    int LiftAbove2(int& fd)
    {
        if (fd < 0 || fd > 2)
            return 0;
        const int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (lifted == -1)
            return errno;
        m_ownFds.push_back(lifted);
        fd = lifted;
        return 0;
    }

    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attributes{};
    bool m_actionsReady = false;
    bool m_attributesReady = false;
    std::vector<int> m_ownFds;
};

// Starts the program without copying this process: glibc's posix_spawn runs
// the child in our memory, with this thread held, until the exec; an exec
// that fails is reported by its return value, its child already reaped.
pid_t Spawn(const Prepared& prepared, const ChildOptions& options)
{
    SpawnPlan plan;
    int rc = 0;
    try {
        rc = plan.Build(options);
    } catch (...) {
        rc = ENOMEM;
    }
    pid_t pid = -1;
    if (rc == 0) {
        char* const* argv = prepared.argv.pointers.data();
        char* const* envp = prepared.ownEnvironment ? prepared.envp.pointers.data() : environ;
        rc = options.searchPath ? posix_spawnp(&pid, argv[0], plan.Actions(), plan.Attributes(), argv, envp)
                                : posix_spawn(&pid, argv[0], plan.Actions(), plan.Attributes(), argv, envp);
    }
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

}  // namespace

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
    if (!options.detached)
        return Spawn(prepared, options);
    prepared.workingFolder = options.workingFolder.c_str();
    prepared.limit = DescriptorLimit();
    return LaunchDetached(prepared, options);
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
