// The shared log: real files in a temporary home folder, real semaphores,
// real writer processes.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <set>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/regex.hpp>

#include "TestSupport.h"
#include "bootstrapper/support/FileLogger.h"

namespace {

// The longest wait for the log's mutex that the tests pass to the logger. It is short so that a
// mutex held by another process costs a test only a fraction of a second.
const auto kShortWait = std::chrono::milliseconds(300);
// chown takes -1 to mean "leave this as it is". OwnerOf also answers it when a path cannot be
// examined.
const uid_t kNoOwner = static_cast<uid_t>(-1);
const gid_t kNoGroup = static_cast<gid_t>(-1);

std::string LogsOf(const std::string& home)
{
    return home + "/Library/Logs";
}

std::string LogOf(const std::string& home)
{
    return LogsOf(home) + "/Nimbo.log";
}

// Uses lstat, so a symlink is reported itself and not its target. A missing path gives 0, which
// differs from the modes expected in these tests.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

uid_t OwnerOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : kNoOwner;
}

// The process-wide logger outlives a single test unless it is shut down, and it would keep the
// home folder it was made with. Loggers that the tests construct directly end with their own
// scope.
class FileLoggerTest : public ::testing::Test {
protected:
    void TearDown() override { FileLogger::shutdown(); }
    TempDir home;
};

}  // namespace

TEST_F(FileLoggerTest, RecordFormatByteForByte)
{
    // The times before and after the run bracket the possible stamps, so the test need not know
    // the exact second of each record.
    const std::time_t before = std::time(nullptr);
    {
        FileLogger logger(home.path(), kNoOwner, kNoGroup, kShortWait);
        ASSERT_TRUE(logger.isOpen());
        EXPECT_EQ(logger.logPath(), LogOf(home.path()));
        // With a name given, setLevel itself writes two records, the build version and the level.
        // The file therefore has 4 lines after two messages.
        FileLogger::setLevel(&logger, FileLogger::Info, "Setup");
        FileLogger::info(&logger, "Setup", "value %d and %s", 42, "text");
        // The text with percent signs is an argument, not the format. It must reach the file
        // unchanged and not be formatted a second time.
        FileLogger::error(&logger, "Native-Utils", "%s", "100% sure %s %n");
    }
    const std::time_t after = std::time(nullptr);

    const std::string content = ReadFile(LogOf(home.path()));
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n');
    const std::vector<std::string> lines = ReadLines(LogOf(home.path()));
    ASSERT_EQ(lines.size(), 4u);

    const std::vector<std::string> expected = {
        "[INFO] Setup - Build Version - 3.0.6.0",
        "[INFO] Setup - Logging Level verbosity Set  to 4",
        "[INFO] Setup - value 42 and text",
        "[ERROR] Native-Utils - 100% sure %s %n",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto tab = lines[i].find('\t');
        // ctime's text is 24 characters without its newline, as in "Thu Jan  1 00:00:00 1970", so
        // the tab is at index 24.
        ASSERT_EQ(tab, 24u) << lines[i];
        EXPECT_EQ(lines[i].substr(tab + 1), expected[i]);
        // The stamp is ctime's text of a moment during the run.
        const std::string stamp = lines[i].substr(0, tab);
        bool matched = false;
        // Tries each second from before to after, because a run can cross a second boundary.
        // ctime_r ends its text with a newline, which the record leaves out, so it is added back
        // for the comparison.
        for (std::time_t t = before; t <= after && !matched; ++t) {
            char text[64];
            ctime_r(&t, text);
            matched = stamp + "\n" == text;
        }
        EXPECT_TRUE(matched) << stamp;
    }
}

