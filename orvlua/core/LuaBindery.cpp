#include "orvlua/core/LuaBindery.h"

namespace orvlua::utility {

LuaBindery::~LuaBindery()
{
    // A closed state's registry is gone; releasing into it would write into
    // freed memory.
    if (StateOpen())
        for (const auto& [name, ref] : bindings)
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
    bindings.clear();
}

void LuaBindery::Bind(lua_State* caller, const char* name, int index)
{
    lua_pushvalue(caller, index);
    int ref = luaL_ref(caller, LUA_REGISTRYINDEX);
    int old = LUA_NOREF;
    try {
        auto [it, inserted] = bindings.try_emplace(name, ref);
        if (!inserted) {
            old = it->second;
            it->second = ref;
        }
    } catch (...) {
        // No room for the name: the new binding is dropped, the old one stays.
        old = ref;
    }
    if (old != LUA_NOREF)
        luaL_unref(caller, LUA_REGISTRYINDEX, old);
}

bool LuaBindery::PushBound(const std::string& name) const
{
    auto it = bindings.find(name);
    if (it == bindings.end())
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, it->second);
    return true;
}

}  // namespace orvlua::utility
