// The root module "orvlua" and the host's root entry. Requiring "orvlua"
// creates the global table orvlua with its table "numeric" and the global
// string library orvString, and answers orvString (the value left on top).
//
// The other modules are reached by their own names ("orvlua.proplist" ...):
// Lua's all-in-one C loader finds this library under the root name and calls
// the opener named after the module.
#ifndef ORVLUA_CORE_ROOT_H
#define ORVLUA_CORE_ROOT_H

#include <lua.hpp>

extern "C" {
int luaopen_orvlua(lua_State* L);
// Forwarders: each calls the opener of its module and adds nothing. The
// modules still to be built add theirs here.
int luaopen_orvlua_debugSupport(lua_State* L);
int luaopen_orvlua_drawbot_orvDrawbot(lua_State* L);
int luaopen_orvlua_drawbot_orvSurfaceInterface(lua_State* L);
int luaopen_orvlua_drawbot_orvSupplier(lua_State* L);
int luaopen_orvlua_drawbot_orvPathInterface(lua_State* L);
int luaopen_orvlua_drawbot_orvImageInterface(lua_State* L);
int luaopen_orvlua_orvTheme(lua_State* L);
int luaopen_orvlua_orvMonitorInfo(lua_State* L);
int luaopen_orvlua_orvCmdAttachment(lua_State* L);
int luaopen_orvlua_orvOSFileDialogToolkit(lua_State* L);
int luaopen_orvlua_orvcontrols(lua_State* L);
// The workspace of the application running when the module is first
// required; a Lua error when there is none.
int luaopen_orvlua_orvWorkspace(lua_State* L);
int luaopen_orvlua_orvTabPanel(lua_State* L);
}

namespace orvlua {

// The same as requiring "orvlua", on the state the host supplies. Leaves the
// root table and the string library on the stack; returns 1.
int InitLua(lua_State* L);

}  // namespace orvlua

#endif
