// The media-database pre-check over real files: a local media database, an
// install source's, and a payload database with user actions, below a
// private compat root.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "setup/engine/UIDriverSilentWorkflow.h"
#include "setup/model/MediaDB.h"
#include "setup/model/PDB.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"

namespace {

namespace fs = std::filesystem;

// Three SQLite databases are built in a throwaway folder, and the tests check what
// PreCheckMediaDBSync returns and logs about them. SetUp lets MediaDBOpen create the local one
// below ZCOMPAT_ROOT and copies that fresh file to the source's payloads folder, so both sides
// share one schema. Exec then adds rows with raw SQL, while the payload database is filled through
// the PDB calls. The logger keeps its text in memory, where the tests look for messages and for
// table lines rebuilt by Row. ZCOMPAT_ROOT must be set before the first database call and is
// process-wide, so TearDown clears it again.
void Exec(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // EXPECT rather than ASSERT, so the message is still freed and the database closed after a
    // failed statement. SQLite leaves the message null on success, hence the fallback text.
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << "\n" << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

std::string Row(const char* left, const char* right)
{
    char line[200];
    // The left cell is padded on its left and the right cell on its right, so two short cells give
    // 80 + 1 + 80 = 161 characters, which fit the buffer with the terminator.
    std::snprintf(line, sizeof line, "%80s|%-80s", left, right);
    return line;
}

class MediaPreCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/media-precheck-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("ZCOMPAT_ROOT", root.c_str(), 1);
        fs::create_directories(root + "/Library/Application Support");
        mediaFolder = root + "/source/payloads";
        fs::create_directories(mediaFolder);

        MediaDBHandle* local = nullptr;
        ASSERT_EQ(MediaDBOpen(&local), kSqlOk);
        // The handle was needed only to get the file made; it is closed before the copy so that no
        // open connection is left on the file being copied.
        MediaDBClose(local);
        localFile = root + "/Library/Application Support/Velmo/tesk/Media_db.db";
        ASSERT_TRUE(fs::exists(localFile));
        fs::copy_file(localFile, mediaFolder + "/Media_db.db");

        logger = LogFactory::GetLogger(LogFactory::GetInstanceList(), "media-precheck-test");
        ASSERT_NE(logger, nullptr);
        logger->SetLogFilePath(root + "/test.log");
        logger->SetMaxLevel(LogLevel::Debug);
        logger->capture = true;
        // Every test asks for the logger by the same name, so text kept from an earlier test could
        // satisfy a search in this one.
        logger->capturedText.clear();
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion ended SetUp early, and the logger may then still be
        // null.
        if (logger)
            logger->capture = false;
        unsetenv("ZCOMPAT_ROOT");
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::string root, mediaFolder, localFile;
    Logger* logger = nullptr;
};

// Payloads A to D of the source's suite P1. Only A counts: the local
// database gives it to product P0 alone (not the suite), the payload
// database knows it, and its dependencies changed. B's did not change (an
// empty family is no dependency); C belongs to the suite already; D is not
// installed.
TEST_F(MediaPreCheck, ReportsChangedDependenciesOfInstalledPayloadsOnly)
{
    // Both media databases get the same four payload rows, so they differ only in suites, suite
    // membership and dependencies.
    const std::string payloads =
        "INSERT INTO Payloads VALUES ('{A}','Suite','A','1','v'),('{B}','Suite','B','1','v'),"
        "('{C}','Suite','C','1','v'),('{D}','Suite','D','1','v');";
    Exec(localFile, payloads +
                        "INSERT INTO Suites VALUES ('P0','g','f','Old suite'),('P1','g','f','Suite');"
                        "INSERT INTO SuitePayloads VALUES ('P0','{A}'),('P0','{B}'),('P1','{C}');"
                        "INSERT INTO DependencyData VALUES ('{A}',NULL,'Requires','Suite','Old','1'),"
                        "('{A}',NULL,'Requires','Suite','Shared','1'),('{B}',NULL,'Requires','Suite','Same','1'),"
                        "('{C}',NULL,'Requires','Suite','Before','1');");
    // For {A}, Old has become New and Shared is gone. {B} keeps Same and gains just the row with
    // the empty family.
    Exec(mediaFolder + "/Media_db.db",
         payloads +
             "INSERT INTO Suites VALUES ('P1','g','f','Suite');"
             "INSERT INTO SuitePayloads VALUES ('P1','{A}'),('P1','{B}'),('P1','{C}'),('P1','{D}');"
             "INSERT INTO DependencyData VALUES ('{A}',NULL,'Requires','Suite','New','1'),"
             "('{B}',NULL,'Requires','Suite','Same','1'),('{B}',NULL,'Requires','','Ignored','1'),"
             "('{C}',NULL,'Requires','Suite','After','1'),('{D}',NULL,'Requires','Suite','Other','1');");
    PDBHandle* pdb = nullptr;
    ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
    // Leaving {D} out is what makes it not installed. The letter at code[1] builds the name, so
    // "{A}" becomes "Product A", as the DW051 line below expects.
    for (const char* code : {"{A}", "{B}", "{C}"})
        ASSERT_EQ(
            PDBAddPayload(pdb, code, "Suite", (std::string("Product ") + code[1]).c_str(), "1", "", nullptr, nullptr),
            kSqlOk);
    ASSERT_EQ(PDBAddUserAction(pdb, "P0", "installer"), kSqlOk);
    ASSERT_EQ(PDBAddUserAction(pdb, "P1", "installer"), kSqlOk);
    ASSERT_EQ(PDBClose(pdb), kSqlOk);

    EXPECT_EQ(PreCheckMediaDBSync(FileSystemPath(mediaFolder), logger), 2);
    const std::string& text = logger->capturedText;
    EXPECT_NE(text.find("DW051: Dependency of session payload {A} Suite Product A has changed."), std::string::npos)
        << text;
    for (const char* other : {"payload {B}", "payload {C}", "payload {D}"})
        EXPECT_EQ(text.find(other), std::string::npos) << other << "\n" << text;
    EXPECT_NE(text.find(Row("Installed payload", "Session payload")), std::string::npos) << text;
    EXPECT_NE(text.find(Row("Suite:Old", "Suite:New")), std::string::npos) << text;
    // An empty right cell is logged without its padding: the first 81 characters are the left cell
    // and the bar, and the line must end right there.
    EXPECT_NE(text.find(Row("Suite:Shared", "").substr(0, 81) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("End of Pre check media db sync. Exit code: 2"), std::string::npos);
    // Nothing was changed by the check.
    EXPECT_TRUE(fs::exists(localFile));
}

// SetUp has already created the local file, so it is removed here. MediaDBOpen creates a database
// that is not there, so a check that simply opened it would leave a new file behind.
TEST_F(MediaPreCheck, WithoutALocalDatabaseThereIsNothingToCompare)
{
    fs::remove(localFile);
    EXPECT_EQ(PreCheckMediaDBSync(FileSystemPath(mediaFolder), logger), 0);
    EXPECT_FALSE(fs::exists(localFile)) << "the check created the local database";
    EXPECT_NE(logger->capturedText.find("End of Pre check media db sync. Exit code: 0"), std::string::npos);
}

}  // namespace