TEST_F(FileLoggerTest, MarkerFilesRaiseTheLevel)
{
    struct Case {
        std::vector<std::string> markers;
        int effective;
    };
    const Case cases[] = {
        {{}, 4},
        {{"ovu.debug"}, 5},
        {{"ovu.trace"}, 6},
        {{"ovu.debug", "ovu.trace"}, 6},
    };
    // Indexed by level, from 1 for FATAL to 6 for TRACE. Index 0 only fills the place, since the
    // loop below starts at 1.
    const char* const words[] = {"", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    for (const Case& c : cases) {
        TempDir caseHome;
        // The markers lie beside the log and must be there before the logger and its level are set
        // up. Here the test makes the folders, not the logger.
        std::filesystem::create_directories(LogsOf(caseHome.path()));
        for (const std::string& marker : c.markers)
            WriteFile(LogsOf(caseHome.path()) + "/" + marker, "");
        {
            FileLogger logger(caseHome.path(), kNoOwner, kNoGroup, kShortWait);
            // Every case asks for Info, which is 4. A higher result can thus only come from the
            // markers, and with both present the higher one wins.
            FileLogger::setLevel(&logger, FileLogger::Info, "Setup");
            FileLogger::fatal(&logger, "Setup", "FATAL");
            FileLogger::error(&logger, "Setup", "ERROR");
            FileLogger::warn(&logger, "Setup", "WARN");
            FileLogger::info(&logger, "Setup", "INFO");
            FileLogger::debug(&logger, "Setup", "DEBUG");
            FileLogger::trace(&logger, "Setup", "TRACE");
        }
        const std::vector<std::string> bodies = LogBodies(LogOf(caseHome.path()));
        // Guards the two positions used below: bodies[1], and the range that starts after the two
        // records written by setLevel.
        ASSERT_GE(bodies.size(), 2u);
        EXPECT_EQ(bodies[1], "[INFO] Setup - Logging Level verbosity Set  to " + std::to_string(c.effective));
        std::vector<std::string> expected;
        // An effective level lets through itself and everything more severe. For 5 the expected
        // records are FATAL, ERROR, WARN, INFO and DEBUG, while TRACE is dropped.
        for (int level = 1; level <= c.effective; ++level)
            expected.push_back(std::string("[") + words[level] + "] Setup - " + words[level]);
        EXPECT_EQ(std::vector<std::string>(bodies.begin() + 2, bodies.end()), expected)
            << "effective level " << c.effective;
    }
}

TEST_F(FileLoggerTest, RecordsBeforeSetLevelAndBelowItAreDropped)
{
    FileLogger logger(home.path(), kNoOwner, kNoGroup, kShortWait);
    FileLogger::fatal(&logger, "Setup", "too early");
    // Until setLevel is called every level is off, even Fatal, so the record above is lost and not
    // kept for later.
    EXPECT_FALSE(logger.isEnabled(FileLogger::Fatal));
    // Without a name setLevel writes no records of its own, which is why the list at the end holds
    // only the two errors.
    FileLogger::setLevel(&logger, FileLogger::Error, nullptr);
    FileLogger::warn(&logger, "Setup", "below");
    FileLogger::error(&logger, "Setup", "kept");
    // Switches only ever go on.
    FileLogger::setLevel(&logger, FileLogger::Fatal, nullptr);
    FileLogger::error(&logger, "Setup", "still kept");
    // The static functions accept a null logger and write nothing, so callers need not check for
    // one.
    FileLogger::setLevel(nullptr, FileLogger::Info, "Setup");
    FileLogger::info(nullptr, "Setup", "no logger");
    EXPECT_EQ(LogBodies(LogOf(home.path())),
              (std::vector<std::string>{"[ERROR] Setup - kept", "[ERROR] Setup - still kept"}));
}

TEST_F(FileLoggerTest, OverlongMessageIsCutTo1023Characters)
{
    FileLogger logger(home.path(), kNoOwner, kNoGroup, kShortWait);
    FileLogger::setLevel(&logger, FileLogger::Info, nullptr);
    const std::string longText(5000, 'a');
    FileLogger::info(&logger, "Setup", "%s", longText.c_str());
    const std::string content = ReadFile(LogOf(home.path()));
    // The limit covers the whole line, stamp included. 24 for the stamp, 1 for the tab and 15 for
    // "[INFO] Setup - " make 40, so 983 of the 5000 letters fit in 1023, and the newline makes
    // 1024.
    ASSERT_EQ(content.size(), 1024u);
    EXPECT_EQ(content.back(), '\n');
    EXPECT_EQ(content.find('\n'), 1023u);
    EXPECT_NE(content.find("] Setup - aaaa"), std::string::npos);
}

TEST_F(FileLoggerTest, NewLogAndFoldersArePrivateExistingLogKeepsItsMode)
{
    // With the mask at 0 the modes checked below come from the logger alone and not from the
    // tester's environment. The mask belongs to the whole process, so it is put back before
    // anything else creates files.
    const mode_t oldMask = umask(0);
    {
        FileLogger logger(home.path(), kNoOwner, kNoGroup, kShortWait);
        ASSERT_TRUE(logger.isOpen());
    }
    umask(oldMask);
    EXPECT_EQ(ModeOf(home / "Library"), 0700u);
    EXPECT_EQ(ModeOf(LogsOf(home.path())), 0700u);
    EXPECT_EQ(ModeOf(LogOf(home.path())), 0644u) << "never world-writable";

    TempDir other;
    std::filesystem::create_directories(LogsOf(other.path()));
    WriteFile(LogOf(other.path()), "earlier line\n");
    chmod(LogOf(other.path()).c_str(), 0600);
    {
        FileLogger logger(other.path(), kNoOwner, kNoGroup, kShortWait);
        FileLogger::setLevel(&logger, FileLogger::Info, nullptr);
        FileLogger::info(&logger, "Setup", "appended");
    }
    // An existing file keeps its stricter 0600 and is not set to the 0644 of a new log. The two
    // bodies below also show that it was appended to and not truncated.
    EXPECT_EQ(ModeOf(LogOf(other.path())), 0600u);
    const std::vector<std::string> bodies = LogBodies(LogOf(other.path()));
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "earlier line");
    EXPECT_EQ(bodies[1], "[INFO] Setup - appended");
}

