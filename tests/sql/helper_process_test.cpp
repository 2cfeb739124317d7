// The helper process as a process: what it holds of the process that started
// it (descriptors, session, whether another process of user nobody can look
// into it), that it is gone soon after its parent is killed, and what its
// sanitizer report does to its parent. Real processes throughout: the cache
// helper, and the probe program as stand-in parent and as faulty helper.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compat/ChildLauncher.h"
#include "compat/UnprivilegedHelper.h"
#include "db_test_support.h"
#include "setup/model/PCDCacheHelper.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kProbe = HELPER_PROCESS_PROBE;

#if defined(ZSUITE_SANITIZE)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Every open descriptor of a process and what it points to.
std::vector<std::pair<int, std::string>> Descriptors(pid_t pid)
{
    std::vector<std::pair<int, std::string>> found;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return found;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[4096];
        const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        found.emplace_back(std::stoi(entry->d_name), std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
    }
    closedir(dir);
    return found;
}

bool IsDevNull(pid_t pid, int fd)
{
    struct stat st;
    return stat(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), &st) == 0 &&
           S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

// Raw calls: the child of a threaded process may make no others.
bool BecomeNobody()
{
    return syscall(SYS_setgroups, 0, nullptr) == 0 &&
           syscall(SYS_setresgid, compat::kHelperGroup, compat::kHelperGroup, compat::kHelperGroup) == 0 &&
           syscall(SYS_setresuid, compat::kHelperUser, compat::kHelperUser, compat::kHelperUser) == 0;
}

// Opens the file as another process of user nobody would: 0 when it could,
// else the error.
int OpenAsNobody(const std::string& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (!BecomeNobody())
            _exit(255);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        _exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    if (pid < 0 || !compat::WaitForChild(pid, status) || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A probe run with its standard output and error read as they come.
class ProbeRun {
public:
    explicit ProbeRun(const std::vector<std::string>& arguments)
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        compat::ChildOptions options;
        options.stdoutFd = out[1];
        options.stderrFd = err[1];
        std::vector<std::string> argv{kProbe};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pid_ = compat::LaunchChild(argv, options);
        close(out[1]);
        close(err[1]);
        fds_[0] = out[0];
        fds_[1] = err[0];
    }
    ~ProbeRun()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }
    ProbeRun(const ProbeRun&) = delete;
    ProbeRun& operator=(const ProbeRun&) = delete;

    pid_t Pid() const { return pid_; }
    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

    // Reads until standard output holds `text`, at most timeoutMs.
    bool WaitFor(const std::string& text, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out_.find(text) == std::string::npos)
            if (!ReadSome(deadline))
                return false;
        return true;
    }
    // The helper's process id, from the probe's first line.
    pid_t HelperPid(int timeoutMs)
    {
        if (!WaitFor("\n", timeoutMs) || out_.rfind("helper ", 0) != 0)
            return -1;
        return static_cast<pid_t>(std::stoi(out_.substr(7)));
    }
    // Reads both to their end and waits for the probe: its exit status,
    // 128 + the signal that ended it, or -1 when it did not end in time.
    int Finish(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (ReadSome(deadline)) {
        }
        if (fds_[0] >= 0 || fds_[1] >= 0)
            return -1;
        const int status = Wait();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int Kill()
    {
        kill(pid_, SIGKILL);
        return Wait();
    }

private:
    // False at the deadline, or once both streams have ended.
    bool ReadSome(Clock::time_point deadline)
    {
        if (fds_[0] < 0 && fds_[1] < 0)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
        if (poll(p, 2, static_cast<int>(left)) <= 0)
            return true;
        std::string* sinks[2] = {&out_, &err_};
        for (int i = 0; i < 2; ++i) {
            if (fds_[i] < 0 || (p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds_[i], buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds_[i]);
                fds_[i] = -1;
            }
        }
        return true;
    }
    int Wait()
    {
        int status = 0;
        compat::WaitForChild(pid_, status);
        pid_ = -1;
        return status;
    }

    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};
    std::string out_;
    std::string err_;
};

