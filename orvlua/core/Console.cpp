/*
 * Runs console input as Lua code. Execute compiles its argument text in the shared state, calls
 * the resulting chunk without arguments and posts any failure to the console panel. Until
 * SetLuaState has supplied a state, or while there is no panel, it does nothing.
 */
#include "orvlua/core/Console.h"

#include <string>

#include "outside/host/orvworkspace.h"

namespace orvlua::console {

namespace {

using orvworkspace::sharedui::ConsolePanel;

// Lua shows this name in run errors as [string "ORVConsole"], followed by the line number within
// the chunk.
const char* const kChunkName = "ORVConsole";
const char* const kLineEnd = "\n";
const char* const kSyntaxError = "ERROR: Lua Syntax Error";
const char* const kMemoryError = "ERROR: Lua Memory Error";
const char* const kUnknownError = "ERROR: Unknown Lua Error";
// A chunk may raise any value; only strings and numbers have a text.
const char* const kErrorWithoutText = "ERROR: Lua error value is not a string";

}  // namespace

const orvcore::UTF16String ExecLuaConsoleCmd::kName = orvcore::utility::AsciiToUTF16("execLua");
const orvcore::UTF16String ExecLuaConsoleCmd::kDescription =
    orvcore::utility::AsciiToUTF16("execLua - Execute a Lua chunk in the app universe");

lua_State* ExecLuaConsoleCmd::mLuaState = nullptr;

ExecLuaConsoleCmd::ExecLuaConsoleCmd(const orvcore::UTF16String& name, const orvcore::UTF16String& description)
    : orvcore::console::Command(name, description)
{
}

ExecLuaConsoleCmd::~ExecLuaConsoleCmd() = default;

lua_State* ExecLuaConsoleCmd::SetLuaState(lua_State* L)
{
    mLuaState = L;
    return mLuaState;
}

void ExecLuaConsoleCmd::Execute(const orvcore::UTF16String& arguments, orvcore::console::OutputStream&)
{
    lua_State* L = mLuaState;
    ConsolePanel* panel = ConsolePanel::GetInstance();
    if (!L || !panel)
        return;
    ConsolePanel& out = panel->Out();
    const std::string chunk = orvcore::utility::ToStdString(arguments);
    // Values below this mark may belong to a call still in progress, so the stack is cut back to
    // it and not to zero.
    const int top = lua_gettop(L);

    const int loaded = luaL_loadbuffer(L, chunk.data(), chunk.size(), kChunkName);
    if (loaded != 0) {
        // Only the kind of load error is posted; Lua's own message is dropped with the stack
        // reset.
        out.PostBuffer(loaded == LUA_ERRSYNTAX ? kSyntaxError : loaded == LUA_ERRMEM ? kMemoryError : kUnknownError);
        out.PostBuffer(kLineEnd);
        lua_settop(L, top);  // the load error message
        return;
    }
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        const int type = lua_type(L, -1);
        std::size_t n = 0;
        // The type is tested first because other values have no text: error({}) posts the fixed
        // line. The length goes along, so a message with embedded zero bytes is posted whole.
        const char* message = (type == LUA_TSTRING || type == LUA_TNUMBER) ? lua_tolstring(L, -1, &n) : nullptr;
        if (message)
            out.PostBuffer(message, n);
        else
            out.PostBuffer(kErrorWithoutText);
        out.PostBuffer(kLineEnd);
    }
    lua_settop(L, top);  // the error message or the chunk's results
}

}  // namespace orvlua::console
