// Database folders and files: paths, folder creation, copies, ownership.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "db_test_support.h"
#include "setup/model/SqlDatabase.h"

namespace {

class SqlFilesTest : public TempRootTest {};

TEST(JoinDbPath, Cases)
{
    struct Case {
        std::string first, second;
        bool ok;
        std::string joined;
    } cases[] = {
        {"/a", "//b", true, "/a/b"},
        {"/a/", "b", true, "/a/b"},
        {"/a", "b", true, "/a/b"},
        {"/a", "", true, "/a"},
        {"/a/", "/", true, "/a/"},
        {"", "b", true, "/b"},
        {std::string(600, 'x'), std::string(500, 'y'), false, ""},
        {std::string(1000, 'x'), std::string(24, 'y'), true, std::string(1000, 'x') + "/" + std::string(24, 'y')},
    };
    for (const auto& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(JoinDbPath(c.first, c.second, out), c.ok) << c.first.size() << "+" << c.second.size();
        EXPECT_EQ(out, c.ok ? c.joined : std::string("unchanged"));
    }
}

TEST_F(SqlFilesTest, InstallerDataFolderIsBelowTheCompatRoot)
{
    std::string folder;
    ASSERT_TRUE(GetInstallerDataFolder(folder));
    EXPECT_EQ(folder, Root() + "/Library/Application Support/Velmo");
    EXPECT_FALSE(PathExists(folder));  // found, not created

    std::filesystem::remove(Root() + "/Library/Application Support");
    EXPECT_FALSE(GetInstallerDataFolder(folder));
}

TEST_F(SqlFilesTest, PathTests)
{
    std::string file = Root() + "/file";
    WriteFile(file, "x");
    ASSERT_EQ(symlink(Root().c_str(), (Root() + "/link").c_str()), 0);
    EXPECT_TRUE(PathExists(file));
    EXPECT_TRUE(IsPlainFile(file));
    EXPECT_FALSE(IsFolder(file));
    EXPECT_TRUE(IsFolder(Root()));
    EXPECT_FALSE(IsPlainFile(Root()));
    EXPECT_TRUE(IsFolder(Root() + "/link"));
    EXPECT_FALSE(PathExists(Root() + "/missing"));
}

TEST_F(SqlFilesTest, CreateFoldersMakesTheChainWithMode0775)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    mode_t old = umask(077);
    std::string deep = Root() + "/one/two/three";
    SqlResult r = CreateDbFolders(deep);
    umask(old);
    ASSERT_EQ(r, kSqlOk);
    for (const char* sub : {"/one", "/one/two", "/one/two/three"})
        EXPECT_EQ(ModeOf(Root() + sub), 0775u) << sub;
    EXPECT_EQ(CreateDbFolders(deep), kSqlOk);  // exists already
    EXPECT_EQ(CreateDbFolder(deep), kSqlOk);

    WriteFile(Root() + "/plain", "x");
    EXPECT_EQ(CreateDbFolders(Root() + "/plain"), kSqlIoError);
    EXPECT_EQ(CreateDbFolder(Root() + "/plain"), kSqlIoError);
    EXPECT_EQ(CreateDbFolders(Root() + "/plain/below"), kSqlIoError);
    EXPECT_EQ(CreateDbFolder(Root() + "/" + std::string(300, 'n')), kSqlInvalidArgument);
}

TEST_F(SqlFilesTest, CreateFolderAsNonRootIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    ASSERT_EQ(chmod(Root().c_str(), 0777), 0);
    std::string target = Root() + "/made-by-nobody";
    EXPECT_EQ(RunAsNobody([&] { return static_cast<int>(CreateDbFolder(target)); }), kSqlAccessDenied);
    EXPECT_EQ(RunAsNobody([&] { return static_cast<int>(CreateDbFolders(target + "/deeper")); }), kSqlAccessDenied);
    EXPECT_FALSE(PathExists(target));
    // an existing folder is fine for anyone
    EXPECT_EQ(RunAsNobody([&] { return static_cast<int>(CreateDbFolders(Root())); }), kSqlOk);
}

