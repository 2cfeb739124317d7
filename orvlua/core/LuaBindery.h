// LuaBindery: the base of host objects whose operations call Lua functions
// bound by operation name (track-view overlays and trackers, the popup
// window, input captures). It keeps one registry reference per name in the
// state it was given and releases them all, in name order, when it is
// destroyed.
//
// The host may keep such an object after the Lua state is closed (a window
// in its window list, the node manager's capture): the bindery notes the
// state's token at construction, and once the state is gone it neither calls
// into it nor releases anything there (the closed state took its registry
// with it).
#ifndef ORVLUA_CORE_LUABINDERY_H
#define ORVLUA_CORE_LUABINDERY_H

#include <map>
#include <string>

#include <lua.hpp>

#include "orvlua/core/HostCalls.h"

namespace orvlua::utility {

class LuaBindery {
public:
    explicit LuaBindery(lua_State* state) : L(state), token(core::GetStateToken(state)) {}
    virtual ~LuaBindery();
    LuaBindery(const LuaBindery&) = delete;
    LuaBindery& operator=(const LuaBindery&) = delete;

    // Binds the value at index of the caller's stack (the calling thread may
    // be a coroutine of L) under name, replacing and releasing an earlier
    // binding. Call it from a Lua-callable function after its argument checks:
    // it may raise a Lua memory error, and it throws nothing.
    void Bind(lua_State* caller, const char* name, int index);

    // Pushes the function bound under name and answers true; pushes nothing
    // and answers false when nothing is bound. Stack: +1 or 0.
    bool PushBound(const std::string& name) const;

    // Whether L is still open; host callbacks call nothing when it is not.
    bool StateOpen() const { return core::IsOpen(token); }

    lua_State* L;                         // where the bound functions live; not owned
    std::map<std::string, int> bindings;  // operation name -> registry reference

private:
    core::StateToken token;
};

}  // namespace orvlua::utility

#endif
