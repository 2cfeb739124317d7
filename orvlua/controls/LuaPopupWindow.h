// The library's own popup window, made by "NewPopupWindow" of "orvcontrols":
// a host popup window drawn by the supplier the script gave, whose answers to
// the host are Lua functions bound by operation name
// (BindPopupWindowOperation): "UI_ActivationChanged" gets the activation code
// (0 activated, 1 activated by a click, 2 deactivated), "OnCloseIfPopup"
// decides whether the window closed (only a returned true says so; with
// nothing bound the answer is false). The host's own handling of either never
// runs: what closing does is the script's choice.
//
// Promises: the functions run in the state given at construction, in
// protected mode; an error is not reported and leaves nothing on that state's
// stack (a failed close request answers false). The bindings belong to the
// window, not to its wrappers, and are released when it is destroyed; once the
// Lua state is closed the window calls nothing and releases nothing there.
#ifndef ORVLUA_CONTROLS_LUAPOPUPWINDOW_H
#define ORVLUA_CONTROLS_LUAPOPUPWINDOW_H

#include <lua.hpp>

#include "orvlua/core/LuaBindery.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_ui.h"

namespace orvlua {
namespace ui {

extern const char* const kUI_ActivationChanged;  // "UI_ActivationChanged"
extern const char* const kOnCloseIfPopup;        // "OnCloseIfPopup"

class LuaPopupWindow : public orvui::ui::OS_PopupWindow, public orvlua::utility::LuaBindery {
public:
    // L is the state the window's bound operations will run in.
    LuaPopupWindow(lua_State* L, const orvui::drawbot::SupplierInterface* supplier);
    ~LuaPopupWindow() override;
    const char* UI_GetClassName() const override { return "LuaPopupWindow"; }

    void UI_ActivationChanged(WindowActivation activation) override;
    bool UI_CloseIfPopup() override;
};

}  // namespace ui
}  // namespace orvlua

#endif
