// Setup run as root after an install has made the product-configuration
// cache, while another local user (uid and gid 12345, not the cache
// helper's account) plants things in the world-writable cache folder or in
// cache.db itself: at each of cache.db's journal names a FIFO, a folder, a
// link to a file only root may read, and a plain file shaped as a hot
// journal that names such a file as its super-journal; in cache.db a
// pcd_meta that is a view over a huge cross join, or a trigger on
// domain_data that runs one. Each plant is followed by a removal run and an
// install run: both end 0, stalled at most once by the cache; the file
// outside keeps its bytes and its owner; nothing of the planter's becomes
// root's; each run names the cache once at most. A planter that toggles a
// FIFO and a folder at the journal's name as fast as it can through a whole
// install and removal changes nothing of what the payload database and
// pcd.db hold, and other users can still write the cache while the run goes
// on and afterwards.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::AsUser;
using e2e::SetupRun;
using e2e::Workspace;
namespace fs = e2e::fs;
using Clock = std::chrono::steady_clock;

constexpr uid_t kPlanter = 12345;
constexpr uid_t kOtherUser = 23456;
constexpr double kDeadlineSeconds = e2e::kCacheDeadlineSeconds;

const std::string kCodes[] = {e2e::kConverter, e2e::kViewer, e2e::kFrench, e2e::kPlugins};

enum class Kind { kFifo, kFolder, kLink, kHotJournal, kViewOnMeta, kTriggerOnData, kCheckOnData };

struct Plant {
    const char* test;
    const char* suffix;  // after "cache.db"; empty for plants inside cache.db
    Kind kind;
    // For plants inside cache.db: what one firing costs where it runs, set
    // on this machine, under one deadline so that no deadline alone ends it.
    double seconds = 0;
};

void PrintTo(const Plant& c, std::ostream* os)
{
    *os << c.test;
}

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string BigEndian(uint32_t n)
{
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// A rollback journal SQLite takes for hot, whose trailer names `victim` as
// its super-journal: a reader that plays it back deletes the victim.
std::string HotJournalNaming(const std::string& victim)
{
    std::string bytes(512, '\x01');
    bytes += BigEndian(0x40000001);
    bytes += victim;
    uint32_t sum = 0;
    for (char c : victim)
        sum += static_cast<unsigned char>(c);
    bytes += BigEndian(static_cast<uint32_t>(victim.size()));
    bytes += BigEndian(sum);
    bytes += std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    return bytes;
}

// SQL run on cache.db by a child (as the planter, or another user).
int RunSql(const std::string& path, const std::string& sql, int busyTimeoutMs = 5000)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, busyTimeoutMs);
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 10 + (rc & 0xff);
}

// Costly SQL anyone could plant, its cost set by one number n and growing as
// n squared: a cross join of a table of n rows with itself (for triggers and
// views), and a LIKE that compares a pattern of n letters at each of n
// places of a text of 2n letters (for a CHECK, where no subquery may stand).
// The pattern has one '%' only: SQLite gives up early on a pattern with
// several.
std::string HugeTable(int rows)
{
    return "CREATE TABLE IF NOT EXISTS huge (x INTEGER);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows) + ") INSERT INTO huge SELECT i FROM n;";
}
const char kHugeJoin[] = "SELECT count(*) FROM huge a, huge b WHERE a.x + b.x < 0";
std::string CostlyLike(int letters)
{
    return "printf('%.*c', " + std::to_string(2 * letters) + ", 'a') NOT LIKE ('%' || printf('%.*c', " +
           std::to_string(letters) + ", 'a') || 'b')";
}
// SQLite refuses a LIKE pattern longer than 50,000 bytes.
constexpr int kMostLetters = 49000;

// Seconds one run of the plant's costly SQL takes at size n, here.
double CostOf(Kind kind, int n)
{
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    const std::string setup = kind == Kind::kCheckOnData ? std::string() : HugeTable(n);
    const std::string costly = kind == Kind::kCheckOnData ? "SELECT " + CostlyLike(n) : std::string(kHugeJoin);
    sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
    const auto start = Clock::now();
    const int rc = sqlite3_exec(db, costly.c_str(), nullptr, nullptr, nullptr);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_close(db);
    return rc == SQLITE_OK ? took : -1;
}

// The size at which one run of the plant's SQL costs about its seconds on
// this machine, measured there (not extrapolated), and what it cost at that
// size: grown or shrunk by the square root of what is missing until a run
// costs 90% to 120% of its seconds (staying under a deadline), or the size
// can go no further.
struct Calibration {
    int size = 0;
    double seconds = 0;
};
Calibration Calibrated(const Plant& plant)
{
    const int most = plant.kind == Kind::kCheckOnData ? kMostLetters : (1 << 22);
    const double low = 0.9 * plant.seconds;
    const double high = std::min(1.2 * plant.seconds, kDeadlineSeconds - 0.3);
    Calibration at{64, CostOf(plant.kind, 64)};
    for (int step = 0; step < 40 && at.seconds >= 0; ++step) {
        if (at.seconds >= low && at.seconds <= high)
            break;
        // Small sizes measure mostly noise: at most four times larger a step.
        const double factor = std::clamp(std::sqrt((low + high) / 2 / std::max(at.seconds, 1e-6)), 0.5, 4.0);
        const int next = static_cast<int>(std::clamp(at.size * factor, 1.0, static_cast<double>(most)));
        if (next == at.size)
            break;
        at = {next, CostOf(plant.kind, next)};
    }
    return at;
}

