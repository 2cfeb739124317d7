// The disk-space checks: size texts, shortages against real volumes (a small
// tmpfs mounted in a private mount namespace of a child process, so its free
// space stays put), path limits, and the cumulative rule over a real session
// (installs add up, repairs count their largest requirement per volume).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "setup/engine/DiskSpaceChecks.h"
#include "setup/engine/InstallOperationsQueue.h"
#include "setup/engine/SessionHelpers.h"
#include "setup/model/PayloadAction.h"
#include "setup/model/PayloadVersions.h"
#include "setup/platform/FileSystemVolume.h"
#include "setup/platform/LogAppender.h"
#include "tests/payload_policy/PolicySessionFixture.h"

namespace {

// Keeps every logged line.
class Lines : public LogAppender {
public:
    // The level goes in front of the text as a digit, so one search string can check both severity
    // and message, as in "2 DW048" or "1 DW041".
    void Log(int level, const std::string& text) override { lines.push_back(std::to_string(level) + " " + text); }
    // Counts lines that contain the part, not occurrences: a line holding it twice still adds one.
    int Count(const std::string& part) const
    {
        int n = 0;
        for (const std::string& line : lines)
            n += line.find(part) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines;
};

// Tenths are cut, not rounded, and a zero tenth is dropped: 1.99 GB gives "1.9 GB", one byte over
// 1 GB gives "1 GB", and 5 MB plus 3 * 512 KB gives "6.5 MB".
TEST(FormatByteSize, UnitsAndTruncatedTenths)
{
    const std::uint64_t gb = std::uint64_t{1} << 30;
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {1536, "1.5 KB"},
        {500, "500 Bytes"},
        {0, "0 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1 KB"},
        {gb + 1, "1 GB"},
        {static_cast<std::uint64_t>(1.99 * static_cast<double>(gb)), "1.9 GB"},
        {std::uint64_t{1} << 40, "1 TB"},
        {(std::uint64_t{5} << 20) + (std::uint64_t{3} << 19), "6.5 MB"},
    };
    for (const auto& c : cases) {
        // The bracket put in beforehand must survive, which proves that the text is appended to
        // the string and does not replace it.
        std::string out = "[";
        FormatByteSize(out, c.bytes);
        EXPECT_EQ(out, std::string("[") + c.text) << c.bytes;
    }
}

// Runs `body` in a child that owns a private mount namespace with a 1 MiB
// tmpfs at `mountPoint`; the child's exit code is the body's result. Skips
// when the machine allows no such namespace.
int WithSmallVolume(const std::string& mountPoint, int (*body)(const std::string&))
{
    // The namespace change and the mount happen in the child, so the test process keeps its own
    // view of the file system.
    const pid_t pid = fork();
    if (pid == 0) {
        // The ids are read before unshare: inside a new user namespace they read as the overflow
        // id until the maps below are written.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        int flags = CLONE_NEWNS;
        // Root may create a mount namespace directly. Another user needs a user namespace with it,
        // which grants the right to mount inside.
        if (uid != 0)
            flags |= CLONE_NEWUSER;
        // _exit leaves without running the exit handlers and stream flushes inherited from the
        // test process. Code 77 stands for "not possible here", so a body must not return it.
        if (unshare(flags) != 0)
            _exit(77);
        if (uid != 0) {
            // The order matters: the kernel refuses an unprivileged gid_map write until setgroups
            // is denied. Each temporary stream closes at the end of its statement, so the writes
            // arrive one by one.
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        // Makes the whole mount tree private first; with shared propagation the tmpfs could also
        // appear outside this namespace.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
            _exit(77);
        // The exit status carries 8 bits, so a body's result has to lie in 0 to 255. The tmpfs
        // goes away with the namespace when the child ends.
        _exit(body(mountPoint));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal yields 100, so a crash in the body is not mistaken for success or
    // for a skip.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(CheckDiskSpaceRequirements, ExactFreeSpaceFitsOneByteMoreDoesNot)
{
    char pattern[] = "/tmp/disk-space-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The lambda captures nothing, as it must convert to a plain function pointer. It reports
    // through return codes because a gtest failure recorded in the child would not reach the
    // parent's results.
    const int code = WithSmallVolume(pattern, [](const std::string& mountPoint) -> int {
        std::uint64_t free = 0;
        if (!FileSystemVolume(FileSystemPath(mountPoint)).GetFreeSpace(free) || free != (1u << 20))
            return 10;
        Lines log;
        DiskSpaceRequirements list;
        list.Add(DiskSpaceRequirement(mountPoint, mountPoint + "/App/a", free));
        if (CheckDiskSpaceRequirements(&log, list, "P") != 0 || !log.lines.empty())
            return 11;
        // Now 1,048,577 bytes are required against 1,048,576 free. Both sizes print as "1 MB"
        // because the tenths are cut, hence the odd-looking message expected below.
        list.entries[0].bytes = free + 1;
        if (CheckDiskSpaceRequirements(&log, list, "P") != 1)
            return 12;
        const std::string want =
            "2 DW048: Payload : P disk space 1 MB required on '" + mountPoint + "' is greater than free space 1 MB";
        // The log is shared by both calls, so a single line also confirms that the exact fit
        // stayed silent.
        if (log.lines.size() != 1 || log.lines[0] != want)
            return 13;
        return 0;
    });
    // The directory is empty and unmounted in this process, so rmdir is enough.
    rmdir(pattern);
    if (code == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, 0) << "10 free space, 11 exact fit refused, 12 shortage missed, 13 message";
}

TEST(CheckDiskSpaceRequirements, EveryShortageAndLongPathIsReported)
{
    const std::string root = std::filesystem::temp_directory_path().string();
    std::string longPath = "/";
    // One slash plus 128 blocks of 8 characters makes exactly 1025, one over the limit; the path
    // for the passing case takes 1023 of them plus "y", which is 1024.
    while (longPath.size() < 1025)
        longPath += "abcdefg/";
    longPath.resize(1025);
    longPath.back() = 'x';  // a trailing "/" would be dropped from the path
    std::string limitPath = longPath.substr(0, 1023) + "y";

    Lines log;
    DiskSpaceRequirements fits;
    // Zero bytes required keeps the space check out of play, so the result depends on the path
    // length alone.
    fits.Add(DiskSpaceRequirement(root, limitPath, std::uint64_t{0}));
    EXPECT_EQ(CheckDiskSpaceRequirements(&log, fits, "P"), 0) << "1024 bytes is within the limit";
    fits.entries[0].deepestPath = longPath;
    EXPECT_EQ(CheckDiskSpaceRequirements(&log, fits, "P"), 1);
    EXPECT_EQ(log.Count("1 DW041: Path '" + longPath + "' exceeds the max limit"), 1);
    EXPECT_EQ(log.Count("DW048"), 0) << "the space itself fits";

    // Two volumes short of space, one of them a text no volume holds: both
    // reported, nothing thrown.
    Lines both;
    DiskSpaceRequirements shortList;
    // The largest 64-bit value exceeds the free space of any real volume.
    shortList.Add(DiskSpaceRequirement(root, root + "/a", ~std::uint64_t{0}));
    shortList.Add(DiskSpaceRequirement("relative/volume", "", std::uint64_t{1}));
    // Starts at a value neither outcome gives, so a call that threw could not pass for a reported
    // shortage.
    int result = -1;
    EXPECT_NO_THROW(result = CheckDiskSpaceRequirements(&both, shortList, "Cumulative"));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(both.Count("DW048: Payload : Cumulative disk space"), 2);
    EXPECT_EQ(both.Count("required on 'relative/volume' is greater than free space 0 Bytes"), 1);
}

using policy_test::PolicySession;

class DiskSpaceSession : public PolicySession {
protected:
    // A payload needing `tb` terabytes on the private root's volume.
    void Needing(const std::string& code, const std::string& product, unsigned tb)
    {
        // Widened before the shift, since a 32-bit value shifted by 40 would be undefined. 5
        // becomes 5,497,558,138,880 bytes.
        const std::uint64_t bytes = static_cast<std::uint64_t>(tb) << 40;
        Payload(code, product,
                "<InstallDestinationMetadata><Destination><Root>" + root.Path() + "</Root><TotalSize>" +
                    std::to_string(bytes) +
                    "</TotalSize><MaxPathComponent>App/x</MaxPathComponent></Destination>"
                    "</InstallDestinationMetadata>");
    }
};

// The smallest shortage expected here is 3 TB, so the volume of the private root must have less
// than that free.
TEST_F(DiskSpaceSession, CumulativeAddsInstallsButCountsTheLargestRepair)
{
    Needing("{MAIN}", "Prod", 0);
    Needing("{FIVE}", "Five", 5);
    Needing("{THREE}", "Three", 3);
    InstallerSession* s = Start();
    std::vector<SessionPayload*> records = {Record("{FIVE}"), Record("{THREE}")};

    const struct {
        int action;
        const char* required;
    } cases[] = {
        {kPayloadActionInstall, "disk space 8 TB required"},
        // A repair's operation counts as an install, and the largest listed
        // requirement of the repairs comes on top: 5 + 3 + max(5, 3).
        {kPayloadActionRepair, "disk space 13 TB required"},
    };
    for (const auto& c : cases) {
        for (SessionPayload* r : records)
            r->SetAction(c.action);
        Lines log;
        EXPECT_EQ(CheckCumulativeDiskSpace(&log, records), 1);
        EXPECT_EQ(log.Count(std::string("DW048: Payload : Cumulative ") + c.required), 1) << c.required;
    }

    // One payload alone, as the loop checks it.
    Lines one;
    // The loop above left this payload on repair; as an install it needs its own 3 TB once.
    Record("{THREE}")->SetAction(kPayloadActionInstall);
    EXPECT_FALSE(CheckPayloadDiskSpace(&one, Record("{THREE}")));
    EXPECT_EQ(one.Count("DW048: Payload : {THREE} Three 1.0.0.0 disk space 3 TB required"), 1);
    Lines small;
    EXPECT_TRUE(CheckPayloadDiskSpace(&small, Record("{MAIN}")));
    EXPECT_TRUE(small.lines.empty());
    (void)s;
}

TEST_F(DiskSpaceSession, RequirementsResolveUnderThePayloadsOwnInstallFolder)
{
    Payload("{MAIN}", "Prod");
    // A payload fixed to its own folder, its files below "[INSTALLDIR]".
    Payload("{FIXED}", "Fixed",
            "<InstallDir><Platform name=\"OSX\" folderName=\"Fixed\" isFixed=\"1\">" + root.Path() +
                "/Fixed</Platform></InstallDir><InstallDestinationMetadata><Destination><Root>[INSTALLDIR]</Root>"
                "<TotalSize>4096</TotalSize><MaxPathComponent>lib/x</MaxPathComponent></Destination>"
                "</InstallDestinationMetadata>");
    InstallerSession* s = Start();
    // A decoy: if the session's folder were used for "[INSTALLDIR]", the deepest path would end in
    // "/Elsewhere/lib/x".
    s->GetSessionProperties()["INSTALLDIR"] = root.Path() + "/Elsewhere";
    Record("{FIXED}")->SetAction(kPayloadActionInstall);
    DiskSpaceRequirements list;
    // Strictly greater, because the operation size covers more than the 4096 bytes the payload
    // lists.
    EXPECT_GT(GetPayloadOperationSize(Record("{FIXED}"), false, &list), 4096);
    // The list may hold other, smaller entries. The flag makes the test fail if no entry reaches
    // 4096, where the loop alone would check nothing and pass.
    bool found = false;
    for (const DiskSpaceRequirement& entry : list.entries)
        if (entry.bytes >= 4096) {
            found = true;
            EXPECT_EQ(entry.deepestPath, root.Path() + "/Fixed/lib/x");
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(s->GetSessionProperties()["INSTALLDIR"], root.Path() + "/Elsewhere") << "the session's value is back";
}

TEST_F(DiskSpaceSession, RequiredFoldersAreCreatedWithGroupWrite)
{
    Payload("{MAIN}", "Prod");
    Start();
    const FileSystemPath folder = GetCommonUninstallFolder();
    // Without this the test could pass on a folder that was already there, and creation would go
    // unproven.
    ASSERT_FALSE(folder.Exists());
    EXPECT_TRUE(CreateRequiredFolders());
    struct stat st {};
    ASSERT_EQ(stat(folder.GetString().c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits in the comparison, so the mode must be
    // exactly 0775. A common umask of 022 would reduce a plain mkdir to 0755.
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    // Takes group and other access away, so the second call has a wrong mode to repair on a folder
    // it did not create.
    ASSERT_EQ(chmod(folder.GetString().c_str(), 0700), 0);
    EXPECT_TRUE(CreateRequiredFolders()) << "an existing folder is fine";
    ASSERT_EQ(stat(folder.GetString().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u) << "and gets its mode back";
}

}  // namespace
