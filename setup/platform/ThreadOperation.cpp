#include "setup/platform/ThreadOperation.h"

#include "setup/platform/ThreadPayloadOperation.h"

namespace {

// A negative progress is no progress at all.
unsigned Percent(int progress)
{
    return progress < 0 ? 0u : static_cast<unsigned>(progress);
}

}  // namespace

void ThreadOperation::Log(int level, const std::string& text)
{
    if (owner_)
        owner_->LogRelay(level, text);
}

void ThreadOperation::SetStatus(int progress, const OperationStatus& status)
{
    if (!owner_)
        return;
    if (owner_->SetStatus(Percent(progress), status)) {
        progress_ = progress;
        status_ = status;
    }
}

void ThreadOperation::SetOperationStatus(const OperationStatus& status)
{
    if (!owner_)
        return;
    if (owner_->SetStatus(Percent(progress_), status))
        status_ = status;
}

void ThreadOperation::SetProgress(int progress)
{
    if (!owner_)
        return;
    if (owner_->SetStatus(Percent(progress), status_))
        progress_ = progress;
}
