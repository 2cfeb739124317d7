// Setup run as root on a machine where other users can write the
// product-configuration cache folder (world-writable, sticky). What user
// nobody puts there at the names Setup uses, or used to use, must never be
// followed, read, restored or waited on: each plant is followed by an
// install run and a removal run, which both end 0 in their usual time, copy
// nothing from a planted link's target and leave that target as it was. A
// plant at a name Setup uses (the cache, its journal) is named in the log; a
// name Setup no longer uses (a preserved copy of the cache, which Setup
// never makes, and the temporaries of such a copy) is not even looked at.
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::SetupRun;
using e2e::Workspace;
namespace fs = e2e::fs;
using Clock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

enum class Kind { kLink, kFifo, kFolder };

struct Plant {
    const char* test;
    const char* name;  // in the cache folder
    Kind kind;
    bool nameInUse;  // Setup uses the name: the log names the plant
};

void PrintTo(const Plant& c, std::ostream* os)
{
    *os << c.test;
}

std::string CacheFolder(const Workspace& ws)
{
    return ws.AtRoot("Library/Application Support/Velmo/Velmo PCD/cache");
}

// The folders as a first run makes them: root's, the cache folder 01777.
void MakeDataFolders(const Workspace& ws)
{
    const std::string data = ws.AtRoot("Library/Application Support/Velmo");
    for (const std::string& folder : {data, data + "/Velmo PCD", data + "/Velmo PCD/cache"}) {
        fs::create_directories(folder);
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    }
    ASSERT_EQ(chmod(CacheFolder(ws).c_str(), 01777), 0);
}

// Plants as user nobody: a child opens the cache folder as root, gives up
// root for good, and makes the plant through that descriptor.
void PlantAsNobody(const std::string& folder, const Plant& plant, const std::string& target)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0 || getuid() == 0)
            _exit(2);
        int made = -1;
        switch (plant.kind) {
            case Kind::kLink:
                made = symlinkat(target.c_str(), dir, plant.name);
                break;
            case Kind::kFifo:
                made = mkfifoat(dir, plant.name, 0666);
                break;
            case Kind::kFolder:
                made = mkdirat(dir, plant.name, 0777);
                break;
        }
        _exit(made == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "planting " << plant.name << " failed";
    struct stat st;
    ASSERT_EQ(lstat((folder + "/" + plant.name).c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, kNobody);
}

// A database only root can read, outside the machine Setup sees, holding a
// marker text that must never turn up below that machine.
std::string MakeSecret(const std::string& path, const std::string& marker)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql = "CREATE TABLE secret (v TEXT); INSERT INTO secret VALUES ('" + marker + "');";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(chmod(path.c_str(), 0600), 0);
    return e2e::ReadText(path);
}

// Files below folder (links not followed) whose content holds the text.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->symlink_status(ec).type() == fs::file_type::regular &&
            e2e::ReadText(it->path().string()).find(text) != std::string::npos)
            found.push_back(it->path().string());
    }
    return found;
}

struct Timed {
    SetupRun run;
    double seconds = 0;
};

Timed TimedDeploy(const Workspace& ws, const std::string& source, const std::string& deployment)
{
    const auto start = Clock::now();
    Timed timed{ws.Deploy(source, deployment)};
    timed.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return timed;
}

class SharedMachine : public ::testing::TestWithParam<Plant> {
protected:
    void SetUp() override
    {
        if (const std::string blocker = e2e::DeployBlocker(ws); !blocker.empty())
            GTEST_SKIP() << blocker;
        MeasureUsualTimes();
    }

    // An install and a removal on a clean machine, once for the suite.
    static void MeasureUsualTimes()
    {
        if (usualInstall > 0)
            return;
        Workspace clean;
        const std::string source = clean.MakeSource();
        const Timed install = TimedDeploy(clean, source, "install.xml");
        ASSERT_EQ(install.run.exitCode, 0) << install.run.Describe();
        const Timed removal = TimedDeploy(clean, source, "remove.xml");
        ASSERT_EQ(removal.run.exitCode, 0) << removal.run.Describe();
        usualInstall = install.seconds;
        usualRemoval = removal.seconds;
    }

