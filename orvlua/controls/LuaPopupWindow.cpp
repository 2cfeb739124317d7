#include "orvlua/controls/LuaPopupWindow.h"

namespace orvlua {
namespace ui {

LuaPopupWindow::LuaPopupWindow(lua_State* L, const orvui::drawbot::SupplierInterface* supplier)
    : OS_PopupWindow(supplier), LuaBindery(L)
{
}

} // namespace ui
} // namespace orvlua