// Seconds the plant costs where it runs: one read of pcd_meta for a view,
// one insert into domain_data for a trigger or a CHECK, on a copy of the
// planted cache.db (rolled back).
double PlantCost(Kind kind, const std::string& copy)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    const std::string sql = kind == Kind::kViewOnMeta
                                ? "SELECT count(*) FROM pcd_meta"
                                : "BEGIN; INSERT INTO domain_data VALUES (1, '{measured}', 'k', 'v'); ROLLBACK;";
    const auto start = Clock::now();
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    const double took = Since(start);
    sqlite3_close(db);
    return rc == SQLITE_OK ? took : -1;
}

int MakePlant(int dir, const Plant& plant, const std::string& cacheFile, const std::string& victim, int size)
{
    const std::string name = std::string("cache.db") + plant.suffix;
    switch (plant.kind) {
        case Kind::kFifo:
            return mkfifoat(dir, name.c_str(), 0666) == 0 ? 0 : 3;
        case Kind::kFolder:
            return mkdirat(dir, name.c_str(), 0777) == 0 ? 0 : 3;
        case Kind::kLink:
            return symlinkat(victim.c_str(), dir, name.c_str()) == 0 ? 0 : 3;
        case Kind::kHotJournal: {
            const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                return 3;
            const std::string bytes = HotJournalNaming(victim);
            const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            close(fd);
            return written ? 0 : 4;
        }
        case Kind::kViewOnMeta:
            return RunSql(cacheFile, HugeTable(size) +
                                         "DROP TABLE pcd_meta;"
                                         "CREATE VIEW pcd_meta AS SELECT key, value FROM (SELECT 'schema_version' AS "
                                         "key, '1' AS value UNION ALL SELECT 'schema_compatibility_version', '1') "
                                         "WHERE (" +
                                         kHugeJoin + ") >= 0;");
        case Kind::kTriggerOnData: {
            std::string sql = HugeTable(size);
            for (const char* event : {"INSERT", "UPDATE", "DELETE"})
                sql += std::string("CREATE TRIGGER slow_") + event + " BEFORE " + event + " ON domain_data BEGIN " +
                       kHugeJoin + "; END;";
            return RunSql(cacheFile, sql);
        }
        case Kind::kCheckOnData:
            return RunSql(cacheFile,
                          "CREATE TABLE kept AS SELECT * FROM domain_data; DROP TABLE domain_data;"
                          "CREATE TABLE domain_data (domain TEXT NOT NULL, subDomain TEXT NOT NULL, key TEXT NOT "
                          "NULL, value TEXT CHECK (" +
                              CostlyLike(size) +
                              "), PRIMARY KEY (domain, subDomain, key));"
                              "INSERT INTO domain_data SELECT * FROM kept; DROP TABLE kept;");
    }
    return 5;
}

using e2e::LogLinesHolding;

class SharedCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string blocker = e2e::DeployBlocker(ws); !blocker.empty())
            GTEST_SKIP() << blocker;
        control = ws.Path() + "/control";
        source = e2e::MakeHeldKvxSource(ws, CUSTOM_ACTION_LIBRARY, control);
        ASSERT_FALSE(HasFailure());
        // A file only root may read, outside the machine Setup sees.
        char pattern[] = "/tmp/cache-victim-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        outside = pattern;
        chmod(outside.c_str(), 0755);
        victim = outside + "/root-only";
        victimBytes = "ROOT-ONLY-" + std::to_string(getpid()) + "\n";
        e2e::WriteText(victim, victimBytes);
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!outside.empty())
            fs::remove_all(outside, ignored);
    }

    std::string PcdFolder() const { return ws.AtRoot("Library/Application Support/Velmo/Velmo PCD"); }
    std::string CacheFolder() const { return PcdFolder() + "/cache"; }
    std::string CacheFile() const { return CacheFolder() + "/cache.db"; }

    // One run with the log folder emptied first: its log alone.
    struct Timed {
        SetupRun run;
        double seconds = 0;
        std::string log;
    };
    Timed TimedDeploy(const Workspace& where, const std::string& from, const std::string& deployment)
    {
        std::error_code ignored;
        fs::remove_all(where.LogFolder(), ignored);
        const auto start = Clock::now();
        Timed timed;
        timed.run = where.Deploy(from, deployment);
        timed.seconds = Since(start);
        timed.log = where.Logs();
        return timed;
    }

    // An install and a removal on this test's machine while it is clean:
    // their times and what they record (with this workspace's paths, so
    // measured again by every test).
    void MeasureUsualTimes()
    {
        const Timed install = TimedDeploy(ws, source, "install.xml");
        ASSERT_EQ(install.run.exitCode, 0) << install.run.Describe() << install.log;
        installedRecords = Records(ws);
        const Timed removal = TimedDeploy(ws, source, "remove.xml");
        ASSERT_EQ(removal.run.exitCode, 0) << removal.run.Describe() << removal.log;
        removedRecords = Records(ws);
        usualInstall = install.seconds;
        usualRemoval = removal.seconds;
    }

    // Whatever is in the cache folder but cache.db itself: never root's.
    void ExpectNothingOfTheirsIsRoots() const
    {
        for (const auto& entry : fs::directory_iterator(CacheFolder())) {
            struct stat st;
            ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
            if (entry.path().filename() != "cache.db") {
                EXPECT_NE(st.st_uid, 0u) << entry.path() << " became root's";
            }
        }
    }

    void ExpectOutsideUntouched() const
    {
        struct stat st;
        ASSERT_EQ(lstat(victim.c_str(), &st), 0) << "the file outside is gone";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(e2e::ReadText(victim), victimBytes);
    }

    // What pdb.db and pcd.db hold, without the times of the runs.
    std::string Records(const Workspace& where) const
    {
        const std::string pdb = where.DatabaseFolder() + "/pdb.db";
        const std::string pcd = where.AtRoot("Library/Application Support/Velmo/Velmo PCD/pcd.db");
        std::string text;
        for (const std::string& code : kCodes) {
            text += code + " state " + std::to_string(e2e::InstallState(where, code)) + "\n";
            text += " pdb keys " +
                    e2e::SqlValue(pdb,
                                  "SELECT group_concat(key) FROM (SELECT key FROM payload_data WHERE PayloadID = ? "
                                  "ORDER BY key)",
                                  {code}) +
                    "\n";
            text += " pcd " +
                    e2e::SqlValue(pcd,
                                  "SELECT group_concat(key || '=' || CASE WHEN key = 'InstallDate' THEN '*' ELSE "
                                  "value END) FROM (SELECT key, value FROM domain_data WHERE subDomain = ? "
                                  "ORDER BY key)",
                                  {code}) +
                    "\n";
        }
        return text;
    }

    double usualInstall = 0;
    double usualRemoval = 0;
    std::string installedRecords;
    std::string removedRecords;
    Workspace ws;
    std::string control;
    std::string source;
    std::string outside;
    std::string victim;
    std::string victimBytes;
};

