// The staged Setup run as a child of the stand-in parent installer, over the
// real FIFO pair.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compat/Bundle.h"
#include "setup/platform/StartupCheck.h"
#include "tests/payload_session/InstallSourceFixture.h"
#include "tests/setup_entry/RunTools.h"

using entrytest::RunProgram;
using entrytest::RunResult;
using entrytest::TempFolder;

namespace {

// One packet line as the parent printed it. The error code is left out, so comparing two packets
// ignores it.
struct SeenPacket {
    unsigned id = 0;
    unsigned status = 0;
    std::string text;
    bool operator==(const SeenPacket& o) const { return id == o.id && status == o.status && text == o.text; }
};

// Lets a failed EXPECT_EQ show packets in readable form, for example {13/0 "16"} for the exit
// packet of code 16.
std::ostream& operator<<(std::ostream& out, const SeenPacket& p)
{
    return out << "{" << p.id << "/" << p.status << " \"" << p.text << "\"}";
}

// What one run left behind: the raw output, the packets the parent received in order of arrival,
// and the child's exit code. childExit stays -1 when the parent printed no child-exit line, so
// such a run matches none of the expected codes.
struct ParentRun {
    RunResult run;
    std::vector<SeenPacket> packets;
    int childExit = -1;
    // Compares whole lines, not parts of them: "Exit Code: 16" does not match a line that goes on
    // after the number.
    bool Printed(const std::string& line) const
    {
        for (const auto& l : run.lines)
            if (l == line)
                return true;
        return false;
    }
};

ParentRun Parse(RunResult run)
{
    ParentRun parsed;
    for (const std::string& line : run.lines) {
        unsigned id = 0, status = 0, error = 0;
        int textAt = -1;
        // The skipped %*s fields and %n do not count towards the result, so 3 stands for id,
        // status and errorCode alone. A line that breaks off before "text=" also gives 3, but
        // leaves textAt at -1, hence the second condition. For "packet id=9 status=8 errorCode=0
        // value1=0 value2=0 text=Hi", textAt becomes 56 and the text is "Hi".
        if (std::sscanf(line.c_str(), "packet id=%u status=%u errorCode=%u value1=%*s value2=%*s text=%n", &id, &status,
                        &error, &textAt) == 3 &&
            textAt > 0) {
            // Taking the rest of the line keeps the spaces in the text, which %s would cut at the
            // first one.
            parsed.packets.push_back({id, status, line.substr(static_cast<size_t>(textAt))});
        } else if (line.rfind("child-exit ", 0) == 0) {
            // "child-exit " is 11 characters long, so "child-exit 16" gives 16.
            parsed.childExit = std::atoi(line.c_str() + 11);
        }
    }
    // Moved only after the loop, which still reads run.lines.
    parsed.run = std::move(run);
    return parsed;
}

// Unpacks an archived log. A file that cannot be opened gives an empty text, so a search for an
// expected line then fails in the calling test rather than here.
std::string ReadGzip(const std::string& path)
{
    std::string text;
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return text;
    char buffer[4096];
    int n;
    // gzread gives 0 at the end and a negative number on an error. Both end the loop, and the text
    // read so far is kept.
    while ((n = gzread(file, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    gzclose(file);
    return text;
}

// Packet 9 carries the outcome of the authorization in its status: 8 when granted, 9 when not.
const SeenPacket kGranted{9, 8, "Authorization Successful"};
// The tests expect this same packet for a cancelled right, a failed check and a helper that does
// not exist. Only the exit code tells them apart.
const SeenPacket kCancelled{9, 9, "Authorization Cancelled"};
// The exit code travels as decimal text while the status stays 0: code 16 becomes {13, 0, "16"}.
SeenPacket ExitPacket(int code)
{
    return {13, 0, std::to_string(code)};
}

class SetupEntryRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program as it ships: ZUX/Setup.app/Contents/MacOS/Setup with
        // ZUX/resources/libraries beside the bundle, in a folder every user
        // can reach.
        const std::string macos = zux + "/Setup.app/Contents/MacOS";
        // mkdir makes one level at a time, so a folder has to come after its parent in this list.
        for (const std::string& dir : {zux, zux + "/Setup.app", zux + "/Setup.app/Contents", macos, zux + "/resources",
                                       zux + "/resources/libraries"})
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
        setup = macos + "/Setup";
        ASSERT_TRUE(entrytest::CopyFile(SETUP_PROGRAM, setup, 0755));
        root = folder / "root";
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        // The check runs here, in the test process, with the same private root that Run hands to
        // Setup. The tests thus learn beforehand whether this machine passes. The variable is
        // removed again so that it does not stay in the environment of the test process.
        setenv("ZCOMPAT_ROOT", root.c_str(), 1);
        startupCheck = CheckSystemPrerequisites(static_cast<StartupAlertSink*>(nullptr));
        unsetenv("ZCOMPAT_ROOT");
    }

    // Runs Setup with the arguments as a child of the stand-in parent.
    ParentRun Run(const std::vector<std::string>& arguments, const std::vector<std::string>& env = {},
                  const std::vector<std::string>& parentOptions = {}, bool asNobody = false)
    {
        // The order of the words matters: options of the parent come before --run, and what
        // follows it is the command of the child with its own arguments.
        std::vector<std::string> argv{PARENT_INSTALLER, "--no-lock", "--timeout=15000"};
        argv.insert(argv.end(), parentOptions.begin(), parentOptions.end());
        argv.push_back("--run");
        // setpriv replaces itself with Setup, so the exit code the parent reports is still
        // Setup's. The numeric ids need no entry in the user database. --regid demands a decision
        // about the supplementary groups, and clearing them drops those of root.
        if (asNobody)
            argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        argv.push_back(setup);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Whatever Setup writes below system folders stays in the private root.
        std::vector<std::string> fullEnv{"ZCOMPAT_ROOT=" + root};
        fullEnv.insert(fullEnv.end(), env.begin(), env.end());
        return Parse(RunProgram(argv, fullEnv));
    }

    // The code a plain run ends with once the start-up check passes: 20,
    // the folder beside the bundle is no install source.
    int PlainRunCode() const { return startupCheck == 0 ? 20 : startupCheck; }

    // Declared before zux, whose initializer uses it: members are initialized in the order of
    // their declaration.
    TempFolder folder;
    std::string zux = folder / "ZUX";
    // The program Run starts. SetUp points it into the bundle; a test may point it at another copy
    // before calling Run.
    std::string setup;
    std::string root;
    // The result of the start-up check on this machine, 0 when it passes. Tests that need to get
    // beyond the check skip themselves on other values.
    int startupCheck = 0;
};

// Runs a table of command lines as root and compares exit code, packets and, where given, a
// printed line.
TEST_F(SetupEntryRun, OutcomesOfRootRuns)
{
    // A run without root asks the authorization helper first, as the unprivileged tests below
    // show, so these packet lists hold for root only.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const int plain = PlainRunCode();
    // An unknown mode gives 2, but the known word in capitals fails the parsing and gives 1. With
    // two --mode arguments the first decides: Terminal followed by silent still ends with 2.
    // ExitWorkflow with 1 or yes ends the run with 0 and without an exit packet, while 0 or no
    // value leaves a plain run.
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* printed;  // a line Setup prints, or null
        bool exitPacket;
    } cases[] = {
        {{}, plain, nullptr, true},
        {{"--mode=Terminal"}, 2, "UI mode: Unknown", true},
        {{"--mode=Terminal", "--mode=silent"}, 2, "UI mode: Unknown", true},
        {{"--mode=SILENT"}, 1, "Error : Unable to parse command line.", true},
        {{"--ExitWorkflow=1"}, 0, "Begin Velmo Setup", false},
        {{"--ExitWorkflow=yes"}, 0, "Begin Velmo Setup", false},
        {{"--ExitWorkflow=0"}, plain, nullptr, true},
        {{"--ExitWorkflow="}, plain, nullptr, true},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.arguments)
            label += a + " ";
        ParentRun r = Run(c.arguments);
        EXPECT_EQ(r.childExit, c.code) << label << r.run.output;
        // The granted packet is expected first in every row, even where the command line cannot be
        // parsed.
        std::vector<SeenPacket> expected{kGranted};
        if (c.exitPacket)
            expected.push_back(ExitPacket(c.code));
        EXPECT_EQ(r.packets, expected) << label << r.run.output;
        // Rows without a printed line hold null, which must not be turned into a std::string.
        if (c.printed) {
            EXPECT_TRUE(r.Printed(c.printed)) << label << r.run.output;
        }
    }
}

