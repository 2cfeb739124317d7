// Stand-in of the host's user-interface framework core (orvui::ui): the node
// tree, events, messages, hooks and timers, input capture, the node manager,
// windows, the XML node builder and the theme.
//
// Promises:
// - A UI_Node is counted (boost::intrusive_ptr) and dies when its last owner
//   (parent container, window list, wrapper) lets go. A parent holds its
//   children; a child knows its parent by plain pointer.
// - Custom hooks handed to a node are kept for the node's life. Timer hooks
//   are held weakly: once the owner of the hook drops it, the node never calls
//   it again.
// - Every host call on a node is appended to the node's call log
//   ("UI_UpdateNow(4294967295)"), so a test can see what a binding asked.
// - Timers fire only when the test advances the node manager's clock; events
//   reach nodes only through UI_NodeManager's Dispatch functions (the stand-in
//   of the event loop).
#ifndef OUTSIDE_HOST_ORVUI_UI_H
#define OUTSIDE_HOST_ORVUI_UI_H

#include <atomic>
#include <cstddef>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "outside/host/orvcore.h"

namespace orvui {
namespace drawbot {
class Drawbot;
class SupplierInterface;
struct ColorRGBA;
}  // namespace drawbot
namespace utility {
class ResourceManager;
class DrawbotImageResourceCache;
class OS_Menu;
}  // namespace utility

namespace ui {

using orvcore::UTF16String;
using orvcore::UTF8String;
using PointF = orvcore::geom::PointT<float>;
using RectF = orvcore::geom::RectT<float>;
using RectI = orvcore::geom::RectT<int>;

class UI_Node;

// The text every failed node or message cast raises through ThrowError.
extern const char* const kInvalidTypeConversion;

// Generic message of the framework, narrowed by its receivers.
template <class T>
class MessageT {
public:
    virtual ~MessageT() = default;
};

using MessageFunction = boost::function<void(MessageT<UI_Node>*)>;

// Turns a function of a specific message class into one of the generic
// message; a message of another class raises the invalid-type-conversion
// error.
template <class Base, class Derived, class Fn>
class MessageFunctionAdapter {
public:
    explicit MessageFunctionAdapter(Fn fn) : mFn(std::move(fn)) {}
    void operator()(Base* message) const
    {
        Derived* d = dynamic_cast<Derived*>(message);
        if (!d)
            orvcore::config::ThrowError(1, kInvalidTypeConversion, 105, 21, true);
        mFn(d);
    }

private:
    Fn mFn;
};

// A member function of an object made into a shared generic message function.
template <class C, class M>
boost::shared_ptr<MessageFunction> BindConstMessageFunction(void (C::*fn)(M*), C* object)
{
    boost::function<void(M*)> inner = [fn, object](M* m) { (object->*fn)(m); };
    return boost::make_shared<MessageFunction>(
        MessageFunctionAdapter<MessageT<UI_Node>, M, boost::function<void(M*)>>(inner));
}

template <class C, class M>
boost::shared_ptr<MessageFunction> BindConstMessageFunction(void (C::*fn)(M*) const, const C* object)
{
    boost::function<void(M*)> inner = [fn, object](M* m) { (object->*fn)(m); };
    return boost::make_shared<MessageFunction>(
        MessageFunctionAdapter<MessageT<UI_Node>, M, boost::function<void(M*)>>(inner));
}

// A native event; the empty one carries nothing. The current event is the
// last mouse event the node manager dispatched.
class OS_Event {
public:
    OS_Event() = default;
    explicit OS_Event(std::string description) : mDescription(std::move(description)) {}
    bool IsEmpty() const { return mDescription.empty(); }
    const std::string& GetDescription() const { return mDescription; }
    static OS_Event GetCurrentEvent();

private:
    std::string mDescription;
};

// Mouse actions, buttons and modifier bits of the stand-in (passed through as
// numbers everywhere).
enum MouseAction : unsigned {
    kMouseDown = 0,
    kMouseUp = 1,
    kMouseMove = 2,
    kMouseDrag = 3,
    kMouseWheel = 4,
    kMouseEnter = 5,
    kMouseExit = 6
};
enum MouseButton : unsigned { kLeftButton = 0, kRightButton = 1, kMiddleButton = 2 };
enum ModifierKey : unsigned char { kShiftKey = 1, kControlKey = 2, kOptionKey = 4, kCommandKey = 8 };

class MouseEvent {
public:
    MouseEvent(unsigned action, unsigned button, unsigned clickCount, const PointF& position, unsigned char modKey,
               const OS_Event& native = OS_Event(), float wheelDelta = 0, unsigned wheelAxis = 0)
        : mAction(action),
          mButton(button),
          mClickCount(clickCount),
          mPosition(position),
          mModKey(modKey),
          mNative(native),
          mWheelDelta(wheelDelta),
          mWheelAxis(wheelAxis)
    {
    }
    unsigned GetAction() const { return mAction; }
    unsigned GetButton() const { return mButton; }
    unsigned GetClickCount() const { return mClickCount; }
    const PointF& GetPosition() const { return mPosition; }
    unsigned char GetModKey() const { return mModKey; }
    const OS_Event& GetNativeEvent() const { return mNative; }
    float GetMouseWheelDelta() const { return mWheelDelta; }
    unsigned GetMouseWheelAxis() const { return mWheelAxis; }

private:
    unsigned mAction;
    unsigned mButton;
    unsigned mClickCount;
    PointF mPosition;
    unsigned char mModKey;
    OS_Event mNative;
    float mWheelDelta;
    unsigned mWheelAxis;
};

class KeyCode {
public:
    explicit KeyCode(int value = 0) : mValue(value) {}
    int GetValue(bool) const { return mValue; }

private:
    int mValue;
};

enum KeyAction : unsigned { kKeyDown = 0, kKeyUp = 1 };

class KeyboardEvent {
public:
    KeyboardEvent(unsigned action, const UTF16String& characters, KeyCode code, unsigned char modKey, bool isRepeat)
        : mAction(action), mCharacters(characters), mCode(code), mModKey(modKey), mRepeat(isRepeat)
    {
    }
    unsigned GetAction() const { return mAction; }
    // The code unit at the index; 0 past the end.
    unsigned short GetCharacter(std::size_t index) const { return index < mCharacters.size() ? mCharacters[index] : 0; }
    const UTF16String& GetCharacters() const { return mCharacters; }
    const KeyCode& GetCode() const { return mCode; }
    unsigned char GetModKey() const { return mModKey; }
    bool IsRepeat() const { return mRepeat; }

private:
    unsigned mAction;
    UTF16String mCharacters;
    KeyCode mCode;
    unsigned char mModKey;
    bool mRepeat;
};

// Hooks a node keeps. Mouse, keyboard and cursor hooks answer whether they
// handled the event (the returned value or the flag they set).
using SizeChangedFunction = boost::function<void()>;
using MouseEventFunction = boost::function<bool(UI_Node*, const MouseEvent&, bool&)>;
using KeyboardEventFunction = boost::function<bool(UI_Node*, const KeyboardEvent&, bool&)>;
using DoCursorFunction = boost::function<bool(const UI_Node*, const PointF&, unsigned char, bool&)>;
using DrawFunction = boost::function<bool(const UI_Node*, drawbot::Drawbot*)>;
using FocusChangedFunction = boost::function<void(const UI_Node*, int)>;
using TimerNotifyFunction = boost::function<bool(int)>;

// The child list every node has. Positions are 0-based; positions outside the
// list are refused (false, nothing changes).
class UI_Container {
public:
    using ChildList = std::vector<boost::intrusive_ptr<UI_Node>>;

