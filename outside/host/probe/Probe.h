// What the probe's source files share: the node behind a node handle, and
// the registration of the method sets kept in files of their own.
#ifndef OUTSIDE_HOST_PROBE_PROBE_H
#define OUTSIDE_HOST_PROBE_PROBE_H

#include <lua.hpp>

#include "outside/host/orvui_ui.h"

namespace orvhostprobe {

// The node of the handle at index (an argument error for anything else or a
// released handle).
orvui::ui::UI_Node* CheckNode(lua_State* L, int index);
// Pushes a handle of the node (nil for none, or for a node nobody holds).
int PushNode(lua_State* L, orvui::ui::UI_Node* node);

// Adds the control-state methods (ProbeControls.cpp) to the node method
// table on top of the stack.
void RegisterControlMethods(lua_State* L);
// Adds "newest" (ProbeControls.cpp) to the library table on top of the stack.
void RegisterControlFunctions(lua_State* L);

}  // namespace orvhostprobe

#endif
