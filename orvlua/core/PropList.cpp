#include "orvlua/core/PropList.h"

#include <cfloat>
#include <cmath>
#include <string>
#include <string_view>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/LuaUtilities.h"

namespace orvlua::core {

const char* const kPropListMetatableName = "orvlua.core.PropList";

namespace {

using orvcore::proplist::PropList;

const char* const kLibName = "PropList";

// Fields of a sub-list object's environment table.
const int kParentField = 1;
const int kKeyField = 2;

struct Bytes {
    const char* data;
    std::size_t size;
    std::string str() const { return std::string(data, size); }
};

Bytes checkBytes(lua_State* L, int index)
{
    Bytes b;
    b.data = luaL_checklstring(L, index, &b.size);
    return b;
}

PropListProxy* checkProxy(lua_State* L, int index)
{
    return static_cast<PropListProxy*>(luaL_checkudata(L, index, kPropListMetatableName));
}

// Where a list object's list is found: the list of its top-level ancestor and
// the keys from there down, left on the stack at chainBase + 1 (the object's
// own key) to chainBase + count (the key just below the ancestor).
struct Chain {
    PropList* root;
    int chainBase;
    int count;
};

// Lua part: may raise (stack growth), so call it before any C++ object lives.
Chain pushChain(lua_State* L, int index)
{
    Chain c{nullptr, lua_gettop(L), 0};
    luaL_checkstack(L, 4, "Cannot grow stack for a property list");
    lua_pushvalue(L, index);  // object
    for (;;) {
        const PropListProxy* p = static_cast<const PropListProxy*>(lua_touserdata(L, -1));
        if (!p->isSubList) {
            c.root = p->list;
            lua_pop(L, 1);  // object
            return c;
        }
        luaL_checkstack(L, 4, "Cannot grow stack for a property list");
        lua_getfenv(L, -1);                // object env
        lua_rawgeti(L, -1, kKeyField);     // object env key
        lua_insert(L, -3);                 // key object env
        lua_rawgeti(L, -1, kParentField);  // key object env parent
        lua_replace(L, -3);                // key parent env
        lua_pop(L, 1);                     // key parent
        ++c.count;
    }
}

// C++ part: the list the chain leads to, or null when it is gone.
PropList* resolve(lua_State* L, const Chain& c)
{
    PropList* list = c.root;
    for (int i = c.chainBase + c.count; list && i > c.chainBase; --i) {
        std::size_t n = 0;
        const char* key = lua_tolstring(L, i, &n);  // a string: no conversion, no error
        list = list->GetSubList(std::string(key, n));
    }
    return list;
}

// Pushes a new object with the metatable; the caller fills the block.
PropListProxy* newProxy(lua_State* L)
{
    PropListProxy* p = static_cast<PropListProxy*>(lua_newuserdata(L, sizeof(PropListProxy)));
    p->list = nullptr;
    p->owned = 0;
    p->isSubList = 0;
    luaL_getmetatable(L, kPropListMetatableName);
    lua_setmetatable(L, -2);
    return p;
}

// Pushes an object for the sub-list under the key at keyIndex of the object
// at selfIndex.
void pushSubListObject(lua_State* L, int selfIndex, int keyIndex)
{
    luaL_checkstack(L, 3, "Cannot grow stack for a property list");
    PropListProxy* p = newProxy(L);
    p->isSubList = 1;
    lua_createtable(L, 2, 0);
    lua_pushvalue(L, selfIndex);
    lua_rawseti(L, -2, kParentField);
    lua_pushvalue(L, keyIndex);
    lua_rawseti(L, -2, kKeyField);
    lua_setfenv(L, -2);
}

// A number narrowed to float; beyond the float range an infinity of the same
// sign (a plain conversion is undefined there).
float toFloat(double v)
{
    if (v > static_cast<double>(FLT_MAX))
        return HUGE_VALF;
    if (v < -static_cast<double>(FLT_MAX))
        return -HUGE_VALF;
    return static_cast<float>(v);
}

// What a method's C++ part reports back.
enum class Outcome { Gone, Missing, Done };

// Runs op(list) on the object's list under the guard; Gone when the list is
// gone. The chain is dropped from the stack before returning.
template <class Op>
Outcome onList(lua_State* L, int index, Op&& op)
{
    const Chain c = pushChain(L, index);
    Outcome outcome = Outcome::Gone;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            if (PropList* list = resolve(L, c))
                outcome = op(list) ? Outcome::Done : Outcome::Missing;
        },
        f);
    lua_settop(L, c.chainBase);
    if (f.failed)
        luaguard::raise(L, f);
    return outcome;
}

