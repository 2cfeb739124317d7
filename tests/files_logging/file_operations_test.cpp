/*
 * Exercises FileSystemPath and its free companions on a real file system: each test builds a small
 * tree in a TestDir, makes the call and then compares modes, owners, links and contents. Results
 * are mostly read back with plain POSIX calls through StatOf, PathExists and ReadText, so the
 * checks do not lean on the class being tested. Ownership needs root; without it a test either
 * skips or drops its owner checks. RunAsNobody and the FIFO test fork, since a changed uid or a
 * blocked read must not affect the test process itself.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "setup/platform/FileOperations.h"
#include "setup/platform/FileSystemPath.h"
#include "tests/files_logging/TestDir.h"

namespace {

bool IsRoot()
{
    // The effective uid becomes the owner of newly made files, so the owner checks depend on it
    // and not on the real uid.
    return ::geteuid() == 0;
}

struct stat StatOf(const std::string& path)
{
    // Zeroed first, so a path that cannot be examined comes back with mode 0 and size 0. S_ISDIR,
    // S_ISREG and S_ISLNK are then false, and a type check fails instead of reading stack garbage.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

void MakeFolder(const std::string& path, mode_t mode = 0755)
{
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    // mkdir filters its mode through the umask, chmod does not. With umask 022 a requested 0777
    // would come out of mkdir as 0755, and the tests need the exact mode.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Runs `body` in a child process as uid/gid 65534; its return value is the
// child's exit status.
int RunAsNobody(const std::function<int()>& body)
{
    // Two results are reserved: 100 when the child could not change its ids, and -1 when the fork
    // or wait failed or a signal ended the child. Bodies here return 0 or 1, so neither can be
    // mistaken for their answer.
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group must change first: once the uid is no longer root, setgid would be refused.
        // The child leaves through _exit, so it never returns into the test, where its copy of
        // TestDir would delete the folder the parent still uses.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Lets uid 65534 into the test folder.
void OpenToEveryone(const TestDir& dir)
{
    // mkdtemp creates the folder with mode 0700, which would stop the child at the first path
    // component.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
}

// Sets the umask for one scope and puts the old one back even when an ASSERT leaves the test
// early. The umask belongs to the whole process, so a leftover value would change the modes seen
// by later tests.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskScope() { ::umask(old_); }

private:
    mode_t old_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Creating folders

TEST(CreateDirectoryTest, InheritSetsTheModeExplicitlyAndTakesTheParentsOwner)
{
    TestDir dir;
    std::string parent = dir / "parent";
    MakeFolder(parent);
    if (IsRoot()) {
        ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
    }
    // A fixed mask makes the expected modes independent of the shell that started the tests.
    UmaskScope mask(022);

    struct Case {
        const char* name;
        mode_t mode;
        bool inherit;
        mode_t expectedMode;
        bool ownerFromParent;
    };
    // The first two cases expect the exact mode, untouched by the umask. The plain ones go through
    // it: 0775 and 0777 both lose the bits in 022 and end as 0755, and the owner stays the caller.
    const Case cases[] = {
        {"inherit0775", 0775, true, 0775, true},
        {"inherit0700", 0700, true, 0700, true},
        {"plain0775", 0775, false, 0755, false},
        {"plain0777", 0777, false, 0755, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = parent + "/" + c.name;
        ASSERT_TRUE(FileSystemPath(path).CreateDirectory(c.mode, c.inherit));
        struct stat st = StatOf(path);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask 07777 drops the file type but keeps the set-id and sticky bits, so an
        // unexpected special bit fails the comparison too.
        EXPECT_EQ(st.st_mode & 07777, c.expectedMode);
        if (IsRoot()) {
            uid_t expectedOwner = c.ownerFromParent ? 65534 : ::geteuid();
            EXPECT_EQ(st.st_uid, expectedOwner);
            EXPECT_EQ(st.st_gid, c.ownerFromParent ? 65534u : ::getegid());
        }
    }
}

TEST(CreateDirectoryTest, FailsWhenThePathExistsOrHasNoParent)
{
    TestDir dir;
    std::string file = dir / "file";
    WriteText(file, "x");
    EXPECT_FALSE(FileSystemPath(dir.path()).CreateDirectory(0755, true));
    EXPECT_FALSE(FileSystemPath(file).CreateDirectory(0755, true));
    // Two ways to lack a parent: here the middle folder is missing, and in the next check the
    // middle component is a regular file.
    EXPECT_FALSE(FileSystemPath(dir / "missing/child").CreateDirectory(0755, true));
    EXPECT_FALSE(FileSystemPath(dir / "file/child").CreateDirectory(0755, false));
    // The size is still the one byte written above, so the refused calls did not truncate the
    // file.
    EXPECT_EQ(StatOf(file).st_size, 1);
}

TEST(CreateDirectoryTest, ParentThatIsALinkKeepsOurOwner)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to give the parent another owner";
    TestDir dir;
    std::string real = dir / "real";
    MakeFolder(real);
    ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
    std::string link = dir / "link";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    // The parent is named through a link whose target belongs to 65534. The mode is still applied
    // exactly, but the owner is not taken over: the new folder stays with uid 0.
    ASSERT_TRUE(FileSystemPath(link + "/made").CreateDirectory(0750, true));
    struct stat st = StatOf(real + "/made");
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST(CreateDirectoryTest, ModeWithoutReadAccessForAnOrdinaryUser)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to start a child as another user";
    TestDir dir;
    OpenToEveryone(dir);
    std::string home = dir / "home";
    MakeFolder(home);
    // The child needs write access to home, and as its owner it also gives the inherited owner a
    // value that an ordinary user is allowed to set.
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    std::string path = home + "/writeonly";
    int status = RunAsNobody([&] {
        ::umask(022);
        // Mode 0330 gives the owner write and search access but no read access, so code that
        // reopens the new folder for reading would fail here. Root bypasses such checks, hence the
        // child. Umask 022 alone would leave 0310, so the expected 0330 also shows that the mode
        // is set explicitly.
        return FileSystemPath(path).CreateDirectory(0330, true) ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    struct stat st = StatOf(path);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0330u);
    EXPECT_EQ(st.st_uid, 65534u);
}

TEST(CreateDirectoriesTest, CreatesTheChainWithModeAndOwner)
{
    TestDir dir;
    std::string top = dir / "top";
    MakeFolder(top);
    if (IsRoot()) {
        ASSERT_EQ(::chown(top.c_str(), 65534, 65534), 0);
    }
    // This mask would turn 0775 into 0700 if the mode were left to mkdir alone.
    UmaskScope mask(077);
    std::string deep = top + "/a/b/c";
    ASSERT_TRUE(FileSystemPath(deep).CreateDirectoriesDefault());
    // Each level is checked because the owner has to travel down the chain: a takes it from top, b
    // from a, and c from b.
    for (const std::string& level : {top + "/a", top + "/a/b", deep}) {
        SCOPED_TRACE(level);
        struct stat st = StatOf(level);
        ASSERT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0775u);
        if (IsRoot()) {
            EXPECT_EQ(st.st_uid, 65534u);
        }
    }
    // A chain that is already there counts as success.
    EXPECT_TRUE(FileSystemPath(deep).CreateDirectories(0700, true));
}

TEST(CreateDirectoriesTest, ExistingFileIsAcceptedAndAFileInTheWayFails)
{
    TestDir dir;
    std::string file = dir / "file";
    WriteText(file, "data");
    // Success means that something exists at the path, not that it is a folder. A caller who needs
    // a folder has to check the type.
    EXPECT_TRUE(FileSystemPath(file).CreateDirectories(0755, true));
    EXPECT_TRUE(S_ISREG(StatOf(file).st_mode));
    // A regular file in the middle of the chain cannot hold children, so the call fails and must
    // leave nothing behind.
    EXPECT_FALSE(FileSystemPath(file + "/x/y").CreateDirectories(0755, true));
    EXPECT_FALSE(PathExists(file + "/x"));
}

// ---------------------------------------------------------------------------
// Removing trees

TEST(RemoveAllTest, LinksInsideTheTreeAreRemovedAsLinks)
{
    TestDir dir;
    std::string outside = dir / "outside";
    MakeFolder(outside);
    WriteText(outside + "/keep.txt", "precious");
    MakeFolder(outside + "/sub");
    WriteText(outside + "/sub/deep.txt", "precious too");

    std::string tree = dir / "tree";
    MakeFolder(tree);
    MakeFolder(tree + "/inner");
    WriteText(tree + "/inner/file", "x");
    // Links sit at both the top and a nested level, because the walk has to treat them the same at
    // each depth. A walk that followed one would delete keep.txt and sub/deep.txt outside the
    // tree.
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/to-outside").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/inner/also-outside").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(), (tree + "/to-file").c_str()), 0);
    // A dangling link has no target to examine, yet its name must go, or the folder that holds it
    // could not be removed.
    ASSERT_EQ(::symlink("/nonexistent/target", (tree + "/dangling").c_str()), 0);

    EXPECT_TRUE(FileSystemPath(tree).RemoveAll());
    EXPECT_FALSE(PathExists(tree));
    EXPECT_EQ(ReadText(outside + "/keep.txt"), "precious");
    EXPECT_EQ(ReadText(outside + "/sub/deep.txt"), "precious too");
}

TEST(RemoveAllTest, ALinkAtTheTopIsNotFollowed)
{
    TestDir dir;
    std::string outside = dir / "outside";
    MakeFolder(outside);
    WriteText(outside + "/keep.txt", "precious");
    std::string link = dir / "link";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);

    // The call reports true and the target keeps its contents. Whether the link itself disappears
    // is not pinned down here.
    EXPECT_TRUE(FileSystemPath(link).RemoveAll());
    EXPECT_EQ(ReadText(outside + "/keep.txt"), "precious");
    EXPECT_TRUE(PathExists(outside));
}

TEST(RemoveAllTest, MissingPathOrFileIsLeftAloneAndReportsTrue)
{
    TestDir dir;
    std::string file = dir / "file";
    WriteText(file, "x");
    // RemoveAll works on folders: a regular file is left in place and still gives true. Single
    // files are removed with Remove.
    EXPECT_TRUE(FileSystemPath(file).RemoveAll());
    EXPECT_TRUE(PathExists(file));
    EXPECT_TRUE(FileSystemPath(dir / "missing").RemoveAll());
    EXPECT_TRUE(FileSystemPath("").RemoveAll());
}

TEST(RemoveAllTest, AnEntryThatCannotBeRemovedKeepsItsFolders)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to set up a tree another user cannot empty";
    TestDir dir;
    OpenToEveryone(dir);
    std::string tree = dir / "tree";
    // The tree itself is open to the child and owned by it, so the one obstacle is the locked
    // folder. Unlinking needs write access to the folder that holds the file, and 0755 under root
    // denies that to uid 65534.
    MakeFolder(tree, 0777);
    ASSERT_EQ(::chown(tree.c_str(), 65534, 65534), 0);
    // A root-owned folder whose file uid 65534 may not unlink.
    std::string locked = tree + "/locked";
    MakeFolder(locked, 0755);
    WriteText(locked + "/file", "x");

    int status = RunAsNobody([&] { return FileSystemPath(tree).RemoveAll() ? 0 : 1; });
    // Exit status 0 means that RemoveAll returned true although the tree is still there. A caller
    // who must know whether everything went has to look at the path afterwards.
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(PathExists(locked + "/file"));
    EXPECT_TRUE(PathExists(tree));
}

// ---------------------------------------------------------------------------
// Listing, walking, reading

TEST(ListDirectoryTest, FullPathsWithoutDots)
{
    TestDir dir;
    WriteText(dir / "a", "");
    MakeFolder(dir / "b");
    // The stale entry proves that the list is replaced, not appended to.
    std::vector<FileSystemPath> entries{FileSystemPath("/stale")};
    ASSERT_TRUE(FileSystemPath(dir.path()).ListDirectory(entries));
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.GetString());
    // A directory listing has no guaranteed order, so both sides are compared sorted.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{dir / "a", dir / "b"}));

    EXPECT_FALSE(FileSystemPath(dir / "missing").ListDirectory(entries));
    // A failed listing empties the vector, so the two entries from the successful call do not
    // linger.
    EXPECT_TRUE(entries.empty());
}

namespace {

// Passed to the walk as its void* context: collects each call and steers the walk through the
// answers for two chosen paths.
struct WalkLog {
    std::vector<std::pair<std::string, std::uint32_t>> calls;
    std::string skip;  // answer 2 for this entry
    std::string stop;  // answer 1 for this entry
};

int RecordEntry(const FileSystemPath& entry, std::uint32_t flags, void* context)
{
    auto* log = static_cast<WalkLog*>(context);
    // Recorded before the answer is chosen, so the entry that stops or skips the walk appears in
    // the log as well. Answer 0 goes on, 1 ends the whole walk and 2 leaves out the contents of
    // the folder just announced.
    log->calls.emplace_back(entry.GetString(), flags);
    if (entry.GetString() == log->stop)
        return 1;
    if (entry.GetString() == log->skip)
        return 2;
    return 0;
}

}  // namespace

TEST(ForEachEntryTest, FoldersBeforeTheirContentsAndEndCallsAfter)
{
    TestDir dir;
    std::string a = dir / "A";
    MakeFolder(a);
    WriteText(a + "/x", "");
    WriteText(dir / "B", "");

    WalkLog log;
    EXPECT_EQ(FileSystemPath(dir.path()).ForEachEntry(RecordEntry, &log, true), 0);
    using Call = std::pair<std::string, std::uint32_t>;
    // A folder is reported twice when it is entered: with 0x80000000 before its contents and with
    // 0x80000001 after them. A plain file is reported once with 0, so A holding x gives three
    // calls.
    std::vector<Call> aPart = {{a, 0x80000000u}, {a + "/x", 0u}, {a, 0x80000001u}};
    std::vector<Call> bPart = {{dir / "B", 0u}};
    std::vector<Call> expected;
    // A and B come in the system's listing order.
    bool aFirst = !log.calls.empty() && log.calls.front().first == a;
    // The order of A and B is open, but the calls for A must stay together. The first recorded
    // call tells which of the two valid sequences to expect.
    for (const auto& part : aFirst ? std::vector{aPart, bPart} : std::vector{bPart, aPart})
        expected.insert(expected.end(), part.begin(), part.end());
    // The folder where the walk starts gets a closing call but no opening one.
    expected.emplace_back(dir.path(), 0x80000001u);
    EXPECT_EQ(log.calls, expected);
}

TEST(ForEachEntryTest, SkipStopAndFlatWalks)
{
    TestDir dir;
    std::string a = dir / "A";
    MakeFolder(a);
    WriteText(a + "/x", "");

    WalkLog skip;
    skip.skip = a;
    EXPECT_EQ(FileSystemPath(dir.path()).ForEachEntry(RecordEntry, &skip, true), 0);
    // Skipping A drops its closing call along with its contents. The starting folder is still
    // closed.
    EXPECT_EQ(skip.calls,
              (std::vector<std::pair<std::string, std::uint32_t>>{{a, 0x80000000u}, {dir.path(), 0x80000001u}}));

    WalkLog flat;
    EXPECT_EQ(FileSystemPath(dir.path()).ForEachEntry(RecordEntry, &flat, false), 0);
    // A flat walk gives the same calls as the skipping one: A is announced but not entered, so x
    // is missing and A has no closing call.
    EXPECT_EQ(flat.calls, skip.calls);

    WalkLog stop;
    stop.stop = a + "/x";
    // Answer 1 becomes the result of the walk. It ends at once, so neither A nor the starting
    // folder gets a closing call; a callback that frees something there must cope with that.
    EXPECT_EQ(FileSystemPath(dir.path()).ForEachEntry(RecordEntry, &stop, true), 1);
    EXPECT_EQ(stop.calls, (std::vector<std::pair<std::string, std::uint32_t>>{{a, 0x80000000u}, {a + "/x", 0u}}));

    WalkLog missing;
    // A missing folder gives 0 and no calls, the same result as a completed walk, so the return
    // value does not show whether anything was visited.
    EXPECT_EQ(FileSystemPath(dir / "missing").ForEachEntry(RecordEntry, &missing, true), 0);
    EXPECT_TRUE(missing.calls.empty());
}

TEST(ForEachEntryTest, LinksToFoldersAreNotEntered)
{
    TestDir dir;
    std::string outside = dir / "outside";
    MakeFolder(outside);
    WriteText(outside + "/secret", "");
    std::string walked = dir / "walked";
    MakeFolder(walked);
    ASSERT_EQ(::symlink(outside.c_str(), (walked + "/link").c_str()), 0);
    WalkLog log;
    FileSystemPath(walked).ForEachEntry(RecordEntry, &log, true);
    // The link is reported with flag 0, like a file, though its target is a folder. Nothing below
    // it shows up.
    EXPECT_EQ(log.calls,
              (std::vector<std::pair<std::string, std::uint32_t>>{{walked + "/link", 0u}, {walked, 0x80000001u}}));
}

TEST(ReadFileTest, WholeFilesEmptyFilesAndFailures)
{
    TestDir dir;
    // The length is given because of the embedded NUL; without it the string would end after
    // "bin". The 13 counts the NUL and the line feed.
    std::string content("bin\0ary\nbytes", 13);
    WriteText(dir / "data", content);
    WriteText(dir / "empty", "");
    ASSERT_EQ(::symlink((dir / "data").c_str(), (dir / "link").c_str()), 0);

    // Starts non-empty so that a read that appends would be noticed. The same vector is reused
    // below for the same reason.
    std::vector<std::uint8_t> data{1, 2, 3};
    ASSERT_TRUE(FileSystemPath(dir / "data").ReadFile(data));
    EXPECT_EQ(std::string(data.begin(), data.end()), content);
    // Reading follows a link at the end of the path, unlike copying a tree, which keeps links as
    // links.
    ASSERT_TRUE(FileSystemPath(dir / "link").ReadFile(data));
    EXPECT_EQ(std::string(data.begin(), data.end()), content);
    ASSERT_TRUE(FileSystemPath(dir / "empty").ReadFile(data));
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(FileSystemPath(dir / "missing").ReadFile(data));
}

TEST(ReadFileTest, FifosDevicesAndFoldersAreRefusedWithoutWaiting)
{
    TestDir dir;
    std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    MakeFolder(dir / "folder");
    // Opening a FIFO for reading normally waits for a writer, and /dev/null would pass for an
    // empty file. All three must be refused because they are not regular files.
    const std::string cases[] = {fifo, "/dev/null", dir / "folder"};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        // In a child, so that a read that blocks fails the test instead of
        // hanging it.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<std::uint8_t> data;
            ::_exit(FileSystemPath(path).ReadFile(data) ? 1 : 0);
        }
        int status = 0;
        pid_t done = 0;
        // WNOHANG returns 0 while the child is still running. Up to 300 rounds of 10 ms give it
        // about three seconds before it counts as blocked.
        for (int i = 0; i < 300 && done == 0; ++i) {
            done = ::waitpid(pid, &status, WNOHANG);
            if (done == 0)
                ::usleep(10000);
        }
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "ReadFile blocked";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        // The child turns the answer round: 0 means ReadFile refused the path, 1 means it claimed
        // success.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// ---------------------------------------------------------------------------
// Copying

TEST(CopyFileTest, CopiesDataModeAndDates)
{
    TestDir dir;
    std::string source = dir / "source";
    std::string big(100000, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values, NUL included, before it
    // repeats. Text-mode handling or a string cut at NUL would therefore show.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    WriteText(source, big);
    ASSERT_EQ(::chmod(source.c_str(), 0751), 0);
    // The first entry is the access time, the second the modification time. Both lie well in the
    // past, so a copy with a fresh date cannot match. They are set after the write, which would
    // itself renew the modification time.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    std::string dest = dir / "dest";
    ASSERT_TRUE(FileSystemPath(source).CopyFile(dest));
    EXPECT_EQ(ReadText(dest), big);
    struct stat st = StatOf(dest);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
}

TEST(CopyFileTest, ExistingDestinationMissingSourceAndFoldersFail)
{
    TestDir dir;
    WriteText(dir / "source", "new");
    WriteText(dir / "dest", "old");
    EXPECT_FALSE(FileSystemPath(dir / "source").CopyFile(dir / "dest"));
    // The old text shows that the destination was refused before it was truncated.
    EXPECT_EQ(ReadText(dir / "dest"), "old");

    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "dangling").c_str()), 0);
    // The dangling link occupies the destination name although nothing stands behind it. An
    // ordinary creating open would follow it and make the file elsewhere.
    EXPECT_FALSE(FileSystemPath(dir / "source").CopyFile(dir / "dangling"));
    EXPECT_FALSE(PathExists(dir / "elsewhere"));

    EXPECT_FALSE(FileSystemPath(dir / "missing").CopyFile(dir / "copy1"));
    // A copy that cannot start must not leave an empty destination, or a retry would then fail
    // because the name is taken.
    EXPECT_FALSE(PathExists(dir / "copy1"));
    MakeFolder(dir / "folder");
    EXPECT_FALSE(FileSystemPath(dir / "folder").CopyFile(dir / "copy2"));
    EXPECT_FALSE(PathExists(dir / "copy2"));
    EXPECT_FALSE(FileSystemPath(dir / "source").CopyFile(dir / "no/such/folder"));
}

TEST(CopyFileTest, SetIdBitsOnlySurviveWithTheSameOwner)
{
    if (!IsRoot())
        GTEST_SKIP() << "needs root to own files as another user";
    TestDir dir;
    struct Case {
        const char* name;
        uid_t uid;
        gid_t gid;
        mode_t mode;
        mode_t expected;
    };
    // The copy belongs to root, and each set-id bit survives only if its own id matches. In
    // foreignUser the gid is 0 on both sides, so 06755 keeps the set-gid bit and loses the set-uid
    // bit, which gives 02755.
    const Case cases[] = {
        {"foreign", 65534, 65534, 06755, 0755},
        {"foreignUser", 65534, 0, 06755, 02755},
        {"ours", 0, 0, 06755, 06755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = dir / c.name;
        WriteText(source, "#!/bin/sh\n");
        ASSERT_EQ(::chown(source.c_str(), c.uid, c.gid), 0);
        // Must follow the chown, since changing the owner of an executable file clears its set-id
        // bits.
        ASSERT_EQ(::chmod(source.c_str(), c.mode), 0);
        std::string dest = source + ".copy";
        ASSERT_TRUE(FileSystemPath(source).CopyFile(dest));
        struct stat st = StatOf(dest);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
    }
}

TEST(CopyFileTest, EscapedCarriageReturnNamesTheIconFile)
{
    TestDir dir;
    MakeFolder(dir / "from");
    MakeFolder(dir / "to");
    WriteText(dir / "from/Icon\r", "icon data");
    WriteText(dir / "to/Icon\r", "old icon");
    // The doubled backslash puts the four characters \x0D into the path, and both paths are
    // expected to reach the name that ends in a real carriage return. An existing icon file is
    // replaced here, whereas an ordinary destination makes the copy fail.
    ASSERT_TRUE(FileSystemPath(dir / "from/Icon\\x0D").CopyFile(dir / "to/Icon\\x0D"));
    EXPECT_EQ(ReadText(dir / "to/Icon\r"), "icon data");
    // No file may appear under the literal, unconverted name.
    EXPECT_FALSE(PathExists(dir / "to/Icon\\x0D"));
}

TEST(CopyTreeTest, CopiesFoldersFilesAndLinksAsLinks)
{
    TestDir dir;
    std::string src = dir / "src";
    MakeFolder(src);
    MakeFolder(src + "/Contents");
    MakeFolder(src + "/Contents/MacOS");
    WriteText(src + "/Contents/Info.plist", "<plist/>");
    WriteText(src + "/Contents/MacOS/run", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((src + "/Contents/MacOS/run").c_str(), 0755), 0);
    // One relative and one dangling absolute link: following either while copying would change its
    // text or fail.
    ASSERT_EQ(::symlink("Contents/Info.plist", (src + "/relative").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent", (src + "/absolute").c_str()), 0);

    std::string dst = dir / "dst";
    // CopyTree fills a folder that already exists; the source's contents land directly in dst, not
    // in dst/src.
    MakeFolder(dst);
    ASSERT_TRUE(FileSystemPath(src).CopyTree(dst));
    EXPECT_EQ(ReadText(dst + "/Contents/Info.plist"), "<plist/>");
    EXPECT_EQ(ReadText(dst + "/Contents/MacOS/run"), "#!/bin/sh\n");
    EXPECT_EQ(StatOf(dst + "/Contents/MacOS/run").st_mode & 07777, 0755u);
    EXPECT_EQ(StatOf(dst + "/Contents").st_mode & 07777, 0755u);
    std::string text;
    // Comparing the stored text shows that links were neither resolved nor rewritten to point into
    // the copy.
    ASSERT_TRUE(FileSystemPath(dst + "/relative").ReadSymbolicLink(text));
    EXPECT_EQ(text, "Contents/Info.plist");
    ASSERT_TRUE(FileSystemPath(dst + "/absolute").ReadSymbolicLink(text));
    EXPECT_EQ(text, "/nonexistent");

    // A second copy stops at the first file that is already there.
    EXPECT_FALSE(FileSystemPath(src).CopyTree(dst));
    // An unreadable source counts as nothing to copy.
    EXPECT_TRUE(FileSystemPath(dir / "missing").CopyTree(dst));
}

TEST(CopyFileSystemItemTest, FilesFoldersAndExistingDestinations)
{
    TestDir dir;
    std::string src = dir / "src";
    MakeFolder(src, 0750);
    MakeFolder(src + "/sub");
    WriteText(src + "/sub/file", "content");
    ASSERT_EQ(::symlink("sub/file", (src + "/link").c_str()), 0);

    // CopyFileSystemItem makes the destination itself, so the top folder's mode has to be carried
    // over too; 0750 differs from MakeFolder's usual 0755 to make that visible.
    ASSERT_TRUE(CopyFileSystemItem(FileSystemPath(src), FileSystemPath(dir / "copy")));
    EXPECT_EQ(ReadText(dir / "copy/sub/file"), "content");
    EXPECT_EQ(StatOf(dir / "copy").st_mode & 07777, 0750u);
    EXPECT_TRUE(S_ISLNK(StatOf(dir / "copy/link").st_mode));

    // An existing destination is refused even if it is a folder; contents are not merged.
    EXPECT_FALSE(CopyFileSystemItem(FileSystemPath(src), FileSystemPath(dir / "copy")));
    ASSERT_TRUE(CopyFileSystemItem(FileSystemPath(src + "/sub/file"), FileSystemPath(dir / "single")));
    EXPECT_EQ(ReadText(dir / "single"), "content");
    // Here a missing source is a failure, whereas CopyTree treats it as nothing to copy.
    EXPECT_FALSE(CopyFileSystemItem(FileSystemPath(dir / "missing"), FileSystemPath(dir / "x")));
    EXPECT_FALSE(PathExists(dir / "x"));
}

// ---------------------------------------------------------------------------
// Small members, aliases, temporary folders

TEST(PathMembersTest, LinksPermissionsOwnerAndRemoval)
{
    TestDir dir;
    FileSystemPath link(dir / "link");
    ASSERT_TRUE(link.CreateSymbolicLink("some/target"));
    EXPECT_FALSE(link.CreateSymbolicLink("again"));
    std::string text = "stale";
    ASSERT_TRUE(link.ReadSymbolicLink(text));
    EXPECT_EQ(text, "some/target");

    FileSystemPath longLink(dir / "long");
    // A target of 1100 characters is too long for ReadSymbolicLink. It reports failure instead of
    // handing back a shortened path that could name something else.
    std::string longTarget(1100, 'x');
    ASSERT_EQ(::symlink(longTarget.c_str(), longLink.GetString().c_str()), 0);
    EXPECT_FALSE(longLink.ReadSymbolicLink(text));
    EXPECT_FALSE(FileSystemPath(dir / "missing").ReadSymbolicLink(text));

    FileSystemPath file(dir / "file");
    WriteText(file.GetString(), "x");
    ASSERT_TRUE(file.SetPermissions(0640));
    EXPECT_EQ(StatOf(file.GetString()).st_mode & 07777, 0640u);
    if (IsRoot()) {
        ASSERT_TRUE(file.SetOwner(65534, 65534));
        EXPECT_EQ(StatOf(file.GetString()).st_uid, 65534u);
    }

    FileSystemPath folder(dir / "folder");
    MakeFolder(folder.GetString());
    WriteText(folder.GetString() + "/inside", "");
    // Neither removal call empties a folder. The file inside has to go first, and after that
    // RemoveDirectory succeeds.
    EXPECT_FALSE(folder.RemoveDirectory());
    EXPECT_FALSE(folder.Remove());
    EXPECT_TRUE(FileSystemPath(folder.GetString() + "/inside").Remove());
    EXPECT_TRUE(folder.RemoveDirectory());
    EXPECT_TRUE(file.Remove());
    EXPECT_TRUE(link.Remove());
    // Removing a path that is already gone is reported as a failure, unlike RemoveAll on a missing
    // path.
    EXPECT_FALSE(file.Remove());
    EXPECT_FALSE(PathExists(file.GetString()));
}

TEST(AliasTest, AliasesAreLinksToTheAbsoluteTarget)
{
    TestDir dir;
    std::string app = dir / "Uninstall Product.app";
    MakeFolder(app);
    FileSystemPath alias(dir / "Product");
    ASSERT_TRUE(alias.CreateAliasFile(FileSystemPath(app), nullptr));
    // The check uses lstat, so it sees the alias itself and not the bundle behind it.
    EXPECT_TRUE(S_ISLNK(StatOf(alias.GetString()).st_mode));
    FileSystemPath resolved;
    ASSERT_TRUE(alias.ResolveAlias(resolved));
    EXPECT_EQ(resolved.GetString(), app);

    // The alias path is taken.
    EXPECT_FALSE(alias.CreateAliasFile(FileSystemPath(app), nullptr));
    // No target, no alias.
    EXPECT_FALSE(FileSystemPath(dir / "none").CreateAliasFile(FileSystemPath(dir / "missing"), nullptr));
    EXPECT_FALSE(PathExists(dir / "none"));
}

TEST(AliasTest, IconSourceMustExistButGivesNoIcon)
{
    TestDir dir;
    std::string target = dir / "target";
    WriteText(target, "");
    std::string icon = dir / "AliasTemplate";
    WriteText(icon, "resources");
    FileSystemPath missingIcon(dir / "no-template");
    // The icon is optional, but one that is named must exist. The check has to come before the
    // link is made, since no alias may be left behind on failure.
    EXPECT_FALSE(FileSystemPath(dir / "a1").CreateAliasFile(FileSystemPath(target), &missingIcon));
    EXPECT_FALSE(PathExists(dir / "a1"));
    FileSystemPath iconPath(icon);
    ASSERT_TRUE(FileSystemPath(dir / "a2").CreateAliasFile(FileSystemPath(target), &iconPath));
    // The icon file is left as it was.
    EXPECT_EQ(ReadText(icon), "resources");
}

TEST(AliasTest, ResolvingRelativeDanglingAndPlainFiles)
{
    TestDir dir;
    MakeFolder(dir / "sub");
    WriteText(dir / "sub/target", "");
    // The text "target" is relative to the folder that holds the link, so it has to resolve to
    // sub/target, whatever the working directory is.
    ASSERT_EQ(::symlink("target", (dir / "sub/relative").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    WriteText(dir / "plain", "");

    FileSystemPath out("/unchanged");
    ASSERT_TRUE(FileSystemPath(dir / "sub/relative").ResolveAlias(out));
    EXPECT_EQ(out.GetString(), dir / "sub/target");
    // Reset after the success above, so that the last check can show that three failed calls in a
    // row leave the output alone.
    out = FileSystemPath("/unchanged");
    EXPECT_FALSE(FileSystemPath(dir / "dangling").ResolveAlias(out));
    EXPECT_FALSE(FileSystemPath(dir / "plain").ResolveAlias(out));
    EXPECT_FALSE(FileSystemPath(dir / "missing").ResolveAlias(out));
    EXPECT_EQ(out.GetString(), "/unchanged");
}

TEST(LaunchServicesTest, ExistingItemsOnly)
{
    TestDir dir;
    // Registration is expected to succeed for an item that exists and to fail for a missing one.
    EXPECT_TRUE(FileSystemPath(dir.path()).RegisterWithLaunchServices());
    EXPECT_FALSE(FileSystemPath(dir / "missing").RegisterWithLaunchServices());
}

TEST(TemporaryFolderTest, UniqueFoldersUnderTmp)
{
    FileSystemPath folder;
    ASSERT_TRUE(GetTemporaryFolder(folder));
    EXPECT_EQ(folder.GetString(), "/tmp");

    FileSystemPath first;
    FileSystemPath second;
    ASSERT_TRUE(CreateTemporaryDirectory(first));
    ASSERT_TRUE(CreateTemporaryDirectory(second));
    for (const FileSystemPath* p : {&first, &second}) {
        const std::string& text = p->GetString();
        // A search limited to position 0 is a prefix test. The next check compares lengths only:
        // eight more characters follow the prefix, and their values are left open.
        EXPECT_EQ(text.rfind("/tmp/.tempdir", 0), 0u) << text;
        EXPECT_EQ(text.size(), std::string("/tmp/.tempdirXXXXXXXX").size());
        EXPECT_TRUE(S_ISDIR(StatOf(text).st_mode));
    }
    // These folders lie directly in /tmp, outside a TestDir, so the test removes them itself.
    // rmdir is enough because they are empty.
    EXPECT_NE(first.GetString(), second.GetString());
    ::rmdir(first.GetString().c_str());
    ::rmdir(second.GetString().c_str());
}
