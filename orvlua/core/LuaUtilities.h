// Services the host application uses around its Lua runtime: the exception
// class LuaException, readers of one field of a Lua table, the registration
// of a metatable of methods, and the modules
// "orvLogging" and "debugSupport".
//
// The field readers leave the stack as they found it. A field that is not of
// the kind asked for reads as 0, false or an empty text, never as a null
// pointer.
#ifndef ORVLUA_CORE_LUAUTILITIES_H
#define ORVLUA_CORE_LUAUTILITIES_H

#include <string>

#include <lua.hpp>

namespace orvlua {

namespace utility {

class LuaException {
public:
    LuaException();
    explicit LuaException(const std::string& message);
    std::string GetMessage() const { return message; }

private:
    std::string message;
};

// Field name of the table at index: a number truncated to int (clamped to the
// int range; anything else 0), Lua truth, or a string or number as text
// (anything else an empty text).
int GetIntegerField(lua_State* L, int index, const char* name);
bool GetBoolField(lua_State* L, int index, const char* name);
std::string GetStringField(lua_State* L, int index, const char* name);

// Makes (or finds) the metatable name, its "__index" the table itself, and
// registers methods in it; leaves the stack as it found it. stackMessage is
// the error raised when the stack cannot grow by three.
void RegisterMethodMetatable(lua_State* L, const char* name, const luaL_Reg* methods, const char* stackMessage);
// The same, but only when the registry has no metatable of that name yet
// (for openers of objects that run at every push); true when made now.
bool EnsureMethodMetatable(lua_State* L, const char* name, const luaL_Reg* methods, const char* stackMessage);

// The block of the userdata at index when its metatable is the one
// registered under name; null for any other value. Stack: unchanged.
void* TestUserData(lua_State* L, int index, const char* name);

}  // namespace utility

struct LoggingUtils {
    // Registers the library "orvLogging"; leaves it on the stack.
    static int InitLua(lua_State* L);
};

struct DebugSupport {
    // Registers the library "debugSupport" with "captureCode" and its field
    // "coverageSupport" (the host kernel's coverage value); leaves it on the
    // stack and returns 1.
    static int InitLua(lua_State* L);
};

}  // namespace orvlua

extern "C" int luaopen_orvlua_orvLogging(lua_State* L);

#endif
