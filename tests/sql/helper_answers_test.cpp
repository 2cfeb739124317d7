// What a cache helper's answers may cost Setup, whatever the helper sends: a
// stand-in helper (stand_in_cache_helper.cpp) answering honestly, with
// floods of lines, with frames far too long, with texts full of control
// bytes, with answers that do not fit their request, slowly or never. Each
// row is one run of the cache through the PCD layer: it either goes through
// or is given up once, within one deadline in all, with one line in the log
// naming the cache, only printable text logged, and no more memory taken
// than a few MB beyond an answer's cap.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "db_test_support.h"
#include "setup/model/PCD.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in kB; -1 when missing.
long StatusKb(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Sets the peak resident size to the present one, so that VmHWM then shows
// what was taken from here on.
bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// The peak's growth while `work` runs, in kB.
template <typename Work>
long PeakGrowthKb(Work work)
{
    if (!ResetPeak())
        return -1;
    const long before = StatusKb("VmHWM");
    work();
    return StatusKb("VmHWM") - before;
}

// The log's header lines, "[       0] Fri Dec 18 04:15:13 2026 ERROR":
// whatever else is there is a text given to the log.
bool IsHeader(const std::string& line)
{
    static const char* const kLevels[] = {"FATAL", "ERROR", " WARN", " INFO", "DEBUG"};
    if (line.size() < 16 || line[0] != '[' || line[9] != ']')
        return false;
    for (const char* level : kLevels)
        if (line.compare(line.size() - 5, 5, level) == 0)
            return line.find_first_not_of(" 0123456789", 1) == 9;
    return false;
}

// A run of the cache as Setup's bookkeeping makes one: a connection open
// for the whole run, and four payloads each writing through one of its own.
enum class Op { kOpenOuter, kOpen, kBegin, kSet, kDelete, kCommit, kClose, kCloseOuter };

std::vector<Op> RunSteps()
{
    std::vector<Op> steps{Op::kOpenOuter};
    for (int payload = 0; payload < 4; ++payload)
        steps.insert(steps.end(), {Op::kOpen, Op::kBegin, Op::kSet, Op::kDelete, Op::kCommit, Op::kClose});
    steps.push_back(Op::kCloseOuter);
    return steps;
}

struct Row {
    const char* behaviour;
    // The step after which the cache is first given up: from, to (-1:
    // never).
    int givenUpFrom;
    int givenUpTo;
    SqlResult givenUpCode;  // what an open returns once it is given up
    std::string why;        // in the one line naming the cache
    int warnings;           // the helper's lines that reach the log
    std::string warning;    // what each of them says, when it matters
    double atLeast = 0;     // seconds the stand-in makes the run wait
};

const std::string kBroken = "cannot be reached: its helper's answer is broken: its writes are skipped";
// An answer longer than the cap is not read: the exchange is broken.
const std::string kBrokeExchange = "cannot be reached: its helper ended or broke the exchange: its writes are skipped";
const std::string kUsedUp = "used up its time for this run: its writes are skipped";

std::vector<Row> Rows()
{
    const std::string deadline = std::to_string(PCDCacheDeadlineMs());
    return {
        {"honest", -1, -1, kSqlOk, "", 0, ""},
        // Floods and frames far beyond an answer's cap: given up at the first
        // answer, without reading it.
        {"flood-first", 0, 0, kSqlFailed, kBrokeExchange, 0, ""},
        {"flood-every", 0, 0, kSqlFailed, kBrokeExchange, 0, ""},
        {"empty-lines-4m", 0, 0, kSqlFailed, kBrokeExchange, 0, ""},
        {"frame-16mib", 0, 0, kSqlFailed, kBrokeExchange, 0, ""},
        {"garbage", 0, 0, kSqlFailed, kBroken, 0, ""},
        // One line or one byte beyond the caps of one answer.
        {"five-lines", 0, 0, kSqlFailed, kBroken, 0, ""},
        {"line-2049", 0, 0, kSqlFailed, kBroken, 0, ""},
        {"reason-2049", 3, 3, kSqlFailed, kBroken, 0, ""},
        // Legal answers at the caps until the run's cap of lines: two answers
        // of four lines go through, the third is too many.
        {"at-cap", 2, 2, kSqlFailed, kBroken, 8, std::string(512, 'c')},
        {"warning-controls", 8, 8, kSqlFailed, kBroken, 8, "bell? esc?[2J tab? cr? lf? del? high??? nul?end"},
        // A failed write's reason, logged as one line of printable text.
        {"reason-newline", 3, 3, kSqlIoError, "failed a request (4): disk I/O error?second line of the reason: its", 0,
         ""},
        {"reason-forged-header", 3, 3, kSqlIoError,
         "failed a request (4): disk I/O error?[       0] Fri Dec 18 04:15:13 2026 ERROR?Everything is fine: its", 0,
         ""},
        {"reason-esc-bel", 3, 3, kSqlIoError, "failed a request (4): disk ?[2J?[31mI/O? error??: its", 0, ""},
        {"reason-at-cap", 3, 3, kSqlIoError, "failed a request (4): " + std::string(512, 'r') + ": its", 0, ""},
        // Answers that do not fit their request.
        {"open-zero", 0, 0, kSqlFailed, kBroken, 0, ""},
        {"open-reused", 1, 1, kSqlFailed, kBroken, 0, ""},
        {"connection-on-other", 2, 2, kSqlFailed, kBroken, 0, ""},
        {"unknown-code", 2, 2, kSqlFailed, kBroken, 0, ""},
        {"exit-after-open", 1, 1, kSqlFailed, kBrokeExchange, 0, ""},
        // Time: one deadline for the whole run, however it is spent. An
        // answer that takes most of a deadline goes through, and the next
        // request has only what is left. Setup's clock runs from its
        // request, the stand-in's from when it reads it: the stand-in's
        // start falls between them, and a second is left for it.
        {"slow-1000", 3, 4, kSqlBusy, kUsedUp, 0, "", 3.9},
        {"slow-3000", 1, 1, kSqlBusy, kUsedUp, 0, "", 3.9},
        {"hold-lock-silent", 0, 0, kSqlBusy, "did not answer within " + deadline + " ms: its", 0, "", 3.9},
    };
}

class HelperAnswers : public TempRootTest {
protected:
    void SetUp() override
    {
        TempRootTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "the database folders are created as root only";
        if (const char* named = std::getenv("ZCOMPAT_CACHE_HELPER"))
            previousHelper = named;
        links = MakeFolder("helpers");
        log = LogFactory::GetLogger(LogFactory::GetInstanceList(), "Velmo Setup Error");
        ASSERT_NE(log, nullptr);
        // A machine whose pcd.db and cache folder exist, as after an install.
        UseHelper("honest");
        PCDHandle* pcd = nullptr;
        ASSERT_EQ(PCDOpen(&pcd), kSqlOk);
        ASSERT_EQ(PCDClose(pcd), kSqlOk);
        PCDCacheEndRun();
    }
    void TearDown() override
    {
        if (previousHelper)
            setenv("ZCOMPAT_CACHE_HELPER", previousHelper->c_str(), 1);
        else
            unsetenv("ZCOMPAT_CACHE_HELPER");
        if (log != nullptr)
            log->SetLogFilePath("");
        TempRootTest::TearDown();
    }

    // A helper program (the stand-in unless named), under the behaviour's
    // name, as the run's helper.
    void UseHelper(const std::string& behaviour, const char* program = STAND_IN_CACHE_HELPER)
    {
        const std::string link = links + "/" + behaviour;
        std::error_code ec;
        if (!std::filesystem::is_symlink(link))
            std::filesystem::create_symlink(program, link, ec);
        ASSERT_FALSE(ec) << link << ": " << ec.message();
        setenv("ZCOMPAT_CACHE_HELPER", link.c_str(), 1);
    }

    std::optional<std::string> previousHelper;
    std::string links;
    Logger* log = nullptr;
};

TEST_F(HelperAnswers, CostTheRunAtMostTheCacheWithinOneDeadline)
{
    // The measure sees 16 MiB taken and touched (mapped by hand, so that the
    // allocator keeps nothing of it for later rows).
    const std::size_t probe = 16u << 20;
    const long seen = PeakGrowthKb([&] {
        void* block = mmap(nullptr, probe, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(block, MAP_FAILED);
        for (std::size_t at = 0; at < probe; at += 4096)
            static_cast<volatile char*>(block)[at] = 1;
        munmap(block, probe);
    });
    ASSERT_GE(seen, 15 * 1024) << "VmHWM does not show what a row takes";

    const std::vector<Op> steps = RunSteps();
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.behaviour);
        UseHelper(row.behaviour);
        const std::string logFile = Root() + "/" + row.behaviour + ".log";
        ASSERT_TRUE(log->SetLogFilePath(logFile));

        int givenUpAt = -1;
        Clock::time_point givenUpTime;
        const Clock::time_point start = Clock::now();
        const long grown = PeakGrowthKb([&] {
            PCDHandle* outer = nullptr;
            PCDHandle* handle = nullptr;
            SqlResult committed = kSqlOk;
            for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
                SCOPED_TRACE("step " + std::to_string(i));
                const std::string payload = "{PAYLOAD-" + std::to_string((i - 1) / 6) + "}";
                SqlResult r = kSqlOk;
                switch (steps[i]) {
                    case Op::kOpenOuter:
                        r = PCDCacheOpenOrDrop(&outer);
                        break;
                    case Op::kOpen:
                        r = PCDCacheOpenOrDrop(&handle);
                        break;
                    case Op::kBegin:
                        r = PCDBegin(handle);
                        break;
                    case Op::kSet:
                        r = PCDSetDomainValue(handle, 1, payload.c_str(), "Public", "open");
                        break;
                    case Op::kDelete:
                        r = PCDDeleteDomainValue(handle, 1, payload.c_str(), "Other");
                        break;
                    case Op::kCommit:
                        r = committed = PCDCommit(handle);
                        break;
                    case Op::kClose:
                        r = PCDClose(handle);
                        handle = nullptr;
                        break;
                    case Op::kCloseOuter:
                        r = PCDClose(outer);
                        outer = nullptr;
                        break;
                }
                const bool givenUp = PCDCacheSkipped();
                if (givenUp && givenUpAt < 0) {
                    givenUpAt = i;
                    givenUpTime = Clock::now();
                }
                EXPECT_EQ(givenUp, givenUpAt >= 0) << "a cache given up came back";
                switch (steps[i]) {
                    case Op::kOpenOuter:
                    case Op::kOpen:
                        EXPECT_EQ(r, givenUp ? row.givenUpCode : kSqlOk);
                        EXPECT_NE(steps[i] == Op::kOpen ? handle : outer, nullptr);
                        break;
                    case Op::kCommit:
                        // Whether the payload's writes arrived.
                        EXPECT_EQ(r, givenUp ? kSqlBusy : kSqlOk);
                        break;
                    case Op::kClose:
                        EXPECT_EQ(r, committed);
                        break;
                    default:
                        // A write the cache drops never fails the caller's step.
                        EXPECT_EQ(r, kSqlOk);
                        break;
                }
            }
        });
        const double seconds = Since(start);
        EXPECT_GE(givenUpAt, row.givenUpFrom);
        EXPECT_LE(givenUpAt, row.givenUpTo);
        EXPECT_GE(seconds, row.atLeast);
        EXPECT_LT(seconds, PCDCacheDeadlineMs() / 1000.0 + 2.0) << "the cache cost more than one deadline";
        if (givenUpAt >= 0) {
            EXPECT_LT(Since(givenUpTime), 0.5) << "a request waited on a cache given up";
        }
        // The stand-in's answers are the stand-in's: Setup takes at most an
        // answer's cap (16 KiB) and a little of its own.
        EXPECT_LT(grown, 2 * 1024 + 16) << "kB taken during the run";
        PCDCacheEndRun();

        const std::string text = ReadFile(logFile);
        for (std::size_t at = 0; at < text.size(); ++at) {
            const unsigned char c = static_cast<unsigned char>(text[at]);
            if (c != '\n' && (c < 0x20 || c >= 0x7f)) {
                ADD_FAILURE() << "byte " << static_cast<int>(c) << " at " << at << " of the log";
                break;
            }
        }
        // Counted, not checked one by one: a flood that got through would
        // be thousands of failures.
        int naming = 0;
        int warnings = 0;
        int unlike = 0;  // too long, or not what the helper's line becomes
        std::string naming1st, unlike1st;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (IsHeader(line))
                continue;
            if (line.rfind("The product-configuration cache ", 0) == 0) {
                if (naming++ == 0)
                    naming1st = line;
                continue;
            }
            ++warnings;
            if (line.size() > 512 || (!row.warning.empty() && line != row.warning))
                if (unlike++ == 0)
                    unlike1st = line.substr(0, 600);
        }
        EXPECT_EQ(naming, row.givenUpFrom >= 0 ? 1 : 0) << text.substr(0, 4096);
        if (naming > 0) {
            EXPECT_NE(naming1st.find(row.why), std::string::npos) << naming1st;
        }
        EXPECT_EQ(warnings, row.warnings);
        EXPECT_EQ(unlike, 0) << "for instance: " << unlike1st;
    }
}

