// The payload policy graph over real sessions: the initial graph of each
// install mode, dependencies pulled in and released, conflict and upgrade
// refusals, removals, language checks, doppelgangers, the UI policy, cycles,
// and the set dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/engine/PayloadSetDump.h"
#include "setup/model/PayloadAction.h"
#include "tests/payload_policy/PolicySessionFixture.h"

using namespace policy_test;

namespace {

class PolicyGraphTest : public PolicySession {};

// Needs no session, as the text depends on the number alone. The rows cover a gap inside the range
// (6), the numbers past its end (15 and 16) and a negative one, which all give the same fallback
// text.
TEST(PolicyTexts, ReasonNamesAndUnknownValues)
{
    const std::vector<std::pair<int, std::string>> table = {
        {0, "Free payload"},
        {3, "Required dependency"},
        {5, "Language not supported"},
        {6, "Unknown Constraint."},
        {8, "Payload not installed (Remove workflow)"},
        {11, "This payloads conflicts with something installed"},
        {14, "This session is not the owner of this payload (remove)"},
        {15, "Unknown Constraint."},
        {16, "Unknown Constraint."},
        {-1, "Unknown Constraint."},
    };
    for (const auto& [reason, text] : table)
        EXPECT_EQ(ConstraintReasonName(reason), text) << reason;
}

TEST_F(PolicyGraphTest, InstallPullsInDependenciesWithTheirReasons)
{
    // One dependency of each strength, so the reasons can be told apart in the table below:
    // Recommended gives 2, Required 3 and Critical 4.
    Payload("{MAIN}", "Prod",
            Dependencies(
                {Dependency("Required", "Lib"), Dependency("Critical", "Core"), Dependency("Recommended", "Extra")}));
    Payload("{LIB}", "Lib");
    Payload("{CORE}", "Core");
    Payload("{EXTRA}", "Extra");
    Payload("{OPT}", "Optional");
    InstallerSession* s = Start();

    PayloadPolicyInit(s, kPolicyModeInstall);
    EXPECT_EQ(s->GetPolicyMode(), 0);
    // {OPT} is free and selected from the start, since nothing restricts it. The driver is
    // selected with a reason of its own, 12, and not as a free payload.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"{MAIN}", "IY12"}, {"{LIB}", "DY3"}, {"{CORE}", "DY4"}, {"{EXTRA}", "DY2"}, {"{OPT}", "FY0"}};
    for (const auto& [code, state] : expected) {
        EXPECT_EQ(State(code), state) << code;
        EXPECT_EQ(Record(code)->GetAction(), kPayloadActionInstall) << code;
    }
    EXPECT_GE(LogLines("PayloadPolicyNode.SetAction: FN->DY for dependency {LIB} Lib 1.0.0.0"), 1);
    EXPECT_EQ(LogLines("PayloadPolicyInit: BEGIN Creating policyNodes"), 1);

    // The same mode again changes nothing and logs nothing.
    Node("{OPT}")->SetAction(false, false);
    PayloadPolicyInit(s, kPolicyModeInstall);
    EXPECT_EQ(LogLines("PayloadPolicyInit: BEGIN Creating policyNodes"), 1);
    EXPECT_EQ(State("{OPT}"), "FN0");

    // The UI policy outside suite mode: only the driver and the optional
    // payloads are visible.
    struct Row {
        const char* code;
        bool visible, optional;
    };
    // A recommended dependency such as {EXTRA} counts as optional although something asks for it,
    // while the required {LIB} does not.
    for (const Row& row : {Row{"{MAIN}", true, false}, Row{"{LIB}", false, false}, Row{"{EXTRA}", true, true},
                           Row{"{OPT}", true, true}}) {
        const UIPolicy policy = Node(row.code)->GetUIPolicy();
        EXPECT_EQ(policy.visible, row.visible) << row.code;
        EXPECT_EQ(policy.optional, row.optional) << row.code;
        EXPECT_EQ(IsOptional(Record(row.code)), row.optional) << row.code;
    }
    // The same nodes answer differently once the session is in suite mode, so the UI policy is
    // worked out when asked for and no new graph is needed.
    s->SetSuiteMode();
    EXPECT_TRUE(Node("{LIB}")->GetUIPolicy().visible) << "suite mode shows what is not optional";
    EXPECT_FALSE(Node("{CORE}")->GetUIPolicy().visible) << "every dependent needs it critically";

    // Another mode initialises every node again for that mode: nothing here
    // is installed, so nothing can be removed.
    PayloadPolicyInit(s, kPolicyModeRemove);
    EXPECT_EQ(s->GetPolicyMode(), kPolicyModeRemove);
    // The second BEGIN line shows that a change of mode starts the work over, unlike the repeated
    // call above.
    EXPECT_EQ(LogLines("PayloadPolicyInit: BEGIN Creating policyNodes"), 2);
    for (const char* code : {"{MAIN}", "{LIB}", "{OPT}"}) {
        EXPECT_EQ(Node(code)->GetInstallMode(), kPolicyModeRemove) << code;
        // The old states are gone for driver, dependency and free payload alike, because not being
        // installed outweighs all of them in a removal.
        EXPECT_EQ(State(code), "IN8") << code;
        EXPECT_EQ(Record(code)->GetAction(), kPayloadActionNone) << code;
    }
}

TEST_F(PolicyGraphTest, DeselectingReleasesDependenciesNoLongerNeeded)
{
    Payload("{MAIN}", "Prod");
    Payload("{APP1}", "App one", Dependencies({Dependency("Required", "Shared")}));
    Payload("{APP2}", "App two", Dependencies({Dependency("Critical", "Shared")}));
    Payload("{SHARED}", "Shared");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    // Both applications are selected by the initial graph and need {SHARED} with different
    // strength. The node keeps the strongest reason, so the reason drops step by step as
    // dependents leave: 4, then 3, then free.
    EXPECT_EQ(State("{SHARED}"), "DY4") << "the critical need is the strongest";

    EXPECT_TRUE(Node("{APP2}")->SetAction(false, false));
    EXPECT_EQ(State("{SHARED}"), "DY3") << "still required by the other";
    EXPECT_EQ(Record("{SHARED}")->GetAction(), kPayloadActionInstall);

    EXPECT_TRUE(Node("{APP1}")->SetAction(false, false));
    // A released dependency ends unselected, although a free payload starts out selected in a new
    // graph.
    EXPECT_EQ(State("{SHARED}"), "FN0");
    EXPECT_EQ(Record("{SHARED}")->GetAction(), kPayloadActionNone);

    // Selecting again pulls it back; a repeated selection is refused quietly
    // unless forced, which runs the propagation again.
    EXPECT_TRUE(Node("{APP1}")->SetAction(true, false));
    EXPECT_EQ(State("{SHARED}"), "DY3");
    // The number of log lines stands for the work done: it stays the same when the call is refused
    // and grows when the propagation runs again.
    const int before = LogLines("for {APP1} App one 1.0.0.0");
    EXPECT_FALSE(Node("{APP1}")->SetAction(true, false));
    EXPECT_EQ(LogLines("for {APP1} App one 1.0.0.0"), before);
    EXPECT_TRUE(Node("{APP1}")->SetAction(true, true));
    EXPECT_GT(LogLines("for {APP1} App one 1.0.0.0"), before);
}

TEST_F(PolicyGraphTest, ConflictWithAnInstalledPayloadIsRefused)
{
    Payload("{MAIN}", "Prod");
    Payload("{PAY}", "Pay", Codes("Conflicts", {"{RIVAL}"}));
    Payload("{RIVAL}", "Rival");
    Installed("{RIVAL}", "Rival");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);

