/*
 * Runs the host application's shell: it routes commands, asks alerts, tracks the one running
 * application and feeds mouse input to overlays. A command enters through CallCommandChain, which
 * records it and hands it to the current App; from there it climbs from attachments to the handler
 * to its parent until one returns true. Alerts never wait for a user, since their result comes
 * from a queue of prepared answers. The command record and the App pointer are process-wide state,
 * so the record outlives an App and lasts until it is cleared.
 */
#include "outside/host/ulm.h"

#include <stdexcept>

#include "outside/host/HostTest.h"
#include "outside/host/orvworkspace.h"

namespace ulm {
namespace uisupport {

namespace {
// The list is a function-local static, so it is built on first use and does not depend on the
// initialization order of other globals.
std::vector<int>& Called()
{
    static std::vector<int> called;
    return called;
}
}  // namespace

// Packs the three references into one EnableOuts, whose non-null address tells UnifiedDispatch
// that this is a state query and not an execution.
bool UnifiedDispatchCmdAttachment::CommandEnabled(int command, bool& enabled, bool& checked, UTF16String& text)
{
    EnableOuts outs;
    outs.enabled = enabled;
    outs.checked = checked;
    outs.text = text;
    // Results are copied back only on success, so after a refusal the next link in the chain still
    // sees the caller's original values.
    if (!UnifiedDispatch(command, &outs))
        return false;
    enabled = outs.enabled;
    checked = outs.checked;
    text = outs.text;
    return true;
}

bool CommandHandlerBase::CallCommandChain(int command)
{
    // Recorded before the application is looked up, so a command is listed even when no App exists
    // or nobody handles it.
    Called().push_back(command);
    app::App* a = app::App::GetApp();
    return a && a->HandleCommand(command);
}

const std::vector<int>& CommandHandlerBase::GetCalledCommands()
{
    return Called();
}
void CommandHandlerBase::ClearCalledCommands()
{
    Called().clear();
}

CommandHandler::~CommandHandler() = default;

void CommandHandler::AddAttachment(CmdAttachment* attachment)
{
    if (attachment)
        mAttachments.emplace_back(attachment);
}

bool CommandHandler::HandleCommand(int command)
{
    for (auto& a : mAttachments)
        if (a->HandleCommand(command))
            return true;
    if (DoHandleCommand(command))
        return true;
    return mParent && mParent->HandleCommand(command);
}

// Asks in the same order as HandleCommand, so the link that claims a command here is normally the
// one that would execute it.
bool CommandHandler::CommandEnabled(int command, bool& enabled, bool& checked, UTF16String& text)
{
    for (auto& a : mAttachments)
        if (a->CommandEnabled(command, enabled, checked, text))
            return true;
    if (DoCommandEnabled(command, enabled, checked, text))
        return true;
    return mParent && mParent->CommandEnabled(command, enabled, checked, text);
}

namespace {

// Shared path of the alert calls: the arguments are turned into text for the modal queue, with the
// parent window reduced to whether there is one. Returns `unanswered` when no answer could be
// taken.
int AskAlert(const char* what, int type, int icon, const UTF16String& first, const UTF16String& second,
             orvui::ui::OS_Window* parent, int unanswered)
{
    std::vector<std::string> args{what,
                                  std::to_string(type),
                                  std::to_string(icon),
                                  orvcore::utility::ToStdString(first),
                                  orvcore::utility::ToStdString(second),
                                  parent ? "parent" : "no parent"};
    orvhost::ModalAnswer answer;
    if (!orvhost::TakeModalAnswer(orvhost::kAlert, args, answer))
        return unanswered;
    return answer.result;
}

}  // namespace

Alert::Response Alert::Show(Type type, Icon icon, const UTF16String& first, const UTF16String& second,
                            orvui::ui::OS_Window* parent)
{
    // The queued number is cast without a range check, so it should be one of the Response values.
    // With nothing queued, TypeOk gives 0 and TypeYesNo gives 1.
    return static_cast<Response>(
        AskAlert("Show", type, icon, first, second, parent, type == TypeOk ? ResponseOk : ResponseCancel));
}

void Alert::ShowNote(const UTF16String& first, const UTF16String& second, orvui::ui::OS_Window* parent)
{
    AskAlert("ShowNote", TypeOk, IconNote, first, second, parent, ResponseOk);
}

void Alert::ShowStop(const UTF16String& first, const UTF16String& second, orvui::ui::OS_Window* parent)
{
    AskAlert("ShowStop", TypeOk, IconStop, first, second, parent, ResponseOk);
}

void Alert::ShowCaution(const UTF16String& first, const UTF16String& second, orvui::ui::OS_Window* parent)
{
    AskAlert("ShowCaution", TypeOk, IconCaution, first, second, parent, ResponseOk);
}

}  // namespace uisupport

namespace app {

namespace {
App* sApp = nullptr;
}

// Defined here because the header only forward-declares the workspace classes, and make_unique and
// the unique_ptr destructors need the complete types.
AppBase::AppBase()
    : mWorkspaceManager(std::make_unique<orvworkspace::workspace::WorkspaceManager>()),
      mWorkspace(std::make_unique<orvworkspace::workspace::Workspace>())
{
}

AppBase::~AppBase() = default;

const orvui::utility::ResourceManager* AppBase::GetAppResourceManager() const
{
    return &orvui::utility::ResourceManager::Named("app_resources");
}

const orvui::utility::DrawbotImageResourceCache* AppBase::GetDrawbotImageCache() const
{
    return &orvui::utility::DrawbotImageResourceCache::Named("app_resources");
}

void AppBase::SetActive(bool active)
{
    // The status runs opposite to the flag: SetActive(true) broadcasts 0 and SetActive(false)
    // broadcasts 1.
    mActivation.Broadcast(AppActivationMessage(active ? 0 : 1));
}

App::App()
{
    // Throwing here leaves sApp on the first application; the destructor of the failed object does
    // not run, so it cannot clear the pointer.
    if (sApp)
        throw std::logic_error("an application is running already");
    sApp = this;
}

// This body runs before the base destructors, so GetApp() is already null while the attachments
// are being destroyed.
App::~App()
{
    if (sApp == this)
        sApp = nullptr;
}

App* App::GetApp()
{
    return sApp;
}

}  // namespace app

namespace utility {

const orvui::utility::ResourceManager* GetResourceManager()
{
    return &orvui::utility::ResourceManager::Named("ulm_resources");
}

const orvui::utility::DrawbotImageResourceCache* GetDrawbotImageCache()
{
    return &orvui::utility::DrawbotImageResourceCache::Named("ulm_resources");
}

}  // namespace utility

namespace trackview {

void Tracker::BeginTracking(unsigned, const PointF&, bool) {}
void Tracker::ContinueTracking(unsigned, const PointF&) {}
void Tracker::EndTracking(unsigned, const PointF&, bool) {}

TrackView::TrackView(const RectF& dataArea, const RectF& dataRange)
    : mArea(dataArea), mRange(dataRange), mPlatformView(std::make_unique<ORVPlatformView>())
{
}

// Scales the offset from the range's origin and adds the area's origin. With a range of left 0,
// width 10 and an area of left 100, width 200, x = 5 becomes 100 + 5 * 20 = 200. A zero-sized
// range uses scale 1 to avoid dividing by zero, and points outside the range are not clamped.
void TrackView::DataToLocal(PointF& point) const
{
    float sx = mRange.width != 0 ? mArea.width / mRange.width : 1;
    float sy = mRange.height != 0 ? mArea.height / mRange.height : 1;
    point.x = mArea.left + (point.x - mRange.left) * sx;
    point.y = mArea.top + (point.y - mRange.top) * sy;
}

void TrackView::DataToLocal(RectF& rect) const
{
    PointF a(rect.left, rect.top), b(rect.Right(), rect.Bottom());
    DataToLocal(a);
    DataToLocal(b);
    rect = RectF(a.x, a.y, b.x - a.x, b.y - a.y);
}

void TrackView::RemoveOverlay(Overlay* overlay)
{
    // Drops every occurrence, since AddOverlay does not check for duplicates; an unknown pointer
    // changes nothing.
    mOverlays.erase(std::remove(mOverlays.begin(), mOverlays.end(), overlay), mOverlays.end());
}

void TrackView::DrawOverlays(orvui::drawbot::Drawbot* drawbot, const Theme* theme) const
{
    for (Overlay* o : mOverlays)
        o->DoImageRect(mArea, drawbot, theme);
}

bool TrackView::DoubleClick(unsigned modifiers, const PointF& point)
{
    // Loops over a copy so that an overlay may add or remove overlays from its handler. One
    // removed meanwhile is still asked, so it has to stay alive until the loop ends.
    for (Overlay* o : std::vector<Overlay*>(mOverlays))
        if (o->DoDoubleClick(modifiers, point))
            return true;
    return false;
}

bool TrackView::ContextMenu(const PointF& point, orvui::ui::UI_Node* node)
{
    for (Overlay* o : std::vector<Overlay*>(mOverlays))
        if (o->DoContextMenu(point, node))
            return true;
    return false;
}

bool TrackView::Drag(unsigned modifiers, const PointF& from, const PointF& to, int steps)
{
    // Declared before the tracker so that it outlives it; a tracker may keep this pointer for the
    // whole drag.
    DragDropInterface dnd;
    for (Overlay* o : std::vector<Overlay*>(mOverlays)) {
        std::unique_ptr<Tracker> tracker = o->DoAcquireTracker(from, false, &dnd);
        if (!tracker)
            continue;
        tracker->BeginTracking(modifiers, from, true);
        // Visits only the points strictly between the ends: with steps = 4, t is 0.25, 0.5 and
        // 0.75, and EndTracking then gets `to` itself. With steps of 1 or less there are no moves
        // and no division.
        for (int i = 1; i < steps; ++i) {
            float t = static_cast<float>(i) / static_cast<float>(steps);
            PointF p(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
            tracker->DoCursor(modifiers, p);
            tracker->ContinueTracking(modifiers, p);
        }
        tracker->EndTracking(modifiers, to, true);
        return true;
    }
    return false;
}

}  // namespace trackview
}  // namespace ulm
