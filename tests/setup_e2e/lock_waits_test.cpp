// Another local user (uid and gid 12345) holding cache.db's locks while root
// installs and removes 20 payloads with public KVX values: a reader's SHARED
// lock let go a while after the helper's commit starts waiting for its
// EXCLUSIVE lock (seen as its write lock on the pending byte), or RESERVED
// held in a duty cycle with short gaps. Each run ends 0 with what a clean run
// records in pdb.db and pcd.db, costs at most one deadline and a few seconds
// beyond a clean run's time, and names the cache exactly once: however the
// locks are timed, they cost a run one busy time-out in all.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::SetupRun;
using e2e::Workspace;
namespace fs = e2e::fs;
using Clock = std::chrono::steady_clock;

constexpr uid_t kHolder = 12345;
constexpr int kPayloads = 20;
constexpr int kPublicValues = 6;
constexpr double kDeadlineSeconds = e2e::kCacheDeadlineSeconds;
// The room a loaded machine needs beyond that.
constexpr double kSlackSeconds = 3.0;

// SQLite's lock bytes of a database file (os_unix.c).
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;

enum class Hold {
    kNothing,          // only polls, as the others do: the clean reference
    kSharedUntilWait,  // SHARED, let go `heldMs` after a writer's commit starts waiting
    kReservedCycle,    // RESERVED (BEGIN IMMEDIATE) for `heldMs`, let go for `gapMs`
};

struct LockRow {
    const char* name;
    Hold hold;
    int heldMs;
    int gapMs;
};

void PrintTo(const LockRow& row, std::ostream* os)
{
    *os << row.name;
}

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool SetLock(int fd, short type, off_t start, off_t length)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return fcntl(fd, F_SETLK, &lock) == 0;
}

// Whether another process holds a write lock on the pending byte: a writer
// that waits for (or holds) the EXCLUSIVE lock. Readers only read-lock it.
bool WriterPending(int fd)
{
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kPendingByte;
    probe.l_len = 1;
    return fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
}

// The holder's loop as uid 12345, until killed: it waits for cache.db, then
// polls every millisecond. Writes a byte to `report` for every lock it let
// go after holding it against the helper.
[[noreturn]] void HoldLocks(const std::string& file, const LockRow& row, int report)
{
    if (setgroups(0, nullptr) != 0 || setgid(kHolder) != 0 || setuid(kHolder) != 0 || getuid() == 0)
        _exit(2);
    const auto tick = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    while (access(file.c_str(), F_OK) != 0)
        tick();
    const auto told = [&] {
        if (write(report, "l", 1) != 1)
            _exit(3);
    };
    if (row.hold == Hold::kReservedCycle) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            _exit(4);
        for (;;) {
            if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
                tick();
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(row.heldMs));
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            told();
            std::this_thread::sleep_for(std::chrono::milliseconds(row.gapMs));
        }
    }
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        _exit(4);
    bool holding = false;
    bool waitedOn = false;
    Clock::time_point seen;
    for (;; tick()) {
        const bool pending = WriterPending(fd);
        if (row.hold == Hold::kNothing)
            continue;
        if (!holding) {
            // As SQLite's readers take SHARED: through the pending byte, which
            // a writer that waits or writes holds.
            if (SetLock(fd, F_RDLCK, kPendingByte, 1)) {
                holding = SetLock(fd, F_RDLCK, kSharedFirst, kSharedSize);
                SetLock(fd, F_UNLCK, kPendingByte, 1);
            }
            continue;
        }
        if (!pending) {
            waitedOn = false;
            continue;
        }
        if (!waitedOn) {
            waitedOn = true;
            seen = Clock::now();
        } else if (Clock::now() - seen >= std::chrono::milliseconds(row.heldMs)) {
            SetLock(fd, F_UNLCK, kSharedFirst, kSharedSize);
            holding = false;
            waitedOn = false;
            told();
        }
    }
}

