/*
 * Keeps a tree of counted user-interface nodes in memory and drives it by explicit calls instead
 * of a running event loop. Containers own their children by counted reference, while a child
 * points back to its parent by plain pointer. Events enter through the node manager, which prefers
 * the active input capture and otherwise passes them to nodes, where installed hooks run before
 * the node's own handling. Drawing goes down the tree, each child being drawn with the surface
 * moved to its frame. Focus, active window, capture, clock, live-node list and theme are shared by
 * the whole process.
 */
#include "outside/host/orvui_ui.h"

#include <algorithm>
#include <limits>

#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_utility.h"

namespace orvui {
namespace ui {

// The header's extern declaration gives this const pointer external linkage; without it the
// pointer would be private to this translation unit.
const char* const kInvalidTypeConversion = "$$$/orvcore/utility/Error/InvalidTypeConversion=Invalid type conversion.";

namespace {

// Oldest first; each node keeps its place so that leaving is O(1). Never
// destroyed: nodes released by other objects' destructors at exit still
// leave it.
std::list<UI_Node*>& Live()
{
    static auto* nodes = new std::list<UI_Node*>;
    return *nodes;
}

std::atomic<bool> sCallLogging{true};

// A counted reference when the node is counted already; a node that nobody
// holds yet is not taken (taking it would delete it on release).
boost::intrusive_ptr<UI_Node> Hold(UI_Node* n)
{
    return n && n->GetRefCount() > 0 ? boost::intrusive_ptr<UI_Node>(n) : boost::intrusive_ptr<UI_Node>();
}

// Climbs the parent pointers from the node, so the cost is its depth. ChildPushBack uses it to
// refuse cycles, UI_HasKeyboardFocus to find a focused descendant.
bool IsAncestorOrSelf(const UI_Node* candidate, const UI_Node* node)
{
    for (const UI_Node* n = node; n; n = n->UI_GetParentNode())
        if (n == candidate)
            return true;
    return false;
}

}  // namespace

OS_Event OS_Event::GetCurrentEvent()
{
    return UI_NodeManager::Get()->mCurrentEvent;
}

// ---- container ----

UI_Container::~UI_Container()
{
    // A child may outlive its parent through other owners, so its plain back pointer is cleared
    // here, before the list releases its references.
    for (auto& c : mChildren)
        if (c->mParent == mOwner)
            c->mParent = nullptr;
}

// Appending a node that is already in this container takes it out first, so it ends up last and is
// not listed twice.
bool UI_Container::ChildPushBack(const boost::intrusive_ptr<UI_Node>& child)
{
    mOwner->Record("ChildPushBack", child ? child->UI_GetClassName() : "null");
    if (!child || IsAncestorOrSelf(child.get(), mOwner))
        return false;
    boost::intrusive_ptr<UI_Node> keep(child);
    if (UI_Node* old = child->mParent) {
        // Every parent is a UI_Node and so a UI_Container; the cast reaches the private child list
        // of another container.
        auto& list = static_cast<UI_Container*>(old)->mChildren;
        list.erase(std::find(list.begin(), list.end(), child));
    }
    mChildren.push_back(child);
    child->mParent = mOwner;
    return true;
}

bool UI_Container::ChildRemove(const boost::intrusive_ptr<UI_Node>& child)
{
    mOwner->Record("ChildRemove", child ? child->UI_GetClassName() : "null");
    auto it = std::find(mChildren.begin(), mChildren.end(), child);
    if (!child || it == mChildren.end())
        return false;
    boost::intrusive_ptr<UI_Node> keep(child);
    mChildren.erase(it);
    child->mParent = nullptr;
    return true;
}

// The sign is tested before the cast to an unsigned type, where a negative position would turn
// into a huge one.
boost::intrusive_ptr<UI_Node> UI_Container::ChildGet(int position) const
{
    if (position < 0 || static_cast<std::size_t>(position) >= mChildren.size())
        return boost::intrusive_ptr<UI_Node>();
    return mChildren[position];
}

// The target is the position in the finished list, because the child is taken out before it is put
// back. With A B C D, moving 0 to 2 leaves B C D after the erase and gives B C A D.
bool UI_Container::ChildMove(int from, int to)
{
    mOwner->Record("ChildMove", from, to);
    int n = static_cast<int>(mChildren.size());
    if (from < 0 || to < 0 || from >= n || to >= n)
        return false;
    // This copy keeps the child alive between the erase and the insert, when the list may have
    // held its last reference.
    boost::intrusive_ptr<UI_Node> c = mChildren[from];
    mChildren.erase(mChildren.begin() + from);
    mChildren.insert(mChildren.begin() + to, c);
    return true;
}

bool UI_Container::ChildSwapOrder(int a, int b)
{
    mOwner->Record("ChildSwapOrder", a, b);
    int n = static_cast<int>(mChildren.size());
    if (a < 0 || b < 0 || a >= n || b >= n)
        return false;
    std::swap(mChildren[a], mChildren[b]);
    return true;
}

// The list is emptied by the swap before any child is released, so code run by a child's
// destructor finds this container already empty. Children that have other owners live on without a
// parent.
void UI_Container::DeleteChildren()
{
    mOwner->Record("DeleteChildren");
    ChildList old;
    old.swap(mChildren);
    for (auto& c : old)
        c->mParent = nullptr;
}

// ---- node ----

UI_Node::UI_Node() : UI_Container(this), mLive(Live().insert(Live().end(), this)) {}

// Removes the plain pointers that the live-node list and the focus hold to this node; neither of
// them keeps a node alive.
UI_Node::~UI_Node()
{
    Live().erase(mLive);
    UI_NodeManager* m = UI_NodeManager::Get();
    if (m->mFocus == this)
        m->mFocus = nullptr;
}

std::vector<UI_Node*> UI_Node::LiveNodes()
{
    return std::vector<UI_Node*>(Live().begin(), Live().end());
}

std::size_t UI_Node::LiveNodeCount()
{
    return Live().size();
}

bool UI_Node::CallLogging()
{
    // Relaxed order is enough because the flag stands alone and guards no other data.
    return sCallLogging.load(std::memory_order_relaxed);
}
void UI_Node::SetCallLogging(bool on)
{
    sCallLogging = on;
}

std::string UI_Node::LogText(const RectF& r)
{
    return LogText(r.left) + " " + LogText(r.top) + " " + LogText(r.width) + " " + LogText(r.height);
}

std::string UI_Node::LogText(const RectI& r)
{
    return LogText(r.left) + " " + LogText(r.top) + " " + LogText(r.width) + " " + LogText(r.height);
}

std::string UI_Node::LogText(const PointF& p)
{
    return LogText(p.x) + " " + LogText(p.y);
}

// Only the topmost ancestor is tested, so a tree whose top is not an OS_Window has no root node in
// this sense, however deep it is.
UI_Node* UI_Node::UI_GetRootNode() const
{
    const UI_Node* n = this;
    while (n->mParent)
        n = n->mParent;
    return dynamic_cast<const OS_Window*>(n) ? const_cast<UI_Node*>(n) : nullptr;
}

int UI_Node::UI_GetIndex() const
{
    if (!mParent)
        return -1;
    int i = 0;
    for (auto it = mParent->ChildBegin(); it != mParent->ChildEnd(); ++it, ++i)
        if (it->get() == this)
            return i;
    return -1;
}

void UI_Node::UI_SetNodeID(const UTF8String& id)
{
    Record("UI_SetNodeID", id);
    mNodeID = id;
}

RectF UI_Node::UI_GetLocalRectF(bool inParent) const
{
    return inParent ? mFrame : RectF(0, 0, mFrame.width, mFrame.height);
}

// The casts cut each number toward zero and do not round: 10.7 becomes 10 and -0.5 becomes 0.
RectI UI_Node::UI_GetLocalRect(bool inParent) const
{
    RectF r = UI_GetLocalRectF(inParent);
    return RectI(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.width),
                 static_cast<int>(r.height));
}

// The new frame is stored before UI_SizeChanged runs, so a size hook that reads the frame sees the
// new one. A pure move, with equal width and height, calls no size hook.
void UI_Node::UI_SetLocalRectF(const RectF& frame)
{
    Record("UI_SetLocalRectF", frame);
    bool resized = frame.width != mFrame.width || frame.height != mFrame.height;
    mFrame = frame;
    if (resized)
        UI_SizeChanged(RectF(0, 0, frame.width, frame.height));
}

// Adds up the offsets from this node to the top of its tree. A window contributes the position of
// its structure rectangle instead of its frame. With a node at (5, 7) in a window at (100, 200),
// the point (1, 2) becomes (106, 209).
PointF UI_Node::UI_LocalToGlobalF(const PointF& p) const
{
    PointF q = p;
    for (const UI_Node* n = this; n; n = n->mParent) {
        if (auto* w = dynamic_cast<const OS_Window*>(n)) {
            q.x += static_cast<float>(w->UI_GetGlobalStructureRect().left);
            q.y += static_cast<float>(w->UI_GetGlobalStructureRect().top);
        } else {
            q.x += n->mFrame.left;
            q.y += n->mFrame.top;
        }
    }
    return q;
}

RectF UI_Node::UI_LocalToGlobalF(const RectF& r) const
{
    PointF o = UI_LocalToGlobalF(PointF(r.left, r.top));
    return RectF(o.x, o.y, r.width, r.height);
}

// Nodes are only shifted, not scaled or turned, so subtracting the global position of the local
// origin undoes UI_LocalToGlobalF. For an origin at (105, 207), the point (106, 209) comes back as
// (1, 2).
PointF UI_Node::UI_GlobalToLocalF(const PointF& p) const
{
    PointF origin = UI_LocalToGlobalF(PointF(0, 0));
    return PointF(p.x - origin.x, p.y - origin.y);
}

RectF UI_Node::UI_GlobalToLocalF(const RectF& r) const
{
    PointF o = UI_GlobalToLocalF(PointF(r.left, r.top));
    return RectF(o.x, o.y, r.width, r.height);
}

void UI_Node::UI_Show(bool show)
{
    Record("UI_Show", show);
    mShown = show;
}

void UI_Node::UI_SetDisabled(bool disabled)
{
    Record("UI_SetDisabled", disabled);
    mDisabled = disabled;
}

void UI_Node::UI_SetClipToSelfEnabled(bool clip)
{
    Record("UI_SetClipToSelfEnabled", clip);
    mClipToSelf = clip;
}

// Only logs the request; nothing is drawn from here. A null rectangle is logged as the text "all".
void UI_Node::UI_Invalidate(const RectF* rect, unsigned flags)
{
    if (rect)
        Record("UI_Invalidate", *rect, flags);
    else
        Record("UI_Invalidate", "all", flags);
}

void UI_Node::UI_UpdateNow(unsigned flags)
{
    Record("UI_UpdateNow", flags);
}

// Asking again while this node has the focus calls its own hooks once more, but no losing hooks,
// since no other node loses it.
bool UI_Node::UI_GainKeyboardFocus(int reason)
{
    Record("UI_GainKeyboardFocus", reason);
    if (!mShown || mDisabled)
        return false;
    UI_NodeManager* m = UI_NodeManager::Get();
    // Keeps the losing node alive while its hooks run, because one of them may drop its last
    // owner.
    boost::intrusive_ptr<UI_Node> old = Hold(m->mFocus);
    UI_Node* oldRaw = m->mFocus;
    // The focus moves before any hook is called, so hooks of both nodes already see this node as
    // the focused one.
    m->mFocus = this;
    // Hooks are called from a copy of the list, so a hook may install another one without
    // upsetting the loop; the added hook is first called at a later focus change.
    if (oldRaw && oldRaw != this)
        for (auto hooks = oldRaw->mFocusHooks; auto& h : hooks)
            if (h && *h)
                (*h)(oldRaw, reason);
    for (auto hooks = mFocusHooks; auto& h : hooks)
        if (h && *h)
            (*h)(this, reason);
    return true;
}

bool UI_Node::UI_HasKeyboardFocus(bool includeDescendants) const
{
    UI_Node* f = UI_NodeManager::Get()->mFocus;
    if (f == this)
        return true;
    return includeDescendants && f && IsAncestorOrSelf(this, f);
}

void UI_Node::UI_SetToolTip(const UTF16String& text, int width)
{
    Record("UI_SetToolTip", text, width);
    mToolTip = text;
    mToolTipWidth = width;
}

const drawbot::SupplierInterface* UI_Node::UI_GetDrawSupplier() const
{
    for (const UI_Node* n = this; n; n = n->mParent)
        if (n->mSupplier)
            return n->mSupplier;
    return nullptr;
}

void UI_Node::UI_SetStateFlags(unsigned flags)
{
    Record("UI_SetStateFlags", flags);
    mStateFlags |= flags;
}

// Installing an identifier that is already in use replaces that timer and starts its period
// afresh. At clock time 2, a timer of 0.5 seconds falls due first at 2.5.
void UI_Node::UI_InstallTimer(float seconds, int id)
{
    Record("UI_InstallTimer", seconds, id);
    // The lower bound keeps the interval above zero. With a zero interval the due time would not
    // move on, and AdvanceTime would pick the same timer again and again.
    double interval = std::max(0.001, static_cast<double>(seconds));
    mTimers[id] = Timer{interval, UI_NodeManager::Get()->Now() + interval};
}

void UI_Node::UI_RemoveTimer(int id, bool flag)
{
    Record("UI_RemoveTimer", id, flag);
    mTimers.erase(id);
}

std::vector<int> UI_Node::UI_GetTimerIDs() const
{
    std::vector<int> ids;
    for (const auto& [id, t] : mTimers)
        ids.push_back(id);
    return ids;
}

void UI_Node::UI_InstallTimerNotifyFunction(const boost::shared_ptr<TimerNotifyFunction>& hook)
{
    Record("UI_InstallTimerNotifyFunction");
    if (!hook)
        return;
    // Two pointers of which neither orders before the other share one owner. This finds a repeated
    // hook without locking the weak pointer, and an expired entry does not match a live hook.
    for (const auto& w : mTimerHooks)
        if (!w.owner_before(hook) && !hook.owner_before(w))
            return;
    mTimerHooks.push_back(hook);
}

// All live hooks are called even after one has answered true. Expired entries are removed only
// after the round, and hooks installed during it wait for the next firing.
bool UI_Node::UI_DoTimerNotify(int id)
{
    // Each hook is locked just before its call, so a hook whose owner let go
    // during an earlier call of this firing is not called.
    bool any = false;
    std::vector<boost::weak_ptr<TimerNotifyFunction>> hooks = mTimerHooks;
    for (const auto& w : hooks)
        if (auto h = w.lock(); h && *h && (*h)(id))
            any = true;
    mTimerHooks.erase(std::remove_if(mTimerHooks.begin(), mTimerHooks.end(),
                                     [](const boost::weak_ptr<TimerNotifyFunction>& w) { return w.expired(); }),
                      mTimerHooks.end());
    return any;
}

// Repeated hooks are not filtered out, unlike timer hooks: the same hook installed twice is called
// twice for each change of size.
void UI_Node::UI_InstallSizeChangedNotifyFunction(const boost::shared_ptr<SizeChangedFunction>& hook)
{
    Record("UI_InstallSizeChangedNotifyFunction");
    if (hook)
        mSizeHooks.push_back(hook);
}

// There is one place for this hook, so a new one replaces the old one and a null pointer removes
// it. The other UI_SetCustom functions work the same way.
void UI_Node::UI_SetCustomPreMouseEventFunction(const boost::shared_ptr<MouseEventFunction>& hook)
{
    Record("UI_SetCustomPreMouseEventFunction");
    mPreMouseHook = hook;
}

void UI_Node::UI_SetCustomMouseEventFunction(const boost::shared_ptr<MouseEventFunction>& hook)
{
    Record("UI_SetCustomMouseEventFunction");
    mMouseHook = hook;
}

void UI_Node::UI_SetCustomKeyboardEventFunction(const boost::shared_ptr<KeyboardEventFunction>& hook)
{
    Record("UI_SetCustomKeyboardEventFunction");
    mKeyboardHook = hook;
}

void UI_Node::UI_SetCustomDoCursorFunction(const boost::shared_ptr<DoCursorFunction>& hook)
{
    Record("UI_SetCustomDoCursorFunction");
    mCursorHook = hook;
}

void UI_Node::UI_SetCustomDrawFunction(const boost::shared_ptr<DrawFunction>& hook)
{
    Record("UI_SetCustomDrawFunction");
    mDrawHook = hook;
}

void UI_Node::InstallFocusChangedFunction(const boost::shared_ptr<FocusChangedFunction>& hook)
{
    Record("InstallFocusChangedFunction");
    if (hook)
        mFocusHooks.push_back(hook);
}

// For timers only hooks whose owner still exists are counted, even if expired entries are still
// stored. A null or unknown kind gives 0.
std::size_t UI_Node::UI_HookCount(const char* kind) const
{
    std::string k(kind ? kind : "");
    if (k == "timer") {
        std::size_t n = 0;
        for (const auto& w : mTimerHooks)
            n += w.expired() ? 0 : 1;
        return n;
    }
    if (k == "size")
        return mSizeHooks.size();
    if (k == "preMouse")
        return mPreMouseHook ? 1 : 0;
    if (k == "mouse")
        return mMouseHook ? 1 : 0;
    if (k == "keyboard")
        return mKeyboardHook ? 1 : 0;
    if (k == "cursor")
        return mCursorHook ? 1 : 0;
    if (k == "draw")
        return mDrawHook ? 1 : 0;
    if (k == "focus")
        return mFocusHooks.size();
    return 0;
}

bool UI_Node::UI_DoMouseEvent(UI_Node*, const MouseEvent&)
{
    return false;
}
bool UI_Node::UI_DoKeyboardEvent(UI_Node*, const KeyboardEvent&)
{
    return false;
}
bool UI_Node::UI_DoCursor(const PointF&, unsigned char)
{
    return false;
}

// A subclass that overrides this must call it as well, or the installed size hooks are not run.
void UI_Node::UI_SizeChanged(const RectF&)
{
    for (auto hooks = mSizeHooks; auto& h : hooks)
        if (h && *h)
            (*h)();
}

void UI_Node::UI_Draw(drawbot::Drawbot* drawbot) const
{
    // The copy holds a reference to each child, so a draw hook may change the child list without
    // breaking the loop or freeing a child yet to be drawn.
    ChildList children(ChildBegin(), ChildEnd());
    for (const auto& c : children)
        UI_DispatchDrawToChild(c, drawbot);
}

// The push and pop around the child confine its shift to that child, so the next sibling starts
// again from this node's coordinates. Without a surface the child is not drawn at all.
void UI_Node::UI_DispatchDrawToChild(const boost::intrusive_ptr<UI_Node>& child, drawbot::Drawbot* drawbot) const
{
    if (!child || !drawbot || !drawbot->GetSurface())
        return;
    drawbot::SurfaceInterface* s = drawbot->GetSurface();
    s->PushStateStack();
    drawbot::MatrixF m;
    // Row 2 of the matrix carries the shift, which lets the child draw with its own top left
    // corner at (0, 0).
    m(2, 0) = child->mFrame.left;
    m(2, 1) = child->mFrame.top;
    s->Transform(m);
    child->DispatchDraw(drawbot);
    s->PopStateStack();
}

void UI_Node::UI_ClipOSControls(drawbot::Drawbot*) const
{
    Record("UI_ClipOSControls");
}

// Being disabled stops only the node's own handling: both hooks still see the event. A hook claims
// it by returning true or by setting the flag, and then nothing later in the chain is asked.
bool UI_Node::DispatchMouseEvent(const MouseEvent& event)
{
    Record("DispatchMouseEvent", event.GetAction(), event.GetButton(), event.GetPosition());
    // The local pointer keeps the hook alive during its call, even if the hook replaces or removes
    // itself on the node.
    if (auto h = mPreMouseHook; h && *h) {
        bool handled = false;
        if ((*h)(this, event, handled) || handled)
            return true;
    }
    if (auto h = mMouseHook; h && *h) {
        bool handled = false;
        if ((*h)(this, event, handled) || handled)
            return true;
    }
    if (mDisabled)
        return false;
    return UI_DoMouseEvent(this, event);
}

bool UI_Node::DispatchKeyboardEvent(const KeyboardEvent& event)
{
    // The first character is logged as a number, so a key press of A shows up as 65, and an event
    // without characters as 0.
    Record("DispatchKeyboardEvent", event.GetAction(), event.GetCharacter(0));
    if (auto h = mKeyboardHook; h && *h) {
        bool handled = false;
        if ((*h)(this, event, handled) || handled)
            return true;
    }
    if (mDisabled)
        return false;
    return UI_DoKeyboardEvent(this, event);
}

// The disabled state is not looked at here, so a disabled node can still answer for the cursor.
bool UI_Node::DispatchCursor(const PointF& point, unsigned char flags)
{
    // The flags are widened because an unsigned char would be written to the log as a character,
    // not as a number.
    Record("DispatchCursor", point, static_cast<unsigned>(flags));
    if (auto h = mCursorHook; h && *h) {
        bool handled = false;
        if ((*h)(this, point, flags, handled) || handled)
            return true;
    }
    return UI_DoCursor(point, flags);
}

// A hidden node returns before the log entry, so the log lists only draws that took place. A hook
// that answers true replaces UI_Draw, and with it the default drawing of the children.
void UI_Node::DispatchDraw(drawbot::Drawbot* drawbot) const
{
    if (!mShown || !drawbot)
        return;
    Record("DispatchDraw");
    drawbot::SurfaceInterface* s = drawbot->GetSurface();
    // Without a surface there is nothing to clip, but the hook or UI_Draw still runs. The same
    // flag decides on push and pop, which keeps the two balanced.
    bool clip = mClipToSelf && s;
    if (clip) {
        s->PushStateStack();
        drawbot::PathInterface path;
        path.AddRect(RectF(0, 0, mFrame.width, mFrame.height));
        s->Clip(&path, true);
    }
    bool drawn = false;
    if (auto h = mDrawHook; h && *h)
        drawn = (*h)(this, drawbot);
    if (!drawn)
        UI_Draw(drawbot);
    if (clip)
        s->PopStateStack();
}

// ---- windows ----

OS_Window::OS_Window(const drawbot::SupplierInterface* supplier)
{
    UI_SetDrawSupplier(supplier);
}

OS_Window::~OS_Window()
{
    UI_NodeManager* m = UI_NodeManager::Get();
    if (m->mActiveWindow == this)
        m->mActiveWindow = nullptr;
}

// The screen position stays in the structure rectangle alone; the local frame gets only the size,
// at (0, 0). Setting it through UI_SetLocalRectF also calls the size hooks when the size differs.
void OS_Window::UI_SetGlobalStructureRect(const RectI& rect)
{
    Record("UI_SetGlobalStructureRect", rect);
    mStructure = rect;
    RectF frame(0, 0, static_cast<float>(rect.width), static_cast<float>(rect.height));
    UI_SetLocalRectF(frame);
}

// Activating the window that is already active tells nobody anything.
void OS_Window::UI_Activate()
{
    Record("UI_Activate");
    UI_NodeManager* m = UI_NodeManager::Get();
    OS_Window* old = m->mActiveWindow;
    if (old == this)
        return;
    boost::intrusive_ptr<UI_Node> keepOld = Hold(old);
    // The manager is switched before either window is told, so the old window already finds this
    // one as active when it hears of its deactivation.
    m->mActiveWindow = this;
    if (old) {
        old->mActive = false;
        old->UI_ActivationChanged(DEACTIVATED);
    }
    mActive = true;
    UI_ActivationChanged(ACTIVATED);
}

void OS_Window::UI_ActivationChanged(WindowActivation activation)
{
    Record("UI_ActivationChanged", static_cast<int>(activation));
}

bool OS_Window::UI_CloseIfPopup()
{
    Record("UI_CloseIfPopup");
    return false;
}

// The window is only hidden and stays with its owners. Since CloseAllPopups looks at shown windows
// only, a second call does not count it again.
bool OS_PopupWindow::UI_CloseIfPopup()
{
    Record("UI_CloseIfPopup");
    UI_Show(false);
    return true;
}

// ---- node manager ----

UI_NodeManager* UI_NodeManager::Get(bool)
{
    // Never destroyed, for the same reason as the live-node list.
    static auto* manager = new UI_NodeManager;
    return manager;
}

// A null capture just ends the current one.
void UI_NodeManager::BeginInputCapture(const boost::intrusive_ptr<InputCapture>& capture)
{
    if (mCapture) {
        boost::intrusive_ptr<InputCapture> old;
        // The old capture leaves the manager before its End runs, so End finds no active capture,
        // while the local pointer keeps the object alive until it returns.
        old.swap(mCapture);
        old->End();
    }
    mCapture = capture;
    if (mCapture)
        mCapture->Begin();
}

// The flag is stored first, so End can already read it from the manager, and it is stored even
// when no capture is active.
void UI_NodeManager::EndInputCapture(bool flag)
{
    mLastEndFlag = flag;
    boost::intrusive_ptr<InputCapture> old;
    old.swap(mCapture);
    if (old)
        old->End();
}

// The list holds a counted reference, so a filter node stays alive until it is removed or the
// manager is reset. Adding it again keeps its first place in the order.
void UI_NodeManager::AddMouseEventFilterNode(UI_Node* node)
{
    if (!node)
        return;
    for (const auto& f : mFilters)
        if (f.get() == node)
            return;
    mFilters.push_back(boost::intrusive_ptr<UI_Node>(node));
}

void UI_NodeManager::RemoveMouseEventFilterNode(UI_Node* node)
{
    for (auto it = mFilters.begin(); it != mFilters.end(); ++it)
        if (it->get() == node) {
            mFilters.erase(it);
            return;
        }
}

std::vector<UI_Node*> UI_NodeManager::GetMouseEventFilterNodes() const
{
    std::vector<UI_Node*> out;
    for (const auto& f : mFilters)
        out.push_back(f.get());
    return out;
}

const utility::ResourceManager* UI_NodeManager::GetResourceManager() const
{
    return &utility::ResourceManager::Named("orvui_resources");
}

const utility::DrawbotImageResourceCache* UI_NodeManager::GetDrawbotImageResourceCache() const
{
    return &utility::DrawbotImageResourceCache::Named("orvui_resources");
}

// The event's description is set before anything is called, so handlers can read it as the current
// event. A move to (10, 20) gives "mouse 2 10 20".
bool UI_NodeManager::DispatchMouseEvent(UI_Node* target, const MouseEvent& event)
{
    std::ostringstream d;
    d << "mouse " << event.GetAction() << ' ' << event.GetPosition().x << ' ' << event.GetPosition().y;
    mCurrentEvent = OS_Event(d.str());
    // An active capture decides alone: its answer is returned as it is, and neither filters nor
    // target see the event. The local reference lets the capture end itself during the call.
    if (mCapture) {
        boost::intrusive_ptr<InputCapture> c = mCapture;
        return c->DoMouseEvent(event);
    }
    auto filters = mFilters;
    for (auto& f : filters)
        if (f->DispatchMouseEvent(event))
            return true;
    boost::intrusive_ptr<UI_Node> keep = Hold(target);
    return target && target->DispatchMouseEvent(event);
}

namespace {

// The chain from the root down to the deepest shown node under the point
// (root coordinates), with the point in each node's own coordinates.
void HitChain(UI_Node* node, const PointF& p, std::vector<std::pair<UI_Node*, PointF>>& chain)
{
    chain.emplace_back(node, p);
    std::vector<boost::intrusive_ptr<UI_Node>> children(node->ChildBegin(), node->ChildEnd());
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        UI_Node* c = it->get();
        RectF frame = c->UI_GetLocalRectF(true);
        if (c->UI_IsShown() && frame.Contains(p)) {
            HitChain(c, PointF(p.x - frame.left, p.y - frame.top), chain);
            return;
        }
    }
}

}  // namespace

