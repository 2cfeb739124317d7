// Setup run as root while another local user (uid and gid 12345) runs many
// programs inside application bundles of their own, each bundle's
// Info.plist holding 16 MiB: 200 processes of one bundle, or 4 in each of
// 50 bundles. An install whose payloads list conflicting programs, none of
// them running, takes at most a second more than without the user's
// programs. When a payload names the user's program as blocking, the
// install is blocked and the report shows each bundle's name where its
// Info.plist is small enough to be read, the program's name where not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::SetupRun;
using e2e::Workspace;
namespace fs = e2e::fs;
using Clock = std::chrono::steady_clock;

constexpr uid_t kUser = 12345;
constexpr std::size_t kHugeInfo = 16u << 20;

// An XML property list naming a bundle `name`, padded to `size` bytes.
std::string InfoPlist(const std::string& name, std::size_t size)
{
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleName</key><string>" +
        name + "</string><key>Padding</key><string>";
    const std::string tail = "</string></dict></plist>\n";
    return head + std::string(size > head.size() + tail.size() ? size - head.size() - tail.size() : 0, 'p') + tail;
}

// Bundles of the user's, each holding a copy of sleep under one name.
struct UserBundle {
    std::string stem;  // "<stem>.app"
    std::string name;  // its CFBundleName
    bool huge;         // Info.plist of 16 MiB, else a small one
    int processes;     // how many run its program
};

// The user's programs, started in the bundles by a child that has become
// the user and runs them in a process group of its own. All of them are
// killed when this goes; should the test process end first, they die with
// that child, which ends when the test's end of a pipe closes.
class UserPrograms {
public:
    UserPrograms(const std::string& folder, const std::string& executable, const std::vector<UserBundle>& bundles)
    {
        staged_ = Stage(folder, executable, bundles);
        if (!staged_)
            return;
        int hold[2], pids[2];
        if (pipe2(hold, O_CLOEXEC) != 0)
            return;
        if (pipe2(pids, O_CLOEXEC) != 0) {
            close(hold[0]);
            close(hold[1]);
            return;
        }
        std::vector<std::string> programs;
        for (const UserBundle& bundle : bundles)
            for (int n = 0; n < bundle.processes; ++n)
                programs.push_back(Program(folder, bundle, executable));
        starter_ = e2e::StartAsUser(kUser, folder, [&](int) {
            close(hold[1]);
            close(pids[0]);
            setpgid(0, 0);
            const pid_t starter = getpid();
            for (const std::string& program : programs) {
                const pid_t pid = fork();
                if (pid == 0) {
                    prctl(PR_SET_PDEATHSIG, SIGKILL);
                    if (getppid() != starter)
                        _exit(0);
                    execl(program.c_str(), executable.c_str(), "600", static_cast<char*>(nullptr));
                    _exit(127);
                }
                if (pid < 0 || write(pids[1], &pid, sizeof pid) != sizeof pid)
                    return 3;
            }
            close(pids[1]);
            char byte;
            while (read(hold[0], &byte, 1) != 0 && errno == EINTR) {
            }
            return 0;
        });
        close(hold[0]);
        close(pids[1]);
        hold_ = hold[1];
        if (starter_ > 0)
            setpgid(starter_, starter_);
        pid_t pid;
        for (ssize_t n; (n = ReadWithin(pids[0], &pid, sizeof pid, 30000)) == sizeof pid;)
            pids_.push_back(pid);
        close(pids[0]);
        running_ = starter_ > 0 && pids_.size() == programs.size();
        for (std::size_t i = 0; running_ && i < pids_.size(); ++i)
            running_ = RunsWithin(pids_[i], programs[i], Clock::now() + std::chrono::seconds(30));
    }

