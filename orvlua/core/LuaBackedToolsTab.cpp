/*
 * Gives scripts a framework tools tab to fill and steer through a tool-bar handle. The handle's
 * methods first look up the tab and return nothing when it is gone; those that change tools then
 * run the tab's method under luaguard::guardedOrRaise. In the other direction, a button's change
 * message reaches ButtonChanged, which passes the active tool's identifier to the registered Lua
 * function. A tool must be added before it can be enabled, disabled or selected. Opening the
 * module also publishes the names of the bindable operations.
 */
#include "orvlua/core/LuaBackedToolsTab.h"

#include <string_view>

#include <boost/make_shared.hpp>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/ScriptIntegers.h"
#include "orvlua/core/TabPanelProxy.h"

namespace orvlua::workspace {

namespace {

using orvui::controls::UI_ControlChangedMessage;
using orvworkspace::sharedui::Tool;
using orvworkspace::sharedui::ToolPictureButton;

const char* const kToolBarLibName = "orvToolBar";
// luaL_register needs a list even for a library without functions; this one holds just the end
// marker.
const luaL_Reg kNoFunctions[] = {{nullptr, nullptr}};

// The workspace pop-up of a Lua tool bar is this much wider than the
// framework's default.
constexpr int kPopupWidening = 50;

struct ToolChangedCall {
    int ref;
    int activeID;
    LuaBackedToolsTab* tab;
};

int toolChangedJob(lua_State* L)
{
    auto* c = static_cast<ToolChangedCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->ref); /* push function */
    lua_pushinteger(L, c->activeID);
    newProxyFromToolsTab(L, c->tab); /* function id handle */
    lua_pcall(L, 2, 0, 0);
    return 0;
}

// The tools tab of the tool-bar handle at index 1; null when it carries none
// (or its tab is gone).
LuaBackedToolsTab* toolsTabOf(lua_State* L)
{
    return GetToolBarProxy(L, 1)->GetToolsTab();
}

int barAddSeparator(lua_State* L)
{
    LuaBackedToolsTab* tab = toolsTabOf(L);
    if (!tab)
        return 0;
    luaguard::guardedOrRaise(L, [tab] { tab->AddSeparator(); });
    lua_pushboolean(L, true);
    return 1;
}

int barAddTool(lua_State* L)
{
    LuaBackedToolsTab* tab = toolsTabOf(L);
    // The count includes the handle, so a script passes exactly identifier, name and resource.
    // With more or fewer the method returns nothing and raises no error.
    if (!tab || lua_gettop(L) != 4)
        return 0;
    const std::optional<int> id = utility::IntegerArgument<int>(L, 2);
    std::size_t nameLen = 0, resourceLen = 0;
    // These checks leave by a Lua error on a wrong type, so they come before any C++ object that
    // needs its destructor is built.
    const char* name = luaL_checklstring(L, 3, &nameLen);
    const char* resource = luaL_checklstring(L, 4, &resourceLen);
    if (!id)
        return 0;  // an identifier no int holds adds no tool
    return luaguard::guardedOrRaise(L, [&] {
        // The conversions allocate and may throw, so they belong inside the guard. The character
        // pointers stay valid because the strings remain at stack indexes 3 and 4.
        tab->AddTool(*id, orvcore::utility::UTF8to16(std::string_view(name, nameLen)),
                     orvcore::utility::ToUTF8String(std::string_view(resource, resourceLen)));
    });
}

int barRegisterToolChanged(lua_State* L)
{
    LuaBackedToolsTab* tab = toolsTabOf(L);
    if (!tab)
        return 0;
    // Raises an error for nil too, so a script can replace its function through this method but
    // not remove it.
    luaL_checktype(L, 2, LUA_TFUNCTION);
    // luaL_ref pops what it stores, so it is given a copy and the argument stays in place.
    lua_pushvalue(L, 2);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX); /* pop function */
    tab->RegisterToolChangedCallback(L, ref);
    return 0;
}

int barGetActiveToolID(lua_State* L)
{
    LuaBackedToolsTab* tab = toolsTabOf(L);
    if (!tab)
        return 0;
    lua_pushinteger(L, tab->GetActiveToolID());
    return 1;
}

int barGetPreviouslyActiveToolID(lua_State* L)
{
    LuaBackedToolsTab* tab = toolsTabOf(L);
    if (!tab)
        return 0;
    lua_pushinteger(L, tab->GetPreviouslyActiveToolID());
    return 1;
}

