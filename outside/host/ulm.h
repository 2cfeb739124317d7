// Stand-in of the host's application shell "ulm": the running application
// (App) with its settings, resources, workspace and activation notifier; the
// messaging templates; command handlers and attachments; alerts; track views
// with overlays and trackers.
//
// Promises: at most one App exists at a time; App::GetApp() is null when none
// does. Tests create and destroy it. A Broadcaster never calls a listener that
// has stopped listening or been destroyed, and a listener never touches a
// destroyed broadcaster. Alerts take the answers queued for modal kind
// "Alert" and record each call.
#ifndef OUTSIDE_HOST_ULM_H
#define OUTSIDE_HOST_ULM_H

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "outside/host/orvcore.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_ui.h"
#include "outside/host/orvui_utility.h"

namespace orvworkspace {
namespace workspace {
class Workspace;
class WorkspaceManager;
}  // namespace workspace
}  // namespace orvworkspace

namespace ulm {
namespace messaging {

template <class M>
class Listener;

template <class M>
class Broadcaster {
public:
    Broadcaster() = default;
    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;
    ~Broadcaster()
    {
        for (Listener<M>* l : mListeners)
            l->Forget(this);
    }
    void AddListener(Listener<M>* l)
    {
        if (std::find(mListeners.begin(), mListeners.end(), l) == mListeners.end())
            mListeners.push_back(l);
    }
    void RemoveListener(Listener<M>* l)
    {
        mListeners.erase(std::remove(mListeners.begin(), mListeners.end(), l), mListeners.end());
    }
    // Delivers to every listener, in the order they subscribed.
    void Broadcast(const M& message)
    {
        std::vector<Listener<M>*> snapshot = mListeners;
        for (Listener<M>* l : snapshot)
            if (std::find(mListeners.begin(), mListeners.end(), l) != mListeners.end())
                l->ListenToMessage(message);
    }
    std::size_t ListenerCount() const { return mListeners.size(); }

private:
    std::vector<Listener<M>*> mListeners;
};

template <class M>
class Listener {
public:
    Listener() = default;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    virtual ~Listener() { StopListening(); }
    void ListenTo(Broadcaster<M>& b)
    {
        b.AddListener(this);
        if (std::find(mBroadcasters.begin(), mBroadcasters.end(), &b) == mBroadcasters.end())
            mBroadcasters.push_back(&b);
    }
    void StopListening()
    {
        for (Broadcaster<M>* b : mBroadcasters)
            b->RemoveListener(this);
        mBroadcasters.clear();
    }
    const std::vector<Broadcaster<M>*>& GetBroadcasters() const { return mBroadcasters; }
    virtual void ListenToMessage(const M& message) = 0;

private:
    friend class Broadcaster<M>;
    void Forget(Broadcaster<M>* b)
    {
        mBroadcasters.erase(std::remove(mBroadcasters.begin(), mBroadcasters.end(), b), mBroadcasters.end());
    }
    std::vector<Broadcaster<M>*> mBroadcasters;
};

}  // namespace messaging

namespace uisupport {

using orvcore::UTF16String;

// Something added to a command handler that sees commands before it.
class CmdAttachment {
public:
    virtual ~CmdAttachment() = default;
    virtual bool HandleCommand(int command) = 0;
    virtual bool CommandEnabled(int command, bool& enabled, bool& checked, UTF16String& text) = 0;
};

class UnifiedDispatchBase {
public:
    struct EnableOuts {
        bool enabled = false;
        bool checked = false;
        UTF16String text;
    };
};

// Funnels both questions into UnifiedDispatch: outs is null for an execution.
class UnifiedDispatchCmdAttachment : public CmdAttachment, public UnifiedDispatchBase {
public:
    virtual bool UnifiedDispatch(int command, EnableOuts* outs) = 0;
    bool HandleCommand(int command) override { return UnifiedDispatch(command, nullptr); }
    bool CommandEnabled(int command, bool& enabled, bool& checked, UTF16String& text) override;
};

class CommandHandlerBase {
public:
    virtual ~CommandHandlerBase() = default;
    // Sends the command through the running application's chain; every
    // command is recorded.
    static bool CallCommandChain(int command);
    static const std::vector<int>& GetCalledCommands();
    static void ClearCalledCommands();
};

// A link of the command chain: its attachments (in the order added), then
// itself, then its parent.
class CommandHandler : public CommandHandlerBase {
public:
    explicit CommandHandler(CommandHandler* parent = nullptr) : mParent(parent) {}
    ~CommandHandler() override;
    CommandHandler(const CommandHandler&) = delete;
    CommandHandler& operator=(const CommandHandler&) = delete;

