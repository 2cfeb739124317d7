#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compat/SystemPrograms.h"
#include "setup/platform/ChildProcess.h"
#include "tests/files_logging/TestDir.h"

namespace {

const std::string kInstaller = "/usr/sbin/installer";
const std::string kLauncher = "/System/Library/Frameworks/Carbon.framework/Versions/A/Support/LaunchCFMApp";

struct ProgramRun {
    int status = -1;
    std::string output;
};

ProgramRun RunProgram(const std::vector<std::string>& arguments)
{
    std::vector<unsigned char> output;
    bool incomplete = false;
    ProgramRun run;
    run.status = RunProcess(arguments, &output, incomplete);
    run.output.assign(output.begin(), output.end());
    return run;
}

std::string CurrentFolder()
{
    return std::filesystem::current_path().string();
}

std::string RecordOf(const std::string& program, const std::vector<std::string>& arguments, const std::string& cwd)
{
    std::string text = "run " + program + "\ncwd " + cwd + "\n";
    for (const std::string& a : arguments)
        text += "arg " + a + "\n";
    return text + "end\n";
}

// Holds an environment variable at a value, or unset for null, until the scope ends. The
// destructor clears it and does not bring back an earlier value, so two of these for one name must
// not overlap. The name is kept as a pointer and must outlive the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() { ::unsetenv(name_); }

private:
    const char* name_;
};