    // Appends the child, taking it from its previous parent. Refuses a null
    // child, the node itself and any of its ancestors (a cycle).
    bool ChildPushBack(const boost::intrusive_ptr<UI_Node>& child);
    bool ChildRemove(const boost::intrusive_ptr<UI_Node>& child);
    // Empty when the position holds no child.
    boost::intrusive_ptr<UI_Node> ChildGet(int position) const;
    std::size_t ChildSize() const { return mChildren.size(); }
    bool ChildMove(int from, int to);
    bool ChildSwapOrder(int a, int b);
    void DeleteChildren();
    ChildList::const_iterator ChildBegin() const { return mChildren.begin(); }
    ChildList::const_iterator ChildEnd() const { return mChildren.end(); }

protected:
    explicit UI_Container(UI_Node* owner) : mOwner(owner) {}
    ~UI_Container();

private:
    UI_Node* mOwner;
    ChildList mChildren;
};

class UI_Node : public orvcore::utility::RefCountedObject, public UI_Container {
public:
    enum WindowActivation { ACTIVATED = 0, CLICK_ACTIVATED = 1, DEACTIVATED = 2 };

    UI_Node();
    ~UI_Node() override;
    UI_Node(const UI_Node&) = delete;
    UI_Node& operator=(const UI_Node&) = delete;