// The cache helper, started by this process with descriptors of ours that a
// careless start would hand on (neither is close-on-exec) and with our
// standard error on a pipe of ours, then asked to open a cache.
class HelperProcessTest : public CacheFolderTest {
protected:
    void SetUp() override
    {
        CacheFolderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // cache.db as root makes it: empty, every user's to write.
        const int cache = open((cacheFolder + "/cache.db").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        ASSERT_GE(cache, 0);
        ASSERT_EQ(fchmod(cache, 0666), 0);
        close(cache);
        planted = open((Root() + "/ours").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(planted, 0);
        ASSERT_EQ(pipe(plantedPipe), 0);

        int errorPipe[2];
        ASSERT_EQ(pipe2(errorPipe, O_CLOEXEC), 0);
        const int savedError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        ASSERT_GE(savedError, 0);
        dup2(errorPipe[1], STDERR_FILENO);
        const bool started = helper.Start({compat::CacheHelperProgram()});
        dup2(savedError, STDERR_FILENO);
        close(savedError);
        close(errorPipe[0]);
        close(errorPipe[1]);
        ASSERT_TRUE(started) << compat::CacheHelperProgram();

        CacheRequest request;
        request.kind = CacheRequestKind::kOpen;
        request.folder = cacheFolder;
        std::string bytes;
        ASSERT_EQ(helper.Ask(EncodeCacheRequest(request), bytes, 10000), compat::HelperProcess::Answer::kAnswered);
        CacheAnswer answer;
        ASSERT_TRUE(DecodeCacheAnswer(bytes, answer));
        ASSERT_EQ(answer.code, kSqlOk) << answer.reason;
    }
    void TearDown() override
    {
        StopHelper(helper);
        for (int fd : {planted, plantedPipe[0], plantedPipe[1]})
            if (fd >= 0)
                close(fd);
        TempRootTest::TearDown();
    }

    compat::HelperProcess helper;
    int planted = -1;
    int plantedPipe[2] = {-1, -1};
};

TEST_F(HelperProcessTest, HoldsNothingOfOursButItsSocketAndDevNull)
{
    const pid_t pid = helper.Pid();
    const auto descriptors = Descriptors(pid);
    bool seen[3] = {};
    for (const auto& [fd, target] : descriptors) {
        if (fd == 0) {
            EXPECT_EQ(target.rfind("socket:[", 0), 0u) << "standard input: " << target;
        } else if (fd == 1 || fd == 2) {
            EXPECT_TRUE(IsDevNull(pid, fd)) << "descriptor " << fd << ": " << target;
        } else {
            // What it opened itself: cache.db and its journal.
            EXPECT_EQ(target.rfind(cacheFolder + "/", 0), 0u) << "descriptor " << fd << ": " << target;
        }
        if (fd <= 2)
            seen[fd] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]) << descriptors.size() << " descriptors";
}

TEST_F(HelperProcessTest, IsInASessionOfItsOwn)
{
    const pid_t pid = helper.Pid();
    EXPECT_EQ(getsid(pid), pid);
    EXPECT_NE(getsid(pid), getsid(0));
    EXPECT_EQ(getpgid(pid), pid);
}

TEST_F(HelperProcessTest, AnotherProcessOfNobodyCannotLookIntoIt)
{
    EXPECT_EQ(OpenAsNobody("/proc/" + std::to_string(helper.Pid()) + "/environ"), EACCES);

    // The same look into a process of nobody's that lets itself be looked
    // into succeeds: the look above can tell.
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t dumpable = fork();
    if (dumpable == 0) {
        if (BecomeNobody() && prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0 && write(ready[1], "r", 1) == 1)
            for (;;)
                pause();
        _exit(1);
    }
    ASSERT_GT(dumpable, 0);
    close(ready[1]);
    char byte = 0;
    const bool isReady = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    const int looked = OpenAsNobody("/proc/" + std::to_string(dumpable) + "/environ");
    kill(dumpable, SIGKILL);
    int status = 0;
    compat::WaitForChild(dumpable, status);
    ASSERT_TRUE(isReady);
    EXPECT_EQ(looked, 0);
}

// Gone within a few seconds after its parent (the probe, starting it as
// Setup does) is killed, whatever it is doing. This process adopts it then,
// so that it can wait for it.
class HelperProcessEnd : public CacheFolderTest {};

TEST_F(HelperProcessEnd, IsGoneSoonAfterItsParentIsKilled)
{
    struct Case {
        const char* what;
        std::vector<std::string> helper;
    } cases[] = {
        {"the cache helper, waiting for a request", {compat::CacheHelperProgram()}},
        {"a helper that never reads again", {kProbe, "helper", "stuck"}},
    };
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"parent", cacheFolder};
        arguments.insert(arguments.end(), c.helper.begin(), c.helper.end());
        ProbeRun parent(arguments);
        ASSERT_GT(parent.Pid(), 0) << c.what;
        const pid_t helper = parent.HelperPid(10000);
        ASSERT_GT(helper, 0) << c.what << ": " << parent.Out() << parent.Err();
        ASSERT_TRUE(parent.WaitFor("answered\n", 10000)) << c.what << ": " << parent.Out() << parent.Err();
        parent.Kill();

