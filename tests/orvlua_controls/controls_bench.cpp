// What a bound control method costs beside a bare C function, and what a
// wrapper costs to make and collect. Prints nanoseconds per call and the
// ratios; not a test (timings depend on the machine).
//
//   orvlua_controls_bench [iterations [calls]]   ("calls": the calls only)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <lua.hpp>

#include "orvlua/controls/LuaControlWrapper.h"
#include "orvlua/controls/LuaControlWrapperFactory.h"
#include "outside/host/orvui_controls.h"

namespace {

using orvlua::ui::LuaControlWrapperBase;

bool bareValue = false;

// The bare function: takes the same argument and pushes the same value.
int bare(lua_State* L)
{
    lua_pushboolean(L, bareValue);
    return 1;
}

// The usual Lua binding idiom for comparison: the argument checked by its
// metatable name, then the same value pushed.
int checkedBare(lua_State* L)
{
    luaL_checkudata(L, 1, "orvCheckbox");
    lua_pushboolean(L, bareValue);
    return 1;
}

// A getter written as every control method is.
int boundIsChecked(lua_State* L)
{
    LuaControlWrapperBase* w = orvlua::ui::GetControlUserData(L, 1);
    if (!w)
        return 0;
    bool checked = false;
    if (!orvlua::ui::CallOnControl<orvui::controls::UI_Checkbox>(
            L, w, [&](orvui::controls::UI_Checkbox& c) { checked = c.IsChecked(); }))
        return 0;
    lua_pushboolean(L, checked);
    return 1;
}

orvlua::ui::NodeP sharedNode;

// Pushes a new wrapper of one existing node.
int wrap(lua_State* L)
{
    return orvlua::ui::LuaControlWrapperFactory(sharedNode, L) ? 1 : 0;
}

// Nanoseconds per iteration of the chunk: the best of five runs, so that a
// busy machine disturbs the figures less.
double Time(lua_State* L, const std::string& chunk, long iterations)
{
    lua_pushinteger(L, iterations);
    lua_setglobal(L, "N");
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        const auto start = std::chrono::steady_clock::now();
        if (luaL_dostring(L, chunk.c_str()) != 0) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::exit(1);
        }
        const auto end = std::chrono::steady_clock::now();
        const double ns =
            std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(iterations);
        if (run == 0 || ns < best)
            best = ns;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const long n = argc > 1 ? std::atol(argv[1]) : 2000000;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, "package.cpath = '" ORVLUA_MODULE_DIR "/?.so'\n"
                         "controls = require 'orvlua.orvcontrols'") != 0) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 1;
    }
    lua_register(L, "bare", bare);
    lua_register(L, "bound", boundIsChecked);
    lua_register(L, "checked", checkedBare);
    lua_register(L, "wrap", wrap);
    sharedNode.reset(new orvui::controls::UI_Checkbox);
    luaL_dostring(L,
                  "local mt = debug.getregistry().orvCheckbox\n"
                  "mt.IsCheckedBound = bound; mt.__index.IsCheckedBound = bound\n"
                  "mt.IsCheckedBare = bare; mt.__index.IsCheckedBare = bare\n"
                  "box = controls.NewCheckbox()");

    // Warm up, then measure each shape the same way.
    Time(L, "local w, f = box, bare for i = 1, N do local v = f(w) end", n / 10);
    const double bareCall = Time(L, "local w, f = box, bare for i = 1, N do local v = f(w) end", n);
    const double boundCall = Time(L, "local w, f = box, bound for i = 1, N do local v = f(w) end", n);
    const double checkedCall = Time(L, "local w, f = box, checked for i = 1, N do local v = f(w) end", n);
    const double bareMethod = Time(L, "local w = box for i = 1, N do local v = w:IsCheckedBare() end", n);
    const double boundMethod = Time(L, "local w = box for i = 1, N do local v = w:IsCheckedBound() end", n);
    if (argc > 2 && std::string(argv[2]) == "calls") {
        std::printf("bare %.1f ns, bound %.1f ns (%.2fx); as methods: bare %.1f ns, bound %.1f ns (%.2fx)\n", bareCall,
                    boundCall, boundCall / bareCall, bareMethod, boundMethod, boundMethod / bareMethod);
        lua_close(L);
        sharedNode.reset();
        return 0;
    }
    const long made = n / 10;
    const double create = Time(L,
                               "local new = controls.NewCheckbox for i = 1, N do local w = new() end "
                               "collectgarbage()",
                               made);
    const double rewrap = Time(L, "local wrap = wrap for i = 1, N do local w = wrap() end collectgarbage()", made);

    std::printf("iterations: %ld calls, %ld wrappers\n", n, made);
    std::printf("bare C function, f(w):             %7.1f ns\n", bareCall);
    std::printf("bare with luaL_checkudata, f(w):   %7.1f ns  (%.2fx bare)\n", checkedCall, checkedCall / bareCall);
    std::printf("bound method as a function, f(w):  %7.1f ns  (%.2fx bare)\n", boundCall, boundCall / bareCall);
    std::printf("bare C function as a method, w:m(): %6.1f ns\n", bareMethod);
    std::printf("bound method, w:m():               %7.1f ns  (%.2fx bare method, %.2fx bare function)\n", boundMethod,
                boundMethod / bareMethod, boundMethod / bareCall);
    std::printf("new control + wrapper + collection: %6.1f ns  (%.1fx bare)\n", create, create / bareCall);
    std::printf("wrapper of a live node + collection: %5.1f ns  (%.1fx bare)\n", rewrap, rewrap / bareCall);
    lua_close(L);
    sharedNode.reset();
    return 0;
}
