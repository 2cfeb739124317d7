// The Lua module rules for a shared library: the same openers as
// rules_module.cpp under other names.
#include <lua.hpp>

extern "C" __attribute__((visibility("default"))) int luaopen_hostrulesshared_leaf(lua_State* L)
{
    lua_pushstring(L, "hostrulesshared.leaf");
    return 1;
}

extern "C" __attribute__((visibility("default"))) int luaopen_hostrulessharedalias(lua_State* L)
{
    lua_pushstring(L, "hostrulessharedalias");
    return 1;
}