class LockHolder {
public:
    LockHolder(const std::string& file, const LockRow& row)
    {
        if (pipe2(report_, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(report_[0]);
            HoldLocks(file, row, report_[1]);
        }
        close(report_[1]);
        fcntl(report_[0], F_SETFL, O_NONBLOCK);
    }
    ~LockHolder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (report_[0] >= 0)
            close(report_[0]);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool Started() const { return pid_ > 0; }
    // Whether it still runs: it ends only on a failure of its own.
    bool Running() const
    {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }
    // The locks it let go since the last call.
    int LetGo()
    {
        int n = 0;
        char bytes[256];
        for (ssize_t got; (got = read(report_[0], bytes, sizeof bytes)) > 0;)
            n += static_cast<int>(got);
        return n;
    }

private:
    pid_t pid_ = -1;
    int report_[2] = {-1, -1};
};

struct Timed {
    SetupRun run;
    double seconds = 0;
    std::string log;
    std::string records;
};

// What pdb.db and pcd.db hold of the payloads, without times and with the
// workspace's own path left out.
std::string Records(const Workspace& ws)
{
    const std::string pdb = ws.DatabaseFolder() + "/pdb.db";
    const std::string pcd = ws.AtRoot("Library/Application Support/Velmo/Velmo PCD/pcd.db");
    std::string text =
        "payloads " +
        e2e::SqlValue(pdb,
                      "SELECT group_concat(PayloadID || '=' || installState, ' ') FROM "
                      "(SELECT PayloadID, installState FROM payloads ORDER BY PayloadID)",
                      {}) +
        "\npayload data " +
        e2e::SqlValue(pdb,
                      "SELECT group_concat(PayloadID || '/' || domain || '/' || key, ' ') FROM "
                      "(SELECT PayloadID, domain, key FROM payload_data ORDER BY PayloadID, domain, key)",
                      {}) +
        "\npcd " +
        e2e::SqlValue(pcd,
                      "SELECT group_concat(domain || '/' || subDomain || '/' || key || '=' || CASE WHEN key = "
                      "'InstallDate' THEN '*' ELSE ifnull(value, '<null>') END, ' ') FROM (SELECT * FROM domain_data "
                      "ORDER BY domain, subDomain, key)",
                      {}) +
        "\n";
    for (std::size_t at; (at = text.find(ws.Path())) != std::string::npos;)
        text.replace(at, ws.Path().size(), "<workspace>");
    return text;
}

std::string CacheFile(const Workspace& ws)
{
    return ws.AtRoot("Library/Application Support/Velmo/Velmo PCD/cache/cache.db");
}

// One run with the log folder emptied first: its log alone.
Timed TimedDeploy(const Workspace& ws, const std::string& source, const std::string& deployment)
{
    std::error_code ignored;
    fs::remove_all(ws.LogFolder(), ignored);
    Timed timed;
    const auto start = Clock::now();
    timed.run = ws.Deploy(source, deployment);
    timed.seconds = Since(start);
    timed.log = ws.Logs();
    timed.records = Records(ws);
    return timed;
}

// An install and a removal of the many-payload source on a machine of its
// own while uid 12345 holds cache.db's locks as the row says; the holder's
// count of locks let go in each run beside it.
struct Runs {
    Timed install;
    Timed removal;
    int letGoInstalling = 0;
    int letGoRemoving = 0;
    bool holderRan = false;
    std::string publicValuesInstalled;  // in cache.db after the install
};

Runs InstallAndRemove(const LockRow& row)
{
    Workspace ws;
    std::vector<std::string> codes;
    const std::string source = e2e::MakeManyKvxSource(ws, kPayloads, kPublicValues, codes);
    Runs runs;
    LockHolder holder(CacheFile(ws), row);
    EXPECT_TRUE(holder.Started());
    runs.install = TimedDeploy(ws, source, "install.xml");
    runs.letGoInstalling = holder.LetGo();
    runs.publicValuesInstalled =
        e2e::SqlValue(CacheFile(ws), "SELECT count(*) FROM domain_data WHERE key LIKE 'Public%'", {});
    runs.removal = TimedDeploy(ws, source, "remove.xml");
    runs.letGoRemoving = holder.LetGo();
    runs.holderRan = holder.Running();
    return runs;
}

class LockWaits : public ::testing::TestWithParam<LockRow> {
protected:
    void SetUp() override
    {
        if (const std::string blocker = e2e::DeployBlocker(ws); !blocker.empty())
            GTEST_SKIP() << blocker;
    }

