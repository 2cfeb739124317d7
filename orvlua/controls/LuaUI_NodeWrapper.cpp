// The methods every control metatable carries: wrapper management, the
// node's children, identifier, order, geometry, visibility, enabling, focus,
// tool tip, redrawing, timers and operation binding.
//
// A wrapper without a node (after "Release") answers every method with no
// value ("BindOrvOperation": false): the whole family makes no host call on a
// missing node.
#include <cstring>
#include <string>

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

} // namespace detail

namespace {

namespace ou = orvui::ui;
using orvlua::drawbot::PointF32;
using orvlua::drawbot::RectF32;

// The flag of a method whose absent argument counts as false.
bool OptionalFalse(lua_State* L, int index) { return lua_gettop(L) >= index && lua_toboolean(L, index); }
// The flag of a method whose absent argument counts as true.
bool OptionalTrue(lua_State* L, int index) { return lua_gettop(L) < index || lua_toboolean(L, index); }

// The node of the child control argument at index ("Bad user data" for any
// other value); null for a released child.
ou::UI_Node* ChildArgument(lua_State* L, int index)
{
    const LuaControlWrapperBase* child = GetControlUserData(L, index);
    return child ? child->GetNode().get() : nullptr;
}

// Runs fn(node) under the guard; false when the wrapper holds no node.
template <class Fn>
bool OnNode(lua_State* L, const LuaControlWrapperBase* wrapper, Fn&& fn)
{
    return CallOnControl<ou::UI_Node>(L, wrapper, std::forward<Fn>(fn));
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
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    ou::UI_Node* child = ChildArgument(L, 2);
    OnNode(L, wrapper, [&](ou::UI_Node& node) {
        if (child)
            node.ChildPushBack(NodeP(child));
    });
    return 0;
}

int nodeChildSize(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    std::size_t size = 0;
    if (!OnNode(L, wrapper, [&](ou::UI_Node& node) { size = node.ChildSize(); }))
        return 0;
    lua_pushinteger(L, static_cast<lua_Integer>(size));
    return 1;
}

int nodeChildGet(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const lua_Integer index = luaL_checkinteger(L, 2) - 1;
    return ReturnNode(L, [&]() -> NodeP {
        const NodeP hold = wrapper->GetNode();
        auto* node = wrapper->GetNodeOfType<ou::UI_Node*>();
        if (!node || index < 0 || index >= static_cast<lua_Integer>(node->ChildSize()))
            return {};
        return node->ChildGet(static_cast<int>(index));
    });
}

int nodeChildRemove(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    ou::UI_Node* child = ChildArgument(L, 2);
    OnNode(L, wrapper, [&](ou::UI_Node& node) {
        if (child)
            node.ChildRemove(NodeP(child));
    });
    return 0;
}

int nodeChildSwapOrder(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const auto a = static_cast<int>(lua_tointeger(L, 2));
    const auto b = static_cast<int>(lua_tointeger(L, 3));
    OnNode(L, wrapper, [&](ou::UI_Node& node) { node.ChildSwapOrder(a, b); });
    return 0;
}

int nodeChildMove(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const auto from = static_cast<int>(lua_tointeger(L, 2));
    const auto to = static_cast<int>(lua_tointeger(L, 3));
    OnNode(L, wrapper, [&](ou::UI_Node& node) { node.ChildMove(from, to); });
    return 0;
}

int nodeGetRootNode(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    return ReturnNode(L, [&]() -> NodeP {
        const NodeP hold = wrapper->GetNode();
        auto* node = wrapper->GetNodeOfType<ou::UI_Node*>();
        return node ? NodeP(node->UI_GetRootNode()) : NodeP();
    });
}

int nodeDeleteChildren(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    OnNode(L, wrapper, [&](ou::UI_Node& node) { node.DeleteChildren(); });
    return 0;
}

int nodeGetClipToSelfEnabled(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    bool clip = false;
    if (!OnNode(L, wrapper, [&](ou::UI_Node& node) { clip = node.UI_GetClipToSelfEnabled(); }))
        return 0;
    lua_pushboolean(L, clip);
    return 1;
}

int nodeSetClipToSelfEnabled(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const bool clip = OptionalFalse(L, 2);
    OnNode(L, wrapper, [&](ou::UI_Node& node) { node.UI_SetClipToSelfEnabled(clip); });
    return 0;
}

int nodeGetLocalRectF(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const bool inParent = OptionalFalse(L, 2);
    RectF32 rect;
    if (!OnNode(L, wrapper, [&](ou::UI_Node& node) { rect = node.UI_GetLocalRectF(inParent); }))
        return 0;
    return orvlua::drawbot::PushRectF32ToLua(L, rect);
}

int nodeSetLocalRectF(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    RectF32 rect(0, 0, 0, 0);
    orvlua::drawbot::GetRectF32FromLua(L, 2, rect);
    OnNode(L, wrapper, [&](ou::UI_Node& node) { node.UI_SetLocalRectF(rect); });
    return 0;
}

// The four conversions: a rectangle or a point, to global or to local.
template <bool Global>
int nodeConvertRect(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    RectF32 rect(0, 0, 0, 0);
    orvlua::drawbot::GetRectF32FromLua(L, 2, rect);
    RectF32 result;
    if (!OnNode(L, wrapper, [&](ou::UI_Node& node) {
            result = Global ? node.UI_LocalToGlobalF(rect) : node.UI_GlobalToLocalF(rect);
        }))
        return 0;
    return orvlua::drawbot::PushRectF32ToLua(L, result);
}

template <bool Global>
int nodeConvertPoint(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    PointF32 point(0, 0);
    orvlua::drawbot::GetPointF32FromLua(L, 2, point);
    PointF32 result;
    if (!OnNode(L, wrapper, [&](ou::UI_Node& node) {
            result = Global ? node.UI_LocalToGlobalF(point) : node.UI_GlobalToLocalF(point);
        }))
        return 0;
    return orvlua::drawbot::PushPointF32ToLua(L, result);
}

int nodeSetToolTip(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const char* text = luaL_checkstring(L, 2);
    const auto width = static_cast<int>(luaL_optinteger(L, 3, 400));
    OnNode(L, wrapper, [&](ou::UI_Node& node) { node.UI_SetToolTip(orvcore::utility::UTF8to16(text), width); });
    return 0;
}

int nodeShow(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const bool show = OptionalTrue(L, 2);
    OnNode(L, wrapper, [&](ou::UI_Node& node) { node.UI_Show(show); });
    return 0;
}

int nodeIsShown(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    bool shown = false;
    if (!OnNode(L, wrapper, [&](ou::UI_Node& node) { shown = node.UI_IsShown(); }))
        return 0;
    lua_pushboolean(L, shown);
    return 1;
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
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const char* id = luaL_checkstring(L, 2);
    return ReturnNode(L, [&]() -> NodeP {
        const NodeP hold = wrapper->GetNode();
        auto* node = wrapper->GetNodeOfType<ou::UI_Node*>();
        return node ? FindDescendentByID(*node, orvcore::utility::ToUTF8String(id)) : NodeP();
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
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const char* id = luaL_checkstring(L, 2);
    OnNode(L, wrapper, [&](ou::UI_Node& node) { node.UI_SetNodeID(orvcore::utility::ToUTF8String(id)); });
    return 0;
}

int nodeGetIndex(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    int index = 0;
    if (!OnNode(L, wrapper, [&](ou::UI_Node& node) { index = node.UI_GetIndex(); }))
        return 0;
    lua_pushinteger(L, index);
    return 1;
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
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const auto to = static_cast<int>(lua_tointeger(L, 2));
    OnNode(L, wrapper, [&](ou::UI_Node& node) {
        // An explicit position is passed on even when it is the current one
        // or outside the parent: the host's to refuse.
        if (ou::UI_Node* parent = node.UI_GetParentNode())
            parent->ChildMove(node.UI_GetIndex(), to);
    });
    return 0;
}

int nodeSetViewIndexToBack(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    OnNode(L, wrapper, [&](ou::UI_Node& node) { MoveAmongSiblings(node, -1); });
    return 0;
}

int nodeSetViewIndexToFront(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    OnNode(L, wrapper, [&](ou::UI_Node& node) { MoveAmongSiblings(node, -2); });
    return 0;
}

int nodeInvalidate(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    OnNode(L, wrapper, [&](ou::UI_Node& node) { node.UI_Invalidate(nullptr, 0); });
    return 0;
}

int nodeSetEnabled(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const bool enabled = OptionalTrue(L, 2);
    OnNode(L, wrapper, [&](ou::UI_Node& node) { node.UI_SetDisabled(!enabled); });
    return 0;
}

int nodeIsEnabled(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    bool disabled = false;
    if (!OnNode(L, wrapper, [&](ou::UI_Node& node) { disabled = node.UI_IsDisabled(); }))
        return 0;
    lua_pushboolean(L, !disabled);
    return 1;
}

int nodeGetDrawSupplier(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const orvui::drawbot::SupplierInterface* supplier = nullptr;
    if (!OnNode(L, wrapper, [&](ou::UI_Node& node) { supplier = node.UI_GetDrawSupplier(); }) || !supplier)
        return 0;
    return orvlua::drawbot::PushSupplierToLua(L, supplier);
}

int nodeGainKeyboardFocus(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const auto reason = static_cast<int>(luaL_checkinteger(L, 2));
    bool gained = false;
    if (!OnNode(L, wrapper, [&](ou::UI_Node& node) { gained = node.UI_GainKeyboardFocus(reason); }))
        return 0;
    lua_pushboolean(L, gained);
    return 1;
}

int nodeHasKeyboardFocus(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const bool descendants = OptionalFalse(L, 2);
    bool has = false;
    if (!OnNode(L, wrapper, [&](ou::UI_Node& node) { has = node.UI_HasKeyboardFocus(descendants); }))
        return 0;
    lua_pushboolean(L, has);
    return 1;
}

int nodeUpdateNow(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const unsigned flags = lua_gettop(L) > 1 ? static_cast<unsigned>(luaL_checkinteger(L, 2)) : 0xFFFFFFFFu;
    OnNode(L, wrapper, [&](ou::UI_Node& node) { node.UI_UpdateNow(flags); });
    return 0;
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
        luaL_unref(L, LUA_REGISTRYINDEX, ref); // the wrapper did not take it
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
    const auto timerID = static_cast<int>(luaL_checkinteger(L, 2));
    luaguard::Failure f;
    luaguard::guarded([&] { wrapper->RemoveTimer(timerID); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

} // namespace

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

} // namespace ui
} // namespace orvlua