class PlantAfterInstall : public SharedCache, public ::testing::WithParamInterface<Plant> {};

TEST_P(PlantAfterInstall, CostsTheCacheAtMostAndStopsNothing)
{
    const Plant& plant = GetParam();
    MeasureUsualTimes();
    ASSERT_GT(usualInstall, 0);
    const Timed first = TimedDeploy(ws, source, "install.xml");
    ASSERT_EQ(first.run.exitCode, 0) << first.run.Describe() << first.log;
    ASSERT_TRUE(fs::is_regular_file(CacheFile()));
    ASSERT_NE(e2e::SqlValue(CacheFile(), "SELECT count(*) FROM domain_data", {}), "0") << "the cache was not written";

    int size = 0;
    if (plant.seconds > 0) {
        const Calibration calibration = Calibrated(plant);
        size = calibration.size;
        std::cout << "one firing of the plant: " << calibration.seconds << " s (size " << size << ")\n";
        ASSERT_GE(calibration.seconds, 0.8 * plant.seconds) << "the calibration did not reach its target";
        ASSERT_LT(calibration.seconds, kDeadlineSeconds - 0.2) << "size " << size;
    }
    const int planted =
        AsUser(kPlanter, CacheFolder(), [&](int dir) { return MakePlant(dir, plant, CacheFile(), victim, size); });
    ASSERT_EQ(planted, 0) << "planting failed";
    if (plant.seconds > 0) {
        // What it costs where it fires, as planted.
        const std::string copy = ws.Path() + "/planted-cache.db";
        fs::copy_file(CacheFile(), copy, fs::copy_options::overwrite_existing);
        const double firing = PlantCost(plant.kind, copy);
        fs::remove(copy);
        std::cout << "the plant as planted: " << firing << " s\n";
        EXPECT_GE(firing, 0.5 * plant.seconds) << "the plant costs far less than it should";
    }
    const std::string at = CacheFile() + plant.suffix;

    for (const char* deployment : {"remove.xml", "install.xml"}) {
        SCOPED_TRACE(deployment);
        // A removal leaves the imported values (no Branding document names
        // them): the install must bring them back itself.
        if (std::string(deployment) == "install.xml") {
            ASSERT_EQ(
                e2e::Sql(PcdFolder() + "/pcd.db", "DELETE FROM domain_data WHERE key IN ('Secret', 'KVXConfigPath')"),
                "");
        }
        const Timed timed = TimedDeploy(ws, source, deployment);
        const double usual = std::string(deployment) == "install.xml" ? usualInstall : usualRemoval;
        EXPECT_FALSE(timed.run.parent.timedOut) << "the run was stopped by the plant\n" << timed.run.Describe();
        EXPECT_EQ(timed.run.exitCode, 0) << timed.run.Describe() << timed.log;
        // Stalled once by the cache at most, with room for a loaded machine.
        EXPECT_LT(timed.seconds, 2 * usual + kDeadlineSeconds + 5) << "usually " << usual << " s";
        EXPECT_LE(LogLinesHolding(timed.log, CacheFile()), 1) << timed.log;
        EXPECT_LE(LogLinesHolding(timed.log, "The product-configuration cache "), 1) << timed.log;
        // A plant that keeps the cache closed is said once in every run;
        // what anyone planted in cache.db changes no record.
        if (*plant.suffix == '\0' || plant.kind == Kind::kFifo || plant.kind == Kind::kFolder) {
            EXPECT_EQ(LogLinesHolding(timed.log, "The product-configuration cache "), 1) << timed.log;
        }
        if (*plant.suffix == '\0') {
            EXPECT_EQ(Records(ws), std::string(deployment) == "install.xml" ? installedRecords : removedRecords);
        }
    }
    // Every payload's protected value and its record arrived.
    for (const std::string& code : kCodes) {
        const std::string pcd = PcdFolder() + "/pcd.db";
        EXPECT_EQ(e2e::SqlValue(pcd, "SELECT value FROM domain_data WHERE subDomain = ? AND key = 'Secret'", {code},
                                "<none>"),
                  "closed")
            << code;
        EXPECT_NE(e2e::SqlValue(pcd, "SELECT value FROM domain_data WHERE subDomain = ? AND key = 'KVXConfigPath'",
                                {code}, "<none>"),
                  "<none>")
            << code;
    }
    EXPECT_EQ(e2e::RecordedInstalled(ws).size(), std::size(kCodes));
    ExpectOutsideUntouched();
    ExpectNothingOfTheirsIsRoots();
    struct stat st;
    if (*plant.suffix != '\0' && plant.kind != Kind::kLink && lstat(at.c_str(), &st) == 0) {
        EXPECT_EQ(st.st_uid, kPlanter) << at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    InTheCacheFolder, PlantAfterInstall,
    ::testing::Values(
        Plant{"FifoAtTheJournal", "-journal", Kind::kFifo}, Plant{"FifoAtTheWal", "-wal", Kind::kFifo},
        Plant{"FifoAtTheShm", "-shm", Kind::kFifo}, Plant{"FolderAtTheJournal", "-journal", Kind::kFolder},
        Plant{"FolderAtTheWal", "-wal", Kind::kFolder}, Plant{"FolderAtTheShm", "-shm", Kind::kFolder},
        Plant{"LinkAtTheJournal", "-journal", Kind::kLink}, Plant{"LinkAtTheWal", "-wal", Kind::kLink},
        Plant{"LinkAtTheShm", "-shm", Kind::kLink}, Plant{"HotJournalAtTheJournal", "-journal", Kind::kHotJournal},
        Plant{"HotJournalAtTheWal", "-wal", Kind::kHotJournal}, Plant{"HotJournalAtTheShm", "-shm", Kind::kHotJournal},
        Plant{"ViewOnTheMeta", "", Kind::kViewOnMeta, 1.7}, Plant{"TriggerOnTheData", "", Kind::kTriggerOnData, 1.0},
        Plant{"SlowTriggerOnTheData", "", Kind::kTriggerOnData, 3.5},
        Plant{"CheckOnTheData", "", Kind::kCheckOnData, 1.0}),
    [](const ::testing::TestParamInfo<Plant>& info) { return std::string(info.param.test); });

// Another account's write to cache.db (into the table of the program that
// made it), with SQLite's busy time-out: its result and how long it took.
std::pair<int, double> WriteAsOtherUser(const std::string& folder, const std::string& file)
{
    const auto start = Clock::now();
    const int status = AsUser(kOtherUser, folder, [&](int) {
        return RunSql(file, "INSERT INTO other_program (k) VALUES ('written')", 2000);
    });
    return {status, Since(start)};
}

// Toggles a FIFO, then a folder, at cache.db-journal as uid 12345, as fast
// as it can, until stopped; the plant removed at the end.
class Toggler {
public:
    explicit Toggler(const std::string& folder) : folder_(folder)
    {
        pid_ = fork();
        if (pid_ != 0)
            return;
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || setgroups(0, nullptr) != 0 || setgid(kPlanter) != 0 || setuid(kPlanter) != 0)
            _exit(2);
        for (;;) {
            if (mkfifoat(dir, "cache.db-journal", 0666) == 0)
                unlinkat(dir, "cache.db-journal", 0);
            if (mkdirat(dir, "cache.db-journal", 0777) == 0)
                unlinkat(dir, "cache.db-journal", AT_REMOVEDIR);
        }
    }
    ~Toggler() { Stop(); }
    bool Started() const { return pid_ > 0; }
    void Stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // What the last turn left, removed as its owner could.
        std::error_code ignored;
        fs::remove(folder_ + "/cache.db-journal", ignored);
    }