        const auto killed = Clock::now();
        int status = 0;
        pid_t reaped = 0;
        while (reaped != helper && Clock::now() - killed < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            reaped = waitpid(helper, &status, WNOHANG);
        }
        EXPECT_EQ(reaped, helper) << c.what << ": still there 5 s after its parent was killed";
        if (reaped != helper) {
            kill(helper, SIGKILL);
            compat::WaitForChild(helper, status);
        } else {
            EXPECT_TRUE(WIFEXITED(status)) << c.what << ": " << status;
        }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

// A sanitizer report of the helper (an error during a request, a leak at its
// orderly end) ends its parent the way the parent's own report would: a line
// on standard error and exit status 1. In the normal build the status of
// such a report means nothing, and a helper with nothing to report never
// ends its parent in either build. Each helper is started through a shell
// that keeps its standard error in a file, so that the test can tell which
// checker caught the fault.
class HelperReport : public CacheFolderTest {};

TEST_F(HelperReport, EndsItsParentInTheSanitizerBuildOnly)
{
    struct Case {
        std::vector<std::string> helper;
        bool sanitizerOnly;  // the fault is one only the sanitizer build sees
        bool reported;       // in the sanitizer build
        const char* report;  // what its standard error then holds
    } cases[] = {
        {{compat::CacheHelperProgram()}, false, false, ""},
        {{kProbe, "helper", "status"}, false, true, ""},
        {{kProbe, "helper", "leak"}, true, true, "ERROR: LeakSanitizer: detected memory leaks"},
        {{kProbe, "helper", "heap-overflow"}, true, true, "ERROR: AddressSanitizer: heap-buffer-overflow"},
        {{kProbe, "helper", "undefined"}, true, true, "runtime error: signed integer overflow"},
    };
    for (const Case& c : cases) {
        if (c.sanitizerOnly && !kSanitizerBuild)
            continue;
        const std::string what = c.helper.back();
        const std::string report = Root() + "/report-" + what.substr(what.rfind('/') + 1);
        std::vector<std::string> arguments{"stop", cacheFolder, "/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", report};
        arguments.insert(arguments.end(), c.helper.begin(), c.helper.end());
        ProbeRun parent(arguments);
        ASSERT_GT(parent.Pid(), 0) << what;
        const int status = parent.Finish(60000);
        const bool reported = kSanitizerBuild && c.reported;
        const std::string said = parent.Out() + "--- stderr\n" + parent.Err();
        const std::string reportText = ReadFile(report);
        if (reported) {
            EXPECT_EQ(status, 1) << what << ": " << said;
            EXPECT_EQ(parent.Out().find("stopped"), std::string::npos) << what << ": " << said;
            EXPECT_NE(parent.Err().find("ended with a sanitizer report"), std::string::npos) << what << ": " << said;
        } else {
            EXPECT_EQ(status, 0) << what << ": " << said;
            EXPECT_NE(parent.Out().find("stopped\n"), std::string::npos) << what << ": " << said;
            EXPECT_EQ(parent.Err(), "") << what;
        }
        if (*c.report != '\0') {
            EXPECT_NE(reportText.find(c.report), std::string::npos) << what << ": " << reportText;
        } else {
            EXPECT_EQ(reportText.find("Sanitizer"), std::string::npos) << what << ": " << reportText;
            EXPECT_EQ(reportText.find("runtime error"), std::string::npos) << what << ": " << reportText;
        }
    }
}

}  // namespace