    // The conflict turns the payload into a fixed, unselected one, and the installed rival is not
    // touched.
    EXPECT_EQ(State("{PAY}"), "IN11");
    EXPECT_EQ(Record("{PAY}")->GetAction(), kPayloadActionNone);
    // The count so far is kept because building the graph may try the payload more than once. The
    // forced attempt below must then add exactly one.
    const int notes = LogLines(
        "DW020: NOTE: Cannot set action to the payload {PAY} Pay 1.0.0.0 as conflicting payload is installed.");
    EXPECT_GE(notes, 1);
    EXPECT_GE(LogLines("DW020: {PAY} Pay 1.0.0.0 conflicts with: {RIVAL} Rival 1.0.0.0"), 1);
    EXPECT_NE(
        LogText().find("\tPlease uninstall these products, restart your computer and then run this installer again."),
        std::string::npos);

    // The result true means that the request was worked through, not that the payload is now
    // selected. Check the state to learn the outcome.
    EXPECT_TRUE(Node("{PAY}")->SetAction(true, true)) << "forced past the entry test";
    EXPECT_EQ(State("{PAY}"), "IN11") << "and still refused";
    EXPECT_EQ(LogLines("DW020: NOTE: Cannot set action to the payload {PAY}"), notes + 1);

    // Once the rival is being removed nothing conflicts any more; a payload
    // without conflicts never reports one.
    Record("{RIVAL}")->GetPDBData()->installState = 1;
    // The install state is read at the time of the call, so changing the installed record is
    // enough and the graph need not be rebuilt.
    EXPECT_FALSE(Node("{PAY}")->CheckConflicts());
    EXPECT_FALSE(Node("{MAIN}")->CheckConflicts());
}

