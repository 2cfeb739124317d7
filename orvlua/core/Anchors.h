// Anchors: keeping userdata alive while C++ code holds plain pointers into
// them (a drawing scope's proxy, the surfaces linked to a drawing context, a
// lent receive-data object).
//
// An anchor is an entry of one table in the state's registry, keyed by the
// record pointer, holding the userdata. Dropping an anchor never raises and
// never allocates, so it is safe in destructors. Code that has no lua_State
// at hand (a release called by the host with only a record) drops an anchor
// later: the entry is dropped at the next Flush on a state of the same
// registry. Each record is anchored at most once at a time.
//
// Used only on the thread that runs the Lua state; nothing is locked.
#ifndef ORVLUA_CORE_ANCHORS_H
#define ORVLUA_CORE_ANCHORS_H

#include <cstddef>

#include <lua.hpp>

namespace orvlua::anchors {

// Anchors the userdata at index under key. May raise a Lua memory error, so
// call it before any C++ object of the caller is alive. Stack: unchanged.
void Hold(lua_State* L, int index, const void* key);

// Pushes the anchored userdata of key, or nil when there is none. Stack: +1.
void Push(lua_State* L, const void* key);

// Drops the anchor of key now, when there is one. Never raises. Stack: unchanged.
void Drop(lua_State* L, const void* key) noexcept;

// Drops the anchor of key at the next Flush on its state. Never raises.
void DropLater(const void* key) noexcept;

// Drops every anchor waiting for a state with L's registry. Never raises.
void Flush(lua_State* L) noexcept;

// For host code with C++ objects alive in its frame: pushes a new userdata
// of size bytes (zero-filled) with the registry metatable of that name, made
// under a protected call so that a memory error cannot unwind through the
// caller. With keepAnchored the block stays anchored under its own address
// (drop it with Drop). Answers the block, or null with nothing pushed when
// the state is out of memory.
void* NewUserdataProtected(lua_State* L, std::size_t size, const char* metatable, bool keepAnchored = false) noexcept;

}  // namespace orvlua::anchors

#endif