// A missing deployment file has to show the same code 16 in four places: the exit status, the log,
// the output and the exit packet.
TEST_F(SetupEntryRun, MissingDeploymentFileStopsTheWorkflowWithSixteen)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    // A failing check would end the run with its own code before the deployment file matters.
    if (startupCheck != 0)
        GTEST_SKIP() << "this machine fails the start-up check (" << startupCheck << ")";
    ParentRun r = Run({"--deploymentFile=/nowhere/install.xml"});
    EXPECT_EQ(r.childExit, 16);
    // The exit code is logged in the installer log folder of the root run
    // (archived when the run ends).
    const std::string log = ReadGzip(root + "/Library/Logs/Velmo/Installers/Velmo Setup Error.log.gz");
    EXPECT_NE(log.find("DF012: Deployment file does not exist: /nowhere/install.xml"), std::string::npos) << log;
    // The log puts the reason on the line of the code. The output has the two on separate lines,
    // which is why Printed looks for them one by one below.
    EXPECT_NE(log.find("Exit Code: 16 - Failed to load deployment file."), std::string::npos) << log;
    EXPECT_TRUE(r.Printed("UI mode: Silent")) << r.run.output;
    EXPECT_TRUE(r.Printed("Error : Failed to load deployment file.")) << r.run.output;
    EXPECT_TRUE(r.Printed("Exit Code: 16")) << r.run.output;
    EXPECT_EQ(r.packets, (std::vector<SeenPacket>{kGranted, ExitPacket(16)}));
}

