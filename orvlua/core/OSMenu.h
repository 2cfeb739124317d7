// The module "orvlua.OSMenu" (library "OSMenu"): native pop-up menus for
// scripts. A menu object holds one counted reference to a host menu; a
// sub-menu appended to a menu is shared, so its own object may be released
// while the parent keeps it. "Release" and the collector drop the reference
// (any number of times); a released menu's methods do nothing.
#ifndef ORVLUA_CORE_OSMENU_H
#define ORVLUA_CORE_OSMENU_H

#include <boost/intrusive_ptr.hpp>
#include <lua.hpp>

#include "outside/host/orvui_utility.h"

namespace orvlua::utility {

struct OSMenuProxy {
    boost::intrusive_ptr<orvui::utility::OS_Menu> menu;  // empty once released
};

// The menu object at index (the standard argument error for any other value).
OSMenuProxy* orvlua_checkOSMenu(lua_State* L, int index);

}  // namespace orvlua::utility

extern "C" int luaopen_orvlua_OSMenu(lua_State* L);

#endif
