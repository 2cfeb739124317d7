#include "setup/platform/ThreadOperation.h"

#include "setup/platform/ThreadPayloadOperation.h"

void ThreadOperation::Log(int level, const std::string& text)
{
    if (owner_)
        owner_->LogRelay(level, text);
}

void ThreadOperation::SetStatus(int progress, const OperationStatus& status)
{
    if (!owner_)
        return;
    // A negative progress is no progress at all.
    if (owner_->SetStatus(progress < 0 ? 0u : static_cast<unsigned>(progress), status)) {
        progress_ = progress;
        status_ = status;
    }
}

void ThreadOperation::SetOperationStatus(const OperationStatus& status)
{
    if (!owner_)
        return;
    if (owner_->SetStatus(progress_ < 0 ? 0u : static_cast<unsigned>(progress_), status))
        status_ = status;
}

void ThreadOperation::SetProgress(int progress)
{
    if (!owner_)
        return;
    if (owner_->SetStatus(progress < 0 ? 0u : static_cast<unsigned>(progress), status_))
        progress_ = progress;
}