    ~UserPrograms()
    {
        if (starter_ > 0) {
            kill(-starter_, SIGKILL);
            kill(starter_, SIGKILL);
            waitpid(starter_, nullptr, 0);
        }
        if (hold_ >= 0)
            close(hold_);
        // Every one of them is gone or dead (a child of init until reaped).
        const auto until = Clock::now() + std::chrono::seconds(20);
        for (const pid_t pid : pids_) {
            while (Alive(pid) && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_FALSE(Alive(pid)) << "the user's process " << pid << " still runs";
        }
    }

    UserPrograms(const UserPrograms&) = delete;
    UserPrograms& operator=(const UserPrograms&) = delete;

    bool Running() const { return running_; }
    std::size_t Count() const { return pids_.size(); }

    static std::string Program(const std::string& folder, const UserBundle& bundle, const std::string& executable)
    {
        return folder + "/" + bundle.stem + ".app/Contents/MacOS/" + executable;
    }

private:
    // The bundles, made by the user: the huge Info.plist and the program are
    // one file each, linked into every bundle (16 MiB of memory, not 800).
    static bool Stage(const std::string& folder, const std::string& executable, const std::vector<UserBundle>& bundles)
    {
        fs::create_directories(folder);
        if (chown(folder.c_str(), kUser, kUser) != 0 || chmod(folder.c_str(), 0755) != 0)
            return false;
        const int made = e2e::AsUser(kUser, folder, [&](int) {
            std::error_code ec;
            fs::copy_file("/bin/sleep", folder + "/program", ec);
            if (ec || chmod((folder + "/program").c_str(), 0755) != 0)
                return 3;
            e2e::WriteText(folder + "/huge.plist", InfoPlist("Huge Bundle", kHugeInfo));
            for (const UserBundle& bundle : bundles) {
                const std::string contents = folder + "/" + bundle.stem + ".app/Contents";
                fs::create_directories(contents + "/MacOS", ec);
                if (ec || link((folder + "/program").c_str(), Program(folder, bundle, executable).c_str()) != 0)
                    return 4;
                if (!bundle.huge)
                    e2e::WriteText(contents + "/Info.plist", InfoPlist(bundle.name, 600));
                else if (link((folder + "/huge.plist").c_str(), (contents + "/Info.plist").c_str()) != 0)
                    return 5;
            }
            return 0;
        });
        EXPECT_EQ(made, 0) << "the user could not make the bundles";
        return made == 0;
    }

    // Reads `size` bytes, waiting at most `ms` for each; what was read, 0 at
    // the end or on time-out.
    static ssize_t ReadWithin(int fd, void* buffer, std::size_t size, int ms)
    {
        std::size_t got = 0;
        while (got < size) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return 0;
            const ssize_t n = read(fd, static_cast<char*>(buffer) + got, size - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;
            got += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(got);
    }

    // Waits until the process runs the program, not the starter.
    static bool RunsWithin(pid_t pid, const std::string& program, Clock::time_point until)
    {
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        for (;;) {
            char buffer[4096];
            const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
            if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == program)
                return true;
            if (Clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Neither gone nor a zombie.
    static bool Alive(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text))
            return false;
        const std::size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
               text[close + 2] != 'X';
    }

    bool staged_ = false;
    pid_t starter_ = -1;
    int hold_ = -1;
    std::vector<pid_t> pids_;
    bool running_ = false;
};

struct Timed {
    SetupRun run;
    double seconds;
};

class ConflictScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string blocker = e2e::DeployBlocker(ws); !blocker.empty())
            GTEST_SKIP() << blocker;
    }

    Timed Deploy(const std::string& source, const char* deployment)
    {
        const auto start = Clock::now();
        SetupRun run = ws.Deploy(source, deployment);
        return {std::move(run), std::chrono::duration<double>(Clock::now() - start).count()};
    }

    // An install, timed, and the removal after it; both end 0.
    double InstallAndRemove(const std::string& source)
    {
        const Timed install = Deploy(source, "install.xml");
        EXPECT_EQ(install.run.exitCode, 0) << install.run.Describe() << ws.Logs();
        const Timed removal = Deploy(source, "remove.xml");
        EXPECT_EQ(removal.run.exitCode, 0) << removal.run.Describe() << ws.Logs();
        return install.seconds;
    }

    std::string UserFolder() const { return ws.Path() + "/user"; }

    Workspace ws;
    const std::string executable = "ScanTool" + std::to_string(getpid());
};

