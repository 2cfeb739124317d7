// Preserved copies: taken, removed, and rolled back after an interrupted run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "setup/model/InterruptedRunRecovery.h"
#include "setup/model/PreservedFile.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"
#include "tests/FifoReaderWatch.h"
#include "tests/sql/db_test_support.h"

namespace {

namespace fs = std::filesystem;

class PreservedFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/pdb-preserve-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        file_ = dir_ + "/data.db";
        copy_ = file_ + "_preserved";
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Runs fn in a child process; fn ends it with _exit to die the way a
    // crash would, without running destructors.
    static int RunAndDie(const std::function<int()>& fn)
    {
        pid_t pid = fork();
        if (pid == 0)
            _exit(fn());
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }
    // Dies, the way a crash would, inside an open transaction on each file; a
    // tiny cache spills the changes into the files, so each is left with a
    // hot journal. `first` runs before, in the dying process.
    static int DieInsideTransactions(
        const std::vector<std::string>& files, const std::function<void()>& first = [] {})
    {
        return RunAndDie([&] {
            first();
            for (const std::string& path : files) {
                sqlite3* db = nullptr;
                if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
                    return 10;
                if (sqlite3_exec(db, "PRAGMA cache_size = 2; BEGIN; UPDATE t SET v = printf('%-2000s', 'half done');",
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
                    return 11;
            }
            _exit(0);
            return 1;
        });
    }
    // Names in the folder besides the file and its copy (left-over temporaries).
    std::vector<std::string> Strays() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            std::string name = e.path().filename();
            if (name != "data.db" && name != "data.db_preserved")
                out.push_back(name);
        }
        return out;
    }

    std::string dir_, file_, copy_;
};

// A file that is not a database gets the same copy whatever the step is
// said to change it through.
TEST_F(PreservedFileTest, CopyLivesForTheScope)
{
    for (const PreservedFile::ChangedBy changedBy :
         {PreservedFile::ChangedBy::kAnything, PreservedFile::ChangedBy::kSqlite}) {
        SCOPED_TRACE(static_cast<int>(changedBy));
        WriteFile(file_, "original");
        ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
        {
            PreservedFile guard(FileSystemPath(file_), true, changedBy);
            EXPECT_EQ(ReadFile(copy_), "original");
            struct stat st;
            ASSERT_EQ(stat(copy_.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u);
            WriteFile(file_, "changed by the step");
        }
        EXPECT_FALSE(fs::exists(copy_));
        EXPECT_EQ(ReadFile(file_), "changed by the step");
        EXPECT_TRUE(Strays().empty());
    }
}

// What the turn's copies made with ChangedBy::kSqlite rely on for a power
// cut: in the mode our databases use, SQLite syncs the folder of a
// transaction's journal before it writes the database file, so the copy's
// new name in that folder is on disk before the file changes. The unix VFS
// opens the folder only to sync it; its system calls are swapped here to
// note the order.
std::vector<std::string>* g_sqliteCalls = nullptr;
sqlite3_syscall_ptr g_openDirectory = nullptr;
sqlite3_syscall_ptr g_pwrite64 = nullptr;
sqlite3_syscall_ptr g_write = nullptr;

std::string PathOf(int fd)
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).filename();
}

int NotedOpenDirectory(const char* path, int* fd)
{
    // The path is the file whose folder is synced.
    g_sqliteCalls->push_back(std::string("sync the folder of ") + fs::path(path).filename().string());
    return reinterpret_cast<int (*)(const char*, int*)>(g_openDirectory)(path, fd);
}

ssize_t NotedPwrite64(int fd, const void* data, size_t n, off64_t at)
{
    g_sqliteCalls->push_back("write " + PathOf(fd));
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t, off64_t)>(g_pwrite64)(fd, data, n, at);
}

ssize_t NotedWrite(int fd, const void* data, size_t n)
{
    g_sqliteCalls->push_back("write " + PathOf(fd));
    return reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(g_write)(fd, data, n);
}

