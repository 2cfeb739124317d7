// The test-only Lua module "orvshellhost": lets a Lua test act as the host
// application where orvlua's objects are made and driven by the host, not by
// scripts: undo actions and state restorers on an undo stack, the host-only
// library openers, and command queries to the running application.
//
// Every function that makes the host call into Lua checks afterwards that
// its own stack (its arguments) came back as it was, and raises an error
// when it did not.
#include <cstring>
#include <memory>
#include <string>

#include <lua.hpp>

#include "orvlua/core/CmdAttachment.h"
#include "orvlua/core/Undo.h"
#include "outside/host/orvcore.h"
#include "outside/host/orvundo.h"
#include "outside/host/ulm.h"

namespace {

orvundo::UndoStack& Stack()
{
    static orvundo::UndoStack* stack = new orvundo::UndoStack; // left to the process's end
    return *stack;
}

std::vector<orvlua::undo::LuaStateRestorer*>& Restorers()
{
    static auto* list = new std::vector<orvlua::undo::LuaStateRestorer*>;
    return *list;
}

// Runs a host call and checks that the caller's stack came back unchanged.
template <class Fn>
void HostCall(lua_State* L, Fn&& fn)
{
    const int top = lua_gettop(L);
    const void* bottom = top > 0 ? lua_topointer(L, 1) : nullptr;
    const int bottomType = top > 0 ? lua_type(L, 1) : LUA_TNONE;
    bool threw = false;
    try {
        fn();
    } catch (...) {
        threw = true;
    }
    if (threw)
        luaL_error(L, "host call threw");
    if (lua_gettop(L) != top || (top > 0 && (lua_type(L, 1) != bottomType || lua_topointer(L, 1) != bottom)))
        luaL_error(L, "host call changed the stack: top %d, was %d", lua_gettop(L), top);
}

// A registry reference to the value at index (tables are referenced; a
// string is taken as the reference text itself).
std::string RefText(lua_State* L, int index)
{
    if (lua_type(L, index) == LUA_TSTRING)
        return lua_tostring(L, index);
    if (lua_isnoneornil(L, index))
        return std::string();
    lua_pushvalue(L, index);
    return std::to_string(luaL_ref(L, LUA_REGISTRYINDEX));
}

int shRef(lua_State* L)
{
    luaL_checkany(L, 1);
    lua_pushvalue(L, 1);
    lua_pushinteger(L, luaL_ref(L, LUA_REGISTRYINDEX));
    return 1;
}

int shUnref(lua_State* L)
{
    luaL_unref(L, LUA_REGISTRYINDEX, static_cast<int>(luaL_checkinteger(L, 1)));
    return 0;
}

// pushAction(name, table or reference text or nil [, ...]): a LuaAction on
// the undo stack, made as the host makes it.
int shPushAction(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const std::string text = RefText(L, 2);
    HostCall(L, [&] {
        Stack().Push(std::make_unique<orvlua::undo::LuaAction>(
            true, true, orvcore::utility::ToUTF8String(name), orvcore::utility::ToUTF8String(text), L));
    });
    return 0;
}

int shUndo(lua_State* L)
{
    bool done = false;
    HostCall(L, [&] { done = Stack().Undo(); });
    lua_pushboolean(L, done);
    return 1;
}

int shRedo(lua_State* L)
{
    bool done = false;
    HostCall(L, [&] { done = Stack().Redo(); });
    lua_pushboolean(L, done);
    return 1;
}

int shUndoCounts(lua_State* L)
{
    lua_pushinteger(L, static_cast<lua_Integer>(Stack().UndoCount()));
    lua_pushinteger(L, static_cast<lua_Integer>(Stack().RedoCount()));
    return 2;
}

// Destroys every action and restorer (the undo stack is cleared).
int shClearUndo(lua_State* L)
{
    HostCall(L, [&] {
        Stack().Clear();
        Restorers().clear();
    });
    return 0;
}

// addRestorer(reference number): answers the restorer's index.
int shAddRestorer(lua_State* L)
{
    const int ref = static_cast<int>(luaL_checkinteger(L, 1));
    HostCall(L, [&] {
        auto r = std::make_unique<orvlua::undo::LuaStateRestorer>(ref, L);
        Restorers().push_back(r.get());
        Stack().AddStateRestorer(std::move(r));
    });
    lua_pushinteger(L, static_cast<lua_Integer>(Restorers().size()));
    return 1;
}

int shDisableRestorer(lua_State* L)
{
    const auto i = static_cast<std::size_t>(luaL_checkinteger(L, 1));
    const bool flag = lua_toboolean(L, 2) != 0;
    luaL_argcheck(L, i >= 1 && i <= Restorers().size(), 1, "no such restorer");
    Restorers()[i - 1]->DisableRestorer(flag);
    return 0;
}

int shRestoreStates(lua_State* L)
{
    HostCall(L, [&] { Stack().RestoreStates(); });
    return 0;
}

// initLua(name): the host-only library openers.
int shInitLua(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    struct Opener {
        const char* name;
        lua_CFunction open;
    };
    static const Opener kOpeners[] = {
        {"orvUndoAction", orvlua::undo::LuaAction::InitLua},
        {"orvLuaStateRestorer", orvlua::undo::LuaStateRestorer::InitLua},
        {"orvCmdAttachment", orv::lua::uisupport::LuaCmdAttachment::InitLua},
    };
    for (const Opener& o : kOpeners)
        if (std::strcmp(o.name, name) == 0) {
            lua_settop(L, 0);
            return o.open(L);
        }
    return luaL_error(L, "no host opener %s", name);
}

// closedState(cpath, cmd): a second Lua state attaches a command object and
// hands an undo action to the host, then closes. Answers whether the
// command was handled before and after the close, and whether undoing and
// destroying the action afterwards called the closed state (it must not).
int shClosedState(lua_State* L)
{
    const char* cpath = luaL_checkstring(L, 1);
    const int cmd = static_cast<int>(luaL_checkinteger(L, 2));
    ulm::app::App* app = ulm::app::App::GetApp();
    luaL_argcheck(L, app != nullptr, 2, "no application is running");
    lua_State* S = luaL_newstate();
    luaL_openlibs(S);
    lua_getglobal(S, "package");
    lua_pushstring(S, cpath);
    lua_setfield(S, -2, "cpath");
    lua_pop(S, 1);
    const char* script =
        "local a = require 'orvlua.orvCmdAttachment'\n"
        "a.registerCmdAttachment{ doCmdHandle = function() return { isHandled = true } end }\n"
        "return { handleActionUndo = function() error('a closed state was called') end }";
    if (luaL_dostring(S, script) != 0) {
        lua_pushstring(L, lua_tostring(S, -1));
        lua_close(S);
        return lua_error(L);
    }
    const int ref = luaL_ref(S, LUA_REGISTRYINDEX);
    orvundo::UndoStack stack;
    bool before = false, after = false;
    HostCall(L, [&] {
        stack.Push(std::make_unique<orvlua::undo::LuaAction>(
            false, false, orvcore::utility::ToUTF8String("closed"),
            orvcore::utility::ToUTF8String(std::to_string(ref)), S));
        before = app->HandleCommand(cmd);
    });
    lua_close(S);
    HostCall(L, [&] {
        after = app->HandleCommand(cmd);
        stack.Undo();
        stack.Clear();
    });
    lua_pushboolean(L, before);
    lua_pushboolean(L, after);
    return 2;
}

// appCommand(cmd), appCommandEnabled(cmd [, text]): the running
// application's command handler, as its menus ask it. The latter answers
// handled, enabled, checked, text; the outputs start as true, true and the
// given text.
int shAppCommand(lua_State* L)
{
    const int cmd = static_cast<int>(luaL_checkinteger(L, 1));
    ulm::app::App* app = ulm::app::App::GetApp();
    luaL_argcheck(L, app != nullptr, 1, "no application is running");
    bool handled = false;
    HostCall(L, [&] { handled = app->HandleCommand(cmd); });
    lua_pushboolean(L, handled);
    return 1;
}

int shAppCommandEnabled(lua_State* L)
{
    const int cmd = static_cast<int>(luaL_checkinteger(L, 1));
    const std::string start = luaL_optstring(L, 2, "");
    ulm::app::App* app = ulm::app::App::GetApp();
    luaL_argcheck(L, app != nullptr, 1, "no application is running");
    bool handled = false, enabled = true, checked = true;
    std::string text;
    HostCall(L, [&] {
        orvcore::UTF16String t = orvcore::utility::UTF8to16(start);
        handled = app->CommandEnabled(cmd, enabled, checked, t);
        text = orvcore::utility::ToStdString(t);
    });
    lua_pushboolean(L, handled);
    lua_pushboolean(L, enabled);
    lua_pushboolean(L, checked);
    lua_pushlstring(L, text.data(), text.size());
    return 4;
}

int shAttachmentCount(lua_State* L)
{
    ulm::app::App* app = ulm::app::App::GetApp();
    lua_pushinteger(L, app ? static_cast<lua_Integer>(app->GetAttachmentCount()) : 0);
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"ref", shRef},
    {"unref", shUnref},
    {"pushAction", shPushAction},
    {"undo", shUndo},
    {"redo", shRedo},
    {"undoCounts", shUndoCounts},
    {"clearUndo", shClearUndo},
    {"addRestorer", shAddRestorer},
    {"disableRestorer", shDisableRestorer},
    {"restoreStates", shRestoreStates},
    {"initLua", shInitLua},
    {"appCommand", shAppCommand},
    {"appCommandEnabled", shAppCommandEnabled},
    {"attachmentCount", shAttachmentCount},
    {"closedState", shClosedState},
    {nullptr, nullptr}};

} // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_orvshellhost(lua_State* L)
{
    luaL_register(L, "orvshellhost", kFunctions);
    return 1;
}
