// The library's own multi-column tree, made by "NewMultiColumnTree" of
// "orvcontrols": the host tree with one column set up for scripts (flags 1,
// rows 18 units high), which the wrapper factory gives the tree wrapper.
//
// The Lua callbacks of the tree (cell drawing, rows shown, opened and
// dragged, selection, drops) come with the tree's Lua methods.
#ifndef ORVLUA_CONTROLS_LUAMULTICOLUMNTREE_H
#define ORVLUA_CONTROLS_LUAMULTICOLUMNTREE_H

#include "outside/host/orvui_tree.h"

namespace orvlua {
namespace ui {

class LuaMultiColumnTree : public orvui::controls::UI_MultiColumnTree {
public:
    LuaMultiColumnTree() : UI_MultiColumnTree(1, 18.0f) {}
    const char* UI_GetClassName() const override { return "LuaMultiColumnTree"; }
};

} // namespace ui
} // namespace orvlua

#endif
