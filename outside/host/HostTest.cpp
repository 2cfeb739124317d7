/*
 * Scripts the user's side of modal calls: answers wait in one first-in, first-out queue per kind,
 * and each call that takes one is logged in a common list. A test has to queue its answers before
 * the code under test makes the call. One mutex guards queues and log, and it isn't recursive, so
 * no function here may call another while holding it. The remaining functions report live counts
 * and reset the host.
 */
#include "outside/host/HostTest.h"

#include <deque>
#include <map>
#include <mutex>

#include "outside/host/orvcore.h"
#include "outside/host/orvui_datatransfer.h"
#include "outside/host/orvui_ui.h"
#include "outside/host/orvui_utility.h"

namespace orvhost {

void ResetTheme();

namespace {

struct ModalState {
    std::mutex lock;
    std::map<std::string, std::deque<ModalAnswer>> answers;
    std::vector<ModalCall> calls;
};

ModalState& Modal()
{
    static ModalState state;
    return state;
}

}  // namespace

void QueueModalAnswer(const std::string& kind, const ModalAnswer& answer)
{
    std::lock_guard<std::mutex> g(Modal().lock);
    Modal().answers[kind].push_back(answer);
}

// With results 1 and 2 queued for a kind, three calls yield 1, 2 and then false with result 0.
bool TakeModalAnswer(const std::string& kind, const std::vector<std::string>& args, ModalAnswer& answer)
{
    std::lock_guard<std::mutex> g(Modal().lock);
    auto& queue = Modal().answers[kind];
    ModalCall call{kind, args, false, 0};
    // Clears whatever the caller's variable held, so a reused one can't pass off an old answer as
    // new.
    answer = ModalAnswer();
    if (!queue.empty()) {
        answer = queue.front();
        queue.pop_front();
        call.answered = true;
        call.result = answer.result;
    }
    Modal().calls.push_back(call);
    return call.answered;
}

// Returns a copy made under the lock, so the caller can walk it while further calls are recorded.
std::vector<ModalCall> ModalCalls()
{
    std::lock_guard<std::mutex> g(Modal().lock);
    return Modal().calls;
}

std::vector<ModalCall> ModalCalls(const std::string& kind)
{
    std::lock_guard<std::mutex> g(Modal().lock);
    std::vector<ModalCall> out;
    for (const auto& c : Modal().calls)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

std::size_t PendingModalAnswers(const std::string& kind)
{
    std::lock_guard<std::mutex> g(Modal().lock);
    // Uses find because operator[] would add an empty queue for a kind that was merely asked
    // about.
    auto it = Modal().answers.find(kind);
    return it == Modal().answers.end() ? 0 : it->second.size();
}

void ClearModalRecords()
{
    std::lock_guard<std::mutex> g(Modal().lock);
    Modal().answers.clear();
    Modal().calls.clear();
}

long LiveNodeCount()
{
    return static_cast<long>(orvui::ui::UI_Node::LiveNodeCount());
}
long LiveObjectCount()
{
    return orvcore::utility::RefCountedObject::LiveObjectCount();
}

void ResetHost()
{
    ClearModalRecords();
    ResetClipboard();
    ResetTheme();
    ResetResources();
    orvui::ui::UI_NodeManager::Get()->Reset();
    orvcore::config::Localizer::Get().Clear();
}

}  // namespace orvhost
