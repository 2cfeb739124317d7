#pragma once

// The user-interface layer of Setup: the driver that runs the workflow and
// shows alerts, and the requests a worker thread hands to the main thread.
// Setup has no user interface: every request is answered with 0.

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "setup/platform/QARNThread.h"
#include "setup/platform/StartupCheck.h"

class SetupApp;
class UIProviderInterface;

class UIThreadOperationManager : public UIRequestReleaser {
public:
    // Base of the requests.
    class UIOperation {
    public:
        virtual ~UIOperation() = default;
        virtual bool Dispatch(UIProviderInterface* driver) = 0;
        // The text that identifies the request.
        virtual bool GetMessageText(std::string& out) = 0;
        virtual bool SetResult(int value) = 0;
    };

    UIThreadOperationManager() = default;
    UIThreadOperationManager(const UIThreadOperationManager&) = delete;
    UIThreadOperationManager& operator=(const UIThreadOperationManager&) = delete;

    // The oldest pending request: `pending` false (and true returned) when
    // there is none; otherwise the result of asking the request for its text,
    // with `id` the identifier of that text.
    bool GetPendingRequest(bool& pending, std::string& id, std::string& text);

    // Answers the oldest request when `id` is its identifier; false otherwise.
    bool AnswerRequest(const std::string& id, int value);

    // Posts a request and waits, on the posting (worker) thread, until the
    // main thread answers it (true) or a stopping thread releases it (false).
    // `owner` is the identity ReleaseThreadRequests names; 0 for none.
    bool PostRequest(const std::shared_ptr<UIOperation>& request, int owner = 0);

    // Removes every request posted under `owner`, wakes its poster and waits
    // until the poster has seen it. Owner 0 names nothing.
    bool ReleaseThreadRequests(int owner) override;

    std::size_t PendingCount();

private:
    struct Entry {
        std::shared_ptr<UIOperation> request;
        int owner = 0;
        std::mutex mutex;
        std::condition_variable answeredCondition;
        std::condition_variable releasedCondition;  // waited on with the manager's mutex
        bool answered = false;
        bool released = false;
        bool posterWoke = false;
    };

    static void WakePoster(Entry& entry, bool answered);

    std::list<std::shared_ptr<Entry>> entries_;
    std::mutex mutex_;
};

// The lowercase hex MD5 of a request's text; empty for an empty text.
std::string UIRequestIdentifier(const std::string& text);

class UIProviderInterface {
public:
    virtual ~UIProviderInterface() = default;
};

class UIDriver : public UIProviderInterface {
public:
    // The default Run starts the application's payload session
    // (SetupApp::EnsureSession) and returns its result; false without an
    // application.
    explicit UIDriver(SetupApp* app);
    ~UIDriver() override = default;

    // Answers 0 at once.
    virtual bool HandleRequest(UIThreadOperationManager::UIOperation* request);
    virtual bool Run();
    // Nothing is shown by default.
    virtual bool ShowAlert(const std::string& title, const std::string& text);

    SetupApp* GetApp() const { return app_; }

private:
    SetupApp* app_;
};

class QARNUIRequest : public UIThreadOperationManager::UIOperation {
public:
    bool SetResult(int value) override;
    int GetResult() const { return result_; }

private:
    int result_ = 0;
};

// A prompt with message lines; the three parameters are kept as given.
class UserInterfaceMessagePrompt : public QARNUIRequest {
public:
    UserInterfaceMessagePrompt(int kind, int defaultButton, int buttons, const std::string& text);

    // Hands the request to a UIDriver; false for a null or other driver.
    bool Dispatch(UIProviderInterface* driver) override;
    // True, leaving `out` as it is.
    bool GetMessageText(std::string& out) override;

    const std::vector<std::string>& GetMessageLines() const { return lines_; }
    int GetKind() const { return kind_; }
    int GetDefaultButton() const { return defaultButton_; }
    int GetButtons() const { return buttons_; }

private:
    int kind_;
    int defaultButton_;
    int buttons_;
    std::vector<std::string> lines_;
};

// The start-up check with its alert shown through the driver (title and
// body; the driver has no buttons). A null driver shows nothing.
int CheckSystemPrerequisites(UIDriver* driver, StartupFacts* facts = nullptr);
