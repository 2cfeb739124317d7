// The library's own overlay sub-view, made by "NewOverlaySubView" of
// "orvcontrols": a sub-view that lets every mouse event pass (it handles
// none itself) and carries the host's state flag 0x10. Its children are
// drawn when its Lua draw handler asks for it (MyDispatchDrawToChildren),
// with the drawing context of that draw.
#ifndef ORVLUA_CONTROLS_LUAOVERLAYSUBVIEW_H
#define ORVLUA_CONTROLS_LUAOVERLAYSUBVIEW_H

#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_ui.h"

namespace orvlua {
namespace ui {

class LuaOverlaySubView : public orvui::ui::UI_SubView {
public:
    LuaOverlaySubView() { UI_SetStateFlags(0x10); }
    const char* UI_GetClassName() const override { return "LuaOverlaySubView"; }
    bool UI_DoMouseEvent(orvui::ui::UI_Node*, const orvui::ui::MouseEvent&) override { return false; }

    // Draws every child, in child order (a later child over an earlier one).
    virtual void MyDispatchDrawToChildren(orvui::drawbot::Drawbot* drawbot);
};

}  // namespace ui
}  // namespace orvlua

#endif
