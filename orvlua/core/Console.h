// The host console's command "execLua": runs the text typed after it as one
// Lua chunk in the host's application-wide Lua state and posts load and run
// errors to the workspace's console panel. The host creates and registers
// the command and sets the state; every instance uses that one state.
//
// Execute leaves the Lua stack as it found it (a modal call started from Lua
// may be running on the same state), posts a fixed text for an error value
// that is not a string, and lets no Lua error escape.
#ifndef ORVLUA_CORE_CONSOLE_H
#define ORVLUA_CORE_CONSOLE_H

#include <lua.hpp>

#include "outside/host/orvcore.h"

namespace orvlua::console {

class ExecLuaConsoleCmd : public orvcore::console::Command {
public:
    static const orvcore::UTF16String kName;         // "execLua"
    static const orvcore::UTF16String kDescription;  // "execLua - Execute a Lua chunk in the app universe"

    ExecLuaConsoleCmd(const orvcore::UTF16String& name, const orvcore::UTF16String& description);
    ~ExecLuaConsoleCmd() override;

    // The state every instance runs chunks in; returns it.
    static lua_State* SetLuaState(lua_State* L);

    // Runs arguments as the chunk "ORVConsole"; output is not written to.
    void Execute(const orvcore::UTF16String& arguments, orvcore::console::OutputStream& output) override;

private:
    static lua_State* mLuaState;
};

}  // namespace orvlua::console

#endif