    // The class name of the stand-in (for logs and the probe).
    virtual const char* UI_GetClassName() const { return "UI_Node"; }

    UI_Node* UI_GetParentNode() const { return mParent; }
    // The window the node lies in (its topmost ancestor, itself included, when
    // that is an OS_Window); null otherwise.
    UI_Node* UI_GetRootNode() const;
    // Position among the parent's children; -1 without a parent.
    int UI_GetIndex() const;

    const UTF8String& UI_GetNodeID() const { return mNodeID; }
    void UI_SetNodeID(const UTF8String& id);

    // The frame: with inParent true the rectangle in the parent's coordinates,
    // with false the same size at (0, 0).
    virtual RectF UI_GetLocalRectF(bool inParent) const;
    RectI UI_GetLocalRect(bool inParent) const;
    // Sets the frame; a change of size calls UI_SizeChanged.
    virtual void UI_SetLocalRectF(const RectF& frame);
    PointF UI_LocalToGlobalF(const PointF& p) const;
    RectF UI_LocalToGlobalF(const RectF& r) const;
    PointF UI_GlobalToLocalF(const PointF& p) const;
    RectF UI_GlobalToLocalF(const RectF& r) const;

    virtual void UI_Show(bool show);
    bool UI_IsShown() const { return mShown; }
    void UI_SetDisabled(bool disabled);
    bool UI_IsDisabled() const { return mDisabled; }
    void UI_SetClipToSelfEnabled(bool clip);
    bool UI_GetClipToSelfEnabled() const { return mClipToSelf; }
    // Null rectangle: the whole node.
    void UI_Invalidate(const RectF* rect = nullptr, unsigned flags = 0);
    void UI_UpdateNow(unsigned flags);
    // Takes the keyboard focus (refused while hidden or disabled); the focus
    // hooks of the node losing it and of this node are called with the reason.
    bool UI_GainKeyboardFocus(int reason);
    bool UI_HasKeyboardFocus(bool includeDescendants) const;
    void UI_SetToolTip(const UTF16String& text, int width);
    const UTF16String& UI_GetToolTip() const { return mToolTip; }
    int UI_GetToolTipWidth() const { return mToolTipWidth; }
    // The supplier given to this node or its nearest ancestor; null when none.
    const drawbot::SupplierInterface* UI_GetDrawSupplier() const;
    void UI_SetDrawSupplier(const drawbot::SupplierInterface* supplier) { mSupplier = supplier; }
    // Sets the bits in addition to those set before.
    void UI_SetStateFlags(unsigned flags);
    unsigned UI_GetStateFlags() const { return mStateFlags; }

    // Timers: fire every `seconds` of the node manager's clock.
    void UI_InstallTimer(float seconds, int id);
    void UI_RemoveTimer(int id, bool);
    bool UI_HasTimer(int id) const { return mTimers.count(id) != 0; }
    std::vector<int> UI_GetTimerIDs() const;
    // Held weakly; installing the same hook again changes nothing.
    void UI_InstallTimerNotifyFunction(const boost::shared_ptr<TimerNotifyFunction>& hook);
    // Calls every live timer hook with the identifier; true when one answered true.
    virtual bool UI_DoTimerNotify(int id);

