#include "setup/platform/ThreadPayloadOperation.h"

#include <stdexcept>

#include "setup/platform/InfoLogBlock.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"
#include "setup/platform/ThreadUtils.h"

void ThreadPayloadOperationState::Reset()
{
    progress = 0;
    status = OperationStatus(kOperationStatusUnset, {});
    errors.clear();
}

ThreadPayloadOperation::ThreadPayloadOperation(const std::shared_ptr<ThreadOperation>& operation,
                                               UIThreadOperationManager* manager, UIPromptList* prompts,
                                               const std::string& category)
    : operation_(operation), manager_(manager), prompts_(prompts)
{
    if (!operation_)
        throw std::runtime_error("Thread operation is empty");
    operation_->owner_ = this;
    if (!category.empty())
        logger_ = LogFactory::GetLogger(LogFactory::GetInstanceList(), category);
}

ThreadPayloadOperation::~ThreadPayloadOperation()
{
    // A worker still running would go on using this object: wait for it.
    if (IsRunning())
        Stop();
    // The operation may outlive this thread object; it must not relay to it.
    if (operation_->owner_ == this)
        operation_->owner_ = nullptr;
}

void ThreadPayloadOperation::Log(int level, const std::string& text)
{
    LogRelay(level, text);
}

void ThreadPayloadOperation::LogRelay(int level, const std::string& text)
{
    if (logger_)
        logger_->Log(level, text);
    if (level == LogLevel::Error) {
        std::lock_guard<std::mutex> lock(ownMutex_);
        own_.errors.push_back(text);
    }
}

bool ThreadPayloadOperation::SetStatus(unsigned percent, const OperationStatus& status)
{
    std::lock_guard<std::mutex> lock(ownMutex_);
    ThreadPayloadOperationState next = own_;
    next.progress = static_cast<int>(percent > 100 ? 100 : percent);
    next.status = status;
    if (!PublishState(next))
        return false;
    own_ = std::move(next);
    return true;
}

void ThreadPayloadOperation::Run()
{
    ThreadUtils::ThreadPlatformStorage* storage = ThreadUtils::CreateThreadPlatformStorage();

    if (logger_) {
        std::string banner = "Installer Operation";
        try {
            banner += ": " + operation_->GetName();
        } catch (...) {
        }
        InfoLogHeader header(LogLevel::Info, logger_, banner);
    }

    {
        std::lock_guard<std::mutex> lock(ownMutex_);
        own_.Reset();
        PublishState(own_);
    }

    bool ranNow = false;
    if (!operation_->ran_) {
        operation_->ran_ = true;
        ranNow = true;
        try {
            operation_->result_ = operation_->DoOperation(manager_, prompts_);
        } catch (...) {
            operation_->result_ = 1;
        }
    }

    {
        std::lock_guard<std::mutex> lock(ownMutex_);
        own_.progress = 100;
        if (ranNow) {
            // The status is what the main thread reads: an operation that
            // ended without one is read by its result, and a failed result
            // never leaves a success status behind.
            const int code = own_.status.GetCode();
            const bool failed = operation_->result_ != 0;
            if (code == kOperationStatusUnset || (failed && own_.status.IsSuccess())) {
                own_.status = OperationStatus(failed ? 2 : 0, {});
                operation_->status_ = own_.status;
            }
        }
        PublishState(own_);
    }

    ThreadUtils::DestroyThreadPlatformStorage(storage);
}
