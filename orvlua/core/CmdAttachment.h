// The module "orvCmdAttachment": a script attaches a Lua object (a table) to
// the application's command handler; its method "doCmdEnable" answers the
// application's enabling queries and "doCmdHandle" executes commands, each
// with a reply table ("isHandled", and for queries "isEnabled", "isChecked",
// optionally "newDisplayString").
//
// The attachment belongs to the application's command handler; it holds its
// object through a registry reference, released when the attachment goes
// while the object's state is still open. A state that has closed is never
// called: its attachments answer "not handled". Every call runs protected and
// leaves the Lua stack as it was.
#ifndef ORVLUA_CORE_CMDATTACHMENT_H
#define ORVLUA_CORE_CMDATTACHMENT_H

#include <lua.hpp>

#include "orvlua/core/HostCalls.h"
#include "outside/host/ulm.h"

namespace orv::lua::uisupport {

class LuaCmdAttachment : public ::ulm::uisupport::UnifiedDispatchCmdAttachment {
public:
    // Takes over objectRef, a registry reference in L's state.
    LuaCmdAttachment(int objectRef, lua_State* L);
    ~LuaCmdAttachment() override;
    LuaCmdAttachment(const LuaCmdAttachment&) = delete;
    LuaCmdAttachment& operator=(const LuaCmdAttachment&) = delete;

    // outs is null for an execution. True when the object handled it.
    bool UnifiedDispatch(int command, EnableOuts* outs) override;

    // Registers the library "orvCmdAttachment"; leaves it on the stack.
    static int InitLua(lua_State* L);

private:
    int objectRef;
    lua_State* L;
    orvlua::core::StateToken token;
};

}  // namespace orv::lua::uisupport

#endif