TEST_F(FileLoggerTest, PlantedEntriesAreNeverFollowed)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& home, const std::string& outside)> plant;
    };
    const Case cases[] = {
        {"symlink to a file",
         [](const std::string& h, const std::string& outside) {
             std::filesystem::create_directories(LogsOf(h));
             WriteFile(outside + "/target", "secret\n");
             EXPECT_EQ(symlink((outside + "/target").c_str(), LogOf(h).c_str()), 0);
         }},
        {"dangling symlink",
         [](const std::string& h, const std::string& outside) {
             std::filesystem::create_directories(LogsOf(h));
             EXPECT_EQ(symlink((outside + "/target").c_str(), LogOf(h).c_str()), 0);
         }},
        {"Logs a symlink",
         [](const std::string& h, const std::string& outside) {
             std::filesystem::create_directories(h + "/Library");
             EXPECT_EQ(symlink(outside.c_str(), LogsOf(h).c_str()), 0);
         }},
        {"Library a symlink",
         [](const std::string& h, const std::string& outside) {
             std::filesystem::create_directories(outside + "/Logs");
             EXPECT_EQ(symlink(outside.c_str(), (h + "/Library").c_str()), 0);
         }},
        {"hard link",
         [](const std::string& h, const std::string& outside) {
             // A hard link is an ordinary file in every respect except its link count, so a check
             // for symlinks does not notice it.
             std::filesystem::create_directories(LogsOf(h));
             WriteFile(outside + "/target", "secret\n");
             EXPECT_EQ(link((outside + "/target").c_str(), LogOf(h).c_str()), 0);
         }},
        {"fifo",
         [](const std::string& h, const std::string&) {
             // Opening a fifo for writing normally blocks until a reader appears. The logger has
             // to refuse it without waiting, or this case would hang.
             std::filesystem::create_directories(LogsOf(h));
             EXPECT_EQ(mkfifo(LogOf(h).c_str(), 0644), 0);
         }},
    };
    for (const Case& c : cases) {
        TempDir caseHome;
        TempDir outside;
        c.plant(caseHome.path(), outside.path());
        const auto before = ReadFile(outside / "target");
        {
            FileLogger logger(caseHome.path(), kNoOwner, kNoGroup, kShortWait);
            // The logger must refuse to open at all. The calls that follow then show that a closed
            // logger takes records without writing them.
            EXPECT_FALSE(logger.isOpen()) << c.what;
            FileLogger::setLevel(&logger, FileLogger::Info, "Setup");
            FileLogger::info(&logger, "Setup", "must go nowhere");
        }
        EXPECT_EQ(ReadFile(outside / "target"), before) << c.what;
        // The log would appear here if a symlinked Logs folder were followed, and under Logs in
        // the check below if a symlinked Library were.
        EXPECT_FALSE(std::filesystem::exists(outside / "Nimbo.log")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(outside / "Logs/Nimbo.log")) << c.what;
    }
}

