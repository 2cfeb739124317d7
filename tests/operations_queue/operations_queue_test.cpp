// The install operations queue over real sessions (a written install source
// and a real payload database): the order it hands payloads out in, the
// results it sets for payloads that cannot run, cancels, the progress bar
// over real worker threads, the callbacks and the progress packet read back
// from the real FIFO pair.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "setup/engine/InstallOperationsQueue.h"
#include "setup/engine/IpcPipes.h"
#include "setup/engine/QueueCallbacks.h"
#include "setup/model/PayloadAction.h"
#include "setup/platform/OperationStatus.h"
#include "setup/platform/ThreadOperation.h"
#include "tests/payload_policy/PolicySessionFixture.h"

using namespace policy_test;

namespace {

// Each test follows one order: declare payloads with Payload() and Installed() before Start(), run
// PayloadPolicyInit so that the records get their actions, then open a queue. The queue is not
// handed the session, so anything a test changes on a record before Open() counts when the list is
// built.
class QueueTest : public PolicySession {
protected:
    // Hands out the whole pass: code and result status (-1 without a result).
    std::vector<std::pair<std::string, int>> Drain(InstallOperationsQueue& queue)
    {
        // A vector, so the hand-out order stays visible and a payload handed out twice shows up
        // twice. The -1 stands for a null result, meaning the queue found no reason to stop that
        // payload.
        std::vector<std::pair<std::string, int>> out;
        while (SessionPayload* p = queue.Next(true)) {
            const OperationResult* r = p->GetOperationResult();
            out.emplace_back(p->GetCode(), r ? r->status : -1);
        }
        return out;
    }
    static std::vector<std::string> Codes(const std::vector<SessionPayload*>& list)
    {
        std::vector<std::string> out;
        for (SessionPayload* p : list)
            out.push_back(p->GetCode());
        return out;
    }
    // Sets whatever status it is given, so despite its name it also reports success: several loops
    // pass kOperationSuccess here to let the payloads that follow run.
    static void Fail(SessionPayload* p, int status)
    {
        OperationResult r;
        r.status = status;
        // 100 marks the payload as done; the queue puts the same percent on the payloads it
        // cancels itself.
        r.percent = 100;
        p->SetOperationResult(&r);
    }
};

TEST_F(QueueTest, FailedParentsAndDependenciesStopWhatNeedsThem)
{
    Payload("{MAIN}", "Prod");
    // The chain is {PLUG} on {APP} on {LIB}. {APP} comes before {LIB} both in declaration and by
    // code, so the order checks below pass only if the queue really sorts by dependency.
    Payload("{APP}", "App", Dependencies({Dependency("Critical", "Lib")}));
    Payload("{LIB}", "Lib");
    Payload("{PLUG}", "Plug", Extends("Required", "App", "{APP}"));
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    ASSERT_TRUE(Record("{PLUG}")->IsExtension());

    InstallOperationsQueue queue(nullptr, nullptr);
    ASSERT_TRUE(queue.Open());
    // The refused second call must leave the list of the first one in place, since everything
    // below works on it.
    EXPECT_FALSE(queue.Open()) << "a queue opens once";
    const std::vector<std::string> order = Codes(queue.GetList());
    ASSERT_EQ(order.size(), 4u);
    // A code that is not in the list gives 4, the list's size, rather than an error. That would
    // satisfy a less-than check, so the size assertion before this line has to come first.
    auto pos = [&](const std::string& c) { return std::find(order.begin(), order.end(), c) - order.begin(); };
    EXPECT_LT(pos("{LIB}"), pos("{APP}"));
    EXPECT_LT(pos("{APP}"), pos("{PLUG}"));
    EXPECT_GE(LogLines("{APP} App 1.0.0.0:  with operation install"), 2) << "both dumps";

    // Run the pass as the loop does: each payload that may run gets a result.
    std::vector<std::pair<std::string, int>> handed;
    // A payload that arrives with a result has been stopped by the queue and must not be given
    // another one. One that arrives without a result has to get one here, because the queue judges
    // later payloads by it: {LIB} arrives with none and is set to failed, {APP} then arrives as
    // dependency failed, and {PLUG} follows because of {APP}.
    while (SessionPayload* p = queue.Next(true)) {
        const OperationResult* r = p->GetOperationResult();
        handed.emplace_back(p->GetCode(), r ? r->status : -1);
        if (r == nullptr)
            Fail(p, p->GetCode() == "{LIB}" ? kOperationFailed : kOperationSuccess);
    }
    // The map folds a code handed out twice into one entry, so the count below is taken from the
    // vector.
    std::map<std::string, int> status(handed.begin(), handed.end());
    EXPECT_EQ(handed.size(), 4u);
    EXPECT_EQ(status["{LIB}"], -1);
    EXPECT_EQ(status["{APP}"], kOperationDependencyFailed);
    EXPECT_EQ(status["{PLUG}"], kOperationDependencyFailed) << "its parent failed";
    // Two payloads ahead of {PLUG} end without success, {LIB} and {APP}, yet it carries a single
    // failed critical entry.
    EXPECT_EQ(Record("{PLUG}")->GetFailedCritical().size(), 1u);
    EXPECT_GE(LogLines("DW036: Payload cannot be installed due to dependent operation failure"), 2);
    EXPECT_EQ(queue.Next(true), nullptr) << "the pass stays over";
}

TEST_F(QueueTest, AFailedDriverStopsEveryInstall)
{
    Payload("{MAIN}", "Prod");
    Payload("{APP}", "App");
    Payload("{TOOL}", "Tool");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    InstallOperationsQueue queue(nullptr, nullptr);
    ASSERT_TRUE(queue.Open());
    // The driver's result is set before the first Next(), and the loop below sets none. The
    // statuses of {APP} and {TOOL} can therefore come only from the queue. {MAIN} is still handed
    // out although it already has a result, which is why three codes are expected.
    Fail(Record("{MAIN}"), kOperationFailed);
    std::map<std::string, int> status;
    while (SessionPayload* p = queue.Next(true)) {
        const OperationResult* r = p->GetOperationResult();
        status[p->GetCode()] = r ? r->status : -1;
    }
    EXPECT_EQ(status.size(), 3u);
    EXPECT_EQ(status["{APP}"], kOperationDriverFailed);
    EXPECT_EQ(status["{TOOL}"], kOperationDriverFailed);
    EXPECT_GE(LogLines("Payload cannot be installed due to driver payload failure"), 2);
}

TEST_F(QueueTest, SkippedParentGivesCustomActionStatus)
{
    Payload("{MAIN}", "Prod");
    Payload("{APP}", "App");
    Payload("{PLUG}", "Plug", Extends("Required", "App", "{APP}"));
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    InstallOperationsQueue queue(nullptr, nullptr);
    ASSERT_TRUE(queue.Open());
    std::map<std::string, int> status;
    while (SessionPayload* p = queue.Next(true)) {
        const OperationResult* r = p->GetOperationResult();
        status[p->GetCode()] = r ? r->status : -1;
        // Everything but {APP} succeeds, so the skip is the one thing that can stop {PLUG}.
        if (r == nullptr)
            Fail(p, p->GetCode() == "{APP}" ? kOperationSkippedByHook : kOperationSuccess);
    }
    // The extension takes over its parent's skip status. A failed parent gives
    // kOperationDependencyFailed instead, as the first test shows.
    EXPECT_EQ(status["{PLUG}"], kOperationSkippedByHook);
    EXPECT_EQ(LogLines("DW029: Payload {PLUG} cannot be installed due to dependent operation skipped"), 1);
}

TEST_F(QueueTest, APatchOfARepairIsNotRepaired)
{
    Payload("{MAIN}", "Prod");
    Payload("{APP}", "App");
    Payload("{FIX}", "Fix", Extends("patch", "App", "{APP}"));
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    ASSERT_TRUE(Record("{FIX}")->IsPatch());
    InstallOperationsQueue queue(nullptr, nullptr);
    ASSERT_TRUE(queue.Open());
    // The action changes after Open(), when the list already exists, so the refusal depends on
    // Next() reading the action at hand-out time and not on what Open() saw.
    Record("{FIX}")->SetAction(kPayloadActionRepair);  // as a repair request would leave it
    std::map<std::string, int> status;
    while (SessionPayload* p = queue.Next(true)) {
        const OperationResult* r = p->GetOperationResult();
        status[p->GetCode()] = r ? r->status : -1;
        // The parent {APP} succeeds here, which leaves the repair action as the reason why {FIX}
        // is refused.
        if (r == nullptr)
            Fail(p, kOperationSuccess);
    }
    EXPECT_EQ(status["{FIX}"], kOperationPatchNotRepairable);
    EXPECT_EQ(LogLines("DW035: Patcher: {FIX} Fix 1.0.0.0 has already been applied."), 1);
}

TEST_F(QueueTest, CancelMarksEveryRemainingPayload)
{
    Payload("{MAIN}", "Prod");
    Payload("{A}", "A");
    Payload("{B}", "B");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    // The callback answers from app->cancelled. The other tests pass null in its place and so run
    // without any cancel check.
    CancelCallbackFunction cancel;
    InstallOperationsQueue queue(nullptr, &cancel);
    ASSERT_TRUE(queue.Open());
    SessionPayload* first = queue.Next(true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetOperationResult(), nullptr) << "no parent, no cancel yet";
    EXPECT_FALSE(queue.cancelled);
    // Raised between two hand-outs: the first payload is already out and keeps its null result,
    // and the other two of the three are still to come. Hence two cancelled payloads and two log
    // lines.
    app->cancelled = true;
    int cancelled = 0;
    while (SessionPayload* p = queue.Next(true)) {
        // Has to stop the test on failure, because the next lines dereference the result.
        ASSERT_NE(p->GetOperationResult(), nullptr);
        EXPECT_EQ(p->GetOperationResult()->status, kOperationCancelled);
        EXPECT_EQ(p->GetOperationResult()->percent, 100);
        ++cancelled;
    }
    EXPECT_EQ(cancelled, 2);
    // The flag was still false after the first hand-out; it turns true once Next() has met the
    // cancel.
    EXPECT_TRUE(queue.cancelled);
    EXPECT_EQ(LogLines("DW001: Set payload cancelled status"), 2);
}

TEST_F(QueueTest, OpenRefusesMixedRunsAndEmptyRuns)
{
    Payload("{MAIN}", "Prod");
    Payload("{NEW}", "New");
    Payload("{OLD}", "Old");
    Installed("{OLD}", "Old");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    // Clears what the policy chose, {MAIN} included, so the cases below contain exactly the
    // actions set by hand.
    for (auto& [code, record] : s->GetSessionPayloads())
        record->SetAction(kPayloadActionNone);
    {
        // Each attempt gets a queue of its own, since a queue opens once and the actions are
        // changed between attempts.
        InstallOperationsQueue queue(nullptr, nullptr);
        EXPECT_FALSE(queue.Open());
        EXPECT_EQ(LogLines("DW028: InstallOperationsQueue: Instruction set is empty"), 1);
    }
    Record("{NEW}")->SetAction(kPayloadActionInstall);
    Record("{OLD}")->SetAction(kPayloadActionRemove);
    {
        InstallOperationsQueue queue(nullptr, nullptr);
        EXPECT_FALSE(queue.Open());
        EXPECT_EQ(
            LogLines(
                "DW015: InstallOperationsQueue: Installing and removing payloads in the same run is not supported"),
            1);
    }
    // Removing an obsoleted payload next to installs is allowed.
    Record("{OLD}")->obsoleted = true;
    // The list holds {NEW} to install and {OLD} to remove, the same pair that was refused above;
    // the obsoleted mark is the single difference. The run still counts as an install run, and
    // {MAIN} stays out with no action.
    InstallOperationsQueue queue(nullptr, nullptr);
    EXPECT_TRUE(queue.Open());
    EXPECT_FALSE(queue.IsRemovalRun());
    EXPECT_EQ(queue.GetList().size(), 2u);
}

// An extension left installed after its parent went (its own removal failed
// in an earlier run) is removed on its own request in a removal run. In an
// install or a repair run such a request follows the parent, as for every
// extension: it is not queued, so it neither joins the run nor makes it a
// mix of installs and removals.
TEST_F(QueueTest, OrphanedExtensionIsRemovedOnItsOwnOnlyInARemovalRun)
{
    Payload("{MAIN}", "Prod");
    Payload("{APP}", "App");
    Payload("{PLUG}", "Plug", Extends("Required", "App", "{APP}"));
    Payload("{NEW}", "New");
    Payload("{OLD}", "Old");
    // {PLUG} is in the payload database while its parent {APP} is not, which is what makes it an
    // orphan.
    Installed("{PLUG}", "Plug");
    Installed("{OLD}", "Old");
    InstallerSession* s = Start();
    // One row is one run over the same session. The run text serves the failure trace alone, and a
    // null other leaves the removal of {PLUG} as the sole request.
    struct Case {
        const char* run;
        int mode;
        const char* other;  // another payload's request
        int otherAction;
        bool removalRun;
        std::vector<std::string> queued;
    } cases[] = {
        {"install", kPolicyModeInstall, "{NEW}", kPayloadActionInstall, false, {"{NEW}"}},
        {"repair", kPolicyModeRepair, "{OLD}", kPayloadActionRepair, false, {"{OLD}"}},
        {"removal", kPolicyModeRemove, nullptr, kPayloadActionNone, true, {"{PLUG}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.run) + " run");
        // The policy is set up again for each mode and assigns actions of its own, so the reset
        // and the hand-set requests have to follow it.
        PayloadPolicyInit(s, c.mode);
        ASSERT_TRUE(Record("{PLUG}")->IsExtension());
        for (auto& [code, record] : s->GetSessionPayloads())
            record->SetAction(kPayloadActionNone);
        Record("{PLUG}")->SetAction(kPayloadActionRemove);
        if (c.other != nullptr)
            Record(c.other)->SetAction(c.otherAction);
        InstallOperationsQueue queue(nullptr, nullptr);
        // In the install and repair rows this also shows that the request for {PLUG} was left out
        // of the mix check: an install next to an ordinary removal makes Open() return false.
        ASSERT_TRUE(queue.Open()) << LogText();
        EXPECT_EQ(Codes(queue.GetList()), c.queued);
        EXPECT_EQ(queue.IsRemovalRun(), c.removalRun);
    }
}

// A parent that lives on under a newer code is installed: its extension
// follows it in a removal run too.
TEST_F(QueueTest, ExtensionOfAParentInstalledUnderANewerCodeFollowsIt)
{
    Payload("{MAIN}", "Prod");
    Payload("{APP}", "App");
    Payload("{PLUG}", "Plug", Extends("Required", "App", "{APP}"));
    Payload("{OLD}", "Old");
    Installed("{PLUG}", "Plug");
    Installed("{OLD}", "Old");
    // {APP2} is in the database but is not a payload of this session. The upgrade pair on the next
    // line, newer code first, is what links it to {APP}.
    Installed("{APP2}", "App");
    pdbUpgrades.emplace_back("{APP2}", "{APP}");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeRemove);
    // The rest of the test means nothing unless {APP} resolves to the newer code, so this stops
    // the test early.
    ASSERT_EQ(Record("{APP}")->GetInstallStateRecord().latestCode, "{APP2}");
    for (auto& [code, record] : s->GetSessionPayloads())
        record->SetAction(kPayloadActionNone);
    Record("{PLUG}")->SetAction(kPayloadActionRemove);
    // Gives the run something to do. {PLUG} is expected to be left out, and Open() refuses an
    // empty instruction set.
    Record("{OLD}")->SetAction(kPayloadActionRemove);
    InstallOperationsQueue queue(nullptr, nullptr);
    ASSERT_TRUE(queue.Open()) << LogText();
    EXPECT_EQ(Codes(queue.GetList()), std::vector<std::string>{"{OLD}"});
}

TEST_F(QueueTest, PushAndRestart)
{
    Payload("{MAIN}", "Prod");
    Payload("{A}", "A");
    Payload("{B}", "B");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    // Without an action {B} stays out of the list, so the two entries are {MAIN} and {A}, and {B}
    // can enter only through Push().
    Record("{B}")->SetAction(kPayloadActionNone);
    InstallOperationsQueue queue(nullptr, nullptr);
    ASSERT_TRUE(queue.Open());
    ASSERT_EQ(queue.GetList().size(), 2u);
    // With false the payload is set aside for a later pass; with true, as the progress test uses
    // it, it joins the pass under way.
    queue.Push(Record("{B}"), false);
    EXPECT_TRUE(queue.IsPushedBack(Record("{B}")));
    EXPECT_FALSE(queue.IsPushedBack(Record("{A}")));
    std::vector<std::string> pass;
    while (SessionPayload* p = queue.Next(true))
        pass.push_back(p->GetCode());
    EXPECT_EQ(pass.size(), 2u) << "the pushed-back entry waits";
    ASSERT_TRUE(queue.RestartWithPushedBack());
    // The restart replaces the old list instead of adding to it: of the two earlier entries none
    // is left, and {B} is the one entry.
    EXPECT_EQ(queue.listSize, 1);
    EXPECT_EQ(queue.count, 1);
    SessionPayload* next = queue.Next(true);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetCode(), "{B}");
    EXPECT_EQ(queue.Next(true), nullptr);
    // A restart with nothing set aside still succeeds and leaves an empty pass. The last check
    // therefore accepts either a refused restart or one whose Next() gives null.
    EXPECT_TRUE(queue.RestartWithPushedBack());
    EXPECT_EQ(queue.listSize, 0);
    EXPECT_FALSE(queue.RestartWithPushedBack() && queue.Next(true) != nullptr);
}

TEST(ProgressPhaseTest, BeginAndSet)
{
    ProgressPhase phase;
    phase.Begin(0, 100);
    EXPECT_EQ(phase.total, 0u) << "nothing to measure";
    // The share of 150 is cut to 100. Set(50) of a total of 200 then gives 50 / 200 * 100 = 25,
    // which also shows that the empty phase before this one used up none of the bar.
    phase.Begin(200, 150);
    EXPECT_DOUBLE_EQ(phase.end, 100);
    EXPECT_DOUBLE_EQ(phase.scale, 1);
    EXPECT_TRUE(phase.Set(50));
    EXPECT_DOUBLE_EQ(phase.percent, 25);
    EXPECT_FALSE(phase.Set(50)) << "no move";
    EXPECT_TRUE(phase.Set(500));
    EXPECT_DOUBLE_EQ(phase.percent, 100) << "never past the phase's end";
    ProgressPhase half;
    // A new phase starts where the previous one was due to end, even if nothing was reported in
    // between. The first covers 0 to 50; the second takes 50 % of the remaining 50, so it covers
    // 50 to 75.
    half.Begin(10, 50);
    half.Begin(10, 50);
    EXPECT_DOUBLE_EQ(half.base, 50);
    EXPECT_DOUBLE_EQ(half.end, 75) << "half of what was left";
}

// Reports 40 % and holds there until released; the worker reports 100 when
// it ends.
class ReportingOperation : public ThreadOperation {
public:
    explicit ReportingOperation(std::atomic<bool>& release) : release_(release) {}
    int DoOperation(UIThreadOperationManager*, UIPromptList*) override
    {
        SetStatus(40, OperationStatus(0, {}));
        // Without this hold the worker could reach 100 before the test thread ever reads 40.
        while (!release_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    std::string GetName() override { return "reporting"; }
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>&) override { return false; }
    bool UpdatePayloadDatabase(PDBSession&, PackageManagementResult&) override { return true; }

private:
    // Refers to an atomic owned by the caller, which has to outlive the loop in DoOperation.
    std::atomic<bool>& release_;
};

TEST_F(QueueTest, OverallPercentOnlyMovesForwardAndFillsOnceAtTheEnd)
{
    Payload("{MAIN}", "Prod");
    Payload("{A}", "A");
    Payload("{B}", "B");
    Payload("{C}", "C");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    // Leaves {C} out while Open() takes the weights: {MAIN}, {A} and {B} at 1 each give 3. The
    // later push makes four hand-outs against a total of 3, the situation in which a plain sum
    // would be full one payload too early.
    Record("{C}")->SetAction(kPayloadActionNone);
    InstallOperationsQueue queue(nullptr, nullptr);
    ASSERT_TRUE(queue.Open());
    EXPECT_EQ(queue.totalWeight, 3u) << "a payload without requirements weighs 1 KB";
    // A payload pushed into this pass after the weights were taken.
    queue.Push(Record("{C}"), true);

    // Receives two readings for each payload, one at 40 % and one at 100 %, so four payloads give
    // eight.
    std::vector<double> seen;
    auto run = [&]() {
        std::atomic<bool> release{false};
        std::shared_ptr<ThreadOperation> op = std::make_shared<ReportingOperation>(release);
        ASSERT_TRUE(app->StartPayloadOperation(op));
        // Gives up after 2000 tries of at least a millisecond each; the assertion behind the loop
        // turns that into a failure instead of a hang.
        for (int i = 0; i < 2000 && queue.result.percent != 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            queue.UpdateProgress();
        }
        ASSERT_EQ(queue.result.percent, 40);
        ASSERT_TRUE(queue.result.running);
        seen.push_back(queue.overallPercent);
        release = true;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            queue.UpdateProgress();
        } while (!queue.IsOperationFinished());
        // The worker may finish between the last update and the finished check, so one more update
        // is needed to pick up its final 100.
        queue.UpdateProgress();
        ASSERT_EQ(queue.result.percent, 100);
        seen.push_back(queue.overallPercent);
    };
    while (SessionPayload* p = queue.Next(true)) {
        // Makes p the payload whose share the following updates fill, so it has to come before its
        // operation starts.
        queue.AdvanceProgress(p, 100);
        run();
    }
    // A failed ASSERT inside the lambda leaves just the lambda, not the test. Missing readings are
    // caught here.
    ASSERT_EQ(seen.size(), 8u);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1]) << i;
    // The bound leaves out the last reading, the one that has to be exactly 100.
    for (size_t i = 0; i + 1 < seen.size(); ++i)
        EXPECT_LT(seen[i], 100.0) << "full before the end at " << i;
    EXPECT_DOUBLE_EQ(seen.back(), 100.0);
    queue.UpdateProgress();
    EXPECT_DOUBLE_EQ(queue.overallPercent, 100.0);
}