TEST_F(PolicyGraphTest, APayloadAlreadyUpgradedIsNotSelected)
{
    Payload("{MAIN}", "Prod");
    Payload("{OLD}", "Tool");
    Payload("{NEW}", "Tool two", Codes("Upgrades", {"{OLD}"}));
    Installed("{NEW}", "Tool two");
    // {OLD} has no installed row of its own. It counts as installed only because the database says
    // that {NEW}, which is installed, upgrades it.
    pdbUpgrades.push_back({"{NEW}", "{OLD}"});
    InstallerSession* s = Start();
    Record("{OLD}")->SetUpgradedBy(Record("{NEW}"));  // as the payload database's upgrade chain links it
    PayloadPolicyInit(s, kPolicyModeInstall);

    // The rest of the test depends on this: without the link, {OLD} would be an ordinary payload
    // that is free to install.
    ASSERT_TRUE(Node("{OLD}")->IsInstalledUnderOtherCode());
    EXPECT_EQ(Record("{OLD}")->GetInstallStateRecord().latestCode, "{NEW}");
    // Again true for a request that was refused; the selection below it shows the refusal.
    EXPECT_TRUE(Node("{OLD}")->SetAction(true, true));
    EXPECT_FALSE(Node("{OLD}")->IsSelected());
    EXPECT_GE(
        LogLines("DW016: NOTE: Cannot set action to the payload {OLD} Tool 1.0.0.0 as it is already upgraded by the "
                 "payload {NEW} Tool two 1.0.0.0"),
        1);

    // When the upgrade is itself being removed the old payload may come back.
    Node("{NEW}")->SetInstallMode(kPolicyModeRemove);
    // Only the mode of {NEW} changed. The refusal looks at the upgrade's mode on each attempt, so
    // the same forced call now succeeds.
    EXPECT_TRUE(Node("{OLD}")->SetAction(true, true));
    EXPECT_TRUE(Node("{OLD}")->IsSelected());
    EXPECT_EQ(Record("{OLD}")->GetAction(), kPayloadActionRepair) << "installed through its upgrade";
}

