// The end of the silent workflow over a real session (a written install
// source and a real payload database): how records are sorted by their
// outcome, the result text cut into packets and read back from the real
// FIFO pair as the parent reads it, the summary lines, the exit code and the
// restart notice.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "setup/engine/SilentWorkflowResults.h"
#include "setup/model/PayloadAction.h"
#include "tests/payload_policy/PolicySessionFixture.h"
#include "tests/silent_workflow/ParentPipe.h"

using namespace policy_test;
using silent_workflow_test::ParentPipe;
using silent_workflow_test::WirePacket;

namespace {

// Keeps every entry it is given, one line each.
class LinesLog : public LogAppender {
public:
    // The level is kept in front of the text, so the summary and exit code tests can check
    // severity, wording and order by comparing strings.
    void Log(int level, const std::string& text) override { lines.push_back(std::to_string(level) + "|" + text); }
    std::vector<std::string> lines;
};

class ResultsTest : public PolicySession {
protected:
    // Gives a record its action and, for a status of 0 or more, a finished result at 100 percent.
    // A negative status returns early and leaves the record with an action but no result, the
    // state classification has to treat as cancelled.
    void Outcome(const std::string& code, int action, int status)
    {
        Record(code)->SetAction(action);
        if (status < 0)
            return;
        OperationResult r;
        r.status = status;
        r.percent = 100;
        Record(code)->SetOperationResult(&r);
    }
};

TEST_F(ResultsTest, EveryStatusLandsInItsClass)
{
    struct Case {
        std::string code;
        int action;
        int status;  // -1: no result
    };
    // The codes are grouped by the outcome expected: {MAIN} and A succeed, B fails, C has an
    // action without a result, and N has a failed result without an action. {MAIN} stands first
    // here but last in the install list, which shows that the lists follow the codes and not this
    // table.
    const std::vector<Case> cases = {
        {"{MAIN}", kPayloadActionInstall, kOperationSuccess},
        {"{A1}", kPayloadActionInstall, kOperationSuccessRestart},
        {"{A2}", kPayloadActionRepair, kOperationSuccessMessage},
        {"{A3}", kPayloadActionInstall, kOperationSkippedByHook},
        {"{A4}", kPayloadActionRemove, kOperationSuccess},
        {"{B1}", kPayloadActionInstall, kOperationCancelled},
        {"{B2}", kPayloadActionInstall, 3},
        {"{B3}", kPayloadActionRepair, 4},
        {"{B4}", kPayloadActionInstall, kOperationNoDiskSpace},
        {"{B5}", kPayloadActionInstall, kOperationLanguagePackFailed},
        {"{B6}", kPayloadActionInstall, kOperationPatchNotRepairable},
        {"{B7}", kPayloadActionInstall, kOperationFailed},
        {"{B8}", kPayloadActionRemove, kOperationDependencyFailed},
        {"{C1}", kPayloadActionInstall, -1},
        {"{C2}", kPayloadActionRemove, -1},
        {"{N1}", kPayloadActionNone, kOperationFailed},
    };
    for (const Case& c : cases)
        Payload(c.code, "Name" + c.code.substr(1, 2));
    InstallerSession* s = Start();
    ASSERT_EQ(s->GetDriverCode(), "{MAIN}");
    for (const Case& c : cases)
        Outcome(c.code, c.action, c.status);
    // The message is added to the stored result before classification, which logs it for a payload
    // that still counts as repaired.
    Record("{A2}")->GetOperationResult()->message = "done in en_US";

    const PayloadOutcomes o = ClassifyPayloadOutcomes(*s, PrivateRoot::ErrorLog());
    EXPECT_EQ(o.install, "install:{A1},{A3},{MAIN}");
    EXPECT_EQ(o.repair, "repair:{A2}");
    EXPECT_EQ(o.remove, "remove:{A4}");
    // Only the payloads without a result are listed as cancelled. {B1}, whose status is
    // kOperationCancelled, has a result and goes to the failures.
    EXPECT_EQ(o.cancel, "cancel:{C1},{C2}");
    EXPECT_EQ(o.fail, "fail:{B1},{B2},{B3},{B4},{B5},{B6},{B7},{B8}");
    // The five counts add up to 3 + 1 + 1 + 2 + 8 = 15 of the 16 payloads. The one left out is
    // {N1}, which has no action and is not reported even though its status is a failure.
    EXPECT_EQ(o.installed, 3);
    EXPECT_EQ(o.repaired, 1);
    EXPECT_EQ(o.removed, 1);
    EXPECT_EQ(o.cancelled, 2);
    EXPECT_EQ(o.failed, 8);
    // Counted on top of the failures, not instead of them: {B6} is among the 8 failed as well. The
    // exit code decision later compares the two numbers.
    EXPECT_EQ(o.patchAlreadyInstalled, 1);
    // One payload that succeeded with a restart, {A1}, is enough to ask for it.
    EXPECT_TRUE(o.restart);
    // Follows the driver's own outcome only, so the eight failures of other payloads do not set
    // it.
    EXPECT_FALSE(o.driverFailed);
    EXPECT_EQ(o.installedNames, (std::vector<std::string>{"NameA1", "NameA3", "NameMA"}));
    EXPECT_EQ(o.removedNames, (std::vector<std::string>{"NameA4"}));
    // Each entry is the payload's name and a reason chosen by its status. A failed dependency has
    // no wording of its own and reads like a general failure, also for {B8}, which was to be
    // removed.
    EXPECT_EQ(o.failures, (std::vector<std::string>{
                              "NameB1: User cancelled installation",
                              "NameB2: Conflicts with a component already installed",
                              "NameB3: Upgrade failed",
                              "NameB4: Failed due to low disk space",
                              "NameB5: Failed due to Language Pack installation failure",
                              "NameB6: Patch already installed",
                              "NameB7: Install failed",
                              "NameB8: Install failed",
                          }));
    EXPECT_EQ(LogLines("DW049: Payload {C1} has an action \"install\" but no resultState"), 1);
    EXPECT_EQ(LogLines("DW049: Payload {C2} has an action \"remove\" but no resultState"), 1);
    EXPECT_EQ(LogLines("Setup succeeded with message: done in en_US"), 1);
    EXPECT_EQ(LogLines("Payload {N1}"), 0) << "a payload without an action is not reported";
    // The classes are joined in a fixed order, install, repair, remove, cancel, fail, with "{|}"
    // between them. Each brings its own prefix, so the reader can tell them apart.
    EXPECT_EQ(JoinResultText(o),
              "install:{A1},{A3},{MAIN}{|}repair:{A2}{|}remove:{A4}{|}cancel:{C1},{C2}{|}fail:{B1},{B2},{B3},{B4},{B5},"
              "{B6},{B7},{B8}");
}

TEST_F(ResultsTest, TheDriverWithoutAResultOrFailedMarksTheRun)
{
    Payload("{MAIN}", "Prod");
    Payload("{APP}", "App");
    InstallerSession* s = Start();
    Outcome("{MAIN}", kPayloadActionInstall, -1);
    Outcome("{APP}", kPayloadActionInstall, kOperationSuccess);
    // A driver with an action but no result counts as failed, although such a payload is listed
    // under cancel. The null log shows that classification works without one.
    EXPECT_TRUE(ClassifyPayloadOutcomes(*s, nullptr).driverFailed) << "no result";
    // The same record is given a result, so the second classification sees a driver that ran and
    // failed. {APP} keeps its success, and neither status asks for a restart.
    Outcome("{MAIN}", kPayloadActionInstall, kOperationFailed);
    const PayloadOutcomes o = ClassifyPayloadOutcomes(*s, nullptr);
    EXPECT_TRUE(o.driverFailed);
    EXPECT_EQ(o.fail, "fail:{MAIN}");
    EXPECT_EQ(o.install, "install:{APP}");
    EXPECT_FALSE(o.restart);
}

TEST_F(ResultsTest, ARemovedPayloadTakesItsUnusedUninstallerAlong)
{
    Payload("{MAIN}", "Prod");
    Payload("{OLD}", "Old");
    // Only {MAIN} gets a database row. That is the difference between the two payloads, which are
    // both removed successfully below.
    Installed("{MAIN}", "Prod");
    InstallerSession* s = Start();
    // Uninstallers named after each code, as registration leaves them.
    const std::string folder = root.Path() + "/Library/Application Support/Velmo/Uninstall";
    // Writing the property list also brings the .app folders into being, so the test can tell from
    // their existence which uninstaller was deleted.
    for (const char* code : {"{OLD}", "{MAIN}"})
        payload_session_test::WriteText(folder + "/" + code + ".app/Contents/Info.plist", "<plist/>");
    Outcome("{OLD}", kPayloadActionRemove, kOperationSuccess);
    Outcome("{MAIN}", kPayloadActionRemove, kOperationSuccess);
    const PayloadOutcomes o = ClassifyPayloadOutcomes(*s, nullptr);
    EXPECT_EQ(o.remove, "remove:{MAIN},{OLD}");
    // The uninstaller goes with its payload only if the database no longer knows that payload.
    // {OLD} has no row, so its folder is deleted during classification.
    EXPECT_FALSE(std::filesystem::exists(folder + "/{OLD}.app")) << "no payload row is left for it";
    EXPECT_TRUE(std::filesystem::exists(folder + "/{MAIN}.app")) << "the driver's stays for the driver entry";
}

TEST(ResultText, ChunksAsTheParentReceivesThem)
{
    struct Case {
        size_t length;
        std::vector<size_t> chunks;
    };
    // A chunk holds at most 4095 characters. Text of 4096 splits into 4095 and 1, and a single
    // full chunk stands alone, but 8190 = 2 x 4095 and 12285 = 3 x 4095 are closed by an empty
    // chunk. Empty text still gives one empty chunk, so there is something to send.
    const std::vector<Case> cases = {
        {0, {0}},          {40, {40}},           {4094, {4094}},          {4095, {4095}},
        {4096, {4095, 1}}, {8189, {4095, 4094}}, {8190, {4095, 4095, 0}}, {12285, {4095, 4095, 4095, 0}},
    };
    for (const Case& c : cases) {
        std::string text;
        // The alphabet repeats every 26 characters, which does not divide 4095: the second chunk
        // starts with 'n', not 'a'. Chunks joined in the wrong order, or with a character lost,
        // would not match the text.
        for (size_t i = 0; i < c.length; ++i)
            text += static_cast<char>('a' + i % 26);
        const std::vector<std::string> chunks = SplitResultText(text);
        std::vector<size_t> sizes;
        std::string joined;
        for (const std::string& chunk : chunks) {
            sizes.push_back(chunk.size());
            joined += chunk;
        }
        EXPECT_EQ(sizes, c.chunks) << c.length;
        EXPECT_EQ(joined, text) << c.length;
    }
}

TEST(ResultPackets, ReadBackFromTheFifoPair)
{
    ParentPipe parent;
    ASSERT_TRUE(parent.Ready());
    // The lengths cover one full chunk, one character more, and two full chunks with the empty one
    // behind them.
    for (size_t length : {4095u, 4096u, 8190u}) {
        std::string text = "install:";
        while (text.size() < length)
            text += static_cast<char>('A' + text.size() % 26);
        int pauses = 0;
        // The first argument is false for 4095 and true for the other two, so both forms of the
        // notice are read back. The pause is a counter here, which keeps the test fast and shows
        // where pauses fall.
        SendResultPackets(length != 4095, text, [&] { ++pauses; });

        WirePacket packet;
        ASSERT_TRUE(parent.Read(packet));
        // The sequence starts with packet 15, whose text tells whether permission was acquired. It
        // is empty if not.
        EXPECT_EQ(packet.id, 15u);
        EXPECT_EQ(packet.text, length != 4095 ? "ACQUIRED_PERMISSION=1" : "");
        std::string received;
        int chunks = 0;
        for (;;) {
            ASSERT_TRUE(parent.Read(packet)) << length;
            // The number of chunks is not announced, so the reader collects packets 16 until
            // another id arrives. That one has to be the closing 17.
            if (packet.id != 16u)
                break;
            EXPECT_EQ(packet.errorCode, 0u);
            EXPECT_EQ(packet.status, 0u);
            received += packet.text;
            ++chunks;
        }
        EXPECT_EQ(packet.id, 17u);
        EXPECT_EQ(packet.text, "");
        EXPECT_EQ(received, text);
        // For 8190 the third chunk is empty, so an empty packet 16 is sent as well and does not
        // end the loop, which goes by the id.
        EXPECT_EQ(chunks, length == 4095 ? 1 : length == 4096 ? 2 : 3) << length;
        // That makes 2, 3 and 4 pauses for the three lengths. None follows the closing packet.
        EXPECT_EQ(pauses, chunks + 1) << "after the notice and after every chunk";
        EXPECT_TRUE(parent.Empty());
    }
}

TEST(ResultPackets, EachPacketIsFollowedByASecondForTheParent)
{
    ParentPipe parent;
    ASSERT_TRUE(parent.Ready());
    const auto start = std::chrono::steady_clock::now();
    // This text fits one chunk, so the real pause function runs twice, about a second each time.
    // The lower bound of 1.95 leaves a little room for timer error and the upper one allows for a
    // busy machine.
    SendResultPackets(false, "install:{A}{|}repair:{|}remove:{|}cancel:{|}fail:", PauseAfterResultPacket);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 1.95) << "notice and one chunk";
    EXPECT_LT(seconds, 3.5);
    WirePacket packet;
    for (uint32_t id : {15u, 16u, 17u}) {
        ASSERT_TRUE(parent.Read(packet));
        EXPECT_EQ(packet.id, id);
    }
}