private:
    std::string folder_;
    pid_t pid_ = -1;
};

TEST_F(SharedCache, RacingPlanterChangesNoRecordAndLeavesTheCacheToOthers)
{
    // What a clean install and removal record, on a machine of its own.
    Workspace clean;
    const Timed cleanInstall = TimedDeploy(clean, source, "install.xml");
    ASSERT_EQ(cleanInstall.run.exitCode, 0) << cleanInstall.log;
    const std::string installed = Records(clean);
    const Timed cleanRemoval = TimedDeploy(clean, source, "remove.xml");
    ASSERT_EQ(cleanRemoval.run.exitCode, 0) << cleanRemoval.log;
    const std::string removed = Records(clean);
    for (const auto& entry : fs::directory_iterator(control))
        fs::remove_all(entry.path());

    // Another program made the cache first; the planter starts before the install.
    fs::create_directories(CacheFolder());
    for (const std::string& folder : {ws.AtRoot("Library/Application Support/Velmo"), PcdFolder()})
        chmod(folder.c_str(), 0755);
    chmod(CacheFolder().c_str(), 01777);
    e2e::WriteText(CacheFile(), "");  // an empty file is an empty database
    ASSERT_EQ(e2e::Sql(CacheFile(), "CREATE TABLE IF NOT EXISTS other_program (k TEXT)"), "");
    chmod(CacheFile().c_str(), 0666);

    // The install, held at the last payload's hook while the planter is
    // stopped and another user writes the cache.
    const std::string moment = std::string("hook1.") + e2e::kPlugins;
    e2e::WriteText(control + "/hold." + moment, "");
    std::pair<int, double> during{-1, 0};
    std::string why;
    auto toggler = std::make_unique<Toggler>(CacheFolder());
    ASSERT_TRUE(toggler->Started());
    std::thread writer;
    const auto start = Clock::now();
    const SetupRun install = ws.Deploy(source, "install.xml", {}, {}, [&](pid_t) {
        writer = std::thread([&] {
            const auto deadline = Clock::now() + std::chrono::seconds(50);
            while (!fs::exists(control + "/reached." + moment) && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!fs::exists(control + "/reached." + moment))
                why = "the hook was not reached";
            toggler->Stop();
            if (why.empty())
                during = WriteAsOtherUser(CacheFolder(), CacheFile());
            e2e::WriteText(control + "/go." + moment, "");
        });
    });
    const double installSeconds = Since(start);
    if (writer.joinable())
        writer.join();
    toggler.reset();
    const std::string installLog = ws.Logs();
    EXPECT_EQ(install.exitCode, 0) << install.Describe() << installLog;
    EXPECT_FALSE(install.parent.timedOut);
    EXPECT_LT(installSeconds, 2 * cleanInstall.seconds + kDeadlineSeconds + 5);
    ASSERT_EQ(why, "");
    EXPECT_EQ(during.first, 0) << "another user could not write the cache while the run went on";
    EXPECT_LT(during.second, 2.0 + 1.5) << "the write waited beyond one busy time-out";
    EXPECT_EQ(Records(ws), installed);
    const auto after = WriteAsOtherUser(CacheFolder(), CacheFile());
    EXPECT_EQ(after.first, 0);
    EXPECT_LT(after.second, 2.0 + 1.5);

    // The removal with the planter going all the way through.
    fs::remove(control + "/hold." + moment);
    toggler = std::make_unique<Toggler>(CacheFolder());
    const Timed removal = TimedDeploy(ws, source, "remove.xml");
    toggler.reset();
    EXPECT_EQ(removal.run.exitCode, 0) << removal.run.Describe() << removal.log;
    EXPECT_FALSE(removal.run.parent.timedOut);
    EXPECT_LT(removal.seconds, 2 * cleanRemoval.seconds + kDeadlineSeconds + 5);
    EXPECT_LE(LogLinesHolding(removal.log, "The product-configuration cache "), 1) << removal.log;
    EXPECT_EQ(Records(ws), removed);
    const auto afterRemoval = WriteAsOtherUser(CacheFolder(), CacheFile());
    EXPECT_EQ(afterRemoval.first, 0);
    EXPECT_LT(afterRemoval.second, 2.0 + 1.5);
    ExpectOutsideUntouched();
    ExpectNothingOfTheirsIsRoots();
    for (const std::string& db : ws.Databases())
        EXPECT_EQ(e2e::IntegrityCheck(db), "ok") << db;
}

}  // namespace

