// Folder tokens, system folders under the compat root, and safe creation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "ReadCounter.h"
#include "TempRoot.h"
#include "compat/ConsoleUser.h"
#include "compat/Folders.h"
#include "compat/Root.h"
#include "setup/platform/SystemFolders.h"

namespace {

// Uses lstat, so a link that leads to a folder does not count as one.
bool IsDir(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Unlike IsDir this follows links. The first check also keeps is_empty, which throws for a missing
// path, from being asked about one.
bool IsEmptyDir(const std::string& path)
{
    return std::filesystem::is_directory(path) && std::filesystem::is_empty(path);
}

// GTEST_SKIP returns from the function it stands in, so this must be used directly in a test body
// and before anything that needs root. The caller adds the semicolon.
#define REQUIRE_ROOT()  \
    if (geteuid() != 0) \
    GTEST_SKIP() << "hands folders or links to other users: runs as root"

// Gives each test an empty root and a known console user. The order of the members matters:
// rootEnv reads the path of root, so root has to be built first, and as members are destroyed in
// reverse, the folder outlives the setting that names it.
class FolderTokens : public ::testing::Test {
protected:
    TempRoot root;
    ScopedEnv rootEnv{"ZCOMPAT_ROOT", root.path().c_str()};
    // nobody (65534) at the console: home "/nonexistent", placed under the root.
    ScopedEnv userEnv{"ZCOMPAT_CONSOLE_USER", "nobody"};
};

TEST_F(FolderTokens, LocalTokensResolveAndAreCreatedUnderTheRoot)
{
    const struct {
        const char* token;
        const char* folder;
    } cases[] = {
        {"VelmoProgramFiles", "Applications"},
        {"Common", "Library/Application Support"},
        {"ProgramFiles", "Applications"},
        {"SharedApplicationData", "Library/Application Support"},
        {"SharedDocuments", "Users/Shared"},
        {"Utilities", "Applications/Utilities"},
        {"FontsFolder", "Library/Fonts"},
        {"Library", "Library"},
        {"LibraryPreferences", "Library/Preferences"},
        {"ScriptingAdditions", "Library/ScriptingAdditions"},
        {"InternetPlugins", "Library/Internet Plug-Ins"},
        {"ColorSyncProfiles", "Library/ColorSync/Profiles"},
    };
    // The cases share one root, so later ones meet folders that earlier ones made: ProgramFiles
    // resolves to the Applications folder that the first case created, and Utilities goes inside
    // it.
    for (const auto& c : cases) {
        FileSystemPath path;
        ASSERT_TRUE(ResolveFolderToken(c.token, path)) << c.token;
        EXPECT_EQ(path.GetString(), root / c.folder) << c.token;
        EXPECT_TRUE(IsDir(root / c.folder)) << c.token;
        // The mask keeps the permission, set-id and sticky bits and drops the file type, so a
        // stray special bit would fail too.
        EXPECT_EQ(LStat(root / c.folder).st_mode & 07777, 0755u) << c.token;
    }
    FileSystemPath velmo;
    ASSERT_TRUE(ResolveFolderToken("VelmoCommon", velmo));
    EXPECT_EQ(velmo.GetString(), root / "Library/Application Support/Velmo");
}

TEST_F(FolderTokens, UnknownAndMiscasedTokensAreRefused)
{
    // Preset to see that a refused token leaves the result untouched.
    FileSystemPath path("/unchanged");
    for (const char* token : {"", "programfiles", "PROGRAMFILES", "ProgramFiles ", "Nope", "[ProgramFiles]"}) {
        EXPECT_FALSE(ResolveFolderToken(token, path)) << token;
    }
    EXPECT_EQ(path.GetString(), "/unchanged");
    // A miscased token must not create the folder of the right one as a side effect either.
    EXPECT_FALSE(IsDir(root / "Applications"));
}

TEST_F(FolderTokens, UserTokensBelongToTheConsoleUser)
{
    REQUIRE_ROOT();
    // The database has /nonexistent as the home of nobody, so under the root it becomes a folder
    // that does not exist yet and is made on the way.
    const std::string home = root / "nonexistent";
    const struct {
        const char* token;
        const char* folder;
    } cases[] = {
        {"UserHome", ""},
        {"UserPreferences", "/Library/Preferences"},
        {"UserCommon", "/Library/Application Support"},
        {"UserDocuments", "/Documents"},
        {"UserInternetPlugins", "/Library/Internet Plug-Ins"},
    };
    for (const auto& c : cases) {
        FileSystemPath path;
        // UserHome comes first and creates the home; the cases after it build inside it.
        ASSERT_TRUE(ResolveFolderToken(c.token, path)) << c.token;
        EXPECT_EQ(path.GetString(), home + c.folder) << c.token;
        const struct stat st = LStat(home + c.folder);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 65534u) << c.token;
        EXPECT_EQ(st.st_gid, 65534u) << c.token;
    }
    // Above the home nothing is handed to the user; root keeps root's.
    EXPECT_EQ(LStat(root.path()).st_uid, geteuid());
    // The process's own user did not change on the way.
    EXPECT_EQ(geteuid(), 0u);
}

TEST_F(FolderTokens, WithoutConsoleUserTheCurrentUserIsTaken)
{
    // Replaces the fixture's console user for the length of this test.
    ScopedEnv nobodyAtConsole("ZCOMPAT_CONSOLE_USER", "");
    const compat::UserAccount me = compat::CurrentUser();
    ASSERT_FALSE(me.homeFolder.empty());
    FileSystemPath path;
    ASSERT_TRUE(ResolveFolderToken("UserPreferences", path));
    EXPECT_EQ(path.GetString(), me.homeFolder + "/Library/Preferences");
    // rfind with position 0 can match only at the start, so this checks that the path lies under
    // the root.
    EXPECT_EQ(path.GetString().rfind(root.path() + "/", 0), 0u);
    EXPECT_EQ(LStat(path.GetString()).st_uid, me.uid);
}

TEST_F(FolderTokens, UnknownConsoleUserNameMeansNobodyAtTheConsole)
{
    ScopedEnv ghost("ZCOMPAT_CONSOLE_USER", "no-such-user-foundation");
    // A name without an account gives no console user at all, and the caller that needs someone
    // gets the effective user instead.
    EXPECT_FALSE(compat::ConsoleUser().has_value());
    EXPECT_EQ(compat::ConsoleOrCurrentUser().uid, geteuid());
}

TEST_F(FolderTokens, ExpandReplacesKnownTokensInOrder)
{
    // A token is replaced by its full path wherever it stands, so with a root of /r the fourth
    // case ends in a//r/Library/Fonts/b. Expansion stops at the first unknown or malformed bracket
    // pair: after [Nope] even a known token stays as text. A slash at the end is dropped. The call
    // succeeds in all these cases.
    const struct {
        std::string text;
        std::string out;
    } cases[] = {
        {"[ProgramFiles]/App", root / "Applications/App"},
        {"[VelmoCommon]", root / "Library/Application Support/Velmo"},
        {"[VelmoCommon]/tesk/", root / "Library/Application Support/Velmo/tesk"},
        {"[Common]/a/[FontsFolder]/b", root / "Library/Application Support/a/" + root.path() + "/Library/Fonts/b"},
        {"[Nope]/x", "[Nope]/x"},
        {"[Nope]/x/[ProgramFiles]", "[Nope]/x/[ProgramFiles]"},
        {"plain/text", "plain/text"},
        {"unclosed [ProgramFiles", "unclosed [ProgramFiles"},
        {"x]y[ProgramFiles]", "x]y[ProgramFiles]"},
        {"[]", "[]"},
        {"", ""},
    };
    for (const auto& c : cases) {
        FileSystemPath path;
        EXPECT_TRUE(ExpandFolderTokens(c.text, path)) << c.text;
        EXPECT_EQ(path.GetString(), c.out) << c.text;
    }
}

TEST_F(FolderTokens, ExpansionStopsAfterThirtyTwoTokens)
{
    std::string text;
    // One token more than the limit. Each expansion is an absolute path, so 32 of them join
    // without separators, and the last token has to remain as written.
    for (int i = 0; i < 33; ++i)
        text += "[Library]";
    FileSystemPath path;
    EXPECT_TRUE(ExpandFolderTokens(text, path));
    std::string expected;
    for (int i = 0; i < 32; ++i)
        expected += root / "Library";
    EXPECT_EQ(path.GetString(), expected + "[Library]");
}

TEST_F(FolderTokens, FindSystemFolderWithoutCreateOnlyFindsExisting)
{
    std::string path = "unchanged";
    // Nothing exists yet, so a search without creation fails, leaves the path alone and does not
    // even make the parent folder Library.
    EXPECT_FALSE(FindSystemFolder(kLocalFolderDomain, kFontsFolderType, false, path));
    EXPECT_EQ(path, "unchanged");
    EXPECT_FALSE(IsDir(root / "Library"));
    EXPECT_TRUE(FindSystemFolder(kLocalFolderDomain, kFontsFolderType, true, path));
    EXPECT_TRUE(FindSystemFolder(kLocalFolderDomain, kFontsFolderType, false, path));
    EXPECT_EQ(path, root / "Library/Fonts");
    // An unknown type, a type that has no folder in the local domain and an unknown domain fail
    // even with creation asked for.
    EXPECT_FALSE(FindSystemFolder(kLocalFolderDomain, FourCharCode("zzzz"), true, path));
    EXPECT_FALSE(FindSystemFolder(kLocalFolderDomain, kDocumentsFolderType, true, path));
    EXPECT_FALSE(FindSystemFolder(12345, kFontsFolderType, true, path));
    // The user domain of FindSystemFolder is the process's own user, not the console's.
    EXPECT_TRUE(FindSystemFolder(kUserFolderDomain, kPreferencesFolderType, true, path));
    EXPECT_EQ(path, compat::CurrentUser().homeFolder + "/Library/Preferences");
}

TEST_F(FolderTokens, RootLongerThanOldPathBuffers)
{
    std::string deep = root.path();
    // Each round adds 121 characters, a slash and a name of 120. The loop therefore ends between
    // 1500 and 1620, with names below the usual limit of 255 and the whole path below Linux's
    // 4096.
    while (deep.size() < 1500) {
        deep += "/" + std::string(120, 'r');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    ScopedEnv longRoot("ZCOMPAT_ROOT", deep.c_str());
    FileSystemPath path;
    ASSERT_TRUE(ResolveFolderToken("ColorSyncProfiles", path));
    EXPECT_EQ(path.GetString(), deep + "/Library/ColorSync/Profiles");
    EXPECT_TRUE(IsDir(path.GetString()));
}

TEST_F(FolderTokens, PlantedUserLinkIsNotFollowed)
{
    REQUIRE_ROOT();
    // The user owns the home and plants Library -> a folder only root should touch.
    const std::string home = root / "nonexistent";
    root.MakeDirs("nonexistent");
    root.MakeDirs("protected");
    // The home really belongs to the user, as it would on a running system, so the user may put a
    // link there.
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink((root / "protected").c_str(), (home + "/Library").c_str()), 0);
    // lchown changes the owner of the link itself; chown would follow it and hand over the
    // protected folder.
    ASSERT_EQ(lchown((home + "/Library").c_str(), 65534, 65534), 0);

    FileSystemPath path;
    // Following the link would let root create Preferences inside the protected folder and give it
    // to the user. The two checks below show that neither happened.
    EXPECT_FALSE(ResolveFolderToken("UserPreferences", path));
    EXPECT_TRUE(IsEmptyDir(root / "protected"));
    EXPECT_EQ(LStat(root / "protected").st_uid, 0u);
    // Folders beside the link still work.
    EXPECT_TRUE(ResolveFolderToken("UserDocuments", path));
    EXPECT_EQ(LStat(home + "/Documents").st_uid, 65534u);
}

TEST_F(FolderTokens, PlantedLinkAtTheTopOfTheRootIsNotFollowed)
{
    REQUIRE_ROOT();
    root.MakeDirs("protected");
    ASSERT_EQ(symlink((root / "protected").c_str(), (root / "Library").c_str()), 0);
    // The owner of the link decides. As 65534's link it is refused here; the same link, given back
    // to root further down, is followed and Fonts appears in its target.
    ASSERT_EQ(lchown((root / "Library").c_str(), 65534, 65534), 0);
    FileSystemPath path;
    EXPECT_FALSE(ResolveFolderToken("FontsFolder", path));
    EXPECT_TRUE(IsEmptyDir(root / "protected"));
    // A link that root itself made is trusted.
    ASSERT_EQ(lchown((root / "Library").c_str(), 0, 0), 0);
    EXPECT_TRUE(ResolveFolderToken("FontsFolder", path));
    EXPECT_TRUE(IsDir(root / "protected/Fonts"));
}

TEST_F(FolderTokens, ExistingFolderBehindAPlantedLinkIsNotHandedOut)
{
    REQUIRE_ROOT();
    // Fonts exists already, so nothing would have to be created. The link must be refused all the
    // same, whether or not creation is asked for, and the result left unchanged.
    root.MakeDirs("protected/Fonts");
    ASSERT_EQ(symlink((root / "protected").c_str(), (root / "Library").c_str()), 0);
    ASSERT_EQ(lchown((root / "Library").c_str(), 65534, 65534), 0);
    std::string path = "unchanged";
    EXPECT_FALSE(FindSystemFolder(kLocalFolderDomain, kFontsFolderType, false, path));
    EXPECT_FALSE(FindSystemFolder(kLocalFolderDomain, kFontsFolderType, true, path));
    EXPECT_EQ(path, "unchanged");
}

TEST_F(FolderTokens, PlantedFileInTheChainFails)
{
    // A plain file stands where the chain needs a folder, so the chain cannot go on.
    root.WriteFile("Library", "not a folder");
    FileSystemPath path;
    EXPECT_FALSE(ResolveFolderToken("LibraryPreferences", path));
    // The whole chain is refused because of the dot-dot part, and before its first folder is made:
    // a must not be left behind.
    EXPECT_FALSE(compat::EnsureFolderChain(root.path(), "a/../b", 0755));
    EXPECT_FALSE(IsDir(root / "a"));
}

TEST_F(FolderTokens, EnsureFolderChainHandsOverOnlyFromTheGivenIndex)
{
    REQUIRE_ROOT();
    // The index counts the parts of the chain from 0, so 1 leaves top with root and gives mid and
    // leaf to 65534.
    ASSERT_TRUE(compat::EnsureFolderChain(root.path(), "top/mid/leaf", 0700, 1, 65534, 65534));
    EXPECT_EQ(LStat(root / "top").st_uid, 0u);
    EXPECT_EQ(LStat(root / "top/mid").st_uid, 65534u);
    EXPECT_EQ(LStat(root / "top/mid/leaf").st_uid, 65534u);
    EXPECT_EQ(LStat(root / "top/mid/leaf").st_mode & 07777, 0700u);
    // Existing folders are left as they are.
    ASSERT_EQ(chown((root / "top").c_str(), 7, 7), 0);
    // Index 0 would hand over the whole chain, but top exists already and keeps owner 7. Only
    // leaf2 is new here.
    ASSERT_TRUE(compat::EnsureFolderChain(root.path(), "top/mid/leaf2", 0755, 0, 65534, 65534));
    EXPECT_EQ(LStat(root / "top").st_uid, 7u);
}

TEST_F(FolderTokens, UnprivilegedProcessCreatesItsOwnFolders)
{
    REQUIRE_ROOT();
    // A child that drops to uid 65534 resolves its own user folders without a console user.
    ASSERT_EQ(chmod(root.path().c_str(), 0777), 0);
    // Dropping to another user cannot be undone, so a forked child does it. Its exit status names
    // the step: 2 the drop, 3 resolving, 4 a wrong path, 5 the local folder.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsetenv("ZCOMPAT_CONSOLE_USER");
        setenv("ZCOMPAT_CONSOLE_USER", "", 1);
        // The group goes first: once the user is dropped, the process no longer has the right to
        // change its group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        FileSystemPath path;
        if (!ResolveFolderToken("UserPreferences", path))
            _exit(3);
        if (path.GetString() != root.path() + "/nonexistent/Library/Preferences")
            _exit(4);
        // Local folders are made as this user where it may write.
        if (ResolveFolderToken("ProgramFiles", path) != true)
            _exit(5);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Looked at from the parent, still root: both folders belong to the user that made them.
    EXPECT_EQ(LStat(root / "nonexistent/Library/Preferences").st_uid, 65534u);
    EXPECT_EQ(LStat(root / "Applications").st_uid, 65534u);
}

TEST(CompatRoot, RootTextIsNormalised)
{
    // An unusable root, such as a relative one, counts as the real root. A slash at the end is
    // dropped, so /srv/root/ gives /srv/root.
    const struct {
        const char* env;
        const char* root;
        const char* under;
    } cases[] = {
        {nullptr, "/", "/Library/Fonts"},    {"", "/", "/Library/Fonts"},
        {"relative", "/", "/Library/Fonts"}, {"/srv/root/", "/srv/root", "/srv/root/Library/Fonts"},
        {"/", "/", "/Library/Fonts"},
    };
    for (const auto& c : cases) {
        ScopedEnv env("ZCOMPAT_ROOT", c.env);
        EXPECT_EQ(compat::RootFolder(), c.root);
        // Both spellings of the path must come out alike, with one slash at the joint, even when
        // the root is itself just a slash.
        EXPECT_EQ(compat::UnderRoot("/Library/Fonts"), c.under);
        EXPECT_EQ(compat::UnderRoot("Library/Fonts"), c.under);
    }
}

TEST(CompatConsoleUser, HomesOnTheRealRoot)
{
    ScopedEnv env("ZCOMPAT_ROOT", nullptr);
    std::optional<compat::UserAccount> nobody = compat::LookupUser("nobody");
    ASSERT_TRUE(nobody.has_value());
    EXPECT_EQ(nobody->uid, 65534u);
    EXPECT_EQ(nobody->home, "/nonexistent");
    EXPECT_EQ(nobody->homeFolder, "");  // never created at the top of the real system
    std::optional<compat::UserAccount> rootUser = compat::LookupUser(uid_t(0));
    ASSERT_TRUE(rootUser.has_value());
    EXPECT_EQ(rootUser->name, "root");
    // On the real root nothing is put in front, so both paths are the same.
    EXPECT_EQ(rootUser->homeFolder, rootUser->home);
    ScopedEnv console("ZCOMPAT_CONSOLE_USER", "nobody");
    FileSystemPath path;
    // With the empty home folder of nobody, simply adding the rest would give /Library/Preferences
    // at the top of the real system. The token has to be refused instead.
    EXPECT_FALSE(ResolveFolderToken("UserPreferences", path));
}

}  // namespace

