#pragma once
// The work of one payload operation as a worker thread runs it: done at most
// once, its progress, status and log entries published to the thread that
// owns it, and the prompts it leaves for the main thread.

#include <memory>
#include <string>
#include <vector>

#include "setup/platform/LogAppender.h"
#include "setup/platform/OperationStatus.h"

class ThreadPayloadOperation;
class QARNUIRequest;
class UIThreadOperationManager;
class UserInterfaceMessagePrompt;
struct PDBSession;
struct PackageManagementResult;

// The prompts an operation may leave for the main thread.
using UIPromptList = std::vector<UserInterfaceMessagePrompt>;

// Base of every payload operation run on a worker thread. An operation does
// its work at most once; while a thread owns it, its progress and status go
// to that thread's published state.
class ThreadOperation : public LogAppender {
public:
    ThreadOperation() = default;
    ~ThreadOperation() override = default;
    ThreadOperation(const ThreadOperation&) = delete;
    ThreadOperation& operator=(const ThreadOperation&) = delete;

    // Relays to the owning thread; nothing without one.
    void Log(int level, const std::string& text) override;

    // The work; 0 means success. `manager` and `prompts` are the run's
    // user-interface request manager and prompt list (either may be null).
    virtual int DoOperation(UIThreadOperationManager* manager, UIPromptList* prompts) = 0;
    virtual std::string GetName() = 0;
    virtual bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>& prompt) = 0;
    virtual bool UpdatePayloadDatabase(PDBSession& session, PackageManagementResult& result) = 0;

    ThreadPayloadOperation* GetThread() const { return owner_; }

    // Each asks the owner to publish first and keeps the values only when it
    // accepted them; nothing happens without an owner.
    void SetStatus(int progress, const OperationStatus& status);
    void SetOperationStatus(const OperationStatus& status);
    void SetProgress(int progress);

    bool HasRun() const { return ran_; }
    int GetResult() const { return result_; }
    int GetProgress() const { return progress_; }
    const OperationStatus& GetStatus() const { return status_; }

private:
    friend class ThreadPayloadOperation;

    ThreadPayloadOperation* owner_ = nullptr;
    bool ran_ = false;
    int result_ = 1;
    int progress_ = 0;
    OperationStatus status_;
};