TEST_F(QueueTest, SimulatingSessionKeepsWeightsAtZero)
{
    Payload("{MAIN}", "Prod");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    // Set before Open(), because that is where the weights are taken.
    s->simulating = true;
    InstallOperationsQueue queue(nullptr, nullptr);
    ASSERT_TRUE(queue.Open());
    EXPECT_EQ(queue.totalWeight, 0u);
    SessionPayload* p = queue.Next(true);
    ASSERT_NE(p, nullptr);
    queue.AdvanceProgress(p, 100);
    EXPECT_EQ(queue.currentWeight, 0u);
    // With a total weight of 0 the percentage stays at 0; a plain 0 / 0 would be NaN and fail this
    // comparison.
    EXPECT_EQ(queue.overallPercent, 0.0);
}

TEST(DumpAppenders, OrderedGroupsByKey)
{
    SessionPayload a("{A}", nullptr), b("{B}", nullptr);
    LogPayloadApendOrderedOperation grouped;
    // Both payloads have the key 0,0, so they share group number 0.
    EXPECT_EQ(grouped.Append(&a), "0 (0,0)");
    EXPECT_EQ(grouped.Append(&b), "0 (0,0)");
    // Starts as if group 3 with key 1,0 had just been written. The key 0,0 differs from it, so the
    // number moves on to 4.
    LogPayloadApendOrderedOperation other("1,0", 3);
    EXPECT_EQ(other.Append(&a), "4 (0,0)");
    LogPayloadUnOrderedOperation plain;
    a.configDbOnly = true;
    EXPECT_EQ(plain.Append(&a), " with operation none but marked for configdbonly");
}

