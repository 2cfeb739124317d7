// Read-only facts of the host's user interface for scripts: the module
// "Theme" (colours, font names and sizes of the current theme by index) and
// the module "orvMonitorInfo" (the displays and their rectangles). Both only
// forward to the host and keep no state of their own.
#ifndef ORVLUA_CORE_THEME_H
#define ORVLUA_CORE_THEME_H

#include <lua.hpp>

#include "outside/host/orvui_utility.h"

namespace orvlua::theme {

// Registers the library "Theme" with its functions and index fields; leaves
// it on the stack and returns 1.
int luaopen_orvluaTheme(lua_State* L);

}  // namespace orvlua::theme

namespace orvlua::ui::utility {

// Creates the metatable "orvlua.orvMonitorInfo" and the library
// "orvMonitorInfo"; leaves the library, returns 1.
int luaopen_orvluaMonitorInfo(lua_State* L);

// The monitor-info object at index: null for a value that is not a userdata
// or whose object was collected; a userdata of another kind raises the
// standard argument error.
orvui::utility::OS_MonitorInfo* orvlua_checkMonitorInfo(lua_State* L, int index);

}  // namespace orvlua::ui::utility

#endif