TEST_F(PreservedFileTest, SqliteSyncsTheJournalsFolderBeforeWritingTheFile)
{
    {
        RawDb db(file_);
        db.Exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
    }
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    ASSERT_NE(vfs, nullptr);
    ASSERT_GE(vfs->iVersion, 3);
    std::vector<std::string> calls;
    g_sqliteCalls = &calls;
    struct Restore {
        sqlite3_vfs* vfs;
        ~Restore()
        {
            vfs->xSetSystemCall(vfs, nullptr, nullptr);
            g_sqliteCalls = nullptr;
        }
    } restore{vfs};
    g_openDirectory = vfs->xGetSystemCall(vfs, "openDirectory");
    g_pwrite64 = vfs->xGetSystemCall(vfs, "pwrite64");
    g_write = vfs->xGetSystemCall(vfs, "write");
    ASSERT_NE(g_openDirectory, nullptr);
    ASSERT_EQ(vfs->xSetSystemCall(vfs, "openDirectory", reinterpret_cast<sqlite3_syscall_ptr>(&NotedOpenDirectory)),
              SQLITE_OK);
    if (g_pwrite64 != nullptr)
        vfs->xSetSystemCall(vfs, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&NotedPwrite64));
    if (g_write != nullptr)
        vfs->xSetSystemCall(vfs, "write", reinterpret_cast<sqlite3_syscall_ptr>(&NotedWrite));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
    // A tiny cache spills into the file before the commit as well.
    EXPECT_EQ(sqlite3_exec(db,
                           "PRAGMA cache_size = 2; BEGIN;"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                           "INSERT INTO t SELECT NULL, printf('%-2000s', 'row') FROM n; COMMIT;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    calls.push_back("next transaction");
    // Each transaction of the same connection makes its journal anew.
    EXPECT_EQ(sqlite3_exec(db, "UPDATE t SET v = 'changed' WHERE k = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string folderSync = "sync the folder of data.db-journal";
    const auto second = std::find(calls.begin(), calls.end(), "next transaction");
    ASSERT_NE(second, calls.end());
    for (const auto& [from, to] : {std::pair(calls.begin(), second), std::pair(second, calls.end())}) {
        const auto fileWrite = std::find(from, to, "write data.db");
        ASSERT_NE(fileWrite, to) << "each transaction writes the file";
        EXPECT_NE(std::find(from, to, "write data.db-journal"), to) << "each transaction has a journal";
        EXPECT_NE(std::find(from, fileWrite, folderSync), fileWrite)
            << "the folder is synced before the file is written (transaction " << (from == second ? 2 : 1) << ")";
    }
}

// A step that ended but must not stay: the copy is renamed over the file
// (the copy's own inode, so no space is needed), the file's journal goes,
// and the scope's end finds nothing left to remove.
TEST_F(PreservedFileTest, PutBackRenamesTheCopyOverTheFile)
{
    WriteFile(file_, "original");
    ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
    {
        PreservedFile guard(FileSystemPath(file_), true);
        struct stat copied;
        ASSERT_EQ(stat(copy_.c_str(), &copied), 0);
        WriteFile(file_, "changed by the step");
        WriteFile(file_ + "-journal", "a journal of the changed file");
        ASSERT_TRUE(guard.PutBack());
        struct stat st;
        ASSERT_EQ(stat(file_.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, copied.st_ino) << "renamed, not copied";
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(ReadFile(file_), "original");
        EXPECT_FALSE(fs::exists(copy_));
        EXPECT_FALSE(fs::exists(file_ + "-journal"));
        EXPECT_FALSE(guard.PutBack()) << "no copy left to put back";
    }
    EXPECT_EQ(ReadFile(file_), "original");
    EXPECT_TRUE(Strays().empty());
}

TEST_F(PreservedFileTest, MissingFileGetsNoCopy)
{
    {
        PreservedFile guard(FileSystemPath(file_), true);
        EXPECT_FALSE(fs::exists(copy_));
    }
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(fs::exists(copy_));
}

TEST_F(PreservedFileTest, LeftoverHandling)
{
    struct Case {
        const char* name;
        bool fileExists;
        bool restore;
        const char* fileAfter;  // nullptr: no file
        const char* copyAfter;  // the copy held during the scope
    } cases[] = {
        {"restored, then copied afresh", true, true, "leftover", "leftover"},
        {"missing file counts as removed", false, true, "leftover", "leftover"},
        {"not restored: the stale copy is replaced", true, false, "current", "current"},
        {"not restored, no file: the leftover waits", false, false, nullptr, "leftover"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file_);
        WriteFile(copy_, "leftover");
        if (c.fileExists)
            WriteFile(file_, "current");
        {
            PreservedFile guard(FileSystemPath(file_), c.restore);
            if (c.fileAfter != nullptr)
                EXPECT_EQ(ReadFile(file_), c.fileAfter);
            else
                EXPECT_FALSE(fs::exists(file_));
            EXPECT_EQ(ReadFile(copy_), c.copyAfter);
        }
        EXPECT_FALSE(fs::exists(copy_));
        EXPECT_TRUE(Strays().empty());
    }
}

TEST_F(PreservedFileTest, RestoreAfterACrashBetweenCopyAndStep)
{
    WriteFile(file_, "before the step");
    int rc = RunAndDie([&] {
        PreservedFile guard(FileSystemPath(file_), true);
        WriteFile(file_, "half of the step");
        _exit(0);  // dies before the destructor runs
        return 1;
    });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(ReadFile(copy_), "before the step");
    ASSERT_EQ(ReadFile(file_), "half of the step");
    {
        PreservedFile guard(FileSystemPath(file_), true);
        EXPECT_EQ(ReadFile(file_), "before the step");
    }
    EXPECT_FALSE(fs::exists(copy_));
}

TEST_F(PreservedFileTest, RestoreThatFailsKeepsTheLeftover)
{
    fs::create_directories(file_ + "/inside");  // the "file" is a folder: it cannot be replaced
    WriteFile(copy_, "leftover");
    PreservedFile guard(FileSystemPath(file_), false);
    EXPECT_FALSE(guard.RestoreLeftover(true));
    EXPECT_EQ(ReadFile(copy_), "leftover");
    EXPECT_TRUE(guard.RestoreLeftover(false));
    EXPECT_TRUE(Strays().empty());
}

// The step stopped half-way by an exception: its copy is the last good
// state, kept for the next start to roll the file back.
TEST_F(PreservedFileTest, ScopeLeftByAnExceptionKeepsItsCopy)
{
    WriteFile(file_, "before the step");
    try {
        PreservedFile guard(FileSystemPath(file_), true);
        WriteFile(file_, "half of the step");
        throw std::runtime_error("the step failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ReadFile(copy_), "before the step");
    EXPECT_EQ(PreservedFile::SettleLeftovers(FileSystemPath(file_)), PreservedFile::Leftover::kRestored);
    EXPECT_EQ(ReadFile(file_), "before the step");
    EXPECT_FALSE(fs::exists(copy_));

    // An exception caught inside the scope is no half-finished step.
    {
        PreservedFile guard(FileSystemPath(file_), true);
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_FALSE(fs::exists(copy_));
}

TEST_F(PreservedFileTest, SettlingPutsTheCopyBackAndRemovesTemporaries)
{
    struct Case {
        const char* name;
        std::vector<const char*> files;  // created before settling, relative to the folder
        PreservedFile::Leftover outcome;
        const char* fileAfter;           // nullptr: no file
        std::vector<const char*> after;  // every name left in the folder
    } cases[] = {
        {"nothing left", {"data.db"}, PreservedFile::Leftover::kNone, "current", {"data.db"}},
        {"a copy and the journal of the step",
         {"data.db", "data.db_preserved", "data.db-journal"},
         PreservedFile::Leftover::kRestored,
         "leftover",
         {"data.db"}},
        {"a copy of a file that was removed",
         {"data.db_preserved"},
         PreservedFile::Leftover::kRestored,
         "leftover",
         {"data.db"}},
        {"temporaries of both copies, and of a backup's journal",
         {"data.db", "data.db_preserved.tmp-a1B2c3", "data.db.tmp-ZZZZZZ", "data.db_preserved.tmp-q9w8e7-journal"},
         PreservedFile::Leftover::kNone,
         "current",
         {"data.db"}},
        {"names that only look like temporaries stay",
         {"data.db", "data.db.tmp-abc", "other.db.tmp-abcdef", "data.db.tmp-abcdef.bak"},
         PreservedFile::Leftover::kNone,
         "current",
         {"data.db", "data.db.tmp-abc", "data.db.tmp-abcdef.bak", "other.db.tmp-abcdef"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(dir_))
            fs::remove_all(e.path());
        for (const char* name : c.files)
            WriteFile(dir_ + "/" + name, std::string(name) == "data.db_preserved" ? "leftover" : "current");
        EXPECT_EQ(PreservedFile::SettleLeftovers(FileSystemPath(file_)), c.outcome);
        if (c.fileAfter != nullptr) {
            EXPECT_EQ(ReadFile(file_), c.fileAfter);
        }
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, std::vector<std::string>(c.after.begin(), c.after.end()));
    }
    // A folder with a temporary's name is not the settling's to remove.
    fs::create_directories(dir_ + "/data.db.tmp-folder");
    EXPECT_EQ(PreservedFile::SettleLeftovers(FileSystemPath(file_)), PreservedFile::Leftover::kNone);
    EXPECT_TRUE(fs::is_directory(dir_ + "/data.db.tmp-folder"));
}

TEST_F(PreservedFileTest, SettlingThatCannotRestoreKeepsTheCopy)
{
    fs::create_directories(file_ + "/inside");
    WriteFile(copy_, "leftover");
    EXPECT_EQ(PreservedFile::SettleLeftovers(FileSystemPath(file_)), PreservedFile::Leftover::kRestoreFailed);
    EXPECT_EQ(ReadFile(copy_), "leftover");
}

std::string QueryText(sqlite3* db, const char* sql)
{
    sqlite3_stmt* st = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        else if (rc == SQLITE_DONE)
            out = "<none>";
    }
    sqlite3_finalize(st);
    return out;
}

// The interrupted step committed once and then died inside a second
// transaction, leaving a hot journal that holds the first commit's pages.
// Played onto the restored copy, that journal would put those pages back.
TEST_F(PreservedFileTest, StaleJournalIsNotPlayedOntoTheRestoredFile)
{
    const std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) ";
    {
        RawDb db(file_);
        db.Exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
        db.Exec(rows + "INSERT INTO t SELECT i, printf('%-2000s', 'original') FROM n");
    }
    int rc = RunAndDie([&] {
        PreservedFile guard(FileSystemPath(file_), true);
        sqlite3* db = nullptr;
        if (sqlite3_open(file_.c_str(), &db) != SQLITE_OK)
            return 10;
        // A tiny cache makes the second transaction spill into the file.
        if (sqlite3_exec(db,
                         "PRAGMA cache_size = 2;"
                         "UPDATE t SET v = printf('%-2000s', 'step one');"
                         "BEGIN; UPDATE t SET v = printf('%-2000s', 'step two');",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            return 11;
        _exit(0);  // dies inside the open transaction, the copy still there
        return 1;
    });
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(fs::exists(file_ + "-journal")) << "the scenario needs a hot journal";
    ASSERT_TRUE(fs::exists(copy_));

    {
        PreservedFile guard(FileSystemPath(file_), true);
        EXPECT_FALSE(fs::exists(file_ + "-journal"));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(QueryText(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(QueryText(db, "SELECT group_concat(s, ',') FROM (SELECT DISTINCT trim(v) AS s FROM t)"), "original");
    EXPECT_EQ(QueryText(db, "SELECT count(*) FROM t"), "300");
    sqlite3_close(db);
}

// The copy must hold the last committed state even while it lives partly in
// a journal: rows still in a write-ahead log, or a hot journal of a writer
// that died mid-transaction (its changes must not be in the copy).
TEST_F(PreservedFileTest, CopyOfADatabaseWithAJournalHoldsItsCommittedState)
{
    {
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open(file_.c_str(), &writer), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(writer,
                               "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                               "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT);"
                               "INSERT INTO t VALUES (1, 'in the log'), (2, 'in the log');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        ASSERT_TRUE(fs::exists(file_ + "-wal"));
        PreservedFile guard(FileSystemPath(file_), true);
        sqlite3* copy = nullptr;
        ASSERT_EQ(sqlite3_open_v2(copy_.c_str(), &copy, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        EXPECT_EQ(QueryText(copy, "SELECT count(*) FROM t"), "2");
        EXPECT_EQ(QueryText(copy, "PRAGMA journal_mode"), "delete") << "the copy is one file";
        sqlite3_close(copy);
        EXPECT_FALSE(fs::exists(copy_ + "-wal"));
        sqlite3_close(writer);
    }
    fs::remove(copy_);
    fs::remove(file_);
    {
        RawDb db(file_);
        db.Exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
        db.Exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
            "INSERT INTO t SELECT i, printf('%-2000s', 'committed') FROM n");
    }
    ASSERT_EQ(DieInsideTransactions({file_}), 0);
    ASSERT_TRUE(fs::exists(file_ + "-journal")) << "the scenario needs a hot journal";
    PreservedFile guard(FileSystemPath(file_), true);
    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open_v2(copy_.c_str(), &copy, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(QueryText(copy, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(QueryText(copy, "SELECT group_concat(s, ',') FROM (SELECT DISTINCT trim(v) AS s FROM t)"), "committed");
    sqlite3_close(copy);
    EXPECT_TRUE(Strays().size() <= 1u) << "no temporaries left (the file's own journal may stay)";
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// SQLite opens a journal it finds beside a database before it reads the
// database, and would wait on a FIFO there for ever. In a folder only root
// writes, whatever sits at a journal's name and is not a plain file with one
// name is named in the run's log and left where it is, and no copy is made:
// the turn goes on without one, as after any copy that failed.
TEST_F(PreservedFileTest, PlantBesideTheDatabaseGetsNoCopyAndNoWait)
{
    {
        RawDb db(file_);
        db.Exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
        db.Exec("INSERT INTO t VALUES (1, 'committed')");
    }
    Logger* log = LogFactory::GetLogger(LogFactory::GetInstanceList(), "Velmo Setup Error");
    ASSERT_NE(log, nullptr);
    const std::string logPath = dir_ + "/error.log";
    ASSERT_TRUE(log->SetLogFilePath(logPath));
    const std::string other = dir_ + "/other.txt";
    std::ofstream(other) << "root's own bytes";

    enum class Kind { kFifo, kSecondName, kFolder };
    struct Case {
        const char* suffix;
        Kind kind;
        const char* described;
    } cases[] = {
        {"-journal", Kind::kFifo, "a FIFO owned by user 0"},
        {"-wal", Kind::kFifo, "a FIFO owned by user 0"},
        {"-journal", Kind::kSecondName, "a file with 2 names owned by user 0"},
        {"-journal", Kind::kFolder, "a folder owned by user 0"},
    };
    for (const Case& c : cases) {
        const std::string plant = file_ + c.suffix;
        SCOPED_TRACE(plant + ": " + c.described);
        switch (c.kind) {
            case Kind::kFifo:
                ASSERT_EQ(mkfifo(plant.c_str(), 0600), 0);
                break;
            case Kind::kSecondName:
                ASSERT_EQ(link(other.c_str(), plant.c_str()), 0);
                break;
            case Kind::kFolder:
                ASSERT_EQ(mkdir(plant.c_str(), 0700), 0);
                break;
        }
        const std::size_t logged = ReadWhole(logPath).size();
        {
            std::optional<FifoReaderWatch> watch;
            if (c.kind == Kind::kFifo)
                watch.emplace(plant);
            {
                PreservedFile guard(FileSystemPath(file_), true, PreservedFile::ChangedBy::kSqlite);
                EXPECT_FALSE(fs::exists(copy_)) << "a copy was made through the plant";
            }
            if (watch) {
                EXPECT_EQ(watch->Stop(), 0) << "the copy waited on the FIFO";
            }
        }
        const std::string text = ReadWhole(logPath).substr(logged);
        EXPECT_NE(text.find("Found " + std::string(c.described) + " at " + plant), std::string::npos) << text;
        std::vector<std::string> strays = Strays();
        std::sort(strays.begin(), strays.end());
        EXPECT_EQ(strays, (std::vector<std::string>{fs::path(plant).filename(), "error.log", "other.txt"}))
            << "a temporary was left";
        struct stat st;
        ASSERT_EQ(lstat(plant.c_str(), &st), 0) << "the plant is left where it is";
        EXPECT_EQ(ReadWhole(other), "root's own bytes");
        fs::remove(plant);
        EXPECT_EQ(RawDb(file_).Value("SELECT v FROM t"), "committed");
    }
    // Nothing planted: the copy is made again.
    {
        PreservedFile guard(FileSystemPath(file_), true, PreservedFile::ChangedBy::kSqlite);
        EXPECT_TRUE(fs::exists(copy_));
    }
    log->SetLogFilePath("");
}

class Lines : public LogAppender {
public:
    void Log(int level, const std::string& text) override { lines.push_back(std::to_string(level) + " " + text); }
    std::vector<std::string> lines;
};

// A run that died left one database with its preserved copy and another in
// the middle of a transaction (a hot journal, no copy): after settling, the
// first holds its copy's state, the second its last commit, neither has a
// journal, and the restore is logged once.
TEST_F(PreservedFileTest, SettlingTheDatabasesOfADeadRun)
{
    const std::string copied = dir_ + "/copied.db";
    const std::string journaled = dir_ + "/journaled.db";
    const std::string absent = dir_ + "/absent.db";
    const std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) ";
    for (const std::string& path : {copied, journaled}) {
        RawDb db(path);
        db.Exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
        db.Exec(rows + "INSERT INTO t SELECT i, printf('%-2000s', 'committed') FROM n");
    }
    // The copy is taken before the writes, and never removed.
    std::unique_ptr<PreservedFile> kept;
    ASSERT_EQ(DieInsideTransactions({copied, journaled},
                                    [&] { kept = std::make_unique<PreservedFile>(FileSystemPath(copied), true); }),
              0);
    ASSERT_TRUE(fs::exists(copied + "_preserved"));
    ASSERT_TRUE(fs::exists(journaled + "-journal")) << "the scenario needs a hot journal";

    Lines log;
    EXPECT_TRUE(SettleDatabaseFiles({copied, journaled, absent}, &log));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "3 Restored " + copied + " from the copy an interrupted run left");
    for (const std::string& path : {copied, journaled}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(fs::exists(path + "-journal"));
        EXPECT_FALSE(fs::exists(path + "_preserved"));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        EXPECT_EQ(QueryText(db, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(QueryText(db, "SELECT group_concat(s, ',') FROM (SELECT DISTINCT trim(v) AS s FROM t)"), "committed");
        sqlite3_close(db);
    }
    EXPECT_FALSE(fs::exists(absent));

    // A copy that cannot be put back fails the settling and stays.
    fs::create_directories(absent + "/inside");
    WriteFile(absent + "_preserved", "leftover");
    log.lines.clear();
    EXPECT_FALSE(SettleDatabaseFiles({absent}, &log));
    EXPECT_TRUE(fs::exists(absent + "_preserved"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("Unable to restore " + absent), std::string::npos);
}

}  // namespace

namespace {

// The data folder moved elsewhere and reached through a link to a folder of
// root's: the settling and the turn's copy see the file where the main open
// sees it. A hot journal left beside the file is rolled back at the start,
// and a turn that starts with a journal beside the file still gets its copy,
// holding the last committed state.
TEST_F(PreservedFileTest, DataFolderBehindALink)
{
    const std::string real = dir_ + "/real";
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    const std::string linked = dir_ + "/linked";
    ASSERT_EQ(symlink(real.c_str(), linked.c_str()), 0);
    const std::string file = linked + "/data.db";
    {
        RawDb db(real + "/data.db");
        db.Exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
        db.Exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
            "INSERT INTO t SELECT i, printf('%-2000s', 'committed') FROM n");
    }
    auto committedOnly = [](const std::string& path) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        const std::string state =
            QueryText(db, "PRAGMA integrity_check") + " " +
            QueryText(db, "SELECT group_concat(s, ',') FROM (SELECT DISTINCT trim(v) AS s FROM t)");
        sqlite3_close(db);
        return state;
    };

    ASSERT_EQ(DieInsideTransactions({file}), 0);
    ASSERT_TRUE(fs::exists(real + "/data.db-journal")) << "the scenario needs a hot journal";
    Lines log;
    EXPECT_TRUE(SettleDatabaseFiles({file}, &log));
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    EXPECT_FALSE(fs::exists(real + "/data.db-journal")) << "the hot journal was not settled";
    EXPECT_EQ(committedOnly(real + "/data.db"), "ok committed");

    ASSERT_EQ(DieInsideTransactions({file}), 0);
    ASSERT_TRUE(fs::exists(real + "/data.db-journal"));
    {
        PreservedFile guard(FileSystemPath(file), true);
        ASSERT_TRUE(fs::exists(real + "/data.db_preserved")) << "the turn got no preserved copy";
        EXPECT_EQ(committedOnly(real + "/data.db_preserved"), "ok committed");
    }
    EXPECT_FALSE(fs::exists(real + "/data.db_preserved"));
}

}  // namespace
