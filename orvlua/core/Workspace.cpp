/*
 * Lets Lua scripts drive one workspace of the host through a shared pointer, which
 * luaopen_orvluaWorkspace sets; while it is null the functions return no results. Type names are
 * converted and tabs looked up inside luaguard lambdas that write to locals, and results are
 * pushed afterwards. Registration stores a Lua function in a LuaTabCreator, whose CreateTabPanel
 * later runs creationJob under ProtectedCall to give that function its panel.
 */
#include "orvlua/core/Workspace.h"

#include <memory>
#include <string_view>

#include "luaguard/LuaGuard.h"
#include "orvlua/controls/LuaControlWrapperFactory.h"
#include "orvlua/core/DrawbotResources.h"
#include "orvlua/core/DrawbotValues.h"
#include "orvlua/core/LuaBackedTabPanel.h"
#include "orvlua/core/LuaBackedToolsTab.h"
#include "orvlua/core/ScriptIntegers.h"
#include "orvlua/core/TabPanelProxy.h"

namespace orvlua::workspace {

namespace {

using orvcore::UTF8String;
using orvworkspace::workspace::TopLevelWindow;
using orvworkspace::workspace::WorkspaceFrame;
using orvworkspace::workspace::WorkspaceUtils;

const char* const kWorkspaceLibName = "orvWorkspace";

// The workspace every function acts on; null until the module is opened.
Workspace* sWorkspace = nullptr;

// Arguments of creationJob, passed as one pointer. For a tool bar both panel pointers name the
// same object, kept under two types because each proxy maker takes its own.
struct CreationCall {
    int ref;
    TabPanel* panel;
    LuaBackedToolsTab* toolsTab;  // set for a tool-bar kind
};

// Calls the creation function with a handle of the new panel. The handle
// stays on this stack for the call, so its direct pointer can be cleared
// afterwards whatever the script did with it.
int creationJob(lua_State* L)
{
    auto* c = static_cast<CreationCall*>(lua_touserdata(L, 1));
    TabPanelProxy* handle = nullptr;
    if (c->toolsTab)
        newProxyFromToolsTab(L, c->toolsTab, &handle); /* push handle */
    else
        newProxyFromTab(L, c->panel, &handle);
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->ref); /* handle function */
    lua_pushvalue(L, -2);                      /* handle function handle */
    // An error in the script's function is dropped here, so the next line runs after a failed call
    // as well and the handle keeps no raw pointer to a panel that may be deleted later.
    lua_pcall(L, 1, 0, 0);                     /* handle [error] */
    handle->tabPanel = nullptr;                // from now on found through the workspace
    return 0;
}

UTF8String toUTF8(const char* s, std::size_t len)
{
    return orvcore::utility::ToUTF8String(std::string_view(s, len));
}

// The type name at index 1 as the framework's string.
const char* checkType(lua_State* L, std::size_t& len)
{
    return luaL_checklstring(L, 1, &len);
}

// Takes a type name, the localizer key of the display name and the creation function. All three
// are checked before luaL_ref, since an argument error after it would leak the reference. A wrong
// argument count returns without results; a wrong type raises.
int registerCreator(lua_State* L, bool isToolbar)
{
    if (lua_gettop(L) != 3 || !sWorkspace)
        return 0;
    std::size_t typeLen = 0;
    const char* type = luaL_checklstring(L, 1, &typeLen);
    const char* key = luaL_checkstring(L, 2);
    luaL_checktype(L, 3, LUA_TFUNCTION);
    lua_pushvalue(L, 3);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX); /* pop function */
    // The creator outlives this call, and a coroutine that registered it could be collected before
    // a panel is wanted, so the main thread is kept.
    lua_State* home = core::MainThread(L);
    Workspace* workspace = sWorkspace;
    bool taken = false;  // once a creator owns the reference
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            const UTF8String typeName = toUTF8(type, typeLen);
            auto creator = std::make_unique<LuaTabCreator>(home, orvcore::config::Localizer::Get().GetString(key),
                                                           typeName, ref, isToolbar);
            // From here the creator's destructor releases the reference, even if a later step
            // throws. A failure before this point, such as in the localizer lookup, leaves that to
            // the luaL_unref below; releasing twice could free a slot already in use again.
            taken = true;
            // A second registration of a type name replaces the first: the old creator is
            // unregistered before the new one goes in.
            if (workspace->FindCreator(typeName))
                workspace->UnregisterTabCreator(typeName);
            workspace->RegisterTabCreator(creator.release());
        },
        f);
    if (!taken)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
    // Raised only now, when the lambda's C++ objects are gone, because a Lua error may leave by
    // longjmp and skip their destructors.
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