// Builds a small install source with a driver and one third-party payload, then reads from the log
// how the session placed both of them.
TEST_F(SetupEntryRun, SilentRunLoadsThePayloadsOfTheInstallSource)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    if (startupCheck != 0)
        GTEST_SKIP() << "this machine fails the start-up check (" << startupCheck << ")";
    using payload_session_test::ProxyText;
    payload_session_test::InstallSource source(folder / "src");
    source.AddSuite("{MAIN}");
    source.AddPayload("{MAIN}", "{MAIN}", ProxyText("{MAIN}", "Prod", "1.0", "Main"), "Main", true);
    // The component name Tool.pkg ends up as the last part of the logged path, in place of the
    // disk image name that {MAIN} gets.
    source.AddPayload(
        "{MAIN}", "{TOOL}",
        ProxyText("{TOOL}", "Tool", "2.0", "ToolDir",
                  "<Satisfies><ProductInfo><Family>NonVelmoPayload</Family></ProductInfo></Satisfies>"
                  "<ThirdPartyComponent><Metadata><Name>Tool.pkg</Name></Metadata></ThirdPartyComponent>"));
    source.WriteDatabase();
    // The folder the workflow makes before the session: the payload database's.
    ASSERT_EQ(RunProgram({"/bin/mkdir", "-p", root + "/Library/Application Support"}).status, 0);
    // Puts {TOOL} on the second volume. Its expected path is made of the volume name, the text of
    // the Payload element and the payload folder: /Volumes/Disc 2, /extras, /payloads/ToolDir,
    // then Tool.pkg. Being listed second gives the volume order 2.
    source.WriteSetupXml(
        "<Setup><Media><Volume><Name>Disc 1</Name></Volume><Volume><Name>Disc 2</Name>"
        "<Payloads><Payload folder=\"ToolDir\">/extras</Payload></Payloads></Volume></Media></Setup>");

    // Without a deployment file the one request names no payload, which only
    // an extensions-only run accepts: the run stops once its session is built.
    ParentRun r = Run({"--mode=silent", "--installerParent=" + source.Folder()});
    EXPECT_EQ(r.childExit, 16) << r.run.output;
    EXPECT_EQ(r.packets, (std::vector<SeenPacket>{kGranted, ExitPacket(16)}));
    // The run's log is named after the driver product and archived at the end.
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // A date such as 01-31-2024 takes 10 characters and the closing null, so 16 bytes are enough.
    char date[16];
    strftime(date, sizeof date, "%m-%d-%Y", &local);
    // "Prod 1.0" is the product name and version from the proxy of {MAIN}.
    const std::string log = ReadGzip(root + "/Library/Logs/Velmo/Installers/Prod 1.0 " + std::string(date) + ".log.gz");
    // Each line is searched for on its own from the start of the log, so their order is not
    // checked.
    for (const std::string& line :
         {std::string("START - Installer Session"), std::string("Updated source path: ") + source.Folder(),
          std::string("Updating media info for: {MAIN}"), "  Path: " + source.PayloadsFolder() + "/Main/Main.dmg",
          std::string("Updating media info for: {TOOL}"), std::string("  Type: 1, Volume Order: 2, Media Name: Disc 2"),
          "  Path: " + root + "/Volumes/Disc 2/extras/payloads/ToolDir/Tool.pkg",
          std::string("END - Installer Session"), std::string("Exit Code: 16 - Failed to load deployment file.")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// Makes the start-up check fail in two ways, first by the system version and then by the file
// system. They are told apart by the exit codes 9 and 10.
TEST_F(SetupEntryRun, StartupCheckFailuresEndTheRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    // Only on a machine that otherwise passes can the failures be put down to what this test sets
    // up.
    if (startupCheck != 0)
        GTEST_SKIP() << "this machine fails the start-up check (" << startupCheck << ")";
    // An old system.
    const std::string core = root + "/System/Library/CoreServices";
    ASSERT_EQ(RunProgram({"/bin/mkdir", "-p", core}).status, 0);
    // The version file lies below the private root, where Setup looks for it. 10.4.11 is older
    // than the 10.5 the alert asks for.
    ASSERT_TRUE(entrytest::WriteText(core + "/SystemVersion.plist",
                                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<plist version=\"1.0\"><dict><key>ProductVersion</key>"
                                     "<string>10.4.11</string></dict></plist>\n"));
    // The bundle's alert texts, as the staged bundle carries them.
    const std::string staged = std::filesystem::path(SETUP_PROGRAM).parent_path().parent_path().string();
    // The fixture copies only the program into its bundle. The alert texts come from the staged
    // bundle, whose Contents folder is two levels above the program file.
    const std::string contents = zux + "/Setup.app/Contents";
    ASSERT_EQ(RunProgram({"/bin/mkdir", "-p", contents + "/Resources/en.lproj"}).status, 0);
    ASSERT_TRUE(entrytest::CopyFile(staged + "/Info.plist", contents + "/Info.plist", 0644));
    ASSERT_TRUE(entrytest::CopyFile(staged + "/Resources/en.lproj/Localizable.strings",
                                    contents + "/Resources/en.lproj/Localizable.strings", 0644));
    ParentRun old = Run({}, {"ZCOMPAT_ROOT=" + root});
    EXPECT_EQ(old.childExit, 9) << old.run.output;
    EXPECT_EQ(old.packets, (std::vector<SeenPacket>{kGranted, ExitPacket(9)}));
    // Without a user interface the silent driver logs the alert as an error.
    const std::string log = ReadGzip(root + "/Library/Logs/Velmo/Installers/Velmo Setup Error.log.gz");
    EXPECT_NE(log.find("ERROR\nAlert: "), std::string::npos) << log;
    EXPECT_NE(log.find("\nThis installer needs Mac OS X 10.5 or later. Update the operating system and run the "
                       "installer again.\n"),
              std::string::npos)
        << log;

    // With the old version file still in place, the next run could end with 9 again instead of
    // reaching the file system failure.
    ASSERT_EQ(unlink((core + "/SystemVersion.plist").c_str()), 0);
    ParentRun sensitive = Run({}, {"ZCOMPAT_CASE_SENSITIVE=yes"});
    EXPECT_EQ(sensitive.childExit, 10) << sensitive.run.output;
    EXPECT_TRUE(sensitive.Printed("Error : Unsupported filesystem on system disk.")) << sensitive.run.output;
}

// The same argument gives 2 inside the bundle. Here the run ends with 5 before any packet is sent,
// so the test does not depend on root and needs no skip.
TEST_F(SetupEntryRun, OutsideABundleNothingStarts)
{
    const std::string plain = folder / "Setup";
    ASSERT_TRUE(entrytest::CopyFile(SETUP_PROGRAM, plain, 0755));
    // Run takes its program from this field, so the change is enough to start the copy without a
    // bundle.
    setup = plain;
    ParentRun r = Run({"--mode=Terminal"});
    EXPECT_EQ(r.childExit, 5) << r.run.output;
    EXPECT_TRUE(r.packets.empty()) << r.run.output;
    EXPECT_FALSE(r.Printed("Begin Velmo Setup"));
}

// Both sides choose their FIFO pair by the workflow, so packets arrive only when Setup and the
// parent agree. The Terminal mode gives a short run with the known code 2.
TEST_F(SetupEntryRun, UpdaterWorkflowUsesTheUpdaterPair)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ParentRun updater = Run({"--workflow=updater", "--mode=Terminal"}, {}, {"--workflow=updater"});
    EXPECT_EQ(updater.childExit, 2);
    EXPECT_EQ(updater.packets, (std::vector<SeenPacket>{kGranted, ExitPacket(2)}));
    // The word in capitals leaves the deploy pair in use: the updater parent
    // hears nothing.
    ParentRun capitals = Run({"--workflow=UPDATER", "--mode=Terminal"}, {}, {"--workflow=updater"});
    EXPECT_EQ(capitals.childExit, 2);
    EXPECT_TRUE(capitals.packets.empty()) << capitals.run.output;
}

// Reads the staged bundle directly in the test process, without starting Setup and without the
// fixture.
TEST(SetupEntryBundle, StagedBundleCarriesTheStartupAlertTexts)
{
    // The bundle as the build stages it: ZUX/Setup.app around the program.
    const std::string bundle = compat::BundleOfExecutable(SETUP_PROGRAM);
    ASSERT_FALSE(bundle.empty()) << SETUP_PROGRAM;
    // A user who prefers a language the bundle lacks still gets the texts.
    const char* saved = getenv("LANGUAGE");
    // Copied at once, because the pointer from getenv may no longer hold the old value after
    // setenv.
    const std::string savedLanguage = saved ? saved : "";
    setenv("LANGUAGE", "de_DE", 1);
    struct Case {
        const char* key;
        const char* text;
    } cases[] = {
        {"UnsupportedOSAlertTitle", "Unsupported operating system"},
        {"UnsupportedOSAlertBody",
         "This installer needs Mac OS X 10.5 or later. Update the operating system and run the installer again."},
        {"UnsupportedOSAlertButtonLabel", "Quit"},
        {"UnsupportedFileSystemAlertTitle", "Unsupported file system"},
        {"UnsupportedFileSystemAlertBody",
         "The system disk must be a local, writable volume that is not case-sensitive. The installer cannot continue."},
        {"UnsupportedFileSystemAlertButtonLabel", "Quit"},
        {"UnsupportedSetupFileSystemAlertBody",
         "The installer cannot run from a case-sensitive volume. Copy it to a volume that is not case-sensitive and "
         "run it again."},
    };
    // A key that is not found shows up as "(missing)" in the failure message instead of stopping
    // the loop.
    for (const Case& c : cases)
        EXPECT_EQ(compat::LocalizedString(bundle, "Localizable", c.key).value_or("(missing)"), c.text) << c.key;
    // The pointer is only compared with null here. That tells a variable that was unset from one
    // that was set but empty, so both are restored as they were.
    if (saved)
        setenv("LANGUAGE", savedLanguage.c_str(), 1);
    else
        unsetenv("LANGUAGE");
}

// Runs as user 65534; each asks the stand-in authorization helper.
class SetupEntryUnprivileged : public SetupEntryRun {
protected:
    // The skip comes before the base SetUp, so nothing is staged when the user cannot be switched.
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to switch to user 65534";
        SetupEntryRun::SetUp();
        helper = folder / "auth-helper";
        ASSERT_TRUE(entrytest::CopyFile(AUTH_HELPER, helper, 0755));
        record = folder / "record";
        ASSERT_TRUE(entrytest::WriteText(record, ""));
        // The umask can take write bits from a new file, so the mode is set explicitly. The helper
        // runs as user 65534 and has to write to this file, which belongs to root.
        ASSERT_EQ(chmod(record.c_str(), 0666), 0);
    }

    // The variable holds a command line, not just a path: the helper, the record file, then the
    // options of the test. Run is told to start Setup as user 65534.
    ParentRun RunWithHelper(const std::string& helperOptions, const std::vector<std::string>& arguments = {})
    {
        return Run(arguments, {"ZCOMPAT_AUTH_HELPER=" + helper + " --record=" + record + " " + helperOptions}, {},
                   true);
    }

    // Splits the record at line ends and keeps empty lines: "a\nb\n\n" gives "a", "b" and "". Text
    // after the last line end is dropped.
    std::vector<std::string> Recorded()
    {
        std::vector<std::string> lines;
        std::string text = entrytest::ReadText(record), line;
        for (char ch : text) {
            if (ch == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += ch;
            }
        }
        return lines;
    }

    std::string helper;
    std::string record;
};

