// The methods every control metatable carries: wrapper management, the
// node's children, identifier, order, geometry, visibility, enabling, focus,
// tool tip, redrawing, timers and operation binding.
//
// A wrapper without a node (after "Release") answers every method with no
// value ("BindOrvOperation": false): the whole family makes no host call on a
// missing node.
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "orvlua/controls/ControlMethod.h"
#include "orvlua/controls/LuaBinding.h"
#include "orvlua/controls/LuaControlWrapperFactory.h"
#include "orvlua/controls/LuaControlWrappers.h"
#include "orvlua/controls/NodeResults.h"
#include "orvlua/core/DrawbotResources.h"
#include "orvlua/core/DrawbotValues.h"

namespace orvlua {
namespace ui {

namespace detail {

int pushNodeJob(lua_State* L)
{
    const auto* node = static_cast<const NodeP*>(lua_touserdata(L, 1));
    luaguard::Failure f;
    try {
        LuaControlWrapperFactory(*node, L); /* push wrapper */
    } catch (...) {
        f.capture();
    }
    if (f.failed)
        return luaguard::raise(L, f);
    return 1;
}

}  // namespace detail

namespace {

namespace ou = orvui::ui;
using orvlua::drawbot::PointF32;
using orvlua::drawbot::RectF32;

// The flag of a method whose absent argument counts as false.
bool OptionalFalse(lua_State* L, int index)
{
    return lua_gettop(L) >= index && lua_toboolean(L, index);
}
// The flag of a method whose absent argument counts as true.
bool OptionalTrue(lua_State* L, int index)
{
    return lua_gettop(L) < index || lua_toboolean(L, index);
}

// The node of the child control argument at index ("Bad user data" for any
// other value); null for a released child.
ou::UI_Node* ChildArgument(lua_State* L, int index)
{
    const LuaControlWrapperBase* child = GetControlUserData(L, index);
    return child ? child->GetNode().get() : nullptr;
}

// A method of the node interface (ControlMethod on UI_Node).
template <class Read, class... Push>
int NodeMethod(lua_State* L, Read&& read, Push&&... push)
{
    return ControlMethod<ou::UI_Node>(L, std::forward<Read>(read), std::forward<Push>(push)...);
}

int nodeBindOrvOperation(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper) {
        lua_pushboolean(L, 0);
        return 1;
    }
    std::size_t length = 0;
    const char* name = luaL_checklstring(L, 2, &length);
    const int ref = RefFunctionArgument(L, 3);
    bool bound = false, attached = false;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            ou::UI_Node* node = wrapper->GetNode().get();
            attached = node != nullptr;
            bound = node && BindORVOperation(L, node, std::string(name, std::strlen(name)), ref);
            if (!node)
                core::ReleaseRef(L, ref);
        },
        f);
    if (f.failed) {
        core::ReleaseRef(L, ref);
        return luaguard::raise(L, f);
    }
    // A node that could not take the binding ran out of memory on the way
    // (the reference is released): raised, never answered as a plain false.
    if (attached && !bound)
        return luaL_error(L, "not enough memory");
    lua_pushboolean(L, bound);
    return 1;
}

int nodeChildPushBack(lua_State* L)
{
    return NodeMethod(L, [](lua_State* L_) {
        ou::UI_Node* child = ChildArgument(L_, 2);
        return [child](ou::UI_Node& node) {
            if (child)
                node.ChildPushBack(NodeP(child));
        };
    });
}

int nodeChildSize(lua_State* L)
{
    return NodeMethod(L, noArguments([](ou::UI_Node& node) { return static_cast<lua_Integer>(node.ChildSize()); }));
}

int nodeChildGet(lua_State* L)
{
    return ControlNodeMethod<ou::UI_Node>(L, [](lua_State* L_) {
        // Counted from 1; no position of an int container lies beyond the
        // int range, so anything outside it answers no child.
        const std::optional<int> index = IntegerArgument<int>(L_, 2, 1, INT_MAX);
        return [index](ou::UI_Node& node) -> NodeP {
            if (!index || static_cast<std::size_t>(*index) > node.ChildSize())
                return {};
            return node.ChildGet(*index - 1);
        };
    });
}

int nodeChildRemove(lua_State* L)
{
    return NodeMethod(L, [](lua_State* L_) {
        ou::UI_Node* child = ChildArgument(L_, 2);
        return [child](ou::UI_Node& node) {
            if (child)
                node.ChildRemove(NodeP(child));
        };
    });
}