TEST_F(FileLoggerTest, RootRunHandsNewLogAndFoldersToTheUser)
{
    // Only root may give files to another user, so an ordinary run skips this test.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const uid_t user = 65534;
    ASSERT_EQ(chown(home.path().c_str(), user, user), 0);
    {
        FileLogger logger(home.path(), user, user, kShortWait);
        ASSERT_TRUE(logger.isOpen());
    }
    // The two folders matter as much as the log. Left to root with mode 0700, they would shut the
    // user out of the user's own log.
    for (const std::string& path : {home / "Library", LogsOf(home.path()), LogOf(home.path())})
        EXPECT_EQ(OwnerOf(path), user) << path;

    // An existing log keeps its owner.
    TempDir other;
    std::filesystem::create_directories(LogsOf(other.path()));
    // Written by root before the logger opens it, so its owner is 0. It must stay 0 even though a
    // user is passed to the logger, since only what the logger creates is handed over.
    WriteFile(LogOf(other.path()), "");
    {
        FileLogger logger(other.path(), user, user, kShortWait);
        ASSERT_TRUE(logger.isOpen());
    }
    EXPECT_EQ(OwnerOf(LogOf(other.path())), 0u);
}

TEST_F(FileLoggerTest, TwoWritingProcessesKeepLinesWhole)
{
    constexpr int kLines = 150;
    TestChild a({kHelper, "log", home.path(), std::to_string(kLines), "A"});
    TestChild b({kHelper, "log", home.path(), std::to_string(kLines), "B"});
    // Both children are already running when the first "go" is sent, so that their writing
    // overlaps.
    a.send("go");
    b.send("go");
    ASSERT_EQ(a.readLine(std::chrono::seconds(20)), "done");
    ASSERT_EQ(b.readLine(std::chrono::seconds(20)), "done");
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
    // Both detached; the last one removed the lock's set.
    EXPECT_EQ(semget(ftok(home.path().c_str(), static_cast<int>(LogFileLockProjectId)), 0, 0), -1);

    // Group 1 is the writer's letter, group 2 the line number and group 3 the 300 letters of text.
    // The day of the month may begin with a space, as ctime writes it.
    const boost::regex pattern(
        R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] \d\d:\d\d:\d\d \d{4}\t\[INFO\] Setup - ([AB]) (\d+) ([AB]{300})$)");
    std::set<std::string> seen;
    const std::vector<std::string> lines = ReadLines(LogOf(home.path()));
    EXPECT_EQ(lines.size(), 2u * kLines);
    for (const std::string& line : lines) {
        boost::smatch m;
        ASSERT_TRUE(boost::regex_match(line, m, pattern)) << line.substr(0, 80);
        // The pattern alone accepts a mixture of A and B in the text. Comparing with 300 copies of
        // the writer's own letter finds a line that was mixed from both.
        EXPECT_EQ(m[3].str(), std::string(300, m[1].str()[0])) << "lines interleaved";
        seen.insert(m[1].str() + m[2].str());
    }
    // The keys are letter and number together, such as "A17". 300 lines with 300 different keys
    // mean that no record was lost or written twice.
    EXPECT_EQ(seen.size(), 2u * kLines);
}

