// The product-configuration cache helper as a real process (the program the
// build stages beside Setup), driven through its own requests: it runs as
// user nobody with no group and no capability of root's, cannot read or
// delete a file only root may read however cache.db's folder is planted, and
// a helper that does not answer in time is killed and reaped, leaving no
// process and no lock on cache.db. Then the same through the PCD layer: a
// cache given up once is never waited on again, and costs only its writes;
// another process's locks on cache.db cost a run one busy time-out in all,
// whichever request meets them, in one wait or in many.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "compat/UnprivilegedHelper.h"
#include "db_test_support.h"
#include "setup/model/PCD.h"
#include "setup/model/PCDCacheHelper.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The lines of /proc/<pid>/status, by field.
std::string StatusField(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) {
            std::string value = line.substr(field.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return "<missing>";
}

// The process holding a lock on SQLite's shared range of the file; 0 when
// none does.
pid_t SharedLockHolder(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000000 + 2;  // SQLite's shared range after the pending byte
    probe.l_len = 510;
    const int rc = fcntl(fd, F_GETLK, &probe);
    close(fd);
    if (rc != 0)
        return -1;
    return probe.l_type == F_UNLCK ? 0 : probe.l_pid;
}

class CacheHelperTest : public CacheFolderTest {
protected:
    void SetUp() override
    {
        CacheFolderTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(helper.Start({compat::CacheHelperProgram()})) << compat::CacheHelperProgram();
    }
    void TearDown() override
    {
        StopHelper(helper);
        TempRootTest::TearDown();
    }

    // A cache.db as Setup left it, with one row.
    void MakeCache() const
    {
        RawDb db(cacheFolder + "/cache.db");
        db.Exec(
            "CREATE TABLE pcd_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key));"
            "CREATE TABLE domain_data (domain TEXT NOT NULL, subDomain TEXT NOT NULL, key TEXT NOT NULL, "
            "value TEXT, PRIMARY KEY (domain, subDomain, key));"
            "INSERT INTO pcd_meta VALUES ('schema_version', '1'), ('schema_compatibility_version', '1');"
            "INSERT INTO domain_data VALUES (1, 'x', 'k', 'v');");
        chmod((cacheFolder + "/cache.db").c_str(), 0666);
    }

    compat::HelperProcess::Answer Ask(const CacheRequest& request, CacheAnswer& answer, int deadlineMs = 10000)
    {
        std::string bytes;
        const auto result = helper.Ask(EncodeCacheRequest(request), bytes, deadlineMs);
        if (result == compat::HelperProcess::Answer::kAnswered) {
            EXPECT_TRUE(DecodeCacheAnswer(bytes, answer));
        }
        return result;
    }
    // A write of one value through an open connection.
    static CacheRequest SetRequest(std::uint32_t connection)
    {
        CacheRequest set;
        set.kind = CacheRequestKind::kSet;
        set.connection = connection;
        set.domain = 1;
        set.subDomain = "{P}";
        set.key = "k";
        set.hasValue = true;
        set.value = "v";
        return set;
    }
    compat::HelperProcess::Answer Open(const std::string& folder, CacheAnswer& answer, int deadlineMs = 10000)
    {
        CacheRequest request;
        request.kind = CacheRequestKind::kOpen;
        request.folder = folder;
        return Ask(request, answer, deadlineMs);
    }

    compat::HelperProcess helper;
};

TEST_F(CacheHelperTest, RunsAsNobodyWithNothingOfRoots)
{
    // It never makes cache.db: root does, so that no file of the helper's
    // ever becomes root's.
    CacheAnswer answer;
    ASSERT_EQ(Open(cacheFolder, answer), compat::HelperProcess::Answer::kAnswered);
    EXPECT_EQ(answer.code, kSqlNotFound);
    EXPECT_EQ(answer.connection, 0u);
    EXPECT_FALSE(std::filesystem::exists(cacheFolder + "/cache.db"));

    // An empty file of root's is an empty database, which it fills.
    {
        std::ofstream(cacheFolder + "/cache.db");
    }
    ASSERT_EQ(chmod((cacheFolder + "/cache.db").c_str(), 0666), 0);
    ASSERT_EQ(Open(cacheFolder, answer), compat::HelperProcess::Answer::kAnswered);
    EXPECT_EQ(answer.code, kSqlOk);
    EXPECT_NE(answer.connection, 0u);
    EXPECT_EQ(RawDb(cacheFolder + "/cache.db").Value("SELECT value FROM pcd_meta WHERE key = 'schema_version'"), "1");
    const pid_t pid = helper.Pid();
    EXPECT_EQ(StatusField(pid, "Uid"), "65534\t65534\t65534\t65534");
    EXPECT_EQ(StatusField(pid, "Gid"), "65534\t65534\t65534\t65534");
    EXPECT_EQ(StatusField(pid, "Groups"), "");
    EXPECT_EQ(StatusField(pid, "CapEff"), "0000000000000000");
    EXPECT_EQ(StatusField(pid, "CapPrm"), "0000000000000000");
    EXPECT_EQ(StatusField(pid, "NoNewPrivs"), "1");
    struct stat st;
    ASSERT_EQ(stat((cacheFolder + "/cache.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// What anyone can plant in cache.db's schema, each on a cache as Setup left
// it: the helper uses cache.db only while every object of the cache's two
// tables is its own, so nothing planted ever runs in it (the `ran` table
// would show a trigger that did, the helper's statement trace a virtual
// table's module), and answers at once.
struct SchemaPlant {
    const char* name;
    std::string sql;
    const char* found;  // in the reason; empty for a schema that is used
    // A statement a planted virtual table's module runs once connected.
    const char* moduleRead = nullptr;
};

void PrintTo(const SchemaPlant& plant, std::ostream* os)
{
    *os << plant.name;
}

// A planted virtual table: made as SQLite makes one (its module's tables
// beside it), then its text rewritten as the planter likes.
std::string VirtualTableWritten(const std::string& text)
{
    return "CREATE VIRTUAL TABLE words USING fts5(x); INSERT INTO words VALUES ('planted');"
           "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = '" +
           text + "' WHERE name = 'words'; PRAGMA writable_schema = OFF;";
}

// Every statement that starts on a connection of this process to the file
// while `sql` runs there.
std::string StatementsOf(const std::string& path, const std::string& sql)
{
    std::string statements;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_trace_v2(
            db, SQLITE_TRACE_STMT,
            [](unsigned, void* out, void*, void* text) {
                *static_cast<std::string*>(out) += std::string(static_cast<const char*>(text)) + "\n";
                return 0;
            },
            &statements);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return statements;
}

// The helper itself, with a trace of the statements its connections run.
class CacheSchema : public CacheHelperTest, public ::testing::WithParamInterface<SchemaPlant> {
protected:
    void SetUp() override
    {
        CacheHelperTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        helper.Kill();
        trace = Root() + "/statements";
        ASSERT_TRUE(helper.Start({TRACED_CACHE_HELPER, trace}));
    }

    std::string trace;
};

TEST_P(CacheSchema, OnlyTheCachesOwnSchemaIsUsed)
{
    const SchemaPlant& plant = GetParam();
    MakeCache();
    {
        RawDb db(cacheFolder + "/cache.db");
        db.Exec("CREATE TABLE ran (x INTEGER);");
        db.Exec(plant.sql);
    }
    const std::string before = RawDb(cacheFolder + "/cache.db").Value("SELECT count(*) FROM domain_data");
    CacheAnswer answer;
    const auto start = Clock::now();
    ASSERT_EQ(Open(cacheFolder, answer), compat::HelperProcess::Answer::kAnswered);
    const CacheRequest set = SetRequest(answer.connection);
    if (*plant.found == '\0') {
        EXPECT_EQ(answer.code, kSqlOk) << answer.reason;
        ASSERT_EQ(Ask(set, answer), compat::HelperProcess::Answer::kAnswered);
        EXPECT_EQ(answer.code, kSqlOk) << answer.reason;
        CacheRequest commit;
        commit.kind = CacheRequestKind::kCommit;
        commit.connection = set.connection;
        ASSERT_EQ(Ask(commit, answer), compat::HelperProcess::Answer::kAnswered);
        EXPECT_EQ(answer.code, kSqlOk);
        EXPECT_EQ(RawDb(cacheFolder + "/cache.db").Value("SELECT value FROM domain_data WHERE subDomain = '{P}'"), "v");
    } else {
        EXPECT_EQ(answer.code, kSqlIncompatibleSchema);
        EXPECT_EQ(answer.connection, 0u);
        EXPECT_NE(answer.reason.find(plant.found), std::string::npos) << answer.reason;
        EXPECT_EQ(RawDb(cacheFolder + "/cache.db").Value("SELECT count(*) FROM domain_data"), before);
    }
    EXPECT_LT(Since(start), 1.0);
    EXPECT_EQ(RawDb(cacheFolder + "/cache.db").Value("SELECT count(*) FROM ran"), "0") << "planted SQL ran";
    const std::string ran = ReadFile(trace);
    EXPECT_NE(ran.find("FROM sqlite_schema"), std::string::npos) << "the trace saw no schema check:\n" << ran;
    if (plant.moduleRead != nullptr) {
        EXPECT_EQ(ran.find(plant.moduleRead), std::string::npos) << "the planted module ran:\n" << ran;
        // What the trace would have shown: connected, the table runs it.
        EXPECT_NE(StatementsOf(cacheFolder + "/cache.db", "PRAGMA table_list").find(plant.moduleRead),
                  std::string::npos);
    }
}

// Costly in earnest where it could run (each firing a cross join), cheap
// here, where nothing of it may.
INSTANTIATE_TEST_SUITE_P(
    Plants, CacheSchema,
    ::testing::Values(
        SchemaPlant{"TriggerBeforeInsert",
                    "CREATE TRIGGER slow BEFORE INSERT ON domain_data BEGIN INSERT INTO ran VALUES (1); END;",
                    "a trigger slow on domain_data"},
        SchemaPlant{"TriggerOnTheTableInOtherCase",
                    "CREATE TRIGGER slow AFTER DELETE ON \"Domain_Data\" BEGIN INSERT INTO ran VALUES (1); END;",
                    "a trigger slow on Domain_Data"},
        SchemaPlant{"ViewInPlaceOfTheMeta",
                    "DROP TABLE pcd_meta; CREATE VIEW pcd_meta AS SELECT 'schema_version' AS key, '1' AS value;",
                    "a view pcd_meta"},
        SchemaPlant{
            "DataWithACheck",
            "DROP TABLE domain_data; CREATE TABLE domain_data (domain TEXT NOT NULL, subDomain TEXT NOT "
            "NULL, key TEXT NOT NULL, value TEXT CHECK (length(length(printf('%.*c', 100000, 'x'))) > 0), PRIMARY KEY "
            "(domain, subDomain, key));",
            "a table domain_data"},
        SchemaPlant{"DataWithAGeneratedColumn",
                    "DROP TABLE domain_data; CREATE TABLE domain_data (domain TEXT NOT NULL, subDomain TEXT NOT "
                    "NULL, key TEXT NOT NULL, value TEXT, g AS (length(printf('%.*c', 100000, 'x'))), PRIMARY KEY "
                    "(domain, subDomain, key));",
                    "a table domain_data"},
        SchemaPlant{"ExpressionIndexOnTheData",
                    "CREATE INDEX costly ON domain_data (length(printf('%.*c', 100000, value)));",
                    "a index costly on domain_data"},
        SchemaPlant{"PlainIndexOnTheData", "CREATE INDEX plain ON domain_data (value);",
                    "a index plain on domain_data"},
        SchemaPlant{"VirtualTable", "CREATE VIRTUAL TABLE words USING fts5(x);", "a table words", "words_config"},
        // Re-spaced through writable_schema, SQLite still makes each a
        // virtual table.
        SchemaPlant{"VirtualTableBehindAComment", VirtualTableWritten("CREATE/**/VIRTUAL TABLE words USING fts5(x)"),
                    "a table words", "words_config"},
        SchemaPlant{"VirtualTableWithTwoSpaces", VirtualTableWritten("CREATE  VIRTUAL TABLE words USING fts5(x)"),
                    "a table words", "words_config"},
        SchemaPlant{"VirtualTableWithATab", VirtualTableWritten("CREATE\tVIRTUAL TABLE words USING fts5(x)"),
                    "a table words", "words_config"},
        SchemaPlant{"VirtualTableWithALineEnd", VirtualTableWritten("CREATE\nVIRTUAL TABLE words USING fts5(x)"),
                    "a table words", "words_config"},
        // Another program's ordinary table whose text is not the one SQLite
        // writes: only writable_schema makes it so, and it is refused too.
        SchemaPlant{"OrdinaryTableWrittenInLowerCase",
                    "CREATE TABLE other (k TEXT); PRAGMA writable_schema = ON;"
                    "UPDATE sqlite_schema SET sql = 'create table other (k TEXT)' WHERE name = 'other';"
                    "PRAGMA writable_schema = OFF;",
                    "a table other"},
        SchemaPlant{"NewerVersionWithAnotherColumn",
                    "UPDATE pcd_meta SET value = '3' WHERE key = 'schema_version';"
                    "ALTER TABLE domain_data ADD COLUMN extra TEXT;",
                    "a table domain_data"},
        // Beside the cache's tables: another program's, with what goes with
        // them, and a newer schema that changed nothing of the cache's.
        SchemaPlant{"AnotherProgramsTable",
                    "CREATE TABLE other_program (k TEXT CHECK (length(k) < 9));"
                    "CREATE INDEX other_k ON other_program (k);"
                    "CREATE TRIGGER other_t AFTER INSERT ON other_program BEGIN INSERT INTO ran VALUES (1); END;"
                    "CREATE VIEW other_v AS SELECT * FROM domain_data;",
                    ""},
        SchemaPlant{"NewerVersionOfTheSameTables", "UPDATE pcd_meta SET value = '3' WHERE key = 'schema_version';", ""},
        // However another program spelt its tables, SQLite stored them as
        // "CREATE TABLE " and the rest from the name on.
        SchemaPlant{"AnotherProgramsTablesInAnySpelling",
                    "create   table a (x); CREATE TABLE IF NOT EXISTS main.\"b c\" (x);"
                    "CREATE/**/TABLE [d] AS SELECT 1 AS y; CREATE TABLE `e` (x PRIMARY KEY) WITHOUT ROWID;"
                    "create\ttable\nf (x INTEGER PRIMARY KEY AUTOINCREMENT); CREATE TABLE /* c */ 'g' (x);"
                    "ALTER TABLE a RENAME TO h; ANALYZE;",
                    ""}),
    [](const ::testing::TestParamInfo<SchemaPlant>& info) { return std::string(info.param.name); });

// Planted once the connection is open: every transaction checks the schema
// again under the write lock, which then keeps the planter out until it ends.
TEST_F(CacheHelperTest, SchemaIsCheckedAgainAtEveryTransaction)
{
    MakeCache();
    CacheAnswer answer;
    ASSERT_EQ(Open(cacheFolder, answer), compat::HelperProcess::Answer::kAnswered);
    ASSERT_EQ(answer.code, kSqlOk);
    const std::uint32_t connection = answer.connection;
    CacheRequest begin;
    begin.kind = CacheRequestKind::kBegin;
    begin.connection = connection;
    CacheRequest rollback = begin;
    rollback.kind = CacheRequestKind::kRollback;

    ASSERT_EQ(Ask(begin, answer), compat::HelperProcess::Answer::kAnswered);
    EXPECT_EQ(answer.code, kSqlOk);
    {
        RawDb planter(cacheFolder + "/cache.db");
        const auto start = Clock::now();
        EXPECT_NE(planter.Refusal("CREATE TRIGGER late BEFORE INSERT ON domain_data BEGIN SELECT 1; END;"), "")
            << "the schema changed inside a transaction";
        EXPECT_LT(Since(start), 3.0);
    }
    ASSERT_EQ(Ask(rollback, answer), compat::HelperProcess::Answer::kAnswered);

    RawDb(cacheFolder + "/cache.db").Exec("CREATE TRIGGER late BEFORE INSERT ON domain_data BEGIN SELECT 1; END;");
    for (CacheRequestKind kind : {CacheRequestKind::kBegin, CacheRequestKind::kSet, CacheRequestKind::kDelete}) {
        CacheRequest request = begin;
        request.kind = kind;
        request.subDomain = "{P}";
        request.key = "k";
        ASSERT_EQ(Ask(request, answer), compat::HelperProcess::Answer::kAnswered);
        EXPECT_EQ(answer.code, kSqlIncompatibleSchema) << static_cast<int>(kind);
        EXPECT_NE(answer.reason.find("a trigger late on domain_data"), std::string::npos) << answer.reason;
    }
    EXPECT_EQ(RawDb(cacheFolder + "/cache.db").Value("SELECT count(*) FROM domain_data WHERE subDomain = '{P}'"), "0");
}

// Write-ahead-log files of another user's at cache.db's names. The helper
// uses cache.db in rollback-journal mode only: every file that wants WAL
// mode is refused, saying so, before its -wal or -shm is opened (let alone
// read or mapped); a -shm alone, which means nothing without a -wal,
// leaves the cache usable and untouched.
struct WalFiles {
    const char* name;
    bool emptyFile;  // cache.db as root makes it, before the helper fills it
    bool walMode;    // cache.db's header asks for WAL
    bool log;        // a -wal of the planter's beside it
    bool index;      // a -shm of the planter's beside it
    SqlResult code;
};

void PrintTo(const WalFiles& row, std::ostream* os)
{
    *os << row.name;
}

// Logs a write to the database in WAL mode and ends without closing it:
// its -wal and -shm stay, as a killed process leaves them.
void LeaveALog(const std::string& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        const int rc = sqlite3_exec(db,
                                    "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                                    "CREATE TABLE IF NOT EXISTS logged (x); INSERT INTO logged VALUES ('in the log');",
                                    nullptr, nullptr, nullptr);
        _exit(rc == SQLITE_OK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class WalFilesOfAnotherUser : public CacheHelperTest, public ::testing::WithParamInterface<WalFiles> {};

TEST_P(WalFilesOfAnotherUser, AreNeverOpened)
{
    const WalFiles& row = GetParam();
    const std::string file = cacheFolder + "/cache.db";
    const std::string scratch = MakeFolder("scratch") + "/cache.db";
    if (row.emptyFile) {
        WriteFile(file, "");
        ASSERT_EQ(chmod(file.c_str(), 0666), 0);
        WriteFile(scratch, "");
    } else {
        MakeCache();
        std::filesystem::copy_file(file, scratch);
    }
    if (row.walMode && row.log) {
        LeaveALog(file);
    } else {
        if (row.walMode)
            RawDb(file).Exec("PRAGMA journal_mode = WAL;");  // closed: no -wal or -shm stays
        if (row.log || row.index)
            LeaveALog(scratch);
        if (row.log)
            std::filesystem::copy_file(scratch + "-wal", file + "-wal");
        if (row.index)
            std::filesystem::copy_file(scratch + "-shm", file + "-shm");
    }
    std::vector<std::string> planted;
    for (const char* suffix : {"-wal", "-shm"})
        if (std::filesystem::exists(file + suffix)) {
            ASSERT_EQ(chown((file + suffix).c_str(), 12345, 12345), 0);
            planted.push_back(file + suffix);
        }
    ASSERT_EQ(planted.size(), (row.log ? 1u : 0u) + (row.index ? 1u : 0u));
    std::vector<std::uintmax_t> sizes;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const std::string& path : planted) {
        sizes.push_back(std::filesystem::file_size(path));
        ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
    }

    CacheAnswer answer;
    ASSERT_EQ(Open(cacheFolder, answer), compat::HelperProcess::Answer::kAnswered);
    EXPECT_EQ(answer.code, row.code) << answer.reason;
    if (row.code != kSqlOk) {
        EXPECT_NE(answer.reason.find("write-ahead log (cache.db-wal)"), std::string::npos) << answer.reason;
    } else {
        const CacheRequest set = SetRequest(answer.connection);
        ASSERT_EQ(Ask(set, answer), compat::HelperProcess::Answer::kAnswered);
        EXPECT_EQ(answer.code, kSqlOk) << answer.reason;
        CacheRequest commit = set;
        commit.kind = CacheRequestKind::kCommit;
        ASSERT_EQ(Ask(commit, answer), compat::HelperProcess::Answer::kAnswered);
        EXPECT_EQ(answer.code, kSqlOk);
    }
    alignas(inotify_event) char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the planter's -wal or -shm was opened";
    close(watch);
    if (row.code == kSqlOk) {
        EXPECT_EQ(RawDb(file).Value("SELECT value FROM domain_data WHERE subDomain = '{P}'"), "v");
    }
    for (std::size_t i = 0; i < planted.size(); ++i) {
        EXPECT_EQ(std::filesystem::file_size(planted[i]), sizes[i]) << planted[i];
    }
    EXPECT_EQ(std::filesystem::exists(file + "-shm"), row.index) << "a -shm was made";
}

INSTANTIATE_TEST_SUITE_P(Plants, WalFilesOfAnotherUser,
                         ::testing::Values(WalFiles{"WalModeWithoutALog", false, true, false, false, kSqlAccessDenied},
                                           WalFiles{"WalModeWithItsLogAndIndex", false, true, true, true,
                                                    kSqlAccessDenied},
                                           WalFiles{"LogBesideTheFile", false, false, true, false, kSqlAccessDenied},
                                           WalFiles{"LogBesideAnEmptyFile", true, false, true, false, kSqlIoError},
                                           WalFiles{"IndexAloneBesideTheFile", false, false, false, true, kSqlOk}),
                         [](const ::testing::TestParamInfo<WalFiles>& info) { return std::string(info.param.name); });

TEST_F(CacheHelperTest, CannotReadOrDeleteARootOnlyFile)
{
    // A cache.db only root may read, in a folder only root writes.
    const std::string closed = MakeFolder("closed");
    ASSERT_EQ(chmod(closed.c_str(), 0755), 0);
    {
        RawDb db(closed + "/cache.db");
        db.Exec("CREATE TABLE secret (v TEXT); INSERT INTO secret VALUES ('root only');");
    }
    ASSERT_EQ(chmod((closed + "/cache.db").c_str(), 0600), 0);
    CacheAnswer answer;
    ASSERT_EQ(Open(closed, answer), compat::HelperProcess::Answer::kAnswered);
    EXPECT_EQ(answer.code, kSqlAccessDenied);

    // A forged hot journal beside a real cache.db names the file as its
    // super-journal: played back, it would be deleted.
    MakeCache();
    const std::string victim = closed + "/victim";
    {
        std::ofstream(victim) << "ROOT-ONLY\n";
    }
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    std::string journal(512, '\x01');
    auto bigEndian = [](uint32_t n) {
        return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                           static_cast<char>(n)};
    };
    uint32_t sum = 0;
    for (char c : victim)
        sum += static_cast<unsigned char>(c);
    journal += bigEndian(0x40000001) + victim + bigEndian(static_cast<uint32_t>(victim.size())) + bigEndian(sum) +
               std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    {
        std::ofstream(cacheFolder + "/cache.db-journal", std::ios::binary) << journal;
    }
    ASSERT_EQ(Open(cacheFolder, answer), compat::HelperProcess::Answer::kAnswered);
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0) << "the helper deleted a file of root's";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::ifstream in(victim);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "ROOT-ONLY\n");
}

// Content anyone could plant that never ends: a pcd_meta that is a view
// over a cross join of a billion rows, read by the schema check.
const char kEndlessMeta[] =
    "CREATE TABLE huge (x INTEGER);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
    "INSERT INTO huge SELECT i FROM n;"
    "DROP TABLE pcd_meta;"
    "CREATE VIEW pcd_meta AS SELECT 'schema_version' AS key, '1' AS value FROM huge a, huge b, huge c "
    "WHERE a.x + b.x + c.x < 0;";

// A helper that holds its shared lock on cache.db and never answers (a
// stand-in: the cache helper itself runs nothing planted that could keep it).
TEST_F(CacheHelperTest, IsGoneWithItsLockAfterADeadline)
{
    MakeCache();
    StopHelper(helper);
    const std::string silent = Root() + "/hold-lock-silent";
    ASSERT_EQ(symlink(STAND_IN_CACHE_HELPER, silent.c_str()), 0);
    ASSERT_TRUE(helper.Start({silent}));
    const pid_t pid = helper.Pid();
    // It holds its shared lock on cache.db: what the kill frees.
    pid_t holder = 0;
    std::thread probe([&] {
        for (int i = 0; i < 150 && holder == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            holder = SharedLockHolder(cacheFolder + "/cache.db");
        }
    });
    CacheAnswer answer;
    const auto start = Clock::now();
    EXPECT_EQ(Open(cacheFolder, answer, 2000), compat::HelperProcess::Answer::kLate);
    EXPECT_LT(Since(start), 2.0 + 1.0);
    probe.join();
    EXPECT_EQ(holder, pid);
    EXPECT_FALSE(helper.Running());
    const int killed = kill(pid, 0);
    const int error = errno;
    EXPECT_EQ(killed, -1) << "the helper is still there";
    EXPECT_EQ(error, ESRCH) << "not reaped";
    EXPECT_EQ(SharedLockHolder(cacheFolder + "/cache.db"), 0);
    RawDb db(cacheFolder + "/cache.db");
    EXPECT_EQ(db.Refusal("BEGIN EXCLUSIVE; INSERT INTO domain_data VALUES (1, 'y', 'k', 'v'); COMMIT;"), "");
}

// Through the PCD layer, on a machine's folders.
class GivenUpCache : public TempRootTest {
protected:
    void SetUp() override
    {
        TempRootTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "the database folders are created as root only";
        PCDHandle* pcd = nullptr;
        ASSERT_EQ(PCDOpen(&pcd), kSqlOk);
        ASSERT_EQ(PCDClose(pcd), kSqlOk);
        PCDCacheEndRun();
    }
    std::string CacheFile() const { return DataFolder() + "/Velmo PCD/cache/cache.db"; }
};

TEST_F(GivenUpCache, IsNeverWaitedOnAgainAndDropsItsWrites)
{
    // Planted content that never ends, were it read: a pcd_meta that is a
    // view. Not the cache's schema, so given up at once.
    RawDb(CacheFile()).Exec(kEndlessMeta);
    const std::string before = RawDb(CacheFile()).Value("SELECT count(*) FROM domain_data");
    PCDHandle* cache = nullptr;
    auto start = Clock::now();
    EXPECT_EQ(PCDCacheOpen(&cache), kSqlIncompatibleSchema);
    EXPECT_EQ(cache, nullptr);
    EXPECT_LT(Since(start), 1.0);
    EXPECT_TRUE(PCDCacheSkipped());

    start = Clock::now();
    PCDHandle* pcd = nullptr;
    EXPECT_EQ(PCDOpen(&pcd), kSqlIncompatibleSchema) << "pcd.db is handed out with the cache's code";
    ASSERT_NE(pcd, nullptr);
    EXPECT_EQ(PCDSetDomainValue(pcd, 1, "{P}", "Secret", "closed"), kSqlOk);
    EXPECT_EQ(PCDClose(pcd), kSqlOk);
    EXPECT_EQ(PCDCacheOpenOrDrop(&cache), kSqlIncompatibleSchema);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(PCDBegin(cache), kSqlOk);
    EXPECT_EQ(PCDSetDomainValue(cache, 1, "{P}", "Public", "open"), kSqlOk);
    EXPECT_EQ(PCDDeleteDomainValue(cache, 1, "{P}", "Other"), kSqlOk);
    const char* value = nullptr;
    EXPECT_EQ(PCDGetDomainValue(cache, 1, "{P}", "Public", &value), kSqlNoConnection);
    EXPECT_EQ(PCDCommit(cache), kSqlBusy) << "its writes were dropped";
    EXPECT_EQ(PCDClose(cache), kSqlBusy);
    EXPECT_LT(Since(start), 0.5) << "waited on a cache given up";

    EXPECT_EQ(RawDb(DataFolder() + "/Velmo PCD/pcd.db")
                  .Value("SELECT value FROM domain_data WHERE subDomain = '{P}' AND key = 'Secret'"),
              "closed");
    EXPECT_EQ(RawDb(CacheFile()).Value("SELECT count(*) FROM domain_data"), before);
}

// A write the cache refuses (here because a trigger was planted after the
// open) gives it up and is dropped, instead of failing the caller's step.
TEST_F(GivenUpCache, AWriteTheCacheRefusesGivesItUp)
{
    PCDHandle* cache = nullptr;
    ASSERT_EQ(PCDCacheOpen(&cache), kSqlOk);
    RawDb(CacheFile()).Exec("CREATE TRIGGER no BEFORE INSERT ON domain_data BEGIN SELECT RAISE(ABORT, 'no'); END;");
    EXPECT_EQ(PCDSetDomainValue(cache, 1, "{P}", "Public", "open"), kSqlOk);
    EXPECT_TRUE(PCDCacheSkipped());
    EXPECT_EQ(PCDCommit(cache), kSqlBusy);
    EXPECT_EQ(PCDClose(cache), kSqlBusy);
    EXPECT_EQ(RawDb(CacheFile()).Value("SELECT count(*) FROM domain_data WHERE subDomain = '{P}'"), "0");
}

TEST_F(GivenUpCache, AHelperThatCannotStartCostsTheCacheOnly)
{
    const char* named = std::getenv("ZCOMPAT_CACHE_HELPER");
    const std::optional<std::string> previous = named != nullptr ? std::optional<std::string>(named) : std::nullopt;
    setenv("ZCOMPAT_CACHE_HELPER", (Root() + "/no-such-helper").c_str(), 1);
    PCDHandle* pcd = nullptr;
    const SqlResult r = PCDOpen(&pcd);
    // The next test's helper is the one it was.
    if (previous)
        setenv("ZCOMPAT_CACHE_HELPER", previous->c_str(), 1);
    else
        unsetenv("ZCOMPAT_CACHE_HELPER");
    EXPECT_NE(r, kSqlOk);
    ASSERT_NE(pcd, nullptr);
    EXPECT_EQ(PCDSetDomainValue(pcd, 1, "{P}", "Secret", "closed"), kSqlOk);
    EXPECT_EQ(PCDClose(pcd), kSqlOk);
    EXPECT_TRUE(PCDCacheSkipped());
}

// Where a folder above the cache does not let user nobody through, the
// cache is given up at once.
TEST_F(GivenUpCache, AFolderNobodyCannotEnterGivesItUp)
{
    ASSERT_EQ(chmod(Root().c_str(), 0700), 0);
    PCDHandle* cache = nullptr;
    const auto start = Clock::now();
    EXPECT_EQ(PCDCacheOpen(&cache), kSqlAccessDenied);
    EXPECT_LT(Since(start), 1.0);
    EXPECT_TRUE(PCDCacheSkipped());
    chmod(Root().c_str(), 0755);
}

// A lock on cache.db that another process takes with `sql` in a
// connection of its own, let go after `ms` (never before the object goes
// when negative).
class LockOnCache {
public:
    LockOnCache(const std::string& file, const std::string& sql, int ms = -1)
        : child_([file, sql] {
              sqlite3* db = nullptr;  // left open: the lock goes with the child
              return sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                     sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
          })
    {
        if (ms >= 0)
            releaser_ = std::thread([this, ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                child_.Release();
            });
    }
    ~LockOnCache()
    {
        if (releaser_.joinable())
            releaser_.join();
        child_.Release();
    }
    bool Ready() const { return child_.Ready(); }

private:
    HoldingChild child_;
    std::thread releaser_;
};

// Which request of the helper meets another process's lock.
enum class Meets {
    kOpen,        // EXCLUSIVE held: the open cannot read the schema
    kBegin,       // RESERVED held
    kSet,         // RESERVED held, a write with no transaction begun
    kCommit,      // SHARED held by a reader in a transaction
    kTwoWaits,    // RESERVED held 1.2 s, twice: each wait under the time-out
    kShortWaits,  // RESERVED taken and let go every few ms: waits of a sleep or two
};

struct LockedRequest {
    const char* name;
    Meets meets;
};

void PrintTo(const LockedRequest& row, std::ostream* os)
{
    *os << row.name;
}

class LockedCache : public GivenUpCache, public ::testing::WithParamInterface<LockedRequest> {
protected:
    void SetUp() override
    {
        GivenUpCache::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        log = LogFactory::GetLogger(LogFactory::GetInstanceList(), "Velmo Setup Error");
        ASSERT_NE(log, nullptr);
        logFile = Root() + "/error.log";
        ASSERT_TRUE(log->SetLogFilePath(logFile));
    }
    void TearDown() override
    {
        if (log != nullptr)
            log->SetLogFilePath("");
        GivenUpCache::TearDown();
    }

    // One payload's writes: true while the cache takes them.
    bool WritePayload(PCDHandle* cache, int i)
    {
        const std::string payload = "{P" + std::to_string(i) + "}";
        PCDBegin(cache);
        PCDSetDomainValue(cache, 1, payload.c_str(), "Public", "open");
        return PCDCommit(cache) == kSqlOk;
    }

    Logger* log = nullptr;
    std::string logFile;
};

// Whichever request meets the lock, the helper's waits add up over the run:
// once they reach the busy time-out (2 s) the request answers busy, and the
// cache is given up with one line that says it stays locked.
TEST_P(LockedCache, CostsTheRunOneBusyTimeOutThenTheCache)
{
    const Meets meets = GetParam().meets;
    const std::string file = CacheFile();
    PCDHandle* cache = nullptr;
    Clock::time_point start = Clock::now();
    double waited = 0;  // what the run spent waiting on the lock
    switch (meets) {
        case Meets::kOpen: {
            LockOnCache lock(file, "BEGIN EXCLUSIVE");
            ASSERT_TRUE(lock.Ready());
            start = Clock::now();
            EXPECT_EQ(PCDCacheOpen(&cache), kSqlBusy);
            waited = Since(start);
            break;
        }
        case Meets::kBegin:
        case Meets::kSet: {
            ASSERT_EQ(PCDCacheOpen(&cache), kSqlOk);
            LockOnCache lock(file, "BEGIN IMMEDIATE");
            ASSERT_TRUE(lock.Ready());
            start = Clock::now();
            if (meets == Meets::kBegin)
                EXPECT_EQ(PCDBegin(cache), kSqlBusy);
            else
                EXPECT_EQ(PCDSetDomainValue(cache, 1, "{P}", "Public", "open"), kSqlOk) << "dropped, not failed";
            waited = Since(start);
            break;
        }
        case Meets::kCommit: {
            ASSERT_EQ(PCDCacheOpen(&cache), kSqlOk);
            EXPECT_EQ(PCDBegin(cache), kSqlOk);
            EXPECT_EQ(PCDSetDomainValue(cache, 1, "{P}", "Public", "open"), kSqlOk);
            LockOnCache lock(file, "BEGIN; SELECT count(*) FROM domain_data");
            ASSERT_TRUE(lock.Ready());
            start = Clock::now();
            EXPECT_EQ(PCDCommit(cache), kSqlBusy);
            waited = Since(start);
            break;
        }
        case Meets::kTwoWaits: {
            ASSERT_EQ(PCDCacheOpen(&cache), kSqlOk);
            {
                LockOnCache lock(file, "BEGIN IMMEDIATE", 1200);
                ASSERT_TRUE(lock.Ready());
                start = Clock::now();
                EXPECT_TRUE(WritePayload(cache, 1)) << "a first wait under the time-out is granted";
                EXPECT_GE(Since(start), 1.0);
            }
            EXPECT_FALSE(PCDCacheSkipped());
            LockOnCache lock(file, "BEGIN IMMEDIATE", 1200);
            ASSERT_TRUE(lock.Ready());
            const Clock::time_point second = Clock::now();
            EXPECT_EQ(PCDBegin(cache), kSqlBusy) << "the second wait took the run beyond the time-out";
            EXPECT_LT(Since(second), 1.1) << "the second wait began its own time-out";
            waited = Since(start);  // both waits
            break;
        }
        case Meets::kShortWaits: {
            ASSERT_EQ(PCDCacheOpen(&cache), kSqlOk);
            // Taken and let go every 3 ms: most of the helper's waits end
            // after its first sleep.
            HoldingChild toggler([file] {
                std::thread([file] {
                    sqlite3* db = nullptr;
                    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
                        _exit(4);
                    for (;;) {
                        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(3));
                            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(3));
                    }
                }).detach();
                return true;
            });
            ASSERT_TRUE(toggler.Ready());
            int written = 0;
            start = Clock::now();
            for (int i = 0; i < 20000 && !PCDCacheSkipped() && Since(start) < 60; ++i)
                written += WritePayload(cache, i) ? 1 : 0;
            waited = Since(start);  // the waits, spread over its writes
            EXPECT_GT(written, 100) << "the short waits were granted";
            break;
        }
    }
    EXPECT_TRUE(PCDCacheSkipped());
    EXPECT_GE(waited, 1.9) << "gave up before one busy time-out";
    EXPECT_LT(Since(start), PCDCacheDeadlineMs() / 1000.0 + (meets == Meets::kShortWaits ? 60.0 : 0.5));
    const auto after = Clock::now();
    if (cache != nullptr) {
        PCDRollback(cache);
        PCDClose(cache);
    }
    EXPECT_LT(Since(after), 0.5) << "waited on a cache given up";
    PCDCacheEndRun();
    const std::string text = ReadFile(logFile);
    int naming = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("The product-configuration cache ", 0) == 0) {
            ++naming;
            EXPECT_NE(line.find("stays locked by another process"), std::string::npos) << line;
        }
    EXPECT_EQ(naming, 1) << text;
}

INSTANTIATE_TEST_SUITE_P(
    AnotherProcess, LockedCache,
    ::testing::Values(LockedRequest{"AtTheOpen", Meets::kOpen}, LockedRequest{"AtABegin", Meets::kBegin},
                      LockedRequest{"AtAWrite", Meets::kSet}, LockedRequest{"AtTheCommit", Meets::kCommit},
                      LockedRequest{"TwoWaitsUnderTheTimeOut", Meets::kTwoWaits},
                      LockedRequest{"ManyShortWaits", Meets::kShortWaits}),
    [](const ::testing::TestParamInfo<LockedRequest>& info) { return std::string(info.param.name); });

}  // namespace