namespace {

// Runs `steps` in a child with a mount namespace of its own, so that a file
// mounted over /etc/passwd is seen by nobody else. The child's exit status:
// 0, or the number of the step that failed.
int InOwnMountNamespace(int (*steps)())
{
    const pid_t child = fork();
    if (child == -1)
        return -1;
    if (child == 0) {
        // A new namespace starts as a copy whose mounts may still be shared with the old one.
        // Making them private, all the way down from the root, keeps the later bind mount from
        // spreading back to the system.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(100);
        // Only the low eight bits of an exit status reach the parent, so the step numbers have to
        // stay below 256.
        _exit(steps());
    }
    int status = 0;
    // A child that was killed by a signal gives -1 as well, which no exit status can be mistaken
    // for.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Truncates the existing file instead of replacing it, so the inode stays the same and a bind
// mount of the file shows the new text. Without O_CREAT a missing file is a failure. A short write
// counts as one too, and the descriptor is closed in either case.
bool WriteInPlace(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
}

// The uid that the lookup by name gives for the test account, or nothing if there is no such
// account. Together with NameOf, the lookup by number, it lets the steps check both directions
// after each change.
std::optional<uid_t> ProbeUid()
{
    std::optional<compat::UserAccount> account = compat::LookupUser("zprobe");
    return account ? std::optional<uid_t>(account->uid) : std::nullopt;
}

std::optional<std::string> NameOf(uid_t uid)
{
    std::optional<compat::UserAccount> account = compat::LookupUser(uid);
    return account ? std::optional<std::string>(account->name) : std::nullopt;
}

// Runs in the child of InOwnMountNamespace. Returns 1 to 4 for a failed check and 90 to 92 for
// failed set-up; the order matters, as each step relies on the answers kept from the one before.
int PasswdRewriteSteps()
{
    // The test account is added to a copy of the real database, so the other accounts remain known
    // while the copy is mounted over it.
    std::ifstream real("/etc/passwd");
    std::stringstream text;
    text << real.rdbuf();
    const std::string base = text.str();
    // mkstemp writes the final name into this array, so it cannot be a string literal.
    char file[] = "/tmp/passwd-XXXXXX";
    const int fd = mkstemp(file);
    if (fd < 0)
        return 90;
    close(fd);
    // Known as absent first, so that a kept answer would be the wrong one.
    if (!WriteInPlace(file, base + "zprobe:x:4242:4242::/home/zprobe:/bin/sh\n") || ProbeUid() || NameOf(4242))
        return 1;
    // Another file (another inode) in its place.
    if (mount(file, "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
        return 91;
    // The lookups just before found no such account. An answer kept from then would give nothing
    // here.
    if (ProbeUid() != 4242u || NameOf(4242) != "zprobe")
        return 2;
    // The same file rewritten in place, same size: only the change time differs
    // (let the file system's clock tick first).
    usleep(50 * 1000);
    // 4343 has as many digits as 4242, so the file keeps its size as well as its inode. The old
    // number must then be unknown and the new one found.
    if (!WriteInPlace(file, base + "zprobe:x:4343:4343::/home/zprobe:/bin/sh\n"))
        return 92;
    if (ProbeUid() != 4343u || NameOf(4242) || NameOf(4343) != "zprobe")
        return 3;
    // The account removed: the file is shorter.
    if (!WriteInPlace(file, base) || ProbeUid() || NameOf(4343))
        return 4;
    // A lazy unmount takes the file off the path at once, even if something still has it open.
    umount2("/etc/passwd", MNT_DETACH);
    unlink(file);
    return 0;
}

}  // namespace

// Answers of the user database are kept, but never past a change of
// /etc/passwd: another file in its place, or the file rewritten in place.
TEST(CompatConsoleUser, NextLookupSeesARewrittenUserDatabase)
{
    ASSERT_EQ(geteuid(), 0u) << "mounts over /etc/passwd in a mount namespace of its own: runs as root";
    // Asked here first, so that the child starts with answers kept.
    ASSERT_TRUE(compat::LookupUser(uid_t(0)).has_value());
    // Also keeps the answer that the account is absent, which the child inherits through fork and
    // must give up once the file changes.
    ASSERT_FALSE(compat::LookupUser("zprobe").has_value());

    // Unchanged, the file is not read again: asking reads (almost) nothing
    // more than reading our own counter does.
    struct stat passwd {};
    ASSERT_EQ(stat("/etc/passwd", &passwd), 0);
    const long long start = BytesRead();
    // What one call of BytesRead adds to the count itself. The third call sees that cost twice,
    // once for each call before it, so counter is subtracted twice below and the bytes read by the
    // two lookups remain.
    const long long counter = BytesRead() - start;
    ASSERT_TRUE(compat::LookupUser(uid_t(0)).has_value());
    ASSERT_FALSE(compat::LookupUser("zprobe").has_value());
    const long long lookups = BytesRead() - start - counter - counter;
    // Reading the database again would take at least its full size; half of it leaves room for
    // small reads that have nothing to do with the accounts.
    EXPECT_LT(lookups, static_cast<long long>(passwd.st_size) / 2) << "the user database was read again";

    EXPECT_EQ(InOwnMountNamespace(PasswdRewriteSteps), 0)
        << "1: an absent account, 2: another file, 3: a rewrite of the same size, 4: an account removed, "
           "9x/100: set-up failed";
}