// Methods taking one tool identifier.
template <void (LuaBackedToolsTab::*Action)(int)>
int barToolAction(lua_State* L)
{
    LuaBackedToolsTab* tab = toolsTabOf(L);
    if (!tab)
        return 0;
    // An identifier no int holds names no tool: never wrapped onto one.
    const std::optional<int> id = utility::IntegerArgument<int>(L, 2);
    if (!id)
        return 0;
    // Action is a template argument, so every instance is a plain C function that fits a luaL_Reg
    // entry and needs no upvalue to know its target.
    return luaguard::guardedOrRaise(L, [tab, id = *id] { (tab->*Action)(id); });
}

int barSetAllToolsEnabled(lua_State* L)
{
    LuaBackedToolsTab* tab = toolsTabOf(L);
    if (!tab)
        return 0;
    // No argument enables; an explicit nil is false like any other value.
    const bool enabled = lua_gettop(L) < 2 || lua_toboolean(L, 2);
    // Lua's truth rules apply: passing 0 enables the tools, because only nil and false count as
    // false.
    return luaguard::guardedOrRaise(L, [tab, enabled] { tab->SetAllToolsEnabled(enabled); });
}

const luaL_Reg kToolBarMethods[] = {{"__gc", detail::gcHandle},
                                    {"AddSeparator", barAddSeparator},
                                    {"AddTool", barAddTool},
                                    {"RegisterToolChangedCallback", barRegisterToolChanged},
                                    {"GetActiveToolID", barGetActiveToolID},
                                    {"SetActiveToolID", barToolAction<&LuaBackedToolsTab::SelectTool>},
                                    {"GetPreviouslyActiveToolID", barGetPreviouslyActiveToolID},
                                    {"EnableTool", barToolAction<&LuaBackedToolsTab::EnableTool>},
                                    {"DisableTool", barToolAction<&LuaBackedToolsTab::DisableTool>},
                                    {"SetAllToolsEnabled", barSetAllToolsEnabled},
                                    {nullptr, nullptr}};

}  // namespace

// Without a running application the framework tab gets a null workspace manager. The self member
// is a shared cell holding the tab's address; it does not own the tab, so dropping the last share
// frees just the cell.
LuaBackedToolsTab::LuaBackedToolsTab(orvworkspace::workspace::Workspace* workspace,
                                     orvworkspace::workspace::WorkspaceFrame* frame, bool flag,
                                     const orvcore::UTF8String& typeName, const orvcore::UTF16String& displayName,
                                     orvworkspace::workspace::OSEventHook* hook)
    : ToolsTab(core::RunningApp() ? core::RunningApp()->GetWorkspaceManager() : nullptr, workspace, frame, flag,
               typeName, displayName, hook, true, nullptr),
      self(std::make_shared<LuaBackedToolsTab*>(this))
{
    SetWorkspacePopupWidth(GetWorkSpacePopupWidth() + kPopupWidening);
}

LuaBackedToolsTab::~LuaBackedToolsTab()
{
    // Buttons that outlive the tab call nothing, also through a handler the
    // host is still running.
    *self = nullptr;
    // Dropping this share would not be enough alone: a handler in progress has locked the link and
    // keeps the cell alive, which is why the cell was set to null first.
    self.reset();
    toolIDs.clear();
    if (core::IsOpen(token))
        core::ReleaseRef(L, toolChangedRef);
    toolChangedRef = 0;
    TabPanelProxy::PanelDestroyed(GetID());
}

