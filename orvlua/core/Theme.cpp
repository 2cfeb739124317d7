/*
 * Answers script questions about the host's theme and displays by turning the arguments into an
 * int or rectangle, calling the host inside luaguard::guarded and pushing the result. A failure
 * recorded by the guard is raised as a Lua error only after the guarded call has returned. Theme
 * functions take a plain index, while monitor functions work on a userdata that owns one
 * OS_MonitorInfo and deletes it in __gc. Numbers that fit no host type give no results instead of
 * an error.
 */
#include "orvlua/core/Theme.h"

#include <cstdint>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/DrawbotValues.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/ScriptIntegers.h"
#include "outside/host/orvui_ui.h"

namespace orvlua::theme {

namespace {

struct Index {
    const char* name;
    int value;
};

// Each value goes to the host unchanged: GetColor(Theme.Color_TabBackground) passes 277 to
// orvui::ui::GetColor. The names become fields of the library table, so renaming one breaks
// scripts that use it.
const Index kColours[] = {
    {"Color_TabBackground", 277},        {"Color_StaticTextNormalText", 282},     {"Color_StaticTextDisableText", 283},
    {"Color_TextOnDarkBackground", 303}, {"Color_ToolBarWellStartGradient", 295}, {"Color_ToolBarWellEndGradient", 296},
};

const Index kFonts[] = {{"Text_Main_Large", 0}, {"Text_Main_Small", 1}, {"Text_Title", 2}};

// The theme index at 1 (the standard argument error for a non-number); an
// index no int holds names no colour or font: nothing is asked of the host.
std::optional<int> checkIndex(lua_State* L)
{
    return orvlua::utility::IntegerArgument<int>(L, 1);
}

int getColor(lua_State* L)
{
    const std::optional<int> index = checkIndex(L);
    if (!index)
        return 0;
    orvui::drawbot::ColorRGBA colour;
    luaguard::Failure f;
    // The lambda only fills a local, and raise comes after it, so the Lua error does not start
    // inside the guarded host call.
    luaguard::guarded([&] { colour = orvui::ui::GetColor(*index); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return drawbot::PushColorRGBAToLua(L, colour);
}

void pushString(lua_State* L, const std::string& s)
{
    // The length is passed explicitly, so a zero byte inside the string does not cut it short.
    lua_pushlstring(L, s.data(), s.size());
}

int getFontName(lua_State* L)
{
    const std::optional<int> index = checkIndex(L);
    if (!index)
        return 0;
    // The name is built inside the lambda and pushed by pushString, both run by returnBuilt, so no
    // std::string lives in this function's own frame when Lua raises an error.
    return luaguard::returnBuilt<std::string, pushString>(
        L, [&] { return orvcore::utility::ToStdString(orvui::ui::GetFontName(*index)); });
}

int getFontSize(lua_State* L)
{
    const std::optional<int> index = checkIndex(L);
    if (!index)
        return 0;
    float size = 0;
    luaguard::Failure f;
    luaguard::guarded([&] { size = orvui::ui::GetFontSize(*index); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    lua_pushnumber(L, size);
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"GetColor", getColor}, {"GetFontName", getFontName}, {"GetFontSize", getFontSize}, {nullptr, nullptr}};

}  // namespace

int luaopen_orvluaTheme(lua_State* L)
{
    luaL_register(L, "Theme", kFunctions);
    // luaL_register leaves the library table on top of the stack; once the value is pushed above
    // it the table sits at -2, and lua_setfield pops the value again.
    for (const Index& c : kColours) {
        lua_pushinteger(L, c.value);
        lua_setfield(L, -2, c.name);
    }
    for (const Index& c : kFonts) {
        lua_pushinteger(L, c.value);
        lua_setfield(L, -2, c.name);
    }
    return 1;
}

}  // namespace orvlua::theme

namespace orvlua::ui::utility {

namespace {

using orvui::utility::OS_MonitorInfo;
using Rect32 = orvcore::geom::RectT<int>;

const char* const kMetatableName = "orvlua.orvMonitorInfo";

struct MonitorInfoProxy {
    OS_MonitorInfo* info;  // owned; null after __gc
};

int monitorGC(lua_State* L)
{
    auto* p = static_cast<MonitorInfoProxy*>(luaL_checkudata(L, 1, kMetatableName));
    OS_MonitorInfo* info = p->info;
    // The slot is emptied before the delete, so a second __gc call finds null and deletes nothing,
    // and later method calls see no object.
    p->info = nullptr;
    delete info;
    return 0;
}

int monitorToString(lua_State* L)
{
    // The address is that of the userdata block, so the text stays the same after the host object
    // is deleted.
    lua_pushfstring(L, "orvMonitorInfo(%p)", lua_touserdata(L, 1));
    return 1;
}

int newMonitorInfo(lua_State* L)
{
    // Read before anything is pushed: with no arguments, index 1 would otherwise be the new
    // userdata itself, which counts as true.
    bool flag = lua_toboolean(L, 1);
    auto* p = static_cast<MonitorInfoProxy*>(lua_newuserdata(L, sizeof(MonitorInfoProxy))); /* push object */
    // New userdata memory is not initialised. The null must be there before the metatable is set,
    // because from then on the collector may run monitorGC on it, also when the constructor below
    // fails.
    p->info = nullptr;
    luaL_getmetatable(L, kMetatableName);
    lua_setmetatable(L, -2);
    luaguard::Failure f;
    luaguard::guarded([&] { p->info = new OS_MonitorInfo(flag); }, f);
    return f.failed ? luaguard::raise(L, f) : 1;
}

int getMonitorCount(lua_State* L)
{
    OS_MonitorInfo* info = orvlua_checkMonitorInfo(L, 1);
    if (!info)
        return 0;
    lua_pushinteger(L, info->GetMonitorCount());
    return 1;
}

// The index is taken without a check: a non-number counts as 0, which asks
// for display 0 - 1 (no such display). One whose display number no unsigned
// int holds asks for nothing.
int getMonitorRect(lua_State* L)
{
    OS_MonitorInfo* info = orvlua_checkMonitorInfo(L, 1);
    if (!info)
        return 0;
    const std::optional<std::uint64_t> number =
        orvlua::utility::LooseIntegerArgument<std::uint64_t>(L, 2, 0, std::uint64_t(UINT32_MAX) + 1);
    if (!number)
        return 0;
    // Scripts count displays from 1 and the host from 0, so 2 asks for display 1. The subtraction
    // is unsigned: 0 wraps to 4294967295, and 4294967296, cut to 0 by the cast, wraps to the same
    // value.
    const unsigned index = static_cast<unsigned>(*number) - 1u;
    Rect32 r;
    bool found = false;
    luaguard::Failure f;
    luaguard::guarded([&] { found = info->GetMonitorRect(index, r); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    if (!found)
        return 0;
    return drawbot::PushRect32ToLua(L, r);
}

int getMonitorRectFromRect(lua_State* L)
{
    OS_MonitorInfo* info = orvlua_checkMonitorInfo(L, 1);
    if (!info)
        return 0;
    Rect32 r;
    drawbot::GetRect32FromLua(L, 2, r);
    if (!drawbot::Rect32FieldsFit(L, 2))
        return 0;  // a rectangle no int rectangle holds lies on no display
    Rect32 monitor;
    luaguard::Failure f;
    luaguard::guarded([&] { monitor = info->GetMonitorRectFromRect(r); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return drawbot::PushRect32ToLua(L, monitor);
}

const luaL_Reg kMethods[] = {
    {"__gc", monitorGC},
    {"__tostring", monitorToString},
    {"GetMonitorCount", getMonitorCount},
    {"GetMonitorRect", getMonitorRect},
    {"GetMonitorRectFromRect", getMonitorRectFromRect},
    {nullptr, nullptr},
};

const luaL_Reg kFunctions[] = {{"NewMonitorInfo", newMonitorInfo}, {nullptr, nullptr}};

}  // namespace

OS_MonitorInfo* orvlua_checkMonitorInfo(lua_State* L, int index)
{
    // A light userdata has a type of its own, so it also gives null here and never reaches
    // luaL_checkudata.
    if (lua_type(L, index) != LUA_TUSERDATA)
        return nullptr;
    return static_cast<MonitorInfoProxy*>(luaL_checkudata(L, index, kMetatableName))->info;
}

int luaopen_orvluaMonitorInfo(lua_State* L)
{
    orvlua::utility::RegisterMethodMetatable(L, kMetatableName, kMethods, "Cannot grow stack for orvMonitorInfo");
    luaL_register(L, "orvMonitorInfo", kFunctions);
    return 1;
}

}  // namespace orvlua::ui::utility