TEST_F(PolicyGraphTest, RemovalRun)
{
    Payload("{MAIN}", "Prod", Dependencies({Dependency("Required", "Lib")}));
    Payload("{LIB}", "Lib");
    Payload("{PLUG}", "Plug", Dependencies({Dependency("Required", "Lib")}));
    Payload("{GONE}", "Gone");
    Payload("{CHILD}", "Child", UIParent("Plug"));
    // The code is stored as the product name too. The links are not affected, since Start() takes
    // them from the proxies and matches database rows by code.
    for (const char* code : {"{MAIN}", "{LIB}", "{PLUG}", "{CHILD}"})
        Installed(code, code);
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeRemove);

    EXPECT_EQ(State("{GONE}"), "IN8") << "not installed in a removal";
    EXPECT_EQ(Record("{GONE}")->GetAction(), kPayloadActionNone);
    EXPECT_GE(LogLines("{GONE} Gone 1.0.0.0 not installed"), 1);
    // In a removal run a selected payload is one that will be removed, so SetAction(true) asks for
    // removal and SetAction(false) keeps the payload.
    for (const char* code : {"{MAIN}", "{LIB}", "{PLUG}"}) {
        EXPECT_EQ(Node(code)->GetInstallMode(), kPolicyModeRemove) << code;
        EXPECT_EQ(Record(code)->GetAction(), kPayloadActionRemove) << code;
    }

    // Keeping a payload keeps what it depends on, whoever else goes.
    EXPECT_TRUE(Node("{PLUG}")->SetAction(false, false));
    // {PLUG} stays and requires {LIB}, so {LIB} must stay as well, although {MAIN}, which also
    // requires it, still goes. Dependencies thus work in the opposite direction from an install,
    // where a selected payload pulls in what it needs.
    EXPECT_EQ(Record("{PLUG}")->GetAction(), kPayloadActionNone);
    EXPECT_EQ(Record("{LIB}")->GetAction(), kPayloadActionNone) << "still needed by what stays";
    EXPECT_EQ(Node("{LIB}")->GetConstraintType(), kConstraintDependent);
    EXPECT_EQ(Record("{CHILD}")->GetAction(), kPayloadActionNone) << "the UI child follows its parent";
    // {MAIN} is already selected for removal, so force is needed to run the propagation again. It
    // must not take {LIB} away from {PLUG}.
    Node("{MAIN}")->SetAction(true, true);
    EXPECT_EQ(Record("{MAIN}")->GetAction(), kPayloadActionRemove);
    EXPECT_EQ(Record("{LIB}")->GetAction(), kPayloadActionNone);

    // Once nothing that stays needs it, it goes with the rest.
    EXPECT_TRUE(Node("{PLUG}")->SetAction(true, false));
    // {MAIN} and {PLUG} are now both going, and {LIB} has no dependent left that stays. It and the
    // UI child change without a call of their own.
    EXPECT_EQ(Record("{LIB}")->GetAction(), kPayloadActionRemove);
    EXPECT_EQ(Record("{CHILD}")->GetAction(), kPayloadActionRemove);
}

// One way the driver can be found on the machine, with the results expected from it. repairState
// stays empty for a fresh install, where it is not looked at; state and action hold for the
// install mode in all cases.
struct DriverCase {
    const char* name;
    bool installSame, installUpgrade;
    std::string repairState;  // when installed: the state it is initialised to
    std::string state;
    int action;
};

class DriverConstraintTest : public PolicySession, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DriverConstraintTest, ByInstalledState)
{
    const DriverCase& c = GetParam();
    Payload("{MAIN}", "Prod");
    if (c.installSame)
        Installed("{MAIN}", "Prod");
    // {NEWER} exists in the database only and gets no session record, so the driver has to learn
    // of its upgrade from the database.
    if (c.installUpgrade) {
        Installed("{NEWER}", "Prod");
        pdbUpgrades.push_back({"{NEWER}", "{MAIN}"});
    }
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    // The user can never choose the driver, whether it is new, installed or replaced by an
    // upgrade.
    EXPECT_FALSE(Node("{MAIN}")->IsChoosable());
    if (c.installSame || c.installUpgrade) {
        // An installed driver is initialised in repair mode as the fixed
        // driver (refused when its upgrade stands for it); the install mode's
        // own constraint says why it is not installed again.
        EXPECT_EQ(State("{MAIN}"), c.repairState);
        EXPECT_EQ(Node("{MAIN}")->GetInstallMode(), kPolicyModeRepair);
        // Only this node is moved back to the install mode and computed again. Calling
        // PayloadPolicyInit() would do nothing here, as the session already has that mode.
        Node("{MAIN}")->SetInstallMode(kPolicyModeInstall);
        Node("{MAIN}")->ComputeConstraint();
    }
    EXPECT_EQ(State("{MAIN}"), c.state);
    EXPECT_EQ(Record("{MAIN}")->GetAction(), c.action);
}

