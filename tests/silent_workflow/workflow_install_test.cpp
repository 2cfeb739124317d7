// The silent workflow's checks before the install run, over a real session
// (a written install source and a real payload database) and the real
// volumes of the machine: the install folder settled for the driver and
// validated, the start-menu folder, and the preflight's conflict and
// dependency messages built from a real simulation.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "compat/Volumes.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/PreflightSimulation.h"
#include "setup/engine/SilentWorkflowInstall.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/model/PayloadAction.h"
#include "tests/payload_policy/PolicySessionFixture.h"

using namespace policy_test;

namespace {

// Keeps each entry as "level|text", so an expectation pins the severity and the wording in one
// string. A line logged with the right text at another level does not match.
class LinesLog : public LogAppender {
public:
    void Log(int level, const std::string& text) override { lines.push_back(std::to_string(level) + "|" + text); }
    // Compares whole lines, not parts of them. A test that only knows how a line begins walks the
    // lines itself with rfind(prefix, 0) == 0.
    bool Has(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

// Restores ZCOMPAT_CASE_SENSITIVE as it was.
class CasePolicyScope {
public:
    explicit CasePolicyScope(const char* value)
    {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may no longer be good once the variable is changed.
        if (const char* old = getenv("ZCOMPAT_CASE_SENSITIVE"))
            saved_ = old, had_ = true;
        setenv("ZCOMPAT_CASE_SENSITIVE", value, 1);
    }
    ~CasePolicyScope()
    {
        if (had_)
            setenv("ZCOMPAT_CASE_SENSITIVE", saved_.c_str(), 1);
        else
            unsetenv("ZCOMPAT_CASE_SENSITIVE");
    }

private:
    std::string saved_;
    // Tells a variable that was set to an empty string from one that was not set at all. The saved
    // string is empty in both cases, and only the second may end in unsetenv.
    bool had_ = false;
};

// Answers false as soon as one step fails: no mount found, not a local device, writability not
// readable, or not writable. The caller then skips its test rather than failing on a machine whose
// volume does not suit it.
bool OnLocalWritableVolume(const std::string& path)
{
    compat::MountEntry entry;
    bool writable = false;
    return compat::FindMount(path, entry) == 0 && compat::IsLocalDevice(entry) && compat::IsWritable(path, writable) &&
           writable;
}

TEST(InstallDirValidation, RefusalsAndTheirCodes)
{
    // 5 characters of "/tmp/" and 1100 of filler make 1105. The path is absolute and not the root,
    // so its length is what gets it refused.
    const std::string tooLong = "/tmp/" + std::string(1100, 'x');
    struct Case {
        std::string path;
        int code;
        std::string line;  // the refusal logged, empty for none
    };
    // The empty string shares its message with the relative path, while "/" has one of its own. On
    // Linux /proc is a kernel file system without a disk behind it, so "/proc/self" passes as a
    // well-formed path and is refused for its volume.
    const std::vector<Case> cases = {
        {"Applications/Prod", 22, "1|DW041: INSTALLDIR does not describe a full path"},
        {"", 22, "1|DW041: INSTALLDIR does not describe a full path"},
        {"/", 22, "1|DW041: INSTALLDIR cannot be the root path"},
        {tooLong, 22, "1|DW041: INSTALLDIR path exceeds the maximum allowable length"},
        {"/proc/self", 22, "1|DW041: INSTALLDIR is not on a local volume"},
    };
    for (const Case& c : cases) {
        LinesLog log;
        EXPECT_EQ(ValidateInstallDir(c.path, &log), c.code) << c.path;
        EXPECT_TRUE(log.Has(c.line)) << c.path;
        // Counts the lines that start with the refusal prefix, adding 1 or 0 for each. Exactly one
        // is expected, so validation has to stop at the first rule a path breaks instead of
        // reporting the later ones too.
        int refusals = 0;
        for (const std::string& line : log.lines)
            refusals += line.rfind("1|DW041", 0) == 0;
        EXPECT_EQ(refusals, 1) << c.path;
    }
}

TEST(InstallDirValidation, ALocalWritableFolderPassesUnlessTheVolumeIsCaseSensitive)
{
    // This has to be a writable array, since mkdtemp replaces the X characters in place.
    // Afterwards it holds the name of the folder made, which the rmdir calls below use.
    char pattern[] = "/var/tmp/installdir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    // The folder is removed before the skip because GTEST_SKIP returns from the test at once and
    // the rmdir at the end would not be reached.
    if (!OnLocalWritableVolume(folder)) {
        rmdir(pattern);
        GTEST_SKIP() << folder << " is not on a local writable volume here";
    }
    // Neither "Applications" nor "Prod" exists, so a result of 0 shows that a folder the install
    // has yet to create can be validated. Since nothing is made below the temporary folder, the
    // plain rmdir at the end can remove it.
    const std::string target = folder + "/Applications/Prod";  // not made yet
    {
        CasePolicyScope folding("");
        LinesLog log;
        EXPECT_EQ(ValidateInstallDir(target, &log), 0);
        // The whole list is compared, which fixes the order of the checks as well: form, root,
        // local volume, writable volume, case. A refusal or an extra line would make it differ.
        EXPECT_EQ(log.lines,
                  (std::vector<std::string>{"4|Collected advanced path check information for INSTALLDIR",
                                            "4|INSTALLDIR is a well-formed path", "4|INSTALLDIR is not the root path",
                                            "4|INSTALLDIR is on a local volume", "4|INSTALLDIR is on a writable volume",
                                            "4|INSTALLDIR is not on a case sensitive volume"}));
    }
    {
        // The file system's own answer: ext4 and its kin keep case apart.
        CasePolicyScope probe("probe");
        bool sensitive = false;
        // The probe is put to the folder that exists, and validation of the path below it has to
        // agree: 10 where the volume keeps case apart, 0 where it does not. The test therefore
        // holds on either kind of file system.
        ASSERT_TRUE(compat::IsCaseSensitive(folder, sensitive));
        LinesLog log;
        EXPECT_EQ(ValidateInstallDir(target, &log), sensitive ? 10 : 0);
    }
    {
        CasePolicyScope sensitive("yes");
        LinesLog log;
        // Case sensitivity has its own code, although its line carries the same DW041 prefix as
        // the refusals that return 22. A caller can tell the two apart by the code alone.
        EXPECT_EQ(ValidateInstallDir(target, &log), 10) << "not 22";
        EXPECT_TRUE(log.Has("1|DW041: INSTALLDIR is on a case sensitive volume"));
    }
    rmdir(pattern);
}

class InstallChecksTest : public PolicySession {};

TEST_F(InstallChecksTest, TheDriverSettlesTheInstallFolder)
{
    Payload("{MAIN}", "Prod");
    InstallerSession* s = Start();
    // Held by reference, so the changes SettleInstallDir makes to the session's properties show up
    // in the expectations below without fetching the map again.
    auto& properties = s->GetSessionProperties();
    properties["Base"] = root.Path();
    // With Base set to the private root, "[Base]/Chosen" becomes the root's path followed by
    // "/Chosen". The expanded text replaces the token form in INSTALLDIR and is also stored as
    // driverINSTALLDIR.
    properties["INSTALLDIR"] = "[Base]/Chosen";
    SettleInstallDir(*s);
    EXPECT_EQ(properties["INSTALLDIR"], root.Path() + "/Chosen") << "tokens expanded";
    EXPECT_EQ(properties["driverINSTALLDIR"], root.Path() + "/Chosen");
}

TEST_F(InstallChecksTest, ADriverWithAFixedFolderKeepsIt)
{
    Payload(
        "{MAIN}", "Prod",
        "<InstallDir><Platform name=\"OSX\" folderName=\"Prod\" isFixed=\"1\">[Base]/Fixed</Platform></InstallDir>");
    InstallerSession* s = Start();
    auto& properties = s->GetSessionProperties();
    properties["Base"] = root.Path();
    // A folder given by the user, which has to lose. The driver's isFixed="1" entry replaces it in
    // INSTALLDIR too, not just in driverINSTALLDIR, and its own [Base] token is expanded on the
    // way.
    properties["INSTALLDIR"] = "/elsewhere";
    SettleInstallDir(*s);
    EXPECT_EQ(properties["INSTALLDIR"], root.Path() + "/Fixed");
    EXPECT_EQ(properties["driverINSTALLDIR"], root.Path() + "/Fixed");
}

TEST_F(InstallChecksTest, WithoutADriverTheFolderStaysAsGiven)
{
    Payload("{MAIN}", "Prod");
    Payload("{APP}", "App");
    InstallerSession* s = Start();
    // The record goes after the session has started, which leaves a session with {APP} but no
    // driver. The assertion below makes sure of that before anything is settled.
    s->DeleteRecord(Record("{MAIN}"));
    ASSERT_EQ(s->GetDriverPayload(), nullptr);
    auto& properties = s->GetSessionProperties();
    properties["INSTALLDIR"] = "[NotExpanded]/Prod";
    SettleInstallDir(*s);
    // With no driver the text is not expanded, so the token survives. driverINSTALLDIR is still
    // filled, with the same raw text.
    EXPECT_EQ(properties["INSTALLDIR"], "[NotExpanded]/Prod");
    EXPECT_EQ(properties["driverINSTALLDIR"], "[NotExpanded]/Prod");
}

TEST_F(InstallChecksTest, StartMenuFolderFromTheDriverElseTheSuite)
{
    Payload("{MAIN}", "Prod");
    Payload("{APP}", "App");
    InstallerSession* s = Start();
    // A reference into the driver's own session data. Setting and erasing the key here takes
    // effect on the next ChooseStartMenuFolder call, so one session serves all three lookups.
    std::map<std::string, std::string>& own = s->GetDriverPayload()->GetSessionData()->installerProperties;
    own["StartMenuProgramsSubFolder"] = "Prod Tools";
    EXPECT_EQ(ChooseStartMenuFolder(*s), "Prod Tools");
    s->SetSuiteMode();
    EXPECT_EQ(ChooseStartMenuFolder(*s), "Prod Tools") << "the driver's own folder wins";
    own.erase("StartMenuProgramsSubFolder");
    // With the driver's entry gone and suite mode still on from above, the suite's folder is the
    // fallback.
    EXPECT_EQ(ChooseStartMenuFolder(*s), "Velmo");
    // Ends the session that s and own belong to, so neither is used after this. The fixture's
    // pointer is cleared as well, and GetInstallerSession then supplies a session without payload
    // records.
    EndInstallerSession();
    session = nullptr;
    InstallerSession* plain = GetInstallerSession();
    EXPECT_EQ(ChooseStartMenuFolder(*plain), "") << "no driver record, no suite";
}

TEST_F(InstallChecksTest, AShortVolumeIsAWarningThatTurnsOnThePerPayloadCheck)
{
    // Requirements on the private root's volume: none, and more than any
    // disk has.
    auto needing = [&](const std::string& code, const std::string& where, unsigned tb) {
        // substr drops the braces, so "{HUGE}" is named "HUGE". The size is widened to 64 bits
        // before the shift, as shifting a 32-bit value by 40 is undefined: 5 becomes 5 << 40 =
        // 5497558138880 bytes.
        Payload(
            code, code.substr(1, code.size() - 2),
            "<InstallDestinationMetadata><Destination><Root>" + where + "</Root><TotalSize>" +
                std::to_string(static_cast<std::uint64_t>(tb) << 40) +
                "</TotalSize><MaxPathComponent>App/x</MaxPathComponent></Destination></InstallDestinationMetadata>");
    };
    needing("{MAIN}", root.Path(), 0);
    needing("{HUGE}", root.Path(), 5);
    InstallerSession* s = Start();
    for (const char* code : {"{MAIN}", "{HUGE}"})
        Record(code)->SetAction(kPayloadActionInstall);

    LinesLog fits;
    // Runs first, while the per-payload flag is still off. {MAIN} asks for 0 bytes, so the check
    // passes and has to leave the flag alone.
    EXPECT_TRUE(CheckCumulativeDiskSpaceWarning(*s, {Record("{MAIN}")}, &fits));
    EXPECT_FALSE(s->checkDiskSpacePerPayload.load());
    EXPECT_FALSE(fits.Has("3|DW048: Disk space Requirements Check has Failed"));

    LinesLog shortLog;
    // Both payloads name the same root, so their sizes add up to 0 + 5 << 40 there. The shortage
    // is logged and switches the flag on, but the result is only a warning at level 3.
    EXPECT_FALSE(CheckCumulativeDiskSpaceWarning(*s, {Record("{MAIN}"), Record("{HUGE}")}, &shortLog));
    EXPECT_TRUE(s->checkDiskSpacePerPayload.load());
    EXPECT_TRUE(shortLog.Has("3|DW048: Disk space Requirements Check has Failed"));
    // Two payloads share the volume, yet one shortage line is expected: it is reported for the
    // total and not once per payload.
    int shortages = 0;
    for (const std::string& line : shortLog.lines)
        shortages += line.rfind("2|DW048: Payload : Cumulative disk space", 0) == 0;
    EXPECT_EQ(shortages, 1) << "the check's own line names the shortage";
}

TEST_F(InstallChecksTest, ASelectedPayloadOnADiscNeedsALocalCopy)
{
    source.AddPayload("{MAIN}", "{MAIN}",
                      payload_session_test::ProxyText("{MAIN}", "Prod", "1.0", "MAIN", AnyLanguage()), "MAIN", true);
    source.AddPayload("{MAIN}", "{DISC2}",
                      payload_session_test::ProxyText("{DISC2}", "Second", "1.0", "DISC2", AnyLanguage()), "DISC2",
                      false);
    // Puts the DISC2 folder on the second volume of the media list. It is written before Start, so
    // the session opens with the layout in place.
    source.WriteSetupXml(
        "<Setup><Media><Volume><Name>Disc 1</Name></Volume><Volume><Name>Disc 2</Name>"
        "<Payloads><Payload folder=\"DISC2\">/</Payload></Payloads></Volume></Media></Setup>");
    InstallerSession* s = Start();
    PayloadAccessorPtr accessor = GetPayloadSessionManager()->GetPayload("{DISC2}");
    ASSERT_TRUE(accessor);
    MediaSourceOptions options;
    options.yrtWorkflow = true;  // read where the source is, not on a mounted disc
    ASSERT_TRUE(accessor->GetMediaSource().UpdateMediaInfo(&options, accessor->GetProxy(),
                                                           FileSystemPath(source.Folder()), nullptr, nullptr));
    // The rest of the test depends on this media type, so a source read differently stops here
    // instead of giving a misleading result below.
    ASSERT_EQ(accessor->GetMediaSource().GetMediaType(), 1);
    PayloadPolicyInit(s, kPolicyModeInstall);
    // The check passes over payloads that are not selected, so without this the expected failure
    // could be missing for the wrong reason.
    ASSERT_TRUE(Node("{DISC2}")->IsSelected()) << "a fresh install selects it";

    LinesLog missing;
    EXPECT_FALSE(CheckLocalPayloadCopies(*s, &missing));
    // Two lines come from one failure: the payload by its description, then the general advice to
    // copy payloads locally.
    EXPECT_TRUE(missing.Has("2|DS011: " + Record("{DISC2}")->GetDescription() +
                            ": payload not found in the local payloads folder"));
    EXPECT_TRUE(
        missing.Has("2|DW045: Removable media cannot be used for silent installation; please copy payloads "
                    "to the local \"payloads\" folder to proceed"));

    // Not selected: not looked at.
    Node("{DISC2}")->SetAction(false, false);
    ASSERT_FALSE(Node("{DISC2}")->IsSelected());
    LinesLog deselected;
    EXPECT_TRUE(CheckLocalPayloadCopies(*s, &deselected));
    EXPECT_TRUE(deselected.lines.empty());

    // Copied into the local folder: found.
    Node("{DISC2}")->SetAction(true, false);
    ASSERT_TRUE(Node("{DISC2}")->IsSelected());
    // The folder is taken from the media source, so it is the very place the check looks in.
    // Creating it empty is enough, as the check passes without a file inside.
    const std::string copy = accessor->GetMediaSource().GetMediaPath().GetString();
    std::filesystem::create_directories(copy);
    LinesLog copied;
    EXPECT_TRUE(CheckLocalPayloadCopies(*s, &copied)) << copy;
    EXPECT_TRUE(copied.lines.empty());
}

TEST_F(InstallChecksTest, PreflightMessagesNameTheConflictsAndMissingDependencies)
{
    Payload("{MAIN}", "Prod");
    Payload("{LIB}", "Lib");
    Payload("{NEWLIB}", "NewLib");
    Payload("{APP}", "App", Dependencies({Dependency("Critical", "Missing"), Dependency("Recommended", "Extra")}));
    Installed("{NEWLIB}", "NewLib", kPDBNotInstalled);
    // This pair is what makes the conflict: {LIB} is set to install while {NEWLIB}, which upgrades
    // it, stays at no action.
    pdbUpgrades.push_back({"{NEWLIB}", "{LIB}"});
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    for (const char* code : {"{MAIN}", "{LIB}", "{APP}"})
        Record(code)->SetAction(kPayloadActionInstall);
    Record("{NEWLIB}")->SetAction(kPayloadActionNone);

    std::vector<std::string> messages;
    // Starts as true so that the false expected below proves the call wrote it, rather than
    // leaving it untouched.
    bool anyResult = true;
    AppendPreflightConflicts(*s, messages, anyResult);
    EXPECT_FALSE(anyResult) << "nothing simulated yet";
    EXPECT_TRUE(messages.empty());

    // The messages are drawn from the simulation's results, so it has to run after the actions are
    // set and before the second call. Messages are still empty at that point, which lets the full
    // list be compared.
    SimulatePayloadOperations(s);
    AppendPreflightConflicts(*s, messages, anyResult);
    EXPECT_TRUE(anyResult);
    EXPECT_EQ(messages, (std::vector<std::string>{"Lib cannot be installed alongside NewLib"}));

    // Returns how many messages it added, and adds them behind the conflict already in the list.
    // {APP} has two dependencies that no payload here meets, and only the Critical one counts.
    EXPECT_EQ(AppendUnmetDependencies(*s, 0, messages), 1) << "a recommended one is not required";
    EXPECT_EQ(messages.back(), "App depends on Missing to be installed.");
}

}  // namespace
