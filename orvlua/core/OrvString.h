// The string library "orvString": byte access, classification, substrings,
// trimming, regular-expression matching and replacing, comparison, case
// mapping, UTF-8/UTF-16 conversion and localisation for scripts.
//
// Positions are 1-based bytes, negative ones count from the end. Names that
// end in "B" work on bytes; 24 character-level names are registered but do
// nothing. No function lets a C++ exception (a pattern that does not
// compile, say) reach the Lua runtime: it becomes a Lua error.
#ifndef ORVLUA_CORE_ORVSTRING_H
#define ORVLUA_CORE_ORVSTRING_H

#include <cstddef>

#include <lua.hpp>

namespace orvlua::string {

// Registers the global and loaded-module table "orvString", leaves it on the
// stack and returns 1.
int luaopen_orvluaStrings(lua_State* L);

// The position argument at index for a string of n bytes: 1 when absent or
// nil; negative counts from the end; outside 1..n raises
// "<functionName>: Invalid stack position".
std::size_t GetOptionalOneBasedPos(lua_State* L, int index, std::size_t n, const char* functionName);

}  // namespace orvlua::string

#endif
