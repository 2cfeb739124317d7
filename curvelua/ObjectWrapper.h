// Registration and life cycle of C++ objects held in Lua full userdata.
//
// A wrapper type T provides:
//   static const char* GetMetatableName();
//   static const luaL_Reg* GetMethods();      // methods and metamethods
//   void Release() noexcept;                  // drops what the userdata owns
//   bool Released() const noexcept;
// and is default-constructible without throwing.
//
// Lua 5.1 raises errors with longjmp, which skips C++ destructors. Every
// function here that may raise runs while no C++ object with a destructor
// is alive in its frame.
#ifndef CURVELUA_OBJECTWRAPPER_H
#define CURVELUA_OBJECTWRAPPER_H

#include <new>

#include <lua.hpp>

namespace curvelua {

// __gc. The metatable is its own __index, so a script can call this as a
// method too; running it twice is harmless, and a released wrapper refuses
// every other method (CheckObjectWrapper).
template <class T>
int DoObjectBasedGC(lua_State* L)
{
    T* w = static_cast<T*>(luaL_checkudata(L, 1, T::GetMetatableName()));
    w->Release();
    return 0;
}

// Creates (or reuses) the registry metatable of T and leaves it on the stack:
// its __index is the metatable itself, holding __gc and then T's methods.
template <class T>
bool RegisterObjectWrapper(lua_State* L)
{
    luaL_checkstack(L, 2, "Cannot grow stack for object metatable");
    luaL_newmetatable(L, T::GetMetatableName());
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");  // the metatable refers to itself
    lua_pushcfunction(L, &DoObjectBasedGC<T>);
    lua_setfield(L, -2, "__gc");
    luaL_register(L, nullptr, T::GetMethods());
    return true;
}

// Pushes a new userdata holding an empty T with T's metatable. The caller
// fills it afterwards, outside any Lua call that could raise, so an
// allocation failure here never strands a live C++ object.
template <class T>
T* CreateAndPushObjectWrapper(lua_State* L)
{
    void* block = lua_newuserdata(L, sizeof(T));
    T* w = new (block) T();
    luaL_getmetatable(L, T::GetMetatableName());
    lua_setmetatable(L, -2);
    return w;
}

// The wrapper at index, or an argument error when it is not a T or has been
// released already.
template <class T>
T* CheckObjectWrapper(lua_State* L, int index)
{
    T* w = static_cast<T*>(luaL_checkudata(L, index, T::GetMetatableName()));
    if (w->Released())
        luaL_argerror(L, index, lua_pushfstring(L, "%s has been released", T::GetMetatableName()));
    return w;
}

}  // namespace curvelua

#endif
