// The deployment's requested actions applied to the policy graph (counts,
// refusals, the not-to-install and recheck lists, the DW044 and DW039
// stops), and the process and requirement checks over the selected payloads
// with real running programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "setup/engine/PayloadChecks.h"
#include "setup/engine/RequestedPayloadActions.h"
#include "setup/model/DeploymentFile.h"
#include "setup/model/PayloadAction.h"
#include "tests/payload_policy/PolicySessionFixture.h"

using namespace policy_test;
using Texts = std::vector<std::string>;

namespace {

// The actions keep the order they are given in, which shows in the order of the not-to-install
// list further down.
DeploymentOptions Deployment(const std::vector<std::pair<std::string, int>>& actions,
                             const std::map<std::string, std::string>& properties = {})
{
    DeploymentOptions options;
    options.properties = properties;
    for (const auto& [code, action] : actions)
        options.payloadActions.push_back({code, action});
    return options;
}

class RequestedActionsTest : public PolicySession {
protected:
    // Tests may call this repeatedly on one session and one plan. The counts start afresh each
    // time: in LanguagePacksFollowTheirProduct the first call installs 1 payload, the second 3,
    // and the plan then says 3 and not 4.
    bool Apply(const DeploymentOptions& deployment, int mode)
    {
        return SetRequestedPayloadActions(app.get(), session, deployment, mode, plan);
    }
    PayloadActionPlan plan;
};

TEST_F(RequestedActionsTest, FreshInstallPullsInDependenciesAndDropsWhatWasNotAskedFor)
{
    // {LIB} has no entry in the deployment and gets its action only through this dependency. {OPT}
    // has neither an entry nor a dependent, so it must end with no action.
    Payload("{MAIN}", "Prod", Dependencies({Dependency("Required", "Lib")}));
    Payload("{LIB}", "Lib");
    Payload("{OPT}", "Optional");
    Payload("{WANTED}", "Wanted");
    Start();
    // The driver needs no entry of its own in a fresh install.
    ASSERT_TRUE(Apply(Deployment({{"{WANTED}", kPayloadActionInstall}}), kPolicyModeInstall));
    EXPECT_EQ(Record("{MAIN}")->GetAction(), kPayloadActionInstall);
    EXPECT_EQ(Record("{LIB}")->GetAction(), kPayloadActionInstall);
    EXPECT_EQ(Record("{WANTED}")->GetAction(), kPayloadActionInstall);
    EXPECT_EQ(Record("{OPT}")->GetAction(), kPayloadActionNone);
    EXPECT_EQ(plan.installCount, 3);
    EXPECT_EQ(plan.repairCount, 0);
    // The ordered list holds all four payloads, including {OPT}, while the install count covers
    // the three that have an action.
    EXPECT_EQ(plan.orderedPayloads.size(), 4u);
    EXPECT_FALSE(plan.actionNotSet);
    EXPECT_TRUE(plan.notToInstall.empty());
    EXPECT_EQ(LogLines("BEGIN Setting requested payload actions"), 1);
    EXPECT_EQ(LogLines("END Setting requested payload actions"), 1);
    EXPECT_EQ(LogLines("Action string for {WANTED} Wanted 1.0.0.0  is install"), 1);
    EXPECT_EQ(LogLines("Action string for {MAIN} Prod 1.0.0.0  is install"), 1);
    // Neither {OPT} here nor {OLDP} in the next test has a deployment entry. The lookup line says
    // false for {OPT}, which is not installed, and true for {OLDP}, which is.
    EXPECT_EQ(LogLines("Value returned on lookup of payload: {OPT} Optional 1.0.0.0 is: false"), 1);
}

TEST_F(RequestedActionsTest, MaintenanceCountsInstallsAndRepairs)
{
    Payload("{MAIN}", "Prod");
    Payload("{NEWP}", "New part");
    Payload("{OLDP}", "Old part");
    Installed("{MAIN}", "Prod");
    Installed("{OLDP}", "Old part");
    Start();
    // One run mixes both kinds of work: {MAIN} is installed and repaired, {NEWP} is new and
    // installed, so each count is 1.
    ASSERT_TRUE(
        Apply(Deployment({{"{MAIN}", kPayloadActionRepair}, {"{NEWP}", kPayloadActionInstall}}), kPolicyModeRepair));
    EXPECT_EQ(Record("{MAIN}")->GetAction(), kPayloadActionRepair);
    EXPECT_EQ(Record("{NEWP}")->GetAction(), kPayloadActionInstall);
    // An installed payload that the deployment does not mention is left as it is.
    EXPECT_EQ(Record("{OLDP}")->GetAction(), kPayloadActionNone);
    EXPECT_EQ(plan.installCount, 1);
    EXPECT_EQ(plan.repairCount, 1);
    EXPECT_EQ(LogLines("Value returned on lookup of payload: {OLDP} Old part 1.0.0.0 is: true"), 1);
}

TEST_F(RequestedActionsTest, RemovalOfTheDriverAndAnEntryForSomethingNotInstalled)
{
    Payload("{MAIN}", "Prod");
    Payload("{EXTRA}", "Extra");
    Payload("{GONE}", "Gone");
    Installed("{MAIN}", "Prod");
    Installed("{EXTRA}", "Extra");
    Start();
    const DeploymentOptions everything = Deployment(
        {{"{MAIN}", kPayloadActionRemove}, {"{EXTRA}", kPayloadActionRemove}, {"{GONE}", kPayloadActionRemove}});
    // The entry for {GONE} is reported and ignored. It does not fail the step, and the two
    // installed payloads are still removed.
    ASSERT_TRUE(Apply(everything, kPolicyModeRemove));
    EXPECT_EQ(
        LogLines("DW039: Payload {GONE} Gone 1.0.0.0 is not installed so should not be there in the deployment file"),
        1);
    EXPECT_EQ(Record("{GONE}")->GetAction(), kPayloadActionNone);
    EXPECT_EQ(Record("{EXTRA}")->GetAction(), kPayloadActionRemove);
    EXPECT_EQ(Record("{MAIN}")->GetAction(), kPayloadActionRemove);
    // Removals go into neither count.
    EXPECT_EQ(plan.installCount + plan.repairCount, 0);

    // Keeping a payload that a user could choose keeps the driver.
    ASSERT_TRUE(Apply(Deployment({{"{MAIN}", kPayloadActionRemove}}), kPolicyModeRemove));
    // {EXTRA} has no entry this time, so its action falls back from remove to none. That in turn
    // holds the driver, although the deployment asks for the driver's removal.
    EXPECT_EQ(Record("{EXTRA}")->GetAction(), kPayloadActionNone);
    EXPECT_EQ(Record("{MAIN}")->GetAction(), kPayloadActionNone);
}

TEST_F(RequestedActionsTest, AConflictIsRefusedWithoutFailingTheStep)
{
    Payload("{MAIN}", "Prod");
    Payload("{PAY}", "Pay", Codes("Conflicts", {"{RIVAL}"}));
    Payload("{RIVAL}", "Rival");
    Installed("{RIVAL}", "Rival");
    Start();
    ASSERT_TRUE(
        Apply(Deployment({{"{MAIN}", kPayloadActionInstall}, {"{PAY}", kPayloadActionInstall}}), kPolicyModeInstall));
    // The deployment asks for {PAY}, yet the policy keeps it unselected because {RIVAL} is
    // installed. Apply() still returns true, so a caller has to look at the action or the reason
    // to notice the refusal.
    EXPECT_EQ(Record("{PAY}")->GetAction(), kPayloadActionNone);
    EXPECT_EQ(Node("{PAY}")->GetReason(), kReasonConflictInstalled);
    // At least one, because the note is written on each refused attempt and the payload may be
    // tried more than once on the way.
    EXPECT_GE(LogLines("DW020: NOTE: Cannot set action to the payload {PAY} Pay 1.0.0.0"), 1);
    EXPECT_EQ(LogLines("Selection of payload {PAY} Pay 1.0.0.0 is forbidden by the policy. Reason: This payloads "
                       "conflicts with something installed"),
              1);
    EXPECT_EQ(LogLines("DW044"), 0) << "a conflict is judged later, by the dependency and conflict check";
}

TEST_F(RequestedActionsTest, ADriverConflictingWithAnInstalledPayloadStopsTheRun)
{
    Payload("{MAIN}", "Prod", Codes("Conflicts", {"{RIVAL}"}));
    Payload("{RIVAL}", "Rival");
    Installed("{RIVAL}", "Rival");
    Start();
    EXPECT_FALSE(Apply(Deployment({{"{MAIN}", kPayloadActionInstall}}), kPolicyModeInstall));
    // The driver's conflict is found before the actions are looked at, so the BEGIN line is never
    // reached. For an ordinary payload, as in the test above, the step runs to its end.
    EXPECT_EQ(LogLines("BEGIN Setting requested payload actions"), 0);
    EXPECT_GE(LogLines("DW020: {MAIN} Prod 1.0.0.0 conflicts with: {RIVAL} Rival 1.0.0.0"), 1);
}

TEST_F(RequestedActionsTest, ExtensionsOnlyRunsDoNotAskTheDriversConflicts)
{
    Payload("{MAIN}", "Prod", Codes("Conflicts", {"{RIVAL}"}));
    Payload("{RIVAL}", "Rival");
    Installed("{RIVAL}", "Rival");
    // The payloads are those of the test before; the argument alone makes the difference. The
    // BEGIN line below shows that the run got past the driver's conflict.
    Start({"Setup", "--extensionsOnly=1"});
    EXPECT_TRUE(Apply(Deployment({{"{RIVAL}", kPayloadActionNone}}), kPolicyModeInstall));
    EXPECT_EQ(LogLines("BEGIN Setting requested payload actions"), 1);
}

TEST_F(RequestedActionsTest, ActionsThatCannotBeAppliedStopWithDW044)
{
    Payload("{MAIN}", "Prod", Languages({"en_US"}));
    Payload("{FR}", "French pack", Extends("langPack", "Prod", "{MAIN}") + Languages({"fr_FR"}));
    Start();
    // {FR} supports fr_FR only, which is not the language of this run, so its install entry cannot
    // be met. Unlike the conflict case above, this refusal fails the step.
    EXPECT_FALSE(
        Apply(Deployment({{"{MAIN}", kPayloadActionInstall}, {"{FR}", kPayloadActionInstall}}), kPolicyModeInstall));
    // The flag tells this stop apart from one that comes before the actions are tried.
    EXPECT_TRUE(plan.actionNotSet);
    EXPECT_EQ(LogLines("Selection of payload {FR} French pack 1.0.0.0 is forbidden by the policy. Reason: Language not "
                       "supported"),
              1);
    EXPECT_EQ(LogLines("DW044: Error setting action for {FR} French pack 1.0.0.0:"), 1);
    EXPECT_EQ(LogLines("DW044: Some payload actions specified in the deployment file could not be applied."), 1);
    EXPECT_EQ(LogLines("DW044: Payload actions could not be set. Search the log for \"BEGIN Setting requested payload "
                       "actions\" for details."),
              1);
    EXPECT_EQ(LogLines("END Setting requested payload actions"), 1) << "the counts are made first";
}

TEST_F(RequestedActionsTest, LanguagePacksFollowTheirProduct)
{
    Payload("{MAIN}", "Prod", Languages({"en_US", "de_DE"}));
    Payload("{APP}", "App", Languages({"en_US", "de_DE"}));
    Payload("{APPDE}", "App German", Extends("langPack", "App", "{APP}") + Languages({"de_DE"}));
    Payload("{APPFR}", "App French", Extends("langPack", "App", "{APP}") + Languages({"fr_FR"}));
    Start();
    // The language has to be set before Apply(), since it decides which packs the policy lets
    // through.
    session->GetSessionProperties()["installLanguage"] = "de_DE";
    ASSERT_TRUE(Apply(Deployment({{"{MAIN}", kPayloadActionInstall}}), kPolicyModeInstall));
    // {APP} has no entry and drops out. {APPDE} fits the language and would be allowed by itself,
    // but an extension takes its parent's action, so it drops out too.
    EXPECT_EQ(Record("{APP}")->GetAction(), kPayloadActionNone);
    EXPECT_EQ(Record("{APPDE}")->GetAction(), kPayloadActionNone) << "aligned with its product";
    EXPECT_EQ(
        LogLines("Payload {APPDE} App German 1.0.0.0 is extension payload. Aligning its action according to parent."),
        1);

    ASSERT_TRUE(
        Apply(Deployment({{"{MAIN}", kPayloadActionInstall}, {"{APP}", kPayloadActionInstall}}), kPolicyModeInstall));
    EXPECT_EQ(Record("{APP}")->GetAction(), kPayloadActionInstall);
    EXPECT_EQ(Record("{APPDE}")->GetAction(), kPayloadActionInstall);
    EXPECT_EQ(Record("{APPFR}")->GetAction(), kPayloadActionNone) << "its language is not the run's";
    // {MAIN}, {APP} and {APPDE}. The pack was never named in the deployment and counts all the
    // same.
    EXPECT_EQ(plan.installCount, 3);
}

TEST_F(RequestedActionsTest, DoNotInstallListAndWhatDependsOnlyOnIt)
{
    Payload("{MAIN}", "Prod");
    Payload("{SOLO}", "Solo");
    Payload("{OPT}", "Optional");
    Payload("{DEP}", "Dependent", Dependencies({Dependency("Required", "Optional")}));
    Start();
    // The two marked payloads take different routes. Nothing needs {SOLO}, so it is dropped
    // directly. {OPT} is held by {DEP} at that moment, so it is put aside. {DEP} was not asked for
    // and goes as well, and after that {OPT} can go too.
    ASSERT_TRUE(Apply(Deployment({{"{MAIN}", kPayloadActionInstall},
                                  {"{SOLO}", kPayloadActionDoNotInstall},
                                  {"{OPT}", kPayloadActionDoNotInstall}}),
                      kPolicyModeInstall));
    EXPECT_EQ(Record("{SOLO}")->GetAction(), kPayloadActionNone);
    EXPECT_EQ(Record("{OPT}")->GetAction(), kPayloadActionNone);
    EXPECT_EQ(Record("{DEP}")->GetAction(), kPayloadActionNone);
    EXPECT_EQ(
        LogLines("Selection of payload {SOLO} Solo 1.0.0.0 is allowed but the user has marked it for not to install"),
        1);
    EXPECT_EQ(
        LogLines("Selection of payload {OPT} Optional 1.0.0.0 is not allowed therefore shall be re-checking later"), 1);
    // Copied into a vector so that the order is compared as well: the two marked payloads in
    // deployment order, then {DEP}, which was added because of what it depends on.
    const Texts listed(plan.notToInstall.begin(), plan.notToInstall.end());
    EXPECT_EQ(listed, (Texts{"{SOLO}", "{OPT}", "{DEP}"}));
    // {OPT} stays on the recheck list after the recheck has let it go, so the list tells what was
    // put aside and not what failed.
    EXPECT_EQ(plan.recheck, std::vector<SessionPayload*>{Record("{OPT}")});
}

TEST_F(RequestedActionsTest, ADoNotInstallPayloadThatIsStillNeededStopsTheRun)
{
    Payload("{MAIN}", "Prod", Dependencies({Dependency("Required", "Lib")}));
    Payload("{LIB}", "Lib", Dependencies({Dependency("Required", "Core")}));
    Payload("{CORE}", "Core");
    Start();
    // {MAIN} is being installed and requires {LIB}, so the later recheck finds {LIB} still held.
    // That is the difference from {OPT} above, whose only dependent went away.
    EXPECT_FALSE(Apply(Deployment({{"{MAIN}", kPayloadActionInstall}, {"{LIB}", kPayloadActionDoNotInstall}}),
                       kPolicyModeInstall));
    EXPECT_EQ(
        LogLines("DW039: Selection of payload {LIB} Lib 1.0.0.0 is not allowed. It is non-selectable and should be "
                 "removed from deployment.xml file"),
        1);
}

TEST_F(RequestedActionsTest, ConfigurationOnlyActions)
{
    Payload("{MAIN}", "Prod");
    Payload("{CFG}", "Config");
    Start();
    ASSERT_TRUE(Apply(Deployment({{"{MAIN}", kPayloadActionInstall}, {"{CFG}", kPayloadActionConfigDbOnly}}),
                      kPolicyModeInstall));
    // Without the developerOnly property the action is reported and then ignored, and the step
    // goes on.
    EXPECT_EQ(LogLines("DW039: configdbonly action is supported only for YRT workflows"), 1);
    EXPECT_FALSE(Record("{CFG}")->configDbOnly.load());
    EXPECT_EQ(Record("{CFG}")->GetAction(), kPayloadActionNone) << "treated as none";

    ASSERT_TRUE(Apply(Deployment({{"{MAIN}", kPayloadActionInstall}, {"{CFG}", kPayloadActionConfigDbOnly}},
                                 {{"developerOnly", "1"}}),
                      kPolicyModeInstall));
    // The payload gets the flag and an ordinary install action together, so the action alone does
    // not tell a configuration-only payload from a full install.
    EXPECT_TRUE(Record("{CFG}")->configDbOnly.load());
    EXPECT_EQ(Record("{CFG}")->GetAction(), kPayloadActionInstall) << "the installer mode's action";

    // In the YRT workflow only third-party payloads may take it.
    app->yrtWorkflow = true;
    // The call before left the flag set. It is cleared by hand so that the check below shows what
    // the next call does.
    Record("{CFG}")->configDbOnly = false;
    ASSERT_TRUE(Apply(Deployment({{"{MAIN}", kPayloadActionInstall}, {"{CFG}", kPayloadActionConfigDbOnly}},
                                 {{"developerOnly", "1"}}),
                      kPolicyModeInstall));
    EXPECT_FALSE(Record("{CFG}")->configDbOnly.load());
    EXPECT_EQ(
        LogLines("DW039: YRTWorkflow: Cannot set action 'configdbonly' action for payload {CFG} Config 1.0.0.0 as it "
                 "is not third party payload."),
        1);
}

TEST_F(RequestedActionsTest, HeldPayloadsAreForcedOnlyWhenAskedFor)
{
    Payload("{MAIN}", "Prod");
    // {HELD} and {QUIET} carry the same protected content and differ only in the deployment entry,
    // so the entry must be what forces the node.
    Payload("{HELD}", "Held", "<ProtectedContent compression=\"1\"/>");
    Payload("{QUIET}", "Quiet", "<ProtectedContent compression=\"1\"/>");
    Start();
    ASSERT_TRUE(
        Apply(Deployment({{"{MAIN}", kPayloadActionInstall}, {"{HELD}", kPayloadActionInstall}}), kPolicyModeInstall));
    EXPECT_TRUE(Node("{HELD}")->forced);
    EXPECT_EQ(Record("{HELD}")->GetAction(), kPayloadActionInstall);
    EXPECT_FALSE(Node("{QUIET}")->forced);
    EXPECT_EQ(Record("{QUIET}")->GetAction(), kPayloadActionNone);
}

// --- the checks over the selected payloads ------------------------------------

// A copy of /bin/sleep under a chosen name, running until the test ends.
class NamedSleeper {
public:
    // If any step fails, the object stays in the not-running state and reports nothing, so a test
    // has to assert Running() before it relies on the process.
    explicit NamedSleeper(const std::string& name)
    {
        // mkdtemp() writes the chosen name over the X characters, so this must be a writable
        // array.
        char dir[] = "/tmp/policy-proc-XXXXXX";
        if (!mkdtemp(dir))
            return;
        m_folder = dir;
        const std::string path = m_folder + "/" + name;
        {
            // The inner block closes both streams before the fork. The copy would otherwise miss
            // unflushed bytes, and Linux refuses to execute a file that is still open for writing.
            std::ifstream in("/bin/sleep", std::ios::binary);
            std::ofstream out(path, std::ios::binary);
            out << in.rdbuf();
        }
        // A file made by ofstream has no execute permission.
        chmod(path.c_str(), 0755);
        m_pid = fork();
        if (m_pid == 0) {
            // The argument 30 makes the program end by itself after half a minute if the
            // destructor never runs.
            execl(path.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
            // Reached only when execl() fails. _exit() leaves the child without running the exit
            // handlers it inherited from the test program.
            _exit(127);
        }
        // Until the exec has happened this link still names the test program, so the loop waits
        // for it to become the path of the copy. It tries 500 times with pauses of 2 ms, about one
        // second. After a failed fork the path holds -1, nothing can be read and the result stays
        // false.
        const std::string link = "/proc/" + std::to_string(m_pid) + "/exe";
        for (int i = 0; i < 500 && !m_running; ++i) {
            char buffer[4096];
            // readlink() adds no terminating null, so the string is built from the returned
            // length.
            const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
            m_running = n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == path;
            if (!m_running)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~NamedSleeper()
    {
        // The guard matters: kill() with -1 would signal every process the user may signal. The
        // process is killed and then waited for, so no zombie is left and its folder is free to
        // remove.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }
    bool Running() const { return m_running; }

private:
    std::string m_folder;
    pid_t m_pid = -1;
    bool m_running = false;
};

// The items go into the OSX section, which is where the check below finds its rules.
std::string Processes(const std::string& items)
{
    return "<ConflictingProcesses><OSX>" + items + "</OSX></ConflictingProcesses>";
}

class PayloadChecksTest : public PolicySession {};

TEST_F(PayloadChecksTest, ConflictingProcessesOfTheSelectedPayloadsOnly)
{
    // The process id in the names keeps test programs running at the same time from finding each
    // other's sleepers.
    const std::string blocker = "PolBlock" + std::to_string(getpid());
    const std::string other = "PolOther" + std::to_string(getpid());
    NamedSleeper blocking(blocker), unrelated(other);
    ASSERT_TRUE(blocking.Running());
    ASSERT_TRUE(unrelated.Running());
    Payload("{MAIN}", "Prod");
    // The rule holds just the first 7 characters, "PolBloc", while the program is called
    // "PolBlock" and a number. So the match works on part of a name, and the report further down
    // gives the full name of the running program.
    Payload("{SEL}", "Selected",
            Processes("<Process blocking=\"1\" processType=\"NonVelmo\">" + blocker.substr(0, 7) + "</Process>"));
    Payload("{UNSEL}", "Unselected", Processes("<Process blocking=\"1\">" + other + "</Process>"));
    Start();
    PayloadPolicyInit(session, kPolicyModeInstall);
    // Building the graph for an install selects the free payloads, so {UNSEL} has to be deselected
    // by hand. Its program runs all the time, which makes the selection the only reason it is left
    // out.
    ASSERT_TRUE(Node("{UNSEL}")->SetAction(false, false));
    const std::vector<SessionPayload*> records = {Record("{MAIN}"), Record("{SEL}"), Record("{UNSEL}")};
    EXPECT_EQ(CollectSelectedPayloadCodes(records), (Texts{"{MAIN}", "{SEL}"}));

    std::vector<Packet> sent;
    // The callback stores packets in sent, so sent has to be declared before the host and outlive
    // it.
    SessionConflictingProcessHost host(app.get(), [&sent](const Packet& p) { sent.push_back(p); });
    std::string report;
    EXPECT_TRUE(CheckPayloadsConflictingProcesses(host, records, report, false, kConflictModeAll));
    EXPECT_EQ(report, "block:" + blocker);
    // One packet goes out for the whole check, and its text is the same as the report.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 10u);
    EXPECT_EQ(sent[0].errorCode, 19u);
    EXPECT_EQ(std::string(sent[0].text), "block:" + blocker);
    EXPECT_TRUE(Record("{SEL}")->conflictingProcess.load()) << "marked for its blocking NonVelmo program";
    EXPECT_FALSE(Record("{UNSEL}")->conflictingProcess.load());
    EXPECT_TRUE(Record("{SEL}")->HasBlockingProcesses());

    // The suite's own kind only: the NonVelmo blocker does not count.
    EXPECT_FALSE(CheckPayloadsConflictingProcesses(host, records, report, false, kConflictModeVelmo));

    // Once the unrelated payload is selected its program counts too.
    ASSERT_TRUE(Node("{UNSEL}")->SetAction(true, false));
    EXPECT_TRUE(CheckPayloadsConflictingProcesses(host, records, report, false, kConflictModeAll));
    // The entries follow the order of the records and are joined by "{|}". The report variable is
    // used again from the first call and holds no trace of it, so the check replaces the text and
    // does not append to it.
    EXPECT_EQ(report, "block:" + blocker + "{|}block:" + other);

    // Asked to wait without an attached parent: nothing can answer, so the
    // conflicts remain.
    EXPECT_TRUE(CheckPayloadsConflictingProcesses(host, records, report, true, kConflictModeAll));

    // Skipped by the option.
    app->skipProcessChecks = true;
    // This call passes the application where the earlier ones pass a host. Both programs are still
    // running, so the false result comes from the option.
    EXPECT_FALSE(CheckPayloadsConflictingProcesses(app.get(), records, report, false, kConflictModeAll));
}

TEST_F(PayloadChecksTest, SystemRequirementsOfTheSelectedPayloadsOnly)
{
    // An amount no machine has, which still fits a signed 64-bit number, so the rule fails by
    // comparison and not by overflow.
    const std::string huge =
        "<SystemRequirements><Memory><System><Default><Require>999999999999999999</Require></Default></System></Memory>"
        "</SystemRequirements>";
    Payload("{MAIN}", "Prod");
    Payload("{SEL}", "Selected", huge);
    Payload("{UNSEL}", "Unselected", huge);
    Start();
    PayloadPolicyInit(session, kPolicyModeInstall);
    ASSERT_TRUE(Node("{UNSEL}")->SetAction(false, false));
    // Both payloads carry the same unmet rule, and only the selected one is reported below. The
    // return value is false although a rule failed, so the log is the place to see it.
    EXPECT_FALSE(CheckPayloadsSystemRequirements(app.get(), {Record("{SEL}"), Record("{UNSEL}")}))
        << "unmet rules warn and never stop the run";
    EXPECT_EQ(LogLines("DW064: Memory requirements not met for {SEL}"), 1);
    EXPECT_EQ(LogLines("DW064: Memory requirements not met for {UNSEL}"), 0);
    EXPECT_FALSE(CheckPayloadsSystemRequirements(nullptr, {Record("{SEL}")}));
    EXPECT_EQ(LogLines("DW064: Memory requirements not met for {SEL}"), 1) << "nothing checked without an application";
}

}  // namespace
