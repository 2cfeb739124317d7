#pragma once
// The worker thread that runs one payload operation and the state it
// publishes to the main thread: progress, status and errors.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "setup/platform/LogAppender.h"
#include "setup/platform/OperationStatus.h"
#include "setup/platform/QARNThread.h"
#include "setup/platform/ThreadOperation.h"

class Logger;

// What a payload-operation thread publishes to the main thread.
struct ThreadPayloadOperationState {
    int progress = 0;
    OperationStatus status;
    std::vector<std::string> errors;

    // Progress 0, status -1, no errors: the state at the start of a run.
    void Reset();
};

// Runs one ThreadOperation on a detached worker and publishes its progress,
// status and the error texts it logged. When the operation has run, the last
// published status never contradicts its result: none set becomes 0 for a
// result of 0 and 2 otherwise, and a success status with a failed result
// becomes 2.
class ThreadPayloadOperation : public QARNThreadWithMessaging<ThreadPayloadOperationState, QARNMessage>,
                               public LogAppender {
public:
    // Throws std::runtime_error "Thread operation is empty" for a null
    // operation. An empty category name means no logger.
    ThreadPayloadOperation(const std::shared_ptr<ThreadOperation>& operation, UIThreadOperationManager* manager,
                           UIPromptList* prompts, const std::string& category);
    ~ThreadPayloadOperation() override;

    void Log(int level, const std::string& text) override;
    virtual void LogRelay(int level, const std::string& text);
    virtual bool SetStatus(unsigned percent, const OperationStatus& status);

    bool GetMessage(QARNMessage& out) { return PopMessage(out); }

    const std::shared_ptr<ThreadOperation>& GetOperation() const { return operation_; }
    Logger* GetLogger() const { return logger_; }

protected:
    void Run() override;

private:
    std::shared_ptr<ThreadOperation> operation_;
    UIThreadOperationManager* manager_;
    UIPromptList* prompts_;
    // The worker's own state; also touched by whoever logs through this
    // object, hence its own mutex (taken before the status mutex).
    std::mutex ownMutex_;
    ThreadPayloadOperationState own_;
    Logger* logger_ = nullptr;
};