struct Crowd {
    const char* test;
    int bundles;
    int processesEach;
};

void PrintTo(const Crowd& c, std::ostream* os)
{
    *os << c.test;
}

class ConflictScanCrowd : public ConflictScan, public ::testing::WithParamInterface<Crowd> {};

// The example's viewer lists a blocking program that nobody runs: the scan
// looks at every process of the machine and shows none.
TEST_P(ConflictScanCrowd, CostsAnInstallAtMostASecond)
{
    const Crowd& crowd = GetParam();
    const std::string source = ws.MakeSource();
    const double before = InstallAndRemove(source);

    std::vector<UserBundle> bundles;
    for (int i = 0; i < crowd.bundles; ++i)
        bundles.push_back({"Huge" + std::to_string(i), "", true, crowd.processesEach});
    double crowded = 0;
    {
        UserPrograms programs(UserFolder(), executable, bundles);
        ASSERT_TRUE(programs.Running());
        ASSERT_EQ(programs.Count(), 200u);
        crowded = InstallAndRemove(source);
    }
    // The clean time measured on both sides, for a machine whose load moves.
    const double after = InstallAndRemove(source);
    const double clean = std::max(before, after);
    std::cout << "install: " << before << " s and " << after << " s clean, " << crowded << " s beside the user's "
              << crowd.bundles * crowd.processesEach << " processes\n";
    EXPECT_LE(crowded, clean + 1.0) << "clean " << before << " s and " << after << " s";
}

INSTANTIATE_TEST_SUITE_P(Rows, ConflictScanCrowd,
                         ::testing::Values(Crowd{"OneBundle200Processes", 1, 200},
                                           Crowd{"FiftyBundles4ProcessesEach", 50, 4}),
                         [](const ::testing::TestParamInfo<Crowd>& info) { return std::string(info.param.test); });

// A payload names the user's program as blocking: the run is blocked, and
// the report shows the bundle's name for a bundle with a small Info.plist,
// the program's own name for one whose Info.plist is too large to read.
TEST_F(ConflictScan, UsersProgramNamedAsBlockingIsReportedByItsBundleName)
{
    const std::string copy = ws.CopyExampleTemplate();
    e2e::ReplaceIn(copy + "/proxies/01-viewer.xml", "<Process blocking=\"1\">Velmo Viewer</Process>",
                   "<Process blocking=\"1\">" + executable + "</Process>");
    const std::string source = ws.MakeSource(copy);
    // Nothing of the user's runs yet: the install goes through.
    const double clean = InstallAndRemove(source);

    UserPrograms programs(UserFolder(), executable, {{"Huge", "", true, 196}, {"Small", "Userland Viewer", false, 4}});
    ASSERT_TRUE(programs.Running());
    ASSERT_EQ(programs.Count(), 200u);
    const auto start = Clock::now();
    const SetupRun blocked = ws.RunSetup(
        {"--mode=silent", "--deploymentFile=" + source + "/deploy/install.xml", "--installSourcePath=" + source});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(blocked.exitCode, 19) << blocked.Describe();
    std::vector<std::string> reports;
    for (const e2e::Packet& notice : blocked.Of(10))
        if (notice.errorCode == 19)
            reports.push_back(notice.text);
    std::vector<std::string> shown = {executable, "Userland Viewer (" + executable + ")"};
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(reports, std::vector<std::string>{"block:" + shown[0] + "{|}block:" + shown[1]}) << blocked.Describe();
    EXPECT_TRUE(e2e::RecordedInstalled(ws).empty());
    EXPECT_LE(seconds, clean + 1.0) << "a clean install took " << clean << " s";
}

}  // namespace