bool UI_NodeManager::DispatchMouseEventAt(UI_Node* root, const MouseEvent& event)
{
    if (!root)
        return false;
    // With a capture or filter in place there is no search for the node under the point; the event
    // goes on unchanged, in root coordinates, with the root as target.
    if (mCapture || !mFilters.empty())
        return DispatchMouseEvent(root, event);
    std::ostringstream d;
    d << "mouse " << event.GetAction() << ' ' << event.GetPosition().x << ' ' << event.GetPosition().y;
    mCurrentEvent = OS_Event(d.str());
    std::vector<std::pair<UI_Node*, PointF>> chain;
    HitChain(root, event.GetPosition(), chain);
    // The whole chain is held before the first call, because a handler deep in the tree may remove
    // nodes that are still to be asked.
    std::vector<boost::intrusive_ptr<UI_Node>> keep;
    for (auto& [n, p] : chain)
        keep.push_back(Hold(n));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        MouseEvent local(event.GetAction(), event.GetButton(), event.GetClickCount(), it->second, event.GetModKey(),
                         event.GetNativeEvent(), event.GetMouseWheelDelta(), event.GetMouseWheelAxis());
        if (it->first->DispatchMouseEvent(local))
            return true;
    }
    return false;
}

// A null target means the node with the keyboard focus; when there is none either, the answer is
// false.
bool UI_NodeManager::DispatchKeyboardEvent(UI_Node* target, const KeyboardEvent& event)
{
    if (mCapture) {
        boost::intrusive_ptr<InputCapture> c = mCapture;
        return c->DoKeyboardEvent(event);
    }
    UI_Node* to = target ? target : mFocus;
    boost::intrusive_ptr<UI_Node> keep = Hold(to);
    return to && to->DispatchKeyboardEvent(event);
}