int lua_NewPropList(lua_State* L)
{
    PropListProxy* p = newProxy(L);
    luaguard::Failure f;
    luaguard::guarded([&] { p->list = new PropList(); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    p->owned = 1;
    return 1;
}

int propListGC(lua_State* L)
{
    PropListProxy* p = checkProxy(L, 1);
    if (p->owned)
        delete p->list;
    p->list = nullptr;
    p->owned = 0;
    p->isSubList = 0;  // a collected sub-list object finds nothing any more
    return 0;
}

int propListToString(lua_State* L)
{
    lua_pushfstring(L, "PropList(%p)", static_cast<void*>(checkProxy(L, 1)));
    return 1;
}

void pushString(lua_State* L, const std::string& s)
{
    lua_pushlstring(L, s.data(), s.size());
}

template <class T, void (*Push)(lua_State*, const T&)>
int pushJob(lua_State* L)
{
    Push(L, *static_cast<const T*>(lua_touserdata(L, 1)));
    return 1;
}

// The text is pushed under lua_pcall while it is alive: the job function is
// pushed above the key chain before the C++ part starts.
int lua_GetStringValue(lua_State* L)
{
    checkProxy(L, 1);
    const Bytes key = checkBytes(L, 2);
    const Chain c = pushChain(L, 1);
    lua_pushcfunction(L, (pushJob<std::string, pushString>));
    bool found = false;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            PropList* list = resolve(L, c);
            orvcore::UTF16String value;
            if (!list || !list->GetStringValue(key.str(), value))
                return;
            const std::string text = orvcore::utility::ToStdString(value);
            luaguard::callProtected(L, &text, f);  // job function -> text
            found = !f.failed;
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    return found ? 1 : 0;
}

int lua_SetStringValue(lua_State* L)
{
    checkProxy(L, 1);
    const Bytes key = checkBytes(L, 2);
    const Bytes value = checkBytes(L, 3);
    onList(L, 1, [&](PropList* list) {
        list->SetStringValue(key.str(), orvcore::utility::UTF8to16(std::string_view(value.data, value.size)));
        return true;
    });
    return 0;
}

int lua_GetFloatValue(lua_State* L)
{
    checkProxy(L, 1);
    const Bytes key = checkBytes(L, 2);
    float value = 0.0f;
    if (onList(L, 1, [&](PropList* list) { return list->GetFloatValue(key.str(), value); }) != Outcome::Done)
        return 0;
    lua_pushnumber(L, value);
    return 1;
}

int lua_SetFloatValue(lua_State* L)
{
    checkProxy(L, 1);
    const Bytes key = checkBytes(L, 2);
    const float value = toFloat(luaL_checknumber(L, 3));
    onList(L, 1, [&](PropList* list) {
        list->SetFloatValue(key.str(), value);
        return true;
    });
    return 0;
}

int lua_GetSubList(lua_State* L)
{
    checkProxy(L, 1);
    const Bytes key = checkBytes(L, 2);
    lua_settop(L, 2);
    if (onList(L, 1, [&](PropList* list) { return list->GetSubList(key.str()) != nullptr; }) != Outcome::Done)
        return 0;
    pushSubListObject(L, 1, 2);
    return 1;
}

int lua_NewSubList(lua_State* L)
{
    checkProxy(L, 1);
    const Bytes key = checkBytes(L, 2);
    lua_settop(L, 2);
    if (onList(L, 1, [&](PropList* list) { return list->NewSubList(key.str()) != nullptr; }) != Outcome::Done)
        return 0;
    pushSubListObject(L, 1, 2);
    return 1;
}

int lua_RemoveValue(lua_State* L)
{
    checkProxy(L, 1);
    const Bytes key = checkBytes(L, 2);
    const Outcome o = onList(L, 1, [&](PropList* list) { return list->RemoveValue(key.str()); });
    if (o == Outcome::Gone)
        return 0;
    lua_pushboolean(L, o == Outcome::Done);
    return 1;
}

int lua_Clear(lua_State* L)
{
    checkProxy(L, 1);
    onList(L, 1, [](PropList* list) {
        list->Clear();
        return true;
    });
    return 0;
}

const luaL_Reg kLibFunctions[] = {
    {"NewPropList", lua_NewPropList},
    {nullptr, nullptr},
};

const luaL_Reg kMethods[] = {
    {"__gc", propListGC},
    {"__tostring", propListToString},
    {"GetStringValue", lua_GetStringValue},
    {"SetStringValue", lua_SetStringValue},
    {"GetFloatValue", lua_GetFloatValue},
    {"SetFloatValue", lua_SetFloatValue},
    {"GetSubList", lua_GetSubList},
    {"NewSubList", lua_NewSubList},
    {"RemoveValue", lua_RemoveValue},
    {"Clear", lua_Clear},
    {nullptr, nullptr},
};

}  // namespace

int PushPropListToLua(lua_State* L, PropList* list)
{
    newProxy(L)->list = list;
    return 1;
}

orvcore::proplist::PropList* orvlua_checkInputCapture(lua_State* L, int index)
{
    checkProxy(L, index);
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    PropList* found = nullptr;
    onList(L, index, [&](PropList* list) {
        found = list;
        return true;
    });
    return found;
}

}  // namespace orvlua::core

extern "C" int luaopen_orvlua_proplist(lua_State* L)
{
    using namespace orvlua::core;
    orvlua::utility::RegisterMethodMetatable(L, kPropListMetatableName, kMethods, "Cannot grow stack for PropList");
    luaL_register(L, kLibName, kLibFunctions);
    return 1;
}
