// Mouse and keyboard events to and from Lua. The event tables belong to the
// application's script library: the events go out as plain arguments to its
// global factories "orvlua_CreateNewORVUIMouseEvent" (action, button, click
// count, x, y, modifier keys, wheel delta, wheel axis) and
// "orvlua_CreateNewORVUIKeyboardEvent" (action, first UTF-16 unit of the
// text, key code, modifier keys, repeat flag), and a mouse event comes back
// from a table with the fields those tables carry. The host's codes pass
// through unchanged.
#ifndef ORVLUA_CONTROLS_EVENTCONVERSION_H
#define ORVLUA_CONTROLS_EVENTCONVERSION_H

#include <memory>

#include <lua.hpp>

#include "outside/host/orvui_ui.h"

namespace orvlua {
namespace ui {

// Push the factory's one result (its error message when the factory is
// missing or fails: the call's status is not examined). Raise only when the
// stack cannot grow.
int PushMouseEventToLua(lua_State* L, const orvui::ui::MouseEvent& event);
int PushKeyboardEventToLua(lua_State* L, const orvui::ui::KeyboardEvent& event);

// Builds a mouse event from the table at index (the table being the last
// argument): false, event untouched, when the value on top of the stack is
// nil. Raises the standard Lua errors for a non-table, a missing or
// non-numeric "action", "button", "clickCount", "modKey", "mouseWheelDelta"
// or "mouseWheelAxis", and a missing "position" (whose "x" and "y" count as 0
// when they are not numbers). Hold nothing in `event` that a raise would leak.
bool GetMouseEventFromLua(lua_State* L, int index, std::unique_ptr<orvui::ui::MouseEvent>& event);

}  // namespace ui
}  // namespace orvlua

#endif