TEST(ResultSummary, CountsAndNamesWithTheirPlural)
{
    // Repaired is left at 0, which gives a total line without names. A count of 1 takes
    // "component" and 2 takes "components", each followed by its names in the order given.
    PayloadOutcomes o;
    o.installed = 1;
    o.installedNames = {"Prod"};
    o.removed = 2;
    o.removedNames = {"Old", "Older"};
    LinesLog log;
    LogResultSummary(&log, o);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "4|Successfully installed 1 component:",
                             "4| - Prod",
                             "4|Total components repaired: 0",
                             "4|Successfully removed 2 components:",
                             "4| - Old",
                             "4| - Older",
                         }));
}

TEST(ResultExitCode, FailuresDiskSpacePatchesAndCancel)
{
    struct Case {
        const char* name;
        int failed, patchAlready;
        bool driverFailed, lowDisk, patchesOnly, cancelled, loopResult;
        int payloads;
        int code;
        bool result;
    };
    // Cancelling comes first and gives 24 even over low disk space or the patch rule. Low disk
    // space gives 30, or 31 if the driver failed. In a patch run, 3 failures that are all patches
    // already there, out of 3 payloads, give 32; with 2 of 3 the code is 6 but the run counts as a
    // success. Any other failure gives 6, except that a failed driver keeps the code passed in.
    const std::vector<Case> cases = {
        {"nothing failed", 0, 0, false, false, false, false, true, 3, 7, true},
        {"loop stopped early", 0, 0, false, false, false, false, false, 3, 7, false},
        {"a payload failed", 1, 0, false, false, false, false, true, 3, 6, false},
        {"the driver failed", 1, 0, true, false, false, false, true, 3, 7, false},
        {"failed, low disk", 1, 0, false, true, false, false, true, 3, 30, false},
        {"driver failed, low disk", 1, 0, true, true, false, false, true, 3, 31, false},
        {"driver failed, low disk, cancel", 1, 0, true, true, false, true, true, 3, 24, false},
        {"cancel alone", 0, 0, false, false, false, true, true, 3, 24, false},
        {"every patch already there", 3, 3, false, false, true, false, true, 3, 32, false},
        {"some patches already there", 2, 2, false, false, true, false, true, 3, 6, true},
        {"patches and another failure", 2, 1, false, false, true, false, true, 3, 6, false},
        {"patch rule outside patch runs", 2, 2, false, false, false, false, true, 3, 6, false},
        {"every patch there but cancelled", 3, 3, false, false, true, true, true, 3, 24, false},
    };
    for (const Case& c : cases) {
        PayloadOutcomes o;
        o.failed = c.failed;
        o.patchAlreadyInstalled = c.patchAlready;
        o.driverFailed = c.driverFailed;
        // One text per failure, as classification would leave it. The number of DW050 lines
        // expected below depends on this list matching the count.
        for (int i = 0; i < c.failed; ++i)
            o.failures.push_back("P" + std::to_string(i) + ": Install failed");
        ResultExitInputs in;
        // None of the rules sets 7, so a case that ends with 7 shows that the incoming code was
        // kept.
        in.exitCode = 7;
        in.installResult = c.loopResult;
        in.payloadCount = c.payloads;
        in.lowDiskSpace = c.lowDisk;
        in.patchesOnly = c.patchesOnly;
        in.cancelled = c.cancelled;
        LinesLog log;
        const ResultExitDecision d = DecideResultExitCode(o, in, &log);
        EXPECT_EQ(d.exitCode, c.code) << c.name;
        EXPECT_EQ(d.installResult, c.result) << c.name;
        int dw050 = 0, dw001 = 0;
        for (const std::string& line : log.lines) {
            dw050 += line.rfind("2|DW050: ", 0) == 0;
            dw001 += line == "2|DW001: User cancelled the operation";
        }
        // One heading and one line per failure: 3 failures give 4 lines, and none at all are
        // logged when nothing failed.
        EXPECT_EQ(dw050, c.failed == 0 ? 0 : c.failed + 1) << c.name;
        // Logged once for a cancelled run, whether or not failures are reported beside it.
        EXPECT_EQ(dw001, c.cancelled ? 1 : 0) << c.name;
    }
}