    // Takes ownership.
    void AddAttachment(CmdAttachment* attachment);
    std::size_t GetAttachmentCount() const { return mAttachments.size(); }
    bool HandleCommand(int command);
    bool CommandEnabled(int command, bool& enabled, bool& checked, UTF16String& text);

protected:
    virtual bool DoHandleCommand(int) { return false; }
    virtual bool DoCommandEnabled(int, bool&, bool&, UTF16String&) { return false; }

private:
    CommandHandler* mParent;
    std::vector<std::unique_ptr<CmdAttachment>> mAttachments;
};

class Alert {
public:
    enum Icon { IconNone = 0, IconStop = 1, IconQuestion = 2, IconCaution = 3, IconNote = 4 };
    enum Type {
        TypeOk = 0,
        TypeOkCancel = 1,
        TypeAbortRetryIgnore = 2,
        TypeYesNoCancel = 3,
        TypeYesNo = 4,
        TypeRetryCancel = 5
    };
    enum Response {
        ResponseOk = 0,
        ResponseCancel = 1,
        ResponseAbort = 2,
        ResponseIgnore = 3,
        ResponseYes = 4,
        ResponseNo = 5,
        ResponseRetry = 6
    };
    // The queued answer's result is the response; unanswered: ResponseCancel
    // (ResponseOk for TypeOk, which has no other button).
    static Response Show(Type type, Icon icon, const UTF16String& first, const UTF16String& second,
                         orvui::ui::OS_Window* parent);
    static void ShowNote(const UTF16String& first, const UTF16String& second, orvui::ui::OS_Window* parent);
    static void ShowStop(const UTF16String& first, const UTF16String& second, orvui::ui::OS_Window* parent);
    static void ShowCaution(const UTF16String& first, const UTF16String& second, orvui::ui::OS_Window* parent);
};

}  // namespace uisupport

namespace app {

// 0: the application became active; 1: it became inactive.
class AppActivationMessage {
public:
    explicit AppActivationMessage(int status) : mStatus(status) {}
    int GetActivateStatus() const { return mStatus; }

private:
    int mStatus;
};

class AppBase {
public:
    AppBase();
    virtual ~AppBase();
    AppBase(const AppBase&) = delete;
    AppBase& operator=(const AppBase&) = delete;

    const orvui::utility::ResourceManager* GetAppResourceManager() const;
    const orvui::utility::DrawbotImageResourceCache* GetDrawbotImageCache() const;
    orvworkspace::workspace::Workspace* GetWorkspace() const { return mWorkspace.get(); }
    orvworkspace::workspace::WorkspaceManager* GetWorkspaceManager() const { return mWorkspaceManager.get(); }
    orvcore::proplist::PropList& GetAppSettings() { return mSettings; }
    messaging::Broadcaster<AppActivationMessage>& GetAppActivationNotifier() { return mActivation; }
    virtual void EndEventLoop() { mLoopEnded = true; }
    bool EventLoopEnded() const { return mLoopEnded; }

