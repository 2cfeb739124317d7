// FileSystemPath: text rules, queries and identity.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "setup/platform/FileSystemPath.h"

namespace {

// A text made of nothing but slashes shrinks to one "/", so the root stays a usable path, while
// "/a/b//" loses both closing slashes. Doubled slashes and dot components in the middle stay as
// typed: "/a//b/./../c" comes back unchanged.
TEST(FileSystemPathText, ConstructorDropsTrailingSeparatorsOnly)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"", ""},
        {"/a/b/", "/a/b"},
        {"/a/b//", "/a/b"},
        {"a/", "a"},
        {"/a//b/./../c", "/a//b/./../c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSystemPath(c.in).GetString(), c.out) << c.in;
    // A path built without text holds the empty text, not "/" or ".".
    EXPECT_EQ(FileSystemPath().GetString(), "");
    // The target starts with old text to show that GetPath replaces it: "/q/" must give "/q", not
    // "x/q".
    std::string out = "x";
    EXPECT_TRUE(FileSystemPath("/q/").GetPath(out));
    EXPECT_EQ(out, "/q");
}

TEST(FileSystemPathText, ParentAndBaseName)
{
    // The answers follow POSIX dirname and basename: the root is its own parent and base, and a
    // bare name has the parent ".". Callers that walk upwards must therefore stop at "/" or ".",
    // because the parent of either is no shorter.
    const struct {
        const char* path;
        const char* parent;
        const char* base;
    } cases[] = {
        {"/a/b", "/a", "b"},         {"/a", "/", "a"}, {"/", "/", "/"},
        {"name", ".", "name"},       {"", ".", "."},   {"a/b/c", "a/b", "c"},
        {"/a/b.txt", "/a", "b.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileSystemPath(c.path).GetParent().GetString(), c.parent) << c.path;
        EXPECT_EQ(FileSystemPath(c.path).GetBaseName(), c.base) << c.path;
        // The path form of the base name must carry the same text as the string form, also for "/"
        // and ".".
        EXPECT_EQ(FileSystemPath(c.path).GetBaseNamePath().GetString(), c.base) << c.path;
    }
}

TEST(FileSystemPathText, AppendJoinsWithoutNormalising)
{
    // Slashes at the front of the component are dropped and one separator is put between the two,
    // so "/a" plus "//x/y" is "/a/x/y". The end of the component is kept, so unlike a constructed
    // path the result can end in a slash: "/a" plus "x/" is "/a/x/". Dots are not resolved.
    const struct {
        const char* path;
        const char* component;
        const char* out;
    } cases[] = {
        {"/a/", "/x", "/a/x"},     {"/a", "x", "/a/x"},   {"/a", "", "/a/"},         {"/", "x", "/x"},
        {"/a", "//x/y", "/a/x/y"}, {"/a", "x/", "/a/x/"}, {"/a", "../b", "/a/../b"},
    };
    for (const auto& c : cases) {
        // A fresh object for each row, because Append changes the path it is called on.
        FileSystemPath p(c.path);
        EXPECT_EQ(p.Append(c.component).GetString(), c.out) << c.path << " + " << c.component;
    }
    // Append must return the object itself. If it returned a copy, the second call would extend a
    // temporary and this path would end as "/r/s".
    FileSystemPath chained("/r");
    chained.Append("s").Append("t");
    EXPECT_EQ(chained.GetString(), "/r/s/t");
}

TEST(FileSystemPathText, EmptyPathAppendsToWorkingDirectory)
{
    TempRoot dir;
    // The working directory belongs to the whole process, so it is kept here and set back at the
    // end. Otherwise later tests would start in this test's folder.
    const FileSystemPath old = FileSystemPath::GetCurrentDirectory();
    ASSERT_TRUE(FileSystemPath(dir.path()).SetCurrentDirectory());
    FileSystemPath p;
    // An empty path takes the working directory first and then the component, which differs from
    // the plain text rule of the table above.
    EXPECT_EQ(p.Append("x").GetString(), dir.path() + "/x");
    EXPECT_EQ(FileSystemPath("rel/f").MakeAbsolute().GetString(), dir.path() + "/rel/f");
    EXPECT_EQ(FileSystemPath("/abs/f").MakeAbsolute().GetString(), "/abs/f");
    // The working directory joined with nothing keeps the separator, just as "/a" plus an empty
    // component gives "/a/".
    EXPECT_EQ(FileSystemPath("").MakeAbsolute().GetString(), dir.path() + "/");
    // A folder that does not exist is reported by the return value, not by an exception.
    EXPECT_FALSE(FileSystemPath(dir / "missing").SetCurrentDirectory());
    ASSERT_TRUE(old.SetCurrentDirectory());
}

TEST(FileSystemPathText, RemovedWorkingDirectoryNeverMakesAPathBelowTheRoot)
{
    TempRoot dir;
    const FileSystemPath old = FileSystemPath::GetCurrentDirectory();
    ASSERT_EQ(mkdir((dir / "gone").c_str(), 0755), 0);
    ASSERT_TRUE(FileSystemPath(dir / "gone").SetCurrentDirectory());
    // Linux allows a process to remove the folder it stands in. From then on the system can name
    // no working directory, which is the state this test needs.
    ASSERT_EQ(rmdir((dir / "gone").c_str()), 0);
    // The failed look-up gives an empty path. A "/" here would make later joins point into the
    // root.
    EXPECT_EQ(FileSystemPath::GetCurrentDirectory().GetString(), "");
    FileSystemPath empty;
    // Both results are computed while the folder is gone, and checked after the old directory is
    // set again, so a failing check cannot leave the process in a removed folder.
    const std::string appended = empty.Append("/x").GetString();
    const FileSystemPath absolute = FileSystemPath("rel/f").MakeAbsolute();
    ASSERT_TRUE(old.SetCurrentDirectory());
    // With no working directory to put in front, the leading slash of "/x" is still dropped.
    // Keeping it would turn a relative request into a file directly below the root.
    EXPECT_EQ(appended, "x");
    EXPECT_EQ(absolute.GetString(), "rel/f");
    // The path stayed relative, and CheckLimits reports that with code 3, so a caller that checks
    // its limits notices that MakeAbsolute had nothing to add.
    EXPECT_EQ(absolute.CheckLimits(), 3);
}

TEST(FileSystemPathText, WorkingDirectoryLongerThanOldBuffers)
{
    TempRoot dir;
    std::string deep = dir.path();
    // Each name has 200 bytes, below the usual limit of 255 for one name, so the depth alone makes
    // the path long.
    const std::string component(200, 'd');
    // Every round adds 201 bytes until at least 3000 are reached. The result stays under 3201
    // bytes and so below Linux's limit of 4096, which lets one call enter the folder by its full
    // path.
    while (deep.size() < 3000) {
        deep += "/" + component;
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    const FileSystemPath old = FileSystemPath::GetCurrentDirectory();
    ASSERT_TRUE(FileSystemPath(deep).SetCurrentDirectory());
    EXPECT_EQ(FileSystemPath::GetCurrentDirectory().GetString(), deep);
    FileSystemPath appended;
    EXPECT_EQ(appended.Append("f").GetString(), deep + "/f");
    ASSERT_TRUE(old.SetCurrentDirectory());
}

TEST(FileSystemPathText, ReplaceExtensionCutsAtLastDotAnywhere)
{
    // The search for the dot covers the whole text, not just the last name: "/a.d/file" is cut
    // after "/a" and becomes "/a.bak". Without a dot the extension is added at the end, and an
    // empty one removes just the last part, so "/a/f.tar.gz" becomes "/a/f.tar".
    const struct {
        const char* path;
        const char* ext;
        const char* out;
    } cases[] = {
        {"/a/file.txt", ".bak", "/a/file.bak"},
        {"/a.d/file", ".bak", "/a.bak"},
        {"/a/file", ".bak", "/a/file.bak"},
        {"/a/f.tar.gz", "", "/a/f.tar"},
    };
    for (const auto& c : cases) {
        FileSystemPath p(c.path);
        EXPECT_TRUE(p.ReplaceExtension(c.ext));
        EXPECT_EQ(p.GetString(), c.out) << c.path;
    }
}

TEST(FileSystemPathText, CheckLimits)
{
    // Builds an absolute path of exactly `total` bytes from pieces of at most 100 bytes, a slash
    // and up to 99 letters. For 1024 that is ten full pieces and then a slash with 23 letters. The
    // names stay short, so these rows test the total length and not the length of a name.
    auto withLength = [](std::size_t total) {
        std::string text;
        while (text.size() < total)
            text += "/" + std::string(std::min<std::size_t>(99, total - text.size() - 1), 'a');
        return text;
    };
    // The helper is checked first, since a length wrong by one would test the wrong side of the
    // limit.
    ASSERT_EQ(withLength(1024).size(), 1024u);
    ASSERT_EQ(withLength(1025).size(), 1025u);
    // Code 0 accepts the path, 3 means it does not start with a slash, and 2 means it is too long.
    // The last accepted values are 1024 bytes in total and 255 for one name, wherever the name
    // stands in the path. Bytes count, not characters: a two-byte letter followed by 254 others is
    // refused.
    const struct {
        std::string path;
        int code;
    } cases[] = {
        {"", 3},
        {"relative/path", 3},
        {"./x", 3},
        {"/", 0},
        {withLength(1024), 0},
        {withLength(1025), 2},
        {"/a/" + std::string(255, 'n'), 0},
        {"/a/" + std::string(256, 'n'), 2},
        {"/" + std::string(256, 'n') + "/b", 2},
        {"/a/" + std::string(255, 'n') + "/" + std::string(255, 'm'), 0},
        {"/a/\xC3\xA9" + std::string(254, 'n'), 2},  // 256 bytes, 255 characters
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSystemPath(c.path).CheckLimits(), c.code) << c.path.size();
}

TEST(FileSystemPathQueries, KindsSizesAndOwners)
{
    // Giving a file to another user needs privileges that an ordinary account does not have.
    if (geteuid() != 0)
        GTEST_SKIP() << "gives a file to another user: runs as root";
    TempRoot dir;
    dir.WriteFile("file", "12345");
    dir.MakeDirs("folder");
    // One link leads to a folder and one to nothing, so a query that followed links would answer
    // differently from one that looks at the link itself.
    ASSERT_EQ(symlink((dir / "folder").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(chown((dir / "file").c_str(), 65534, 65534), 0);

    bool flag = false;
    std::uint64_t size = 0;
    // Both ids start with a value the file does not have, so a match below proves that GetOwner
    // wrote them.
    uid_t uid = 1;
    gid_t gid = 1;

    EXPECT_TRUE(FileSystemPath(dir / "file").Exists());
    EXPECT_TRUE(FileSystemPath(dir / "dangling").Exists());  // the link itself
    EXPECT_FALSE(FileSystemPath(dir / "missing").Exists());

    // The return value says whether the question could be answered, and the flag holds the answer.
    // Both have to be checked: a link gives true with the flag false, a missing path gives false.
    EXPECT_TRUE(FileSystemPath(dir / "folder").IsDirectory(flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(FileSystemPath(dir / "link").IsDirectory(flag));
    EXPECT_FALSE(flag);  // a link to a folder is not a folder
    EXPECT_TRUE(FileSystemPath(dir / "link").IsSymbolicLink(flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(FileSystemPath(dir / "file").IsSymbolicLink(flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(FileSystemPath(dir / "missing").IsDirectory(flag));
    EXPECT_FALSE(FileSystemPath(dir / "missing").IsSymbolicLink(flag));

    EXPECT_TRUE(FileSystemPath(dir / "file").GetFileSize(size));
    EXPECT_EQ(size, 5u);
    // A marker value: the two failing calls must leave the caller's variable alone. A folder
    // counts as a failure here, not as size zero.
    size = 77;
    EXPECT_FALSE(FileSystemPath(dir / "folder").GetFileSize(size));
    EXPECT_FALSE(FileSystemPath(dir / "missing").GetFileSize(size));
    EXPECT_EQ(size, 77u);

    EXPECT_TRUE(FileSystemPath(dir / "file").GetOwner(uid, gid));
    EXPECT_EQ(uid, 65534u);
    EXPECT_EQ(gid, 65534u);
    // A link is refused, although the folder it leads to exists and has an owner.
    EXPECT_FALSE(FileSystemPath(dir / "link").GetOwner(uid, gid));
    EXPECT_FALSE(FileSystemPath(dir / "missing").GetOwner(uid, gid));
}

TEST(FileSystemPathQueries, GetFileSizeBeyondFourGigabytes)
{
    TempRoot dir;
    dir.WriteFile("sparse", "");
    // Growing a file this way writes no data, so the test needs hardly any disk space. The size
    // lies above 4294967296, the range of 32 bits: a narrower variable on the way would report
    // 705032704.
    ASSERT_EQ(truncate((dir / "sparse").c_str(), 5'000'000'000LL), 0);
    std::uint64_t size = 0;
    EXPECT_TRUE(FileSystemPath(dir / "sparse").GetFileSize(size));
    EXPECT_EQ(size, 5'000'000'000ULL);
}

TEST(FileSystemPathEquals, ExistingPathsCompareByIdentity)
{
    TempRoot dir;
    dir.MakeDirs("real/inner");
    dir.WriteFile("real/inner/f", "x");
    dir.WriteFile("other", "y");
    ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "alias").c_str()), 0);
    // The variable is unset so that a setting in the tester's environment cannot change the
    // outcome.
    ScopedEnv policy("ZCOMPAT_CASE_SENSITIVE", nullptr);

    // Existing files are compared by what they are, not by their text, so a linked folder, a ".."
    // detour and doubled slashes all lead to the same file.
    EXPECT_TRUE(FileSystemPath(dir / "alias/inner/f").Equals(dir / "real/inner/f"));
    EXPECT_TRUE(FileSystemPath(dir / "real/inner/../inner/f").Equals(dir / "real/inner/f"));
    EXPECT_TRUE(FileSystemPath(dir / "real//inner/./f").Equals(dir / "real/inner/f"));
    EXPECT_FALSE(FileSystemPath(dir / "other").Equals(dir / "real/inner/f"));
    EXPECT_TRUE(FileSystemPath(dir / "other").NotEquals(dir / "real/inner/f"));
    // An existing path and a missing one below it are different.
    EXPECT_FALSE(FileSystemPath(dir / "real").Equals(dir / "real/new"));
}

TEST(FileSystemPathEquals, MissingRemaindersFollowTheCasePolicy)
{
    TempRoot dir;
    dir.MakeDirs("Users/A");
    // The two sides share the existing folder and differ just in the case of the missing part,
    // "new/Sub" against "NEW/sub". The policy alone decides the result.
    const FileSystemPath left(dir / "Users/A/new/Sub");
    const FileSystemPath right(dir / "Users/A/NEW/sub");
    // The link is created after this object. That works because a path is plain text until Equals
    // looks at the file system.
    const FileSystemPath throughLink(dir / "link/NEW/sub");
    ASSERT_EQ(symlink((dir / "Users/A").c_str(), (dir / "link").c_str()), 0);

    const struct {
        const char* policy;
        bool equal;
    } cases[] = {
        {nullptr, true}, {"no", true}, {"yes", false}, {"probe", false},  // the temp volume folds nothing
    };
    for (const auto& c : cases) {
        ScopedEnv policy("ZCOMPAT_CASE_SENSITIVE", c.policy);
        EXPECT_EQ(left.Equals(right), c.equal) << (c.policy ? c.policy : "unset");
        EXPECT_EQ(left.Equals(throughLink), c.equal) << (c.policy ? c.policy : "unset");
        EXPECT_TRUE(left.Equals(FileSystemPath(dir / "Users/A/new/Sub")));
    }
    ScopedEnv policy("ZCOMPAT_CASE_SENSITIVE", nullptr);
    // Folding reaches beyond ASCII: the capital and small umlaut match as well as the letters
    // after them.
    EXPECT_TRUE(FileSystemPath(dir / "Users/A/\xC3\x84pfel").Equals(dir / "Users/A/\xC3\xA4PFEL"));
    EXPECT_FALSE(FileSystemPath(dir / "Users/A/x").Equals(dir / "Users/A/y"));
}

TEST(FileSystemPathEquals, MissingRemaindersDoNotDependOnTheSpellingOfTheirPrefix)
{
    TempRoot dir;
    dir.MakeDirs("a/b");
    ScopedEnv policy("ZCOMPAT_CASE_SENSITIVE", "yes");
    // Nothing below "/" with this name: its existing prefix is "/" itself.
    const std::string top = "/" + std::filesystem::path(dir.path()).filename().string() + "-missing";
    // The policy is strict here, so a match cannot come from case folding. "/tmp/.." leads back to
    // the root, which makes the first pair one name in one folder. The last row guards against a
    // comparison that stops at the end of the shorter name.
    const struct {
        std::string left, right;
        bool equal;
    } cases[] = {
        {top, "/tmp/.." + top, true},
        {top + "/x", "/tmp/..//" + top + "/x", true},
        {dir / "a/new", dir / "a/b/../new", true},
        {dir / "a//new", dir / "a/new", true},
        {dir / "a/new//x", dir / "a/new/x", true},
        {dir / "a/new/x", dir / "a/b/../new/y", false},
        {top, top + "x", false},
    };
    for (const auto& c : cases) {
        // Asked in both directions, because the answer must not depend on which side makes the
        // call.
        EXPECT_EQ(FileSystemPath(c.left).Equals(c.right), c.equal) << c.left << " vs " << c.right;
        EXPECT_EQ(FileSystemPath(c.right).Equals(c.left), c.equal) << c.right << " vs " << c.left;
    }
}

TEST(FileSystemPathEquals, RelativeMissingNamesKeepTheirLeadingDots)
{
    TempRoot dir;
    ScopedEnv policy("ZCOMPAT_CASE_SENSITIVE", "yes");
    const FileSystemPath old = FileSystemPath::GetCurrentDirectory();
    // The names in the table are relative, so the existing part they share is this folder.
    ASSERT_TRUE(FileSystemPath(dir.path()).SetCurrentDirectory());
    // Removing a leading "./" must take the whole component and not just dots and slashes:
    // ".hidden" equals "./.hidden" but is a different name from "hidden".
    const struct {
        const char* left;
        const char* right;
        bool equal;
    } cases[] = {
        {".hidden", "hidden", false}, {".hidden", "./.hidden", true}, {"..twice", ".twice", false},
        {".a/b", "a/b", false},       {"plain", "./plain", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileSystemPath(c.left).Equals(c.right), c.equal) << c.left << " vs " << c.right;
        EXPECT_EQ(FileSystemPath(c.right).Equals(c.left), c.equal) << c.right << " vs " << c.left;
    }
    ASSERT_TRUE(old.SetCurrentDirectory());
}

TEST(FileSystemPathEquals, InvalidSidesThrowTheirTexts)
{
    TempRoot dir;
    dir.WriteFile("file", "x");
    // A regular file stands where a folder is needed. This is an invalid path, not a missing one,
    // so the comparison throws instead of answering false, and the text names the side that
    // failed.
    const std::string throughFile = dir / "file/below";
    EXPECT_EQ(ThrownText([&] { FileSystemPath(throughFile).Equals(dir.path()); }),
              "Comparison of paths cannot succeed because the left-hand-side is invalid.");
    EXPECT_EQ(ThrownText([&] { FileSystemPath(dir.path()).Equals(throughFile); }),
              "Comparison of paths cannot succeed because the right-hand-side is invalid.");
    // Both names are missing, so their text has to be compared, and the byte FF cannot occur in
    // UTF-8. The error of the conversion comes through unchanged.
    EXPECT_EQ(ThrownText([&] { FileSystemPath(dir / "new/\xFF").Equals(dir / "new/x"); }),
              "Unable to convert std::string to CFString.");
}

TEST(FileSystemPathVolumes, MountedVolumePathLiesUnderTheRoot)
{
    TempRoot root;
    FileSystemPath path;
    {
        // With the variable set, "Volumes" is looked up below that folder. The inner scope keeps
        // this setting away from the checks that follow.
        ScopedEnv env("ZCOMPAT_ROOT", root.path().c_str());
        EXPECT_TRUE(GetMountedVolumePath("Install Disc", path));
        EXPECT_EQ(path.GetString(), root / "Volumes/Install Disc");
    }
    ScopedEnv env("ZCOMPAT_ROOT", nullptr);
    EXPECT_TRUE(GetMountedVolumePath("Disc", path));
    EXPECT_EQ(path.GetString(), "/Volumes/Disc");

    // A name that is not a single component could lead out of "Volumes", as "../etc" would, so it
    // is refused and the caller's path stays as it was. The name with a NUL is given with its
    // length, because a plain literal would end after "a".
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../etc", "a/b", std::string("a\0b", 3)}) {
        FileSystemPath untouched("/kept");
        EXPECT_FALSE(GetMountedVolumePath(bad, untouched)) << bad;
        EXPECT_EQ(untouched.GetString(), "/kept");
    }
}

TEST(FileSystemPathText, SinglePathComponent)
{
    // Just "." and ".." themselves are special, so "..." and ".hidden" pass. A NUL is refused
    // because system calls would read the name as ending there.
    const struct {
        std::string name;
        bool single;
    } cases[] = {
        {"Tool", true}, {"Prod 1.0 03-03-2010.log", true},
        {"...", true},  {".hidden", true},
        {"", false},    {".", false},
        {"..", false},  {"a/b", false},
        {"/", false},   {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSinglePathComponent(c.name), c.single) << c.name;
}

}  // namespace
