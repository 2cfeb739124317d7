/*
 * Checks the machine facts that SystemInfo reports and the start-up check that accepts or refuses
 * a machine. Facts come from two sources: environment variables steer the compat layer towards a
 * temporary system root, and a table-driven StartupFacts answers without touching the machine. The
 * check looks at the system version first, then the system volume, then the setup volume; it
 * returns 0, 9 or 10 and shows one alert for the first refusal. Tests set the variables before
 * they build the object under test, and declare them after the root so that they are restored
 * before it is deleted.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compat/Display.h"
#include "compat/SystemFacts.h"
#include "compat/Volumes.h"
#include "setup/engine/UIRequests.h"
#include "setup/platform/FileSystemPath.h"
#include "setup/platform/FileSystemVolume.h"
#include "setup/platform/StartupCheck.h"
#include "setup/platform/SystemInfo.h"

namespace {

// Sets environment variables of the compat layer for one test and puts the
// old values back.
class ScopedEnv {
public:
    // A null value removes the variable for the duration of the test.
    void Set(const char* name, const char* value)
    {
        // Saves on the first change alone. A second Set of the same name would otherwise store the
        // test's own value as the old one.
        if (!saved_.count(name)) {
            const char* old = getenv(name);
            // An unset variable is kept as nullopt, apart from one set to an empty text. The text
            // is copied because a later setenv may invalidate the pointer from getenv.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Creates each level of an absolute path in turn: for "/tmp/r" the first pass finds the slash at 4
// and makes "/tmp", the second finds none and makes the whole path. Results are ignored, since
// levels that already exist make mkdir fail.
void MakeFolders(const std::string& path)
{
    for (std::size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        mkdir(path.substr(0, pos).c_str(), 0755);
    }
}

// A compat root in a fresh temporary folder below `base`.
class TempRoot {
public:
    explicit TempRoot(const std::string& base = "/tmp")
    {
        std::string pattern = base + "/threads-root-XXXXXX";
        // mkdtemp needs a writable, terminated buffer, hence the copy and the added zero. On
        // failure path stays empty, which the tests can assert on.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()))
            path = buffer.data();
    }
    ~TempRoot()
    {
        if (!path.empty())
            system(("rm -rf '" + path + "'").c_str());
    }
    // Writing again replaces the earlier file, so one root can change version during a test.
    void WriteSystemVersion(const std::string& version, const char* file = "SystemVersion.plist")
    {
        const std::string folder = path + "/System/Library/CoreServices";
        MakeFolders(folder);
        std::ofstream(folder + "/" + file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                              "<plist version=\"1.0\"><dict><key>ProductVersion</key><string>"
                                           << version << "</string></dict></plist>\n";
    }
    std::string path;
};

TEST(SystemInfoTest, MemoryIsSaturatedAt32Bits)
{
    // 4 GiB is one more than 32 bits can hold: cutting off the upper bits would store 0, and 64
    // GiB plus 5 would become 5. Both must give the largest value instead.
    const struct {
        std::uint64_t bytes;
        std::uint32_t stored;
    } cases[] = {
        {0, 0},
        {512ull << 20, 512u << 20},
        {0xFFFFFFFFull, 0xFFFFFFFFu},
        {4ull << 30, 0xFFFFFFFFu},
        {(64ull << 30) + 5, 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SaturateMemory(c.bytes), c.stored) << c.bytes;

    // On a machine with 4 GiB or more the field must not have wrapped.
    SystemInfo info;
    EXPECT_EQ(info.GetPhysicalMemory(), SaturateMemory(compat::PhysicalMemory()));
    EXPECT_GT(info.GetPhysicalMemory(), 0u);
}

TEST(SystemInfoTest, VersionComesFromTheCompatRoot)
{
    // A missing bugfix number is filled with 0, so "10.5" reads as 10.5.0. Without a plist the
    // version is 10.6.8. For "Beta" the text and the numbers differ: the text is 1.0.0 while the
    // numbers are all 0.
    const struct {
        const char* product;  // null: no SystemVersion.plist
        const char* text;
        unsigned major, minor, bugfix;
    } cases[] = {
        {"10.4.11", "10.4.11", 10, 4, 11},
        {"10.5", "10.5.0", 10, 5, 0},
        {nullptr, "10.6.8", 10, 6, 8},
        {"Beta", "1.0.0", 0, 0, 0},
    };
    for (const auto& c : cases) {
        // A new root for each row, so the row without a plist does not find the one written before
        // it.
        TempRoot root;
        ASSERT_FALSE(root.path.empty());
        if (c.product)
            root.WriteSystemVersion(c.product);
        ScopedEnv env;
        env.Set("ZCOMPAT_ROOT", root.path.c_str());
        SystemInfo info;
        EXPECT_EQ(info.GetVersionText(), c.text);
        EXPECT_EQ(info.GetOSVersionInfo().major, c.major);
        EXPECT_EQ(info.GetOSVersionInfo().minor, c.minor);
        EXPECT_EQ(info.GetOSVersionInfo().bugfix, c.bugfix);
        EXPECT_FALSE(info.IsServer());
    }
}

TEST(SystemInfoTest, ServerFlagAndMachineFlags)
{
    TempRoot root;
    // Writes ServerVersion.plist alone; its presence is what makes IsServer() true, whereas the
    // roots of the version test have SystemVersion.plist or nothing.
    root.WriteSystemVersion("10.6.3", "ServerVersion.plist");
    ScopedEnv env;
    env.Set("ZCOMPAT_ROOT", root.path.c_str());
    SystemInfo info;
    EXPECT_TRUE(info.IsServer());
    EXPECT_EQ(info.Is64Bit(), compat::Is64BitMachine());
    EXPECT_EQ(Is64BitSystem(), compat::Is64BitMachine());
    // The four flags below follow this single answer, while the three after them are expected to
    // be false on any processor.
    const bool intel = compat::IsIntelProcessor();
    EXPECT_EQ(info.HasMMX(), intel);
    EXPECT_EQ(info.HasSSE(), intel);
    EXPECT_EQ(info.HasSSE2(), intel);
    EXPECT_EQ(info.HasPAE(), intel);
    EXPECT_FALSE(info.HasNX());
    EXPECT_FALSE(info.HasThreeDNOW());
    EXPECT_FALSE(info.HasAltiVec());
    EXPECT_EQ(IsEffectiveUserRoot(), geteuid() == 0);
    EXPECT_FALSE(PlatformTypePredicate("pkg"));
    EXPECT_FALSE(IsSystemRestartPending());
}

TEST(SystemInfoTest, NobodyAtTheConsoleMeansNoDisplay)
{
    ScopedEnv env;
    env.Set("ZCOMPAT_CONSOLE_USER", "");
    SystemInfo info;
    EXPECT_EQ(info.GetDisplayWidth(), 0u);
    EXPECT_EQ(info.GetDisplayHeight(), 0u);
}

TEST(SystemInfoTest, ConsoleUserSeesTheMainDisplay)
{
    ScopedEnv env;
    env.Set("ZCOMPAT_CONSOLE_USER", "root");
    unsigned width = 0, height = 0;
    // The expected size comes from the compat layer itself, because the machine running the test
    // may have no display; both sides must then be 0.
    const bool shown = compat::MainDisplaySize(width, height);
    SystemInfo info;
    EXPECT_EQ(info.GetDisplayWidth(), shown ? width : 0u);
    EXPECT_EQ(info.GetDisplayHeight(), shown ? height : 0u);
    if (shown) {
        EXPECT_GT(width, 0u);
        EXPECT_GT(height, 0u);
    }
}

// Start-up facts from a table: volumes by path, texts as their keys.
class TableFacts : public StartupFacts {
public:
    struct Volume {
        // The table of machines fills these four by position, so reordering them changes what its
        // rows mean. A shorter list such as {false} keeps the defaults for the rest.
        bool found = true;
        bool local = true;
        bool writable = true;
        bool sensitive = false;
    };

    // The defaults describe an acceptable machine, so a test changes just the fact it is about.
    bool versionRead = true;
    unsigned major = 10, minor = 6;
    Volume root, setup;

    bool SystemVersion(unsigned& ma, unsigned& mi) override
    {
        // The numbers are filled in even if the read is reported as failed, so a check that
        // ignores the result would accept the 10.6 in that row.
        ma = major;
        mi = minor;
        return versionRead;
    }
    std::string SystemVolumePath() override { return "/root-volume"; }
    std::string SetupFolder() override { return "/setup-volume"; }
    bool IsLocalDevice(const std::string& path, bool& out) override { return Answer(path, out, &Volume::local); }
    bool IsWritable(const std::string& path, bool& out) override { return Answer(path, out, &Volume::writable); }
    bool IsCaseSensitive(const std::string& path, bool& out) override
    {
        // Recorded before the answer, so a volume that cannot be found still counts as asked.
        asked.push_back(path);
        return Answer(path, out, &Volume::sensitive);
    }
    // Returning the key lets the tests compare alerts without any translated text.
    std::string LocalizedText(const std::string& key) override { return key; }

    std::vector<std::string> asked;

private:
    bool Answer(const std::string& path, bool& out, bool Volume::*field)
    {
        // Paths other than the system volume's are treated as the setup volume.
        const Volume& v = path == "/root-volume" ? root : setup;
        // A missing volume is an exception here, not a false result, and the check has to turn it
        // into code 10.
        if (!v.found)
            throw std::runtime_error("Unable to locate volume for path.");
        out = v.*field;
        return true;
    }
};

struct Shown {
    std::string title, body, button;
};

class RecordingSink : public StartupAlertSink {
public:
    bool ShowAlert(const std::string& title, const std::string& body, const std::string& button) override
    {
        alerts.push_back({title, body, button});
        return true;
    }
    std::vector<Shown> alerts;
};

TEST(StartupCheckTest, TableOfMachines)
{
    enum Alert { None, OS, FileSystem, SetupFileSystem };
    // Rows with a reason: 11.0 passes although its minor number is below 5, so minor counts only
    // under major 10. A read-only or network setup volume is accepted, while the same defects
    // refuse a system volume. An old system on a bad volume gives 9, because the version is
    // checked first.
    const struct Case {
        const char* name;
        bool versionRead;
        unsigned major, minor;
        TableFacts::Volume root, setup;
        int code;
        Alert alert;
    } cases[] = {
        {"10.4.11", true, 10, 4, {}, {}, 9, OS},
        {"9.2", true, 9, 2, {}, {}, 9, OS},
        {"version unreadable", false, 10, 6, {}, {}, 9, OS},
        {"10.5.0", true, 10, 5, {}, {}, 0, None},
        {"10.6", true, 10, 6, {}, {}, 0, None},
        {"11.0", true, 11, 0, {}, {}, 0, None},
        {"case-sensitive root", true, 10, 6, {true, true, true, true}, {}, 10, FileSystem},
        {"read-only root", true, 10, 6, {true, true, false, false}, {}, 10, FileSystem},
        {"network root", true, 10, 6, {true, false, true, false}, {}, 10, FileSystem},
        {"root not found", true, 10, 6, {false}, {}, 10, FileSystem},
        {"case-sensitive setup volume", true, 10, 6, {}, {true, true, true, true}, 10, SetupFileSystem},
        {"setup volume not found", true, 10, 6, {}, {false}, 10, SetupFileSystem},
        {"read-only network setup volume", true, 10, 6, {}, {true, false, false, false}, 0, None},
        {"old system on a bad volume", true, 10, 4, {true, false, false, true}, {}, 9, OS},
    };
    for (const Case& c : cases) {
        TableFacts facts;
        facts.versionRead = c.versionRead;
        facts.major = c.major;
        facts.minor = c.minor;
        facts.root = c.root;
        facts.setup = c.setup;
        RecordingSink sink;
        EXPECT_EQ(CheckSystemPrerequisites(&sink, &facts), c.code) << c.name;
        if (c.alert == None) {
            EXPECT_TRUE(sink.alerts.empty()) << c.name;
            continue;
        }
        // Must stop the test on failure, since the next line reads the first alert.
        ASSERT_EQ(sink.alerts.size(), 1u) << c.name;
        const Shown& shown = sink.alerts[0];
        switch (c.alert) {
            case OS:
                EXPECT_EQ(shown.title, "UnsupportedOSAlertTitle") << c.name;
                EXPECT_EQ(shown.body, "UnsupportedOSAlertBody") << c.name;
                EXPECT_EQ(shown.button, "UnsupportedOSAlertButtonLabel") << c.name;
                break;
            case FileSystem:
            // Both volume refusals share title and button; just the body tells which volume is
            // meant.
            case SetupFileSystem:
                EXPECT_EQ(shown.title, "UnsupportedFileSystemAlertTitle") << c.name;
                EXPECT_EQ(shown.body, c.alert == FileSystem ? "UnsupportedFileSystemAlertBody"
                                                            : "UnsupportedSetupFileSystemAlertBody")
                    << c.name;
                EXPECT_EQ(shown.button, "UnsupportedFileSystemAlertButtonLabel") << c.name;
                break;
            default:
                break;
        }
        // Without a sink the same code comes back.
        EXPECT_EQ(CheckSystemPrerequisites(static_cast<StartupAlertSink*>(nullptr), &facts), c.code) << c.name;
    }
}

TEST(StartupCheckTest, SystemVolumeIsAskedBeforeSetupVolume)
{
    TableFacts facts;
    RecordingSink sink;
    EXPECT_EQ(CheckSystemPrerequisites(&sink, &facts), 0);
    // Also shows that each volume is asked about case sensitivity once.
    EXPECT_EQ(facts.asked, (std::vector<std::string>{"/root-volume", "/setup-volume"}));
}

class AlertDriver : public UIDriver {
public:
    AlertDriver() : UIDriver(nullptr) {}
    // This form of alert has no button text, so title and body are all there is to record.
    bool ShowAlert(const std::string& title, const std::string& text) override
    {
        shown.push_back(title + "|" + text);
        return true;
    }
    std::vector<std::string> shown;
};

TEST(StartupCheckTest, DriverShowsTitleAndBody)
{
    TableFacts facts;
    facts.setup.sensitive = true;
    AlertDriver driver;
    EXPECT_EQ(CheckSystemPrerequisites(&driver, &facts), 10);
    EXPECT_EQ(driver.shown,
              std::vector<std::string>{"UnsupportedFileSystemAlertTitle|UnsupportedSetupFileSystemAlertBody"});
    // The cast picks the overload: a bare nullptr would fit both the driver and the sink.
    EXPECT_EQ(CheckSystemPrerequisites(static_cast<UIDriver*>(nullptr), &facts), 10);
}

// The machine's own facts, steered through the compat layer.
bool LocalVolume(const std::string& path)
{
    try {
        bool local = false;
        // Both the call's own success and the flag it fills have to be true.
        return FileSystemVolume(FileSystemPath(path)).IsLocalDevice(local) && local;
    } catch (...) {
        // A volume that cannot be examined counts as not local, so the tests below skip instead of
        // ending in an exception.
        return false;
    }
}

TEST(StartupCheckTest, MachineFactsFromTheCompatRoot)
{
    TempRoot root;
    ASSERT_FALSE(root.path.empty());
    ScopedEnv env;
    env.Set("ZCOMPAT_ROOT", root.path.c_str());
    // Clears a value the test run may have inherited from its environment.
    env.Set("ZCOMPAT_CASE_SENSITIVE", nullptr);

    root.WriteSystemVersion("10.4.11");
    // No facts are passed, so the machine's own are used. This comes before the skip below because
    // an old version is refused whatever file system the folder is on.
    EXPECT_EQ(CheckSystemPrerequisites(static_cast<StartupAlertSink*>(nullptr)), 9);

    root.WriteSystemVersion("10.5.0");
    StartupFacts machine;
    // A system root on a network volume is refused with 10, so the expected 0 could not be reached
    // there.
    if (!LocalVolume(root.path) || !LocalVolume(machine.SetupFolder()))
        GTEST_SKIP() << "temporary folder or build folder not on a local device";
    RecordingSink sink;
    EXPECT_EQ(CheckSystemPrerequisites(&sink), 0);
    EXPECT_TRUE(sink.alerts.empty());

    // Every volume case-sensitive: the system volume is refused first.
    env.Set("ZCOMPAT_CASE_SENSITIVE", "yes");
    EXPECT_EQ(CheckSystemPrerequisites(&sink), 10);
    // One alert although the setup volume is case-sensitive too: the check stops at the first
    // refusal.
    EXPECT_EQ(sink.alerts.size(), 1u);
}

// A memory file system keeps its data on this machine: a system root there
// (as in a container) is a usable system volume.
TEST(StartupCheckTest, RootOnAMemoryFileSystemIsAccepted)
{
    compat::MountEntry entry;
    if (compat::FindMount("/dev/shm", entry) != 0 || entry.fsType != "tmpfs")
        GTEST_SKIP() << "no memory file system at /dev/shm";
    // Places the system root itself in memory, while the setup folder stays where it is.
    TempRoot root("/dev/shm");
    ASSERT_FALSE(root.path.empty());
    root.WriteSystemVersion("10.6.8");
    ScopedEnv env;
    env.Set("ZCOMPAT_ROOT", root.path.c_str());
    env.Set("ZCOMPAT_CASE_SENSITIVE", nullptr);
    StartupFacts machine;
    if (!LocalVolume(machine.SetupFolder()))
        GTEST_SKIP() << "build folder not on a local device";
    // An expectation and not a reason to skip, unlike in the test above: treating tmpfs as
    // non-local is the very failure looked for here.
    EXPECT_TRUE(LocalVolume(root.path));
    EXPECT_EQ(CheckSystemPrerequisites(static_cast<StartupAlertSink*>(nullptr)), 0);
}

}  // namespace
