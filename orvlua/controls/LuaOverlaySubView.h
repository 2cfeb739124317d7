// The library's own overlay sub-view, made by "NewOverlaySubView" of
// "orvcontrols": a sub-view that lets every mouse event pass (it handles
// none itself) and carries the host's state flag 0x10.
#ifndef ORVLUA_CONTROLS_LUAOVERLAYSUBVIEW_H
#define ORVLUA_CONTROLS_LUAOVERLAYSUBVIEW_H

#include "outside/host/orvui_ui.h"

namespace orvlua {
namespace ui {

class LuaOverlaySubView : public orvui::ui::UI_SubView {
public:
    LuaOverlaySubView() { UI_SetStateFlags(0x10); }
    const char* UI_GetClassName() const override { return "LuaOverlaySubView"; }
    bool UI_DoMouseEvent(orvui::ui::UI_Node*, const orvui::ui::MouseEvent&) override { return false; }
};

} // namespace ui
} // namespace orvlua

#endif
