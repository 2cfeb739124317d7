#include "orvlua/controls/EventConversion.h"

#include "orvlua/core/ScriptIntegers.h"

namespace orvlua {
namespace ui {

namespace {

// The number field of the table at index; the standard number error when it
// is missing or not a number.
lua_Number CheckedField(lua_State* L, int index, const char* name)
{
    lua_pushstring(L, name);
    lua_gettable(L, index); /* push field */
    const lua_Number value = luaL_checknumber(L, -1);
    lua_pop(L, 1);
    return value;
}

// Truncation toward zero without the undefined cast of an out-of-range or
// NaN value (those give 0 or the nearest end of the range).
lua_Integer Truncate(lua_Number v)
{
    return orvlua::utility::ClampedNumber<lua_Integer>(v);
}

lua_Number LooseField(lua_State* L, int index, const char* name)
{
    lua_pushstring(L, name);
    lua_gettable(L, index); /* push field */
    const lua_Number value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

}  // namespace

int PushMouseEventToLua(lua_State* L, const orvui::ui::MouseEvent& event)
{
    luaL_checkstack(L, 9, "Cannot grow stack for a mouse event");
    lua_getfield(L, LUA_GLOBALSINDEX, "orvlua_CreateNewORVUIMouseEvent");
    lua_pushnumber(L, event.GetAction());
    lua_pushnumber(L, event.GetButton());
    lua_pushnumber(L, event.GetClickCount());
    lua_pushnumber(L, event.GetPosition().x);
    lua_pushnumber(L, event.GetPosition().y);
    lua_pushnumber(L, event.GetModKey());
    lua_pushnumber(L, event.GetMouseWheelDelta());
    lua_pushnumber(L, event.GetMouseWheelAxis());
    lua_pcall(L, 8, 1, 0); /* the event, or the error message */
    return 1;
}

int PushKeyboardEventToLua(lua_State* L, const orvui::ui::KeyboardEvent& event)
{
    luaL_checkstack(L, 6, "Cannot grow stack for a keyboard event");
    lua_getfield(L, LUA_GLOBALSINDEX, "orvlua_CreateNewORVUIKeyboardEvent");
    lua_pushnumber(L, event.GetAction());
    lua_pushnumber(L, event.GetCharacter(0));
    lua_pushnumber(L, event.GetCode().GetValue(true));
    lua_pushnumber(L, event.GetModKey());
    lua_pushboolean(L, event.IsRepeat());
    lua_pcall(L, 5, 1, 0); /* the event, or the error message */
    return 1;
}

bool GetMouseEventFromLua(lua_State* L, int index, std::unique_ptr<orvui::ui::MouseEvent>& event)
{
    luaL_checktype(L, index, LUA_TTABLE);
    if (lua_isnil(L, -1))
        return false;
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;  // fields are pushed above it
    luaL_checkstack(L, 3, "Cannot grow stack for a mouse event");
    const auto action = static_cast<unsigned>(Truncate(CheckedField(L, index, "action")));
    const auto button = static_cast<unsigned>(Truncate(CheckedField(L, index, "button")));
    const auto clicks = static_cast<unsigned>(Truncate(CheckedField(L, index, "clickCount")));
    const auto modKey = Truncate(CheckedField(L, index, "modKey"));
    // The delta goes out as a number and comes back as one: a fractional
    // wheel step (trackpads) must survive the round trip.
    const auto wheelDelta = static_cast<float>(CheckedField(L, index, "mouseWheelDelta"));
    const auto wheelAxis = static_cast<unsigned>(Truncate(CheckedField(L, index, "mouseWheelAxis")));
    lua_pushstring(L, "position");
    lua_gettable(L, index); /* push position */
    const auto x = static_cast<float>(LooseField(L, lua_gettop(L), "x"));
    const auto y = static_cast<float>(LooseField(L, lua_gettop(L), "y"));
    lua_pop(L, 1);
    event.reset(new orvui::ui::MouseEvent(action, button, clicks, orvui::ui::PointF(x, y),
                                          static_cast<unsigned char>(modKey & 0xFF), orvui::ui::OS_Event(), wheelDelta,
                                          wheelAxis));
    return true;
}

}  // namespace ui
}  // namespace orvlua
