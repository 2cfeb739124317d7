// The conflicting processes a payload's proxy lists, matched against real
// running processes through the process checks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "setup/model/PayloadConflictingProcesses.h"
#include "setup/platform/RunningProcesses.h"
#include "tests/documents/DocumentsTestSupport.h"

using namespace documents_test;

namespace {

// A copy of sleep under a name of our own, running until the test ends.
class NamedSleeper {
public:
    // Copies the program under the wanted name and starts the copy, so that the process list shows
    // that name. The name must be new in the folder, because copy_file throws when the target
    // exists.
    NamedSleeper(const TempDir& dir, const std::string& name) : m_name(name)
    {
        const std::string path = dir.Path() + "/" + name;
        std::filesystem::copy_file("/bin/sleep", path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        m_pid = fork();
        if (m_pid == 0) {
            // Replaces the child with the copied program. The 30 seconds limit how long it lives
            // if the destructor never runs, and the cast gives the variable argument list a proper
            // null pointer as its end.
            execl(path.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit ends the child without running destructors or
            // exit handlers, so it neither goes on with the tests nor removes the parent's
            // temporary folder.
            _exit(127);
        }
    }
    // Waiting after the kill collects the child, so no zombie is left in the process list. The
    // check matters because a failed fork leaves -1, and kill with -1 would signal every process
    // the user may signal.
    ~NamedSleeper()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would kill and wait for the same process a second time.
    NamedSleeper(const NamedSleeper&) = delete;
    NamedSleeper& operator=(const NamedSleeper&) = delete;

    // Waits until the process list shows the program under its name.
    bool WaitUntilListed() const
    {
        // Until execl has taken effect the child still runs the test program, so its new name may
        // not be listed yet. 200 attempts with 10 ms pauses give it about two seconds.
        for (int attempt = 0; attempt < 200; ++attempt) {
            std::vector<RunningProcess> processes;
            ListRunningProcesses(processes);
            for (const RunningProcess& process : processes)
                if (process.executable == m_name)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::string m_name;
    pid_t m_pid = -1;
};

// The host parts that belong to the session engine, answered plainly.
class TestHost : public ProxyConflictingProcessHost {
public:
    using ProxyConflictingProcessHost::ProxyConflictingProcessHost;
    bool SkipProcessChecks() override { return skip; }
    void MarkBlockingNonVelmo(const std::string& code) override { marked.push_back(code); }
    void SendReport(const std::string& text) override { reports.push_back(text); }
    void BeginParentWait() override {}
    void EndParentWait() override {}
    // Answers that no message from a parent is available, with the packet number set to 0, so a
    // check cannot get stuck waiting.
    bool WaitForParent(unsigned& packetId) override
    {
        packetId = 0;
        return false;
    }

    bool skip = false;
    std::vector<std::string> marked;
    std::vector<std::string> reports;
};

// Wraps the entries in the OSX element, the one the payload checks in these tests read.
std::string Processes(const std::string& items)
{
    return "<ConflictingProcesses><OSX>" + items + "</OSX></ConflictingProcesses>";
}

}  // namespace

TEST(PayloadConflicts, ReadsTheProxyEntriesOfTheSessionPayload)
{
    FakeSession session;
    session.Add("{A}", Proxy(Processes("<Process blocking=\"1\" processType=\"NonVelmo\">Tool"
                                       "</Process><Process>Helper</Process>")));
    // Lists processes for Win32 only. Reading it succeeds with an empty map, because the payload
    // is known but has nothing for this platform.
    session.Add("{WIN}", Proxy("<ConflictingProcesses><Win32><Process blocking=\"1\">x.exe"
                               "</Process></Win32></ConflictingProcesses>"));
    ConflictingProcessMap entries{{"stale", {}}};
    ASSERT_TRUE(ReadPayloadConflictingProcesses(session, "{A}", entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries["Tool"].blocking);
    EXPECT_TRUE(entries["Tool"].nonVelmo);
    EXPECT_FALSE(entries["Helper"].blocking);

    EXPECT_TRUE(ReadPayloadConflictingProcesses(session, "{WIN}", entries));
    EXPECT_TRUE(entries.empty());
    // Filled again to show that an unknown code returns false and still empties the map.
    entries["stale"] = {};
    EXPECT_FALSE(ReadPayloadConflictingProcesses(session, "{UNKNOWN}", entries));
    EXPECT_TRUE(entries.empty());
}

TEST(PayloadConflicts, RunningProgramListedByAPayloadIsFound)
{
    TempDir dir;
    // The process id keeps test runs at the same time from finding each other's programs. The
    // payloads list only this prefix while the running program has "Helper" added, so a match
    // needs just the beginning of the name.
    const std::string prefix = "DocsView" + std::to_string(getpid());
    NamedSleeper sleeper(dir, prefix + "Helper");
    ASSERT_TRUE(sleeper.WaitUntilListed());

    FakeSession session;
    session.Add("{BLOCK}", Proxy(Processes("<Process blocking=\"1\">" + prefix + "</Process>")));
    session.Add("{WARN}", Proxy(Processes("<Process blocking=\"0\">" + prefix + "</Process>")));
    session.Add("{NONVELMO}",
                Proxy(Processes("<Process blocking=\"1\" processType=\"NonVelmo\">" + prefix + "</Process>")));
    // The running name is contained in neither direction: the entry has "Quick" in front of the
    // prefix, so it must not match.
    session.Add("{OTHER}", Proxy(Processes("<Process blocking=\"1\">Quick" + prefix + "</Process>")));
    TestHost host(session);

    // The mode filters by process type: a NonVelmo entry is missed in Velmo mode and found in
    // NonVelmo mode, and the other way round for a plain entry. A hit that only warns still counts
    // as found.
    const struct {
        const char* code;
        int mode;
        bool found;
        size_t blocking;
        size_t warning;
    } cases[] = {
        {"{BLOCK}", kConflictModeAll, true, 1, 0},       {"{BLOCK}", kConflictModeVelmo, true, 1, 0},
        {"{BLOCK}", kConflictModeNonVelmo, false, 0, 0}, {"{WARN}", kConflictModeAll, true, 0, 1},
        {"{NONVELMO}", kConflictModeVelmo, false, 0, 0}, {"{NONVELMO}", kConflictModeNonVelmo, true, 1, 0},
        {"{OTHER}", kConflictModeAll, false, 0, 0},      {"{UNKNOWN}", kConflictModeAll, false, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> blocking, warning;
        EXPECT_EQ(FindPayloadConflictingProcesses(host, c.code, blocking, warning, c.mode), c.found)
            << c.code << " mode " << c.mode;
        EXPECT_EQ(blocking.size(), c.blocking) << c.code << " mode " << c.mode;
        EXPECT_EQ(warning.size(), c.warning) << c.code << " mode " << c.mode;
        // The reported text is the name of the running program, not the shorter one listed in the
        // proxy.
        for (const std::string& text : blocking)
            EXPECT_EQ(text, prefix + "Helper");
    }

    // With the checks switched off, even {BLOCK}, found above in the same mode, gives false.
    host.skip = true;
    std::vector<std::string> blocking, warning;
    EXPECT_FALSE(FindPayloadConflictingProcesses(host, "{BLOCK}", blocking, warning, kConflictModeAll));
}

// Two payloads list the same program, one as a warning and one as blocking. The merged report
// names it once, as blocking, and the unknown third code does not stop the check.
TEST(PayloadConflicts, CheckWithParentMergesThePayloadsEntries)
{
    TempDir dir;
    const std::string prefix = "DocsChk" + std::to_string(getpid());
    NamedSleeper sleeper(dir, prefix + "App");
    ASSERT_TRUE(sleeper.WaitUntilListed());

    FakeSession session;
    session.Add("{WARN}", Proxy(Processes("<Process blocking=\"0\">" + prefix + "</Process>")));
    session.Add("{BLOCK}",
                Proxy(Processes("<Process blocking=\"1\" processType=\"NonVelmo\">" + prefix + "</Process>")));
    TestHost host(session);
    std::string report;
    EXPECT_TRUE(
        CheckConflictingProcessesWithParent(host, {"{WARN}", "{BLOCK}", "{UNKNOWN}"}, report, false, kConflictModeAll));
    EXPECT_EQ(report, "block:" + prefix + "App");
    // Only the payload whose own entry is both blocking and NonVelmo is marked, not the one that
    // merely warns about the same program.
    EXPECT_EQ(host.marked, std::vector<std::string>{"{BLOCK}"});
    EXPECT_EQ(host.reports, std::vector<std::string>{"block:" + prefix + "App"});
}
