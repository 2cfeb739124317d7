// The controls library "orvcontrols": opening it registers the metatable of
// every control wrapper class, and its table holds the constructors that
// make new host controls and hand them to Lua through the wrapper factory.
//
// Promises:
// - The metatables are registered once per Lua universe (the metatable
//   "orvUINode" is the marker); every opening answers the library table,
//   the one the first opening made.
// - A new control is owned by its wrapper alone until a container takes it.
#ifndef ORVLUA_CONTROLS_LUACONTROLS_H
#define ORVLUA_CONTROLS_LUACONTROLS_H

#include <lua.hpp>

namespace orvlua {
namespace ui {

extern const char* const kLuaControlsLibName;  // "orvcontrols"

// Opens the library; leaves the library table on the stack and returns 1.
int luaopen_LuaControls(lua_State* L);

// Constructors (Lua C functions; each answers the new wrapper).
int uiNewPopupWindow(lua_State* L);    // (drawing supplier)
int uiNewTextEdit(lua_State* L);       // ([flags [, alignment]])
int uiNewScrollView(lua_State* L);     // ([flags [, content control]])
int uiNewSearchBox(lua_State* L);      // ([flag [, with history]])
int uiNewPictureButton(lua_State* L);  // ([image base name])
int uiNewStaticImage(lua_State* L);    // ([image name]); not in the library table

}  // namespace ui
}  // namespace orvlua

#endif