TEST(RestartNotice, PacketOnlyForASuccessOrExitCodeSix)
{
    ParentPipe parent;
    ASSERT_TRUE(parent.Ready());
    struct Case {
        bool needed, result;
        int code;
        bool announced, packet;
    };
    // The return value and the log follow the first flag alone. The packet also needs a successful
    // result or exit code 6, so a failed run with 7 or 24 still logs the notice but tells the
    // parent nothing.
    for (const Case& c : std::vector<Case>{{true, true, 7, true, true},
                                           {true, false, 6, true, true},
                                           {true, false, 7, true, false},
                                           {true, false, 24, true, false},
                                           {false, true, 0, false, false}}) {
        LinesLog log;
        EXPECT_EQ(AnnounceRestart(c.needed, c.result, c.code, &log), c.announced);
        WirePacket packet;
        if (c.packet) {
            ASSERT_TRUE(parent.Read(packet));
            EXPECT_EQ(packet.id, 11u);
            EXPECT_EQ(packet.text, "");
        }
        // Checked in every case: it proves that no packet was sent where none is expected, and
        // that nothing is left over for the next case to read.
        EXPECT_TRUE(parent.Empty()) << c.code;
        if (c.announced) {
            // The notice is framed by the same line of 42 characters above and below, all at level
            // 4.
            const std::string rule = "4|" + std::string(42, '>');
            EXPECT_EQ(log.lines, (std::vector<std::string>{
                                     rule, "4|Restarting your computer is recommended:",
                                     "4|In order to complete the installation, please restart the computer", rule}));
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
}

}  // namespace
