#include "orvlua/core/Root.h"

#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/Numeric.h"
#include "orvlua/core/OrvString.h"

namespace {

const char* const kRootLibName = "orvlua";
const luaL_Reg kNoFunctions[] = {{nullptr, nullptr}};

} // namespace

namespace orvlua {

int InitLua(lua_State* L)
{
    luaL_register(L, kRootLibName, kNoFunctions); // the root table stays on the stack
    numeric::OpenLuaNumeric(L);
    string::luaopen_orvluaStrings(L); // orvString on top
    return 1;
}

} // namespace orvlua

extern "C" int luaopen_orvlua(lua_State* L) { return orvlua::InitLua(L); }

extern "C" int luaopen_orvlua_debugSupport(lua_State* L) { return orvlua::DebugSupport::InitLua(L); }