// The helper path leads nowhere, so a run that asked for the right would end with 4 and a
// cancelled packet. Getting 2 and only the exit packet shows that it was not asked.
TEST_F(SetupEntryUnprivileged, NoRespawnSendsNoStatusAndRunsUnprivileged)
{
    ParentRun r = Run({"-norespawn", "--mode=Terminal"}, {"ZCOMPAT_AUTH_HELPER=/nonexistent/helper"}, {}, true);
    EXPECT_EQ(r.childExit, 2) << r.run.output;
    EXPECT_EQ(r.packets, (std::vector<SeenPacket>{ExitPacket(2)}));
}

// Cancelling is a normal end with 0, a failed check ends with 4. In both cases the parent hears
// the cancelled packet and no exit packet.
TEST_F(SetupEntryUnprivileged, RefusedRightEndsTheRun)
{
    struct Case {
        std::string options;
        int code;
    } cases[] = {{"--check=cancel", 0}, {"--check=fail", 4}};
    for (const Case& c : cases) {
        ParentRun r = RunWithHelper(c.options);
        EXPECT_EQ(r.childExit, c.code) << c.options << r.run.output;
        EXPECT_EQ(r.packets, (std::vector<SeenPacket>{kCancelled})) << c.options;
    }
    EXPECT_TRUE(Recorded().empty()) << "nothing may run without the right";

    // A helper that cannot be started counts as a failed check.
    ParentRun missing = Run({}, {"ZCOMPAT_AUTH_HELPER=" + folder / "no-such-helper"}, {}, true);
    EXPECT_EQ(missing.childExit, 4) << missing.run.output;
    EXPECT_EQ(missing.packets, (std::vector<SeenPacket>{kCancelled}));
}

