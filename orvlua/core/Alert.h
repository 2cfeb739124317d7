// The module "orvlua.uisupport.Alert" (library "Alert"): the application
// shell's modal alert boxes for scripts, parented to the workspace's main
// top-level window when there is one, with the shell's icon, type and
// response numbers as constants.
//
// Each function acts only with its exact argument count and otherwise
// returns nothing and shows nothing. Texts are taken as UTF-8 (a number as
// its text; any other value as an empty text).
#ifndef ORVLUA_CORE_ALERT_H
#define ORVLUA_CORE_ALERT_H

#include <lua.hpp>

extern "C" int luaopen_orvlua_uisupport_Alert(lua_State* L);

#endif
