// The module "orvSurfaceInterface": what a script draws with inside a draw
// callback. A surface object comes from a drawing object's GetSurface and
// shares its record type (Drawbot.h); once the scope of its drawing context
// has ended every method does nothing and gives nothing. Brushes, pens and
// fonts a method makes through the context's supplier live only for the call.
#ifndef ORVLUA_CORE_DRAWBOTSURFACE_H
#define ORVLUA_CORE_DRAWBOTSURFACE_H

#include <lua.hpp>

namespace orvlua::drawbot {

// Creates the metatable "orvlua.orvSurfaceInterface" and the library
// "orvSurfaceInterface" with its constants; leaves the library, returns 1.
int luaopen_orvSurfaceInterface(lua_State* L);

}  // namespace orvlua::drawbot

#endif