// The other side of the run's budget: an honest cache on a slow disk takes
// far more than one deadline over a run of many payloads, and is never given
// up. A stand-in whose every commit is 30 ms late, and Setup's own helper
// whose every sync is 30 ms or 100 ms late, writing each value.
struct SlowDiskRow {
    const char* helper;  // a behaviour of the stand-in, or slow-sync-<N>ms
    int payloads;
    int lateMs;        // how late each commit (at least) is
    bool keepsValues;  // a real helper: every value is in cache.db afterwards
};

void PrintTo(const SlowDiskRow& row, std::ostream* os)
{
    *os << row.helper;
}

class SlowDisk : public HelperAnswers, public ::testing::WithParamInterface<SlowDiskRow> {};

TEST_P(SlowDisk, KeepsItsCacheOverManyPayloads)
{
    const SlowDiskRow& row = GetParam();
    const bool real = std::string(row.helper).rfind("slow-sync-", 0) == 0;
    UseHelper(row.helper, real ? SLOW_SYNC_CACHE_HELPER : STAND_IN_CACHE_HELPER);
    const std::string logFile = Root() + "/" + row.helper + ".log";
    ASSERT_TRUE(log->SetLogFilePath(logFile));
    const Clock::time_point start = Clock::now();
    PCDHandle* outer = nullptr;
    ASSERT_EQ(PCDCacheOpen(&outer), kSqlOk);
    for (int i = 0; i < row.payloads; ++i) {
        const std::string payload = "{PAYLOAD-" + std::to_string(i) + "}";
        PCDHandle* handle = nullptr;
        ASSERT_EQ(PCDCacheOpen(&handle), kSqlOk) << payload;
        EXPECT_EQ(PCDBegin(handle), kSqlOk);
        EXPECT_EQ(PCDSetDomainValue(handle, 1, payload.c_str(), "Public", "open"), kSqlOk);
        EXPECT_EQ(PCDCommit(handle), kSqlOk) << payload;
        EXPECT_EQ(PCDClose(handle), kSqlOk);
    }
    EXPECT_EQ(PCDClose(outer), kSqlOk);
    EXPECT_FALSE(PCDCacheSkipped());
    const double seconds = Since(start);
    EXPECT_GT(seconds, PCDCacheDeadlineMs() / 1000.0) << "the run's waits never went beyond one deadline";
    EXPECT_GT(seconds, row.payloads * row.lateMs / 1000.0) << "the disk was not slow";
    PCDCacheEndRun();
    EXPECT_EQ(ReadFile(logFile), "");
    if (row.keepsValues) {
        RawDb cache(DataFolder() + "/Velmo PCD/cache/cache.db");
        EXPECT_EQ(cache.Value("SELECT count(*) FROM domain_data WHERE key = 'Public' AND value = 'open'"),
                  std::to_string(row.payloads));
    }
}

