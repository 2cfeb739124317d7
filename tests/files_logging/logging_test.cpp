/*
 * Checks the logger by comparing exact text at three places: the plain log, the compressed archive
 * and the summary. The LoggerTest fixture gives each test its own path and LoggerInstance, and
 * destroying that instance moves the log into the .gz file, so a test reads the plain log before
 * Close and the archive after it. RecordingAppender stands in for the file where just the
 * formatting matters. Tests that lower resource limits do so in a forked child, and the teardown
 * at process exit is observed by running a separate program.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "setup/platform/InfoLogBlock.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"
#include "tests/files_logging/TestDir.h"

namespace {

// Records what reaches Log, to check the appender's own formatting.
class RecordingAppender : public LogAppender {
public:
    // The code, printf-style and block helpers all end in this one virtual call, so overriding it
    // is enough to see their finished text and level.
    void Log(int level, const std::string& text) override { entries.emplace_back(level, text); }
    std::vector<std::pair<int, std::string>> entries;
};

// Waits until a new second starts, so that a few quick entries share one
// time stamp.
void WaitForFreshSecond()
{
    // A header is written again when the second changes. Starting right after a tick leaves nearly
    // a full second, so tests that count lines do not meet an extra header. The wait itself lasts
    // up to a second.
    time_t start = std::time(nullptr);
    while (std::time(nullptr) == start)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        // An unfinished last line is kept, while a final line feed adds no empty line. "a\n\nb"
        // gives "a", "" and "b", and "a\n" gives just "a".
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// A header line: "[" + index right-aligned in 8 + "] " + asctime text
// (24 characters, "Mon Dec 14 21:55:48 2026") + " " + level word.
struct Header {
    std::string index;
    std::string word;
};

bool ParseHeader(const std::string& line, Header* out = nullptr)
{
    // The sum is 36, the length of everything before the level word. The index fills columns 1 to
    // 8, the time 11 to 34, and column 35 is the blank before the word. Checking the length first
    // makes the fixed positions below valid.
    if (line.size() < 1 + 8 + 2 + 24 + 1 || line[0] != '[' || line[9] != ']' || line[10] != ' ')
        return false;
    std::string field = line.substr(1, 8);
    auto digits = field.find_first_not_of(' ');
    // After the leading blanks only digits may follow, so "     1 2" is refused, as is a field of
    // blanks alone.
    if (digits == std::string::npos || field.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    std::string time = line.substr(11, 24);
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    bool dayOk = false;
    for (const char* day : kDays)
        dayOk = dayOk || time.compare(0, 3, day) == 0;
    // Each d stands for a letter or digit, other characters for themselves. The comparison starts
    // at 3 because the day name was already checked against the list.
    const std::string shape = "ddd ddd dd dd:dd:dd dddd";
    for (std::size_t i = 3; i < shape.size() && dayOk; ++i) {
        char c = time[i];
        // Position 8 is the first digit of the day of the month, which asctime pads with a blank:
        // "Dec  4" has to pass as well as "Dec 14".
        if (shape[i] == 'd')
            dayOk = std::isalnum(static_cast<unsigned char>(c)) || (i == 8 && c == ' ');
        else
            dayOk = c == shape[i];
    }
    if (!dayOk || line[35] != ' ')
        return false;
    if (out) {
        out->index = field.substr(digits);
        // The word keeps its own padding, so INFO and WARN arrive with a leading blank and the
        // tests compare them that way.
        out->word = line.substr(36);
    }
    return true;
}

std::string Decompress(const std::string& gzPath)
{
    gzFile in = gzopen(gzPath.c_str(), "rb");
    if (!in)
        return "<cannot open>";
    std::string out;
    char buffer[4096];
    int n;
    // gzread runs on across joined gzip members, so the text of several runs comes out as one
    // string. It also passes through a file without a gzip header unchanged, which is why the
    // tests run gzip -t as well.
    while ((n = gzread(in, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    gzclose(in);
    return out;
}

int RunCommand(const std::vector<std::string>& args)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execvp needs a null pointer as the end mark. The other pointers refer to the strings in
        // args, which stay alive until the exec.
        argv.push_back(nullptr);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execvp(argv[0], argv.data());
        // Reached only if the exec failed. 127 is the shell's code for a command that was not
        // found, so a missing program differs from one that ran and failed.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    // A child ended by a signal gives -1, as a failed fork or wait does, so a crash cannot pass
    // for exit status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        logPath = dir / "run.log";
        instance = std::make_unique<LogFactory::LoggerInstance>(logPath);
        logger = instance->logger.get();
    }
    // Destroying the instance archives the file.
    void Close() { instance.reset(); }

    // Declared first and so destroyed last: the instance below still writes its archive into this
    // folder when a test ends without Close.
    TestDir dir;
    std::string logPath;
    std::unique_ptr<LogFactory::LoggerInstance> instance;
    Logger* logger = nullptr;
};

}  // namespace

TEST(LogAppenderTest, CodePrefixAndNullTexts)
{
    EXPECT_EQ(MakeCodePrefix("DW037"), "DW037: ");
    EXPECT_EQ(MakeCodePrefix(nullptr), "");

    RecordingAppender appender;
    // The cast picks the const char* overload, since a bare nullptr would also fit std::string.
    // With no text nothing is logged, not even the code on its own.
    appender.LogWithCode(LogLevel::Error, "DW037", static_cast<const char*>(nullptr));
    appender.LogText(LogLevel::Error, nullptr);
    EXPECT_TRUE(appender.entries.empty());

    appender.LogWithCode(LogLevel::Error, nullptr, "plain");
    appender.LogWithCode(LogLevel::Warn, "DF027", std::string("with code"));
    appender.LogfWithCode(LogLevel::Info, "DW013", "%s=%d", "x", 5);
    appender.Logf(LogLevel::Debug, "n=%03d", 7);
    ASSERT_EQ(appender.entries.size(), 4u);
    // Plain numbers are used on purpose: they pin Error to 2, Warn to 3, Info to 4 and Debug to 5,
    // which the level filter compares by size.
    EXPECT_EQ(appender.entries[0], std::make_pair(2, std::string("plain")));
    EXPECT_EQ(appender.entries[1], std::make_pair(3, std::string("DF027: with code")));
    EXPECT_EQ(appender.entries[2], std::make_pair(4, std::string("DW013: x=5")));
    EXPECT_EQ(appender.entries[3], std::make_pair(5, std::string("n=007")));
}

TEST(LogAppenderTest, FormattedTextIsCutAt4095Characters)
{
    RecordingAppender appender;
    std::string big(5000, 'a');
    appender.Logf(LogLevel::Info, "%s", big.c_str());
    appender.LogfWithCode(LogLevel::Info, "AB123", "%s", big.c_str());
    ASSERT_EQ(appender.entries.size(), 2u);
    EXPECT_EQ(appender.entries[0].second, std::string(4095, 'a'));
    // The cut applies to the formatted text alone. The prefix "AB123: " is added afterwards, so
    // this entry has 7 + 4095 = 4102 characters.
    EXPECT_EQ(appender.entries[1].second, "AB123: " + std::string(4095, 'a'));
}

TEST(LogBlockTest, BlockAndHeaderTexts)
{
    RecordingAppender appender;
    {
        // The constructor logs the BEGIN line and the destructor the END line, so the braces
        // decide where END lands. Without them it would come after the header texts.
        InfoLogBlock block(2, &appender, "Initialization Failures");
        appender.Log(LogLevel::Error, "inside");
    }
    InfoLogHeader header(4, &appender, "START - Installer Session");
    InfoLogHeader empty(4, &appender, "");
    // A null appender is allowed and logs nothing, so callers need not test for one.
    InfoLogBlock nothing(4, nullptr, "no appender");
    InfoLogHeader nothingEither(4, nullptr, "text");

    // END has two blanks on each side where BEGIN has one, which makes both words seven characters
    // wide and the two lines equally long.
    const std::string rule(20, '-');
    const std::string banner = "*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=*";
    std::vector<std::pair<int, std::string>> expected = {
        {2, rule + " BEGIN - Initialization Failures - BEGIN " + rule},
        {2, "inside"},
        {2, rule + "  END  - Initialization Failures -  END  " + rule},
        {4, banner},
        {4, "START - Installer Session"},
        {4, banner},
    };
    EXPECT_EQ(appender.entries, expected);
}

TEST_F(LoggerTest, EntriesShareAHeaderPerThreadLevelAndSecond)
{
    // All four entries must fall into one second, or a further header would break the line count
    // below.
    WaitForFreshSecond();
    logger->Log(LogLevel::Info, "one");
    logger->Log(LogLevel::Info, "two\nlines");
    logger->Log(LogLevel::Error, "three");
    // Same level and same second as "three", so the changed thread is the one reason for a new
    // header.
    std::thread other([&] { logger->Log(LogLevel::Error, "four"); });
    other.join();

    auto lines = Lines(ReadText(logPath));
    // Three headers and five text lines: "one" and "two" share a header, and the line feed inside
    // the second entry makes two lines of it.
    ASSERT_EQ(lines.size(), 8u) << ReadText(logPath);
    Header h;
    ASSERT_TRUE(ParseHeader(lines[0], &h)) << lines[0];
    EXPECT_EQ(h.index, "0");
    EXPECT_EQ(h.word, " INFO");
    // Two blanks between the year and INFO.
    EXPECT_NE(lines[0].find("  INFO"), std::string::npos);
    EXPECT_EQ(lines[1], "one");
    EXPECT_EQ(lines[2], "two");
    EXPECT_EQ(lines[3], "lines");
    ASSERT_TRUE(ParseHeader(lines[4], &h)) << lines[4];
    EXPECT_EQ(h.index, "0");
    EXPECT_EQ(h.word, "ERROR");
    EXPECT_EQ(lines[5], "three");
    ASSERT_TRUE(ParseHeader(lines[6], &h)) << lines[6];
    // The second thread gets index 1. The index is a small running number, not the system's thread
    // id.
    EXPECT_EQ(h.index, "1");
    EXPECT_EQ(h.word, "ERROR");
    EXPECT_EQ(lines[7], "four");
}

TEST_F(LoggerTest, HeaderTimeIsTheLocalTime)
{
    // Taken before the entry is logged. Comparing just the year keeps the test independent of a
    // second that passes in between.
    time_t now = std::time(nullptr);
    logger->Log(LogLevel::Info, "x");
    auto lines = Lines(ReadText(logPath));
    ASSERT_FALSE(lines.empty());
    struct tm local {};
    localtime_r(&now, &local);
    char year[8];
    std::strftime(year, sizeof year, "%Y", &local);
    EXPECT_NE(lines[0].find(std::string(" ") + year + "  INFO"), std::string::npos) << lines[0];
}

TEST_F(LoggerTest, LevelFilterAndWords)
{
    struct Case {
        int maxLevel;
        int level;
        bool written;
        const char* word;
    };
    // An entry is written when its level is not above the maximum: with maximum 4, level 4 passes
    // and 5 does not. Maximum 0 shuts out the normal levels. A level without a word of its own,
    // such as 7, 0 or -3, is still written if it passes the filter, but under the text about
    // logger logic.
    const Case cases[] = {
        {4, 1, true, "FATAL"},
        {4, 2, true, "ERROR"},
        {4, 3, true, " WARN"},
        {4, 4, true, " INFO"},
        {4, 5, false, nullptr},
        {4, 6, false, nullptr},
        {5, 5, true, "DEBUG"},
        {5, 6, false, nullptr},
        {0, 1, false, nullptr},
        {0, 4, false, nullptr},
        {7, 0, true, "*** ERROR in Logger logic *** : "},
        {7, 7, true, "*** ERROR in Logger logic *** : "},
        {7, 6, true, "*** ERROR in Logger logic *** : "},
        {4, -3, true, "*** ERROR in Logger logic *** : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("max " + std::to_string(c.maxLevel) + " level " + std::to_string(c.level));
        ::unlink(logPath.c_str());
        logger->SetMaxLevel(c.maxLevel);
        // A new text each time, so a reused header cannot hide the entry.
        std::string text = "entry " + std::to_string(c.maxLevel) + "/" + std::to_string(c.level);
        logger->Log(c.level, text);
        std::string content = ReadText(logPath);
        if (!c.written) {
            // Looks for the text and not for an empty file, so the check holds whatever else the
            // file contains.
            EXPECT_EQ(content.find(text), std::string::npos) << content;
            continue;
        }
        EXPECT_NE(content.find(text + "\n"), std::string::npos) << content;
        auto lines = Lines(content);
        // The header may have been written before the file was removed.
        if (lines.size() == 2) {
            Header h;
            ASSERT_TRUE(ParseHeader(lines[0], &h)) << lines[0];
            // Reached only when a header came with the entry. If the header was reused, the file
            // has one line and there is no word to compare.
            EXPECT_EQ(h.word, c.word);
        }
    }
}

TEST_F(LoggerTest, SetMaxLevelReturnsThePrevious)
{
    // The first answer also fixes the default maximum of 4, which is info.
    EXPECT_EQ(logger->SetMaxLevel(5), 4);
    EXPECT_EQ(logger->SetMaxLevel(0), 5);
    EXPECT_EQ(logger->SetMaxLevel(4), 0);
}

TEST_F(LoggerTest, SummaryWithErrorsAndWarningsInTwoPayloadBlocks)
{
    // Resolution texts are collected at this maximum. At the default one they are dropped, as the
    // clean summary test shows.
    logger->SetMaxLevel(5);
    // Payload A logs nothing worse than info, so the summary has no heading for it. The same goes
    // for D below. A heading appears only once its payload has a problem.
    logger->SetPayloadHeader("A");
    logger->Log(LogLevel::Info, "fine");
    logger->SetPayloadHeader("B");
    logger->Log(LogLevel::Error, "x");
    logger->Log(LogLevel::Warn, "careful");
    logger->SetPayloadHeader("C");
    logger->Log(LogLevel::Fatal, "boom");
    // The three hints come out as two: the repeated one is listed once, and "Close" stands before
    // "Restart" although it was logged later.
    logger->Log(LogLevel::Resolution, "Restart the machine");
    logger->Log(LogLevel::Resolution, "Close the applications");
    logger->Log(LogLevel::Resolution, "Restart the machine");
    // Leaving the payloads puts an empty line into the summary, so the warning that follows is not
    // read as part of payload C.
    logger->SetPayloadHeader("");
    logger->Log(LogLevel::Warn, "after the payloads");
    logger->SetPayloadHeader("D");
    logger->Log(LogLevel::Debug, "debug only");

    ::unlink(logPath.c_str());
    // The file was just unlinked, so it now holds the summary alone. The exact comparison also
    // shows that the summary is written without an entry header.
    logger->WriteSummary();
    const std::string dashes(85, '-');
    const std::string summaryLine =
        "-------------------------------------- Summary --------------------------------------";
    const std::string errors =
        "\n----------- Payload: B -----------"
        "\nERROR: x"
        "\nWARNING: careful"
        "\n----------- Payload: C -----------"
        "\nFATAL: boom"
        "\n"
        "\nWARNING: after the payloads";
    EXPECT_EQ(ReadText(logPath),
              summaryLine + "\n" + " - 1 fatal error(s), 1 error(s), 2 warning(s)\n" + errors +
                  "\n\nPlease search the above error/warning string(s) to find when the error occurred."
                  "\nThese errors resulted in installer Exit Code mentioned below."
                  "\n\nPossible reasons/proposed resolutions: "
                  "\n -Close the applications"
                  "\n -Restart the machine"
                  "\n" +
                  dashes + "\n");

    std::string out = "Exit Code: 6";
    logger->AppendSummary(out);
    // AppendSummary adds a line feed after the text already in the string. It gives the same
    // counts and problems as the written summary but leaves out the search hint and the proposed
    // resolutions.
    EXPECT_EQ(out, "Exit Code: 6\n" + summaryLine + "\n" + " - 1 fatal error(s), 1 error(s), 2 warning(s)\n" + errors +
                       "\n" + dashes + "\n");
}

TEST_F(LoggerTest, CleanSummaryHasZerosAndNoHints)
{
    logger->Log(LogLevel::Info, "all good");
    logger->Log(LogLevel::Resolution, "not collected under the default level");
    ::unlink(logPath.c_str());
    logger->WriteSummary();
    const std::string dashes(85, '-');
    // With nothing collected, the problem list shrinks to an empty line and both hint paragraphs
    // disappear.
    EXPECT_EQ(ReadText(logPath),
              "-------------------------------------- Summary --------------------------------------\n"
              " - 0 fatal error(s), 0 error(s), 0 warning(s)\n"
              "\n" +
                  dashes + "\n");
}

TEST_F(LoggerTest, LevelZeroStillCollectsProblems)
{
    logger->SetMaxLevel(0);
    logger->Log(LogLevel::Error, "hidden error");
    logger->Log(LogLevel::Fatal, "hidden fatal");
    logger->Log(LogLevel::Warn, "hidden warning");
    // The file is not even created, since the filter stops each entry before it reaches the disk.
    // Counting for the summary happens regardless of the filter.
    EXPECT_FALSE(PathExists(logPath));
    std::string out;
    logger->AppendSummary(out);
    EXPECT_NE(out.find(" - 1 fatal error(s), 1 error(s), 1 warning(s)\n"), std::string::npos);
    // Problems are listed in the order they were logged, not by severity.
    EXPECT_NE(out.find("\nERROR: hidden error\nFATAL: hidden fatal\nWARNING: hidden warning\n"), std::string::npos)
        << out;
}

TEST_F(LoggerTest, CaptureKeepsEveryTextWhileOn)
{
    logger->Log(LogLevel::Info, "before");
    logger->capture = true;
    logger->Log(LogLevel::Info, "one");
    // Capture does not obey the level filter, so a debug text is kept although the maximum is
    // info.
    logger->Log(LogLevel::Debug, "filtered but captured");
    logger->capture = false;
    logger->Log(LogLevel::Info, "after");
    // Texts are joined by a line feed with none at the end, and what was logged before or after
    // the switch is absent.
    EXPECT_EQ(logger->capturedText, "one\nfiltered but captured");
}

TEST_F(LoggerTest, DeletedLogIsRecreated)
{
    // Both entries need the same second, so that the second one has no reason to write a header.
    WaitForFreshSecond();
    logger->Log(LogLevel::Info, "first");
    ASSERT_TRUE(PathExists(logPath));
    ASSERT_EQ(::unlink(logPath.c_str()), 0);
    logger->Log(LogLevel::Info, "second");
    std::string content = ReadText(logPath);
    // Same header as before, so only the text goes into the new file.
    EXPECT_EQ(content, "second\n");
    // The logger has to notice that its path no longer leads to the file it wrote. Otherwise
    // "third" would end up in moved.log, where the old open file now lives.
    ASSERT_EQ(::rename(logPath.c_str(), (dir / "moved.log").c_str()), 0);
    logger->Log(LogLevel::Error, "third");
    auto lines = Lines(ReadText(logPath));
    // The level changed from info to error, so this entry brings its own header line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "third");
    EXPECT_EQ(ReadText(dir / "moved.log"), "second\n");
}

TEST_F(LoggerTest, FailedWriteDoesNotSilenceLaterEntries)
{
    // A write that fails for a moment (here: past the file-size limit, as a
    // full disk would) must not stop the entries that come after it.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        logger->Log(LogLevel::Info, "before");
        struct rlimit small {};
        ::getrlimit(RLIMIT_FSIZE, &small);
        // Just the soft limit is lowered. An ordinary process may raise that again up to the hard
        // limit, which stays as it was.
        const rlim_t original = small.rlim_cur;
        // The first entry takes 49 bytes: a 42-byte header line and "before" with its line feed.
        // That leaves 15 bytes, too few for the 200 characters. With SIGXFSZ ignored, the write
        // fails with an error instead of killing the child.
        small.rlim_cur = 64;
        ::setrlimit(RLIMIT_FSIZE, &small);
        logger->Log(LogLevel::Info, std::string(200, 'x'));
        small.rlim_cur = original;
        ::setrlimit(RLIMIT_FSIZE, &small);
        logger->Log(LogLevel::Error, "after");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child ends through _exit, so its copy of the fixture is not torn down. The log is
    // therefore still a plain file for the parent to read.
    ASSERT_TRUE(WIFEXITED(status));
    const std::string content = ReadText(logPath);
    EXPECT_NE(content.find("before"), std::string::npos) << content;
    EXPECT_NE(content.find("after"), std::string::npos) << content;
}

TEST_F(LoggerTest, SetLogFilePathSwitchesFilesWithoutArchivingTheOld)
{
    logger->Log(LogLevel::Info, "old");
    // Setting the path already in use is reported as false.
    EXPECT_FALSE(logger->SetLogFilePath(logPath));
    std::string next = dir / "next.log";
    EXPECT_TRUE(logger->SetLogFilePath(next));
    EXPECT_EQ(logger->GetLogFilePath(), next);
    logger->Log(LogLevel::Info, "new");
    EXPECT_NE(ReadText(next).find("new\n"), std::string::npos);
    Close();
    // Closing archives the current file alone. The earlier one stays behind as plain text, and
    // whoever switches paths has to deal with it.
    EXPECT_TRUE(PathExists(logPath));
    EXPECT_FALSE(PathExists(logPath + ".gz"));
    EXPECT_FALSE(PathExists(next));
    EXPECT_NE(Decompress(next + ".gz").find("new\n"), std::string::npos);
}

TEST_F(LoggerTest, MissingParentIsCreatedWithModeAndOwnerOfItsParent)
{
    std::string owned = dir / "owned";
    ASSERT_EQ(::mkdir(owned.c_str(), 0755), 0);
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(owned.c_str(), 65534, 65534), 0);
    }
    std::string path = owned + "/Logs/run.log";
    ASSERT_TRUE(logger->SetLogFilePath(path));
    // With this mask a bare mkdir with 0755 would give 0700, so the 0755 expected below must have
    // been set explicitly.
    mode_t old = ::umask(077);
    logger->Log(LogLevel::Info, "hello");
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat((owned + "/Logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    if (root) {
        // The new Logs folder takes the owner of the folder above it, so a log made by root does
        // not leave a root-owned folder in a user's tree.
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_NE(ReadText(path).find("hello\n"), std::string::npos);
}

TEST_F(LoggerTest, MissingGrandparentMeansNoLog)
{
    std::string path = dir / "a/b/run.log";
    ASSERT_TRUE(logger->SetLogFilePath(path));
    // One missing folder level would be created, but here both a and b are absent. The entry is
    // dropped without creating a, and the caller gets no error.
    logger->Log(LogLevel::Error, "lost");
    EXPECT_FALSE(PathExists(dir / "a"));
    // Still counted for the summary.
    std::string out;
    logger->AppendSummary(out);
    EXPECT_NE(out.find("1 error(s)"), std::string::npos);
}

TEST_F(LoggerTest, ConcurrentEntriesNeverInterleave)
{
    const int perThread = 400;
    // Each entry spans two lines that name the same thread and number. If an entry were written in
    // pieces, a line of the other thread could slip in between.
    auto work = [&](const std::string& tag) {
        for (int i = 0; i < perThread; ++i)
            logger->Log(LogLevel::Error,
                        tag + " begin " + std::to_string(i) + "\n" + tag + " end " + std::to_string(i));
    };
    std::thread a(work, "alpha");
    std::thread b(work, "beta");
    a.join();
    b.join();

    auto lines = Lines(ReadText(logPath));
    int entries = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Headers can stand between entries wherever the threads take turns, so their number is
        // unknown and they are skipped.
        if (ParseHeader(lines[i]))
            continue;
        auto space = lines[i].find(" begin ");
        ASSERT_NE(space, std::string::npos) << "line " << i << ": " << lines[i];
        ASSERT_LT(i + 1, lines.size());
        // " begin " is seven characters long, so the rest is the number: "alpha begin 12" must be
        // followed at once by "alpha end 12".
        std::string expectedEnd = lines[i].substr(0, space) + " end " + lines[i].substr(space + 7);
        EXPECT_EQ(lines[i + 1], expectedEnd);
        // Steps over the end line just checked, so that the next round starts at a header or a
        // begin line.
        ++i;
        ++entries;
    }
    EXPECT_EQ(entries, 2 * perThread);
    std::string out;
    logger->AppendSummary(out);
    EXPECT_NE(out.find(" - 0 fatal error(s), 800 error(s), 0 warning(s)"), std::string::npos);
    // Each collected text arrives whole.
    std::size_t collected = 0;
    // The increment moves past the match just found, and without it the search would find the same
    // place for ever. The leading line feed limits matches to line starts.
    for (std::size_t pos = 0; (pos = out.find("\nERROR: ", pos)) != std::string::npos; ++pos)
        ++collected;
    EXPECT_EQ(collected, 800u);
}

TEST_F(LoggerTest, ClosingArchivesAsANewMemberAndRemovesThePlainFile)
{
    logger->Log(LogLevel::Info, "run one");
    Close();
    EXPECT_FALSE(PathExists(logPath));
    ASSERT_TRUE(PathExists(logPath + ".gz"));

    // A second run on the same path. Its archive is added to the existing one, so the history of
    // earlier runs survives.
    instance = std::make_unique<LogFactory::LoggerInstance>(logPath);
    instance->logger->Log(LogLevel::Info, "run two");
    Close();
    EXPECT_FALSE(PathExists(logPath));
    std::string both = Decompress(logPath + ".gz");
    auto one = both.find("run one\n");
    auto two = both.find("run two\n");
    ASSERT_NE(one, std::string::npos) << both;
    ASSERT_NE(two, std::string::npos) << both;
    // The later run comes after the earlier one, as it does when a member is appended to the end.
    EXPECT_LT(one, two);
    EXPECT_EQ(RunCommand({"gzip", "-t", logPath + ".gz"}), 0);
}

TEST_F(LoggerTest, FailedArchiveKeepsThePlainLog)
{
    logger->Log(LogLevel::Info, "must survive");
    // The archive cannot grow past its gzip header, as on a full disk; zlib
    // only notices when the close flushes its buffer.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small {};
        ::getrlimit(RLIMIT_FSIZE, &small);
        // A gzip header takes 10 bytes, so a limit of 12 lets it through and then stops the
        // compressed data.
        small.rlim_cur = 12;
        ::setrlimit(RLIMIT_FSIZE, &small);
        Close();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // The plain log may be deleted only after the archive has been written in full. Deleting it
    // whenever the close was merely attempted would lose the entries here.
    ASSERT_TRUE(PathExists(logPath));
    EXPECT_NE(ReadText(logPath).find("must survive\n"), std::string::npos);
}

// The log folder may be a user's while the run is root: a link planted at the
// log's name or at its archive's is never written through.
TEST_F(LoggerTest, LinksAtTheLogAndItsArchiveAreNeverFollowed)
{
    const std::string elsewhere = dir / "elsewhere";
    WriteText(elsewhere, "untouched");
    ASSERT_EQ(::symlink(elsewhere.c_str(), logPath.c_str()), 0);
    // The entry is lost, which is preferred to writing into a file that someone else chose.
    logger->Log(LogLevel::Error, "not through the link");
    EXPECT_EQ(ReadText(elsewhere), "untouched");

    ASSERT_EQ(::unlink(logPath.c_str()), 0);
    // With the link gone the logger creates a regular file at the same path, so the earlier
    // refusal does not switch it off.
    logger->Log(LogLevel::Error, "into the log itself");
    ASSERT_EQ(::symlink(elsewhere.c_str(), (logPath + ".gz").c_str()), 0);
    Close();
    EXPECT_EQ(ReadText(elsewhere), "untouched");
    // No archive was written: the plain log stays.
    EXPECT_NE(ReadText(logPath).find("into the log itself\n"), std::string::npos);
}

// A child process started while the log is open must not inherit it.
TEST_F(LoggerTest, LogIsClosedOnExec)
{
    logger->Log(LogLevel::Info, "open now");
    int found = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink does not end its result with a NUL, so the returned length is used to build the
        // string. Descriptor numbers not in use give -1 and are passed over.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != logPath)
            continue;
        ++found;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
    }
    // Exactly one match proves two things: the log stays open between entries, and the flag was
    // really checked on it.
    EXPECT_EQ(found, 1);
}

TEST_F(LoggerTest, NothingWrittenLeavesNoFileAndNoArchive)
{
    Close();
    // The first entry creates the file, not the instance, so a run that logs nothing leaves no
    // trace.
    EXPECT_FALSE(PathExists(logPath));
    EXPECT_FALSE(PathExists(logPath + ".gz"));
}

TEST_F(LoggerTest, NothingWrittenKeepsAnEarlierArchiveAsItWas)
{
    logger->Log(LogLevel::Info, "earlier run");
    Close();
    struct stat before {};
    ASSERT_EQ(::stat((logPath + ".gz").c_str(), &before), 0);
    instance = std::make_unique<LogFactory::LoggerInstance>(logPath);
    Close();
    struct stat after {};
    ASSERT_EQ(::stat((logPath + ".gz").c_str(), &after), 0);
    // An empty member would decompress to nothing and go unseen in the text. The unchanged size
    // shows that none was added.
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_NE(Decompress(logPath + ".gz").find("earlier run\n"), std::string::npos);
}

TEST(LoggerArchiveTest, EmptyPathArchivesNothing)
{
    TestDir dir;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // A stray archive named .gz would be relative to the working directory, so the test moves into
    // its own folder to catch it.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    {
        LogFactory::LoggerInstance instance("");
        instance.logger->Log(LogLevel::Error, "nowhere to go");
    }
    // Stored here and checked after the directory has been restored, so a failure cannot leave the
    // process in a folder that TestDir is about to delete.
    bool strayArchive = PathExists(dir / ".gz");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_FALSE(strayArchive);
}

TEST(LogFactoryTest, RegistryLookup)
{
    auto& list = LogFactory::GetInstanceList();
    EXPECT_EQ(LogFactory::GetLogger(list, ""), nullptr);

    // A list of its own keeps the loggers of this test out of the process-wide registry, which
    // lives until exit.
    LogFactory::InstanceList local;
    Logger* a = LogFactory::GetLogger(local, "Velmo Setup Error");
    ASSERT_NE(a, nullptr);
    // The same name gives the same object, so callers in different places share one log.
    EXPECT_EQ(LogFactory::GetLogger(local, "Velmo Setup Error"), a);
    // Names are compared exactly. A difference in case alone makes a second logger with a file of
    // its own.
    Logger* b = LogFactory::GetLogger(local, "velmo setup error");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(local.size(), 2u);
    // The name serves as the log path until SetLogFilePath is called, and being relative it points
    // into the working directory.
    EXPECT_EQ(a->GetLogFilePath(), "Velmo Setup Error");
    // Default maximum level is info.
    EXPECT_EQ(a->SetMaxLevel(4), 4);
    // Nothing was written, so nothing may be archived when these go.
    for (auto& entry : local)
        entry->logger->SetLogFilePath("");
}

TEST(LogFactoryTest, ProcessThatLogsAndExitsLeavesOnlyAValidArchive)
{
    TestDir dir;
    std::string path = dir / "Setup.log";
    // The archive is written when the registry is torn down at exit, which a test cannot watch
    // inside its own process. The program's path comes in as a macro from the build.
    ASSERT_EQ(RunCommand({LOG_WRITER_PATH, path}), 0);
    EXPECT_FALSE(PathExists(path));
    ASSERT_TRUE(PathExists(path + ".gz"));
    EXPECT_EQ(RunCommand({"gzip", "-t", path + ".gz"}), 0);
    std::string text = Decompress(path + ".gz");
    EXPECT_NE(text.find(" BEGIN - Writer - BEGIN "), std::string::npos) << text;
    EXPECT_NE(text.find("first entry\n"), std::string::npos);
    EXPECT_NE(text.find("DW001: an error\n"), std::string::npos);
    // The entry itself does not carry the word ERROR on its line, so this text can only come from
    // the summary. The check before it finds the entry.
    EXPECT_NE(text.find("\nERROR: DW001: an error\n"), std::string::npos);
    EXPECT_NE(text.find(" - 0 fatal error(s), 1 error(s), 0 warning(s)"), std::string::npos);
}
