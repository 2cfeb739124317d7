// The module "orvTypes": the platform flag constants of the host's framework
// family, as integers of the library table.
#ifndef ORVLUA_CORE_TYPES_H
#define ORVLUA_CORE_TYPES_H

#include <lua.hpp>

extern "C" int luaopen_orvlua_orvcore_orvTypes(lua_State* L);

#endif
