/*
 * Worker threads queue requests here and block until the main thread answers the oldest one or a
 * stopping thread releases them. The main thread reads a request's text and identifier with
 * GetPendingRequest, then hands the identifier back to AnswerRequest, which recomputes it before
 * accepting the value. The manager's mutex guards the list, each entry's own mutex guards its
 * answered and released flags, and where both are held the manager's is taken first. The driver
 * classes further down supply the default answers.
 */
#include "setup/engine/UIRequests.h"

#include "setup/engine/SetupApp.h"
#include "setup/platform/Md5.h"
#include "setup/platform/ThreadUtils.h"

std::string UIRequestIdentifier(const std::string& text)
{
    std::string id;
    if (!text.empty())
        Md5Hex(id, text.begin(), text.end());
    return id;
}

bool UIThreadOperationManager::GetPendingRequest(bool& pending, std::string& id, std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty()) {
        pending = false;
        return true;
    }
    pending = true;
    // A request that leaves the text alone must not inherit the caller's old
    // one: its identifier would never match the one AnswerRequest computes.
    text.clear();
    // When the request gives no text the call returns false with `pending` still true, and the
    // caller's `id` is left as it was.
    const bool ok = entries_.front()->request->GetMessageText(text);
    if (ok)
        id = UIRequestIdentifier(text);
    return ok;
}

void UIThreadOperationManager::WakePoster(Entry& entry, bool answered)
{
    std::lock_guard<std::mutex> lock(entry.mutex);
    if (answered)
        entry.answered = true;
    else
        entry.released = true;
    entry.answeredCondition.notify_all();
}

bool UIThreadOperationManager::AnswerRequest(const std::string& id, int value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty())
        return false;
    std::shared_ptr<Entry> entry = entries_.front();
    std::string text;
    // The text is asked for again rather than remembered, so a request must report the same text
    // both times. Requests with equal text share an identifier; the one at the front is answered.
    if (!entry->request->GetMessageText(text) || UIRequestIdentifier(text) != id)
        return false;
    entries_.pop_front();
    // The result is stored before the poster is woken, since the poster may read it as soon as
    // PostRequest returns.
    entry->request->SetResult(value);
    WakePoster(*entry, true);
    return true;
}

bool UIThreadOperationManager::PostRequest(const std::shared_ptr<UIOperation>& request, int owner)
{
    if (!request)
        return false;
    auto entry = std::make_shared<Entry>();
    entry->request = request;
    entry->owner = owner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(entry);
    }
    // The main thread answers between its turns of waiting: end the turn.
    ThreadUtils::WakeRunLoop();
    bool answered = false;
    {
        std::unique_lock<std::mutex> lock(entry->mutex);
        // The flags are set under this same mutex, so an answer that arrives before the wait
        // begins is seen by the predicate and not lost.
        entry->answeredCondition.wait(lock, [&] { return entry->answered || entry->released; });
        answered = entry->answered;
    }
    // The entry's mutex is let go first: the manager's mutex comes first in
    // the lock order.
    std::lock_guard<std::mutex> lock(mutex_);
    entry->posterWoke = true;
    entry->releasedCondition.notify_all();
    return answered;
}

bool UIThreadOperationManager::ReleaseThreadRequests(int owner)
{
    if (owner == 0)
        return false;
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto next = std::next(it);
        if ((*it)->owner == owner) {
            std::shared_ptr<Entry> entry = *it;
            entries_.erase(it);
            WakePoster(*entry, false);
            // Waiting lets go of the manager's mutex, which the poster needs to set posterWoke;
            // `entry` keeps the record alive although it has left the list.
            entry->releasedCondition.wait(lock, [&] { return entry->posterWoke; });
            // The list may have changed while the mutex was let go.
            next = entries_.begin();
        }
        it = next;
    }
    return true;
}

std::size_t UIThreadOperationManager::PendingCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

UIDriver::UIDriver(SetupApp* app) : app_(app) {}

bool UIDriver::HandleRequest(UIThreadOperationManager::UIOperation* request)
{
    if (!request)
        return false;
    return request->SetResult(0);
}

bool UIDriver::Run()
{
    return app_ ? app_->EnsureSession() : false;
}

bool UIDriver::ShowAlert(const std::string&, const std::string&)
{
    return false;
}

bool QARNUIRequest::SetResult(int value)
{
    result_ = value;
    return true;
}

UserInterfaceMessagePrompt::UserInterfaceMessagePrompt(int kind, int defaultButton, int buttons,
                                                       const std::string& text)
    : kind_(kind), defaultButton_(defaultButton), buttons_(buttons), lines_{text}
{
}

bool UserInterfaceMessagePrompt::Dispatch(UIProviderInterface* driver)
{
    auto* uiDriver = dynamic_cast<UIDriver*>(driver);
    if (!uiDriver)
        return false;
    return uiDriver->HandleRequest(this);
}

bool UserInterfaceMessagePrompt::GetMessageText(std::string&)
{
    return true;
}

namespace {

class DriverAlertSink : public StartupAlertSink {
public:
    explicit DriverAlertSink(UIDriver* driver) : driver_(driver) {}
    bool ShowAlert(const std::string& title, const std::string& body, const std::string&) override
    {
        return driver_->ShowAlert(title, body);
    }

private:
    UIDriver* driver_;
};

}  // namespace

int CheckSystemPrerequisites(UIDriver* driver, StartupFacts* facts)
{
    // The cast selects the overload that takes a sink; passing the null driver itself would call
    // this function again without end.
    if (!driver)
        return CheckSystemPrerequisites(static_cast<StartupAlertSink*>(nullptr), facts);
    DriverAlertSink sink(driver);
    return CheckSystemPrerequisites(&sink, facts);
}