// Traced for "same": the installed driver starts in repair mode as "IY12", then in install mode
// becomes "IN7" with no action. For "upgraded" the two states are "IN12" and "IN9". The names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DriverConstraintTest,
                         ::testing::Values(DriverCase{"fresh", false, false, "", "IY12", kPayloadActionInstall},
                                           DriverCase{"same", true, false, "IY12", "IN7", kPayloadActionNone},
                                           DriverCase{"upgraded", false, true, "IN12", "IN9", kPayloadActionNone}),
                         [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

TEST_F(PolicyGraphTest, LanguageChecks)
{
    Payload("{MAIN}", "Prod", Languages({"en_US", "de_DE"}));
    Payload("{FRONLY}", "French tool", Languages({"fr_FR"}));
    Payload("{DE}", "German pack", Extends("langPack", "Prod", "{MAIN}") + Languages({"de_DE"}));
    Payload("{FR}", "French pack", Extends("langPack", "Prod", "{MAIN}") + Languages({"fr_FR"}));
    InstallerSession* s = Start();
    // Has to come before the graph is built, because the language check is part of each node's
    // first constraint.
    s->GetSessionProperties()["installLanguage"] = "de_DE";
    PayloadPolicyInit(s, kPolicyModeInstall);
    // The language test is not limited to packs: {FRONLY} extends nothing and is refused with the
    // same reason as {FR}.
    EXPECT_EQ(State("{FRONLY}"), "IN5");
    EXPECT_EQ(State("{FR}"), "IN5");
    EXPECT_EQ(State("{DE}"), "FY0");
    EXPECT_EQ(Record("{DE}")->GetAction(), kPayloadActionInstall);
    EXPECT_FALSE(Node("{DE}")->GetUIPolicy().visible) << "an extension is never shown";

    // The parent's selection reaches the packs that support the language only.
    EXPECT_TRUE(Node("{MAIN}")->SetAction(false, true));
    // {DE} follows the driver out and back in. {FR} must stay out when the driver returns, since
    // its language refusal outweighs the parent's selection.
    EXPECT_EQ(Record("{DE}")->GetAction(), kPayloadActionNone);
    EXPECT_TRUE(Node("{MAIN}")->SetAction(true, true));
    EXPECT_EQ(Record("{DE}")->GetAction(), kPayloadActionInstall);
    EXPECT_EQ(Record("{FR}")->GetAction(), kPayloadActionNone);
}

TEST_F(PolicyGraphTest, WithoutALanguagePropertyEnglishIsChecked)
{
    Payload("{MAIN}", "Prod", Languages({"en_US"}));
    Payload("{FRONLY}", "French tool", Languages({"fr_FR"}));
    InstallerSession* s = Start();
    // Start() has already removed the default language, so after this line neither property is
    // left and the check falls back to English.
    s->GetSessionProperties().erase("installLanguage");
    PayloadPolicyInit(s, kPolicyModeInstall);
    EXPECT_EQ(State("{FRONLY}"), "IN5");
    EXPECT_EQ(State("{MAIN}"), "IY12");
    s->GetSessionProperties()["defaultLanguage"] = "fr_FR";
    // Computes this one node again, which is enough to pick up the changed property. The order is
    // the install language, then the default language, then English.
    Node("{FRONLY}")->ComputeConstraint();
    EXPECT_EQ(Node("{FRONLY}")->GetConstraintType(), kConstraintFree) << "the default language is used next";
}

TEST_F(PolicyGraphTest, FixedCriticalDependencyWithoutAlternativeDeselects)
{
    Payload("{MAIN}", "Prod");
    Payload("{APP}", "App", Dependencies({Dependency("Critical", "Base")}));
    Payload("{SOFT}", "Soft", Dependencies({Dependency("Recommended", "Base")}));
    // The language makes {BASE} impossible to select, and no other payload offers the product, so
    // its dependents have no way out.
    Payload("{BASE}", "Base", Languages({"ja_JP"}));
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    EXPECT_EQ(State("{BASE}"), "IN5");
    // {APP} is computed again now that the refusal of {BASE} is settled, so the result does not
    // depend on which node the graph visited first.
    Node("{APP}")->ComputeConstraint();
    EXPECT_EQ(State("{APP}"), "DN1") << "its critical dependency cannot be had";
    EXPECT_EQ(Record("{APP}")->GetAction(), kPayloadActionNone);
    // {SOFT} stays selected without its dependency. The log line below is the only sign that
    // something it asked for is not there.
    EXPECT_EQ(State("{SOFT}"), "FY0") << "a recommended one does not hold it back";
    EXPECT_GE(
        LogLines(
            "DW017: PayloadPolicyNode.SetAction: IN payload {BASE} Base 1.0.0.0 is required by {SOFT} Soft 1.0.0.0 but "
            "isn't free. Reason: Language not supported"),
        1);
}

TEST_F(PolicyGraphTest, DoppelgangersShareTheRequestAndStandIn)
{
    Payload("{MAIN}", "Prod");
    // Both payloads have the same family and product name and differ in code, which makes each the
    // doppelganger of the other.
    Payload("{TOOLA}", "Tool");
    Payload("{TOOLB}", "Tool");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    EXPECT_EQ(Node("{TOOLA}")->GetDoppelgangers(), std::vector<SessionPayload*>{Record("{TOOLB}")});
    EXPECT_TRUE(Node("{MAIN}")->GetDoppelgangers().empty());
    EXPECT_GE(
        LogLines("PayloadPolicyNode._Doppelgangers: adding doppelganger {TOOLB} Tool 1.0.0.0 for {TOOLA} Tool 1.0.0.0"),
        1);
    // The flag is set on one node and read from the other, so a change to either counts for both.
    Node("{TOOLA}")->SetRequested(false);
    EXPECT_FALSE(Node("{TOOLB}")->IsRequested());
    EXPECT_TRUE(Node("{TOOLA}")->HasActiveDoppelganger()) << "the other is free";
}

TEST_F(PolicyGraphTest, UpgradesAndExtensionsFollowTheirPayload)
{
    Payload("{MAIN}", "Prod");
    Payload("{APP}", "App two", Codes("Upgrades", {"{APPOLD}"}));
    Payload("{APPOLD}", "App");
    Payload("{PLUGIN}", "Plugin", Extends("Required", "App two", "{APP}"));
    Installed("{APPOLD}", "App");
    InstallerSession* s = Start();
    // Set by hand before the graph is built, because it decides that {APPOLD} is handled in remove
    // mode within an install run.
    Record("{APPOLD}")->obsoleted = true;
    PayloadPolicyInit(s, kPolicyModeInstall);
    EXPECT_EQ(Node("{APPOLD}")->GetInstallMode(), kPolicyModeRemove);
    EXPECT_FALSE(Node("{APP}")->IsRequested()) << "an upgrade is not asked for on its own";
    // Remove mode alone removes nothing: {APPOLD} waits until the payload that replaces it is
    // selected.
    EXPECT_EQ(Record("{APPOLD}")->GetAction(), kPayloadActionNone);
    // One call moves two payloads in different ways: the old version becomes a removal and the
    // extension an install. Deselecting undoes both.
    EXPECT_TRUE(Node("{APP}")->SetAction(true, false));
    EXPECT_EQ(Record("{APPOLD}")->GetAction(), kPayloadActionRemove) << "selecting the upgrade removes the old one";
    EXPECT_EQ(Record("{PLUGIN}")->GetAction(), kPayloadActionInstall);
    EXPECT_TRUE(Node("{APP}")->SetAction(false, false));
    EXPECT_EQ(Record("{APPOLD}")->GetAction(), kPayloadActionNone);
    EXPECT_EQ(Record("{PLUGIN}")->GetAction(), kPayloadActionNone);
    // Selected a second time to show that the way back leaves nothing behind that would block the
    // old version or the extension.
    EXPECT_TRUE(Node("{APP}")->SetAction(true, false));
    EXPECT_EQ(Record("{APPOLD}")->GetAction(), kPayloadActionRemove);
    EXPECT_EQ(Record("{PLUGIN}")->GetAction(), kPayloadActionInstall);
}

TEST_F(PolicyGraphTest, DependencyCycleWithForceEnds)
{
    // Two loops meet here: {A} and {B} need each other, and {B} also needs the driver, which needs
    // {A}. With force the entry test no longer stops a repeated visit, so the propagation needs
    // another way to end.
    Payload("{MAIN}", "Prod", Dependencies({Dependency("Required", "A")}));
    Payload("{A}", "A", Dependencies({Dependency("Critical", "B")}));
    Payload("{B}", "B", Dependencies({Dependency("Required", "A"), Dependency("Required", "Prod")}));
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    // Three rounds, so that a later one starts from the states the one before has left. Endless
    // propagation would show as a test that never returns.
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(Node("{A}")->SetAction(true, true));
        EXPECT_TRUE(Node("{B}")->SetAction(false, true));
        EXPECT_TRUE(Node("{MAIN}")->SetAction(true, true));
    }
    // {B} was deselected in each round, yet it ends selected: the driver's forced selection
    // reaches {A}, and {A} needs {B} critically.
    EXPECT_TRUE(Node("{A}")->IsSelected());
    EXPECT_TRUE(Node("{B}")->IsSelected());
}

