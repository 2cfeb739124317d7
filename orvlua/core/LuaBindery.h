// LuaBindery: the base of host objects whose operations call Lua functions
// bound by operation name (track-view overlays and trackers, the control
// wrappers). It keeps one registry reference per name in the state it was
// given and releases them all, in name order, when it is destroyed; the state
// must outlive it.
#ifndef ORVLUA_CORE_LUABINDERY_H
#define ORVLUA_CORE_LUABINDERY_H

#include <map>
#include <string>

#include <lua.hpp>

namespace orvlua::utility {

class LuaBindery {
public:
    explicit LuaBindery(lua_State* state) : L(state) {}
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

    lua_State* L;                     // where the bound functions live; not owned
    std::map<std::string, int> bindings; // operation name -> registry reference
};

} // namespace orvlua::utility

#endif
