/*
 * Checks how a worker thread asks the user a question and gets the answer from the main thread.
 * The worker calls PostRequest on a UIThreadOperationManager and blocks there. The main thread
 * fetches the oldest pending request with its identifier, derived from the request's text, and
 * answers it by that identifier, which stores the result and wakes the poster. Releasing requests
 * by their owner number is the other way to unblock a poster and makes PostRequest return false.
 * Further tests cover prompts dispatched straight to a UIDriver and the driver's start of an
 * application session.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "setup/engine/SetupApp.h"
#include "setup/engine/UIRequests.h"
#include "setup/platform/ThreadPayloadOperation.h"

namespace {

using namespace std::chrono_literals;

// A request that names itself by a fixed text.
class TextRequest : public QARNUIRequest {
public:
    explicit TextRequest(std::string text) : text_(std::move(text)) {}
    bool Dispatch(UIProviderInterface*) override { return false; }
    bool GetMessageText(std::string& out) override
    {
        out = text_;
        return true;
    }

private:
    std::string text_;
};

// Reports that it has no text, which leaves the manager nothing to build an identifier from.
class SilentRequest : public QARNUIRequest {
public:
    bool Dispatch(UIProviderInterface*) override { return false; }
    bool GetMessageText(std::string&) override { return false; }
};

void WaitForPending(UIThreadOperationManager& manager, std::size_t count)
{
    // The posting thread needs time to queue its request, so the count is polled for at most 1000
    // x 2 ms, about 2 seconds. A failed assertion leaves only this helper, not the calling test.
    for (int i = 0; i < 1000 && manager.PendingCount() < count; ++i)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(manager.PendingCount(), count);
}

TEST(UIRequestsTest, IdentifierIsTheHexDigestOfTheText)
{
    EXPECT_EQ(UIRequestIdentifier(""), "");
    EXPECT_EQ(UIRequestIdentifier("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(UIRequestsTest, EmptyManagerHasNothingPending)
{
    UIThreadOperationManager manager;
    // Starts as true so that the false checked below must have been written by the call.
    bool pending = true;
    std::string id = "old", text = "old";
    EXPECT_TRUE(manager.GetPendingRequest(pending, id, text));
    EXPECT_FALSE(pending);
    EXPECT_FALSE(manager.AnswerRequest("", 0));
}

TEST(UIRequestsTest, WorkerRequestIsAnsweredByIdentifierFromTheMainThread)
{
    UIThreadOperationManager manager;
    auto request = std::make_shared<TextRequest>("Retry the copy?");
    // PostRequest blocks until it is answered, so it needs a thread of its own. std::launch::async
    // guarantees one; a deferred call would not run before get().
    auto posted = std::async(std::launch::async, [&] { return manager.PostRequest(request, 3); });
    WaitForPending(manager, 1);

    bool pending = false;
    std::string id, text;
    ASSERT_TRUE(manager.GetPendingRequest(pending, id, text));
    ASSERT_TRUE(pending);
    EXPECT_EQ(text, "Retry the copy?");
    EXPECT_EQ(id, UIRequestIdentifier("Retry the copy?"));
    EXPECT_FALSE(manager.AnswerRequest(UIRequestIdentifier("something else"), 4));
    // The refused answer must not wake the poster, so its future is still not ready after 50 ms.
    EXPECT_EQ(posted.wait_for(50ms), std::future_status::timeout);  // still waiting

    EXPECT_TRUE(manager.AnswerRequest(id, 4));
    EXPECT_TRUE(posted.get());
    EXPECT_EQ(request->GetResult(), 4);
    EXPECT_EQ(manager.PendingCount(), 0u);
}

TEST(UIRequestsTest, OldestRequestMustBeAnsweredFirst)
{
    UIThreadOperationManager manager;
    auto older = std::make_shared<TextRequest>("older");
    auto newer = std::make_shared<TextRequest>("newer");
    auto first = std::async(std::launch::async, [&] { return manager.PostRequest(older); });
    // Waiting for the first request before posting the second fixes which of the two is older.
    WaitForPending(manager, 1);
    auto second = std::async(std::launch::async, [&] { return manager.PostRequest(newer); });
    WaitForPending(manager, 2);

    // The identifier is right, but the request is not at the front. The same call succeeds further
    // down once the older one has been answered.
    EXPECT_FALSE(manager.AnswerRequest(UIRequestIdentifier("newer"), 1));
    EXPECT_EQ(manager.PendingCount(), 2u);
    EXPECT_TRUE(manager.AnswerRequest(UIRequestIdentifier("older"), 2));
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(manager.AnswerRequest(UIRequestIdentifier("newer"), 1));
    EXPECT_TRUE(second.get());
    EXPECT_EQ(older->GetResult(), 2);
    EXPECT_EQ(newer->GetResult(), 1);
}

TEST(UIRequestsTest, RequestWithoutTextCanBeNeitherListedNorAnswered)
{
    UIThreadOperationManager manager;
    auto request = std::make_shared<SilentRequest>();
    auto posted = std::async(std::launch::async, [&] { return manager.PostRequest(request, 9); });
    WaitForPending(manager, 1);
    bool pending = false;
    std::string id = "unchanged", text;
    // False together with pending set to true means that something waits but cannot be described.
    // The identifier is left as the caller passed it.
    EXPECT_FALSE(manager.GetPendingRequest(pending, id, text));
    EXPECT_TRUE(pending);
    EXPECT_EQ(id, "unchanged");
    EXPECT_FALSE(manager.AnswerRequest("", 0));
    // Only a release gets its poster going again.
    EXPECT_FALSE(manager.ReleaseThreadRequests(0));
    // Owner 8 has no requests: the call still returns true, but the count stays at 1. Owner 9
    // matches the number given to PostRequest, so the poster wakes and gets false.
    EXPECT_TRUE(manager.ReleaseThreadRequests(8));
    EXPECT_EQ(manager.PendingCount(), 1u);
    EXPECT_TRUE(manager.ReleaseThreadRequests(9));
    EXPECT_FALSE(posted.get());
    EXPECT_EQ(manager.PendingCount(), 0u);
}

TEST(UIRequestsTest, MainThreadLoopAnswersPromptsEvenWithAStaleText)
{
    // The prompts leave the text alone; an old text in the caller's variable
    // must not make the identifiers disagree (the loop would never end).
    UIThreadOperationManager manager;
    auto prompt = std::make_shared<UserInterfaceMessagePrompt>(12, 0, 2, "Unable to uninstall");
    // A result other than 0 beforehand, so that the final 0 must come from the answer.
    prompt->SetResult(6);
    auto posted = std::async(std::launch::async, [&] { return manager.PostRequest(prompt); });
    WaitForPending(manager, 1);

    std::string text = "text of an earlier request";
    int answered = 0;
    // The limit of 10 turns makes an endless loop show up as a failed count. Normally turn 0
    // answers the prompt, and turn 1 finds nothing pending and leaves the loop.
    for (int turn = 0; turn < 10; ++turn) {
        bool pending = false;
        std::string id;
        ASSERT_TRUE(manager.GetPendingRequest(pending, id, text));
        if (!pending)
            break;
        EXPECT_TRUE(manager.AnswerRequest(id, 0));
        ++answered;
    }
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(posted.get());
    EXPECT_EQ(prompt->GetResult(), 0);
}

TEST(UIRequestsTest, PromptDispatchedToADriverIsAnsweredWithZero)
{
    UserInterfaceMessagePrompt prompt(12, 0, 2, "InstallPayloadOperation - not called");
    EXPECT_EQ(prompt.GetMessageLines(), std::vector<std::string>{"InstallPayloadOperation - not called"});
    EXPECT_EQ(prompt.GetKind(), 12);
    EXPECT_EQ(prompt.GetDefaultButton(), 0);
    EXPECT_EQ(prompt.GetButtons(), 2);
    std::string text = "kept";
    // The prompt reports success without writing the text, which is why a caller's old text can
    // survive the call.
    EXPECT_TRUE(prompt.GetMessageText(text));
    EXPECT_EQ(text, "kept");

    prompt.SetResult(3);
    // Without a driver the dispatch fails and the earlier result 3 stays. With a driver, even one
    // that has no application, it succeeds and the result becomes 0.
    EXPECT_FALSE(prompt.Dispatch(nullptr));
    EXPECT_EQ(prompt.GetResult(), 3);

    UIDriver driver(nullptr);
    EXPECT_TRUE(prompt.Dispatch(&driver));
    EXPECT_EQ(prompt.GetResult(), 0);
    EXPECT_FALSE(driver.HandleRequest(nullptr));
}

TEST(UIRequestsTest, DriverWithoutAnApplicationRunsNothingAndShowsNothing)
{
    UIDriver bare(nullptr);
    EXPECT_FALSE(bare.Run());
    EXPECT_FALSE(bare.ShowAlert("title", "text"));
}

TEST(UIRequestsTest, DriverOfAnApplicationStartsItsSession)
{
    int sessions = 0;
    // GetServices returns a reference to shared state, so it is reset before use and again at the
    // end. The stub captures the local counter by reference and must not stay installed after this
    // test.
    SetupApp::GetServices() = SetupApp::Services();
    SetupApp::GetServices().initializeSession = [&](const FileSystemPath&, const std::string&) {
        ++sessions;
        return std::shared_ptr<PayloadSessionManager>();
    };
    {
        SetupApp app(FileSystemPath("/nonexistent-installer-folder"));
        UIDriver driver(&app);
        // The stub returns a null session manager, so Run fails, but the counter shows that the
        // session was requested once.
        EXPECT_FALSE(driver.Run());
        EXPECT_EQ(sessions, 1);
    }
    SetupApp::GetServices() = SetupApp::Services();
}

// Posts a prompt from the worker and turns the outcome into its result: 0 if the prompt was
// answered, 1 if it was released without an answer.
class PromptingOperation : public ThreadOperation {
public:
    int DoOperation(UIThreadOperationManager* manager, UIPromptList*) override
    {
        auto prompt = std::make_shared<UserInterfaceMessagePrompt>(12, 0, 2, "Unable to uninstall");
        answered = manager->PostRequest(prompt, 77) ? 1 : 0;
        return answered ? 0 : 1;
    }
    std::string GetName() override { return "PromptingOperation"; }
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>& out) override
    {
        out = std::make_shared<UserInterfaceMessagePrompt>(12, 0, 2, "Unable to uninstall");
        return true;
    }
    bool UpdatePayloadDatabase(PDBSession&, PackageManagementResult&) override { return false; }

    // Stays at -1 until PostRequest returns, so a worker that is still blocked can be told from
    // one that was released.
    std::atomic<int> answered{-1};
};

TEST(UIRequestsTest, StoppingAWorkerReleasesItsPendingRequest)
{
    UIThreadOperationManager manager;
    UIPromptList prompts;
    auto op = std::make_shared<PromptingOperation>();
    ThreadPayloadOperation thread(op, &manager, &prompts, "");
    thread.SetUIRequestManager(&manager);
    // Has to be the number the operation passes to PostRequest, because pending requests are
    // released by owner.
    thread.SetUIRequestOwner(77);
    ASSERT_TRUE(thread.Start());
    WaitForPending(manager, 1);

    // The worker is blocked inside PostRequest and nobody answers, so Stop has to release the
    // request before it can wait for the worker to end.
    EXPECT_TRUE(thread.Stop());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(op->answered.load(), 0);
    EXPECT_EQ(op->GetResult(), 1);
    EXPECT_EQ(manager.PendingCount(), 0u);

    std::shared_ptr<QARNUIRequest> failure;
    ASSERT_TRUE(op->CreateFailurePrompt(failure));
    UIDriver driver(nullptr);
    EXPECT_TRUE(failure->Dispatch(&driver));
}

}  // namespace