TEST_F(PolicyGraphTest, HeldAndThirdPartyPolicy)
{
    Payload("{MAIN}", "Prod");
    Payload("{HELD}", "Held", "<ProtectedContent compression=\"1\"/>");
    // The proxy sets its own family through Satisfies and says that it cannot be uninstalled.
    Payload("{TOOL}", "Tool",
            "<Satisfies><ProductInfo><Family>NonVelmoPayload</Family><ProductName>Tool</ProductName></ProductInfo>"
            "</Satisfies><ThirdPartyComponent><Metadata><Name>Tool</Name><Type>application</Type></Metadata>"
            "<Capabilities><Uninstall isUninstallable=\"0\"/></Capabilities></ThirdPartyComponent>");
    Installed("{TOOL}", "Tool");
    Installed("{MAIN}", "Prod");
    InstallerSession* s = Start();
    // Suite mode shows required payloads that would be hidden otherwise, so the hidden {TOOL}
    // below is due to its own uninstall setting.
    s->SetSuiteMode();
    PayloadPolicyInit(s, kPolicyModeRemove);
    EXPECT_TRUE(Node("{HELD}")->IsHeld());
    EXPECT_FALSE(Node("{MAIN}")->IsHeld());
    const UIPolicy tool = Node("{TOOL}")->GetUIPolicy();
    EXPECT_FALSE(tool.visible) << "a third-party payload that cannot be uninstalled";
    EXPECT_FALSE(tool.optional);
}

