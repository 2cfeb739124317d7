// The pieces the Lua methods of the control wrappers are made of: reading
// their arguments, calling the host control, and pushing its answers.
//
// A method finds its wrapper first (GetControlUserData on argument 1; no
// wrapper, no results), then reads every argument into plain values with the
// readers below (they raise the standard argument errors, so nothing of C++
// is alive yet), then runs the host part through CallOnControl and pushes
// its results last. Each argument is read at its own position: a call with
// more arguments than the method takes reads the same values.
//
// Text crosses as UTF-8 in Lua and UTF-16 in the host; a Lua string ends at
// its first zero byte on the way in, and a host text at its first U+0000 on
// the way out.
#ifndef ORVLUA_CONTROLS_CONTROLMETHOD_H
#define ORVLUA_CONTROLS_CONTROLMETHOD_H

#include <cmath>
#include <string>
#include <type_traits>

#include <lua.hpp>

#include "orvlua/controls/LuaControlWrapper.h"
#include "orvlua/controls/NodeResults.h"
#include "orvlua/core/ScriptIntegers.h"

namespace orvlua {
namespace ui {

using utility::IntegerArgument;
using utility::LooseIntegerArgument;
using utility::OptionalIntegerArgument;

// The optional flag at position 2: true when the call has no second
// argument, else its truth (nil and false are false).
inline bool FlagArgument(lua_State* L)
{
    return lua_gettop(L) <= 1 || lua_toboolean(L, 2);
}

// A required text argument, up to its first zero byte (a number counts in
// its Lua text form). Lua owns the bytes while the argument is on the stack.
inline const char* TextArgument(lua_State* L, int index)
{
    return luaL_checklstring(L, index, nullptr);
}

namespace detail {
// Pushes the std::string its light userdata argument points at, to its first
// zero byte (a job for luaguard::callProtected).
int PushTextJob(lua_State* L);
}  // namespace detail

// The control method pattern in one place. The wrapper at argument 1 ("Bad
// user data" for another value; no results when it holds no node); then
// read(L) reads the arguments (the standard argument errors raise there,
// while no C++ object lives) and answers the host part, a callable run(Control&)
// holding plain values; run goes under the guard with the node held
// (CallOnControl); its result, when it has one, is pushed by push after the
// guard (no results when the node is not a Control). Everything that lives
// across a Lua error here is plain, so an error skips no destructor.
template <class Control, class Read, class Push = luaguard::PlainPusher>
int ControlMethod(lua_State* L, Read&& read, Push&& push = {})
{
    const LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    auto run = read(L);
    static_assert(std::is_trivially_destructible_v<decltype(run)>, "a host part holds plain values only");
    using Result = std::invoke_result_t<decltype(run)&, Control&>;
    if constexpr (std::is_void_v<Result>) {
        CallOnControl<Control>(L, wrapper, run);
        return 0;
    } else {
        static_assert(std::is_trivially_destructible_v<Result>, "a result is a plain value");
        Result result{};
        if (!CallOnControl<Control>(L, wrapper, [&](Control& c) { result = run(c); }))
            return 0;
        return push(L, result);
    }
}

using luaguard::noArguments;

// A getter of the control method pattern: get(control) under the guard, its
// value pushed by push afterwards (one result), or no result on a wrapper
// without a node. The value must be plain (no destructor): pushing may raise.
template <class Control, class Value, class Get, class Push>
int ControlGetter(lua_State* L, Get&& get, Push&& push)
{
    return ControlMethod<Control>(L, noArguments([&get](Control& c) -> Value { return get(c); }), push);
}

template <class Control, class Get>
int ControlBoolGetter(lua_State* L, Get&& get)
{
    return ControlGetter<Control, bool>(L, get, [](lua_State* L_, bool v) {
        lua_pushboolean(L_, v);
        return 1;
    });
}

template <class Control, class Get>
int ControlNumberGetter(lua_State* L, Get&& get)
{
    return ControlGetter<Control, lua_Number>(
        L, [&](Control& c) { return static_cast<lua_Number>(get(c)); },
        [](lua_State* L_, lua_Number v) {
            lua_pushnumber(L_, v);
            return 1;
        });
}

// A getter of a pair: its first, then its second member (two results).
template <class Control, class Get>
int ControlPairGetter(lua_State* L, Get&& get)
{
    struct Pair {
        lua_Number first, second;
    };
    return ControlGetter<Control, Pair>(
        L,
        [&](Control& c) {
            const auto p = get(c);
            return Pair{static_cast<lua_Number>(p.first), static_cast<lua_Number>(p.second)};
        },
        [](lua_State* L_, Pair p) {
            lua_pushnumber(L_, p.first);
            lua_pushnumber(L_, p.second);
            return 2;
        });
}

// A setter whose arguments were read already: set(control) under the guard;
// no results either way.
template <class Control, class Set>
int ControlSetter(lua_State* L, const LuaControlWrapperBase* wrapper, Set&& set)
{
    if (wrapper)
        CallOnControl<Control>(L, wrapper, set);
    return 0;
}

// A getter of host text (UTF-16), pushed as UTF-8: one result, or none on a
// wrapper without a node.
template <class Control, class Get>
int ControlTextGetter(lua_State* L, Get&& get)
{
    const LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    lua_pushcfunction(L, detail::PushTextJob); /* push builder */
    bool attached = false;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            NodeP hold = wrapper->GetNode();
            if (Control* c = wrapper->GetNodeOfType<Control*>()) {
                attached = true;
                const std::string text = orvcore::utility::ToStdString(orvcore::utility::UTF16to8(get(*c)));
                luaguard::callProtected(L, &text, f); /* builder -> text */
            }
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    if (!attached) {
        lua_pop(L, 1); /* builder */
        return 0;
    }
    return 1;
}

// The control method pattern for a method answering a node: as ControlMethod,
// with run(Control&) answering the node (NodeP), pushed through the wrapper
// factory: one wrapper, or none when run answers no node or the wrapper holds
// none.
template <class Control, class Read>
int ControlNodeMethod(lua_State* L, Read&& read)
{
    const LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    auto run = read(L);
    static_assert(std::is_trivially_destructible_v<decltype(run)>, "a host part holds plain values only");
    return ReturnNode(L, [&]() -> NodeP {
        NodeP hold = wrapper->GetNode();
        Control* c = wrapper->GetNodeOfType<Control*>();
        return c ? run(*c) : NodeP();
    });
}

// A getter of a node of the control (a content view, a scroll bar), pushed
// through the wrapper factory: one wrapper, or none when the control has no
// such node or the wrapper holds no node.
template <class Control, class Fetch>
int ControlNodeGetter(lua_State* L, Fetch&& fetch)
{
    return ControlNodeMethod<Control>(L, noArguments([&fetch](Control& c) { return NodeP(fetch(c)); }));
}

}  // namespace ui
}  // namespace orvlua

#endif
