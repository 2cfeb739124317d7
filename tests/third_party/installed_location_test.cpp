// Installed-location search and relocation over a real payload database and
// product-configuration database on a private compat root, with the moved
// application's folders made for real.
#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "setup/engine/InstalledLocation.h"
#include "setup/model/PCD.h"
#include "setup/model/PDB.h"
#include "setup/platform/LogAppender.h"
#include "tests/files_logging/TestDir.h"
#include "tests/sql/db_test_support.h"

namespace {

namespace fs = std::filesystem;

// Collects the messages so that a test can tell which branch of the search was taken, even where
// two branches return the same result.
class RecordingLog : public LogAppender {
public:
    void Log(int level, const std::string& text) override { entries.emplace_back(level, text); }
    // The whole message has to match, including trailing spaces, and the level is ignored. Part of
    // a message is not found.
    bool Has(const std::string& text) const
    {
        for (const auto& entry : entries)
            if (entry.second == text)
                return true;
        return false;
    }
    std::vector<std::pair<int, std::string>> entries;
};

// Two databases hold a configuration path for the same payload code: the payload database has the
// one recorded at installation, the product-configuration database the one the application wrote
// later. The tests make the two differ to imitate a moved application.
class InstalledLocation : public TempRootTest {
protected:
    // A payload recorded with the values of domain 0.
    void Record(const std::string& code, const std::vector<std::pair<std::string, std::string>>& values)
    {
        PDBHandle* pdb = nullptr;
        ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
        ASSERT_EQ(PDBAddPayload(pdb, code.c_str(), "Suite", "Foo", "1.0", "sig", nullptr, nullptr), kSqlOk);
        for (const auto& [key, value] : values)
            ASSERT_EQ(PDBSetPayloadValue(pdb, code.c_str(), kPDBPayloadDomain, key.c_str(), value.c_str()), kSqlOk);
        ASSERT_EQ(PDBClose(pdb), kSqlOk);
    }
    std::string Value(const std::string& code, const char* key)
    {
        PDBHandle* pdb = nullptr;
        EXPECT_EQ(PDBOpen(&pdb), kSqlOk);
        const char* value = nullptr;
        std::string text = "<none>";
        if (PDBGetPayloadValue(pdb, code.c_str(), kPDBPayloadDomain, key, &value) == kSqlOk && value)
            text = value;
        PDBClose(pdb);
        return text;
    }
    // The configuration path the application recorded itself.
    void RecordCurrentConfig(const std::string& code, const std::string& path)
    {
        PCDHandle* pcd = nullptr;
        ASSERT_EQ(PCDOpen(&pcd), kSqlOk);
        // The key has the same name as the one in the payload database, so the two paths differ by
        // database and not by key.
        ASSERT_EQ(PCDSetDomainValue(pcd, 1, code.c_str(), "KVXConfigPath", path.c_str()), kSqlOk);
        ASSERT_EQ(PCDClose(pcd), kSqlOk);
    }
    // A configuration file below a bundle in `folder`.
    std::string MakeConfig(const std::string& folder)
    {
        // The install root computed from this path is the given folder itself, since the root is
        // the folder that holds the bundle. The tests rely on this when they name the location
        // they expect.
        const std::string path = folder + "/Foo.app/Contents/Resources/KVX/a.xml";
        fs::create_directories(fs::path(path).parent_path());
        WriteText(path, "<Configuration/>");
        return path;
    }
    std::string Apps() const { return Root() + "/Applications"; }
};

// A comparison of plain text would accept "/Applications/FooBar" as lying below
// "/Applications/Foo"; comparing components does not, since "FooBar" is not "Foo". Doubled and
// trailing slashes do not count, and a relative path does not match an absolute folder. The rest
// keeps its leading slash, as in "/Foo.app/x".
TEST(InstalledLocationPaths, BelowComparesWholeComponents)
{
    struct Case {
        std::string path, folder;
        bool below;
        std::string rest;
    } cases[] = {
        {"/Applications/Foo/Foo.app/x", "/Applications/Foo", true, "/Foo.app/x"},
        {"/Applications/Foo/", "/Applications/Foo", true, ""},
        {"/Applications//Foo/a", "/Applications/Foo/", true, "/a"},
        {"/Applications/FooBar/Foo.app/x", "/Applications/Foo", false, ""},
        {"/Volumes/X/Applications/Foo/a", "/Applications/Foo", false, ""},
        {"/Applications", "/Applications/Foo", false, ""},
        {"Applications/Foo/a", "/Applications/Foo", false, ""},
        {"", "/Applications", false, ""},
    };
    for (const Case& c : cases) {
        // The starting text differs from every expected rest, so the case that expects an empty
        // rest also proves that the output was written. After a false result the rest is not
        // checked.
        std::string rest = "untouched";
        EXPECT_EQ(GetPathBelow(c.path, c.folder, rest), c.below) << c.path << " in " << c.folder;
        if (c.below) {
            EXPECT_EQ(rest, c.rest) << c.path;
        }
    }
    // The bundle and everything inside it are dropped: "/A/Bar/Foo.app/..." gives "/A/Bar".
    EXPECT_EQ(GetKVXInstallRoot(FileSystemPath("/A/Bar/Foo.app/Contents/Resources/KVX/a.xml")).GetString(), "/A/Bar");
}

// The recorded folder changes in every case, the configuration path just where it lies below the
// old folder. In the first case "/Foo.app/Contents/Resources/KVX/a.xml" remains after
// "/Applications/Foo" and is put behind "/Apps/Moved". In the third, "/Foo" occurs in the middle
// of the path and must not be replaced. The last joins "/" and "/a.xml" without doubling the
// slash.
TEST_F(InstalledLocation, RelocationMovesTheConfigurationPathOnlyWhenItLiesBelowTheOldFolder)
{
    struct Case {
        std::string installDir, config, newDir;
        std::string expectedConfig;
    } cases[] = {
        {"/Applications/Foo", "/Applications/Foo/Foo.app/Contents/Resources/KVX/a.xml", "/Apps/Moved",
         "/Apps/Moved/Foo.app/Contents/Resources/KVX/a.xml"},
        {"/Applications/Foo", "/Applications/FooBar/Foo.app/Contents/Resources/KVX/a.xml", "/Apps/Moved",
         "/Applications/FooBar/Foo.app/Contents/Resources/KVX/a.xml"},
        {"/Foo", "/Volumes/Disc/Foo/Foo.app/Contents/Resources/KVX/a.xml", "/Bar",
         "/Volumes/Disc/Foo/Foo.app/Contents/Resources/KVX/a.xml"},
        {"/Applications/Foo/", "/Applications/Foo/a.xml", "/", "/a.xml"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case has a code of its own, "{P0}" to "{P3}", because all of them share one
        // database.
        const std::string code = "{P" + std::to_string(n++) + "}";
        Record(code, {{"INSTALLDIR", c.installDir}, {"KVXConfigPath", c.config}});
        bool updated = false;
        EXPECT_EQ(RelocatePayloadInstallDir(code, "", FileSystemPath(c.newDir), nullptr, updated), 0) << code;
        EXPECT_TRUE(updated);
        EXPECT_EQ(Value(code, "INSTALLDIR"), c.newDir) << code;
        EXPECT_EQ(Value(code, "KVXConfigPath"), c.expectedConfig) << code;
    }
}

// Without an old folder there is nothing to compare the configuration path with, so the call
// returns 1 and must not store even the new folder.
TEST_F(InstalledLocation, RelocationWithoutARecordedFolderWritesNothing)
{
    Record("{P}", {{"KVXConfigPath", "/Applications/Foo/a.xml"}});
    // Starts as true so that the check below proves the call resets it.
    bool updated = true;
    EXPECT_EQ(RelocatePayloadInstallDir("{P}", "", FileSystemPath("/New"), nullptr, updated), 1);
    EXPECT_FALSE(updated);
    EXPECT_EQ(Value("{P}", "INSTALLDIR"), "<none>");
    EXPECT_EQ(Value("{P}", "KVXConfigPath"), "/Applications/Foo/a.xml");
}

// The file is really created here, and its existence alone settles the search: no current path is
// recorded in the product-configuration database for this payload.
TEST_F(InstalledLocation, ARecordedConfigurationFileThatStillExistsKeepsTheRecordedFolder)
{
    const std::string config = MakeConfig(Apps() + "/Foo");
    Record("{P}", {{"INSTALLDIR", Apps() + "/Foo"}, {"KVXConfigPath", config}});
    RecordingLog log;
    bool changed = true;
    FileSystemPath folder;
    EXPECT_TRUE(LocatePayloadInstallDir("{P}", &log, changed, folder));
    EXPECT_FALSE(changed);
    EXPECT_EQ(folder.GetString(), Apps() + "/Foo");
    EXPECT_TRUE(log.Has("File Exists: " + config));
    EXPECT_TRUE(log.Has("Located the INSTALLDIR for payload '{P}' : '" + Apps() + "/Foo'"));
}

// The search compares how deep the recorded bundle lay below the recorded folder and applies that
// to the current place. In the second case the bundle's folder "/Suite/Foo" is one level below
// "/Suite", so the current "/Moved/Foo" is also taken one level up, to "/Moved".
TEST_F(InstalledLocation, AMovedApplicationIsFoundThroughItsCurrentConfigurationPath)
{
    struct Case {
        std::string recordedDir;     // below Apps()
        std::string recordedBundle;  // folder holding Foo.app when it was installed
        std::string movedBundle;     // folder holding Foo.app now
        std::string expected;        // located folder; empty: not located
    } cases[] = {
        // Moved as a whole: the old root is the recorded folder at once.
        {"/Foo", "/Foo", "/Bar", "/Bar"},
        // The bundle one level below the recorded folder: the walk goes up once.
        {"/Suite", "/Suite/Foo", "/Moved/Foo", "/Moved"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string code = "{M" + std::to_string(n++) + "}";
        // This path is recorded but not created on disk, which is what makes the search go on to
        // the application's current path.
        const std::string recordedConfig = Apps() + c.recordedBundle + "/Foo.app/Contents/Resources/KVX/a.xml";
        Record(code, {{"INSTALLDIR", Apps() + c.recordedDir}, {"KVXConfigPath", recordedConfig}});
        RecordCurrentConfig(code, MakeConfig(Apps() + c.movedBundle));
        RecordingLog log;
        bool changed = false;
        FileSystemPath folder;
        ASSERT_TRUE(LocatePayloadInstallDir(code, &log, changed, folder)) << code;
        EXPECT_TRUE(changed);
        EXPECT_EQ(folder.GetString(), Apps() + c.expected);
        EXPECT_TRUE(log.Has("File does not exist at: " + recordedConfig));
        EXPECT_TRUE(log.Has("Computed INSTALLDIR using PCD method for payload : " + code +
                            " moved to new location : " + Apps() + c.expected));
        // Folders left by one case must not be there for the next, which uses the same root.
        fs::remove_all(Apps());
    }
}

TEST_F(InstalledLocation, TheConfigurationSearchRefusesPathsOutsideTheRecordedFolder)
{
    // "Foo" as text inside "FooBar": not below the recorded folder.
    const std::string recorded = Apps() + "/FooBar/Foo.app/Contents/Resources/KVX/a.xml";
    Record("{P}", {{"INSTALLDIR", Apps() + "/Foo"}, {"KVXConfigPath", recorded}});
    // The current file exists, so a search that wrongly accepted the recorded path would have a
    // new location to report.
    RecordCurrentConfig("{P}", MakeConfig(Apps() + "/Elsewhere"));
    RecordingLog log;
    bool changed = true;
    FileSystemPath folder;
    EXPECT_FALSE(LocatePayloadInstallDir("{P}", &log, changed, folder));
    EXPECT_FALSE(changed);
    // The folder is filled in although the call returned false, so callers must go by the result
    // and not by whether the folder is empty.
    EXPECT_EQ(folder.GetString(), Apps() + "/Foo") << "the recorded folder stays";
    EXPECT_TRUE(log.Has("Cannot determine relative KVX file path "));
    EXPECT_FALSE(log.Has("New Install root : " + Apps() + "/Elsewhere"));
}

// A current path inside the trash does not count as a new location. It is recorded as text, with
// no file made there, and the recorded folder is still handed back with the false result.
TEST_F(InstalledLocation, AnApplicationDraggedToTheTrashIsNotLocated)
{
    const std::string recorded = Apps() + "/Foo/Foo.app/Contents/Resources/KVX/a.xml";
    Record("{P}", {{"INSTALLDIR", Apps() + "/Foo"}, {"KVXConfigPath", recorded}});
    RecordCurrentConfig("{P}", Root() + "/.Trash/x/Foo.app/Contents/Resources/KVX/a.xml");
    RecordingLog log;
    bool changed = false;
    FileSystemPath folder;
    EXPECT_FALSE(LocatePayloadInstallDir("{P}", &log, changed, folder));
    EXPECT_EQ(folder.GetString(), Apps() + "/Foo");
    EXPECT_TRUE(log.Has("Application could not be located. Assuming drag to trash."));

    // Without any value of its own the application is not searched for.
    Record("{Q}", {{"INSTALLDIR", Apps() + "/Foo"}, {"KVXConfigPath", recorded}});
    // "{Q}" has the same payload values as "{P}" but nothing in the product-configuration
    // database. Both fail to be located, and the message is what tells the two reasons apart.
    RecordingLog second;
    EXPECT_FALSE(LocatePayloadInstallDir("{Q}", &second, changed, folder));
    EXPECT_TRUE(second.Has("Failed to get updated install root"));
}

// With no configuration path there is nothing to check against the disk, so the recorded folder is
// accepted even though it was not created here. A payload without a recorded folder still fails.
TEST_F(InstalledLocation, APayloadWithoutAConfigurationPathOrProxyIsAssumedInstalled)
{
    Record("{P}", {{"INSTALLDIR", Apps() + "/Foo"}});
    RecordingLog log;
    bool changed = true;
    FileSystemPath folder;
    EXPECT_TRUE(LocatePayloadInstallDir("{P}", &log, changed, folder));
    EXPECT_FALSE(changed);
    EXPECT_EQ(folder.GetString(), Apps() + "/Foo");
    EXPECT_TRUE(log.Has("Unable to locate INSTALLDIR from Media_db. Assuming installed."));

    // A separate log keeps the messages of the first call from satisfying the check for the
    // second.
    RecordingLog none;
    EXPECT_FALSE(LocatePayloadInstallDir("{UNKNOWN}", &none, changed, folder));
    EXPECT_TRUE(none.Has("Failed to get INSTALLDIR from PDB for {UNKNOWN}"));
    // A null log is allowed and logs nothing.
    EXPECT_TRUE(LocatePayloadInstallDir("{P}", nullptr, changed, folder));
}

}  // namespace