    void UI_InstallSizeChangedNotifyFunction(const boost::shared_ptr<SizeChangedFunction>& hook);
    void UI_SetCustomPreMouseEventFunction(const boost::shared_ptr<MouseEventFunction>& hook);
    void UI_SetCustomMouseEventFunction(const boost::shared_ptr<MouseEventFunction>& hook);
    void UI_SetCustomKeyboardEventFunction(const boost::shared_ptr<KeyboardEventFunction>& hook);
    void UI_SetCustomDoCursorFunction(const boost::shared_ptr<DoCursorFunction>& hook);
    void UI_SetCustomDrawFunction(const boost::shared_ptr<DrawFunction>& hook);
    void InstallFocusChangedFunction(const boost::shared_ptr<FocusChangedFunction>& hook);
    // How many hooks of each kind are installed (the test side).
    std::size_t UI_HookCount(const char* kind) const;

    void SetUserData(const boost::any& data) { mUserData = data; }
    const boost::any& GetUserData() const { return mUserData; }
    boost::any& GetUserData() { return mUserData; }

    // Behaviour a subclass may change. The defaults handle nothing; UI_Draw
    // draws the children in order; UI_SizeChanged calls the size hooks.
    virtual bool UI_DoMouseEvent(UI_Node* node, const MouseEvent& event);
    virtual bool UI_DoKeyboardEvent(UI_Node* node, const KeyboardEvent& event);
    virtual bool UI_DoCursor(const PointF& point, unsigned char flags);
    virtual void UI_SizeChanged(const RectF& rect);
    virtual void UI_Draw(drawbot::Drawbot* drawbot) const;
    virtual bool UI_SupportsDrawbot() const { return false; }
    // Draws a child through the drawing context moved to the child's frame.
    void UI_DispatchDrawToChild(const boost::intrusive_ptr<UI_Node>& child, drawbot::Drawbot* drawbot) const;
    void UI_ClipOSControls(drawbot::Drawbot* drawbot) const;

    // The event loop's side: hooks first (pre-mouse, then custom), then the
    // node's own handling. Answers whether the event was handled.
    bool DispatchMouseEvent(const MouseEvent& event);
    bool DispatchKeyboardEvent(const KeyboardEvent& event);
    bool DispatchCursor(const PointF& point, unsigned char flags);
    // Draws the node when shown: the custom draw hook, and the node's UI_Draw
    // unless the hook answered true.
    void DispatchDraw(drawbot::Drawbot* drawbot) const;

    const std::vector<std::string>& CallLog() const { return mCallLog; }
    void ClearCallLog() { mCallLog.clear(); }
    // Appends "name(arg, arg, ...)" to the call log.
    template <class... A>
    void Record(const char* name, const A&... args) const
    {
        if (!CallLogging())
            return;
        std::ostringstream s;
        s << name << '(';
        int n = 0;
        ((s << (n++ ? ", " : "") << LogText(args)), ...);
        s << ')';
        mCallLog.push_back(s.str());
    }

    // Every live node of the process, oldest first.
    static std::vector<UI_Node*> LiveNodes();
    static std::size_t LiveNodeCount();
    // Whether host calls are logged (on unless a benchmark turns it off).
    static bool CallLogging();
    static void SetCallLogging(bool on);

protected:
    static std::string LogText(const std::string& v) { return '"' + v + '"'; }
    static std::string LogText(const char* v) { return '"' + std::string(v ? v : "") + '"'; }
    static std::string LogText(const UTF16String& v) { return '"' + orvcore::utility::ToStdString(v) + '"'; }
    static std::string LogText(const UTF8String& v) { return '"' + orvcore::utility::ToStdString(v) + '"'; }
    static std::string LogText(bool v) { return v ? "true" : "false"; }
    static std::string LogText(const RectF& r);
    static std::string LogText(const RectI& r);
    static std::string LogText(const PointF& p);
    template <class N>
    static std::string LogText(const N& v)
    {
        std::ostringstream s;
        s << v;
        return s.str();
    }

private:
    friend class UI_Container;
    friend class UI_NodeManager;

