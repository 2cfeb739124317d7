// The disk-swap prompt as the operations queue runs it, answered by the
// stand-in parent installer over the real FIFO pair: a payload on the second
// disc of a two-disc source whose disc is not in, the prompt packet the
// parent receives, and its answers (retry then resume, resume with the disc
// still missing, cancel), plus a run that is cancelled already.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "setup/engine/DiskSwapPrompt.h"
#include "setup/engine/InstallOperationsQueue.h"
#include "setup/engine/IpcPipes.h"
#include "setup/engine/QueueCallbacks.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/model/PayloadAction.h"
#include "tests/payload_policy/PolicySessionFixture.h"
#include "tests/setup_e2e/E2EFixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class DiskSwap : public policy_test::PolicySession {
protected:
    void SetUp() override
    {
        PolicySession::SetUp();
        for (const char* p : {kDeployWritePath, kDeployReadPath})
            unlink(p);
    }
    void TearDown() override
    {
        if (parent.joinable()) {
            Send_IPC_Packet(MakePacket(PKT_ExitCode, "0"));  // the parent stops at the exit code
            parent.join();
        }
        if (app)
            app->SetIpcListener(true);
        Close_IPC_Channel();
        for (const char* p : {kDeployWritePath, kDeployReadPath})
            unlink(p);
        PolicySession::TearDown();
    }

    // {DISC2} lies on the second disc, whose folder is not there yet.
    void Build()
    {
        source.AddPayload("{MAIN}", "{MAIN}",
                          payload_session_test::ProxyText("{MAIN}", "Prod", "1.0", "MAIN", policy_test::AnyLanguage()),
                          "MAIN", true);
        source.AddPayload(
            "{MAIN}", "{DISC2}",
            payload_session_test::ProxyText("{DISC2}", "Second", "1.0", "DISC2", policy_test::AnyLanguage()), "DISC2",
            false);
        source.WriteSetupXml(
            "<Setup><Media><Volume><Name>Disc 1</Name></Volume><Volume><Name>Disc 2</Name>"
            "<Payloads><Payload folder=\"DISC2\">/</Payload></Payloads></Volume></Media></Setup>");
        InstallerSession* s = Start();
        // Read where the source is, not on a mounted disc by name.
        PayloadAccessorPtr accessor = GetPayloadSessionManager()->GetPayload("{DISC2}");
        ASSERT_TRUE(accessor);
        MediaSourceOptions options;
        options.yrtWorkflow = true;
        ASSERT_TRUE(accessor->GetMediaSource().UpdateMediaInfo(&options, accessor->GetProxy(),
                                                               FileSystemPath(source.Folder()), nullptr, nullptr));
        ASSERT_EQ(accessor->GetMediaSource().GetMediaType(), 1);
        ASSERT_FALSE(s->IsPayloadMediaPathValid(*Record("{DISC2}")));
        Record("{DISC2}")->SetAction(kPayloadActionInstall);
    }

    // Starts the parent with its rules, then attaches as Setup does.
    void Attach(const std::vector<std::string>& rules)
    {
        std::vector<std::string> argv{PARENT_INSTALLER, "--no-progress", "--timeout=10000"};
        argv.insert(argv.end(), rules.begin(), rules.end());
        parent = std::thread([this, argv] { printed = e2e::Capture(argv, {}, 15000).out; });
        const auto deadline = Clock::now() + 5s;
        while (!IsParentAliveDeploy() && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(IsParentAliveDeploy());
        ASSERT_TRUE(Open_IPC_Channel(2));
        app->SetIpcListener(false);
    }
    // Runs the prompt; its duration.
    Clock::duration Prompt(bool& queueCancelled)
    {
        std::string ejectPath;
        const auto begin = Clock::now();
        PromptDiskSwap(*session, DiskSwapQueueState{queueCancelled, ejectPath}, *Record("{DISC2}"));
        return Clock::now() - begin;
    }
    // The parent's output once it has stopped.
    std::string Finish()
    {
        Send_IPC_Packet(MakePacket(PKT_ExitCode, "0"));
        parent.join();
        return printed;
    }
    static int Count(const std::string& text, const std::string& part)
    {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    void InsertDisc() const { payload_session_test::WriteText(source.PayloadsFolder() + "/DISC2/DISC2.dmg", "disc"); }

    std::thread parent;
    std::string printed;
};

const char kSwapPacket[] = "status=7 errorCode=0 value1=0 value2=0 text=mediaName:Disc 2{|}driveLetter:";

TEST_F(DiskSwap, RetryThenResumeGoesOnOnceTheDiscIsIn)
{
    Build();
    Attach({"--on=text=mediaName:retry", "--on=text=mediaName:sleep=300", "--on=text=mediaName:resume"});
    std::thread disc([this] {
        std::this_thread::sleep_for(100ms);
        InsertDisc();
    });
    bool cancelled = false;
    Prompt(cancelled);
    disc.join();
    EXPECT_FALSE(cancelled);
    EXPECT_FALSE(app->cancelled.load());
    EXPECT_TRUE(session->IsPayloadMediaPathValid(*Record("{DISC2}")));
    const std::string out = Finish();
    EXPECT_EQ(Count(out, kSwapPacket), 1) << out;
    EXPECT_EQ(Count(out, "sent 1\n"), 1) << out;
    EXPECT_EQ(Count(out, "sent 7\n"), 1) << out;
    EXPECT_EQ(LogLines("Starting installation from Disk 2 - Disc 2"), 1);
}

TEST_F(DiskSwap, ResumeWithTheDiscStillOutAsksAgainThenCancelEnds)
{
    Build();
    // The second prompt is the parent's second packet.
    Attach({"--on=text=mediaName:retry", "--on=text=mediaName:resume", "--on=count=2:cancel"});
    bool cancelled = false;
    Prompt(cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(app->cancelled.load());
    const std::string out = Finish();
    EXPECT_EQ(Count(out, kSwapPacket), 2) << out;
}

TEST_F(DiskSwap, CancelFromTheParentCancelsTheQueue)
{
    Build();
    Attach({"--on=text=mediaName:cancel"});
    // Through the queue, as the install loop reaches the payload.
    StatusCallbackFunction status;
    CancelCallbackFunction cancel;
    InstallOperationsQueue queue(&status, &cancel);
    ASSERT_TRUE(queue.Open());
    SessionPayload* p = nullptr;
    while ((p = queue.Next(false)) != nullptr && p->GetCode() != "{DISC2}") {
    }
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(queue.cancelled);
    EXPECT_TRUE(app->cancelled.load());
    ASSERT_NE(p->GetOperationResult(), nullptr);
    EXPECT_EQ(p->GetOperationResult()->status, kOperationCancelled);
    const std::string out = Finish();
    EXPECT_EQ(Count(out, kSwapPacket), 1) << out;
    EXPECT_EQ(Count(out, "sent 1\n"), 0) << "no retry was sent";
}

TEST_F(DiskSwap, AnAlreadyCancelledRunEndsAsACancelAtOnce)
{
    Build();
    Attach({});
    app->cancelled = true;
    bool cancelled = false;
    const Clock::duration took = Prompt(cancelled);
    EXPECT_TRUE(cancelled);
    EXPECT_LT(took, 2s) << "no endless prompt";
}

}  // namespace
