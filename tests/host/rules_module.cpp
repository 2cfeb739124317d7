// A Lua module built by the Lua module rules: its openers tell which name
// reached them. "hostrules" and "hostrules.sub.leaf" live in hostrules.so;
// "hostrulesalias" reaches it through its link.
#include <lua.hpp>

namespace {

int Open(lua_State* L, const char* name)
{
    lua_newtable(L);
    lua_pushstring(L, name);
    lua_setfield(L, -2, "openedAs");
    return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_hostrules(lua_State* L)
{
    return Open(L, "hostrules");
}

extern "C" __attribute__((visibility("default"))) int luaopen_hostrules_sub_leaf(lua_State* L)
{
    return Open(L, "hostrules.sub.leaf");
}

extern "C" __attribute__((visibility("default"))) int luaopen_hostrulesalias(lua_State* L)
{
    return Open(L, "hostrulesalias");
}

// Not marked for export: stays inside the module.
extern "C" int luaopen_hostrules_hidden(lua_State* L)
{
    return Open(L, "hidden");
}
