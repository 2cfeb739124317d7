#include "outside/host/kernel.h"

namespace {

struct Universe {
    QzLuaDebugRecord record;
    QzLuaUniverse universe;
};

const char* const kUniverseKey = "orvhost.universe";
const char* const kCoverageKey = "orvhost.coverage";

// The universe lives in a userdata of the state's registry, so it is shared
// by every thread of the state and ends with it.
Universe& UniverseOf(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kUniverseKey); /* push universe or nil */
    auto* u = static_cast<Universe*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (!u) {
        u = static_cast<Universe*>(lua_newuserdata(L, sizeof(Universe))); /* push new universe */
        u->record.codeCaptureCallback = nullptr;
        u->universe.debug = nullptr;
        lua_setfield(L, LUA_REGISTRYINDEX, kUniverseKey); /* pops it */
    }
    return *u;
}

}  // namespace

extern "C" QzLuaUniverse* QzLuaState_getUniverse(lua_State* L)
{
    return &UniverseOf(L).universe;
}

extern "C" void ZtLuaCoverage_push(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kCoverageKey); /* push table or nil */
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kCoverageKey); /* pops the copy */
}

namespace orvhost {

void SetCodeCaptureCallback(lua_State* L, QzCodeCaptureCallback callback)
{
    Universe& u = UniverseOf(L);
    u.record.codeCaptureCallback = callback;
    u.universe.debug = callback ? &u.record : nullptr;
}

}  // namespace orvhost