TEST_F(SqlFilesTest, CopyReplacesTargetWithMode0644)
{
    std::string source = Root() + "/source.db";
    std::string target = Root() + "/target.db";
    std::string content(100000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    WriteFile(source, content);
    ASSERT_EQ(chmod(source.c_str(), 0600), 0);
    WriteFile(target, "old and longer than nothing");

    ASSERT_TRUE(CopyDbFile(source, target));
    EXPECT_EQ(ReadFile(target), content);
    EXPECT_EQ(ModeOf(target), 0644u);
    // no working file left beside it
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(Root())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 3);  // Library, source.db, target.db
}

TEST_F(SqlFilesTest, CopyFailuresReportFalseAndKeepTheTarget)
{
    std::string source = Root() + "/source.db";
    WriteFile(source, "data");
    EXPECT_FALSE(CopyDbFile(Root() + "/missing.db", Root() + "/t.db"));
    EXPECT_FALSE(PathExists(Root() + "/t.db"));
    // target folder missing: the target cannot be opened
    EXPECT_FALSE(CopyDbFile(source, Root() + "/nofolder/t.db"));
    // source that cannot be read as a file
    std::string target = Root() + "/kept.db";
    WriteFile(target, "kept");
    EXPECT_FALSE(CopyDbFile(Root() + "/Library", target));
    EXPECT_EQ(ReadFile(target), "kept");
}

TEST_F(SqlFilesTest, CopyOverALinkReplacesTheLinkNotItsTarget)
{
    std::string source = Root() + "/source.db";
    std::string victim = Root() + "/victim";
    std::string target = Root() + "/target.db";
    WriteFile(source, "new");
    WriteFile(victim, "secret");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
    ASSERT_TRUE(CopyDbFile(source, target));
    EXPECT_EQ(ReadFile(victim), "secret");
    EXPECT_EQ(ModeOf(victim), 0600u);
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));
}

// Root takes over a file of another owner only where that owner cannot
// rename it away between the check and the change: in a folder only root
// writes. In one everybody writes (the cache's), another owner's file keeps
// its owner and mode, and only root's own gets the group and mode.
TEST_F(SqlFilesTest, FixOwnershipAndModes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    struct Case {
        const char* name;
        bool groupWritable;
        uid_t fileOwner;
        mode_t folderMode, fileMode;
        uid_t ownerAfter;
        gid_t groupAfter;
        mode_t fileModeAfter;
    } cases[] = {
        {"root-only folder, another owner's file", false, 65534, 0755, 0644, 0, 80, 0644},
        {"root-only folder, root's file", false, 0, 0755, 0644, 0, 80, 0644},
        {"shared folder, another owner's file", true, 65534, 01777, 0666, 65534, 65534, 0640},
        {"shared folder, root's file", true, 0, 01777, 0666, 0, 80, 0666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = MakeFolder(std::string(c.groupWritable ? "gw-" : "plain-") + std::to_string(c.fileOwner));
        std::string file = folder + "/x.db";
        WriteFile(file, "x");
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
        EXPECT_EQ(FixDbOwnershipAndModes(folder, "x.db", c.groupWritable), kSqlOk);
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 80u);
        EXPECT_EQ(ModeOf(folder), c.folderMode);
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.ownerAfter);
        EXPECT_EQ(st.st_gid, c.groupAfter);
        EXPECT_EQ(ModeOf(file), c.fileModeAfter);
    }
    // missing pieces are skipped
    EXPECT_EQ(FixDbOwnershipAndModes(Root() + "/missing", "x.db", false), kSqlOk);
}