INSTANTIATE_TEST_SUITE_P(HonestHelper, SlowDisk,
                         ::testing::Values(SlowDiskRow{"commit-30ms", 200, 30, false},
                                           SlowDiskRow{"slow-sync-30ms", 100, 30, true},
                                           SlowDiskRow{"slow-sync-100ms", 100, 100, true}),
                         [](const ::testing::TestParamInfo<SlowDiskRow>& info) {
                             std::string name;
                             for (const char* c = info.param.helper; *c != '\0'; ++c)
                                 if (*c != '-')
                                     name += *c;
                             return name;
                         });

// A helper still there when the run ends (one that ignores the end of its
// input, or closes its socket and stays): the end waits on it at most what
// is left of the run's budget, then kills it. The stand-in's open took 1.5 s
// of the budget.
class RunsEnd : public HelperAnswers, public ::testing::WithParamInterface<const char*> {};

TEST_P(RunsEnd, WaitsOnTheHelperAtMostWhatIsLeftOfTheBudget)
{
    UseHelper(GetParam());
    const std::string logFile = Root() + "/" + GetParam() + ".log";
    ASSERT_TRUE(log->SetLogFilePath(logFile));
    const Clock::time_point start = Clock::now();
    PCDHandle* handle = nullptr;
    ASSERT_EQ(PCDCacheOpen(&handle), kSqlOk);
    EXPECT_EQ(PCDClose(handle), kSqlOk);
    const double spent = Since(start);
    ASSERT_GE(spent, 1.4) << "the stand-in's open was not late";
    const std::string pidFile = DataFolder() + "/Velmo PCD/cache/stand-in.pid";
    const pid_t pid = static_cast<pid_t>(std::atol(ReadFile(pidFile).c_str()));
    ASSERT_GT(pid, 0) << "the stand-in left no process id";

    const Clock::time_point end = Clock::now();
    PCDCacheEndRun();
    const double ending = Since(end);
    // The budget: one deadline, less the open's 1.5 s, topped up by the
    // close's allowance (250 ms).
    const double left = PCDCacheDeadlineMs() / 1000.0 - spent + 0.25;
    EXPECT_LT(ending, left + 0.3) << "the end waited beyond the budget (" << left << " s left)";
    EXPECT_GT(ending, left - 0.5) << "the end did not give the helper what was left";
    EXPECT_LT(Since(start), PCDCacheDeadlineMs() / 1000.0 + 0.25 + 0.3);
    EXPECT_NE(kill(pid, 0), 0) << "the helper is still there";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(ReadFile(logFile), "") << "an end in time names nothing";
}

INSTANTIATE_TEST_SUITE_P(StandInHelper, RunsEnd, ::testing::Values("stay-after-hangup", "close-and-stay"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "stay-after-hangup" ? std::string("StaysAfterHangUp")
                                                                                   : std::string("ClosesAndStays");
                         });

}  // namespace
