// The methods every control metatable carries: wrapper management and the
// node's timers.
#include "orvlua/controls/LuaControlWrappers.h"

namespace orvlua {
namespace ui {

namespace {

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
    {"ControlWrapperIdentifier", controlControlWrapperIdentifier},
    {"UI_InstallTimer", nodeInstallTimer},
    {"UI_RemoveTimer", nodeRemoveTimer},
    {nullptr, nullptr},
};

} // namespace ui
} // namespace orvlua