TEST_F(FileLoggerTest, HeldLogMutexDropsTheLineWithoutHanging)
{
    FileLogger logger(home.path(), kNoOwner, kNoGroup, kShortWait);
    FileLogger::setLevel(&logger, FileLogger::Info, nullptr);
    TestChild holder({kHelper, "logmutex-hold", home.path()});
    holder.send("go");
    ASSERT_EQ(holder.readLine(), "held");

    const auto start = std::chrono::steady_clock::now();
    FileLogger::info(&logger, "Setup", "dropped");
    // The logger gives up after its 300 ms wait and drops the record. The limit is generous,
    // because the test is about not hanging and not about exact timing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The file is empty because setLevel was called without a name and wrote nothing either.
    EXPECT_TRUE(ReadFile(LogOf(home.path())).empty());

    holder.killHard();
    // The same logger must work again once the mutex is free. A record dropped earlier does not
    // close it, and that record is not written later.
    FileLogger::info(&logger, "Setup", "written");
    EXPECT_EQ(LogBodies(LogOf(home.path())), std::vector<std::string>{"[INFO] Setup - written"});
}

TEST_F(FileLoggerTest, ProcessLoggerLivesInTheConsoleUsersHome)
{
    DaemonAtConsole daemon;
    ASSERT_FALSE(daemon.home.empty());
    // Makes the administrator's home folder exist under this root, so that the later check for a
    // missing Library is not met merely because nothing could be created there.
    std::filesystem::create_directories(daemon.root / "root");

    // shutdown answers whether there was a logger to end, so it gives false before the first
    // instance() and again on a second call.
    EXPECT_FALSE(FileLogger::shutdown()) << "none yet";
    FileLogger* logger = FileLogger::instance();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(FileLogger::instance(), logger);
    EXPECT_EQ(logger->logPath(), LogOf(daemon.home));
    FileLogger::setLevel(logger, FileLogger::Info, "Setup");
    FileLogger::info(logger, "Setup", "hello");
    EXPECT_EQ(LogBodies(LogOf(daemon.home)).back(), "[INFO] Setup - hello");
    EXPECT_FALSE(std::filesystem::exists(daemon.root / "root/Library")) << "not the administrator's home";
    if (geteuid() == 0) {
        EXPECT_EQ(OwnerOf(LogOf(daemon.home)), daemon.uid);
    }

    EXPECT_TRUE(FileLogger::shutdown());
    EXPECT_FALSE(FileLogger::shutdown());
    // After shutdown, instance() makes a new logger and the old level is gone. setLevel has to be
    // called again before anything is written, and TearDown ends this last one.
    FileLogger* fresh = FileLogger::instance();
    EXPECT_FALSE(fresh->isEnabled(FileLogger::Fatal)) << "a fresh logger starts with every switch off";
}

TEST_F(FileLoggerTest, NoHomeFolderWritesNothing)
{
    FileLogger logger("", kNoOwner, kNoGroup, kShortWait);
    EXPECT_FALSE(logger.isOpen());
    FileLogger::setLevel(&logger, FileLogger::Info, "Setup");
    FileLogger::info(&logger, "Setup", "nowhere");
    // Without a home folder to put in front, the usual path would become this one at the root of
    // the file system. The logger must stay closed and not fall back to it.
    EXPECT_FALSE(std::filesystem::exists("/Library/Logs/Nimbo.log"));
}