int nodeChildSwapOrder(lua_State* L)
{
    return NodeMethod(L, [](lua_State* L_) {
        // Positions go to the host unchecked, but never wrapped onto a real
        // one: a position no int holds makes no call.
        const std::optional<int> a = LooseIntegerArgument<int>(L_, 2);
        const std::optional<int> b = LooseIntegerArgument<int>(L_, 3);
        return [a, b](ou::UI_Node& node) {
            if (a && b)
                node.ChildSwapOrder(*a, *b);
        };
    });
}

int nodeChildMove(lua_State* L)
{
    return NodeMethod(L, [](lua_State* L_) {
        const std::optional<int> from = LooseIntegerArgument<int>(L_, 2);
        const std::optional<int> to = LooseIntegerArgument<int>(L_, 3);
        return [from, to](ou::UI_Node& node) {
            if (from && to)
                node.ChildMove(*from, *to);
        };
    });
}

int nodeGetRootNode(lua_State* L)
{
    return ControlNodeMethod<ou::UI_Node>(L,
                                          noArguments([](ou::UI_Node& node) { return NodeP(node.UI_GetRootNode()); }));
}

int nodeDeleteChildren(lua_State* L)
{
    return NodeMethod(L, noArguments([](ou::UI_Node& node) { node.DeleteChildren(); }));
}

int nodeGetClipToSelfEnabled(lua_State* L)
{
    return NodeMethod(L, noArguments([](ou::UI_Node& node) { return node.UI_GetClipToSelfEnabled(); }));
}

int nodeSetClipToSelfEnabled(lua_State* L)
{
    return NodeMethod(L, [](lua_State* L_) {
        const bool clip = OptionalFalse(L_, 2);
        return [clip](ou::UI_Node& node) { node.UI_SetClipToSelfEnabled(clip); };
    });
}

int nodeGetLocalRectF(lua_State* L)
{
    return NodeMethod(
        L,
        [](lua_State* L_) {
            const bool inParent = OptionalFalse(L_, 2);
            return [inParent](ou::UI_Node& node) { return node.UI_GetLocalRectF(inParent); };
        },
        orvlua::drawbot::PushRectF32ToLua);
}

int nodeSetLocalRectF(lua_State* L)
{
    return NodeMethod(L, [](lua_State* L_) {
        RectF32 rect(0, 0, 0, 0);
        orvlua::drawbot::GetRectF32FromLua(L_, 2, rect);
        return [rect](ou::UI_Node& node) { node.UI_SetLocalRectF(rect); };
    });
}

// The four conversions: a rectangle or a point, to global or to local.
template <bool Global>
int nodeConvertRect(lua_State* L)
{
    return NodeMethod(
        L,
        [](lua_State* L_) {
            RectF32 rect(0, 0, 0, 0);
            orvlua::drawbot::GetRectF32FromLua(L_, 2, rect);
            return [rect](ou::UI_Node& node) {
                return Global ? node.UI_LocalToGlobalF(rect) : node.UI_GlobalToLocalF(rect);
            };
        },
        orvlua::drawbot::PushRectF32ToLua);
}

template <bool Global>
int nodeConvertPoint(lua_State* L)
{
    return NodeMethod(
        L,
        [](lua_State* L_) {
            PointF32 point(0, 0);
            orvlua::drawbot::GetPointF32FromLua(L_, 2, point);
            return [point](ou::UI_Node& node) {
                return Global ? node.UI_LocalToGlobalF(point) : node.UI_GlobalToLocalF(point);
            };
        },
        orvlua::drawbot::PushPointF32ToLua);
}

int nodeSetToolTip(lua_State* L)
{
    return NodeMethod(L, [](lua_State* L_) {
        const char* text = luaL_checkstring(L_, 2);
        const std::optional<int> width = OptionalIntegerArgument<int>(L_, 3, 400);
        return [text, width](ou::UI_Node& node) {
            if (width)
                node.UI_SetToolTip(orvcore::utility::UTF8to16(text), *width);
        };
    });
}

int nodeShow(lua_State* L)
{
    return NodeMethod(L, [](lua_State* L_) {
        const bool show = OptionalTrue(L_, 2);
        return [show](ou::UI_Node& node) { node.UI_Show(show); };
    });
}

int nodeIsShown(lua_State* L)
{
    return NodeMethod(L, noArguments([](ou::UI_Node& node) { return node.UI_IsShown(); }));
}

// The first descendant, depth first in child order, whose identifier is id;
// the node itself is never compared.
NodeP FindDescendentByID(const ou::UI_Node& node, const orvcore::UTF8String& id)
{
    const std::size_t count = node.ChildSize();
    for (std::size_t i = 0; i < count; ++i) {
        const NodeP child = node.ChildGet(static_cast<int>(i));
        if (!child)
            continue;
        if (child->UI_GetNodeID() == id)
            return child;
        if (NodeP found = FindDescendentByID(*child, id))
            return found;
    }
    return {};
}