// The arguments include a repeated option and one with a space, so sorting, merging or splitting
// them would show in the record.
TEST_F(SetupEntryUnprivileged, GrantedRunEndsWithTheRootRunsStatusAndPassesTheArgumentsInOrder)
{
    const std::vector<std::string> arguments{"--installerParent=/first", "x y", "--workflow=deploy",
                                             "--installerParent=/second", "--mode=Terminal"};
    // The helper ends with 7 itself instead of running Setup. The first run passes that code on
    // and sends no exit packet, as it leaves that to the root run.
    ParentRun r = RunWithHelper("--run=exit:7", arguments);
    EXPECT_EQ(r.childExit, 7) << r.run.output;
    EXPECT_EQ(r.packets, (std::vector<SeenPacket>{kGranted}));
    // The record holds the program, its arguments one per line, and an empty line at the end.
    std::vector<std::string> expected{setup};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    expected.push_back("");
    EXPECT_EQ(Recorded(), expected);
}

// A killed root run has no exit code to pass on and sent no exit packet, so the first run supplies
// both, with code 4.
TEST_F(SetupEntryUnprivileged, RootRunThatNeverEndsNormallyGivesFourAndAnExitPacket)
{
    ParentRun r = RunWithHelper("--run=kill");
    EXPECT_EQ(r.childExit, 4) << r.run.output;
    EXPECT_EQ(r.packets, (std::vector<SeenPacket>{kGranted, ExitPacket(4)}));
}

TEST_F(SetupEntryUnprivileged, RealRootRunThroughASetUserIdHelper)
{
    // The helper becomes root the way sudo does.
    ASSERT_EQ(chown(helper.c_str(), 0, 0), 0);
    // Comes after chown, which can clear the set-user-id bit.
    ASSERT_EQ(chmod(helper.c_str(), 04755), 0);
    // Tries out whether the bit takes effect at all; a file system mounted with nosuid ignores it.
    // The helper prints 0 when it has become root.
    RunResult who =
        RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", helper, "--whoami"});
    if (who.output != "0\n")
        GTEST_SKIP() << "set-user-id programs do not gain root here";
    // No --run option this time: the helper starts Setup for real, and the 2 comes from its
    // Terminal mode.
    ParentRun r = RunWithHelper("", {"--mode=Terminal", "--b=2"});
    EXPECT_EQ(r.childExit, 2) << r.run.output;
    // One "Authorization Successful" from each run; the root run's exit code.
    EXPECT_EQ(r.packets, (std::vector<SeenPacket>{kGranted, kGranted, ExitPacket(2)})) << r.run.output;
    EXPECT_EQ(Recorded(), (std::vector<std::string>{setup, "--mode=Terminal", "--b=2", ""}));
}

}  // namespace
