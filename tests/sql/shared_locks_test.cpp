// A writer's locks survive what Setup does beside its connections. Closing
// a second ordinary descriptor of a database file drops every POSIX lock the
// process holds on it, so another process could then take the write lock in
// the middle of our transaction and one of the two commits would be lost.
// Here a connection holds a write transaction while the path under test
// runs; then the sqlite3 shell, as another process, tries to write: it must
// wait or be refused, and every commit that reported success must be in the
// file.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "setup/model/PreservedFile.h"
#include "setup/model/SqlDatabase.h"
#include "tests/sql/db_test_support.h"

extern char** environ;

namespace {

const char* const kVersion1[] = {
    "CREATE TABLE pcd_meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)",
    "INSERT INTO pcd_meta VALUES ('schema_version', '1')",
    "INSERT INTO pcd_meta VALUES ('schema_compatibility_version', '1')",
    "CREATE TABLE t (v TEXT)",
    nullptr,
};
const SqlStatementList kLists[] = {kVersion1, nullptr};

// Runs the sqlite3 shell on the file with sql and a short busy time-out; its
// exit status (0 when the statement committed).
int ShellWrite(const std::string& file, const std::string& sql)
{
    std::vector<std::string> argv = {"/usr/bin/sqlite3", "-bail", "-cmd", ".timeout 300", file, sql};
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct LockCase {
    const char* name;
    std::function<void(const std::string& folder, const std::string& file)> run;
};

void PrintTo(const LockCase& c, std::ostream* os)
{
    *os << c.name;
}

class SharedLocks : public TempRootTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(SharedLocks, AnotherWriterWaitsAndNoCommitIsLost)
{
    ASSERT_EQ(access("/usr/bin/sqlite3", X_OK), 0) << "the sqlite3 shell is part of the test tools";
    const std::string folder = MakeFolder("dbs");
    const std::string file = "shared.db";
    const std::string path = folder + "/" + file;
    {
        SqlDatabase made(folder, file, kLists, false, true, kSqlKindPayload);
        ASSERT_EQ(made.Status(), 0u);
    }
    SqlCloseIdleConnections();

    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN; INSERT INTO t VALUES ('ours')", nullptr, nullptr, nullptr), SQLITE_OK);

    GetParam().run(folder, file);

    const int shell = ShellWrite(path, "INSERT INTO t VALUES ('theirs');");
    const int commit = sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    SqlCloseIdleConnections();

    // With our lock in place the other writer cannot commit in between.
    EXPECT_NE(shell, 0) << "the other process wrote inside our transaction";
    EXPECT_EQ(commit, SQLITE_OK) << "our commit failed";
    RawDb check(path);
    EXPECT_EQ(check.Value("PRAGMA integrity_check"), "ok");
    const std::vector<std::string> rows = check.Rows("SELECT v FROM t ORDER BY v");
    if (commit == SQLITE_OK) {
        EXPECT_NE(std::find(rows.begin(), rows.end(), "ours"), rows.end()) << "our committed row is lost";
    }
    if (shell == 0) {
        EXPECT_NE(std::find(rows.begin(), rows.end(), "theirs"), rows.end()) << "their committed row is lost";
    }
}

INSTANTIATE_TEST_SUITE_P(
    WhileATransactionIsOpen, SharedLocks,
    ::testing::Values(LockCase{"FixingOwnershipAndModes",
                               [](const std::string& folder, const std::string& file) {
                                   FixDbOwnershipAndModes(folder, file, false);
                                   FixDbOwnershipAndModes(folder, file, true);
                               }},
                      LockCase{"ASecondHandleOfTheFile",
                               [](const std::string& folder, const std::string& file) {
                                   SqlDatabase second(folder, file, kLists, false, false, kSqlKindPayload);
                                   EXPECT_EQ(second.Status(), 0u);
                               }},
                      LockCase{"TheTurnsPreservedCopy",
                               [](const std::string& folder, const std::string& file) {
                                   {
                                       PreservedFile guard(FileSystemPath(folder + "/" + file), true);
                                       EXPECT_TRUE(FileSystemPath(folder + "/" + file + "_preserved").Exists());
                                   }
                                   EXPECT_FALSE(FileSystemPath(folder + "/" + file + "_preserved").Exists());
                               }}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

}  // namespace