TEST(PayloadSetDump, BlocksAndEmptySets)
{
    struct Collect : LogAppender {
        // The level is kept in front of the text, so a single comparison at the end covers both.
        void Log(int level, const std::string& text) override { lines.push_back(std::to_string(level) + " " + text); }
        std::vector<std::string> lines;
    } log;
    struct Numbering : LogPayloadSetAppend {
        // The counter shows that the dump asks once for each member and in the order of the set.
        std::string Append(SessionPayload* record) override { return record->GetCode() + "#" + std::to_string(++n); }
        int n = 0;
    } numbering;
    // The records have no session data. The dump can print them because it needs just their codes
    // when no appender asks for more.
    SessionPayload a("{A}", nullptr), b("{B}", nullptr);
    DumpPayloadSet(&log, "Order", {&a, &b}, &numbering, true);
    DumpPayloadSet(&log, "Plain", {&a}, nullptr, false);
    DumpPayloadSet(&log, "Nothing", {}, &numbering, false);
    // Without a log the call does nothing, and the expected lines hold no trace of "Nowhere".
    DumpPayloadSet(nullptr, "Nowhere", {&a}, nullptr, true);
    // The last argument decides the level: true logs at 4, false at 5. An empty set gives one line
    // in place of the BEGIN and END pair, and without an appender the part after the colon is left
    // out together with the colon.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"4 BEGIN Order", "4   {A}  : {A}#1", "4   {B}  : {B}#2", "4 END Order",
                                        "5 BEGIN Plain", "5   {A}  ", "5 END Plain", "5 EMPTY SET Nothing"}));
}

}  // namespace