    UI_Node* mParent = nullptr;
    std::list<UI_Node*>::iterator mLive;
    UTF8String mNodeID;
    RectF mFrame;
    bool mShown = true;
    bool mDisabled = false;
    bool mClipToSelf = false;
    unsigned mStateFlags = 0;
    UTF16String mToolTip;
    int mToolTipWidth = 0;
    const drawbot::SupplierInterface* mSupplier = nullptr;
    boost::any mUserData;
    struct Timer {
        double interval;
        double due;
    };
    std::map<int, Timer> mTimers;
    std::vector<boost::weak_ptr<TimerNotifyFunction>> mTimerHooks;
    std::vector<boost::shared_ptr<SizeChangedFunction>> mSizeHooks;
    boost::shared_ptr<MouseEventFunction> mPreMouseHook;
    boost::shared_ptr<MouseEventFunction> mMouseHook;
    boost::shared_ptr<KeyboardEventFunction> mKeyboardHook;
    boost::shared_ptr<DoCursorFunction> mCursorHook;
    boost::shared_ptr<DrawFunction> mDrawHook;
    std::vector<boost::shared_ptr<FocusChangedFunction>> mFocusHooks;
    mutable std::vector<std::string> mCallLog;
};

class UI_SubView : public UI_Node {
public:
    const char* UI_GetClassName() const override { return "UI_SubView"; }
};

// A node with a native view behind it.
class OS_View : public UI_Node {
public:
    const char* UI_GetClassName() const override { return "OS_View"; }
};

// The owner relation of windows; not a node.
class UI_Window {
public:
    virtual ~UI_Window() = default;
    void SetOwner(UI_Window* owner) { mOwner = owner; }
    UI_Window* GetOwner() const { return mOwner; }

private:
    UI_Window* mOwner = nullptr;
};

// A top-level window: a root of the node tree with a frame on the screen.
class OS_Window : public UI_Node, public UI_Window {
public:
    explicit OS_Window(const drawbot::SupplierInterface* supplier = nullptr);
    ~OS_Window() override;
    const char* UI_GetClassName() const override { return "OS_Window"; }

    virtual void UI_SetGlobalStructureRect(const RectI& rect);
    const RectI& UI_GetGlobalStructureRect() const { return mStructure; }
    // Makes this the active window: the previous one is told DEACTIVATED,
    // this one ACTIVATED.
    virtual void UI_Activate();
    virtual void UI_ActivationChanged(WindowActivation activation);
    // Whether the window closed itself as a popup; plain windows do not.
    virtual bool UI_CloseIfPopup();
    bool IsActive() const { return mActive; }

private:
    RectI mStructure;
    bool mActive = false;
};

// A popup window: closing it hides it.
class OS_PopupWindow : public OS_Window {
public:
    explicit OS_PopupWindow(const drawbot::SupplierInterface* supplier) : OS_Window(supplier) {}
    const char* UI_GetClassName() const override { return "OS_PopupWindow"; }
    bool UI_CloseIfPopup() override;
};

// A view container for popups.
class OS_PopupViewContainer : public UI_SubView {
public:
    explicit OS_PopupViewContainer(bool transient) : mTransient(transient) {}
    const char* UI_GetClassName() const override { return "OS_PopupViewContainer"; }
    bool IsTransient() const { return mTransient; }

private:
    bool mTransient;
};

// A mouse take-over: while it is the node manager's active capture, mouse,
// keyboard and cursor events go to it instead of the nodes.
class InputCapture : public orvcore::utility::RefCountedObject {
public:
    InputCapture(const boost::intrusive_ptr<UI_Node>& node, const MouseEvent& start) : mNode(node), mStart(start) {}
    virtual void Begin() {}
    virtual void End() {}
    virtual bool DoMouseEvent(const MouseEvent&) { return false; }
    virtual bool DoKeyboardEvent(const KeyboardEvent&) { return false; }
    virtual bool DoCursor(const PointF&, unsigned char) { return false; }
    virtual bool DoTimerNotify(int) { return false; }
    const boost::intrusive_ptr<UI_Node>& GetNode() const { return mNode; }
    const MouseEvent& GetStartEvent() const { return mStart; }

private:
    boost::intrusive_ptr<UI_Node> mNode;
    MouseEvent mStart;
};

// The process-wide node manager, also the stand-in's event loop.
class UI_NodeManager {
public:
    // The manager exists for the whole process; the flag is accepted and ignored.
    static UI_NodeManager* Get(bool create = false);

    int GetUniqueTimerID() { return ++mLastTimerID; }