int nodeGetDescendentByID(lua_State* L)
{
    return ControlNodeMethod<ou::UI_Node>(L, [](lua_State* L_) {
        const char* id = luaL_checkstring(L_, 2);
        return [id](ou::UI_Node& node) { return FindDescendentByID(node, orvcore::utility::ToUTF8String(id)); };
    });
}

void PushID(lua_State* L, const orvcore::UTF8String& id)
{
    lua_pushlstring(L, reinterpret_cast<const char*>(id.data()), id.size());
}

int nodeGetNodeID(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    if (!wrapper->GetNode())
        return 0;
    // No Lua code runs before the push, so the wrapper keeps its node.
    return luaguard::returnBuilt<orvcore::UTF8String, PushID>(L, [&] { return wrapper->GetNode()->UI_GetNodeID(); });
}

int nodeSetNodeID(lua_State* L)
{
    return NodeMethod(L, [](lua_State* L_) {
        const char* id = luaL_checkstring(L_, 2);
        return [id](ou::UI_Node& node) { node.UI_SetNodeID(orvcore::utility::ToUTF8String(id)); };
    });
}

int nodeGetIndex(lua_State* L)
{
    return NodeMethod(L, noArguments([](ou::UI_Node& node) { return static_cast<lua_Integer>(node.UI_GetIndex()); }));
}

// Moves the node among its siblings: to position `to`, or (to < 0) to the
// back (-1) or the front (-2). Nothing without a parent, nor when the node is
// already there.
void MoveAmongSiblings(ou::UI_Node& node, int to)
{
    ou::UI_Node* parent = node.UI_GetParentNode();
    if (!parent)
        return;
    const int current = node.UI_GetIndex();
    if (to == -1)
        to = 0;
    else if (to == -2)
        to = static_cast<int>(parent->ChildSize()) - 1;
    if (current == to)
        return;
    parent->ChildMove(current, to);
}

int nodeSetViewIndex(lua_State* L)
{
    return NodeMethod(L, [](lua_State* L_) {
        const std::optional<int> to = LooseIntegerArgument<int>(L_, 2);
        return [to](ou::UI_Node& node) {
            // An explicit position is passed on even when it is the current one
            // or outside the parent: the host's to refuse. One no int holds is
            // never wrapped onto a real one.
            if (!to)
                return;
            if (ou::UI_Node* parent = node.UI_GetParentNode())
                parent->ChildMove(node.UI_GetIndex(), *to);
        };
    });
}

int nodeSetViewIndexToBack(lua_State* L)
{
    return NodeMethod(L, noArguments([](ou::UI_Node& node) { MoveAmongSiblings(node, -1); }));
}

int nodeSetViewIndexToFront(lua_State* L)
{
    return NodeMethod(L, noArguments([](ou::UI_Node& node) { MoveAmongSiblings(node, -2); }));
}

int nodeInvalidate(lua_State* L)
{
    return NodeMethod(L, noArguments([](ou::UI_Node& node) { node.UI_Invalidate(nullptr, 0); }));
}

int nodeSetEnabled(lua_State* L)
{
    return NodeMethod(L, [](lua_State* L_) {
        const bool enabled = OptionalTrue(L_, 2);
        return [enabled](ou::UI_Node& node) { node.UI_SetDisabled(!enabled); };
    });
}

int nodeIsEnabled(lua_State* L)
{
    return NodeMethod(L, noArguments([](ou::UI_Node& node) { return !node.UI_IsDisabled(); }));
}

int nodeGetDrawSupplier(lua_State* L)
{
    return NodeMethod(L, noArguments([](ou::UI_Node& node) { return node.UI_GetDrawSupplier(); }),
                      [](lua_State* L_, const orvui::drawbot::SupplierInterface* supplier) {
                          return supplier ? orvlua::drawbot::PushSupplierToLua(L_, supplier) : 0;
                      });
}

int nodeGainKeyboardFocus(lua_State* L)
{
    return NodeMethod(
        L,
        [](lua_State* L_) {
            // A reason no int holds is no reason code: no call, no answer.
            const std::optional<int> reason = IntegerArgument<int>(L_, 2);
            return [reason](ou::UI_Node& node) {
                return reason ? std::optional<bool>(node.UI_GainKeyboardFocus(*reason)) : std::nullopt;
            };
        },
        [](lua_State* L_, std::optional<bool> gained) {
            if (!gained)
                return 0;
            lua_pushboolean(L_, *gained);
            return 1;
        });
}

