// Returning host nodes to Lua from a Lua-callable function: the node is held
// by a C++ reference while its wrapper is pushed, so the push runs under a
// protected call and a Lua error raises only once the reference is gone.
#ifndef ORVLUA_CONTROLS_NODERESULTS_H
#define ORVLUA_CONTROLS_NODERESULTS_H

#include <lua.hpp>

#include "luaguard/LuaGuard.h"
#include "orvlua/controls/LuaControlWrapper.h"

namespace orvlua {
namespace ui {

namespace detail {
// lua_CFunction: pushes the wrapper of the NodeP its light userdata points
// to; raises what the factory throws.
int pushNodeJob(lua_State* L);
}  // namespace detail

// Runs make() under the guard (a NodeP; failures raised as Lua errors) and
// pushes the wrapper of the node it gives: 1 value, or none (0) when make()
// gives no node. Stack: +1 or 0.
template <class Make>
int ReturnNode(lua_State* L, Make&& make)
{
    luaL_checkstack(L, 3, "Cannot grow stack for a node");
    lua_pushcfunction(L, detail::pushNodeJob); /* push builder */
    luaguard::Failure f;
    bool any = false;
    luaguard::guarded(
        [&] {
            const NodeP node = make();
            if (node) {
                any = true;
                luaguard::callProtected(L, &node, f); /* builder -> wrapper */
            }
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);  // callProtected popped the builder
    if (!any) {
        lua_pop(L, 1); /* pop builder */
        return 0;
    }
    return 1;
}

}  // namespace ui
}  // namespace orvlua

#endif
