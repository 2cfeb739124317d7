// The test-only Lua module "orvworkspacehost": the host's side of workspace
// tests that the probe does not cover.
//
//   local host = require "orvworkspacehost"
//   host.openWorkspace(false)        -- the workspace module bound to no workspace
//   host.registerPlainKind("plain")  -- a kind whose panels are the framework's own
//   host.popupWidth(id)              -- a tools tab's workspace pop-up width
//   host.commandsKeepStack(id, cmd)  -- command queries with values on the stack
#include <lua.hpp>

#include "orvlua/core/Workspace.h"
#include "outside/host/orvworkspace.h"
#include "outside/host/ulm.h"

namespace {

using orvworkspace::workspace::TabPanel;
using orvworkspace::workspace::Workspace;

Workspace* AppWorkspace(lua_State* L)
{
    ulm::app::App* app = ulm::app::App::GetApp();
    if (!app)
        luaL_error(L, "no application is running");
    return app->GetWorkspace();
}

TabPanel* PanelByID(lua_State* L, int index)
{
    auto id = static_cast<unsigned>(luaL_checkinteger(L, index));
    TabPanel* panel = orvworkspace::workspace::WorkspaceUtils::FindTabFromTabPanelID(*AppWorkspace(L), id);
    if (!panel)
        luaL_argerror(L, index, "no panel of that identifier");
    return panel;
}

// openWorkspace(bound): the host entry with the running application's
// workspace, or with none.
int openWorkspace(lua_State* L)
{
    Workspace* workspace = lua_toboolean(L, 1) ? AppWorkspace(L) : nullptr;
    lua_settop(L, 0);
    return orvlua::workspace::luaopen_orvluaWorkspace(L, workspace);
}

class PlainCreator : public orvworkspace::workspace::TabCreator {
public:
    using TabCreator::TabCreator;
    TabPanel* CreateTabPanel(Workspace* workspace, orvworkspace::workspace::WorkspaceFrame* frame) const override
    {
        return new TabPanel(workspace, frame, true, GetTypeName(), orvcore::utility::UTF8to16("Plain"), nullptr, true);
    }
};

int registerPlainKind(lua_State* L)
{
    const char* type = luaL_checkstring(L, 1);
    AppWorkspace(L)->RegisterTabCreator(new PlainCreator(orvcore::utility::ToUTF8String(type)));
    return 0;
}

int popupWidth(lua_State* L)
{
    auto* tab = dynamic_cast<orvworkspace::sharedui::ToolsTab*>(PanelByID(L, 1));
    if (!tab)
        luaL_argerror(L, 1, "not a tools tab");
    lua_pushinteger(L, tab->GetWorkSpacePopupWidth());
    lua_pushinteger(L, orvworkspace::sharedui::ToolsTab(nullptr, nullptr, nullptr, true, {}, {}, nullptr, true, nullptr)
                           .GetWorkSpacePopupWidth());
    return 2;
}

// commandsKeepStack(id, cmd): asks the panel's enabling and handling with
// three values of the host's on the stack; answers whether they were all
// still there, unchanged, after each query.
int commandsKeepStack(lua_State* L)
{
    auto* handler = dynamic_cast<ulm::uisupport::CommandHandler*>(PanelByID(L, 1));
    if (!handler)
        luaL_argerror(L, 1, "not a command handler");
    const int command = static_cast<int>(luaL_checkinteger(L, 2));
    lua_settop(L, 0);
    lua_pushstring(L, "first");
    lua_pushinteger(L, 2);
    lua_pushboolean(L, true);
    auto intact = [L] {
        return lua_gettop(L) == 3 && lua_type(L, 1) == LUA_TSTRING && lua_tointeger(L, 2) == 2 && lua_toboolean(L, 3);
    };
    bool enabled = false, checked = false;
    orvcore::UTF16String text;
    handler->CommandEnabled(command, enabled, checked, text);
    const bool afterEnabling = intact();
    handler->HandleCommand(command);
    const bool afterHandling = intact();
    lua_settop(L, 0);
    lua_pushboolean(L, afterEnabling);
    lua_pushboolean(L, afterHandling);
    return 2;
}

const luaL_Reg kFunctions[] = {{"openWorkspace", openWorkspace},
                               {"registerPlainKind", registerPlainKind},
                               {"popupWidth", popupWidth},
                               {"commandsKeepStack", commandsKeepStack},
                               {nullptr, nullptr}};

}  // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_orvworkspacehost(lua_State* L)
{
    luaL_register(L, "orvworkspacehost", kFunctions);
    return 1;
}
