#include "orvlua/controls/LuaOverlaySubView.h"

#include <vector>

namespace orvlua {
namespace ui {

void LuaOverlaySubView::MyDispatchDrawToChildren(orvui::drawbot::Drawbot* drawbot)
{
    // A child's draw handler may change the child list: walk a copy, which
    // also keeps each child alive while it draws.
    const std::vector<boost::intrusive_ptr<orvui::ui::UI_Node>> children(ChildBegin(), ChildEnd());
    for (const auto& child : children)
        UI_DispatchDrawToChild(child, drawbot);
}

}  // namespace ui
}  // namespace orvlua