void LuaBackedToolsTab::AddTool(int id, const orvcore::UTF16String& name, const orvcore::UTF8String& resourceName)
{
    ::ulm::app::App* app = core::RunningApp();
    // Both resource sources come from the running application when there is one and from the
    // library's own functions otherwise, so tools can be added in either case.
    const orvui::utility::ResourceManager* resources =
        app ? app->GetAppResourceManager() : ::ulm::utility::GetResourceManager();
    const orvui::utility::DrawbotImageResourceCache* images =
        app ? app->GetDrawbotImageCache() : ::ulm::utility::GetDrawbotImageCache();

    // A weak link, so that a surviving button does not keep the cell alive.
    const std::weak_ptr<LuaBackedToolsTab*> link = self;
    // Two tests for two cases: lock fails once the cell is gone, and *tab is null when the tab
    // died while another handler still held the cell.
    boost::function<void(UI_ControlChangedMessage*)> inner = [link](UI_ControlChangedMessage* message) {
        if (const auto tab = link.lock(); tab && *tab)
            (*tab)->ButtonChanged(message);
    };
    const auto handler = boost::make_shared<orvui::ui::MessageFunction>(
        orvui::ui::MessageFunctionAdapter<orvui::ui::MessageT<orvui::ui::UI_Node>, UI_ControlChangedMessage,
                                          boost::function<void(UI_ControlChangedMessage*)>>(inner));

    const boost::intrusive_ptr<Tool> tool(new Tool(id, name, resourceName));
    const boost::intrusive_ptr<ToolPictureButton> button(new ToolPictureButton(id, tool, resources, images, true));
    // Attached before the button joins the tab, so no change made from there on goes unreported.
    button->NotifyWhenChanged(handler);
    toolMap.AddButtonToToolTab(this, button);
    // Comes last, so a tool whose creation throws is not listed. An identifier added twice is
    // listed twice.
    toolIDs.push_back(id);
}

void LuaBackedToolsTab::RegisterToolChangedCallback(lua_State* state, int ref)
{
    // The old reference lives in the registry of the state that registered it, so it must be
    // released with the old L and token before they are overwritten.
    if (toolChangedRef && core::IsOpen(token))
        core::ReleaseRef(L, toolChangedRef);
    L = core::MainThread(state);
    token = core::GetStateToken(state);
    toolChangedRef = ref;
}

void LuaBackedToolsTab::EnableTool(int id)
{
    if (ToolPictureButton* button = toolMap.GetToolButtonFromToolID(id))
        button->SetDisabled(false);
}

void LuaBackedToolsTab::DisableTool(int id)
{
    if (ToolPictureButton* button = toolMap.GetToolButtonFromToolID(id))
        button->SetDisabled(true);
}

void LuaBackedToolsTab::SelectTool(int id)
{
    if (ToolPictureButton* button = toolMap.GetToolButtonFromToolID(id))
        button->ActivateButton();
}

void LuaBackedToolsTab::SetAllToolsEnabled(bool enabled)
{
    // Covers just the tools added through AddTool, and does so by identifier; the flag is inverted
    // because the button's setter takes "disabled".
    for (int id : toolIDs)
        if (ToolPictureButton* button = toolMap.GetToolButtonFromToolID(id))
            button->SetDisabled(!enabled);
}

void LuaBackedToolsTab::ButtonChanged(UI_ControlChangedMessage*)
{
    const int active = GetActiveToolID();
    // L is null until a function has been registered, so a tab without one stops here.
    if (!L || !toolChangedRef || !core::IsOpen(token))
        return;
    // Held for the call, unless nobody holds it yet (or any more).
    const boost::intrusive_ptr<const orvui::ui::UI_Node> hold(GetRefCount() > 0 ? this : nullptr);
    // The struct carries a copy of the reference, as the function may register a successor while
    // it runs and so change toolChangedRef.
    ToolChangedCall c{toolChangedRef, active, this};
    core::ProtectedCall(L, toolChangedJob, &c);
}

namespace detail {

// The method table is private to this file; code elsewhere gets the metatable set up through this
// function.
void ensureToolBarMetatable(lua_State* L)
{
    utility::RegisterMethodMetatable(L, kToolBarMetatableName, kToolBarMethods, "Cannot grow stack for tool bars");
}

}  // namespace detail

}  // namespace orvlua::workspace

extern "C" int luaopen_orvlua_orvToolBar(lua_State* L)
{
    using namespace orvlua::workspace;
    detail::ensureToolBarMetatable(L);
    luaL_register(L, kToolBarLibName, kNoFunctions); /* push library */
    // Relies on the operations being consecutive values from uiDraw to orientationChanged, each
    // with a name, since lua_setfield needs one. Each name becomes a field holding itself as a
    // string, so a script that misspells an operation reads nil.
    for (int op = TabPanelProxy::uiDraw; op <= TabPanelProxy::orientationChanged; ++op) {
        const char* name = BindableOperationName(op);
        lua_pushstring(L, name);
        lua_setfield(L, -2, name);
    }
    orvlua::core::GetStateToken(L);  // notes the main thread
    return 1;
}
