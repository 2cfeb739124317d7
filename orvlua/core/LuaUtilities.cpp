/*
 * Reads fields of Lua tables into C++ values, sets up and recognises named metatables for
 * userdata, and opens the logging and debug-support libraries. The metatable functions work on the
 * Lua registry: one pair fills a table under a name, and TestUserData later compares a value's
 * metatable with the table under that name. The field readers copy their result out before popping
 * the field, so nothing they return depends on the Lua stack.
 */
#include "orvlua/core/LuaUtilities.h"

#include <climits>
#include <cmath>
#include <string_view>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/ScriptIntegers.h"
#include "outside/host/kernel.h"
#include "outside/host/orvcore.h"

namespace orvlua {

namespace utility {

LuaException::LuaException() : message("Unknown Lua Exception") {}

LuaException::LuaException(const std::string& m) : message(m) {}

int GetIntegerField(lua_State* L, int index, const char* name)
{
    lua_getfield(L, index, name);
    int value = 0;
    // lua_isnumber also accepts text that converts, so a field "12" reads as 12.
    if (lua_isnumber(L, -1))
        value = ClampedNumber<int>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return value;
}

bool GetBoolField(lua_State* L, int index, const char* name)
{
    lua_getfield(L, index, name);
    // Lua truth: 0 and the empty string count as true, only nil and false as false.
    const bool value = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return value;
}

std::string GetStringField(lua_State* L, int index, const char* name)
{
    lua_getfield(L, index, name);
    std::size_t n = 0;
    const char* s = nullptr;
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
        s = lua_tolstring(L, -1, &n);  // turns the copy on the stack into text
    // The copy is made before the pop, because s is only sure to be valid while its string is on
    // the stack. The length n keeps embedded zero bytes.
    std::string value = s ? std::string(s, n) : std::string();
    lua_pop(L, 1);
    return value;
}

namespace {

// Registers methods in the metatable on top, "__index" the table itself.
void fillMethodMetatable(lua_State* L, const luaL_Reg* methods)
{
    lua_pushvalue(L, -1);
    // With "__index" the table itself, a lookup on the userdata finds the methods. The copy must
    // be gone before luaL_register, which without a library name fills the table on top.
    lua_setfield(L, -2, "__index"); /* pops the copy */
    luaL_register(L, nullptr, methods);
}

}  // namespace

void RegisterMethodMetatable(lua_State* L, const char* name, const luaL_Reg* methods, const char* stackMessage)
{
    luaL_checkstack(L, 3, stackMessage);
    // An existing table of this name is pushed instead of a new one, and its methods are then
    // registered again.
    luaL_newmetatable(L, name); /* push metatable */
    fillMethodMetatable(L, methods);
    lua_pop(L, 1); /* metatable */
}

bool EnsureMethodMetatable(lua_State* L, const char* name, const luaL_Reg* methods, const char* stackMessage)
{
    luaL_checkstack(L, 3, stackMessage);
    const bool made = luaL_newmetatable(L, name) != 0; /* push metatable */
    if (made)
        fillMethodMetatable(L, methods);
    lua_pop(L, 1); /* metatable */
    return made;
}

int CheckEnumerator(lua_State* L, int index, lua_Number value, int first, int last, const char* what)
{
    const std::optional<int> member = WholeNumber<int>(value, first, last);
    // luaL_argerror does not return, so the dereference below is reached only with a member in
    // range.
    if (!member) {
        lua_pushfstring(L, "%s out of range", what); /* push message */
        luaL_argerror(L, index, lua_tostring(L, -1));
    }
    return *member;
}

void* TestUserData(lua_State* L, int index, const char* name)
{
    void* block = lua_touserdata(L, index);
    // lua_touserdata also answers for light userdata, hence the type test. lua_getmetatable pushes
    // nothing when it fails, so this early return leaves the stack unchanged.
    if (!block || lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) /* push its metatable */
        return nullptr;
    lua_getfield(L, LUA_REGISTRYINDEX, name); /* push the named one */
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same ? block : nullptr;
}

}  // namespace utility

namespace {

const char* const kLoggingLibName = "orvLogging";
const char* const kDebugSupportLibName = "debugSupport";
const char* const kCoverageSupport = "coverageSupport";

// Accepts a message and writes it nowhere: the host keeps no script log.
int lua_doLogMessage(lua_State* L)
{
    std::size_t n = 0;
    const char* message = luaL_checklstring(L, -1, &n);
    luaguard::Failure f;
    // The conversion's result is dropped, but a failure in it still becomes a Lua error, raised
    // outside the lambda.
    luaguard::guarded([&] { (void)orvcore::utility::UTF8to16(std::string_view(message, n)); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

// Hands a chunk to the debugger's code-capture hook; without a debugger (or
// without a hook) the arguments are not even looked at.
int lua_captureCode(lua_State* L)
{
    const QzLuaUniverse* universe = QzLuaState_getUniverse(L);
    if (!universe || !universe->debug || !universe->debug->codeCaptureCallback)
        return 0;
    const QzCodeCaptureCallback capture = universe->debug->codeCaptureCallback;
    std::size_t nameLength = 0;
    const char* name = luaL_checklstring(L, 1, &nameLength);
    const char* code = luaL_checkstring(L, 2);
    capture(L, name, nameLength, code);
    return 0;
}

const luaL_Reg kDebugSupportFunctions[] = {
    {"captureCode", lua_captureCode},
    {nullptr, nullptr},
};

const luaL_Reg kLoggingFunctions[] = {
    {"doLogMessage", lua_doLogMessage},
    {nullptr, nullptr},
};

}  // namespace

int LoggingUtils::InitLua(lua_State* L)
{
    luaL_register(L, kLoggingLibName, kLoggingFunctions);
    return 1;
}

int DebugSupport::InitLua(lua_State* L)
{
    luaL_checkstack(L, 2, "Cannot grow stack for debugSupport");
    luaL_register(L, kDebugSupportLibName, kDebugSupportFunctions);
    // The coverage value lands above the library table, so the table is at -2 for lua_setfield,
    // which pops the value and leaves the library as the result.
    ZtLuaCoverage_push(L);
    lua_setfield(L, -2, kCoverageSupport);
    return 1;
}

}  // namespace orvlua

extern "C" int luaopen_orvlua_orvLogging(lua_State* L)
{
    return orvlua::LoggingUtils::InitLua(L);
}
