/*
 * Opens a Lua library that holds integer constants and no functions, filling its table from the
 * rows of kFlags, so a further constant needs only a further row.
 */
#include "orvlua/core/Types.h"

#include "orvlua/core/LuaUtilities.h"

namespace {

const char* const kLibName = "orvTypes";
const char* const kMetatableName = "orvlua.core.orvTypes";

const luaL_Reg kNoFunctions[] = {{nullptr, nullptr}};

struct Flag {
    const char* name;
    int value;
};

const Flag kFlags[] = {
    {"ORV_OS_Flag_WIN", 1},
    {"ORV_OS_Flag_MAC", 2},
    {"ORV_OS_Flag_THIS_ONE", 2},  // the platform the host runs on
    {"ORV_OS_Flag_ALL", -1},
};

}  // namespace

extern "C" int luaopen_orvlua_orvcore_orvTypes(lua_State* L)
{
    orvlua::utility::RegisterMethodMetatable(L, kMetatableName, kNoFunctions, "Cannot grow stack for orvTypes");
    luaL_register(L, kLibName, kNoFunctions);
    for (const Flag& flag : kFlags) {
        lua_pushinteger(L, flag.value);
        // Pops the integer, so the library table is on top again for the return.
        lua_setfield(L, -2, flag.name);
    }
    return 1;
}
