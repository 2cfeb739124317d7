// Step timer: its log lines, its rate, and that it never fails its caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "setup/model/ScopedTimer.h"
#include "tests/sql/db_test_support.h"

namespace {

// Checks a step timer by the lines it hands to a log appender and by the free space it measures.
// Exact text is compared only where times and sizes are fixed numbers; for running timers the
// tests look at level, order and opening words, because durations vary. Capture keeps lines in the
// order they arrive, so an index into them also proves the sequence of starts and ends. The rate
// on a live volume is tested in a forked child with its own mount, which reports back through its
// exit code.
class Capture : public LogAppender {
public:
    void Log(int level, const std::string& text) override { lines.emplace_back(level, text); }
    std::vector<std::pair<int, std::string>> lines;
};

constexpr std::uint64_t kMiB = 1024 * 1024;

// The rate is the change in free space over the time: 20 to 10 MiB is 10240 KB, over 2.5 seconds
// 4096 KBPS, and 1024 of those make one MBPS. Space freed gives the same positive figure. Time is
// cut to whole milliseconds first, so 999 microseconds divide by zero and print inf. A change of
// 500 bytes still prints a rate, of 0; only equal values leave the rate out.
TEST(ScopedTimer, EndLineFormat)
{
    struct Case {
        const char* name;
        std::uint64_t micros;
        std::uint64_t startFree;
        std::uint64_t endFree;
        const char* expected;
    } cases[] = {
        {"unchanged space", 1500, 1000, 1000, ":: END TIMER :: [step] took 1 milliseconds (0.001 seconds)"},
        {"same millisecond, space used", 999, 10 * kMiB, 9 * kMiB,
         ":: END TIMER :: [step] took 0 milliseconds (0 seconds) DTR = inf KBPS (inf MBPS)"},
        {"space used", 2500000, 20 * kMiB, 10 * kMiB,
         ":: END TIMER :: [step] took 2500 milliseconds (2.5 seconds) DTR = 4096 KBPS (4 MBPS)"},
        {"space freed", 2500000, 10 * kMiB, 20 * kMiB,
         ":: END TIMER :: [step] took 2500 milliseconds (2.5 seconds) DTR = 4096 KBPS (4 MBPS)"},
        {"less than a kilobyte", 1000000, 5000, 4500,
         ":: END TIMER :: [step] took 1000 milliseconds (1 seconds) DTR = 0 KBPS (0 MBPS)"},
        // More than 2^32 microseconds: a 32-bit clock difference would wrap.
        {"long step", 5000000000ull, 7, 7, ":: END TIMER :: [step] took 5e+06 milliseconds (5000 seconds)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScopedTimer::FormatEnd("step", c.micros, c.startFree, c.endFree), c.expected) << c.name;
}

TEST(ScopedTimer, LogsStartAndEndAtItsLevel)
{
    TempRoot root;
    Capture log;
    // Declared outside the block, so the pointer given to the timer is still valid when its
    // destructor runs.
    const FileSystemPath folder(root.Path());
    {
        ScopedTimer outer(&log, "outer", 5, &folder);
        ScopedTimer inner(&log, "inner", 4, nullptr);  // watches [VelmoCommon]
        // Both start lines come from the constructors, before either timer ends.
        ASSERT_EQ(log.lines.size(), 2u);
    }
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[0], std::make_pair(5, std::string("::START TIMER:: [outer]")));
    EXPECT_EQ(log.lines[1], std::make_pair(4, std::string("::START TIMER:: [inner]")));
    // Locals are destroyed in reverse order, so inner ends first and its line is at index 2.
    EXPECT_EQ(log.lines[2].first, 4);
    EXPECT_EQ(log.lines[2].second.rfind(":: END TIMER :: [inner] took ", 0), 0u) << log.lines[2].second;
    EXPECT_EQ(log.lines[3].first, 5);
    EXPECT_EQ(log.lines[3].second.rfind(":: END TIMER :: [outer] took ", 0), 0u) << log.lines[3].second;
}

TEST(ScopedTimer, VolumeThatCannotBeFoundCountsAsNoSpace)
{
    TempRoot root;
    // The folder need not exist: a path several missing levels deep still gets an answer.
    EXPECT_GT(GetVolumeFreeSpaceOfFolder(FileSystemPath(root.Path())), 0u);
    EXPECT_GT(GetVolumeFreeSpaceOfFolder(FileSystemPath(root.Path() + "/not/there/yet")), 0u);
    EXPECT_GT(GetVolumeFreeSpaceOfFolder(FileSystemPath("[VelmoCommon]")), 0u);
    // A relative path has no volume: the lookup throws inside, the answer is 0.
    EXPECT_EQ(GetVolumeFreeSpaceOfFolder(FileSystemPath("relative/folder")), 0u);
    EXPECT_EQ(GetVolumeFreeSpaceOfFolder(FileSystemPath("")), 0u);

    Capture log;
    const FileSystemPath nowhere("relative/folder");
    // The timers die inside this statement, so the check covers their destructors as well as their
    // constructors.
    EXPECT_NO_THROW({
        ScopedTimer timer(&log, "nowhere", 4, &nowhere);
        ScopedTimer silent(nullptr, "silent", 4, &nowhere);
    });
    // Two lines, start and end of the first timer; the one with a null appender adds none.
    ASSERT_EQ(log.lines.size(), 2u);
    // Both measurements are 0, which counts as unchanged space, so no rate is printed.
    EXPECT_EQ(log.lines[1].second.find(" DTR = "), std::string::npos);
}

// Child: a private tmpfs that nothing else writes to, so the free space
// changes only by what the timed step writes.
int TimeWritesOnPrivateVolume()
{
    // The new namespace starts with copies of the parent's mounts; making them private recursively
    // keeps the tmpfs below from spreading back to the parent. Exit code 77 means that the setup
    // was refused, which the parent turns into a skip.
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 77;
    char dir[] = "/tmp/pdb-timer-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 77;
    if (mount("tmpfs", dir, "tmpfs", 0, "size=8m") != 0) {
        rmdir(dir);
        return 77;
    }
    const FileSystemPath folder(dir);
    Capture log;
    // A failed write is only noted here, so that the unmount and the rmdir below still run.
    int result = 0;
    {
        ScopedTimer idle(&log, "idle", 4, &folder);
    }
    {
        ScopedTimer writing(&log, "writing", 4, &folder);
        const std::string file = std::string(dir) + "/data";
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char> block(kMiB, 'x');
        if (fd < 0 || write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            result = 3;
        // The file must be closed before the unmount, which fails as busy while a file on the
        // volume is open.
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
    umount(dir);
    rmdir(dir);
    // The child shares stderr with the parent, so these lines appear in the test output.
    for (const auto& l : log.lines)
        std::fprintf(stderr, "%s\n", l.second.c_str());
    if (result != 0)
        return result;
    // Two timers give four lines; this must hold before the end lines at 1 and 3 are read.
    if (log.lines.size() != 4)
        return 4;
    if (log.lines[1].second.find(" DTR = ") != std::string::npos)
        return 1;  // nothing was written, yet a rate was logged
    if (log.lines[3].second.find(" DTR = ") == std::string::npos)
        return 2;  // a megabyte was written, yet no rate
    return 0;
}

TEST(ScopedTimer, RateAppearsOnlyWhenTheVolumeChanged)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a private tmpfs";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit leaves without running the exit handlers inherited from the parent's test program.
    if (pid == 0)
        _exit(TimeWritesOnPrivateVolume());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so that case must fail before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