int nodeHasKeyboardFocus(lua_State* L)
{
    return NodeMethod(L, [](lua_State* L_) {
        const bool descendants = OptionalFalse(L_, 2);
        return [descendants](ou::UI_Node& node) { return node.UI_HasKeyboardFocus(descendants); };
    });
}

int nodeUpdateNow(lua_State* L)
{
    return NodeMethod(L, [](lua_State* L_) {
        // Flags take the whole unsigned 32-bit range; beyond it, no call.
        const std::optional<unsigned> flags =
            lua_gettop(L_) > 1 ? IntegerArgument<unsigned>(L_, 2) : std::optional<unsigned>(0xFFFFFFFFu);
        return [flags](ou::UI_Node& node) {
            if (flags)
                node.UI_UpdateNow(*flags);
        };
    });
}

// UI_InstallTimer(seconds, function) -> timer identifier, or nothing on a
// released wrapper.
int nodeInstallTimer(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const lua_Number seconds = luaL_checknumber(L, 2);
    const int ref = RefFunctionArgument(L, 3);
    int timerID = 0;
    bool installed = false;
    luaguard::Failure f;
    luaguard::guarded([&] { installed = wrapper->InstallTimer(static_cast<float>(seconds), ref, timerID); }, f);
    if (!installed)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);  // the wrapper did not take it
    if (f.failed)
        return luaguard::raise(L, f);
    if (!installed || timerID == 0)
        return 0;
    lua_pushnumber(L, timerID);
    return 1;
}

// UI_RemoveTimer(timer identifier)
int nodeRemoveTimer(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    // An identifier no int holds names no timer: never wrapped onto one.
    const std::optional<int> timerID = IntegerArgument<int>(L, 2);
    if (!timerID)
        return 0;
    luaguard::Failure f;
    luaguard::guarded([&] { wrapper->RemoveTimer(*timerID); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

}  // namespace

const luaL_Reg LuaUI_NodeWrapper::methods[] = {
    {"__gc", DoPtrBasedGC},
    {"Release", Release},
    {"BindOrvOperation", nodeBindOrvOperation},
    {"ControlWrapperIdentifier", controlControlWrapperIdentifier},
    {"ChildPushBack", nodeChildPushBack},
    {"ChildSize", nodeChildSize},
    {"ChildGet", nodeChildGet},
    {"ChildRemove", nodeChildRemove},
    {"ChildSwapOrder", nodeChildSwapOrder},
    {"ChildMove", nodeChildMove},
    {"UI_GetRootNode", nodeGetRootNode},
    {"DeleteChildren", nodeDeleteChildren},
    {"UI_GetClipToSelfEnabled", nodeGetClipToSelfEnabled},
    {"UI_SetClipToSelfEnabled", nodeSetClipToSelfEnabled},
    {"UI_GetLocalRectF", nodeGetLocalRectF},
    {"UI_SetLocalRectF", nodeSetLocalRectF},
    {"UI_LocalToGlobalRectF", nodeConvertRect<true>},
    {"UI_LocalToGlobalPointF", nodeConvertPoint<true>},
    {"UI_GlobalToLocalRectF", nodeConvertRect<false>},
    {"UI_GlobalToLocalPointF", nodeConvertPoint<false>},
    {"UI_SetToolTip", nodeSetToolTip},
    {"UI_Show", nodeShow},
    {"UI_IsShown", nodeIsShown},
    {"GetDescendentByID", nodeGetDescendentByID},
    {"UI_GetNodeID", nodeGetNodeID},
    {"UI_SetNodeID", nodeSetNodeID},
    {"UI_GetIndex", nodeGetIndex},
    {"SetViewIndex", nodeSetViewIndex},
    {"SetViewIndexToBack", nodeSetViewIndexToBack},
    {"SetViewIndexToFront", nodeSetViewIndexToFront},
    {"UI_Invalidate", nodeInvalidate},
    {"UI_SetEnabled", nodeSetEnabled},
    {"UI_IsEnabled", nodeIsEnabled},
    {"UI_GetDrawSupplier", nodeGetDrawSupplier},
    {"UI_GainKeyboardFocus", nodeGainKeyboardFocus},
    {"UI_HasKeyboardFocus", nodeHasKeyboardFocus},
    {"UI_UpdateNow", nodeUpdateNow},
    {"UI_InstallTimer", nodeInstallTimer},
    {"UI_RemoveTimer", nodeRemoveTimer},
    {nullptr, nullptr},
};

}  // namespace ui
}  // namespace orvlua
