// FileSystemVolume: the mount-point search and the volume's answers.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <fstream>
#include <iterator>
#include <sstream>

#include "ReadCounter.h"
#include "TempRoot.h"
#include "compat/Volumes.h"
#include "setup/platform/FileSystemVolume.h"
#include "setup/platform/SystemFolders.h"

namespace {

// The message is the head, the path as given and the tail. Keeping them apart lets a test build
// the exact text for any path.
const char* const kNoVolumeHead = "Unable to locate volume for path. Please verify that path ";
const char* const kNoVolumeTail =
    " is a valid path. Please ensure that if any intermediate directories exist, they are valid "
    "directories and not files/symlinks";

// The constructor does the search and throws, so creating the object is enough. Success gives a
// fixed text that cannot be mistaken for an error message.
std::string VolumeError(const std::string& path)
{
    try {
        FileSystemVolume volume{FileSystemPath(path)};
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// The mount point of a folder as `df` reports it: an independent reader.
std::string DfMountPoint(const std::string& path)
{
    // df prints a heading first and the mount point below it, so the last line is the answer. The
    // single quotes let the path hold spaces, but it must not contain a single quote itself.
    std::string command = "df --output=target '" + path + "' | tail -n 1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    char line[4096] = {};
    // If the command prints nothing the text stays empty, and the caller checks for that before
    // comparing.
    std::string text = fgets(line, sizeof line, pipe) ? line : "";
    pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// A tmpfs mounted on a fresh folder for one test; skipped where mounting is not allowed.
class TmpfsMount {
public:
    // A failed mount is remembered, not reported, because a constructor cannot skip a test. The
    // test asks mounted() right afterwards.
    explicit TmpfsMount(const std::string& where, const char* options = "size=4m") : m_where(where)
    {
        m_mounted = mount("foundation", where.c_str(), "tmpfs", 0, options) == 0;
    }
    // The lazy unmount works even if something still uses the volume. Declare this object after
    // the TempRoot: it is then destroyed first, and the folder is free again before the root goes.
    ~TmpfsMount()
    {
        if (m_mounted)
            umount2(m_where.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

private:
    std::string m_where;
    bool m_mounted = false;
};

TEST(FileSystemVolume, DeepMissingPathFindsNearestExistingAncestor)
{
    TempRoot dir;
    const std::string expected = DfMountPoint(dir.path());
    ASSERT_FALSE(expected.empty());
    FileSystemVolume existing{FileSystemPath(dir.path())};
    // Several levels are missing, so the search has to go up more than one step before it meets an
    // existing folder.
    FileSystemVolume deep{FileSystemPath(dir / "not/yet/there/file.txt")};
    EXPECT_EQ(existing.GetMountPoint().GetString(), expected);
    EXPECT_EQ(deep.GetMountPoint().GetString(), expected);
    FileSystemVolume root{FileSystemPath("/")};
    EXPECT_EQ(root.GetMountPoint().GetString(), "/");
    // Copies share one record.
    FileSystemVolume copy = deep;
    // Addresses are compared, not texts: a copy must refer to the same record, not to an equal
    // one.
    EXPECT_EQ(&copy.GetMountPoint(), &deep.GetMountPoint());
}

TEST(FileSystemVolume, PathsWithoutVolumeThrowTheFullText)
{
    TempRoot dir;
    dir.WriteFile("plain", "x");
    // An empty or relative path does not start at the root. The other two pass through a regular
    // file, and there the search must fail instead of going on upwards as it does for missing
    // names.
    const std::string cases[] = {"", "relative/path", dir / "plain/below", dir / "plain/below/deeper"};
    for (const std::string& path : cases) {
        EXPECT_EQ(VolumeError(path), kNoVolumeHead + path + kNoVolumeTail) << path;
    }
    // A name too long for the system is walked up like a missing one.
    EXPECT_EQ(VolumeError(dir / std::string(300, 'n')), "(nothing thrown)");
}

TEST(FileSystemVolume, AnswersMatchTheSystem)
{
    TempRoot dir;
    // The path does not exist, so the answers below are those of the volume that would hold it.
    FileSystemVolume volume{FileSystemPath(dir / "missing/child")};
    const std::string mountPoint = volume.GetMountPoint().GetString();

    std::uint64_t free = 0;
    ASSERT_TRUE(volume.GetFreeSpace(free));
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(mountPoint.c_str(), &vfs), 0);
    // f_bavail counts the blocks open to ordinary users in units of f_frsize. The cast comes
    // before the multiplication, so the product is computed in 64 bits.
    const std::uint64_t expected = std::uint64_t(vfs.f_frsize) * vfs.f_bavail;
    // Other tests write meanwhile: allow a few megabytes of drift.
    EXPECT_LT(free > expected ? free - expected : expected - free, 64ull << 20);

    std::string type;
    ASSERT_TRUE(volume.GetFileSystemType(type));
    compat::MountEntry entry;
    // FindMount answers 0 on success and fills the entry. The volume must report the same type as
    // the table does.
    ASSERT_EQ(compat::FindMount(mountPoint, entry), 0);
    EXPECT_EQ(type, entry.fsType);
    EXPECT_FALSE(type.empty());

    bool writable = false;
    ASSERT_TRUE(volume.IsWritable(writable));
    EXPECT_TRUE(writable);

    bool removable = true;
    // Just the success is checked, since the value depends on the machine that runs the test.
    ASSERT_TRUE(volume.IsRemovable(removable));

    bool isRoot = false;
    EXPECT_TRUE(FileSystemPath(mountPoint).IsVolumeRoot(isRoot));
    EXPECT_TRUE(isRoot);
    // A folder inside a volume is a valid question with the answer no: the call succeeds and the
    // flag turns false.
    EXPECT_TRUE(FileSystemPath(dir.path()).IsVolumeRoot(isRoot));
    EXPECT_FALSE(isRoot);
}

TEST(FileSystemVolume, VirtualVolumesAreNotLocalDevices)
{
    bool local = true;
    FileSystemVolume proc{FileSystemPath("/proc/self")};
    EXPECT_EQ(proc.GetMountPoint().GetString(), "/proc");
    ASSERT_TRUE(proc.IsLocalDevice(local));
    EXPECT_FALSE(local);

    // The fields are mount point, type, source and read-only flag. For this disk type the source
    // decides: a device path counts as local if it exists, and a server name does not. /dev/null
    // stands in for a disk because it is present on any Linux system.
    compat::MountEntry fake{"/x", "ext4", "/dev/does-not-exist-foundation", false};
    EXPECT_FALSE(compat::IsLocalDevice(fake));
    fake.source = "server:/export";
    EXPECT_FALSE(compat::IsLocalDevice(fake));
    fake.source = "/dev/null";  // an existing node
    EXPECT_TRUE(compat::IsLocalDevice(fake));
}

TEST(FileSystemVolume, MemoryAndLayeredVolumesAreLocal)
{
    // None of these sources is a device path, so the type has to decide. Volumes in memory,
    // layered ones and zfs are local; network volumes and the kernel's own views, proc and sysfs,
    // are not.
    const struct {
        const char* source;
        const char* type;
        bool local;
    } cases[] = {
        {"tmpfs", "tmpfs", true},          {"none", "ramfs", true},
        {"overlay", "overlay", true},      {"rpool/ROOT/debian", "zfs", true},
        {"server:/export", "nfs4", false}, {"//server/share", "cifs", false},
        {"proc", "proc", false},           {"sysfs", "sysfs", false},
    };
    for (const auto& c : cases) {
        compat::MountEntry entry{"/x", c.type, c.source, false};
        EXPECT_EQ(compat::IsLocalDevice(entry), c.local) << c.type;
    }
}

TEST(FileSystemVolume, CaseSensitivityFollowsThePolicy)
{
    TempRoot dir;
    FileSystemVolume volume{FileSystemPath(dir.path())};
    // An unset policy and "no" both mean that case is ignored, and "yes" that it counts. "probe"
    // examines the folder itself, and the temporary volume does tell the cases apart.
    const struct {
        const char* policy;
        bool sensitive;
    } cases[] = {
        {nullptr, false}, {"", false}, {"no", false}, {"yes", true}, {"probe", true},
    };
    for (const auto& c : cases) {
        ScopedEnv env("ZCOMPAT_CASE_SENSITIVE", c.policy);
        // Starts as the opposite of the expected answer, so a call that succeeded without writing
        // would be noticed.
        bool flag = !c.sensitive;
        ASSERT_TRUE(volume.IsCaseSensitive(flag));
        EXPECT_EQ(flag, c.sensitive) << (c.policy ? c.policy : "unset");
        // A path that cannot be examined gets no answer, whatever the policy.
        bool untouched = true;
        EXPECT_FALSE(compat::IsCaseSensitive(dir / "missing", untouched));
        EXPECT_TRUE(untouched);
    }
}

TEST(FileSystemVolume, MountedVolumeInsideTheTree)
{
    TempRoot dir;
    dir.MakeDirs("mnt");
    TmpfsMount tmpfs(dir / "mnt");
    // Mounting needs privileges. Without them the test is skipped, as nothing about the volume
    // could be checked.
    if (!tmpfs.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    // The three lower folders are missing and the nearest existing one is the mount point itself.
    // The search must stop there and not go on to the volume around it.
    FileSystemVolume volume{FileSystemPath(dir / "mnt/a/b/c")};
    EXPECT_EQ(volume.GetMountPoint().GetString(), dir / "mnt");
    std::string type;
    ASSERT_TRUE(volume.GetFileSystemType(type));
    EXPECT_EQ(type, "tmpfs");
    std::uint64_t free = 0;
    ASSERT_TRUE(volume.GetFreeSpace(free));
    // The volume was mounted with 4 MiB, so between 3 and 4 MiB must be free. A figure from the
    // surrounding volume would normally be far larger.
    EXPECT_GT(free, 3u << 20);
    EXPECT_LE(free, 4u << 20);
    bool local = true, removable = true, isRoot = false;
    ASSERT_TRUE(volume.IsLocalDevice(local));
    EXPECT_TRUE(local);  // a tmpfs keeps its data on this machine
    ASSERT_TRUE(volume.IsRemovable(removable));
    EXPECT_FALSE(removable);
    EXPECT_TRUE(FileSystemPath(dir / "mnt").IsVolumeRoot(isRoot));
    EXPECT_TRUE(isRoot);
    // Eject leaves a volume that is not removable mounted.
    EXPECT_TRUE(EjectVolume(FileSystemPath(dir / "mnt")));
    // A new object searches again, so this shows that the volume is still mounted after the eject
    // call reported success.
    EXPECT_EQ(FileSystemVolume(FileSystemPath(dir / "mnt")).GetMountPoint().GetString(), dir / "mnt");
}

TEST(FileSystemVolume, ReadOnlyVolumeIsNotWritable)
{
    TempRoot dir;
    dir.MakeDirs("ro");
    TmpfsMount tmpfs(dir / "ro");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    // A remount changes the flags of the existing volume; source and type are ignored and may be
    // null. It comes before the volume object is created, so the look-up already meets the
    // read-only state.
    ASSERT_EQ(mount(nullptr, (dir / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    FileSystemVolume volume{FileSystemPath(dir / "ro/x")};
    bool writable = true;
    ASSERT_TRUE(volume.IsWritable(writable));
    EXPECT_FALSE(writable);
}

TEST(FileSystemVolume, MountPointsWithSpacesAreUnescaped)
{
    TempRoot dir;
    // The name holds a space, a backslash and a tab. The kernel's mount table writes these as
    // octal escapes, \040, \134 and \011, so a reader that did not turn them back would find no
    // match.
    dir.MakeDirs("with space\\and tab\t");
    TmpfsMount tmpfs(dir / "with space\\and tab\t");
    if (!tmpfs.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    FileSystemVolume volume{FileSystemPath(dir / "with space\\and tab\t/deep")};
    EXPECT_EQ(volume.GetMountPoint().GetString(), dir / "with space\\and tab\t");
}

TEST(FileSystemVolume, ProbeFindsCaseFoldingFileSystems)
{
    TempRoot dir;
    dir.MakeDirs("fat");
    // A small FAT image on a loop device, when the machine allows it.
    const std::string image = dir / "fat.img";
    // The steps are chained, so a missing tool or a refused mount gives a status other than zero
    // and the test is skipped.
    const std::string command = "truncate -s 2M '" + image + "' && mkfs.vfat '" + image +
                                "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + (dir / "fat") +
                                "' 2>/dev/null";
    if (system(command.c_str()) != 0)
        GTEST_SKIP() << "no FAT loop mount here";
    // With this policy the answer has to come from the volume itself. FAT finds a name in any
    // case, so the result differs from that of the temporary folder around it.
    ScopedEnv env("ZCOMPAT_CASE_SENSITIVE", "probe");
    bool sensitive = true;
    FileSystemVolume volume{FileSystemPath(dir / "fat/x")};
    EXPECT_TRUE(volume.IsCaseSensitive(sensitive));
    EXPECT_FALSE(sensitive);
    // Neither name exists. Their comparison uses the same probe of the folder above them, so the
    // two spellings are one name here.
    EXPECT_TRUE(FileSystemPath(dir / "fat/New").Equals(dir / "fat/NEW"));
    // This volume was mounted by a shell command and no object owns it, so it is detached by hand
    // before the TempRoot is destroyed.
    umount2((dir / "fat").c_str(), MNT_DETACH);
}

}  // namespace

namespace {

TEST(FileSystemVolume, FixedDisksAreNotRemovableAndStayMounted)
{
    TempRoot dir;
    // The kernel's flag of the disk behind the temporary folder, read independently.
    struct stat st {};
    ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
    // Linux lists each block device under its major and minor number, for example 8:1, as a link
    // to the device's own folder.
    const std::string sys =
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::error_code error;
    // This form reports a failure through the error code and does not throw. A volume without a
    // block device, such as a tmpfs, has no entry here, and the expected value then stays false.
    std::filesystem::path device = std::filesystem::canonical(sys, error);
    bool expected = false;
    if (!error) {
        // The removable flag belongs to the whole disk. A partition's folder holds a file named
        // "partition" and lies inside the folder of its disk, so one step up leads to the flag.
        if (std::filesystem::exists(device / "partition"))
            device = device.parent_path();
        std::ifstream in(device / "removable");
        int flag = 0;
        // An unreadable file counts as not removable, because the extraction fails before the flag
        // is compared.
        expected = (in >> flag) && flag == 1;
    }
    if (expected)
        GTEST_SKIP() << "the temporary folder lies on removable media";
    EXPECT_FALSE(IsRemovableVolumeAt(FileSystemPath(dir.path())));
    // Nothing is ejected, yet the call reports success: for a volume that is not removable there
    // is nothing to do. The folder must still be there afterwards.
    EXPECT_TRUE(EjectVolume(FileSystemPath(dir.path())));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
    // A volume without a disk behind it answers false as well.
    EXPECT_FALSE(IsRemovableVolumeAt(FileSystemPath("/proc")));
}

TEST(FileSystemVolume, FinderUpdateNeedsAnExistingItem)
{
    TempRoot dir;
    // The same call succeeds for an existing folder and reports false for a missing path instead
    // of throwing.
    EXPECT_TRUE(NotifyFinderUpdate(FileSystemPath(dir.path())));
    EXPECT_FALSE(NotifyFinderUpdate(FileSystemPath(dir / "missing")));
}

}  // namespace

namespace {

// Runs `step` in another process of our mount namespace; true when it succeeded.
bool InAnotherProcess(const std::function<bool()>& step)
{
    // The step runs in a copy of this process, so variables it sets do not come back. Its effect
    // on the mounts does, because both share one namespace.
    const pid_t child = fork();
    if (child == -1)
        return false;
    if (child == 0)
        _exit(step() ? 0 : 1);
    int status = 0;
    // Just a normal exit with status 0 counts; a child ended by a signal is a failure too.
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The mount table is kept between look-ups, but every change to it is seen
// by the next one: volumes come and go during a run (a disk swapped, ejected).
TEST(CompatMountTable, NextLookupSeesEveryChange)
{
    ASSERT_EQ(geteuid(), 0u) << "mounts a tmpfs: runs as root";
    TempRoot dir;
    dir.MakeDirs("mnt");
    const std::string where = dir / "mnt";
    compat::MountEntry entry;
    // Nothing is mounted here yet, so the answer is the surrounding volume. It is kept as the
    // value to expect again at the end. This first look-up also makes sure the table has been read
    // before the reads are counted.
    ASSERT_EQ(compat::FindMount(where, entry), 0);
    const std::string outer = entry.mountPoint;
    ASSERT_NE(outer, where);

    // Unchanged, it is not read again: a look-up reads (almost) nothing more
    // than reading our own counter does.
    std::ifstream table("/proc/self/mountinfo");
    // The kernel makes this file up as it is read and reports no size for it, so its length is
    // found by reading it to the end.
    const std::size_t tableSize = std::string(std::istreambuf_iterator<char>(table), {}).size();
    ASSERT_GT(tableSize, 0u);
    const long long start = BytesRead();
    // Reading the counter costs reads of its own. Two readings in a row show that cost, which is
    // later taken off.
    const long long counter = BytesRead() - start;
    ASSERT_EQ(compat::FindMount(where, entry), 0);
    // Between the first and the third reading lie two counter costs and the look-up. If a counter
    // read costs 100 bytes and the difference is 200, the look-up itself read nothing.
    const long long lookup = BytesRead() - start - counter - counter;
    EXPECT_LT(lookup, static_cast<long long>(tableSize) / 2) << "the mount table was read again";

    // Mounted by another process.
    ASSERT_TRUE(InAnotherProcess([&] { return mount("mount-table", where.c_str(), "tmpfs", 0, "size=1m") == 0; }));
    // The mount was made elsewhere, so this process cannot know of it from its own calls. The
    // look-up has to learn from the system that the table changed.
    ASSERT_EQ(compat::FindMount(where, entry), 0);
    EXPECT_EQ(entry.mountPoint, where);
    EXPECT_EQ(entry.fsType, "tmpfs");
    EXPECT_EQ(entry.source, "mount-table");
    EXPECT_FALSE(entry.readOnly);

    // Only its flags change: same mount point, same device.
    ASSERT_TRUE(InAnotherProcess(
        [&] { return mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m") == 0; }));
    // A check that compared just mount points or devices would miss this change and still report
    // the volume as writable.
    ASSERT_EQ(compat::FindMount(where, entry), 0);
    EXPECT_TRUE(entry.readOnly);

    // Covered by a second mount of our own.
    ASSERT_EQ(mount("mount-table-2", where.c_str(), "tmpfs", 0, "size=1m"), 0);
    // Two volumes now share one mount point. The upper one hides the other, so the look-up must
    // choose the one mounted last.
    ASSERT_EQ(compat::FindMount(where, entry), 0);
    EXPECT_EQ(entry.source, "mount-table-2");

    // Unmounted, one after the other, by us and by another process.
    ASSERT_EQ(umount2(where.c_str(), 0), 0);
    // With the upper volume gone, the lower one shows again under the same path.
    ASSERT_EQ(compat::FindMount(where, entry), 0);
    EXPECT_EQ(entry.source, "mount-table");
    ASSERT_TRUE(InAnotherProcess([&] { return umount2(where.c_str(), 0) == 0; }));
    // No volume is left at this folder, so the search goes up to the surrounding one found at the
    // start.
    ASSERT_EQ(compat::FindMount(where, entry), 0);
    EXPECT_EQ(entry.mountPoint, outer);

    // A child in a mount namespace of its own sees its own mounts, not the
    // table it inherited from us; ours does not change.
    EXPECT_TRUE(InAnotherProcess([&] {
        // The child gets its own namespace, and its mounts are made private first, as they could
        // otherwise spread back to the parent. It still holds the parent's table in its copied
        // memory and must not answer from that. Its mount vanishes with the namespace when it
        // exits.
        compat::MountEntry own;
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("own-namespace", where.c_str(), "tmpfs", 0, "size=1m") == 0 &&
               compat::FindMount(where, own) == 0 && own.source == "own-namespace";
    }));
    // The parent's answer is checked once more, to show that the child's mount did not reach this
    // namespace.
    ASSERT_EQ(compat::FindMount(where, entry), 0);
    EXPECT_EQ(entry.mountPoint, outer);
}

}  // namespace