    static double usualInstall;
    static double usualRemoval;
    Workspace ws;
};

double SharedMachine::usualInstall = 0;
double SharedMachine::usualRemoval = 0;

TEST_P(SharedMachine, PlantIsNeverFollowedAndStopsNothing)
{
    const Plant& plant = GetParam();
    MakeDataFolders(ws);
    const std::string marker = "SECRET-OF-ROOT-" + std::to_string(getpid()) + "-" + plant.test;
    const std::string secret = ws.Path() + "/secret.db";
    const std::string secretBefore = MakeSecret(secret, marker);
    const std::string source = ws.MakeSource();
    const std::string folder = CacheFolder(ws);
    const std::string at = folder + "/" + plant.name;

    struct stat planted {};
    for (const char* deployment : {"install.xml", "remove.xml"}) {
        SCOPED_TRACE(deployment);
        struct stat st;
        if (lstat(at.c_str(), &st) != 0) {  // a link Setup removed: planted again
            PlantAsNobody(folder, plant, secret);
            ASSERT_EQ(lstat(at.c_str(), &planted), 0);
        }
        const Timed timed = TimedDeploy(ws, source, deployment);
        const double usual = std::string(deployment) == "install.xml" ? usualInstall : usualRemoval;
        EXPECT_FALSE(timed.run.parent.timedOut) << "the run was stopped by the plant\n" << timed.run.Describe();
        EXPECT_EQ(timed.run.exitCode, 0) << timed.run.Describe() << ws.Logs();
        EXPECT_LT(timed.seconds, 2 * usual + 5) << "usually " << usual << " s\n" << timed.run.Describe();
    }
    EXPECT_TRUE(e2e::RecordedInstalled(ws).empty()) << "the removal left records";

    EXPECT_EQ(e2e::ReadText(secret), secretBefore) << "the link's target changed";
    EXPECT_EQ(FilesHolding(ws.Root(), marker), std::vector<std::string>{}) << "copied from the link's target";
    const std::string logs = ws.Logs();
    if (plant.nameInUse) {
        EXPECT_NE(logs.find(at), std::string::npos) << "no warning names the plant\n" << logs;
    } else {
        EXPECT_EQ(logs.find(plant.name), std::string::npos) << "a name Setup does not use was looked at\n" << logs;
        struct stat st;
        ASSERT_EQ(lstat(at.c_str(), &st), 0) << "the plant was removed";
        EXPECT_EQ(st.st_ino, planted.st_ino);
    }
    // A FIFO or a folder at a name Setup uses is left where it is.
    if (plant.kind != Kind::kLink) {
        struct stat st;
        EXPECT_EQ(lstat(at.c_str(), &st), 0) << "the plant was removed";
    }
}

INSTANTIATE_TEST_SUITE_P(InTheCacheFolder, SharedMachine,
                         ::testing::Values(Plant{"LinkAtThePreservedCopy", "cache.db_preserved", Kind::kLink, false},
                                           Plant{"FifoAtThePreservedCopy", "cache.db_preserved", Kind::kFifo, false},
                                           Plant{"FolderAtThePreservedCopy", "cache.db_preserved", Kind::kFolder,
                                                 false},
                                           Plant{"LinkAtTheJournal", "cache.db-journal", Kind::kLink, true},
                                           Plant{"FifoAtTheJournal", "cache.db-journal", Kind::kFifo, true},
                                           Plant{"FolderAtTheJournal", "cache.db-journal", Kind::kFolder, true},
                                           Plant{"LinkAtATemporary", "cache.db.tmp-Ab12Cd", Kind::kLink, false},
                                           Plant{"LinkAtTheCache", "cache.db", Kind::kLink, true},
                                           Plant{"FifoAtTheCache", "cache.db", Kind::kFifo, true}),
                         [](const ::testing::TestParamInfo<Plant>& info) { return std::string(info.param.test); });

}  // namespace
