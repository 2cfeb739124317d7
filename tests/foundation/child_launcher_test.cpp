// The one launcher of child processes: what a child inherits (descriptors,
// environment, working folder, standard streams), how a program that cannot
// be started is reported, and detached starts. Real children throughout:
// the probe program of the child-process tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "compat/ChildLauncher.h"

namespace {

// The path comes from the CHILD_PROBE macro, which the build has to define. The first argument
// after it picks what the program reports or does: env, fds, cat, cwd or ids.
const std::string kProbe = CHILD_PROBE;

// Collects text until read returns 0 or -1, so an error ends it just as the end of input does and
// what came so far is returned. On a pipe the end is reached once no process holds the write end,
// so callers close their own copy first.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// How one start went. A failed start has pid -1 with errno in error; a detached one has pid 0. The
// status stays -1 unless there was a child to wait for, and is a raw wait status, to be taken
// apart with WIFEXITED and WEXITSTATUS.
struct ChildRun {
    pid_t pid = -1;
    int error = 0;
    int status = -1;
    std::string output;
};

// Starts the program with its standard output on a pipe, reads it to the end
// and waits for it (a detached start has nothing to wait for).
ChildRun Launch(const std::vector<std::string>& arguments, compat::ChildOptions options = {})
{
    ChildRun run;
    int out[2];
    // Close-on-exec keeps the parent's two pipe ends out of the program. If no pipe can be made,
    // the result has pid -1 but error 0, so it does not pass for one of the expected start errors.
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    options.stdoutFd = out[1];
    run.pid = compat::LaunchChild(arguments, options);
    // Taken before the close calls below, which may change errno.
    run.error = run.pid == -1 ? errno : 0;
    // With our copy of the write end still open, the read below would wait forever.
    close(out[1]);
    // Read first, wait second: a child that writes more than the pipe holds blocks until someone
    // reads, and waiting for it here first would hang both.
    run.output = ReadAll(out[0]);
    close(out[0]);
    if (run.pid > 0)
        compat::WaitForChild(run.pid, run.status);
    return run;
}

// ECHILD means that this process has no child at all. A child still running makes waitpid return 0
// and an unreaped one makes it return its pid, so both give false.
bool NoChildLeft()
{
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Makes close_range fail with ENOSYS in this process and its children, as on
// a kernel that lacks it. False where no filter can be set up.
bool WithoutCloseRange()
{
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#else
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#endif
    // Jump counts skip that many of the following instructions. A matching architecture skips one,
    // past the first ALLOW; another one falls onto it, because system call numbers mean something
    // else there. Then close_range skips 0 and meets the ERRNO line, while other calls skip 1 to
    // the last ALLOW.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without the no-new-privileges flag an unprivileged process may not install a filter. The
    // filter cannot be taken off again, so this belongs in a forked process. The closing
    // close_range call proves that the filter answers with ENOSYS.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0 &&
           close_range(1000, 1000, 0) == -1 && errno == ENOSYS;
#else
    return false;
#endif
}

TEST(ChildLauncher, ProgramThatCannotStartIsReportedWithItsError)
{
    TempRoot root;
    root.WriteFile("plain", "not a program");
    // No execute bit for anyone, so the start is refused with EACCES even when the tests run as
    // root.
    chmod((root / "plain").c_str(), 0644);
    struct Case {
        std::vector<std::string> arguments;
        int error;
    } cases[] = {
        {{"/nonexistent/program"}, ENOENT},
        {{root / "plain"}, EACCES},
        {{root.path()}, EACCES},
        // No search along a path unless asked for.
        {{"true"}, ENOENT},
        {{}, EINVAL},
    };
    for (const Case& c : cases) {
        const ChildRun run = Launch(c.arguments);
        // The empty argument list is one of the cases, so arguments[0] may be read only after this
        // check.
        EXPECT_EQ(run.pid, -1) << (c.arguments.empty() ? "(empty)" : c.arguments[0]);
        EXPECT_EQ(run.error, c.error) << (c.arguments.empty() ? "(empty)" : c.arguments[0]);
        EXPECT_EQ(run.output, "");
        EXPECT_TRUE(NoChildLeft()) << "a child that never became the program is reaped";
    }
}

TEST(ChildLauncher, SearchPathOnlyWhenAskedFor)
{
    compat::ChildOptions search;
    search.searchPath = true;
    // The exit status 7 shows that the script's own status comes through, not merely that
    // something ran.
    ChildRun run = Launch({"sh", "-c", "echo found; exit 7"}, search);
    EXPECT_EQ(run.output, "found\n");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 7);
    // The same name with default options is not looked up along the path, so the start fails with
    // ENOENT.
    run = Launch({"sh", "-c", "exit 0"});
    EXPECT_EQ(run.error, ENOENT);
}

TEST(ChildLauncher, EnvironmentIsTheGivenOneOrOurs)
{
    setenv("LAUNCHER_TEST_MARK", "ours", 1);
    const std::vector<std::string> given = {"ONLY=this"};
    compat::ChildOptions options;
    // The options hold a pointer, so the vector has to outlive the launch.
    options.environment = &given;
    EXPECT_EQ(Launch({kProbe, "env"}, options).output, "ONLY=this\n");
    const std::vector<std::string> none;
    // A pointer to an empty list means an empty environment, which differs from giving no list:
    // that case, checked next, passes on ours.
    options.environment = &none;
    EXPECT_EQ(Launch({kProbe, "env"}, options).output, "");
    EXPECT_NE(Launch({kProbe, "env"}).output.find("LAUNCHER_TEST_MARK=ours\n"), std::string::npos);
    unsetenv("LAUNCHER_TEST_MARK");
}

// Every descriptor above standard error is closed before the program starts,
// also where the kernel has no close_range and the launcher walks the table.
TEST(ChildLauncher, NoDescriptorAboveStandardErrorReachesTheProgram)
{
    for (const bool withCloseRange : {true, false}) {
        // The filter, the descriptor limit and the extra descriptors would stay with the process
        // that sets them, so each round spends a forked one and reports through its exit status.
        const pid_t tester = fork();
        ASSERT_GE(tester, 0);
        if (tester == 0) {
            if (!withCloseRange && !WithoutCloseRange())
                _exit(10);
            // Descriptor numbers run up to limit minus one, so 1000 is allowed below.
            rlimit limit{1024, 1024};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(11);
            const int plain = open("/dev/null", O_RDONLY);
            // Neither open without O_CLOEXEC nor dup2 marks a descriptor close-on-exec, so exec
            // alone would pass these on. 57 and 1000 leave wide gaps in the table: a walk that
            // stops at the first unused number would miss them.
            if (plain < 0 || dup2(plain, 57) != 57 || dup2(plain, 1000) != 1000)
                _exit(12);
            const ChildRun run = Launch({kProbe, "fds"});
            // _exit leaves without running the exit handlers or flushing the stdio buffers copied
            // from the test process.
            _exit(run.output == "0 1 2" ? 0 : 13);
        }
        int status = 0;
        ASSERT_EQ(waitpid(tester, &status, 0), tester);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 10) {
            ADD_FAILURE() << "close_range could not be switched off here";
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << (withCloseRange ? "close_range" : "fallback") << ": 11-12 set-up failed, 13 a descriptor leaked";
    }
}

// A parent started with its standard streams closed gets pipes on 0-2; the
// child's ends must still land on its own 0 and 1.
TEST(ChildLauncher, StandardStreamsFromPipesThatSitOnZeroToTwo)
{
    const pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        // New descriptors take the lowest free numbers, so after these closes the pipes become in
        // = {0, 1} and out = {2, 3}. Standard error is now a pipe end as well, so failures can be
        // told only by exit status.
        close(0);
        close(1);
        close(2);
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            _exit(10);
        if (in[0] != 0 || in[1] != 1 || out[0] != 2)
            _exit(11);
        compat::ChildOptions options;
        // Descriptor 0 is already in its place, and dup2 of a number onto itself leaves
        // close-on-exec set, so placing it takes more than dup2. Descriptor 3 has to land on 1,
        // where the parent's write end sits.
        options.stdinFd = in[0];
        options.stdoutFd = out[1];
        const pid_t pid = compat::LaunchChild({kProbe, "cat"}, options);
        close(in[0]);
        close(out[1]);
        if (pid <= 0)
            _exit(12);
        const std::string text = "through the child\n";
        // The text is far smaller than a pipe's buffer, so this write does not wait for the echo
        // to be read.
        if (write(in[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(13);
        // Gives the child its end of input; otherwise both sides would wait for each other.
        close(in[1]);
        const std::string echoed = ReadAll(out[0]);
        int status = 0;
        if (!compat::WaitForChild(pid, status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            _exit(14);
        _exit(echoed == text ? 0 : 15);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10-11 set-up failed, 12-14 the run failed, 15 wrong text";
}

TEST(ChildLauncher, WorkingFolderIsTheChildsAlone)
{
    TempRoot root;
    char ours[4096];
    ASSERT_NE(getcwd(ours, sizeof ours), nullptr);
    compat::ChildOptions options;
    options.workingFolder = root.path();
    // getcwd gives a path with links resolved, so the expected path is made canonical too, in case
    // the temporary folder is reached through a link.
    EXPECT_EQ(Launch({kProbe, "cwd"}, options).output, std::filesystem::canonical(root.path()).string());
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, ours);
}

// A parent whose standard streams are closed, with pipes already made above
// them: the working folder opened for the child is the lowest free number,
// one of 0-2, and must still be the folder the child enters.
TEST(ChildLauncher, WorkingFolderWithStandardStreamsClosed)
{
    TempRoot root;
    const std::string expected = std::filesystem::canonical(root.path()).string();
    // With {1} closed, for example, the folder is opened as 1, the very number the child's output
    // must take. Placing the output there first would lose the folder.
    const std::vector<std::vector<int>> closedSets = {{1}, {0}, {2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closedSets) {
        std::string label;
        for (int fd : closed)
            label += std::to_string(fd) + " ";
        const pid_t tester = fork();
        ASSERT_GE(tester, 0);
        if (tester == 0) {
            int in[2];
            int out[2];
            if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || in[0] <= 2 || out[1] <= 2)
                _exit(10);
            close(in[1]);  // the child reads end of input
            // Closed after the pipes are made, or the pipes themselves would take the free low
            // numbers.
            for (int fd : closed)
                close(fd);
            compat::ChildOptions options;
            options.stdinFd = in[0];
            options.stdoutFd = out[1];
            options.workingFolder = root.path();
            const pid_t pid = compat::LaunchChild({kProbe, "cwd"}, options);
            close(in[0]);
            close(out[1]);
            if (pid <= 0)
                _exit(11);
            const std::string where = ReadAll(out[0]);
            int status = 0;
            if (!compat::WaitForChild(pid, status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                _exit(12);
            _exit(where == expected ? 0 : 13);
        }
        int status = 0;
        ASSERT_EQ(waitpid(tester, &status, 0), tester);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "closed: " << label << "(10 set-up failed, 11 not started, 12 the child failed, 13 wrong folder)";
    }
}

TEST(ChildLauncher, DetachedProgramRunsInItsOwnSessionAndIsNotOurs)
{
    compat::ChildOptions options;
    options.detached = true;
    const ChildRun run = Launch({kProbe, "ids"}, options);
    // 0 stands for a detached start that worked: there is no pid to wait for.
    EXPECT_EQ(run.pid, 0);
    long pid = 0, parent = 0, session = 0;
    // The output is complete though nobody waited for the program: Launch reads until the write
    // end is closed.
    ASSERT_EQ(std::sscanf(run.output.c_str(), "%ld %ld %ld", &pid, &parent, &session), 3) << run.output;
    EXPECT_NE(pid, session) << "not the session's leader: it can never take a terminal";
    EXPECT_NE(session, static_cast<long>(getsid(0))) << "a session of its own";
    EXPECT_NE(parent, static_cast<long>(getpid()));
    EXPECT_TRUE(NoChildLeft()) << "the intermediate child is reaped";

    // A failed exec has to be reported through the intermediate child too, with the same errno as
    // in an ordinary start.
    const ChildRun missing = Launch({"/nonexistent/program"}, options);
    EXPECT_EQ(missing.pid, -1);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_TRUE(NoChildLeft());
}

}  // namespace
