/*
 * Turns script calls into the host's alert boxes. Show takes a type, an icon and two texts and
 * answers the host's response number, while the three one-button functions go through
 * ShowOneButton and answer true. Arguments are read from the Lua stack first; the texts are then
 * converted and the box shown inside a guarded call, whose failure becomes a Lua error afterwards.
 * Nothing is kept between calls.
 */
#include "orvlua/core/Alert.h"

#include <string_view>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/HostCalls.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/ScriptIntegers.h"
#include "outside/host/ulm.h"

namespace {

using ::ulm::uisupport::Alert;

const char* const kAlertMetatableName = "orvlua.uisupport.Alert";
const char* const kAlertLibName = "Alert";

struct Constant {
    const char* name;
    int value;
};

// The opener copies these into the library table, so a script can compare the result of Show with
// Alert.ResponseOk and the like.
const Constant kConstants[] = {
    {"IconCaution", Alert::IconCaution},
    {"IconNone", Alert::IconNone},
    {"IconNote", Alert::IconNote},
    {"IconQuestion", Alert::IconQuestion},
    {"IconStop", Alert::IconStop},
    {"TypeAbortRetryIgnore", Alert::TypeAbortRetryIgnore},
    {"TypeOk", Alert::TypeOk},
    {"TypeOkCancel", Alert::TypeOkCancel},
    {"TypeRetryCancel", Alert::TypeRetryCancel},
    {"TypeYesNo", Alert::TypeYesNo},
    {"TypeYesNoCancel", Alert::TypeYesNoCancel},
    {"ResponseOk", Alert::ResponseOk},
    {"ResponseAbort", Alert::ResponseAbort},
    {"ResponseCancel", Alert::ResponseCancel},
    {"ResponseIgnore", Alert::ResponseIgnore},
    {"ResponseNo", Alert::ResponseNo},
    {"ResponseRetry", Alert::ResponseRetry},
    {"ResponseYes", Alert::ResponseYes},
};

// The text at index: a string, a number as its text, anything else empty.
std::string_view TextArg(lua_State* L, int index)
{
    // lua_tolstring turns a number into a string in place on the stack: 42 becomes the two bytes
    // "42". The view points into that Lua string, so it holds only while the argument stays on the
    // stack.
    std::size_t n = 0;
    const char* s = lua_isstring(L, index) ? lua_tolstring(L, index, &n) : nullptr;
    return s ? std::string_view(s, n) : std::string_view();
}

int lua_Show(lua_State* L)
{
    if (lua_gettop(L) != 4)
        return 0;
    // A value that is not a number counts as 0 (TypeOk, IconNone).
    const int type =
        orvlua::utility::CheckEnumerator(L, 1, lua_tonumber(L, 1), Alert::TypeOk, Alert::TypeRetryCancel, "alert type");
    const int icon =
        orvlua::utility::CheckEnumerator(L, 2, lua_tonumber(L, 2), Alert::IconNone, Alert::IconNote, "alert icon");
    const std::string_view first = TextArg(L, 3);
    const std::string_view second = TextArg(L, 4);
    int response = 0;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            using orvcore::utility::UTF8to16;
            // Converting builds C++ strings, so it is done inside the guard: they are gone before
            // a Lua error is raised below.
            response = Alert::Show(static_cast<Alert::Type>(type), static_cast<Alert::Icon>(icon), UTF8to16(first),
                                   UTF8to16(second), orvlua::core::MainTopLevelWindow());
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    lua_pushinteger(L, response);
    return 1;
}

using OneButton = void (*)(const orvcore::UTF16String&, const orvcore::UTF16String&, orvui::ui::OS_Window*);

// The result tells a shown box (true) from a wrong argument count (no value).
int ShowOneButton(lua_State* L, OneButton show)
{
    if (lua_gettop(L) != 2)
        return 0;
    const std::string_view first = TextArg(L, 1);
    const std::string_view second = TextArg(L, 2);
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            using orvcore::utility::UTF8to16;
            show(UTF8to16(first), UTF8to16(second), orvlua::core::MainTopLevelWindow());
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    lua_pushboolean(L, 1);
    return 1;
}

int lua_ShowNote(lua_State* L)
{
    return ShowOneButton(L, &Alert::ShowNote);
}
int lua_ShowStop(lua_State* L)
{
    return ShowOneButton(L, &Alert::ShowStop);
}
int lua_ShowCaution(lua_State* L)
{
    return ShowOneButton(L, &Alert::ShowCaution);
}

// Holds only the end marker: the module offers functions and no methods.
const luaL_Reg kNoMethods[] = {{nullptr, nullptr}};

const luaL_Reg kAlertFunctions[] = {{"Show", lua_Show},
                                    {"ShowNote", lua_ShowNote},
                                    {"ShowStop", lua_ShowStop},
                                    {"ShowCaution", lua_ShowCaution},
                                    {nullptr, nullptr}};

}  // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_orvlua_uisupport_Alert(lua_State* L)
{
    orvlua::utility::RegisterMethodMetatable(L, kAlertMetatableName, kNoMethods,
                                             "Cannot grow stack for the alert module");
    luaL_register(L, kAlertLibName, kAlertFunctions); /* push library */
    // lua_setfield pops the number, so the library table is on top again for the next round and
    // for the return.
    for (const Constant& c : kConstants) {
        lua_pushinteger(L, c.value);
        lua_setfield(L, -2, c.name);
    }
    return 1;
}
