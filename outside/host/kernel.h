// Stand-in of the two functions of the host's Lua kernel that the bindings
// call: the per-state "universe" with its debug record, and the coverage
// table. They live in liborvhostlua.so, which uses the Lua API without
// linking a Lua core: the process that loads it supplies one.
#ifndef OUTSIDE_HOST_KERNEL_H
#define OUTSIDE_HOST_KERNEL_H

#include <cstddef>

#include <lua.hpp>

extern "C" {

// Called with the state, the chunk name and its length in bytes, and the code.
typedef void (*QzCodeCaptureCallback)(lua_State* L, const char* name, std::size_t nameLength, const char* code);

struct QzLuaDebugRecord {
    QzCodeCaptureCallback codeCaptureCallback;
};

struct QzLuaUniverse {
    QzLuaDebugRecord* debug;  // null when the host runs without a debugger
};

// The universe of the state's main thread (made on first use, never null).
QzLuaUniverse* QzLuaState_getUniverse(lua_State* L);
// Pushes the state's coverage table (one table per main state, kept in the
// registry): one value.
void ZtLuaCoverage_push(lua_State* L);
}

namespace orvhost {
// The test side: installs (or, with null, removes) the debugger's
// code-capture callback for the state.
void SetCodeCaptureCallback(lua_State* L, QzCodeCaptureCallback callback);
}  // namespace orvhost

#endif
