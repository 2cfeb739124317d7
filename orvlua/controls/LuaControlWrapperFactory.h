// The wrapper factory: a host node reaches Lua as the wrapper of its most
// specific class.
//
// Classes are tested most-derived first (a text button before the button, a
// divider before the control view, an overlay before the sub-view); a node of
// no known class gets the plain node wrapper, so the factory always has an
// answer for a node. Each push makes a new wrapper with its own reference to
// the node.
#ifndef ORVLUA_CONTROLS_LUACONTROLWRAPPERFACTORY_H
#define ORVLUA_CONTROLS_LUACONTROLWRAPPERFACTORY_H

#include <lua.hpp>

#include "orvlua/controls/LuaControlWrapper.h"

namespace orvlua {
namespace ui {

// Pushes the node's wrapper (one value) and answers it; answers null and
// pushes nothing for an empty node. Pushing allocates in Lua (a memory error
// raises); a throwing wrapper constructor propagates and pushes nothing.
// The control metatables are registered first when the controls library was
// not opened yet, so that no wrapper is left without its collector.
LuaControlWrapperBase* LuaControlWrapperFactory(const NodeP& node, lua_State* L);

// Registers the metatable of every control wrapper class, once per Lua
// universe (the metatable "orvUINode" marks it done). Leaves the stack as it
// found it.
void RegisterControlMetatables(lua_State* L);

// A lua_CFunction for lua_pcall: its one argument is a light userdata
// pointing at a NodeP; pushes that node's wrapper, or nil when the node is
// empty or its wrapper constructor throws. Memory errors raise as usual.
int PushWrapperOrNilJob(lua_State* L);

namespace detail {
// The wrapper of the node's class, not yet in any userdata, and the name of
// its metatable. Throws what the constructor throws.
LuaControlWrapperBase* NewWrapperFor(const NodeP& node, lua_State* L, const char*& metatableName);
}  // namespace detail

}  // namespace ui
}  // namespace orvlua

#endif
