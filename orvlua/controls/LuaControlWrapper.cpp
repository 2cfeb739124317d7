#include "orvlua/controls/LuaControlWrapper.h"

#include <boost/make_shared.hpp>

namespace orvlua {
namespace ui {

namespace {

// Registry key (by address) of the thread host callbacks use when the
// caller is a coroutine: the main thread once met, or one of our own.
char callbackThreadKey;

}  // namespace

lua_State* CallbackState(lua_State* L)
{
    if (lua_pushthread(L)) { /* push thread */
        lua_pop(L, 1);
        return L;
    }
    lua_pop(L, 1);
    lua_pushlightuserdata(L, &callbackThreadKey);
    lua_rawget(L, LUA_REGISTRYINDEX); /* push thread or nil */
    lua_State* thread = lua_tothread(L, -1);
    lua_pop(L, 1);
    if (thread)
        return thread;
    lua_pushlightuserdata(L, &callbackThreadKey);
    thread = lua_newthread(L);
    lua_rawset(L, LUA_REGISTRYINDEX); /* pops key and thread */
    return thread;
}

void RememberMainThread(lua_State* L)
{
    const bool main = lua_pushthread(L); /* push thread */
    lua_pushlightuserdata(L, &callbackThreadKey);
    lua_rawget(L, LUA_REGISTRYINDEX); /* push noted thread or nil */
    const bool noted = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (main && !noted) {
        lua_pushlightuserdata(L, &callbackThreadKey);
        lua_insert(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX); /* pops key and thread */
    } else {
        lua_pop(L, 1);
    }
}

int RefFunctionArgument(lua_State* L, int index)
{
    luaL_checktype(L, index, LUA_TFUNCTION);
    lua_pushvalue(L, index);
    return luaL_ref(L, LUA_REGISTRYINDEX); /* pops the copy */
}

// ---- the wrapper ----

LuaControlWrapperBase::LuaControlWrapperBase(const NodeP& node_, lua_State* L)
    : node(node_), luaState(CallbackState(L)), hookTarget(std::make_shared<LuaControlWrapperBase*>(this))
{
    timerNotifyHook = boost::make_shared<boost::function<bool(int)>>(
        [target = hookTarget](int timerID) { return *target && (*target)->UI_DoTimerNotify(timerID); });
}

LuaControlWrapperBase::~LuaControlWrapperBase()
{
    // The references belong to this wrapper alone; the node may outlive it
    // with its timers. The host may still hold the hook (a firing under way
    // when the wrapper was collected) but reaches nothing through it.
    *hookTarget = nullptr;
    for (const auto& [id, ref] : timerRefs)
        luaL_unref(luaState, LUA_REGISTRYINDEX, ref);
    timerRefs.clear();
    timerNotifyHook.reset();
    node.reset();
}

bool LuaControlWrapperBase::UI_DoTimerNotify(int timerID)
{
    auto it = timerRefs.find(timerID);
    if (it == timerRefs.end())
        return false;
    // The call may collect this wrapper: nothing of it is touched afterwards.
    lua_State* L = luaState;
    const int ref = it->second;
    if (!lua_checkstack(L, 1))
        return true;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref); /* push function */
    lua_pcall(L, 0, 0, 0);                  /* pops it; an error value stays */
    lua_settop(L, top);
    return true;
}

bool LuaControlWrapperBase::InstallTimer(float seconds, int ref, int& timerID)
{
    if (!node)
        return false;
    const int id = orvui::ui::UI_NodeManager::Get(false)->GetUniqueTimerID();
    node->UI_InstallTimer(seconds, id);
    timerID = id;
    node->UI_InstallTimerNotifyFunction(timerNotifyHook);
    auto [it, inserted] = timerRefs.emplace(id, ref);
    if (!inserted) {
        luaL_unref(luaState, LUA_REGISTRYINDEX, it->second);
        it->second = ref;
    }
    return true;
}

void LuaControlWrapperBase::RemoveTimer(int timerID)
{
    if (!node)
        return;
    node->UI_RemoveTimer(timerID, true);
    auto it = timerRefs.find(timerID);
    if (it != timerRefs.end()) {
        luaL_unref(luaState, LUA_REGISTRYINDEX, it->second);
        timerRefs.erase(it);
    }
}

void LuaControlWrapperBase::ReleaseNode()
{
    if (calls > 0 && node)
        releasedInCall = std::move(node);
    node.reset();
}

void LuaControlWrapperBase::LeaveCall(const LuaControlWrapperBase* wrapper) noexcept
{
    if (--wrapper->calls > 0)
        return;
    if (wrapper->collected) {
        delete wrapper;
        return;
    }
    // Dropping the reference may end the node, and the host may call Lua
    // from its destruction: the wrapper is consistent before that.
    NodeP released = std::move(wrapper->releasedInCall);
    released.reset();
}

void LuaControlWrapperBase::Collect(LuaControlWrapperBase* wrapper) noexcept
{
    if (wrapper && wrapper->calls > 0) {
        wrapper->ReleaseNode();
        wrapper->collected = true;
        *wrapper->hookTarget = nullptr;  // a collected wrapper calls no more Lua
        return;
    }
    delete wrapper;
}

// ---- recognising wrappers ----

namespace detail {

const char kWrapperBlockTag = 0;

int BadUserData(lua_State* L)
{
    return luaL_error(L, "Bad user data");
}

}  // namespace detail

int DoPtrBasedGC(lua_State* L)
{
    // Recognised by the block's tag rather than by the metatable, which a
    // script can change: a wrapper is freed however its metatable was
    // changed, and nothing else is taken for one.
    detail::WrapperBlock* block = detail::TestWrapperBlock(L, 1);
    if (!block)
        return detail::BadUserData(L);
    LuaControlWrapperBase* wrapper = block->wrapper;
    block->wrapper = nullptr;
    LuaControlWrapperBase::Collect(wrapper);
    return 0;
}

int Release(lua_State* L)
{
    if (LuaControlWrapperBase* wrapper = GetControlUserData(L, 1))
        wrapper->ReleaseNode();
    return 0;
}

int controlControlWrapperIdentifier(lua_State* L)
{
    GetControlUserData(L, 1);
    return 0;
}

namespace detail {

void SelfIndex(lua_State* L)
{
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index"); /* pops the copy */
}

WrapperBlock* NewWrapperBlock(lua_State* L)
{
    CallbackState(L);
    auto* block = static_cast<WrapperBlock*>(lua_newuserdata(L, sizeof(WrapperBlock)));
    block->wrapper = nullptr;
    block->tag = &kWrapperBlockTag;
    return block;
}

void SetRegisteredMetatable(lua_State* L, const char* name)
{
    lua_getfield(L, LUA_REGISTRYINDEX, name); /* push metatable or nil */
    if (lua_istable(L, -1))
        lua_setmetatable(L, -2); /* pops it */
    else
        lua_pop(L, 1);
}

}  // namespace detail

}  // namespace ui
}  // namespace orvlua