    // The host side: the application becomes active or inactive.
    void SetActive(bool active);

private:
    std::unique_ptr<orvworkspace::workspace::WorkspaceManager> mWorkspaceManager;
    std::unique_ptr<orvworkspace::workspace::Workspace> mWorkspace;
    orvcore::proplist::PropList mSettings;
    messaging::Broadcaster<AppActivationMessage> mActivation;
    bool mLoopEnded = false;
};

// The running application. Constructing one while another exists raises
// std::logic_error.
class App : public AppBase, public uisupport::CommandHandler {
public:
    App();
    ~App() override;
    static App* GetApp();
};

}  // namespace app

namespace utility {
const orvui::utility::ResourceManager* GetResourceManager();
const orvui::utility::DrawbotImageResourceCache* GetDrawbotImageCache();
}  // namespace utility

namespace trackview {

using PointF = orvcore::geom::PointT<float>;
using RectF = orvcore::geom::RectT<float>;

class PlatformView {
public:
    virtual ~PlatformView() = default;
};

class ORVPlatformView : public PlatformView {
public:
    void UpdateNow() { ++mUpdates; }
    void Invalidate(const RectF& rect) { mInvalidated.push_back(rect); }
    int GetUpdateCount() const { return mUpdates; }
    const std::vector<RectF>& GetInvalidated() const { return mInvalidated; }

private:
    int mUpdates = 0;
    std::vector<RectF> mInvalidated;
};

class Theme {};
class DragDropInterface {};
class TrackView;

// Follows one mouse drag.
class Tracker {
public:
    Tracker(TrackView* view, bool autoScroll, bool checkExit)
        : mView(view), mAutoScroll(autoScroll), mCheckExit(checkExit)
    {
    }
    virtual ~Tracker() = default;
    virtual void BeginTracking(unsigned modifiers, const PointF& point, bool flag);
    virtual void ContinueTracking(unsigned modifiers, const PointF& point);
    virtual void EndTracking(unsigned modifiers, const PointF& point, bool flag);
    virtual bool DoCursor(unsigned, const PointF&) { return false; }
    virtual void ScrollIfNeeded(const PointF&) {}
    virtual bool CheckForExit() { return false; }
    TrackView* GetTrackView() const { return mView; }

private:
    TrackView* mView;
    bool mAutoScroll, mCheckExit;
};

// A layer drawn over a track view.
class Overlay {
public:
    Overlay(int layerType, int state) : mLayerType(layerType), mState(state) {}
    virtual ~Overlay() = default;
    virtual void DoImageRect(const RectF&, orvui::drawbot::Drawbot*, const Theme*) const {}
    virtual bool DoDoubleClick(unsigned, const PointF&) { return false; }
    virtual bool DoContextMenu(const PointF&, orvui::ui::UI_Node*) { return false; }
    virtual std::unique_ptr<Tracker> DoAcquireTracker(const PointF&, bool, DragDropInterface*) { return nullptr; }
    virtual bool DoKeyEvent(const orvui::ui::KeyboardEvent&) { return false; }
    virtual bool DoTimerEvent(int) { return false; }
    virtual void DoGainedKeyFocus() {}
    virtual void DoLostKeyFocus() {}
    virtual void DoViewActivation(bool) {}
    virtual void DoViewPortResized(const RectF&) {}
    virtual void MouseExitEvent() {}
    virtual bool DoWantsDragDropEvents() const { return false; }
    virtual void SetState(int state) { mState = state; }
    int GetState() const { return mState; }
    int GetLayerType() const { return mLayerType; }

private:
    int mLayerType;
    int mState;
};

// A view of time-based data: its data range maps linearly onto its data area.
class TrackView {
public:
    TrackView(const RectF& dataArea, const RectF& dataRange);
    RectF DataArea() const { return mArea; }
    void DataToLocal(PointF& point) const;
    void DataToLocal(RectF& rect) const;
    PlatformView* GetPlatformView() const { return mPlatformView.get(); }
    void SetPlatformView(std::unique_ptr<PlatformView> view) { mPlatformView = std::move(view); }

    // The host side. Overlays are not owned.
    void AddOverlay(Overlay* overlay) { mOverlays.push_back(overlay); }
    void RemoveOverlay(Overlay* overlay);
    void DrawOverlays(orvui::drawbot::Drawbot* drawbot, const Theme* theme) const;
    bool DoubleClick(unsigned modifiers, const PointF& point);
    bool ContextMenu(const PointF& point, orvui::ui::UI_Node* node);
    // A drag from `from` to `to` in `steps` moves: the first overlay that
    // hands out a tracker gets it; true when one did. The tracker is deleted
    // at the end of the drag.
    bool Drag(unsigned modifiers, const PointF& from, const PointF& to, int steps);

private:
    RectF mArea;
    RectF mRange;
    std::unique_ptr<PlatformView> mPlatformView;
    std::vector<Overlay*> mOverlays;
};

}  // namespace trackview
}  // namespace ulm

#endif
