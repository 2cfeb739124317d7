#include "orvlua/controls/LuaControlWrapper.h"

#include <cstring>

#include <boost/make_shared.hpp>

namespace orvlua {
namespace ui {

namespace {

// Registry key (by address) of the thread host callbacks use when the
// caller is a coroutine: the main thread once met, or one of our own.
char callbackThreadKey;

const char* const kMarker = "ControlWrapperIdentifier";

// Registry key (by address) of the marker's name: every method validates its
// wrapper, and fetching the interned name saves hashing it at each call.
char markerNameKey;

void PushMarkerName(lua_State* L)
{
    lua_pushlightuserdata(L, &markerNameKey);
    lua_rawget(L, LUA_REGISTRYINDEX); /* push name or nil */
    if (lua_isstring(L, -1))
        return;
    lua_pop(L, 1);
    lua_pushstring(L, kMarker);
    lua_pushlightuserdata(L, &markerNameKey);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX); /* pops key and copy */
}

} // namespace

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
    : node(node_), luaState(CallbackState(L))
{
    timerNotifyHook = boost::make_shared<boost::function<bool(int)>>(
        [this](int timerID) { return UI_DoTimerNotify(timerID); });
}

LuaControlWrapperBase::~LuaControlWrapperBase()
{
    // The references belong to this wrapper alone; the node may outlive it
    // with its timers, but the hook goes with the wrapper, so the host never
    // calls back into a freed wrapper.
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

void LuaControlWrapperBase::ReleaseNode() { node.reset(); }

// ---- recognising wrappers ----

bool ValidateControlWrapper(lua_State* L, int index)
{
    // A light userdata is no wrapper block, and a block of another size is
    // not ours whatever metatable it was given.
    if (lua_type(L, index) == LUA_TUSERDATA && lua_objlen(L, index) == sizeof(void*) &&
        lua_getmetatable(L, index)) { /* push metatable */
        PushMarkerName(L);             /* push "ControlWrapperIdentifier" */
        lua_gettable(L, -2);           /* replace it by the marker */
        const int type = lua_type(L, -1);
        lua_pop(L, 2);
        if (type == LUA_TFUNCTION)
            return true;
    }
    luaL_error(L, "Bad user data");
    return false;
}

LuaControlWrapperBase* GetControlUserData(lua_State* L, int index)
{
    ValidateControlWrapper(L, index);
    auto** block = static_cast<LuaControlWrapperBase**>(lua_touserdata(L, index));
    return block ? *block : nullptr;
}

int DoPtrBasedGC(lua_State* L)
{
    // Recognised by the collector function itself rather than by the marker,
    // which a script can take out of the metatable: a wrapper is freed however
    // its metatable was changed, and nothing else is taken for one.
    bool ours = false;
    if (lua_type(L, 1) == LUA_TUSERDATA && lua_objlen(L, 1) == sizeof(void*) && lua_getmetatable(L, 1)) {
        lua_pushliteral(L, "__gc");
        lua_rawget(L, -2); /* push collector */
        ours = lua_tocfunction(L, -1) == DoPtrBasedGC;
        lua_pop(L, 2);
    }
    if (!ours)
        return luaL_error(L, "Bad user data");
    auto** block = static_cast<LuaControlWrapperBase**>(lua_touserdata(L, 1));
    LuaControlWrapperBase* wrapper = *block;
    *block = nullptr;
    delete wrapper;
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

void RebuildIndexTable(lua_State* L)
{
    luaL_checkstack(L, 5, "Cannot grow stack for controls metatables");
    lua_newtable(L);   /* push index table */
    lua_pushnil(L);    /* push first key */
    while (lua_next(L, -3)) { /* push key, value */
        const bool hidden = lua_type(L, -2) == LUA_TSTRING &&
                            (std::strcmp(lua_tostring(L, -2), "__gc") == 0 ||
                             std::strcmp(lua_tostring(L, -2), "__index") == 0);
        if (!hidden) {
            lua_pushvalue(L, -2);
            lua_pushvalue(L, -2);
            lua_rawset(L, -5); /* pops the copies */
        }
        lua_pop(L, 1); /* pop value, keep key */
    }
    lua_setfield(L, -2, "__index"); /* pops index table */
}

void** NewWrapperBlock(lua_State* L)
{
    CallbackState(L);
    auto** block = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
    *block = nullptr;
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

} // namespace detail

} // namespace ui
} // namespace orvlua