    // Ends the active capture (its End), then makes this one active (its Begin).
    void BeginInputCapture(const boost::intrusive_ptr<InputCapture>& capture);
    void EndInputCapture(bool flag);
    boost::intrusive_ptr<InputCapture> GetInputCapture() const { return mCapture; }
    bool GetLastEndInputCaptureFlag() const { return mLastEndFlag; }

    void AddMouseEventFilterNode(UI_Node* node);
    void RemoveMouseEventFilterNode(UI_Node* node);
    std::vector<UI_Node*> GetMouseEventFilterNodes() const;

    const utility::ResourceManager* GetResourceManager() const;
    const utility::DrawbotImageResourceCache* GetDrawbotImageResourceCache() const;

    UI_Node* GetFocusNode() const { return mFocus; }
    OS_Window* GetActiveWindow() const { return mActiveWindow; }

    // The event loop. A mouse event goes to the active capture, else to the
    // filter nodes (in order, until one handles it), else to the target.
    bool DispatchMouseEvent(UI_Node* target, const MouseEvent& event);
    // The same for an event at a point of the root's coordinates: it goes to
    // the deepest shown node under the point (later children lie above
    // earlier ones), then to each ancestor up to the root until one handles
    // it, each time with the position in that node's own coordinates.
    bool DispatchMouseEventAt(UI_Node* root, const MouseEvent& event);
    bool DispatchKeyboardEvent(UI_Node* target, const KeyboardEvent& event);
    bool DispatchCursor(UI_Node* target, const PointF& point, unsigned char flags);
    bool DispatchCaptureTimer(int id);
    // Calls UI_CloseIfPopup on every shown window; how many closed.
    int CloseAllPopups();
    // Advances the clock and fires every timer that falls due, in time order
    // (a timer falling due several times fires several times); the count.
    int AdvanceTime(double seconds);
    double Now() const { return mNow; }

    void Reset();

private:
    friend class UI_Node;
    friend class OS_Window;
    friend class OS_Event;

    int mLastTimerID = 0;
    boost::intrusive_ptr<InputCapture> mCapture;
    bool mLastEndFlag = false;
    std::vector<boost::intrusive_ptr<UI_Node>> mFilters;
    UI_Node* mFocus = nullptr;
    OS_Window* mActiveWindow = nullptr;
    double mNow = 0;
    OS_Event mCurrentEvent;
};

// Node identifier to node, filled by the builder.
using NodeMap = std::map<UTF8String, UI_Node*>;
using NodeFactoryFunction = boost::function<boost::intrusive_ptr<UI_Node>(const UTF16String&)>;

// Builds a view from XML text. The dialect: one element per node, nested as
// the tree; attributes "class" (required), "id", "rect" ("left top width
// height"), "label", "value", "hidden" and "disabled" ("1"). Classes the
// builder does not make itself go to the factory.
class UI_NodeBuilder : public orvcore::utility::RefCountedObject {
public:
    explicit UI_NodeBuilder(const UTF8String& xml) : mXml(xml) {}
    // Empty text: no root. Malformed text or a class nobody makes raises
    // orvcore::config::Error.
    boost::intrusive_ptr<UI_Node> Build(const drawbot::SupplierInterface* supplier, NodeMap& nodes,
                                        NodeFactoryFunction factory);
    const UTF8String& GetXML() const { return mXml; }

private:
    UTF8String mXml;
};

// Shows the menu as a pop-up; answers the chosen item's identifier (the
// queued answer of kind "UI_DoPopupMenu"), 0 when dismissed.
int UI_DoPopupMenu(const boost::intrusive_ptr<utility::OS_Menu>& menu, UI_Node* node, const RectF& rect, bool flag);

// The current theme. The test side sets values with orvhost::SetThemeColor
// and friends; other indices get fixed defaults.
drawbot::ColorRGBA GetColor(int index);
UTF16String GetFontName(int index);
float GetFontSize(int index);
int GetIconType();

}  // namespace ui
}  // namespace orvui

namespace orvhost {
void SetThemeColor(int index, float red, float green, float blue, float alpha);
void SetIconType(int iconType);
}  // namespace orvhost

#endif