bool UI_NodeManager::DispatchCursor(UI_Node* target, const PointF& point, unsigned char flags)
{
    if (mCapture) {
        boost::intrusive_ptr<InputCapture> c = mCapture;
        return c->DoCursor(point, flags);
    }
    boost::intrusive_ptr<UI_Node> keep = Hold(target);
    return target && target->DispatchCursor(point, flags);
}

bool UI_NodeManager::DispatchCaptureTimer(int id)
{
    boost::intrusive_ptr<InputCapture> c = mCapture;
    return c && c->DoTimerNotify(id);
}

int UI_NodeManager::CloseAllPopups()
{
    // The windows are gathered and held first, because closing one may create or destroy nodes and
    // so change the live list during the walk. Uncounted nodes are left out, since holding one
    // would delete it on release.
    std::vector<boost::intrusive_ptr<UI_Node>> windows;
    for (UI_Node* n : Live())
        if (dynamic_cast<OS_Window*>(n) && n->UI_IsShown() && n->GetRefCount() > 0)
            windows.emplace_back(n);
    int closed = 0;
    for (auto& w : windows)
        if (static_cast<OS_Window*>(w.get())->UI_CloseIfPopup())
            ++closed;
    return closed;
}

// Negative time counts as zero. A timer of 1 second installed at time 0 and advanced by 2.5 fires
// at 1 and at 2, giving 2; the clock then stands at 2.5 and the next firing is due at 3.
int UI_NodeManager::AdvanceTime(double seconds)
{
    double target = mNow + std::max(0.0, seconds);
    int fired = 0;
    // The search starts over after each firing, since a hook may add or remove timers and nodes.
    // The guard ends the loop after a million firings in one call.
    for (int guard = 0; guard < 1000000; ++guard) {
        UI_Node* next = nullptr;
        int nextId = 0;
        double due = std::numeric_limits<double>::infinity();
        for (UI_Node* n : Live())
            for (const auto& [id, t] : n->mTimers)
                if (t.due <= target && t.due < due) {
                    due = t.due;
                    next = n;
                    nextId = id;
                }
        if (!next)
            break;
        // The clock stands at the due time while the hooks run, so a timer installed by a hook
        // counts from that moment and not from the end of the advance.
        mNow = std::max(mNow, due);
        auto& timer = next->mTimers[nextId];
        // The next due time is set before the hooks run, so they may remove or reinstall this
        // timer. Adding to the old due time keeps the firings evenly spaced.
        timer.due += timer.interval;
        boost::intrusive_ptr<UI_Node> keep = Hold(next);
        next->Record("UI_DoTimerNotify", nextId);
        next->UI_DoTimerNotify(nextId);
        ++fired;
    }
    mNow = target;
    return fired;
}