int lua_RegisterTabCreator(lua_State* L)
{
    return registerCreator(L, false);
}
int lua_RegisterToolbarCreator(lua_State* L)
{
    return registerCreator(L, true);
}

// The functions of one type name: exactly one argument and a workspace.
template <void (*Action)(Workspace&, const UTF8String&)>
int typeAction(lua_State* L)
{
    if (lua_gettop(L) != 1 || !sWorkspace)
        return 0;
    std::size_t len = 0;
    // The pointer stays valid while the string sits at index 1, which lasts through the guarded
    // call. A bad argument raises here, before the UTF8String exists.
    const char* type = checkType(L, len);
    Workspace* workspace = sWorkspace;
    return luaguard::guardedOrRaise(L, [&] { Action(*workspace, toUTF8(type, len)); });
}

void createTab(Workspace& workspace, const UTF8String& type)
{
    WorkspaceUtils::CreateOrReanimateTab(workspace, type);
}
void toggleTab(Workspace& workspace, const UTF8String& type)
{
    WorkspaceUtils::ToggleTabState(workspace, type, false);
}
void toggleToolbar(Workspace& workspace, const UTF8String& type)
{
    WorkspaceUtils::ToggleToolbarTabState(workspace, type);
}

int lua_TabIsShown(lua_State* L)
{
    if (lua_gettop(L) != 1 || !sWorkspace)
        return 0;
    std::size_t len = 0;
    const char* type = checkType(L, len);
    Workspace* workspace = sWorkspace;
    bool shown = false, flag = false;
    // The host's answers land in locals and are pushed once the guard is left. The second result
    // is whatever TabIsShown put into flag, or false if it left it alone.
    luaguard::guardedOrRaise(L, [&] { shown = WorkspaceUtils::TabIsShown(*workspace, toUTF8(type, len), flag); });
    lua_pushboolean(L, shown);
    lua_pushboolean(L, flag);
    return 2;
}

// Pushes a handle of the found panel that looks it up by identifier.
int pushFoundHandle(lua_State* L, TabPanel* panel)
{
    if (!panel)
        return 0;
    TabPanelProxy* handle = nullptr;
    newProxyFromTab(L, panel, &handle);
    // Cleared at once, since the script may keep the handle longer than the panel lives.
    handle->tabPanel = nullptr;
    return 1;
}

int lua_FindTabByID(lua_State* L)
{
    if (lua_gettop(L) != 1 || !sWorkspace)
        return 0;
    // An identifier no unsigned int holds names no tab: never wrapped onto one.
    const std::optional<unsigned> id = utility::IntegerArgument<unsigned>(L, 1);
    if (!id)
        return 0;
    Workspace* workspace = sWorkspace;
    TabPanel* panel = nullptr;
    luaguard::guardedOrRaise(L, [&] { panel = WorkspaceUtils::FindTabFromTabPanelID(*workspace, *id); });
    return pushFoundHandle(L, panel);
}

int lua_FindFirstTabByType(lua_State* L)
{
    if (lua_gettop(L) != 1 || !sWorkspace)
        return 0;
    std::size_t len = 0;
    const char* type = checkType(L, len);
    Workspace* workspace = sWorkspace;
    TabPanel* panel = nullptr;
    luaguard::guardedOrRaise(
        L, [&] { panel = WorkspaceUtils::FindFirstTabOfType(*workspace, toUTF8(type, len), nullptr); });
    return pushFoundHandle(L, panel);
}

TopLevelWindow* mainWindow()
{
    // Null both without a workspace and without a main window, so callers need a single test for
    // the two cases.
    return sWorkspace ? sWorkspace->GetMainTopLevelWindow() : nullptr;
}

int lua_GetSupplierFromMainTLW(lua_State* L)
{
    TopLevelWindow* window = mainWindow();
    const orvui::drawbot::SupplierInterface* supplier = window ? window->UI_GetDrawSupplier() : nullptr;
    if (!supplier)
        return 0;
    return drawbot::PushSupplierToLua(L, supplier);
}