TEST(SystemPrograms, TheSettingNamesTheFolderStandingForTheRoot)
{
    // Trailing slashes of the setting are dropped before the fixed path is added, so
    // "/opt/tools//" gives one slash at the joint and "/" gives the fixed path itself. A relative
    // path comes back unchanged.
    struct Case {
        const char* value;
        std::string fixed;
        std::string expected;
    } cases[] = {
        {"/opt/tools", kInstaller, "/opt/tools/usr/sbin/installer"},
        {"/opt/tools//", kLauncher, "/opt/tools" + kLauncher},
        {"/", kInstaller, kInstaller},
        {"/opt/tools", "relative/tool", "relative/tool"},
        // Unset or empty: beside the bundle, and this test runs from none.
        {"", kInstaller, kInstaller},
        {nullptr, kInstaller, kInstaller},
    };
    for (const Case& c : cases) {
        ScopedVariable setting("ZCOMPAT_SYSTEM_PROGRAMS", c.value);
        EXPECT_EQ(compat::SystemProgramPath(c.fixed), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(SystemPrograms, DefaultIsTheStagedFolderBesideTheBundle)
{
    TestDir dir;
    // The default depends on where the running program lies, so a separate program is run from
    // inside a made-up bundle. From ZUX/Setup.app/Contents/MacOS/Setup the lookup leaves the
    // bundle and ends in ZUX/resources/system.
    const std::string macos = dir / "ZUX/Setup.app/Contents/MacOS";
    std::filesystem::create_directories(macos);
    std::filesystem::copy_file(PROGRAMS_PROBE, macos + "/Setup");
    // The process runner hands the child no ZCOMPAT_ setting.
    const ProgramRun run = RunProgram({macos + "/Setup"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              dir / "ZUX/resources/system" + kInstaller + "\n" + dir / "ZUX/resources/system" + kLauncher + "\n");

    // The build stages the stand-ins there.
    EXPECT_EQ(::access((std::string(STAGED_SYSTEM_DIR) + kInstaller).c_str(), X_OK), 0);
    EXPECT_EQ(::access((std::string(STAGED_SYSTEM_DIR) + kLauncher).c_str(), X_OK), 0);
}

class StandIns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the two lookups, which read the setting at the time of the call. It is
        // cleared when the fixture is destroyed after the test.
        setting = std::make_unique<ScopedVariable>("ZCOMPAT_SYSTEM_PROGRAMS", STAGED_SYSTEM_DIR);
        installer = compat::SystemProgramPath(kInstaller);
        launcher = compat::SystemProgramPath(kLauncher);
        std::filesystem::create_directories(dir / "volume");
    }
    std::string Script(const std::string& name, const std::string& text)
    {
        WriteText(dir / name, text);
        return dir / name;
    }

    TestDir dir;
    std::unique_ptr<ScopedVariable> setting;
    std::string installer;
    std::string launcher;
};

TEST_F(StandIns, InstallerRecordsPrintsProgressAndInstallsIntoTheTarget)
{
    const std::string package =
        Script("Foo.pkg", "record " + (dir / "record") + "\nfile Applications/Foo/foo.txt installed\n");
    const std::vector<std::string> arguments = {installer, "-pkg", package, "-target", dir / "volume", "-verboseR"};
    const ProgramRun run = RunProgram(arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "installer: Package name is Foo.pkg\n"
              "installer: Installing at base path " +
                  (dir / "volume") +
                  "\n"
                  "installer:%0.000000\ninstaller:%42.000000\ninstaller:%100.000000\n"
                  "installer: The install was successful.\n");
    EXPECT_EQ(ReadText(dir / "record"), RecordOf("installer", arguments, CurrentFolder()));
    EXPECT_EQ(ReadText(dir / "volume/Applications/Foo/foo.txt"), "installed\n");
}

TEST_F(StandIns, InstallerProgressAndExitFollowTheScript)
{
    // A script without a progress line gets 0, 42 and 100, and its exit status does not change
    // them. With "format old" the same numbers are written as fractions of one: 42 becomes 0.42
    // and 100 becomes 1.0.
    struct Case {
        const char* script;
        int status;
        const char* progress;  // the lines that start with "installer:%"
    } cases[] = {
        {"exit 3\n", 3, "installer:%0.000000\ninstaller:%42.000000\ninstaller:%100.000000\n"},
        {"progress 10\nsleep 20\nprogress 55\n", 0, "installer:%10.000000\ninstaller:%55.000000\n"},
        {"format old\nprogress 0 42 100\n", 0, "installer:%0.00\ninstaller:%0.42\ninstaller:%1.0\n"},
        {"exit 255\nprogress 100\n", 255, "installer:%100.000000\n"},
    };
    for (const Case& c : cases) {
        const std::string package = Script("Case.pkg", c.script);
        const ProgramRun run = RunProgram({installer, "-pkg", package, "-target", dir / "volume", "-verboseR"});
        EXPECT_EQ(run.status, c.status) << c.script;
        std::string progress;
        std::size_t at = 0;
        // Each round copies one line with its newline, then searches on from that newline, so
        // other installer lines are skipped.
        while ((at = run.output.find("installer:%", at)) != std::string::npos) {
            const std::size_t end = run.output.find('\n', at);
            progress += run.output.substr(at, end - at + 1);
            at = end;
        }
        EXPECT_EQ(progress, c.progress) << c.script;
    }
    // Without -verboseR there is no progress at all.
    const ProgramRun quiet = RunProgram({installer, "-pkg", Script("Quiet.pkg", ""), "-target", dir / "volume"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.output, "");
}

TEST_F(StandIns, InstallerRefusesWrongArgumentsLikeTheRealOne)
{
    // The record line would leave a file if the script ran, so its absence below shows that the
    // arguments were refused first.
    const std::string package = Script("Foo.pkg", "record " + (dir / "record") + "\n");
    // Seen from dir/volume, ../outside.txt would land in dir, which is where the last check looks.
    const std::string escaping = Script("Escape.pkg", "file ../outside.txt x\n");
    const std::vector<std::vector<std::string>> cases = {
        {installer, "-pkg", package, "-verboseR"},
        {installer, "-target", dir / "volume"},
        {installer, "-pkg", package, "-target", dir / "no-volume"},
        {installer, "-pkg", dir / "no.pkg", "-target", dir / "volume"},
        {installer, "-pkg", package, "-target", dir / "volume", "-unknown"},
        {installer, "-pkg", escaping, "-target", dir / "volume"},
    };
    for (const auto& arguments : cases) {
        EXPECT_EQ(RunProgram(arguments).status, 1) << arguments.size();
    }
    EXPECT_FALSE(PathExists(dir / "record"));
    EXPECT_FALSE(PathExists(dir / "outside.txt"));
}

TEST_F(StandIns, LauncherRecordsWritesAndExitsAsScripted)
{
    const std::string application =
        Script("Old App", "record " + (dir / "record") + "\nfile " + (dir / "out/written.txt") + " launched\nexit 4\n");
    const std::vector<std::string> arguments = {launcher, application};
    const ProgramRun run = RunProgram(arguments);
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(ReadText(dir / "record"), RecordOf("LaunchCFMApp", arguments, CurrentFolder()));
    EXPECT_EQ(ReadText(dir / "out/written.txt"), "launched\n");

    // Status 2 marks the launcher's own refusals: no application, one that does not exist, and a
    // file line without an absolute path.
    EXPECT_EQ(RunProgram({launcher}).status, 2);
    EXPECT_EQ(RunProgram({launcher, dir / "missing app"}).status, 2);
    EXPECT_EQ(RunProgram({launcher, Script("Relative", "file relative.txt x\n")}).status, 2);
}

}  // namespace
