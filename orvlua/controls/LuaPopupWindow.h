// The library's own popup window, made by "NewPopupWindow" of "orvcontrols":
// a host popup window drawn by the supplier the script gave, which the
// wrapper factory tells from other windows.
//
// Operations a script binds to it (activation changes, the host's request to
// close popups) come with the window's Lua methods.
#ifndef ORVLUA_CONTROLS_LUAPOPUPWINDOW_H
#define ORVLUA_CONTROLS_LUAPOPUPWINDOW_H

#include <lua.hpp>

#include "orvlua/core/LuaBindery.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_ui.h"

namespace orvlua {
namespace ui {

class LuaPopupWindow : public orvui::ui::OS_PopupWindow, public orvlua::utility::LuaBindery {
public:
    // L is the state the window's bound operations will run in.
    LuaPopupWindow(lua_State* L, const orvui::drawbot::SupplierInterface* supplier);
    const char* UI_GetClassName() const override { return "LuaPopupWindow"; }
};

} // namespace ui
} // namespace orvlua

#endif