// The parent's side of the deploy pair, opened as the parent installer does.
class ParentEnd {
public:
    ParentEnd()
    {
        // FIFOs left behind by an earlier run are removed first, so the channel starts from a
        // fresh pair.
        for (const char* p : {kDeployWritePath, kDeployReadPath})
            unlink(p);
        EXPECT_TRUE(Open_IPC_Channel(2));
        // Opening a FIFO for reading normally waits for a writer, which here would be this same
        // thread later on. O_NONBLOCK avoids that wait and makes the reads return at once.
        fd_ = open(kDeployWritePath, O_RDONLY | O_NONBLOCK);
    }
    ~ParentEnd()
    {
        if (fd_ >= 0)
            close(fd_);
        Close_IPC_Channel();
        for (const char* p : {kDeployWritePath, kDeployReadPath})
            unlink(p);
    }
    bool Read(unsigned char* buffer)
    {
        // Gathers one whole packet, which may arrive in several pieces. No data and an error both
        // count as nothing yet, for 200 tries with 5 ms pauses, about a second. The buffer must
        // hold sizeof(Packet) bytes.
        size_t got = 0;
        for (int i = 0; i < 200 && got < sizeof(Packet); ++i) {
            const ssize_t n = read(fd_, buffer + got, sizeof(Packet) - got);
            if (n > 0)
                got += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return got == sizeof(Packet);
    }

private:
    int fd_ = -1;
};

TEST_F(QueueTest, StatusCallbackSendsTheProgressPacket)
{
    Payload("{MAIN}", "Prod");
    InstallerSession* s = Start();
    PayloadPolicyInit(s, kPolicyModeInstall);
    ParentEnd parent;
    InstallOperationsQueue queue(nullptr, nullptr);
    ASSERT_TRUE(queue.Open());
    StatusCallbackFunction status;
    // Sends a packet even without a current payload. It is read first below, because the FIFO
    // keeps the order in which the two packets were written.
    status(&queue);  // nothing handed out yet
    ASSERT_NE(queue.Next(true), nullptr);
    queue.result.percent = 42;
    queue.overallPercent = 12.5;
    queue.SendProgressPacket(STATUS_Progress);

    // Read back with the wire layout written out here, not the struct.
    unsigned char raw[4128];
    // Copies the bytes out because raw has no alignment guarantee for wider types. The offsets
    // used are 0, 8 and 12 for 32-bit values, 16 and 24 for doubles, and 32 for the text, which
    // leaves 4096 bytes up to the end of raw.
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, raw + at, 4);
        return v;
    };
    auto f64 = [&](size_t at) {
        double v;
        std::memcpy(&v, raw + at, 8);
        return v;
    };
    ASSERT_TRUE(parent.Read(raw));
    EXPECT_EQ(u32(0), 9u);
    EXPECT_EQ(u32(12), 6u) << "no current payload";
    EXPECT_EQ(raw[32], 0) << "and no text";
    ASSERT_TRUE(parent.Read(raw));
    EXPECT_EQ(u32(0), 9u);
    EXPECT_EQ(raw[4] | raw[5], 0) << "error code";
    EXPECT_EQ(u32(8), 0u) << "parameter";
    // 0 here against 6 in the first packet: this field tells the two kinds of status apart, while
    // the value at offset 0 is 9 in both.
    EXPECT_EQ(u32(12), 0u);
    EXPECT_DOUBLE_EQ(f64(16), 42.0);
    EXPECT_DOUBLE_EQ(f64(24), 12.5);
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 32), "{MAIN}");
}

}  // namespace