    // The clean reference, once for the suite: the same poller, holding
    // nothing. Its records hold no path of its workspace.
    static const Runs& Clean()
    {
        static const Runs clean = InstallAndRemove(LockRow{"clean", Hold::kNothing, 0, 0});
        return clean;
    }

    Workspace ws;
};

TEST_P(LockWaits, CostARunOneBusyTimeOutInAll)
{
    const LockRow& row = GetParam();
    const Runs& clean = Clean();
    ASSERT_EQ(clean.install.run.exitCode, 0) << clean.install.run.Describe() << clean.install.log;
    ASSERT_EQ(clean.removal.run.exitCode, 0) << clean.removal.run.Describe() << clean.removal.log;
    ASSERT_TRUE(clean.holderRan) << "the poller failed";
    // The clean install wrote every public value, and named no cache.
    ASSERT_EQ(clean.publicValuesInstalled, std::to_string(kPayloads * kPublicValues));
    ASSERT_EQ(e2e::LogLinesHolding(clean.install.log, "cache.db"), 0) << clean.install.log;
    ASSERT_EQ(e2e::LogLinesHolding(clean.removal.log, "cache.db"), 0) << clean.removal.log;

    const Runs runs = InstallAndRemove(row);
    EXPECT_TRUE(runs.holderRan) << "the holder failed";
    // The locks were held against the helper in both runs.
    EXPECT_GT(runs.letGoInstalling, 0);
    EXPECT_GT(runs.letGoRemoving, 0);
    for (const auto& [name, run, reference] :
         {std::tuple<const char*, const Timed&, const Timed&>{"install", runs.install, clean.install},
          std::tuple<const char*, const Timed&, const Timed&>{"removal", runs.removal, clean.removal}}) {
        SCOPED_TRACE(name);
        std::cout << name << ": " << run.seconds << " s, a clean one " << reference.seconds << " s\n";
        EXPECT_FALSE(run.run.parent.timedOut);
        EXPECT_EQ(run.run.exitCode, 0) << run.run.Describe() << run.log;
        EXPECT_EQ(run.records, reference.records);
        EXPECT_LT(run.seconds, reference.seconds + kDeadlineSeconds + kSlackSeconds)
            << "a clean run took " << reference.seconds << " s";
        // Named once: the line that gives it up, and no line of records lost.
        EXPECT_EQ(e2e::LogLinesHolding(run.log, "cache.db"), 1) << run.log;
        EXPECT_EQ(e2e::LogLinesHolding(run.log, "stays locked by another process"), 1) << run.log;
    }
}

INSTANTIATE_TEST_SUITE_P(ByAnotherUser, LockWaits,
                         ::testing::Values(LockRow{"SharedLetGoAfter400ms", Hold::kSharedUntilWait, 400, 0},
                                           LockRow{"SharedLetGoAfter1000ms", Hold::kSharedUntilWait, 1000, 0},
                                           LockRow{"SharedLetGoAfter1600ms", Hold::kSharedUntilWait, 1600, 0},
                                           LockRow{"ReservedHeld600msOf615", Hold::kReservedCycle, 600, 15},
                                           LockRow{"ReservedHeld1600msOf1615", Hold::kReservedCycle, 1600, 15}),
                         [](const ::testing::TestParamInfo<LockRow>& info) { return std::string(info.param.name); });

}  // namespace
