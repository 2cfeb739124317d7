#include "orvlua/core/Anchors.h"

#include <cstring>
#include <map>
#include <vector>

namespace orvlua::anchors {

namespace {

// Address used as the registry key of the anchor table.
const char kAnchorTableKey = 0;

// key -> registry of the state that holds its anchor.
std::map<const void*, const void*>& held()
{
    static std::map<const void*, const void*> keys;
    return keys;
}

// (registry, key) waiting for Flush.
std::vector<std::pair<const void*, const void*>>& pending()
{
    static std::vector<std::pair<const void*, const void*>> keys;
    return keys;
}

const void* registryOf(lua_State* L)
{
    return lua_topointer(L, LUA_REGISTRYINDEX);
}

// Pushes the anchor table, or nil when the state has none yet. Stack: +1.
void pushTable(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kAnchorTableKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Clears the entry of key in the anchor table; an absent entry is left alone
// (setting a new key could allocate).
void clearEntry(lua_State* L, const void* key) noexcept
{
    pushTable(L); /* push table */
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, const_cast<void*>(key));
        lua_rawget(L, -2);
        bool present = !lua_isnil(L, -1);
        lua_pop(L, 1); /* value */
        if (present) {
            lua_pushlightuserdata(L, const_cast<void*>(key));
            lua_pushnil(L);
            lua_rawset(L, -3);
        }
    }
    lua_pop(L, 1); /* table */
}

}  // namespace

void Hold(lua_State* L, int index, const void* key)
{
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    luaL_checkstack(L, 4, "Cannot grow stack for an anchor");
    Flush(L);
    pushTable(L); /* push table */
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushlightuserdata(L, const_cast<char*>(&kAnchorTableKey));
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_pushlightuserdata(L, const_cast<void*>(key));
    lua_pushvalue(L, index);
    lua_rawset(L, -3);
    lua_pop(L, 1); /* table */
    // Only now that the entry exists does C++ remember it; a failing insert
    // leaves an anchor that merely keeps the object alive.
    try {
        held()[key] = registryOf(L);
    } catch (...) {
    }
}

void Push(lua_State* L, const void* key)
{
    pushTable(L); /* push table */
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, const_cast<void*>(key));
        lua_rawget(L, -2);
        lua_remove(L, -2); /* table */
    }
}

void Drop(lua_State* L, const void* key) noexcept
{
    held().erase(key);
    clearEntry(L, key);
}

void DropLater(const void* key) noexcept
{
    auto it = held().find(key);
    if (it == held().end())
        return;
    try {
        pending().emplace_back(it->second, key);
    } catch (...) {
        // Without room to remember it the object stays anchored: a leak, never a dangling pointer.
    }
    held().erase(it);
}

void Flush(lua_State* L) noexcept
{
    auto& waiting = pending();
    if (waiting.empty())
        return;
    const void* registry = registryOf(L);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        if (waiting[i].first == registry)
            clearEntry(L, waiting[i].second);
        else
            waiting[kept++] = waiting[i];
    }
    waiting.resize(kept);
}

namespace {

struct NewUserdataJob {
    std::size_t size;
    const char* metatable;
    void* block;
};

int newAnchoredUserdata(lua_State* L)
{
    auto* job = static_cast<NewUserdataJob*>(lua_touserdata(L, 1));
    void* block = lua_newuserdata(L, job->size);
    std::memset(block, 0, job->size);
    luaL_getmetatable(L, job->metatable);
    lua_setmetatable(L, -2);
    Hold(L, -1, block);
    job->block = block;
    return 0;
}

}  // namespace

void* NewUserdataProtected(lua_State* L, std::size_t size, const char* metatable, bool keepAnchored) noexcept
{
    NewUserdataJob job{size, metatable, nullptr};
    if (lua_cpcall(L, newAnchoredUserdata, &job) != 0) {
        lua_pop(L, 1); /* error message */
        if (job.block)
            Drop(L, job.block);
        return nullptr;
    }
    Push(L, job.block); /* push userdata */
    if (!keepAnchored)
        Drop(L, job.block);
    return job.block;
}

}  // namespace orvlua::anchors
