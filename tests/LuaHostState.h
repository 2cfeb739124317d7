#pragma once
// What the C++ tests hosting a Lua state over orvlua.so share: opening the
// state pointed at our modules with the host stand-in's prelude loaded, and
// running chunks with a Lua error reported as a test failure. The test's
// target defines ORVLUA_MODULE_DIR and ORVHOST_LUA_DIR.
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

namespace luatest {

// Runs chunk; a Lua error fails the test with the chunk and the message.
inline void RunChunk(lua_State* L, const std::string& chunk)
{
    if (luaL_dostring(L, chunk.c_str()) != 0) {
        ADD_FAILURE() << chunk << ": " << lua_tostring(L, -1);
        lua_pop(L, 1);
    }
}

// Runs a chunk that must fail; answers its message.
inline std::string RunChunkError(lua_State* L, const std::string& chunk)
{
    if (luaL_dostring(L, chunk.c_str()) == 0) {
        ADD_FAILURE() << chunk << ": no error";
        return {};
    }
    std::string message = lua_tostring(L, -1);
    lua_pop(L, 1);
    return message;
}

// A state allocating through alloc (the default allocator when null) with
// the standard libraries, our modules on its paths, the prelude loaded and
// then `more` run; null when the state cannot be made.
inline lua_State* OpenHostState(lua_Alloc alloc, void* ud, const std::string& more)
{
    lua_State* L = alloc ? lua_newstate(alloc, ud) : luaL_newstate();
    if (!L)
        return nullptr;
    luaL_openlibs(L);
    RunChunk(L, "package.cpath = '" ORVLUA_MODULE_DIR
                "/?.so'\n"
                "package.path = '" ORVHOST_LUA_DIR
                "/?.lua'\n"
                "require 'orvhost_prelude'\n" +
                    more);
    return L;
}

}  // namespace luatest
