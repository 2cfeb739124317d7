/*
 * Gives Lua's loader one exported C entry per module, each passing the state on to the function
 * that builds the module and returning its result count. The root entry goes through InitLua,
 * which a host can also call directly, and the workspace entry first looks for a running
 * application and hands over its workspace.
 */
#include "orvlua/core/Root.h"

#include "orvlua/controls/LuaControls.h"
#include "orvlua/core/CmdAttachment.h"
#include "orvlua/core/Drawbot.h"
#include "orvlua/core/DrawbotResources.h"
#include "orvlua/core/DrawbotSurface.h"
#include "orvlua/core/FileDialogToolkit.h"
#include "orvlua/core/HostCalls.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/Numeric.h"
#include "orvlua/core/OrvString.h"
#include "orvlua/core/TabPanelProxy.h"
#include "orvlua/core/Theme.h"
#include "orvlua/core/Workspace.h"

namespace {

const char* const kRootLibName = "orvlua";
// With a library name and an empty list, luaL_register still creates the global table, or reuses
// one already there under that name.
const luaL_Reg kNoFunctions[] = {{nullptr, nullptr}};

}  // namespace

namespace orvlua {

int InitLua(lua_State* L)
{
    luaL_register(L, kRootLibName, kNoFunctions);  // the root table stays on the stack
    numeric::OpenLuaNumeric(L);
    // Runs last because a result count of 1 makes require take just the top value.
    string::luaopen_orvluaStrings(L);  // orvString on top
    return 1;
}

}  // namespace orvlua

extern "C" int luaopen_orvlua(lua_State* L)
{
    return orvlua::InitLua(L);
}

extern "C" int luaopen_orvlua_debugSupport(lua_State* L)
{
    return orvlua::DebugSupport::InitLua(L);
}

// The loader turns dots into underscores: requiring "orvlua.drawbot.orvDrawbot" looks for
// luaopen_orvlua_drawbot_orvDrawbot, so a renamed function would no longer be found.
extern "C" int luaopen_orvlua_drawbot_orvDrawbot(lua_State* L)
{
    return orvlua::drawbot::luaopen_orvluaDrawbot(L);
}

extern "C" int luaopen_orvlua_drawbot_orvSurfaceInterface(lua_State* L)
{
    return orvlua::drawbot::luaopen_orvSurfaceInterface(L);
}

extern "C" int luaopen_orvlua_drawbot_orvSupplier(lua_State* L)
{
    return orvlua::drawbot::luaopen_orvluaSupplier(L);
}

extern "C" int luaopen_orvlua_drawbot_orvPathInterface(lua_State* L)
{
    return orvlua::drawbot::luaopen_orvPathInterface(L);
}

extern "C" int luaopen_orvlua_drawbot_orvImageInterface(lua_State* L)
{
    return orvlua::drawbot::luaopen_orvImageInterface(L);
}

extern "C" int luaopen_orvlua_orvTheme(lua_State* L)
{
    return orvlua::theme::luaopen_orvluaTheme(L);
}

extern "C" int luaopen_orvlua_orvMonitorInfo(lua_State* L)
{
    return orvlua::ui::utility::luaopen_orvluaMonitorInfo(L);
}

extern "C" int luaopen_orvlua_orvCmdAttachment(lua_State* L)
{
    return orv::lua::uisupport::LuaCmdAttachment::InitLua(L);
}

extern "C" int luaopen_orvlua_orvOSFileDialogToolkit(lua_State* L)
{
    return orv::lua::ui::dialogs::OS_LuaFileDialogToolkit::InitLua(L);
}

extern "C" int luaopen_orvlua_orvcontrols(lua_State* L)
{
    return orvlua::ui::luaopen_LuaControls(L);
}

extern "C" int luaopen_orvlua_orvWorkspace(lua_State* L)
{
    ::ulm::app::App* app = orvlua::core::RunningApp();
    orvworkspace::workspace::Workspace* workspace = app ? app->GetWorkspace() : nullptr;
    // No application and an application without a workspace both arrive here as null; luaL_error
    // does not return, so the opener below gets a real workspace.
    if (!workspace)
        return luaL_error(L, "orvWorkspace: no application with a workspace is running");
    return orvlua::workspace::luaopen_orvluaWorkspace(L, workspace);
}

extern "C" int luaopen_orvlua_orvTabPanel(lua_State* L)
{
    return orvlua::workspace::luaopen_orvluaTabpanel(L);
}
