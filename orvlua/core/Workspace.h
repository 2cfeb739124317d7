// The module "orvWorkspace": scripts register kinds of tab panel and tool bar
// whose contents Lua supplies, create, show and hide tabs by type, look tabs
// up and reach the main top-level window, all on one workspace (the one the
// module was last opened with).
//
// A registered kind is a LuaTabCreator owned by the workspace. When the
// workspace needs a panel of the kind the creator builds a Lua-backed panel,
// holds it while the script's creation function runs with a handle to it,
// clears that handle's direct pointer and hands the panel over. The creator
// releases its function's reference when the workspace drops it.
#ifndef ORVLUA_CORE_WORKSPACE_H
#define ORVLUA_CORE_WORKSPACE_H

#include <lua.hpp>

#include "orvlua/core/HostCalls.h"
#include "outside/host/orvworkspace.h"

namespace orvlua::workspace {

class LuaTabCreator : public orvworkspace::workspace::TabCreator {
public:
    // Takes over ref, the registry reference of the creation function.
    LuaTabCreator(lua_State* L, const orvcore::UTF16String& displayName, const orvcore::UTF8String& typeName, int ref,
                  bool isToolbar);
    ~LuaTabCreator() override;

    orvworkspace::workspace::TabPanel* CreateTabPanel(orvworkspace::workspace::Workspace* workspace,
                                                      orvworkspace::workspace::WorkspaceFrame* frame) const override;

    bool IsToolbar() const { return isToolbar; }
    const orvcore::UTF16String& GetDisplayName() const { return displayName; }

private:
    int createFunctionRef;
    lua_State* L;
    orvcore::UTF16String displayName;
    bool isToolbar;
    core::StateToken token;
};

// Binds the module to workspace (replacing an earlier one), registers the
// library "orvWorkspace" and leaves it on the stack; returns 1.
int luaopen_orvluaWorkspace(lua_State* L, orvworkspace::workspace::Workspace* workspace);

}  // namespace orvlua::workspace

#endif
