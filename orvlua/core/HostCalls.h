// What the host's calls into Lua share: a token that tells whether a Lua
// state is still open, protected calls that leave the stack as they found it,
// registry references released safely, and the running application's parts
// that several modules ask for.
//
// Promises: nothing here raises a Lua error or throws into the caller, so the
// functions may be called from host C++ code that runs outside any Lua call
// (a command query, an undo, the end of a drag). A protected call returns
// with the stack top exactly where it was, whatever the Lua side did; a modal
// run started from Lua keeps its arguments.
#ifndef ORVLUA_CORE_HOSTCALLS_H
#define ORVLUA_CORE_HOSTCALLS_H

#include <memory>

#include <lua.hpp>

#include "outside/host/orvui_ui.h"
#include "outside/host/ulm.h"

namespace orvlua::core {

// True while the state it was taken from is open; turns false when the state
// closes (the state's registry holds the other end). Kept by host objects
// that call into a state they do not own.
using StateToken = std::shared_ptr<const bool>;

// The token of L's state (shared by its threads); empty when it could not be
// made (out of memory), which counts as closed.
StateToken GetStateToken(lua_State* L) noexcept;

inline bool IsOpen(const StateToken& token)
{
    return token && *token;
}

// The main thread of L's state once any call on it has asked for the state's
// token (module openers do), else L itself. Host objects that call back
// later use it: a coroutine that made them may be dead by then.
lua_State* MainThread(lua_State* L) noexcept;

// Runs fn(L) with ud as its only argument under lua_cpcall. Whatever fn
// leaves or raises, the stack top is restored; false when fn raised.
bool ProtectedCall(lua_State* L, lua_CFunction fn, void* ud) noexcept;

// luaL_unref on the registry, protected; nothing for ref <= 0.
void ReleaseRef(lua_State* L, int ref) noexcept;

// The running application (null when none), its workspace's main top-level
// window (null when there is none).
::ulm::app::App* RunningApp() noexcept;
orvui::ui::OS_Window* MainTopLevelWindow() noexcept;

}  // namespace orvlua::core

#endif