// A user's own cache.db where root's is missing (a folder another installer
// program made, a cache.db an administrator removed), renamed by that user
// back and forth between the cache folder and a marker's name in /tmp (one
// file system: the workspace is below /tmp) for as long as a removal runs;
// and, on a first run, a user who tries to put a cache.db of theirs in the
// cache folder from the moment it appears, and to move whatever is there
// to the marker's name. No file of theirs becomes root's, root's cache.db
// never leaves its folder, and no marker counts afterwards.
// The planter's loop, until killed: on a first run it waits for the folder
// and tries to make cache.db there (a byte to `made` each time it could);
// then it moves cache.db to the marker's name and back.
[[noreturn]] void PlantAndRename(const std::string& folder, const std::string& marker, bool firstRun, int made)
{
    if (setgroups(0, nullptr) != 0 || setgid(kPlanter) != 0 || setuid(kPlanter) != 0)
        _exit(2);
    const std::string file = folder + "/cache.db";
    while (firstRun && !fs::exists(folder))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    for (;;) {
        if (firstRun) {
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                close(fd);
                if (write(made, "m", 1) != 1)
                    _exit(3);
            }
        }
        if (rename(file.c_str(), marker.c_str()) == 0)
            rename(marker.c_str(), file.c_str());
    }
}

class Renamer {
public:
    Renamer(const std::string& folder, const std::string& marker, bool firstRun)
        : Renamer([&](int made) { PlantAndRename(folder, marker, firstRun, made); })
    {
    }
    // Any loop of the planter's, run in a child until stopped; it writes a
    // byte to `made` for each thing it reports.
    explicit Renamer(const std::function<void(int made)>& loop)
    {
        if (pipe(made_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(made_[0]);
            loop(made_[1]);
            _exit(0);
        }
        close(made_[1]);
    }
    ~Renamer() { Stop(); }
    bool Started() const { return pid_ > 0; }
    // Stops it; how many files it made.
    int Stop()
    {
        if (pid_ <= 0)
            return made_count_;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        char bytes[64];
        for (ssize_t n; (n = read(made_[0], bytes, sizeof bytes)) > 0;)
            made_count_ += static_cast<int>(n);
        close(made_[0]);
        return made_count_;
    }

private:
    pid_t pid_ = -1;
    int made_[2] = {-1, -1};
    int made_count_ = 0;
};

class MarkerRace : public SharedCache, public ::testing::WithParamInterface<const char*> {
protected:
    std::string Marker() const { return std::string("/tmp/") + GetParam(); }