// Root makes a file in a folder every user writes (the cache's) only where
// no one else can move it: the folder must be root's, is made sticky first
// when others could already write it, and a folder of another owner is left
// as it is, with no file made.
TEST_F(SqlFilesTest, SettleSharedFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        uid_t fileOwner;  // of a file already at the name; 1 for none
        SqlResult result;
    } cases[] = {
        {"root's, others write it, not sticky", 0, 0, 0777, 1, kSqlOk},
        {"root's, only root writes it (a new one)", 0, 0, 0755, 1, kSqlOk},
        {"root's and sticky, of another group", 0, 12345, 01777, 1, kSqlOk},
        {"root's, with another owner's file there", 0, 80, 0777, 12345, kSqlOk},
        {"another user's, others write it", 12345, 12345, 0777, 1, kSqlAccessDenied},
        {"nobody's and sticky", 65534, 65534, 01777, 1, kSqlAccessDenied},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = MakeFolder("shared-" + std::to_string(n++));
        const std::string file = folder + "/x.db";
        if (c.fileOwner != 1) {
            WriteFile(file, "theirs");
            ASSERT_EQ(chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
            ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        }
        ASSERT_EQ(chown(folder.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
        std::string why;
        EXPECT_EQ(SettleSharedDbFolder(folder, "x.db", why), c.result);
        struct stat st;
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        if (c.result != kSqlOk) {
            EXPECT_NE(why.find("is owned by user " + std::to_string(c.owner) + ", not by root"), std::string::npos)
                << why;
            EXPECT_EQ(st.st_uid, c.owner) << "taken over";
            EXPECT_EQ(st.st_gid, c.group);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_NE(lstat(file.c_str(), &st), 0) << "a file was made";
            continue;
        }
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 80u);
        EXPECT_EQ(st.st_mode & 07777, 01777u);
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, c.fileOwner != 1 ? c.fileOwner : 0u);
        EXPECT_EQ(st.st_mode & 07777, c.fileOwner != 1 ? 0640u : 0666u);
    }
    std::string why;
    ASSERT_EQ(symlink(MakeFolder("real").c_str(), (Root() + "/linked").c_str()), 0);
    const mode_t before = ModeOf(Root() + "/real");
    EXPECT_EQ(SettleSharedDbFolder(Root() + "/linked", "x.db", why), kSqlAccessDenied);
    EXPECT_EQ(ModeOf(Root() + "/real"), before);
    EXPECT_FALSE(PathExists(Root() + "/real/x.db"));

    // Beside it, a group-writable file is made only in a folder of root's
    // that is sticky or that no one else writes.
    const std::string open = MakeFolder("open");
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    CreateDbFile(open, "x.db", true);
    EXPECT_FALSE(PathExists(open + "/x.db"));
    ASSERT_EQ(chmod(open.c_str(), 01777), 0);
    CreateDbFile(open, "x.db", true);
    EXPECT_EQ(ModeOf(open + "/x.db"), 0666u);
}

TEST_F(SqlFilesTest, FixNeverFollowsLinks)
{
    std::string outside = MakeFolder("outside");
    std::string victimFile = outside + "/victim";
    WriteFile(victimFile, "secret");
    ASSERT_EQ(chmod(victimFile.c_str(), 0600), 0);
    ASSERT_EQ(chmod(outside.c_str(), 0700), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(victimFile.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(outside.c_str(), 65534, 65534), 0);
    }

    std::string folder = MakeFolder("db");
    ASSERT_EQ(symlink(victimFile.c_str(), (folder + "/x.db").c_str()), 0);
    EXPECT_EQ(FixDbOwnershipAndModes(folder, "x.db", true), kSqlOk);
    // a linked folder is left alone too
    ASSERT_EQ(symlink(outside.c_str(), (Root() + "/linkfolder").c_str()), 0);
    EXPECT_EQ(FixDbOwnershipAndModes(Root() + "/linkfolder", "victim", true), kSqlOk);

    struct stat st;
    ASSERT_EQ(stat(victimFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 65534u);
        ASSERT_EQ(stat(victimFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
    }
    EXPECT_EQ(ModeOf(folder), 01777u);  // the real folder itself is fixed
}

// A hard link is a second name of someone else's file: neither its owner nor
// its mode changes, even in the world-writable variant.
TEST_F(SqlFilesTest, FixLeavesAHardLinkedFileAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file away";
    std::string victim = MakeFolder("outside") + "/victim";
    WriteFile(victim, "secret");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(chown(victim.c_str(), 65534, 65534), 0);
    std::string folder = MakeFolder("cache");
    ASSERT_EQ(link(victim.c_str(), (folder + "/x.db").c_str()), 0);

    EXPECT_EQ(FixDbOwnershipAndModes(folder, "x.db", true), kSqlOk);
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(ModeOf(folder), 01777u);

    // A file of root's own with a second name is left alone as well; once
    // it is the only name again, it is fixed as usual.
    ASSERT_EQ(chown(victim.c_str(), 0, 0), 0);
    EXPECT_EQ(FixDbOwnershipAndModes(folder, "x.db", true), kSqlOk);
    EXPECT_EQ(ModeOf(folder + "/x.db"), 0600u);
    ASSERT_EQ(unlink(victim.c_str()), 0);
    EXPECT_EQ(FixDbOwnershipAndModes(folder, "x.db", true), kSqlOk);
    EXPECT_EQ(ModeOf(folder + "/x.db"), 0666u);
}

}  // namespace
