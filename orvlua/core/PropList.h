// The module "PropList": the host's hierarchical property lists for scripts
// (named UTF-8 texts, numbers kept as 32-bit floats, named sub-lists).
//
// A list object either owns its list (NewPropList), or is lent one by the
// host (PushPropListToLua), or stands for a sub-list. A sub-list object holds
// no pointer: it keeps its parent object alive and finds its list again
// through the parent and its key at each use, so a sub-list that its parent
// removed, cleared or replaced is never reached through a stale pointer; a
// sub-list that is gone gives no result. __gc frees only an owned list, can
// run any number of times and is not reachable as a method.
#ifndef ORVLUA_CORE_PROPLIST_H
#define ORVLUA_CORE_PROPLIST_H

#include <lua.hpp>

#include "outside/host/orvcore.h"

namespace orvlua::core {

extern const char* const kPropListMetatableName;

// The userdata block of a list object.
struct PropListProxy {
    orvcore::proplist::PropList* list;  // null for a sub-list object and after __gc
    int owned;                          // 1: __gc deletes list
    int isSubList;                      // 1: found through the parent and key of its environment
};

// Pushes a new object for a list the caller keeps (never deleted by Lua).
// Returns 1.
int PushPropListToLua(lua_State* L, orvcore::proplist::PropList* list);

// The list of the list object at index (the standard argument error when the
// value is not one), or null when it is gone.
orvcore::proplist::PropList* orvlua_checkInputCapture(lua_State* L, int index);

}  // namespace orvlua::core

extern "C" int luaopen_orvlua_proplist(lua_State* L);

#endif