    // Whatever is at the marker's name: never root's; the planter's is
    // removed for the next round.
    void ExpectNoMarker() const
    {
        struct stat st;
        if (lstat(Marker().c_str(), &st) != 0)
            return;
        EXPECT_NE(st.st_uid, 0u) << Marker() << " became root's";
        if (st.st_uid == kPlanter)
            unlink(Marker().c_str());
    }
};

TEST_P(MarkerRace, AUsersCacheFileRenamedDuringARemovalStaysTheirs)
{
    ExpectNoMarker();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Timed install = TimedDeploy(ws, source, "install.xml");
        ASSERT_EQ(install.run.exitCode, 0) << install.run.Describe() << install.log;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            unlink((CacheFile() + suffix).c_str());
        // The planter's own cache, a valid one, every user's to write.
        ASSERT_EQ(AsUser(kPlanter, CacheFolder(),
                         [&](int dir) {
                             umask(0);
                             const int fd = openat(dir, "cache.db", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                             if (fd < 0 || close(fd) != 0)
                                 return 3;
                             return RunSql(CacheFile(),
                                           "CREATE TABLE pcd_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY "
                                           "KEY (key));"
                                           "CREATE TABLE domain_data (domain TEXT NOT NULL, subDomain TEXT NOT NULL, "
                                           "key TEXT NOT NULL, value TEXT, PRIMARY KEY (domain, subDomain, key));"
                                           "INSERT INTO pcd_meta VALUES ('schema_version', '1'), "
                                           "('schema_compatibility_version', '1');");
                         }),
                  0);
        ASSERT_EQ(chmod(CacheFile().c_str(), 0666), 0);
        struct stat theirs;
        ASSERT_EQ(lstat(CacheFile().c_str(), &theirs), 0);
        ASSERT_EQ(theirs.st_uid, kPlanter);

        Renamer renamer(CacheFolder(), Marker(), false);
        ASSERT_TRUE(renamer.Started());
        const Timed removal = TimedDeploy(ws, source, "remove.xml");
        renamer.Stop();
        EXPECT_EQ(removal.run.exitCode, 0) << removal.run.Describe() << removal.log;

        // Their file, wherever it ended, is as they made it.
        bool found = false;
        for (const std::string& at : {CacheFile(), Marker()}) {
            struct stat st;
            if (lstat(at.c_str(), &st) != 0 || st.st_ino != theirs.st_ino || st.st_dev != theirs.st_dev)
                continue;
            found = true;
            EXPECT_EQ(st.st_uid, kPlanter) << at;
            EXPECT_EQ(st.st_gid, kPlanter) << at;
            EXPECT_EQ(st.st_mode & 07777, 0666u) << at;
        }
        EXPECT_TRUE(found) << "the planter's file is gone";
        ExpectNothingOfTheirsIsRoots();
        ExpectNoMarker();
        unlink(CacheFile().c_str());
    }
    // A run after the race takes no marker: with the planter's file left at
    // the marker's name, the permission request is not turned off.
    ASSERT_EQ(AsUser(kPlanter, "/tmp",
                     [&](int) {
                         const int fd = open(Marker().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                         return fd >= 0 ? close(fd) : 3;
                     }),
              0);
    const Timed after = TimedDeploy(ws, source, "install.xml");
    EXPECT_EQ(after.run.exitCode, 0) << after.run.Describe() << after.log;
    EXPECT_EQ(after.log.find("Permission acquire for admin is disabled"), std::string::npos) << after.log;
    ExpectNoMarker();
}

TEST_P(MarkerRace, OnAFirstRunRootsCacheFileIsThereBeforeAnyoneCanWriteTheFolder)
{
    ExpectNoMarker();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Workspace fresh;
        const std::string folder = fresh.AtRoot("Library/Application Support/Velmo/Velmo PCD/cache");
        Renamer planter(folder, Marker(), true);
        ASSERT_TRUE(planter.Started());
        const Timed install = TimedDeploy(fresh, source, "install.xml");
        EXPECT_EQ(planter.Stop(), 0) << "the planter made cache.db before root";
        EXPECT_EQ(install.run.exitCode, 0) << install.run.Describe() << install.log;
        struct stat st;
        ASSERT_EQ(lstat((folder + "/cache.db").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 80u);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        EXPECT_EQ(st.st_nlink, 1u);
        for (const auto& entry : fs::directory_iterator(folder)) {
            struct stat other;
            ASSERT_EQ(lstat(entry.path().c_str(), &other), 0);
            if (entry.path().filename() != "cache.db") {
                EXPECT_NE(other.st_uid, 0u) << entry.path() << " became root's";
            }
        }
        ExpectNoMarker();
    }
}

INSTANTIATE_TEST_SUITE_P(Markers, MarkerRace, ::testing::Values("qvidna.txt", "qarn3debug"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "qvidna.txt" ? std::string("PermissionMarker")
                                                                            : std::string("DebugMarker");
                         });

namespace {

// Another user's write-ahead log beside cache.db, left there by a process of
// theirs that was killed: cache.db switched to WAL mode with a large -wal
// and its -shm, or only a -wal (made on a copy of the file) beside a
// cache.db still in rollback-journal mode, which SQLite would read as the
// file's content. The helper uses cache.db in rollback-journal mode only:
// each run gives the cache up with one line, costs no more than that, and
// opens neither file; both stay as the planter left them.
enum class Wal { kWalMode, kLogOnly };

struct WalPlant {
    const char* test;
    Wal kind;
};

void PrintTo(const WalPlant& plant, std::ostream* os)
{
    *os << plant.test;
}

// About 64 MB of log.
constexpr int kLoggedRows = 64000;

// Switches the file to WAL mode and logs rows of random bytes without a
// checkpoint, then dies at once: the -wal and the -shm stay.
[[noreturn]] void LogAndDie(const std::string& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        _exit(3);
    sqlite3_busy_timeout(db, 5000);
    const std::string sql =
        "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE planted (b BLOB); BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kLoggedRows) + ") INSERT INTO planted SELECT randomblob(1000) FROM n; COMMIT;";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        _exit(4);
    kill(getpid(), SIGKILL);
    _exit(5);
}

// LogAndDie in a child of its own; whether it died as meant.
bool LogInAChild(const std::string& path)
{
    const pid_t pid = fork();
    if (pid == 0)
        LogAndDie(path);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// As the planter, with the cache folder's descriptor.
int PlantWal(int dir, const WalPlant& plant, const std::string& cacheFile)
{
    if (plant.kind == Wal::kWalMode)
        return LogInAChild(cacheFile) ? 0 : 3;
    // The log of a copy, in a folder of the planter's, put beside the file.
    char pattern[] = "/tmp/wal-plant-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 4;
    const std::string copy = std::string(pattern) + "/cache.db";
    e2e::WriteText(copy, e2e::ReadText(cacheFile));
    if (!LogInAChild(copy))
        return 5;
    const std::string log = e2e::ReadText(copy + "-wal");
    const int fd = openat(dir, "cache.db-wal", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return 6;
    const bool written = write(fd, log.data(), log.size()) == static_cast<ssize_t>(log.size());
    close(fd);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return written ? 0 : 7;
}

// Bytes 18 and 19 of a database's header: 1 in rollback-journal mode, 2 in
// WAL mode.
std::string JournalModeBytes(const std::string& path)
{
    const std::string header = e2e::ReadText(path).substr(0, 100);
    return header.size() < 20 ? std::string("<short>") : std::to_string(header[18]) + "," + std::to_string(header[19]);
}

class WalBesideTheCache : public SharedCache, public ::testing::WithParamInterface<WalPlant> {};

TEST_P(WalBesideTheCache, CostsTheCacheOnlyAndIsNeverOpened)
{
    const WalPlant& plant = GetParam();
    // A clean install and removal of this machine: their times and records.
    const Timed cleanInstall = TimedDeploy(ws, source, "install.xml");
    ASSERT_EQ(cleanInstall.run.exitCode, 0) << cleanInstall.run.Describe() << cleanInstall.log;
    const std::string installed = Records(ws);
    const Timed cleanRemoval = TimedDeploy(ws, source, "remove.xml");
    ASSERT_EQ(cleanRemoval.run.exitCode, 0) << cleanRemoval.run.Describe() << cleanRemoval.log;
    const std::string removed = Records(ws);
    ASSERT_EQ(JournalModeBytes(CacheFile()), "1,1");

    ASSERT_EQ(AsUser(kPlanter, CacheFolder(), [&](int dir) { return PlantWal(dir, plant, CacheFile()); }), 0);
    struct stat wal, shm;
    ASSERT_EQ(lstat((CacheFile() + "-wal").c_str(), &wal), 0);
    EXPECT_EQ(wal.st_uid, kPlanter);
    EXPECT_GT(wal.st_size, 32 << 20);
    const bool withShm = plant.kind == Wal::kWalMode;
    ASSERT_EQ(lstat((CacheFile() + "-shm").c_str(), &shm) == 0, withShm);
    EXPECT_EQ(JournalModeBytes(CacheFile()), withShm ? "2,2" : "1,1");
    const std::string header = e2e::ReadText(CacheFile()).substr(0, 100);

    // Every open or creation of either name from here on, queued.
    e2e::FolderEvents events(CacheFolder(), IN_OPEN | IN_CREATE);
    ASSERT_TRUE(events.Ok());
    for (const char* deployment : {"install.xml", "remove.xml"}) {
        SCOPED_TRACE(deployment);
        const bool install = std::string(deployment) == "install.xml";
        // The removal left the imported values: the install brings them back itself.
        if (install) {
            ASSERT_EQ(
                e2e::Sql(PcdFolder() + "/pcd.db", "DELETE FROM domain_data WHERE key IN ('Secret', 'KVXConfigPath')"),
                "");
        }
        const Timed timed = TimedDeploy(ws, source, deployment);
        const double clean = install ? cleanInstall.seconds : cleanRemoval.seconds;
        EXPECT_FALSE(timed.run.parent.timedOut) << timed.run.Describe();
        EXPECT_EQ(timed.run.exitCode, 0) << timed.run.Describe() << timed.log;
        EXPECT_LT(timed.seconds, clean + kDeadlineSeconds + 5) << "a clean run took " << clean << " s";
        EXPECT_EQ(LogLinesHolding(timed.log, "The product-configuration cache "), 1) << timed.log;
        EXPECT_EQ(LogLinesHolding(timed.log, "write-ahead log (cache.db-wal)"), 1) << timed.log;
        EXPECT_EQ(Records(ws), install ? installed : removed);
    }
    EXPECT_FALSE(
        events.WaitFor([](const std::string& name) { return name == "cache.db-wal" || name == "cache.db-shm"; }, 500))
        << "the planter's -wal or -shm was opened, or a new one made";
    struct stat after;
    ASSERT_EQ(lstat((CacheFile() + "-wal").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, kPlanter);
    EXPECT_EQ(after.st_size, wal.st_size);
    EXPECT_TRUE(after.st_mtim.tv_sec == wal.st_mtim.tv_sec && after.st_mtim.tv_nsec == wal.st_mtim.tv_nsec);
    if (withShm) {
        ASSERT_EQ(lstat((CacheFile() + "-shm").c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, kPlanter);
        EXPECT_TRUE(after.st_mtim.tv_sec == shm.st_mtim.tv_sec && after.st_mtim.tv_nsec == shm.st_mtim.tv_nsec);
    }
    EXPECT_EQ(e2e::ReadText(CacheFile()).substr(0, 100), header) << "cache.db's header changed";
    ExpectNothingOfTheirsIsRoots();
}

INSTANTIATE_TEST_SUITE_P(OfAnotherUser, WalBesideTheCache,
                         ::testing::Values(WalPlant{"WalModeWithItsIndex", Wal::kWalMode},
                                           WalPlant{"LogBesideARollbackFile", Wal::kLogOnly}),
                         [](const ::testing::TestParamInfo<WalPlant>& info) { return std::string(info.param.test); });

// A cache folder others can write without the sticky bit and without
// cache.db (made so by another program or an administrator), on the file
// system of /tmp, while another user moves whatever appears at cache.db to
// the permission marker's name in /tmp. Root makes cache.db only once the
// folder is root's and sticky, so its file never leaves the folder; a
// folder of another user's is not taken over, and the cache stays closed
// in every run. No later run takes the marker.
struct OpenFolder {
    const char* test;
    uid_t owner;
};

void PrintTo(const OpenFolder& row, std::ostream* os)
{
    *os << row.test;
}

// The planter's loop, until killed: moves cache.db to the marker's name and
// back. A file of root's moved there is left there, with a byte to
// `moved`, and the loop stops.
[[noreturn]] void MoveRootsFileOut(const std::string& folder, const std::string& marker, int moved)
{
    if (setgroups(0, nullptr) != 0 || setgid(kPlanter) != 0 || setuid(kPlanter) != 0)
        _exit(2);
    const std::string file = folder + "/cache.db";
    for (;;) {
        if (rename(file.c_str(), marker.c_str()) != 0)
            continue;
        struct stat st;
        if (lstat(marker.c_str(), &st) == 0 && st.st_uid == 0) {
            if (write(moved, "r", 1) != 1)
                _exit(3);
            for (;;)
                pause();
        }
        rename(marker.c_str(), file.c_str());
    }
}

class OpenCacheFolder : public SharedCache, public ::testing::WithParamInterface<OpenFolder> {};

TEST_P(OpenCacheFolder, RootsCacheFileNeverLeavesIt)
{
    const OpenFolder& row = GetParam();
    const std::string marker = "/tmp/qvidna.txt";
    struct stat tmp, data;
    ASSERT_EQ(stat("/tmp", &tmp), 0);
    ASSERT_EQ(stat(ws.Path().c_str(), &data), 0);
    ASSERT_EQ(tmp.st_dev, data.st_dev) << "the data folder is not on /tmp's file system";
    ASSERT_NE(lstat(marker.c_str(), &tmp), 0) << marker << " is there before the test";
    const Timed first = TimedDeploy(ws, source, "install.xml");
    ASSERT_EQ(first.run.exitCode, 0) << first.run.Describe() << first.log;

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            unlink((CacheFile() + suffix).c_str());
        ASSERT_EQ(chown(CacheFolder().c_str(), row.owner, row.owner == 0 ? 80 : row.owner), 0);
        ASSERT_EQ(chmod(CacheFolder().c_str(), 0777), 0);
        Renamer mover([&](int moved) { MoveRootsFileOut(CacheFolder(), marker, moved); });
        ASSERT_TRUE(mover.Started());
        for (const char* deployment : {"remove.xml", "install.xml"}) {
            SCOPED_TRACE(deployment);
            const Timed timed = TimedDeploy(ws, source, deployment);
            EXPECT_EQ(timed.run.exitCode, 0) << timed.run.Describe() << timed.log;
            EXPECT_LE(LogLinesHolding(timed.log, "The product-configuration cache "), 1) << timed.log;
            if (row.owner != 0) {
                EXPECT_EQ(LogLinesHolding(timed.log, "is owned by user " + std::to_string(row.owner) + ", not by root"),
                          1)
                    << timed.log;
            }
        }
        EXPECT_EQ(mover.Stop(), 0) << "a file of root's was moved out of the cache folder";
        if (lstat(marker.c_str(), &tmp) == 0) {
            EXPECT_NE(tmp.st_uid, 0u) << marker << " is root's";
        }
        struct stat folder, file;
        ASSERT_EQ(lstat(CacheFolder().c_str(), &folder), 0);
        if (row.owner == 0) {
            EXPECT_EQ(folder.st_uid, 0u);
            EXPECT_EQ(folder.st_gid, 80u);
            EXPECT_EQ(folder.st_mode & 07777, 01777u);
            ASSERT_EQ(lstat(CacheFile().c_str(), &file), 0);
            EXPECT_TRUE(S_ISREG(file.st_mode));
            EXPECT_EQ(file.st_uid, 0u);
            EXPECT_EQ(file.st_mode & 07777, 0666u);
            EXPECT_EQ(file.st_nlink, 1u);
        } else {
            EXPECT_EQ(folder.st_uid, row.owner) << "the folder was taken over";
            EXPECT_EQ(folder.st_mode & 07777, 0777u);
            for (const auto& entry : fs::directory_iterator(CacheFolder())) {
                ASSERT_EQ(lstat(entry.path().c_str(), &file), 0);
                EXPECT_NE(file.st_uid, 0u) << entry.path() << " is root's";
            }
        }
    }

    // Whatever the loop left at the marker's name stays there for a later run.
    const Timed after = TimedDeploy(ws, source, "install.xml");
    EXPECT_EQ(after.run.exitCode, 0) << after.run.Describe() << after.log;
    EXPECT_EQ(after.log.find("Permission acquire for admin is disabled"), std::string::npos) << after.log;
    unlink(marker.c_str());
}

INSTANTIATE_TEST_SUITE_P(WithoutStickyBit, OpenCacheFolder,
                         ::testing::Values(OpenFolder{"Roots", 0}, OpenFolder{"AnotherUsers", kPlanter}),
                         [](const ::testing::TestParamInfo<OpenFolder>& info) { return std::string(info.param.test); });

}  // namespace