// The capture is dropped without a call to its End, and it is released only on return, when the
// other fields are already reset. The clock, the timer identifiers and the active window keep
// their values.
void UI_NodeManager::Reset()
{
    boost::intrusive_ptr<InputCapture> old;
    old.swap(mCapture);
    mFilters.clear();
    mFocus = nullptr;
    mLastEndFlag = false;
    mCurrentEvent = OS_Event();
}

// ---- theme ----

namespace {

struct ThemeState {
    std::map<int, drawbot::ColorRGBA> colors;
    int iconType = 0;
};

// Created on first use, so it can be called safely during start-up of other objects. The functions
// in orvhost must stay in this source file, because this one is visible only here.
ThemeState& Theme()
{
    static ThemeState theme;
    return theme;
}

}  // namespace

// A colour that was set wins over the defaults. Other indices give an opaque grey that repeats
// every 256 steps.
drawbot::ColorRGBA GetColor(int index)
{
    auto it = Theme().colors.find(index);
    if (it != Theme().colors.end())
        return it->second;
    if (index == 277)
        return drawbot::ColorRGBA(0.25f, 0.25f, 0.27f, 1);
    // Adding 256 brings a negative remainder back into the range 0 to 255. Index 300 gives 44, a
    // dark grey, and index -1 gives 255, which is white.
    float level = static_cast<float>(((index % 256) + 256) % 256) / 255.0f;
    return drawbot::ColorRGBA(level, level, level, 1);
}

UTF16String GetFontName(int index)
{
    return orvcore::utility::AsciiToUTF16(index == 2 ? "Sans Bold" : "Sans");
}

float GetFontSize(int index)
{
    switch (index) {
        case 0:
            return 13;
        case 1:
            return 11;
        case 2:
            return 16;
        default:
            return 12;
    }
}

int GetIconType()
{
    return Theme().iconType;
}

}  // namespace ui
}  // namespace orvui

namespace orvhost {

void SetThemeColor(int index, float red, float green, float blue, float alpha)
{
    orvui::ui::Theme().colors[index] = orvui::drawbot::ColorRGBA(red, green, blue, alpha);
}

void SetIconType(int iconType)
{
    orvui::ui::Theme().iconType = iconType;
}

// Clearing the map brings back the defaults of GetColor for all indices.
void ResetTheme()
{
    orvui::ui::Theme().colors.clear();
    orvui::ui::Theme().iconType = 0;
}

}  // namespace orvhost