int lua_HasStaticElement(lua_State* L)
{
    if (lua_gettop(L) != 1 || !sWorkspace)
        return 0;
    // Scripts count positions from 1 and the host from 0: 1 becomes 0 and 4 becomes 3. A position
    // outside 1 to 4 gives no result, not false.
    const std::optional<int> position = utility::IntegerArgument<int>(L, 1, 1, 4);
    TopLevelWindow* window = mainWindow();
    if (!window || !position)
        return 0;
    lua_pushboolean(L, window->HasStaticElement(*position - 1));
    return 1;
}

int lua_GetMainTLWBounds(lua_State* L)
{
    TopLevelWindow* window = mainWindow();
    if (!window)
        return 0;
    return drawbot::PushRect32ToLua(L, window->GetBounds());
}

int lua_GetMainTLW(lua_State* L)
{
    TopLevelWindow* window = mainWindow();
    if (!window)
        return 0;
    lua_pushcfunction(L, orvlua::ui::PushWrapperOrNilJob); /* push builder */
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            // A Lua error inside callProtected and a C++ exception around it both end in f, and
            // node is destroyed before anything is raised.
            const orvlua::ui::NodeP node(window);
            luaguard::callProtected(L, &node, f); /* builder -> wrapper or nil */
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    return lua_isnil(L, -1) ? 0 : 1;
}

const luaL_Reg kFunctions[] = {{"RegisterTabCreator", lua_RegisterTabCreator},
                               {"RegisterToolbarCreator", lua_RegisterToolbarCreator},
                               {"CreateTab", typeAction<createTab>},
                               {"ToggleTabState", typeAction<toggleTab>},
                               {"ToggleToolbarTabState", typeAction<toggleToolbar>},
                               {"TabIsShown", lua_TabIsShown},
                               {"FindTabByID", lua_FindTabByID},
                               {"FindFirstTabByType", lua_FindFirstTabByType},
                               {"GetSupplierFromMainTLW", lua_GetSupplierFromMainTLW},
                               {"HasStaticElement", lua_HasStaticElement},
                               {"GetMainTLWBounds", lua_GetMainTLWBounds},
                               {"GetMainTLW", lua_GetMainTLW},
                               {nullptr, nullptr}};

}  // namespace

LuaTabCreator::LuaTabCreator(lua_State* state, const orvcore::UTF16String& name, const orvcore::UTF8String& typeName,
                             int ref, bool toolbar)
    : TabCreator(typeName),
      createFunctionRef(ref),
      L(core::MainThread(state)),
      displayName(name),
      isToolbar(toolbar),
      token(core::GetStateToken(state))
{
}

LuaTabCreator::~LuaTabCreator()
{
    // Once the state has closed its registry is gone and L dangles, so there is nothing left to
    // release.
    if (core::IsOpen(token))
        core::ReleaseRef(L, createFunctionRef);
}

TabPanel* LuaTabCreator::CreateTabPanel(Workspace* workspace, WorkspaceFrame* frame) const
{
    TabPanel* panel = nullptr;
    LuaBackedToolsTab* toolsTab = nullptr;
    if (isToolbar) {
        auto* p = new LuaBackedTabPanel<LuaBackedToolsTab>(L, workspace, frame, GetTypeName(), displayName);
        toolsTab = p;
        panel = p;
    } else {
        panel = new LuaBackedTabPanel<TabPanel>(L, workspace, frame, GetTypeName(), displayName);
    }
    // With the state closed the workspace still gets its panel; only the creation function is not
    // run.
    if (!core::IsOpen(token))
        return panel;
    // Held while the script has it: a node wrapper made and collected during
    // the call must not take the count through zero. The workspace takes it
    // over with the count it was made with.
    panel->IncrementRefCount();
    CreationCall c{createFunctionRef, panel, toolsTab};
    core::ProtectedCall(L, creationJob, &c);
    panel->DecrementRefCountNoDelete();
    return panel;
}

int luaopen_orvluaWorkspace(lua_State* L, Workspace* workspace)
{
    // One pointer serves every opened copy of the library, so opening the module again also
    // redirects functions that scripts already hold.
    sWorkspace = workspace;
    luaL_register(L, kWorkspaceLibName, kFunctions); /* push library */
    core::GetStateToken(L);                          // notes the main thread
    return 1;
}

}  // namespace orvlua::workspace
