// The test-only Lua module "orvhostprobe": lets a Lua test act as the host.
//
//   local probe = require "orvhostprobe"
//   local n = probe.node("ok")               -- the newest live node whose identifier is "ok"
//   n:mouse{action = 0, x = 5, y = 5}        -- fire events at it (through the node manager)
//   n:log()                                  -- what was called on it
//   probe.queueAnswer("Alert", 4)            -- answer the next modal call of a kind
//   probe.liveNodes()                        -- nodes alive in the process
//
// Node handles hold a counted reference to their node; canvases draw a node
// with cairo and keep the journal of drawing calls. Host exceptions become
// Lua errors.
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "luaguard/LuaGuard.h"
#include "outside/host/HostTest.h"
#include "outside/host/kernel.h"
#include "outside/host/orvcore.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_datatransfer.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_tree.h"
#include "outside/host/orvui_ui.h"
#include "outside/host/orvui_utility.h"
#include "outside/host/orvworkspace.h"
#include "outside/host/probe/Probe.h"
#include "outside/host/ulm.h"

namespace {

using orvui::ui::UI_Node;
using orvui::ui::UI_NodeManager;

// The registry names of the two metatables. The checks compare a userdata's metatable with the one
// stored under this name, so luaopen_orvhostprobe must create them under these same names before a
// handle is pushed.
const char* const kNodeMeta = "orvhostprobe.Node";
const char* const kCanvasMeta = "orvhostprobe.Canvas";

// Lives inside a block of memory that Lua allocates and frees. Lua runs no C++ constructors or
// destructors, so PushNode builds it with placement new and nodeGC destroys it by hand.
struct NodeHandle {
    boost::intrusive_ptr<UI_Node> node;
};

// Owns its canvas through a plain pointer, which canvasGC deletes. The pointer is null from the
// creation of the userdata until the canvas has been made, and CheckCanvas turns that state into a
// Lua error.
struct CanvasHandle {
    orvhost::Canvas* canvas;
};

// Runs the host part through the shared guard; a host exception becomes a
// Lua error once the part's C++ objects are gone.
#define PROBE_RUN(body)                              \
    do {                                             \
        luaguard::Failure probeFailure;              \
        luaguard::guarded([&]() body, probeFailure); \
        if (probeFailure.failed)                     \
            return luaguard::raise(L, probeFailure); \
    } while (0)

// A node nobody holds yet is not handed out: the handle's reference would
// be its first, and its last would delete it.
int PushNode(lua_State* L, UI_Node* node)
{
    // Callers may pass null for "no such node" and the script then sees nil. One value is pushed
    // either way, so callers can store or return the result without looking at it.
    if (!node || node->GetRefCount() == 0) {
        lua_pushnil(L);
        return 1;
    }
    void* block = lua_newuserdata(L, sizeof(NodeHandle));
    // The counted pointer is built before the metatable is attached, so __gc cannot run the
    // destructor on raw memory.
    new (block) NodeHandle{boost::intrusive_ptr<UI_Node>(node)};
    luaL_getmetatable(L, kNodeMeta);
    lua_setmetatable(L, -2);
    return 1;
}

// Gives the node behind the handle at a stack index and raises a Lua error for another type of
// value or a released handle, so callers need no null check. The pointer is borrowed: it adds no
// reference, and the handle's own reference is what keeps the node alive.
UI_Node* CheckNode(lua_State* L, int index)
{
    auto* h = static_cast<NodeHandle*>(luaL_checkudata(L, index, kNodeMeta));
    if (!h->node)
        luaL_argerror(L, index, "node handle was released");
    return h->node.get();
}

// Reads a number from an options table, with a fallback. Lua's number test also accepts numeric
// strings, so x = 5 and x = "5" both give 5, while a missing field, a boolean or the string "left"
// gives the fallback. The stack is left as it was.
double FieldNumber(lua_State* L, int table, const char* name, double fallback)
{
    lua_getfield(L, table, name);
    double v = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : fallback;
    lua_pop(L, 1);
    return v;
}

// The text counterpart of FieldNumber. A missing field, or one that is neither string nor number,
// gives an empty string, so the caller can convert the result without a null check.
const char* FieldString(lua_State* L, int table, const char* name)
{
    lua_getfield(L, table, name);
    const char* s = lua_tostring(L, -1);  // stays valid: the table holds the string
    lua_pop(L, 1);
    return s ? s : "";
}

// Follows Lua's idea of truth: a missing field, nil and false give false, and everything else
// gives true, including 0 and the empty string.
bool FieldBool(lua_State* L, int table, const char* name)
{
    lua_getfield(L, table, name);
    bool b = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return b;
}

// ---- node handle methods ----

int nodeGC(lua_State* L)
{
    // Running the destructor by hand drops the reference, and Lua frees the block afterwards. On a
    // handle that was already released the pointer is empty and nothing more is dropped.
    auto* h = static_cast<NodeHandle*>(luaL_checkudata(L, 1, kNodeMeta));
    h->~NodeHandle();
    return 0;
}

// PushNode makes a new userdata on each successful call, so two handles on one node are different
// Lua objects. This metamethod makes == compare the nodes instead: n:parent() == n:parent() is
// true for a node with a parent. Two released handles also compare equal, as both are empty.
int nodeEq(lua_State* L)
{
    auto* a = static_cast<NodeHandle*>(luaL_checkudata(L, 1, kNodeMeta));
    auto* b = static_cast<NodeHandle*>(luaL_checkudata(L, 2, kNodeMeta));
    lua_pushboolean(L, a->node == b->node);
    return 1;
}

int nodeToString(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    lua_pushfstring(L, "%s(%p)", n->UI_GetClassName(), static_cast<void*>(n));
    return 1;
}

// Drops the handle's reference at once instead of waiting for the garbage collector, which matters
// to tests that count live nodes or references.
int nodeRelease(lua_State* L)
{
    // Takes the raw handle and not CheckNode, so a second release does nothing instead of raising
    // an error. Other methods that go through CheckNode do raise one from here on.
    auto* h = static_cast<NodeHandle*>(luaL_checkudata(L, 1, kNodeMeta));
    h->node.reset();
    return 0;
}

int nodeClass(lua_State* L)
{
    lua_pushstring(L, CheckNode(L, 1)->UI_GetClassName());
    return 1;
}

int nodeID(lua_State* L)
{
    const auto& id = CheckNode(L, 1)->UI_GetNodeID();
    // Pushed with its length, so an identifier with a zero byte in it arrives whole and can be
    // passed back to probe.node.
    lua_pushlstring(L, reinterpret_cast<const char*>(id.data()), id.size());
    return 1;
}

// Other handles on the same node still count. A node held by its parent and by two Lua handles has
// three references, and each handle answers 2.
int nodeRefCount(lua_State* L)
{
    // Without the handle's own reference.
    lua_pushinteger(L, CheckNode(L, 1)->GetRefCount() - 1);
    return 1;
}

// Copies the node's call log into a new Lua array, oldest index first. The script's copy does not
// change when more calls are logged or when clearLog runs.
int nodeLog(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    const auto& log = n->CallLog();
    lua_createtable(L, static_cast<int>(log.size()), 0);
    for (std::size_t i = 0; i < log.size(); ++i) {
        lua_pushlstring(L, log[i].data(), log[i].size());
        // C++ counts from 0 and Lua from 1, so log[0] becomes element 1. lua_rawseti also pops the
        // string, which leaves the table on top for the next round.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int nodeClearLog(lua_State* L)
{
    CheckNode(L, 1)->ClearCallLog();
    return 0;
}

// Builds a mouse event from an options table and sends it to this very node, whereas nodeClick
// looks for the deepest node under the point. Missing fields count as 0, except clickCount, which
// counts as 1.
int nodeMouse(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    // The Lua arguments are read before the guarded part. A bad argument raises a Lua error, which
    // leaves the function by a jump, and that must not pass through the event object built inside.
    auto action = static_cast<unsigned>(FieldNumber(L, 2, "action", 0));
    auto button = static_cast<unsigned>(FieldNumber(L, 2, "button", 0));
    auto clicks = static_cast<unsigned>(FieldNumber(L, 2, "clickCount", 1));
    float x = static_cast<float>(FieldNumber(L, 2, "x", 0)), y = static_cast<float>(FieldNumber(L, 2, "y", 0));
    auto mods = static_cast<unsigned char>(FieldNumber(L, 2, "modKey", 0));
    float wheel = static_cast<float>(FieldNumber(L, 2, "wheelDelta", 0));
    auto axis = static_cast<unsigned>(FieldNumber(L, 2, "wheelAxis", 0));
    // The guarded body is a lambda that captures by reference, so its result has to leave through
    // a local declared outside. When the body fails, PROBE_RUN returns from this function and the
    // push below is not reached.
    bool handled = false;
    PROBE_RUN({
        orvui::ui::MouseEvent e(action, button, clicks, orvui::ui::PointF(x, y), mods, orvui::ui::OS_Event(), wheel,
                                axis);
        handled = UI_NodeManager::Get()->DispatchMouseEvent(n, e);
    });
    lua_pushboolean(L, handled);
    return 1;
}

// click(x, y [, modKey]): a press and a release at the point of this node's
// coordinates, each going to the deepest node under it (see
// DispatchMouseEventAt); answers whether each was handled.
int nodeClick(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    float x = static_cast<float>(luaL_checknumber(L, 2)), y = static_cast<float>(luaL_checknumber(L, 3));
    auto mods = static_cast<unsigned char>(luaL_optinteger(L, 4, 0));
    // The release is sent whether or not the press was handled, and the two answers stay separate.
    // When the press throws, the release is not sent and the script gets an error in place of both
    // answers.
    bool down = false, up = false;
    PROBE_RUN({
        auto* m = UI_NodeManager::Get();
        down = m->DispatchMouseEventAt(
            n, orvui::ui::MouseEvent(orvui::ui::kMouseDown, 0, 1, orvui::ui::PointF(x, y), mods));
        up =
            m->DispatchMouseEventAt(n, orvui::ui::MouseEvent(orvui::ui::kMouseUp, 0, 1, orvui::ui::PointF(x, y), mods));
    });
    lua_pushboolean(L, down);
    lua_pushboolean(L, up);
    return 2;
}

// Builds a keyboard event from an options table and sends it to this node through the manager. The
// text is given in UTF-8 and converted to UTF-16 for the event; without a text field the event
// carries an empty one.
int nodeKey(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    auto action = static_cast<unsigned>(FieldNumber(L, 2, "action", 0));
    const char* text = FieldString(L, 2, "text");
    int code = static_cast<int>(FieldNumber(L, 2, "code", 0));
    auto mods = static_cast<unsigned char>(FieldNumber(L, 2, "modKey", 0));
    // Read by Lua truth, so isRepeat = 0 counts as a repeat and leaving the field out does not.
    bool repeat = FieldBool(L, 2, "isRepeat");
    bool handled = false;
    PROBE_RUN({
        orvui::ui::KeyboardEvent e(action, orvcore::utility::UTF8to16(text), orvui::ui::KeyCode(code), mods, repeat);
        handled = UI_NodeManager::Get()->DispatchKeyboardEvent(n, e);
    });
    lua_pushboolean(L, handled);
    return 1;
}

// Takes cursor(x, y [, flags]) as plain arguments rather than a table. The point is passed on
// unchanged, flags default to 0, and the answer is whether the dispatch reports the cursor as
// handled.
int nodeCursor(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    float x = static_cast<float>(luaL_checknumber(L, 2)), y = static_cast<float>(luaL_checknumber(L, 3));
    auto flags = static_cast<unsigned char>(luaL_optinteger(L, 4, 0));
    bool handled = false;
    PROBE_RUN({ handled = UI_NodeManager::Get()->DispatchCursor(n, orvui::ui::PointF(x, y), flags); });
    lua_pushboolean(L, handled);
    return 1;
}

// Calls the node's timer notification directly with the given id, without the manager and without
// moving its time. Use probe.advanceTime to go through the manager instead.
int nodeTimer(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    int id = static_cast<int>(luaL_checkinteger(L, 2));
    bool answered = false;
    PROBE_RUN({ answered = n->UI_DoTimerNotify(id); });
    lua_pushboolean(L, answered);
    return 1;
}

// Answers the node's timer ids as a Lua array, so a test can pick one and pass it to n:timer. A
// node without timers gives an empty table, not nil.
int nodeTimers(lua_State* L)
{
    auto ids = CheckNode(L, 1)->UI_GetTimerIDs();
    lua_createtable(L, static_cast<int>(ids.size()), 0);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        lua_pushinteger(L, ids[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// Sets the whole local rectangle from a table. A missing field counts as 0 and not as the present
// value: setRect{width = 10} also moves the node to 0, 0 and makes its height 0.
int nodeSetRect(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    orvui::ui::RectF r(
        static_cast<float>(FieldNumber(L, 2, "left", 0)), static_cast<float>(FieldNumber(L, 2, "top", 0)),
        static_cast<float>(FieldNumber(L, 2, "width", 0)), static_cast<float>(FieldNumber(L, 2, "height", 0)));
    PROBE_RUN({ n->UI_SetLocalRectF(r); });
    return 0;
}

// Answers left, top, width and height as four results, in the order of the fields that setRect
// reads by name. The values are held as floats, so a fraction such as 0.1 comes back slightly
// changed.
int nodeRect(lua_State* L)
{
    orvui::ui::RectF r = CheckNode(L, 1)->UI_GetLocalRectF(true);
    lua_pushnumber(L, r.left);
    lua_pushnumber(L, r.top);
    lua_pushnumber(L, r.width);
    lua_pushnumber(L, r.height);
    return 4;
}

// Pushes a userdata that takes over the canvas, which may still be null. The pointer is set before
// the metatable, because from then on __gc may delete whatever the field holds.
int PushCanvas(lua_State* L, orvhost::Canvas* canvas)
{
    auto* h = static_cast<CanvasHandle*>(lua_newuserdata(L, sizeof(CanvasHandle)));
    h->canvas = canvas;
    luaL_getmetatable(L, kCanvasMeta);
    lua_setmetatable(L, -2);
    return 1;
}

// draw(width, height) makes a new canvas, draws the node into it and answers the canvas, from
// which the script reads pixels and the journal.
int nodeDraw(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    int w = static_cast<int>(luaL_checkinteger(L, 2)), h = static_cast<int>(luaL_checkinteger(L, 3));
    // Width and height must each lie between 1 and 8192. Either one out of range is reported
    // against argument 2, the width.
    luaL_argcheck(L, w > 0 && h > 0 && w <= 8192 && h <= 8192, 2, "canvas size out of range");
    // The userdata comes before the canvas it will own. If the drawing throws, the canvas already
    // belongs to the userdata and the collector deletes it; with the order turned round there
    // would be nobody to delete it.
    auto* block = static_cast<CanvasHandle*>(lua_newuserdata(L, sizeof(CanvasHandle))); /* push canvas */
    // Lua does not clear new userdata, and canvasGC deletes this pointer, so it has to be null
    // before the metatable is attached.
    block->canvas = nullptr;
    luaL_getmetatable(L, kCanvasMeta);
    lua_setmetatable(L, -2);
    PROBE_RUN({
        block->canvas = new orvhost::Canvas(w, h);
        n->DispatchDraw(block->canvas->GetDrawbot());
    });
    return 1;
}

int nodeChildren(lua_State* L)
{
    lua_pushinteger(L, static_cast<lua_Integer>(CheckNode(L, 1)->ChildSize()));
    return 1;
}

// Answers the i-th child, counted from 1 as in Lua: child(1) asks for ChildGet(0), and
// child(n:children()) for the last one.
int nodeChild(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    int i = static_cast<int>(luaL_checkinteger(L, 2));
    // What ChildGet answers lives until the end of this whole expression, so PushNode can take its
    // own reference before a temporary pointer lets go.
    return PushNode(L, n->ChildGet(i - 1).get());
}

// A node without a parent gives nil, since PushNode turns null into nil. Otherwise this is a fresh
// handle with its own reference, which keeps the parent alive as long as the script holds it.
int nodeParent(lua_State* L)
{
    return PushNode(L, CheckNode(L, 1)->UI_GetParentNode());
}

// Asks the node to take the keyboard focus, with an optional reason that defaults to 0, and
// answers what the node said. probe.focusNode() shows where the focus then is.
int nodeFocus(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    int reason = static_cast<int>(luaL_optinteger(L, 2, 0));
    bool ok = false;
    PROBE_RUN({ ok = n->UI_GainKeyboardFocus(reason); });
    lua_pushboolean(L, ok);
    return 1;
}

// Plays the control's part after a user's change by calling its change notification directly. It
// does not alter the control's value, so a test sets that by other means first.
int nodeNotifyChanged(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    auto* c = dynamic_cast<orvui::controls::UI_ControlView*>(n);
    // The cast gives null for a node of another class, and the error has to be raised here, before
    // the guarded part uses the pointer.
    luaL_argcheck(L, c != nullptr, 1, "not a control view");
    PROBE_RUN({ c->NotifyChanged(); });
    return 0;
}

// Like nodeNotifyChanged, for controls that report a change in phases. The phase number goes to
// the control unchecked, and the script decides the order in which phases are sent.
int nodeInteractiveChange(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    int phase = static_cast<int>(luaL_checkinteger(L, 2));
    auto* c = dynamic_cast<orvui::controls::UI_InteractiveControlView*>(n);
    luaL_argcheck(L, c != nullptr, 1, "not an interactive control view");
    PROBE_RUN({ c->NotifyInteractiveChange(phase); });
    return 0;
}

// Answers how many hooks the node has under the given name, so that a test can tell whether a
// script attached its handlers.
int nodeHooks(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    lua_pushinteger(L, static_cast<lua_Integer>(n->UI_HookCount(luaL_checkstring(L, 2))));
    return 1;
}

// Takes a snapshot of the node's visible state in a new table. The first seven keys are set for
// every node. The later ones depend on the class, so a script can tell checked == nil (not a
// checkbox) from checked == false (a checkbox that is off).
int nodeState(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    lua_newtable(L);
    lua_pushboolean(L, n->UI_IsShown());
    lua_setfield(L, -2, "shown");
    // The key has the opposite sense of the call: a disabled node answers enabled = false.
    lua_pushboolean(L, !n->UI_IsDisabled());
    lua_setfield(L, -2, "enabled");
    lua_pushboolean(L, n->UI_GetClipToSelfEnabled());
    lua_setfield(L, -2, "clip");
    lua_pushinteger(L, static_cast<lua_Integer>(n->UI_GetStateFlags()));
    lua_setfield(L, -2, "stateFlags");
    std::string tip = orvcore::utility::ToStdString(n->UI_GetToolTip());
    lua_pushlstring(L, tip.data(), tip.size());
    lua_setfield(L, -2, "toolTip");
    lua_pushinteger(L, n->UI_GetToolTipWidth());
    lua_setfield(L, -2, "toolTipWidth");
    lua_pushboolean(L, n->UI_HasKeyboardFocus(false));
    lua_setfield(L, -2, "focused");
    // The class tests below are independent of one another, not a chain, because a node may pass
    // several: a control can have both a label and a value. Where two tests write the same key,
    // the later one wins.
    if (auto* t = dynamic_cast<orvui::controls::UI_TextControlBase*>(n)) {
        std::string label = orvcore::utility::ToStdString(t->GetLabelText());
        lua_pushlstring(L, label.data(), label.size());
        lua_setfield(L, -2, "label");
    }
    if (auto* c = dynamic_cast<orvui::controls::UI_Checkbox*>(n)) {
        lua_pushboolean(L, c->IsChecked());
        lua_setfield(L, -2, "checked");
    }
    if (auto* b = dynamic_cast<orvui::controls::UI_Button*>(n)) {
        lua_pushinteger(L, b->GetValue());
        lua_setfield(L, -2, "value");
    }
    if (auto* r = dynamic_cast<orvui::controls::UI_RadioButton*>(n)) {
        lua_pushinteger(L, r->GetValue());
        lua_setfield(L, -2, "value");
    }
    if (auto* t = dynamic_cast<orvui::controls::UI_TextEdit*>(n)) {
        std::string v = orvcore::utility::ToStdString(t->GetValue());
        lua_pushlstring(L, v.data(), v.size());
        lua_setfield(L, -2, "text");
    }
    if (auto* t = dynamic_cast<orvui::controls::UI_StaticText*>(n)) {
        std::string v = orvcore::utility::ToStdString(t->GetValue());
        lua_pushlstring(L, v.data(), v.size());
        lua_setfield(L, -2, "text");
    }
    return 1;
}

// ---- canvas ----

orvhost::Canvas* CheckCanvas(lua_State* L, int index)
{
    // The type check alone is not enough: a canvas userdata exists for a moment before its canvas
    // does, and keeps a null pointer if making the canvas fails.
    auto* h = static_cast<CanvasHandle*>(luaL_checkudata(L, index, kCanvasMeta));
    if (!h->canvas)
        luaL_argerror(L, index, "canvas was not drawn");
    return h->canvas;
}

int canvasGC(lua_State* L)
{
    auto* h = static_cast<CanvasHandle*>(luaL_checkudata(L, 1, kCanvasMeta));
    // Deleting null does nothing, so a userdata whose canvas was never made needs no special case.
    delete h->canvas;
    // Clearing the pointer means that a later use of the handle raises an error in CheckCanvas
    // instead of reaching a deleted canvas.
    h->canvas = nullptr;
    return 0;
}

// Copies the drawing calls kept by the canvas into a Lua array, in their order in the journal.
int canvasJournal(lua_State* L)
{
    const auto& j = CheckCanvas(L, 1)->GetJournal();
    lua_createtable(L, static_cast<int>(j.size()), 0);
    for (std::size_t i = 0; i < j.size(); ++i) {
        lua_pushlstring(L, j[i].data(), j[i].size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// Answers red, green, blue and alpha as four results. The coordinates go to the canvas as given,
// without the shift from 1 to 0 that n:child makes.
int canvasPixel(lua_State* L)
{
    orvhost::Canvas* c = CheckCanvas(L, 1);
    auto p = c->Pixel(static_cast<int>(luaL_checkinteger(L, 2)), static_cast<int>(luaL_checkinteger(L, 3)));
    lua_pushnumber(L, p.red);
    lua_pushnumber(L, p.green);
    lua_pushnumber(L, p.blue);
    lua_pushnumber(L, p.alpha);
    return 4;
}

int canvasSave(lua_State* L)
{
    orvhost::Canvas* c = CheckCanvas(L, 1);
    lua_pushboolean(L, c->SavePNG(luaL_checkstring(L, 2)));
    return 1;
}

// ---- library ----

int probeLiveNodes(lua_State* L)
{
    lua_pushinteger(L, orvhost::LiveNodeCount());
    return 1;
}

int probeLiveObjects(lua_State* L)
{
    lua_pushinteger(L, orvhost::LiveObjectCount());
    return 1;
}

// node(id): the newest live node with that identifier, or nil.
int probeNode(lua_State* L)
{
    size_t n;
    const char* id = luaL_checklstring(L, 1, &n);
    // Built from the bytes and their length, so the comparison covers the whole string that the
    // script passed, zero bytes included.
    orvcore::UTF8String wanted(reinterpret_cast<const unsigned char*>(id), n);
    auto live = UI_Node::LiveNodes();
    // Walks the list from its end and stops at the first match. The reference test belongs to the
    // match: an unheld node would come out of PushNode as nil, so it is passed over and an older,
    // held node with the same identifier can still be found.
    for (auto it = live.rbegin(); it != live.rend(); ++it)
        if ((*it)->UI_GetNodeID() == wanted && (*it)->GetRefCount() > 0)
            return PushNode(L, *it);
    lua_pushnil(L);
    return 1;
}

// nodes(id): every live node with that identifier, newest first.
int probeNodes(lua_State* L)
{
    size_t n;
    const char* id = luaL_checklstring(L, 1, &n);
    orvcore::UTF8String wanted(reinterpret_cast<const unsigned char*>(id), n);
    auto live = UI_Node::LiveNodes();
    lua_newtable(L);
    // Goes up only for a match, so the result has no holes. With three live nodes of which the
    // first and third match, the script gets the third as element 1 and the first as element 2.
    int i = 0;
    for (auto it = live.rbegin(); it != live.rend(); ++it)
        if ((*it)->UI_GetNodeID() == wanted && (*it)->GetRefCount() > 0) {
            PushNode(L, *it);
            lua_rawseti(L, -2, ++i);
        }
    return 1;
}

// Builds a node tree from a view description in XML and answers a handle to its root, or nil when
// the builder gives none. The tree has no owner on the host side here: once the handle is released
// or collected, its reference to the root is gone.
int probeBuildView(lua_State* L)
{
    size_t n;
    const char* xml = luaL_checklstring(L, 1, &n);
    UI_Node* root = nullptr;
    // Declared outside the guarded part because it holds the root between the build and the push.
    // Were it inside, its reference would end with the body and the root would be gone before a
    // handle could take one.
    boost::intrusive_ptr<UI_Node> keep;
    PROBE_RUN({
        orvui::ui::UI_NodeBuilder builder(orvcore::UTF8String(reinterpret_cast<const unsigned char*>(xml), n));
        orvui::ui::NodeMap nodes;
        keep = builder.Build(nullptr, nodes, orvui::ui::NodeFactoryFunction([](const orvcore::UTF16String&) {
                                 // The factory for custom classes answers an empty pointer for
                                 // whatever name it is asked for, so this function supplies no
                                 // custom nodes itself.
                                 return boost::intrusive_ptr<UI_Node>();
                             }));
        root = keep.get();
    });
    PushNode(L, root);  // takes its own reference before `keep` lets go
    // Releases the builder's reference now, which leaves the new handle's reference in its place,
    // so n:refCount() does not count it.
    keep.reset();
    return 1;
}

// Builds a single node of the given class by handing probeBuildView a one-element description. The
// class name is put into the attribute as it stands, so it must not contain quotes or other
// characters with a meaning in XML.
int probeNewNode(lua_State* L)
{
    const char* cls = luaL_checkstring(L, 1);
    lua_pushfstring(L, "<node class=\"%s\"/>", cls);
    // Puts the description in the place of the class name, so the stack looks as if the script had
    // called buildView with it. The settop below then drops further arguments.
    lua_replace(L, 1);
    lua_settop(L, 1);
    return probeBuildView(L);
}

// Moves the manager's time forward by the given amount and answers the count that the manager
// returns. Time here moves by request, so timer tests need not wait.
int probeAdvanceTime(lua_State* L)
{
    double s = luaL_checknumber(L, 1);
    int fired = 0;
    PROBE_RUN({ fired = UI_NodeManager::Get()->AdvanceTime(s); });
    lua_pushinteger(L, fired);
    return 1;
}

// Sends a timer id to the manager's capture dispatch, not to a node. Use n:timer to reach one
// particular node.
int probeCaptureTimer(lua_State* L)
{
    int id = static_cast<int>(luaL_checkinteger(L, 1));
    bool r = false;
    PROBE_RUN({ r = UI_NodeManager::Get()->DispatchCaptureTimer(id); });
    lua_pushboolean(L, r);
    return 1;
}

// Answers only whether something holds the input capture, not what does.
int probeHasCapture(lua_State* L)
{
    lua_pushboolean(L, UI_NodeManager::Get()->GetInputCapture() != nullptr);
    return 1;
}

// Asks the manager to close the open popups and answers the number it reports. For a single window
// use n:closeIfPopup, which answers a boolean.
int probeClosePopups(lua_State* L)
{
    int closed = 0;
    PROBE_RUN({ closed = UI_NodeManager::Get()->CloseAllPopups(); });
    lua_pushinteger(L, closed);
    return 1;
}

// Answers nil when the manager has no focus node.
int probeFocusNode(lua_State* L)
{
    return PushNode(L, UI_NodeManager::Get()->GetFocusNode());
}

// queueAnswer(kind, result [, list]): the list holds paths, or {name, value}
// pairs for the layout dialog's actions.
int probeQueueAnswer(lua_State* L)
{
    const char* kind = luaL_checkstring(L, 1);
    int result = static_cast<int>(luaL_optinteger(L, 2, 0));
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> actions;
    // Without a table as third argument both lists stay empty and the answer carries just the
    // result number.
    if (lua_istable(L, 3)) {
        // Reads elements 1, 2, 3 and so on up to the first nil, so a hole ends the list early.
        // Strings and tables may be mixed: {"a.txt", {"width", 3}} gives the path "a.txt" and the
        // action "width" with the value "3". An element of another type, such as a boolean, is
        // skipped.
        for (int i = 1;; ++i) {
            lua_rawgeti(L, 3, i);
            if (lua_isnil(L, -1)) {
                lua_pop(L, 1);
                break;
            }
            if (lua_istable(L, -1)) {
                // The pair's table is at -1 for the first read. That read pushes a value, which
                // moves the table to -2 for the second; afterwards the name is at -2 and the value
                // at -1.
                lua_rawgeti(L, -1, 1);
                lua_rawgeti(L, -2, 2);
                const char* a = lua_tostring(L, -2);
                const char* b = lua_tostring(L, -1);
                // Both strings are copied here, before the pop gives them back to Lua. A missing
                // name or value becomes an empty string.
                actions.emplace_back(a ? a : "", b ? b : "");
                lua_pop(L, 2);
            } else if (const char* s = lua_tostring(L, -1)) {
                paths.emplace_back(s);
            }
            // Removes the element itself. It must run on each round, or the stack would grow with
            // the length of the list.
            lua_pop(L, 1);
        }
    }
    orvhost::ModalAnswer answer;
    answer.result = result;
    answer.paths = std::move(paths);
    answer.actions = std::move(actions);
    orvhost::QueueModalAnswer(kind, answer);
    return 0;
}

// Answers the recorded modal calls as an array of tables with kind, answered, result and args.
// With a kind as argument only that kind is asked for; without one the whole record is.
int probeCalls(lua_State* L)
{
    std::vector<orvhost::ModalCall> calls =
        lua_isstring(L, 1) ? orvhost::ModalCalls(lua_tostring(L, 1)) : orvhost::ModalCalls();
    lua_createtable(L, static_cast<int>(calls.size()), 0);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Each call is built as a table on top of the outer array. Its args table is filled first
        // and then stored in it, and only the finished entry goes into the array.
        lua_createtable(L, 0, 4);
        lua_pushstring(L, calls[i].kind.c_str());
        lua_setfield(L, -2, "kind");
        lua_pushboolean(L, calls[i].answered);
        lua_setfield(L, -2, "answered");
        lua_pushinteger(L, calls[i].result);
        lua_setfield(L, -2, "result");
        lua_createtable(L, static_cast<int>(calls[i].args.size()), 0);
        for (std::size_t j = 0; j < calls[i].args.size(); ++j) {
            lua_pushstring(L, calls[i].args[j].c_str());
            lua_rawseti(L, -2, static_cast<int>(j + 1));
        }
        lua_setfield(L, -2, "args");
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// Resets the host's state between tests. Node handles that the script still holds are not touched
// here and keep their references.
int probeReset(lua_State* L)
{
    PROBE_RUN({ orvhost::ResetHost(); });
    return 0;
}

// Starts the application unless one is running, so a second call changes nothing. The new object
// is not stored here: the other functions reach it through GetApp, and probeStopApp deletes what
// GetApp gives.
int probeStartApp(lua_State* L)
{
    PROBE_RUN({
        if (!ulm::app::App::GetApp())
            new ulm::app::App;
    });
    return 0;
}

// Ends the running application by deleting it. Without one GetApp gives null, and deleting null
// does nothing, so a test can call this in its clean-up either way.
int probeStopApp(lua_State* L)
{
    PROBE_RUN({ delete ulm::app::App::GetApp(); });
    return 0;
}

int probeHasApp(lua_State* L)
{
    lua_pushboolean(L, ulm::app::App::GetApp() != nullptr);
    return 1;
}

// Tells the running application that it became active or inactive; a missing argument counts as
// inactive. Without an application nothing happens and no error is raised, unlike the functions
// that go through AppWorkspace.
int probeSetAppActive(lua_State* L)
{
    bool active = lua_toboolean(L, 1);
    PROBE_RUN({
        if (auto* app = ulm::app::App::GetApp())
            app->SetActive(active);
    });
    return 0;
}

// console(true) creates the console panel, console(false) removes it;
// answers the posts so far.
int probeConsole(lua_State* L)
{
    // The number of arguments is tested, not their value: console() just reads, while
    // console(false) and console(nil) remove the panel.
    if (lua_gettop(L) >= 1) {
        if (lua_toboolean(L, 1))
            orvworkspace::sharedui::ConsolePanel::Create();
        else
            orvworkspace::sharedui::ConsolePanel::Destroy();
    }
    // Looked up after the change above, so console(true) reads the new panel and console(false)
    // finds none and answers an empty table.
    auto* panel = orvworkspace::sharedui::ConsolePanel::GetInstance();
    lua_newtable(L);
    if (panel)
        for (std::size_t i = 0; i < panel->GetPosts().size(); ++i) {
            lua_pushlstring(L, panel->GetPosts()[i].data(), panel->GetPosts()[i].size());
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
    return 1;
}

// clipboard() answers {type = text}; clipboard{type = text} replaces it.
int probeClipboard(lua_State* L)
{
    if (lua_istable(L, 1)) {
        orvui::datatransfer::Items items;
        // A nil key starts the walk over the table. Each lua_next then pops the key and pushes the
        // following key with its value, or pushes nothing at the end.
        lua_pushnil(L);
        while (lua_next(L, 1)) {
            // The key is tested by its exact type because lua_tostring changes a number into a
            // string in place, and a changed key would confuse the next lua_next. The value may be
            // a number: it is a copy on the stack that is popped anyway. Pairs that fail the test
            // are left out.
            if (lua_type(L, -2) == LUA_TSTRING && lua_isstring(L, -1))
                items[orvcore::utility::UTF8to16(lua_tostring(L, -2))] =
                    orvui::datatransfer::TextBytes(orvcore::utility::UTF8to16(lua_tostring(L, -1)));
            // Pops the value but leaves the key, which the next lua_next needs.
            lua_pop(L, 1);
        }
        orvhost::SetClipboardItems(items);
    }
    // Read back from the host even after a replacement, so clipboard{...} also answers what the
    // clipboard then holds.
    orvui::datatransfer::Items items = orvhost::ClipboardItems();
    lua_newtable(L);
    for (const auto& [type, bytes] : items) {
        std::string t = orvcore::utility::ToStdString(type);
        std::string v = orvcore::utility::ToStdString(orvui::datatransfer::BytesText(bytes));
        lua_pushlstring(L, v.data(), v.size());
        lua_setfield(L, -2, t.c_str());
    }
    return 1;
}

// newCanvas(width, height) makes a canvas that no node has drawn on, for use with functions that
// take a canvas to draw into. The limits are those of n:draw, and a bad height is also reported
// against the first argument.
int probeNewCanvas(lua_State* L)
{
    int w = static_cast<int>(luaL_checkinteger(L, 1)), h = static_cast<int>(luaL_checkinteger(L, 2));
    luaL_argcheck(L, w > 0 && h > 0 && w <= 8192 && h <= 8192, 1, "canvas size out of range");
    // As in nodeDraw, the userdata exists first and owns the canvas from the moment it is made, so
    // a failing constructor leaves a null pointer and nothing to free.
    PushCanvas(L, nullptr);
    auto* block = static_cast<CanvasHandle*>(lua_touserdata(L, -1));
    PROBE_RUN({ block->canvas = new orvhost::Canvas(w, h); });
    return 1;
}

// ---- windows, splitters, pictures, panels, trees ----

template <class T>
T* CheckNodeOf(lua_State* L, int index, const char* what)
{
    // Two checks in a row: CheckNode rejects other values and released handles, and the cast
    // rejects nodes of another class. Derived classes pass. As luaL_argerror does not return, the
    // result is never null.
    T* t = dynamic_cast<T*>(CheckNode(L, index));
    if (!t)
        luaL_argerror(L, index, what);
    return t;
}

int nodeActivate(lua_State* L)
{
    auto* w = CheckNodeOf<orvui::ui::OS_Window>(L, 1, "not a window");
    PROBE_RUN({ w->UI_Activate(); });
    return 0;
}

// The host reports an activation change (0 activated, 1 by a click, 2 deactivated).
int nodeActivationChanged(lua_State* L)
{
    auto* w = CheckNodeOf<orvui::ui::OS_Window>(L, 1, "not a window");
    int code = static_cast<int>(luaL_checkinteger(L, 2));
    // The number is turned into the enumeration without a range check, so a test is responsible
    // for passing one of the codes named above.
    PROBE_RUN({ w->UI_ActivationChanged(static_cast<UI_Node::WindowActivation>(code)); });
    return 0;
}

// The window's owner, when it is a node.
int nodeOwner(lua_State* L)
{
    auto* w = CheckNodeOf<orvui::ui::OS_Window>(L, 1, "not a window");
    // The cast gives null both for a window without an owner and for an owner that is not a node.
    // The script sees nil in either case.
    return PushNode(L, dynamic_cast<UI_Node*>(w->GetOwner()));
}

int nodeCloseIfPopup(lua_State* L)
{
    auto* w = CheckNodeOf<orvui::ui::OS_Window>(L, 1, "not a window");
    bool closed = false;
    PROBE_RUN({ closed = w->UI_CloseIfPopup(); });
    lua_pushboolean(L, closed);
    return 1;
}

// Offers a split position to the view and answers the one it returns, which may differ from the
// offer. Both pass through float, so 0.1 taken unchanged comes back as about 0.100000001; compare
// with a tolerance.
int nodeProposeSplit(lua_State* L)
{
    auto* sv = CheckNodeOf<orvui::controls::UI_SplitterView>(L, 1, "not a splitter view");
    float proposed = static_cast<float>(luaL_checknumber(L, 2));
    float taken = proposed;
    PROBE_RUN({ taken = sv->ProposeSplitPercentage(proposed); });
    lua_pushnumber(L, taken);
    return 1;
}

// The image the control's supply function gives for the state flags:
// width and height, or nothing.
int nodeRequestImage(lua_State* L)
{
    UI_Node* n = CheckNode(L, 1);
    auto flags = static_cast<unsigned>(luaL_checkinteger(L, 2));
    // The three picture classes are tried separately, and at least one cast must succeed. The
    // choice below asks them in the order button, still image, text button.
    auto* button = dynamic_cast<orvui::controls::UI_PictureButton*>(n);
    auto* still = dynamic_cast<orvui::controls::UI_StaticImage*>(n);
    auto* textButton = dynamic_cast<orvui::controls::UI_PictureTextButton*>(n);
    luaL_argcheck(L, button || still || textButton, 1, "not a picture control");
    // -1 stands for "no image" and stays in place when the control returns an empty one. The
    // function then answers no values at all, so the script sees nil for the width.
    int width = -1, height = -1;
    PROBE_RUN({
        auto image = button  ? button->RequestImage(flags)
                     : still ? still->RequestImage(flags)
                             : textButton->RequestImage(flags);
        if (image) {
            width = image->GetWidth();
            height = image->GetHeight();
        }
    });
    if (width < 0)
        return 0;
    lua_pushinteger(L, width);
    lua_pushinteger(L, height);
    return 2;
}

// Sends a command number straight to this node's handler, while probe.appCommand starts at the
// application. The node's class must also be a command handler, or the call raises an error.
int nodeCommand(lua_State* L)
{
    auto* h = CheckNodeOf<ulm::uisupport::CommandHandler>(L, 1, "not a command handler");
    int cmd = static_cast<int>(luaL_checkinteger(L, 2));
    bool handled = false;
    PROBE_RUN({ handled = h->HandleCommand(cmd); });
    lua_pushboolean(L, handled);
    return 1;
}

// commandEnabled(cmd [, text]) answers handled, enabled, checked, text; the
// outputs start as false, false and the given text.
int nodeCommandEnabled(lua_State* L)
{
    auto* h = CheckNodeOf<ulm::uisupport::CommandHandler>(L, 1, "not a command handler");
    int cmd = static_cast<int>(luaL_checkinteger(L, 2));
    const char* start = luaL_optstring(L, 3, "");
    bool handled = false, enabled = false, checked = false;
    // Kept in UTF-8 outside the guarded part, because the handler works on a UTF-16 string that
    // ends with the body. The handler may change that string, so it is converted back after the
    // call.
    std::string text;
    PROBE_RUN({
        orvcore::UTF16String t = orvcore::utility::UTF8to16(start);
        handled = h->CommandEnabled(cmd, enabled, checked, t);
        text = orvcore::utility::ToStdString(t);
    });
    lua_pushboolean(L, handled);
    lua_pushboolean(L, enabled);
    lua_pushboolean(L, checked);
    lua_pushlstring(L, text.data(), text.size());
    return 4;
}

int nodeOrientation(lua_State* L)
{
    auto* p = CheckNodeOf<orvworkspace::workspace::TabPanel>(L, 1, "not a tab panel");
    // A missing argument counts as false, that is, not vertical.
    bool vertical = lua_toboolean(L, 2);
    PROBE_RUN({ p->NotifyOrientationChanged(vertical); });
    return 0;
}

// Lets the panel fill a list of sizes and answers it as an array of pairs. A single size of 100 by
// 200 gives {{100, 200}}, and a panel that adds none gives an empty table.
int nodeSnapSizes(lua_State* L)
{
    auto* p = CheckNodeOf<orvworkspace::workspace::TabPanel>(L, 1, "not a tab panel");
    std::vector<orvcore::geom::PointT<int>> sizes;
    PROBE_RUN({ p->DoGetSnapSizes(sizes); });
    lua_createtable(L, static_cast<int>(sizes.size()), 0);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The stack holds the outer array and the pair on top of it. The last lua_rawseti of the
        // round stores the pair and pops it.
        lua_createtable(L, 2, 0);
        lua_pushinteger(L, sizes[i].x);
        lua_rawseti(L, -2, 1);
        lua_pushinteger(L, sizes[i].y);
        lua_rawseti(L, -2, 2);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// Answers five results in a fixed order: id, type name, name, whether it allows closing, and
// whether it allows being without a tab.
int nodeTabInfo(lua_State* L)
{
    auto* p = CheckNodeOf<orvworkspace::workspace::TabPanel>(L, 1, "not a tab panel");
    lua_pushinteger(L, static_cast<lua_Integer>(p->GetID()));
    const auto& type = p->GetTypeName();
    lua_pushlstring(L, reinterpret_cast<const char*>(type.data()), type.size());
    std::string name = orvcore::utility::ToStdString(p->GetName());
    lua_pushlstring(L, name.data(), name.size());
    lua_pushboolean(L, p->AllowClose());
    lua_pushboolean(L, p->AllowTabless());
    return 5;
}

using orvui::controls::UI_MultiColumnTree;

// Finds a visible row by its place, counted from 1. With three visible rows, index 3 steps two
// places from the first, while 0, 4 and negative numbers give an empty pointer. It raises no error
// itself, so each caller decides what an empty pointer means.
UI_MultiColumnTree::RowP VisibleRow(UI_MultiColumnTree* tree, int index)
{
    auto rows = tree->GetVisibleRows();
    // The lower bound is tested first, so the conversion to an unsigned type below sees positive
    // numbers only.
    if (index < 1 || static_cast<std::size_t>(index) > rows.size())
        return UI_MultiColumnTree::RowP();
    return *std::next(rows.begin(), index - 1);
}

// Counts the rows that are visible now. Opening or closing a row can change the count and the
// place of the rows after it, so a script should ask again after such a step.
int nodeTreeRows(lua_State* L)
{
    auto* t = CheckNodeOf<UI_MultiColumnTree>(L, 1, "not a multi-column tree");
    lua_pushinteger(L, static_cast<lua_Integer>(t->GetVisibleRows().size()));
    return 1;
}

// openRow(i) / closeRow(i) / selectRow(i): the i-th visible row (from 1).
int TreeRowAction(lua_State* L, int what)
{
    // The codes for what are 0 to open, 1 to close, 2 to select and 3 to select with the second
    // argument of SelectRows set to true. They come from the three small functions further down,
    // not from the script.
    auto* t = CheckNodeOf<UI_MultiColumnTree>(L, 1, "not a multi-column tree");
    int index = static_cast<int>(luaL_checkinteger(L, 2));
    // The pointer is held for the whole call, while the tree's list of visible rows may change
    // under the action.
    auto row = VisibleRow(t, index);
    luaL_argcheck(L, row != nullptr, 2, "no such visible row");
    PROBE_RUN({
        if (what == 0)
            t->OpenRow(row.get());
        else if (what == 1)
            t->CloseRow(row.get());
        else
            t->SelectRows(UI_MultiColumnTree::RowList{row}, what == 3, true, false);
    });
    return 0;
}

// addRow([parent visible index], [can have children]): a host row appended
// at the top level or under the parent; answers the tree's answer.
int nodeAddRow(lua_State* L)
{
    auto* t = CheckNodeOf<UI_MultiColumnTree>(L, 1, "not a multi-column tree");
    // 0, the default, means the top level. It is not a place in the list, as those start at 1.
    int parentIndex = static_cast<int>(luaL_optinteger(L, 2, 0));
    bool canHave = lua_toboolean(L, 3);
    auto parent = VisibleRow(t, parentIndex);
    // VisibleRow gives an empty pointer for 0 as well as for a bad index. Only the first is
    // allowed through, so a mistyped parent raises an error instead of adding a row at the top
    // level.
    luaL_argcheck(L, parentIndex == 0 || parent, 2, "no such visible row");
    int answer = -1;
    PROBE_RUN({
        UI_MultiColumnTree::RowP row(new orvui::controls::UI_MultiColumnTreeRow(true));
        row->SetCanHaveChildren(canHave);
        answer = t->AppendRow(row, parent.get(), false);
    });
    lua_pushinteger(L, answer);
    return 1;
}

int nodeOpenRow(lua_State* L)
{
    return TreeRowAction(L, 0);
}
int nodeCloseRow(lua_State* L)
{
    return TreeRowAction(L, 1);
}
int nodeSelectRow(lua_State* L)
{
    // selectRow(i, true) becomes code 3 and selectRow(i) code 2; TreeRowAction passes the
    // difference on to SelectRows.
    return TreeRowAction(L, lua_toboolean(L, 3) ? 3 : 2);
}

// Starts a drag of the tree's rows with a made-up drag event at 1, 1 and answers the resulting
// effect. Select rows first with n:selectRow; n:dropQuery can then offer the data of the last
// drag.
int nodeDragRows(lua_State* L)
{
    auto* t = CheckNodeOf<UI_MultiColumnTree>(L, 1, "not a multi-column tree");
    int effect = -1;
    PROBE_RUN({
        orvui::ui::MouseEvent e(orvui::ui::kMouseDrag, 0, 1, orvui::ui::PointF(1, 1), 0);
        effect = t->StartRowDrag(e);
    });
    lua_pushinteger(L, effect);
    return 1;
}

// dropQuery(action [, {x =, y =, row = visible index, position =, effect =
// true, data = false}]): offers a drop to the tree. Without the table the
// query carries no drop data; with it the last drag's data is offered
// (unless data = false). Answers the callback's answer, isDropValid and the
// drop effect (nil without an effect slot).
int nodeDropQuery(lua_State* L)
{
    auto* t = CheckNodeOf<UI_MultiColumnTree>(L, 1, "not a multi-column tree");
    int action = static_cast<int>(luaL_checkinteger(L, 2));
    // The presence of the table decides whether the tree gets a drop description at all. A table
    // with data = false still gives one, but its data pointer is null.
    bool withData = lua_istable(L, 3);
    float x = 0, y = 0;
    int rowIndex = 0, position = 0;
    bool effectSlot = true, offerData = true;
    if (withData) {
        x = static_cast<float>(FieldNumber(L, 3, "x", 0));
        y = static_cast<float>(FieldNumber(L, 3, "y", 0));
        rowIndex = static_cast<int>(FieldNumber(L, 3, "row", 0));
        position = static_cast<int>(FieldNumber(L, 3, "position", 0));
        lua_getfield(L, 3, "effect");
        // A missing field counts as true, which is why FieldBool does not fit here: it cannot tell
        // nil from false. Of the possible values, only an explicit false switches the slot off.
        effectSlot = lua_isnil(L, -1) || lua_toboolean(L, -1);
        lua_pop(L, 1);
        lua_getfield(L, 3, "data");
        offerData = lua_isnil(L, -1) || lua_toboolean(L, -1);
        lua_pop(L, 1);
    }
    // Unlike the row actions, a row number that matches nothing raises no error: the drop is then
    // offered with a null row. This is also the default, as row starts at 0.
    auto row = VisibleRow(t, rowIndex);
    bool answer = false, valid = false;
    int effect = 0;
    PROBE_RUN({
        if (!withData) {
            answer = t->QueryDropSupport(static_cast<UI_MultiColumnTree::DropAction>(action), nullptr);
            // Leaves the guarded body, which is a lambda, and not this function. The three results
            // below are still pushed, with valid false and the effect nil.
            return;
        }
        std::unique_ptr<orvui::datatransfer::OS_ReceiveDataBase> data(offerData ? orvhost::NewLastDragReceiveData()
                                                                                : nullptr);
        UI_MultiColumnTree::DropSupportData d;
        d.point = orvui::ui::PointF(x, y);
        d.data = data.get();
        d.dropEffect = effectSlot ? &effect : nullptr;
        d.row = row.get();
        d.position = position;
        answer = t->QueryDropSupport(static_cast<UI_MultiColumnTree::DropAction>(action), &d);
        valid = d.isDropValid;
    });
    lua_pushboolean(L, answer);
    lua_pushboolean(L, valid);
    // The effect is answered only if the tree had a place to write it. A 0 therefore means that
    // the slot was offered and holds 0, and nil that there was no slot.
    if (withData && effectSlot)
        lua_pushinteger(L, effect);
    else
        lua_pushnil(L);
    return 3;
}

// ---- workspace, resources, theme, kernel ----

orvworkspace::workspace::Workspace* AppWorkspace(lua_State* L)
{
    // The shared entry to the workspace for the tab functions. luaL_error does not return, so the
    // pointer is not null when it is used below; callers must have no C++ objects alive that need
    // destroying when they call this.
    ulm::app::App* app = ulm::app::App::GetApp();
    if (!app)
        luaL_error(L, "no application is running (probe.startApp())");
    return app->GetWorkspace();
}

int probeTab(lua_State* L)
{
    auto id = static_cast<unsigned>(luaL_checkinteger(L, 1));
    auto* ws = AppWorkspace(L);
    // A search that finds no panel with this id ends in PushNode with null, so the script can test
    // the result against nil.
    return PushNode(L, orvworkspace::workspace::WorkspaceUtils::FindTabFromTabPanelID(*ws, id));
}

int probeCreateTab(lua_State* L)
{
    const char* type = luaL_checkstring(L, 1);
    auto* ws = AppWorkspace(L);
    // The panel is handed out through PushNode, which takes its own reference. The script can
    // therefore still use its handle after the workspace has closed the tab.
    UI_Node* panel = nullptr;
    PROBE_RUN({ panel = ws->CreateTab(orvcore::utility::ToUTF8String(type)); });
    return PushNode(L, panel);
}

// Takes the panel's node handle, not its id. That handle keeps its reference, so the pointer stays
// valid through the closing and the script can still read the panel's log afterwards.
int probeCloseTab(lua_State* L)
{
    auto* p = CheckNodeOf<orvworkspace::workspace::TabPanel>(L, 1, "not a tab panel");
    auto* ws = AppWorkspace(L);
    PROBE_RUN({ ws->CloseTab(p); });
    return 0;
}

// Answers the workspace's tabs as an array of new handles, in the workspace's order. Each handle
// holds a reference, so keeping this array keeps the panels alive.
int probeTabs(lua_State* L)
{
    auto* ws = AppWorkspace(L);
    auto tabs = ws->GetTabs();
    lua_createtable(L, static_cast<int>(tabs.size()), 0);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        PushNode(L, tabs[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int probeMainWindow(lua_State* L)
{
    return PushNode(L, AppWorkspace(L)->GetMainTopLevelWindow());
}

// Draws the workspace's shown panels; answers the journal of that drawing.
int probeDrawTabs(lua_State* L)
{
    // The canvas belongs to the workspace and is used again on each drawing. Its journal is
    // cleared first, or the answer would also contain the calls of earlier drawings.
    auto* ws = AppWorkspace(L);
    PROBE_RUN({
        ws->GetCanvas().ClearJournal();
        ws->DrawTabs();
    });
    const auto& j = ws->GetCanvas().GetJournal();
    lua_createtable(L, static_cast<int>(j.size()), 0);
    for (std::size_t i = 0; i < j.size(); ++i) {
        lua_pushlstring(L, j[i].data(), j[i].size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int probeAppCommand(lua_State* L)
{
    int cmd = static_cast<int>(luaL_checkinteger(L, 1));
    ulm::app::App* app = ulm::app::App::GetApp();
    // Checked by hand because this function needs the application itself and not its workspace.
    luaL_argcheck(L, app != nullptr, 1, "no application is running");
    bool handled = false;
    PROBE_RUN({ handled = app->HandleCommand(cmd); });
    lua_pushboolean(L, handled);
    return 1;
}

// Copies the list of called command numbers, which is kept by the handler base class and not by
// one node or application.
int probeCalledCommands(lua_State* L)
{
    const auto& called = ulm::uisupport::CommandHandlerBase::GetCalledCommands();
    lua_createtable(L, static_cast<int>(called.size()), 0);
    for (std::size_t i = 0; i < called.size(); ++i) {
        lua_pushinteger(L, called[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int probeEventLoopEnded(lua_State* L)
{
    ulm::app::App* app = ulm::app::App::GetApp();
    // Without an application the answer is false, the same as for one whose event loop still runs;
    // probe.hasApp() tells the two apart.
    lua_pushboolean(L, app && app->EventLoopEnded());
    return 1;
}

// setResource(set, name, type, bytes) puts a resource into the named set.
int probeSetResource(lua_State* L)
{
    const char* set = luaL_checkstring(L, 1);
    const char* name = luaL_checkstring(L, 2);
    const char* type = luaL_checkstring(L, 3);
    size_t n;
    // The content is taken with its length, so binary data with zero bytes arrives whole. The set,
    // name and type are plain C strings and end at their first zero byte.
    const char* bytes = luaL_checklstring(L, 4, &n);
    PROBE_RUN({ orvui::utility::ResourceManager::Named(set).AddResource(name, type, std::string(bytes, n)); });
    return 0;
}

// addImage(set, name, width, height [, red, green, blue, alpha]): an image of
// one colour in the set's image cache.
int probeAddImage(lua_State* L)
{
    const char* set = luaL_checkstring(L, 1);
    const char* name = luaL_checkstring(L, 2);
    int w = static_cast<int>(luaL_checkinteger(L, 3)), h = static_cast<int>(luaL_checkinteger(L, 4));
    // Each side may be 1 to 4096, half the limit for a canvas. A bad height is reported against
    // argument 3 too.
    luaL_argcheck(L, w > 0 && h > 0 && w <= 4096 && h <= 4096, 3, "image size out of range");
    // Missing colour values give opaque black: red, green and blue default to 0 and alpha to 1.
    orvui::drawbot::ColorRGBA c(
        static_cast<float>(luaL_optnumber(L, 5, 0)), static_cast<float>(luaL_optnumber(L, 6, 0)),
        static_cast<float>(luaL_optnumber(L, 7, 0)), static_cast<float>(luaL_optnumber(L, 8, 1)));
    PROBE_RUN({
        boost::intrusive_ptr<orvui::drawbot::ImageInterface> image(orvui::drawbot::ImageInterface::NewSolid(w, h, c));
        orvui::utility::DrawbotImageResourceCache::Named(set).AddImage(name, image);
    });
    return 0;
}

// Answers the names that were looked up in the set's image cache, so a test can check which images
// a control asked for.
int probeImageLookups(lua_State* L)
{
    const auto& names = orvui::utility::DrawbotImageResourceCache::Named(luaL_checkstring(L, 1)).GetLookups();
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        lua_pushlstring(L, names[i].data(), names[i].size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int probeCursor(lua_State* L)
{
    lua_pushinteger(L, orvui::utility::ResourceManager::Named(luaL_checkstring(L, 1)).GetDisplayedCursor());
    return 1;
}

int probeSetIconType(lua_State* L)
{
    orvhost::SetIconType(static_cast<int>(luaL_checkinteger(L, 1)));
    return 0;
}

// setThemeColor(index, red, green, blue, alpha): all five are required, and there is no default
// alpha as in addImage.
int probeSetThemeColor(lua_State* L)
{
    orvhost::SetThemeColor(static_cast<int>(luaL_checkinteger(L, 1)), static_cast<float>(luaL_checknumber(L, 2)),
                           static_cast<float>(luaL_checknumber(L, 3)), static_cast<float>(luaL_checknumber(L, 4)),
                           static_cast<float>(luaL_checknumber(L, 5)));
    return 0;
}

// Sets the text that the localizer has for a key. The key is passed as it is, and the text is
// converted from UTF-8 to UTF-16.
int probeLocalize(lua_State* L)
{
    const char* key = luaL_checkstring(L, 1);
    const char* text = luaL_checkstring(L, 2);
    PROBE_RUN({ orvcore::config::Localizer::Get().SetString(key, orvcore::utility::UTF8to16(text)); });
    return 0;
}

// Takes three required paths in a fixed order. They cannot be set one at a time, so a test that
// changes one has to repeat the other two.
int probeSetFolders(lua_State* L)
{
    const char* docs = luaL_checkstring(L, 1);
    const char* app = luaL_checkstring(L, 2);
    const char* res = luaL_checkstring(L, 3);
    PROBE_RUN({ orvhost::SetStandardFolders(docs, app, res); });
    return 0;
}

// The registry field that holds the list of captured pairs. The callback gets no pointer of its
// own to work with, so the registry is how it and probeCodeCapture share the list.
const char* const kCapturedKey = "orvhostprobe.captured";

// The callback that probeCodeCapture installs. It appends a {name, code} pair to the list in the
// registry and leaves the stack as it found it. The name comes with a length, while the code ends
// at its zero byte.
void CaptureCode(lua_State* L, const char* name, std::size_t length, const char* code)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kCapturedKey); /* push list */
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_createtable(L, 2, 0);
    lua_pushlstring(L, name, length);
    lua_rawseti(L, -2, 1);
    lua_pushstring(L, code);
    lua_rawseti(L, -2, 2);
    // The pair is on top and the list below it, so -2 is the list both for the length and for the
    // store. With two pairs kept, the length is 2 and the new one becomes element 3.
    lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2) + 1));
    lua_pop(L, 1); /* list */
}

// codeCapture(true) installs a debugger callback that keeps what it is given,
// codeCapture(false) removes it; answers the {name, code} pairs kept so far.
int probeCodeCapture(lua_State* L)
{
    if (lua_gettop(L) >= 1) {
        bool on = lua_toboolean(L, 1);
        if (on) {
            // Each codeCapture(true) starts with an empty list, so pairs from an earlier capture
            // are dropped. The list is stored before the callback is installed, because
            // CaptureCode keeps nothing without it.
            lua_newtable(L);
            lua_setfield(L, LUA_REGISTRYINDEX, kCapturedKey);
        }
        // Switching off removes the callback but leaves the list, so codeCapture(false) still
        // answers what was kept.
        orvhost::SetCodeCaptureCallback(L, on ? &CaptureCode : nullptr);
    }
    // This is the list itself and not a copy: while capturing is on, a table the script got
    // earlier goes on growing.
    lua_getfield(L, LUA_REGISTRYINDEX, kCapturedKey);
    // Before the first codeCapture(true) there is no list. The script gets an empty table, which
    // is not stored and so does not start a capture.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
    }
    return 1;
}

// The methods that scripts call on a node handle. luaL_register reads up to the pair of nulls, so
// new entries go before it.
const luaL_Reg kNodeMethods[] = {{"release", nodeRelease},
                                 {"class", nodeClass},
                                 {"id", nodeID},
                                 {"refCount", nodeRefCount},
                                 {"log", nodeLog},
                                 {"clearLog", nodeClearLog},
                                 {"mouse", nodeMouse},
                                 {"click", nodeClick},
                                 {"key", nodeKey},
                                 {"cursor", nodeCursor},
                                 {"timer", nodeTimer},
                                 {"timers", nodeTimers},
                                 {"setRect", nodeSetRect},
                                 {"rect", nodeRect},
                                 {"draw", nodeDraw},
                                 {"children", nodeChildren},
                                 {"child", nodeChild},
                                 {"parent", nodeParent},
                                 {"focus", nodeFocus},
                                 {"notifyChanged", nodeNotifyChanged},
                                 {"interactiveChange", nodeInteractiveChange},
                                 {"hooks", nodeHooks},
                                 {"state", nodeState},
                                 {"activate", nodeActivate},
                                 {"owner", nodeOwner},
                                 {"activationChanged", nodeActivationChanged},
                                 {"closeIfPopup", nodeCloseIfPopup},
                                 {"proposeSplit", nodeProposeSplit},
                                 {"requestImage", nodeRequestImage},
                                 {"command", nodeCommand},
                                 {"commandEnabled", nodeCommandEnabled},
                                 {"orientation", nodeOrientation},
                                 {"snapSizes", nodeSnapSizes},
                                 {"tabInfo", nodeTabInfo},
                                 {"treeRows", nodeTreeRows},
                                 {"addRow", nodeAddRow},
                                 {"openRow", nodeOpenRow},
                                 {"closeRow", nodeCloseRow},
                                 {"selectRow", nodeSelectRow},
                                 {"dragRows", nodeDragRows},
                                 {"dropQuery", nodeDropQuery},
                                 {nullptr, nullptr}};

const luaL_Reg kCanvasMethods[] = {
    {"journal", canvasJournal}, {"pixel", canvasPixel}, {"save", canvasSave}, {nullptr, nullptr}};

// The functions of the library table itself. The order has no meaning, but the closing pair of
// nulls has to stay last.
const luaL_Reg kLibrary[] = {{"liveNodes", probeLiveNodes},
                             {"liveObjects", probeLiveObjects},
                             {"node", probeNode},
                             {"nodes", probeNodes},
                             {"buildView", probeBuildView},
                             {"newNode", probeNewNode},
                             {"advanceTime", probeAdvanceTime},
                             {"captureTimer", probeCaptureTimer},
                             {"hasCapture", probeHasCapture},
                             {"closePopups", probeClosePopups},
                             {"focusNode", probeFocusNode},
                             {"queueAnswer", probeQueueAnswer},
                             {"calls", probeCalls},
                             {"reset", probeReset},
                             {"startApp", probeStartApp},
                             {"stopApp", probeStopApp},
                             {"hasApp", probeHasApp},
                             {"setAppActive", probeSetAppActive},
                             {"console", probeConsole},
                             {"clipboard", probeClipboard},
                             {"newCanvas", probeNewCanvas},
                             {"tab", probeTab},
                             {"createTab", probeCreateTab},
                             {"closeTab", probeCloseTab},
                             {"tabs", probeTabs},
                             {"mainWindow", probeMainWindow},
                             {"drawTabs", probeDrawTabs},
                             {"appCommand", probeAppCommand},
                             {"calledCommands", probeCalledCommands},
                             {"eventLoopEnded", probeEventLoopEnded},
                             {"setResource", probeSetResource},
                             {"addImage", probeAddImage},
                             {"imageLookups", probeImageLookups},
                             {"cursor", probeCursor},
                             {"setIconType", probeSetIconType},
                             {"setThemeColor", probeSetThemeColor},
                             {"localize", probeLocalize},
                             {"setFolders", probeSetFolders},
                             {"codeCapture", probeCodeCapture},
                             {nullptr, nullptr}};

}  // namespace

orvui::ui::UI_Node* orvhostprobe::CheckNode(lua_State* L, int index)
{
    // The leading :: picks the function of the unnamed namespace above. Without it the name would
    // mean this function again, and the call would never end.
    return ::CheckNode(L, index);
}
int orvhostprobe::PushNode(lua_State* L, orvui::ui::UI_Node* node)
{
    // Qualified for the same reason. Other source files get the same rules this way: null and
    // unheld nodes become nil.
    return ::PushNode(L, node);
}

// The entry point that require looks up by name, hence the C linkage and the exported symbol. It
// sets up both metatables first and then the library table, which it leaves on the stack as the
// module's value.
extern "C" __attribute__((visibility("default"))) int luaopen_orvhostprobe(lua_State* L)
{
    luaL_checkstack(L, 4, "Cannot grow stack for the probe");
    luaL_newmetatable(L, kNodeMeta); /* push node metatable */
    // The methods go into a table of their own under __index. The metamethods stay in the
    // metatable, so a script cannot reach __gc by indexing a handle.
    lua_newtable(L);
    luaL_register(L, nullptr, kNodeMethods);
    // Adds further methods while the method table is still on top of the stack. It has to come
    // before the setfield below, which pops that table.
    orvhostprobe::RegisterControlMethods(L);
    lua_setfield(L, -2, "__index");
    // Without this entry Lua would free a handle's memory without dropping its reference, and the
    // node would stay alive.
    lua_pushcfunction(L, nodeGC);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, nodeEq);
    lua_setfield(L, -2, "__eq");
    lua_pushcfunction(L, nodeToString);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);                     /* node metatable */
    luaL_newmetatable(L, kCanvasMeta); /* push canvas metatable */
    lua_newtable(L);
    luaL_register(L, nullptr, kCanvasMethods);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, canvasGC);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1); /* canvas metatable */
    // Creates the library table, also reachable as a global of this name, and leaves it on top for
    // the registration that follows.
    luaL_register(L, "orvhostprobe", kLibrary);
    orvhostprobe::RegisterControlFunctions(L);
    return 1;
}
