// The guard every Lua-callable C++ function of our Lua modules goes through.
//
// Lua 5.1 raises errors with longjmp, which skips C++ destructors, and a C++
// exception must never unwind through the interpreter. A Lua-callable
// function therefore works in three steps:
//   1. read its arguments into plain values (argument errors raised here
//      leave nothing behind);
//   2. run the C++ part through `guarded`, which is noexcept and turns any
//      exception into a `Failure` record (plain data, no destructor);
//   3. once every C++ object of step 2 is gone, raise the failure with
//      `raise`, or push the results.
// Tables that must be built while C++ objects are alive are built under
// lua_pcall (`callProtected`), so a memory error comes back as a Failure.
//
// This folder depends on Lua's headers only; both curvelua and orvlua use it.
#ifndef LUAGUARD_LUAGUARD_H
#define LUAGUARD_LUAGUARD_H

#include <cstdio>
#include <exception>
#include <new>

#include <lua.hpp>

namespace luaguard {

// The outcome of the C++ part of a call.
struct Failure {
    bool failed = false;
    // Written by set() whenever `failed` is; left uncleared, since every
    // bound call makes a record and most never fail.
    char message[512];

    void set(const char* text) noexcept
    {
        failed = true;
        std::snprintf(message, sizeof message, "%s", text ? text : "");
    }

    // Call from a catch block only. `translate` gets the first look at the
    // exception being handled (it rethrows it in a try block of its own) and
    // answers true when it has set the failure.
    template <class Translate>
    void capture(Translate&& translate) noexcept
    {
        try {
            if (translate(*this))
                return;
        } catch (...) {
        }
        capture();
    }

    void capture() noexcept
    {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            set("not enough memory");
        } catch (const std::exception& e) {
            set(e.what());
        } catch (...) {
            set("unknown C++ exception");
        }
    }
};

// Raises the failure as a Lua error; never returns.
inline int raise(lua_State* L, const Failure& f)
{
    lua_pushstring(L, f.message);
    return lua_error(L);
}

// Runs fn, turning any exception it throws into f.
template <class Fn>
void guarded(Fn&& fn, Failure& f) noexcept
{
    try {
        fn();
    } catch (...) {
        f.capture();
    }
}

// Runs fn under the guard and raises what it threw as a Lua error; answers
// 0 (no results) otherwise. Only for functions that own no C++ object on the
// stack, since raise never returns.
template <class Fn>
int guardedOrRaise(lua_State* L, Fn&& fn)
{
    Failure f;
    guarded(fn, f);
    if (f.failed)
        return raise(L, f);
    return 0;
}

// The same, with a translator for exception types of the caller's own
// libraries (see Failure::capture).
template <class Fn, class Translate>
void guarded(Fn&& fn, Failure& f, Translate&& translate) noexcept
{
    try {
        fn();
    } catch (...) {
        f.capture(translate);
    }
}

// Runs the Lua function just below the top with one light userdata argument
// under lua_pcall, leaving its one result (stack: function -> result). The
// function must have been pushed before any C++ object came alive, since
// pushing it allocates. On an error the message is popped into f and nothing
// is left (stack: function -> nothing).
inline void callProtected(lua_State* L, const void* data, Failure& f) noexcept
{
    lua_pushlightuserdata(L, const_cast<void*>(data));
    if (lua_pcall(L, 1, 1, 0) == 0)
        return;
    f.set(lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error while building a result");
    lua_pop(L, 1);
}

namespace detail {

template <class T, void (*Push)(lua_State*, const T&)>
int pushJob(lua_State* L)
{
    Push(L, *static_cast<const T*>(lua_touserdata(L, 1)));
    return 1;
}

}  // namespace detail

// Returns to Lua the value that make() builds (a T with a destructor), pushed
// by Push under lua_pcall while it is alive. A failure on the way, in make()
// or in Push, is raised once the value is gone. Stack: + 1 on success.
template <class T, void (*Push)(lua_State*, const T&), class Make>
int returnBuilt(lua_State* L, Make&& make)
{
    lua_pushcfunction(L, (detail::pushJob<T, Push>));
    Failure f;
    guarded(
        [&] {
            T value = make();
            callProtected(L, &value, f);
        },
        f);
    if (f.failed)
        return raise(L, f);
    return 1;
}

// The same with a translator for the caller's own exception types.
template <class T, void (*Push)(lua_State*, const T&), class Make, class Translate>
int returnBuilt(lua_State* L, Make&& make, Translate&& translate)
{
    lua_pushcfunction(L, (detail::pushJob<T, Push>));
    Failure f;
    guarded(
        [&] {
            T value = make();
            callProtected(L, &value, f);
        },
        f, translate);
    if (f.failed)
        return raise(L, f);
    return 1;
}

// Step 3 for a plain result: pushes a boolean, an integer or a number (one
// result). PlainPusher passes any of them on, for helpers that take a pusher.
inline int pushPlain(lua_State* L, bool v)
{
    lua_pushboolean(L, v);
    return 1;
}
inline int pushPlain(lua_State* L, lua_Integer v)
{
    lua_pushinteger(L, v);
    return 1;
}
inline int pushPlain(lua_State* L, lua_Number v)
{
    lua_pushnumber(L, v);
    return 1;
}
struct PlainPusher {
    template <class T>
    int operator()(lua_State* L, const T& v) const
    {
        return pushPlain(L, v);
    }
};

// The reader of a method without arguments, for helpers whose reader
// answers the C++ part: run as it is.
template <class Run>
auto noArguments(Run run)
{
    return [run](lua_State*) { return run; };
}

}  // namespace luaguard

#endif
