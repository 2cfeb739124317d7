/*
 * Starts real child processes under chosen names and checks that they are listed, matched against
 * configured names, and reported to a parent. A name runs from the process list through matching,
 * which sorts display texts into blocking and warning, to a report string that travels in a
 * packet. Hand-made process lists cover the matching rules, while the session host records packets
 * and can answer through a real control queue. The warning counter belongs to the whole process,
 * so tests that count packets or expect a warnings-only report first reset it, which itself sends
 * one packet.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "setup/engine/ConflictingProcessParent.h"
#include "setup/platform/ConflictingProcesses.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/RunningProcesses.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Stores each entry as level, space, text. No lock guards the list, so read it after the logging
// call has returned.
class CapturingLog : public LogAppender {
public:
    void Log(int level, const std::string& text) override { entries.push_back(std::to_string(level) + " " + text); }
    Strings entries;
};

// A folder of its own for a test, removed with what it holds.
class ScratchFolder {
public:
    ScratchFolder()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/threads-scratch-XXXXXX";
        if (mkdtemp(dir))
            path_ = dir;
    }
    ~ScratchFolder()
    {
        // An empty path means the folder was not created, and there is nothing to remove.
        if (!path_.empty())
            system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// An application bundle "<stem>.app" below `folder` whose Info.plist names
// it `displayName`; its path.
std::string WriteBundle(const std::string& folder, const std::string& stem, const std::string& displayName,
                        const std::string& executable)
{
    // The folder must already exist. The names go into the XML unescaped, so they must not hold
    // characters such as < or &. The executable itself is not created here; the caller copies it
    // in if it needs one.
    const std::string bundle = folder + "/" + stem + ".app";
    // mkdir makes one level at a time, so a parent has to come before its child.
    mkdir(bundle.c_str(), 0755);
    mkdir((bundle + "/Contents").c_str(), 0755);
    mkdir((bundle + "/Contents/MacOS").c_str(), 0755);
    // The temporary stream is closed at the end of this statement, so the plist is complete on
    // disk before the path is returned.
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>"
        << displayName << "</string><key>CFBundleExecutable</key><string>" << executable
        << "</string></dict></plist>\n";
    return bundle;
}

// A copy of /bin/sleep under a chosen name (optionally inside an application
// bundle), run as `count` children until the test ends or closes them.
class NamedSleeper {
public:
    // A failed step leaves Running() false instead of throwing, so a test asserts Running() before
    // it relies on the children.
    NamedSleeper(const std::string& name, const char* bundleName = nullptr, int count = 1)
    {
        char dir[] = "/tmp/threads-proc-XXXXXX";
        if (!mkdtemp(dir))
            return;
        // Set before anything is written, so the destructor removes the folder even if a later
        // step fails.
        folder_ = dir;
        std::string programFolder = folder_;
        if (bundleName) {
            // One text serves as folder stem and display name: "FooBundle" gives FooBundle.app
            // whose CFBundleName is FooBundle.
            bundle_ = WriteBundle(folder_, bundleName, bundleName, name);
            programFolder = bundle_ + "/Contents/MacOS";
        }
        path_ = programFolder + "/" + name;
        {
            // The inner scope closes both streams before the first fork. Linux refuses to execute
            // a file that is still open for writing, and a child would also inherit the open
            // descriptor.
            std::ifstream in("/bin/sleep", std::ios::binary);
            std::ofstream out(path_, std::ios::binary);
            out << in.rdbuf();
        }
        // The stream creates the file without execute permission, and execl would fail.
        chmod(path_.c_str(), 0755);
        running_ = true;
        for (int n = 0; n < count; ++n) {
            const pid_t pid = fork();
            if (pid == 0) {
                // The name is also passed as the program's first argument. The 30 seconds limit
                // how long a child survives if the test program dies before closing it.
                execl(path_.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
                // Reached when execl fails. _exit ends the child without running the exit handlers
                // or flushing the buffers it inherited from the test program.
                _exit(127);
            }
            // Recorded before the wait below, so Close() also ends a child that never got as far
            // as running the copy.
            if (pid > 0)
                pids_.push_back(pid);
            // One failure makes the result false for good; later children are still started and
            // recorded, but no longer waited for.
            running_ = running_ && pid > 0 && WaitUntilRunsTheCopy(pid);
        }
    }
    ~NamedSleeper()
    {
        // The children are ended and reaped before the program they run is deleted.
        Close();
        if (!folder_.empty())
            system(("rm -rf '" + folder_ + "'").c_str());
    }
    // Returns once the children are gone. Without waitpid a killed child would stay in the process
    // table as a zombie. Emptying the list lets the destructor call this again after a test has,
    // without signalling a process id that may since belong to another program.
    void Close()
    {
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pids_.clear();
    }
    // Tells whether the start succeeded; it stays true after Close().
    bool Running() const { return running_; }
    const std::string& Bundle() const { return bundle_; }

private:
    // Waits until the child runs the copy, not the test program.
    bool WaitUntilRunsTheCopy(pid_t pid) const
    {
        // Between fork and exec this link still points at the test program, and a listing taken
        // then would show the wrong name. The link holds a resolved path, so the comparison needs
        // a temporary folder path free of symbolic links.
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        // 500 tries, 2 ms apart, give a child about one second.
        for (int i = 0; i < 500; ++i) {
            char buffer[4096];
            // readlink adds no terminator, so the string is built from the returned length.
            const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
            if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == path_)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    std::string folder_, bundle_, path_;
    std::vector<pid_t> pids_;
    bool running_ = false;
};

// The process id keeps names apart between test programs running at the same time. It is the same
// throughout one run, so each test brings its own stem.
std::string UniqueName(const char* stem)
{
    return std::string(stem) + std::to_string(getpid());
}

TEST(RunningProcessesTest, ListsItselfAndACopyOfSleep)
{
    NamedSleeper sleeper("ViewerHelper");
    ASSERT_TRUE(sleeper.Running());
    // The made-up entry shows that the listing replaces what the vector held instead of adding to
    // it.
    std::vector<RunningProcess> processes = {{"stale", ""}};
    ASSERT_TRUE(ListRunningProcesses(processes));
    auto has = [&](const RunningProcess& p) {
        return std::find(processes.begin(), processes.end(), p) != processes.end();
    };
    EXPECT_FALSE(has({"stale", ""}));
    EXPECT_TRUE(has({"ViewerHelper", ""}));
    // The test binary has to be named threads_test for this to hold.
    EXPECT_TRUE(has({"threads_test", ""}));

    // The configured name Viewer finds it.
    Strings blocking, warning;
    // The two flags are blocking and nonVelmo, in that order. A match goes to the first list if
    // blocking is set, otherwise to the second.
    EXPECT_TRUE(MatchConflictingProcesses({{"Viewer", {true, false}}}, blocking, warning));
    // Searched for, not compared as a whole list, because other programs on the machine may also
    // have names that start with Viewer.
    EXPECT_NE(std::find(blocking.begin(), blocking.end(), "ViewerHelper"), blocking.end());
    EXPECT_TRUE(warning.empty());

    std::vector<ProcessTableEntry> table;
    ASSERT_EQ(GetProcessTable(table), 0);
    // The table comes in ascending order of process id and includes the caller.
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; }));
    EXPECT_NE(std::find_if(table.begin(), table.end(), [](const auto& e) { return e.pid == getpid(); }), table.end());
}

TEST(RunningProcessesTest, ProgramInABundleIsShownByItsBundleName)
{
    const std::string executable = UniqueName("foo-bin");
    NamedSleeper sleeper(executable, "FooBundle");
    ASSERT_TRUE(sleeper.Running());
    std::vector<RunningProcess> processes;
    ASSERT_TRUE(ListRunningProcesses(processes));
    // The path listed is that of the .app folder, not of the MacOS folder that holds the program.
    EXPECT_NE(std::find(processes.begin(), processes.end(), RunningProcess{executable, sleeper.Bundle()}),
              processes.end());
    Strings blocking, warning;
    EXPECT_TRUE(MatchConflictingProcesses({{executable, {true, false}}}, blocking, warning));
    // The configured name matches the executable, yet the text shown leads with the bundle's name
    // and puts the executable in parentheses.
    EXPECT_EQ(blocking, Strings{"FooBundle (" + executable + ")"});
    EXPECT_EQ(ProcessDisplayText(executable, "FooBundle"), "FooBundle (" + executable + ")");
    // When both names are equal the parentheses are left out.
    EXPECT_EQ(ProcessDisplayText("Foo", "Foo"), "Foo");
}

// Opens of the files in one folder, as inotify reports them.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& folder)
    {
        // Non-blocking, so that Opens() can empty the queue and return instead of waiting for a
        // further event.
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // A watch on a folder covers its direct entries, not deeper levels. Watching Contents
        // therefore sees Info.plist opened but not the program inside MacOS.
        if (fd_ >= 0)
            watch_ = inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Watching() const { return watch_ >= 0; }
    // The opens since the last call.
    int Opens()
    {
        int opens = 0;
        // Events are read in place through a cast pointer, so the buffer needs the alignment of
        // inotify_event.
        alignas(inotify_event) char buffer[4096];
        // Once the queue is empty, read returns -1 and the loop ends. Events taken here are gone,
        // so the next call starts from zero.
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->mask & IN_OPEN)
                    ++opens;
                // Events vary in size: a fixed header, then len bytes of padded file name.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return opens;
    }

private:
    int fd_ = -1;
    int watch_ = -1;
};

// Anyone can run many programs inside bundles of their own: the scan reads
// a bundle's Info.plist only to show a matched process, once per bundle.
TEST(RunningProcessesTest, BundleNameIsReadOnlyForAMatchOnceAScan)
{
    const std::string shown = UniqueName("Shown");
    const std::string other = UniqueName("Other");
    // Twenty processes share one bundle, which separates one read per bundle from one read per
    // process.
    NamedSleeper many(shown, "ShownBundle", 20);
    NamedSleeper unmatched(other, "OtherBundle", 3);
    ASSERT_TRUE(many.Running());
    ASSERT_TRUE(unmatched.Running());
    // Watching starts after the sleepers have written their bundles, so those writes are not
    // counted.
    OpenWatch shownOpens(many.Bundle() + "/Contents");
    OpenWatch otherOpens(unmatched.Bundle() + "/Contents");
    ASSERT_TRUE(shownOpens.Watching());
    ASSERT_TRUE(otherOpens.Watching());

    std::vector<RunningProcess> processes;
    ASSERT_TRUE(ListRunningProcesses(processes));
    // The listing keeps one entry per process; equal entries are not merged at this stage.
    EXPECT_EQ(std::count(processes.begin(), processes.end(), RunningProcess{shown, many.Bundle()}), 20);
    EXPECT_EQ(shownOpens.Opens() + otherOpens.Opens(), 0) << "the listing read a bundle";

    // Two names matching the same processes: still one read.
    Strings blocking, warning;
    EXPECT_TRUE(
        MatchProcessList({{shown, {true, false}}, {shown.substr(0, 4), {false, false}}}, processes, blocking, warning));
    // Twenty processes and two matching names, the full one and its first four letters "Show", end
    // as a single text.
    EXPECT_EQ(blocking, Strings{"ShownBundle (" + shown + ")"});
    EXPECT_EQ(shownOpens.Opens(), 1);
    EXPECT_EQ(otherOpens.Opens(), 0);

    // The next scan reads it again: a bundle may have been changed.
    EXPECT_TRUE(MatchConflictingProcesses({{shown, {true, false}}}, blocking, warning));
    EXPECT_EQ(shownOpens.Opens(), 1);
    EXPECT_EQ(otherOpens.Opens(), 0);
}

TEST(ConflictingProcessesTest, NamesAreRegularExpressionsAnchoredAtTheStart)
{
    ScratchFolder folder;
    // Covers the cases below with near misses (QuickViewer, viewer) and repeated names.
    // Unnamed.app is never created, so there is no plist to read and its entry falls back to
    // "Viewer", which merges with the first one.
    const std::vector<RunningProcess> processes = {
        {"Viewer", ""},
        {"ViewerHelper", ""},
        {"QuickViewer", ""},
        {"Editor", ""},
        {"foo-bin", WriteBundle(folder.Path(), "Foo", "Foo", "foo-bin")},
        {"viewer", ""},
        {"Editor", ""},
        // A bundle without a name of its own shows the executable.
        {"Viewer", folder.Path() + "/Unnamed.app"},
    };
    // Worked rows: "Viewer" finds Viewer and ViewerHelper, but not QuickViewer, where the text
    // starts later, nor viewer, whose case differs. "Edit.r" meets two Editor processes and yields
    // one text. "foo" matches the executable foo-bin and not the bundle name Foo, yet the text
    // shown is "Foo (foo-bin)".
    const struct Case {
        const char* name;
        ConflictingProcessMap conflicts;
        Strings blocking, warning;
    } cases[] = {
        {"prefix, case-sensitive", {{"Viewer", {true, false}}}, {"Viewer", "ViewerHelper"}, {}},
        {"dot is any character", {{"Edit.r", {false, false}}}, {}, {"Editor"}},
        {"display text with executable", {{"foo", {true, true}}}, {"Foo (foo-bin)"}, {}},
        {"one process, two names",
         {{"View", {false, false}}, {"Viewer", {false, false}}},
         {},
         {"Viewer", "ViewerHelper"}},
        {"end anchor in the name", {{"Viewer$", {true, false}}}, {"Viewer"}, {}},
        {"suffix alone is no match", {{"Helper", {true, false}}}, {}, {}},
        {"nothing listed", {}, {}, {}},
    };
    for (const Case& c : cases) {
        Strings blocking = {}, warning = {};
        const bool found = MatchProcessList(c.conflicts, processes, blocking, warning);
        // The result must be true exactly when either expected list has an entry.
        EXPECT_EQ(found, !c.blocking.empty() || !c.warning.empty()) << c.name;
        EXPECT_EQ(blocking, c.blocking) << c.name;
        EXPECT_EQ(warning, c.warning) << c.name;
    }
}

TEST(ConflictingProcessesTest, InvalidNameIsLoggedAndSkipped)
{
    const std::vector<RunningProcess> processes = {{"Editor", ""}, {"Viewer", ""}};
    CapturingLog log;
    Strings blocking, warning;
    // "Bad(" has an unclosed group and "[z-a]" a reversed range, so neither compiles as an
    // expression. The valid name between them must still be matched. The log is an optional last
    // argument that the other calls leave out.
    EXPECT_TRUE(MatchProcessList({{"Bad(", {true, false}}, {"Edit", {true, false}}, {"[z-a]", {false, false}}},
                                 processes, blocking, warning, &log));
    EXPECT_EQ(blocking, Strings{"Editor"});
    EXPECT_TRUE(warning.empty());
    // One message for each bad name, in the order the names are visited, each quoting the name.
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_NE(log.entries[0].find("\"Bad(\""), std::string::npos) << log.entries[0];
    EXPECT_NE(log.entries[1].find("\"[z-a]\""), std::string::npos) << log.entries[1];
}

TEST(ConflictingProcessesTest, MergingModesAndReportText)
{
    // Flags accumulate: once a merge has set blocking or nonVelmo, a later entry without them does
    // not clear them. The result therefore does not depend on the order of payloads.
    ConflictingProcessMap merged;
    MergeConflict(merged, "App", {false, false});
    MergeConflict(merged, "App", {true, true});
    MergeConflict(merged, "App", {false, false});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_TRUE(merged["App"].blocking);
    EXPECT_TRUE(merged["App"].nonVelmo);

    EXPECT_TRUE(ConflictPassesMode({true, false}, kConflictModeVelmo));
    EXPECT_FALSE(ConflictPassesMode({true, true}, kConflictModeVelmo));
    EXPECT_TRUE(ConflictPassesMode({true, true}, kConflictModeNonVelmo));
    EXPECT_FALSE(ConflictPassesMode({true, false}, kConflictModeNonVelmo));
    EXPECT_TRUE(ConflictPassesMode({true, true}, 7));

    // Blocking items come first, each item carries its own prefix, and the separator stands
    // between items with none at the end.
    EXPECT_EQ(FormatConflictReport({"A", "B"}, {"C"}), "block:A{|}block:B{|}warn:C");
    EXPECT_EQ(FormatConflictReport({}, {"C"}), "warn:C");
    EXPECT_EQ(FormatConflictReport({}, {}), "");
    // A process named to look like more items stays one item.
    const std::string report = FormatConflictReport({"x{|}warn:Finder"}, {"a{{|}|}b"});
    // The bar is dropped from a separator found inside a name, so "{|}" becomes "{}". Cutting out
    // the whole separator would not do: "a{{|}|}b" would close up to "a{|}b" and form a new one.
    EXPECT_EQ(report, "block:x{}warn:Finder{|}warn:a{{}|}b");
    size_t separators = 0;
    // The step of 3 is the length of the separator.
    for (size_t at = report.find("{|}"); at != std::string::npos; at = report.find("{|}", at + 3))
        ++separators;
    EXPECT_EQ(separators, 1u);
}

// A session of payloads with their conflict lists, a parent that records the
// packets it is sent and answers through a real control queue.
class SessionHost : public ParentConflictingProcessHost {
public:
    // A null queue stands for a session without a parent to wait for. The callback uses mutex and
    // sent, which are constructed after the base class, so it must not be called from the base
    // constructor.
    explicit SessionHost(IpcControlQueue* queue)
        : ParentConflictingProcessHost(queue, [this](const Packet& p) {
              // Packets are recorded on the checking thread while a parent thread polls the count.
              std::lock_guard<std::mutex> lock(mutex);
              sent.push_back(p);
          })
    {
    }
    bool SkipProcessChecks() override { return skip; }
    bool GetPayloadConflicts(const std::string& code, ConflictingProcessMap& out) override
    {
        auto it = payloads.find(code);
        // An unknown code returns false and leaves the output untouched.
        if (it == payloads.end())
            return false;
        out = it->second;
        return true;
    }
    void MarkBlockingNonVelmo(const std::string& code) override { marked.push_back(code); }
    LogAppender* GetLog() override { return &log; }

    std::size_t SentCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    }
    // Returns a copy made under the lock, since a later packet may move the vector's storage. An
    // index out of range throws.
    Packet SentAt(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.at(i);
    }

    bool skip = false;
    std::map<std::string, ConflictingProcessMap> payloads;
    // Codes pile up over several checks, so a test clears this before looking at the next one.
    Strings marked;
    CapturingLog log;
    // Guards sent alone; the other members are for the test to set up before a check and read
    // after it.
    std::mutex mutex;
    std::vector<Packet> sent;
};

// Puts the process-wide warning counter in its state after a blocking report.
void ResetWarningCounter(SessionHost& host, const std::string& runningName)
{
    Strings b, w;
    std::string report;
    // Needs a process running under the name. It leaves one packet in the host, which is why later
    // counts start at 1. A failed ASSERT leaves this helper but not the calling test.
    ASSERT_TRUE(ReportConflictingProcesses(host, {{runningName, {true, false}}}, b, w, report));
}

TEST(ConflictingProcessesTest, OnlyTheFirstWarningsOnlyReportIsSent)
{
    const std::string name = UniqueName("WarnOnly");
    NamedSleeper sleeper(name);
    ASSERT_TRUE(sleeper.Running());
    SessionHost host(nullptr);
    // An earlier test in the same program may have used up the one warnings-only report.
    ResetWarningCounter(host, name);
    ASSERT_EQ(host.SentCount(), 1u);

    const ConflictingProcessMap warnings = {{name, {false, false}}};
    Strings blocking, warning;
    std::string report;
    EXPECT_TRUE(ReportConflictingProcesses(host, warnings, blocking, warning, report));
    EXPECT_EQ(report, "warn:" + name);
    ASSERT_EQ(host.SentCount(), 2u);
    Packet packet = host.SentAt(1);
    EXPECT_EQ(packet.id, 10u);
    EXPECT_EQ(packet.errorCode, 19u);
    EXPECT_EQ(packet.param, 0u);
    EXPECT_EQ(packet.status, 0u);
    EXPECT_EQ(packet.value1, 0.0);
    EXPECT_EQ(std::string(packet.text), "warn:" + name);

    // The match is still there, but a repeated warnings-only report returns false and sends
    // nothing.
    EXPECT_FALSE(ReportConflictingProcesses(host, warnings, blocking, warning, report));
    EXPECT_EQ(host.SentCount(), 2u);

    // A blocking report lets the next warnings-only one through again.
    ResetWarningCounter(host, name);
    EXPECT_TRUE(ReportConflictingProcesses(host, warnings, blocking, warning, report));
    // Two resets and two warnings make four.
    EXPECT_EQ(host.SentCount(), 4u);

    // Nothing running under the name: nothing matched, nothing sent.
    EXPECT_FALSE(ReportConflictingProcesses(host, {{name + "Absent", {true, false}}}, blocking, warning, report));
    // The previous call left a warning text here, so this also shows that the string is emptied.
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(host.SentCount(), 4u);
}

TEST(ConflictingProcessesTest, LongReportIsCutTo4095Characters)
{
    const std::string name = UniqueName("Long");
    NamedSleeper sleeper(name);
    ASSERT_TRUE(sleeper.Running());
    SessionHost host(nullptr);
    ScratchFolder folder;
    // A bundle name of 5000 characters gives a display text that exceeds the packet's text field
    // on its own.
    const std::vector<RunningProcess> many(1, {name, WriteBundle(folder.Path(), "Long", std::string(5000, 'x'), name)});
    Strings blocking, warning;
    MatchProcessList({{name, {true, false}}}, many, blocking, warning);
    const std::string full = FormatConflictReport(blocking, warning);
    EXPECT_GT(full.size(), 4095u);
    const Packet packet = MakeConflictReportPacket(full);
    EXPECT_EQ(std::strlen(packet.text), 4095u);
    // The start is what survives: "block:" takes 6 characters and leaves 4089 of the name.
    EXPECT_EQ(std::string(packet.text), full.substr(0, 4095));
}

TEST(ConflictingProcessesTest, PayloadChecksWithoutWaiting)
{
    const std::string name = UniqueName("Blocker");
    NamedSleeper sleeper(name);
    ASSERT_TRUE(sleeper.Running());
    SessionHost host(nullptr);
    ResetWarningCounter(host, name);
    // The same running program is a warning for PAY1 and a nonVelmo blocker for PAY2. The Absent
    // name matches nothing that runs.
    host.payloads["PAY1"] = {{name, {false, false}}};
    host.payloads["PAY2"] = {{name, {true, true}}, {name + "Absent", {true, false}}};

    // Warning in one payload and blocking in another: one blocking entry.
    std::string report;
    // Mode 2 lets both kinds of conflict through. Merging {false, false} with {true, true} makes
    // the name blocking, and the unknown NOPE adds nothing. The false argument asks for no wait,
    // so the call returns at once with true for a remaining blocker.
    EXPECT_TRUE(CheckConflictingProcessesWithParent(host, {"PAY1", "PAY2", "NOPE"}, report, false, 2));
    EXPECT_EQ(report, "block:" + name);
    EXPECT_EQ(host.marked, Strings{"PAY2"});

    // The suite's own kind only: the NonVelmo blocker still marks its payload
    // but is not taken; the warning is.
    host.marked.clear();
    ResetWarningCounter(host, name);
    // False because a warning alone does not count as a remaining conflict, though it is still
    // reported.
    EXPECT_FALSE(CheckConflictingProcessesWithParent(host, {"PAY1", "PAY2"}, report, false, kConflictModeVelmo));
    EXPECT_EQ(report, "warn:" + name);
    EXPECT_EQ(host.marked, Strings{"PAY2"});

    Strings blocking, warning;
    EXPECT_TRUE(FindPayloadConflictingProcesses(host, "PAY2", blocking, warning, kConflictModeNonVelmo));
    EXPECT_EQ(blocking, Strings{name});
    blocking.clear();
    // In this mode PAY2 keeps just the Absent name, which is not running.
    EXPECT_FALSE(FindPayloadConflictingProcesses(host, "PAY2", blocking, warning, kConflictModeVelmo));
    EXPECT_FALSE(FindPayloadConflictingProcesses(host, "NOPE", blocking, warning, 2));

    host.skip = true;
    // Taken after the skip flag is set, to show that a skipped check sends nothing even though the
    // blocker still runs.
    const std::size_t sent = host.SentCount();
    EXPECT_FALSE(CheckConflictingProcessesWithParent(host, {"PAY2"}, report, false, 2));
    EXPECT_FALSE(FindPayloadConflictingProcesses(host, "PAY2", blocking, warning, 2));
    EXPECT_EQ(host.SentCount(), sent);
}

void WaitForSent(SessionHost& host, std::size_t count)
{
    // Gives up quietly after 1000 turns of 2 ms, about two seconds; the caller's own checks have
    // to notice a missing packet.
    for (int i = 0; i < 1000 && host.SentCount() < count; ++i)
        std::this_thread::sleep_for(2ms);
}

TEST(ConflictingProcessesTest, WaitEndsWhenTheParentResumesAfterTheProgramClosed)
{
    const std::string name = UniqueName("WaitFor");
    auto sleeper = std::make_unique<NamedSleeper>(name);
    ASSERT_TRUE(sleeper->Running());
    IpcControlQueue queue;
    SessionHost host(&queue);
    ResetWarningCounter(host, name);
    host.payloads["PAY"] = {{name, {true, false}}};

    // Starts at -1 so that a state that was never read does not pass for the waiting one.
    std::atomic<int> stateSeen{-1};
    // Plays the parent while the test thread is held inside the check. Packet 1 comes from the
    // reset, so the first block message is packet 2.
    std::thread parent([&] {
        WaitForSent(host, 2);
        // The waiting state is set just after the block message goes out.
        for (int i = 0; i < 1000 && queue.GetState() != IpcControlQueue::WaitingProcesses; ++i)
            std::this_thread::sleep_for(2ms);
        stateSeen = queue.GetState();
        queue.Push(MakePacket(PKT_Pause));   // not an answer: the wait goes on
        queue.Push(MakePacket(PKT_Resume));  // still running: reported again
        // The third packet proves that the first Resume led to a new scan. Closing the program
        // earlier could let that scan find nothing, and the second report would be missing.
        WaitForSent(host, 3);
        // Close() returns after the child is reaped, so the scan started by the next Resume no
        // longer finds it.
        sleeper->Close();
        queue.Push(MakePacket(PKT_Resume));
    });
    std::string report;
    const bool remain = CheckConflictingProcessesWithParent(host, {"PAY"}, report, true, 2);
    // Joined before any check that could leave the test, because destroying a joinable thread ends
    // the program.
    parent.join();
    EXPECT_FALSE(remain);
    EXPECT_EQ(stateSeen.load(), static_cast<int>(IpcControlQueue::WaitingProcesses));
    // One packet from the reset, one from the first block and one after the first Resume; Pause
    // added none.
    ASSERT_EQ(host.SentCount(), 3u);
    EXPECT_EQ(std::string(host.SentAt(1).text), "block:" + name);
    EXPECT_EQ(std::string(host.SentAt(2).text), "block:" + name);
    // The consumer lock was given back.
    IpcControlQueue::ConsumerGuard guard(queue);
}

TEST(ConflictingProcessesTest, CancelWhileWaitingLeavesTheConflicts)
{
    const std::string name = UniqueName("Cancel");
    NamedSleeper sleeper(name);
    ASSERT_TRUE(sleeper.Running());
    std::atomic<bool> cancelled{false};
    // The queue keeps a pointer to the flag, so the flag is declared first and outlives it.
    IpcControlQueue queue(&cancelled);
    SessionHost host(&queue);
    ResetWarningCounter(host, name);
    host.payloads["PAY"] = {{name, {true, false}}};
    std::thread parent([&] {
        WaitForSent(host, 2);
        queue.Push(MakePacket(PKT_Cancel));
    });
    std::string report;
    // True because the program is still running: cancelling ends the wait, not the conflict.
    EXPECT_TRUE(CheckConflictingProcessesWithParent(host, {"PAY"}, report, true, 2));
    parent.join();
    EXPECT_TRUE(cancelled.load());

    // No parent at all: nothing to wait for, the conflicts remain.
    SessionHost alone(nullptr);
    alone.payloads = host.payloads;
    // Waiting is requested, but without a queue the call must return instead of hanging.
    EXPECT_TRUE(CheckConflictingProcessesWithParent(alone, {"PAY"}, report, true, 2));
}

}  // namespace
