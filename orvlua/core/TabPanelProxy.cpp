/*
 * Lets scripts hold workspace panels without owning them. A script's method call checks the
 * handle's metatable, reads its arguments, then finds the panel through the record and runs the
 * host call under luaguard, raising any failure as a Lua error afterwards. Records live in Lua
 * userdata and are also listed by panel identifier in one process-wide map: pushHandle adds them,
 * PanelDestroyed clears them when the panel dies, and gcHandle takes them off before Lua frees the
 * memory.
 */
#include "orvlua/core/TabPanelProxy.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "luaguard/LuaGuard.h"
#include "orvlua/controls/LuaControlWrapperFactory.h"
#include "orvlua/core/DrawbotValues.h"
#include "orvlua/core/HostCalls.h"
#include "orvlua/core/LuaBackedTabPanel.h"
#include "orvlua/core/LuaBackedToolsTab.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/ScriptIntegers.h"

namespace orvlua::workspace {

const char* const kTabPanelMetatableName = "orvlua.orvTabPanel";
const char* const kToolBarMetatableName = "orvlua.orvToolBar";

namespace {

const char* const kTabPanelLibName = "orvTabPanel";
const luaL_Reg kNoFunctions[] = {{nullptr, nullptr}};

// Indexed by eBindableOperations, so the order must follow the enum: cmdHandler is 5 and its name
// sits in slot 5. Slot 0 is null because 0 stands for "no such operation".
const char* const kOperationNames[] = {nullptr,         "uiDraw",     "uiSizeChanged", "uiMouseEvent",
                                       "cmdEnablement", "cmdHandler", "tabDestroyed",  "orientationChanged"};

// Every live handle record by panel identifier.
using HandleList = std::unordered_multimap<unsigned, TabPanelProxy*>;

// A multimap, since one panel can have several handles at once. The pointers are userdata
// addresses, which stay fixed until Lua collects the object.
HandleList& Handles()
{
    static HandleList handles;
    return handles;
}

// Without a workspace the lookup by identifier ends too, so a later panel with the same number is
// not mistaken for this one. The identifier itself stays, because unlist needs it to find the
// record.
void clear(TabPanelProxy* p)
{
    p->workspace = nullptr;
    p->tabPanel = nullptr;
    p->toolsTab = nullptr;
}

// Handles of one panel share a key, so the entry is picked by its pointer. A record that is not
// listed changes nothing, which lets gcHandle run repeatedly.
void unlist(TabPanelProxy* p) noexcept
{
    auto range = Handles().equal_range(p->tabPanelID);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == p) {
            Handles().erase(it);
            return;
        }
}

// Pushes a new handle with the metatable of that name, filled from init and
// listed. An unlisted handle (no memory for the list) starts cleared, since
// nothing would clear it when its panel dies.
TabPanelProxy* pushHandle(lua_State* L, const char* metatable, const TabPanelProxy& init)
{
    if (std::strcmp(metatable, kToolBarMetatableName) == 0)
        detail::ensureToolBarMetatable(L);
    else
        detail::ensureTabPanelMetatable(L);
    // Calls that can raise a Lua error come before the listing, so an error cannot leave the map
    // pointing at a userdata that was never handed out.
    auto* p = static_cast<TabPanelProxy*>(lua_newuserdata(L, sizeof(TabPanelProxy))); /* push handle */
    *p = init;
    clear(p);                                      // until listed
    lua_getfield(L, LUA_REGISTRYINDEX, metatable); /* push metatable */
    lua_setmetatable(L, -2);                       /* pop metatable */
    try {
        Handles().emplace(p->tabPanelID, p);
        *p = init;
    } catch (...) {
    }
    return p;
}

// Reads the panel at once, so panel must not be null. The tools-tab flag stays false even if the
// panel happens to be one, and GetAsToolbar then gives nothing.
TabPanelProxy fromTab(TabPanel* panel)
{
    return TabPanelProxy{panel->GetID(), panel->GetWorkspace(), panel, nullptr, false};
}

TabPanelProxy fromToolsTab(LuaBackedToolsTab* tab)
{
    return TabPanelProxy{tab->GetID(), tab->GetWorkspace(), tab, tab, true};
}

// Builders run under lua_pcall (luaguard::callProtected), given a pointer.
int pushStringJob(lua_State* L)
{
    const auto* s = static_cast<const std::string*>(lua_touserdata(L, 1));
    lua_pushlstring(L, s->data(), s->size());
    return 1;
}

// Runs fn on the handle's panel under the guard; raises a host failure.
template <class Fn>
int withLuaBacked(lua_State* L, TabPanelProxy* h, Fn&& fn)
{
    // Callers check their arguments before coming here, so an argument error is not raised inside
    // the guard. The Failure carries a host exception out of the guarded block, and it becomes a
    // Lua error only after that block has ended.
    luaguard::Failure f;
    luaguard::guarded([&] { fn(h); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

// Handle methods.

int tabToString(lua_State* L)
{
    TabPanelProxy* h = GetTabPanelProxy(L, 1);
    lua_pushfstring(L, "orvTabPanel(%p)", static_cast<void*>(h->GetTabPanelInWorkspace()));
    return 1;
}

// Reads only the record, so it still answers after the panel is gone.
int tabGetID(lua_State* L)
{
    lua_pushinteger(L, static_cast<lua_Integer>(GetTabPanelProxy(L, 1)->tabPanelID));
    return 1;
}

int tabGetName(lua_State* L)
{
    TabPanelProxy* h = GetTabPanelProxy(L, 1);
    // Pushed before the guard because creating the function can itself raise a memory error. If
    // the panel is gone it simply stays on the stack, and Lua drops it since no result is
    // returned.
    lua_pushcfunction(L, pushStringJob); /* push builder */
    bool found = false;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            TabPanel* panel = h->GetTabPanelInWorkspace();
            if (!panel)
                return;
            found = true;
            const std::string name = orvcore::utility::ToStdString(panel->GetName());
            // The copy into Lua runs protected: a memory error then ends up in f instead of
            // jumping over the destructor of name.
            luaguard::callProtected(L, &name, f); /* builder -> name */
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    return found ? 1 : 0;
}

int tabCanBind(lua_State* L)
{
    lua_pushboolean(L, GetTabPanelProxy(L, 1)->CanBindORVOperation());
    return 1;
}

int tabBind(lua_State* L)
{
    TabPanelProxy* h = GetTabPanelProxy(L, 1);
    const int op = BindableOperationFromName(luaL_checkstring(L, 2));
    // An unknown name answers false before the third argument is looked at. The comparison is
    // case-sensitive: "uiDraw" gives 1, "uidraw" gives 0.
    if (op == 0) {
        lua_pushboolean(L, false);
        return 1;
    }
    luaL_checktype(L, 3, LUA_TFUNCTION);
    lua_pushvalue(L, 3);
    // The registry reference keeps the function alive. It passes to the panel when the binding
    // succeeds; a refusal or an exception leaves bound false, and it is released before the
    // failure is raised, as raising does not come back.
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX); /* pop function */
    bool bound = false;
    luaguard::Failure f;
    luaguard::guarded([&] { bound = h->BindORVOperation(static_cast<TabPanelProxy::eBindableOperations>(op), ref); },
                      f);
    if (!bound)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);  // refused: nothing holds it
    if (f.failed)
        return luaguard::raise(L, f);
    lua_pushboolean(L, bound);
    return 1;
}

int tabGetAsNode(lua_State* L)
{
    TabPanelProxy* h = GetTabPanelProxy(L, 1);
    lua_pushcfunction(L, orvlua::ui::PushWrapperOrNilJob); /* push builder */
    bool found = false;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            TabPanel* panel = h->GetTabPanelInWorkspace();
            // A panel nobody holds is dying (its destruction is under way):
            // a wrapper's reference would delete it a second time.
            if (!panel || panel->GetRefCount() == 0)
                return;
            found = true;
            const orvlua::ui::NodeP node(panel);
            luaguard::callProtected(L, &node, f); /* builder -> wrapper or nil */
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    // found is tested first: without a panel the top of the stack is still the builder function,
    // not nil.
    if (!found || lua_isnil(L, -1))
        return 0;
    return 1;
}

int tabInvalidate(lua_State* L)
{
    // Works for any panel that is found, Lua-backed or not, because it asks for the panel itself
    // and not for its Lua-backed side.
    return withLuaBacked(L, GetTabPanelProxy(L, 1), [](TabPanelProxy* h) {
        if (TabPanel* panel = h->GetTabPanelInWorkspace())
            panel->UI_Invalidate(nullptr, 0);
    });
}

int tabInstallTimer(lua_State* L)
{
    TabPanelProxy* h = GetTabPanelProxy(L, 1);
    const float interval = drawbot::ToFloat(luaL_checknumber(L, 2));
    luaL_checktype(L, 3, LUA_TFUNCTION);
    lua_pushvalue(L, 3);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX); /* pop function */
    int id = 0;
    luaguard::Failure f;
    luaguard::guarded([&] { id = h->InstallTimer(interval, ref); }, f);
    // An exception leaves id at 0 just as a refusal does, so one test covers both, and the
    // reference is released before any error is raised.
    if (id == 0)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);  // no timer holds it
    if (f.failed)
        return luaguard::raise(L, f);
    if (id == 0)
        return 0;
    lua_pushnumber(L, id);
    return 1;
}

int tabRemoveTimer(lua_State* L)
{
    TabPanelProxy* h = GetTabPanelProxy(L, 1);
    // An identifier no int holds names no timer: never wrapped onto one.
    const std::optional<int> id = utility::IntegerArgument<int>(L, 2);
    if (!id)
        return 0;
    return withLuaBacked(L, h, [id = *id](TabPanelProxy* p) { p->RemoveTimer(id); });
}

int tabGetAsToolbar(lua_State* L)
{
    TabPanelProxy* h = GetTabPanelProxy(L, 1);
    if (!h->isToolsTab || !h->GetToolsTab())
        return 0;
    // Makes a new tool-bar handle on each call, with its own record and its own entry in the list.
    return newToolsTabProxy(L, h->GetToolsTab());
}

int tabAllowTabless(lua_State* L)
{
    TabPanelProxy* h = GetTabPanelProxy(L, 1);
    // Lua truth applies: a missing argument or nil means false, and the number 0 means true.
    const bool allow = lua_toboolean(L, 2) != 0;
    return withLuaBacked(L, h, [allow](TabPanelProxy* p) { p->SetAllowTabless(allow); });
}

int tabAllowClose(lua_State* L)
{
    TabPanelProxy* h = GetTabPanelProxy(L, 1);
    const bool allow = lua_toboolean(L, 2) != 0;
    return withLuaBacked(L, h, [allow](TabPanelProxy* p) { p->SetAllowClose(allow); });
}

// Rounds halves upward, kept within the int range.
int roundToInt(float v)
{
    // 2.5 gives 3 and -2.5 gives -2. The sum is made in double because in float the value just
    // below 0.5 would round up to 1 when 0.5 is added.
    const double r = std::floor(static_cast<double>(v) + 0.5);
    // Casting a value outside the int range is undefined, so both ends are tested first; the
    // negated comparison is what catches NaN.
    if (!(r >= std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();  // also NaN
    if (r > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(r);
}

int tabAddSnapSize(lua_State* L)
{
    TabPanelProxy* h = GetTabPanelProxy(L, 1);
    drawbot::PointF32 point(0, 0);
    drawbot::GetPointF32FromLua(L, 2, point);
    const IntPoint size(roundToInt(point.x), roundToInt(point.y));
    // Capturing size by reference is fine because the lambda runs before withLuaBacked returns.
    return withLuaBacked(L, h, [&size](TabPanelProxy* p) { p->AddSnapSize(size); });
}

int tabClearSnapSizes(lua_State* L)
{
    return withLuaBacked(L, GetTabPanelProxy(L, 1), [](TabPanelProxy* p) { p->ClearSnapSizes(); });
}

const luaL_Reg kTabPanelMethods[] = {{"__gc", detail::gcHandle},
                                     {"__tostring", tabToString},
                                     {"GetID", tabGetID},
                                     {"GetName", tabGetName},
                                     {"canBindOrvOperations", tabCanBind},
                                     {"bindOrvOperation", tabBind},
                                     {"GetAsNode", tabGetAsNode},
                                     {"uiInvalidate", tabInvalidate},
                                     {"installTimer", tabInstallTimer},
                                     {"removeTimer", tabRemoveTimer},
                                     {"GetAsToolbar", tabGetAsToolbar},
                                     {"allowTabless", tabAllowTabless},
                                     {"allowClose", tabAllowClose},
                                     {"addSnapSize", tabAddSnapSize},
                                     {"clearSnapSizes", tabClearSnapSizes},
                                     {nullptr, nullptr}};

}  // namespace

// TabPanelProxy

LuaBackedToolsTab* TabPanelProxy::GetToolsTab() const
{
    // The lookup below is needed once gcHandle has dropped the pointers of a tools-tab handle.
    // Other handles stop here with null.
    if (toolsTab || !isToolsTab)
        return toolsTab;
    return dynamic_cast<LuaBackedToolsTab*>(GetTabPanelInWorkspace());
}

// Returns the direct pointer unchecked, so it relies on PanelDestroyed having cleared it in time.
// Exceptions from the lookup count as "not found", which is why tabToString and tabCanBind can
// call this without a guard.
TabPanel* TabPanelProxy::GetTabPanelInWorkspace() const
{
    if (tabPanel)
        return tabPanel;
    if (!workspace)
        return nullptr;
    try {
        return orvworkspace::workspace::WorkspaceUtils::FindTabFromTabPanelID(*workspace, tabPanelID);
    } catch (...) {
        return nullptr;
    }
}

// Null both for a panel that is gone and for one that is not Lua-backed; the methods below treat
// the two alike.
LuaBackedTabPanelBase* TabPanelProxy::GetLuaBacked() const
{
    return dynamic_cast<LuaBackedTabPanelBase*>(GetTabPanelInWorkspace());
}

// True means the panel has taken over ref; on false the caller still has to release it.
bool TabPanelProxy::BindORVOperation(eBindableOperations op, int ref) const
{
    LuaBackedTabPanelBase* panel = GetLuaBacked();
    return panel && panel->BindORVOperation(op, ref);
}

int TabPanelProxy::InstallTimer(float interval, int ref) const
{
    LuaBackedTabPanelBase* panel = GetLuaBacked();
    int id = 0;
    if (!panel || !panel->InstallTimer(interval, ref, id))
        return 0;
    return id;
}

// Like the setters below, does nothing when no Lua-backed panel is found, so a script gets no
// error for a closed panel.
void TabPanelProxy::RemoveTimer(int id) const
{
    if (LuaBackedTabPanelBase* panel = GetLuaBacked())
        panel->RemoveTimer(id);
}

void TabPanelProxy::SetAllowClose(bool allow) const
{
    if (LuaBackedTabPanelBase* panel = GetLuaBacked())
        panel->SetAllowClose(allow);
}

void TabPanelProxy::SetAllowTabless(bool allow) const
{
    if (LuaBackedTabPanelBase* panel = GetLuaBacked())
        panel->SetAllowTabless(allow);
}

void TabPanelProxy::AddSnapSize(const orvcore::geom::PointT<int>& size) const
{
    if (LuaBackedTabPanelBase* panel = GetLuaBacked())
        panel->AddSnapSize(size);
}

void TabPanelProxy::ClearSnapSizes() const
{
    if (LuaBackedTabPanelBase* panel = GetLuaBacked())
        panel->ClearSnapSizes();
}

// Clears the records but leaves them listed: each goes off the list in its own gcHandle. Only
// fields are written, so the range stays valid during the loop.
void TabPanelProxy::PanelDestroyed(unsigned id) noexcept
{
    auto range = Handles().equal_range(id);
    for (auto it = range.first; it != range.second; ++it)
        clear(it->second);
}

int BindableOperationFromName(const char* name)
{
    // Starts at uiDraw because slot 0 holds a null that strcmp must not receive.
    for (int op = TabPanelProxy::uiDraw; op <= TabPanelProxy::orientationChanged; ++op)
        if (std::strcmp(name, kOperationNames[op]) == 0)
            return op;
    return 0;
}

const char* BindableOperationName(int op)
{
    return op >= TabPanelProxy::uiDraw && op <= TabPanelProxy::orientationChanged ? kOperationNames[op] : nullptr;
}

// The record handed out lies inside the userdata, so it is valid only while Lua keeps that object
// alive. The result 1 lets a Lua C function return this call directly.
int newProxyFromTab(lua_State* L, TabPanel* panel, TabPanelProxy** out)
{
    TabPanelProxy* p = pushHandle(L, kTabPanelMetatableName, fromTab(panel));
    if (out)
        *out = p;
    return 1;
}

int newProxyFromToolsTab(lua_State* L, LuaBackedToolsTab* tab, TabPanelProxy** out)
{
    TabPanelProxy* p = pushHandle(L, kTabPanelMetatableName, fromToolsTab(tab));
    if (out)
        *out = p;
    return 1;
}

// Same record as newProxyFromToolsTab; only the metatable differs, and with it the methods a
// script can call.
int newToolsTabProxy(lua_State* L, LuaBackedToolsTab* tab, TabPanelProxy** out)
{
    TabPanelProxy* p = pushHandle(L, kToolBarMetatableName, fromToolsTab(tab));
    if (out)
        *out = p;
    return 1;
}

// A tool-bar handle is refused here although its record has the same layout, because the
// metatables are compared.
TabPanelProxy* GetTabPanelProxy(lua_State* L, int index)
{
    return static_cast<TabPanelProxy*>(luaL_checkudata(L, index, kTabPanelMetatableName));
}

TabPanelProxy* GetToolBarProxy(lua_State* L, int index)
{
    return static_cast<TabPanelProxy*>(luaL_checkudata(L, index, kToolBarMetatableName));
}

namespace detail {

void ensureTabPanelMetatable(lua_State* L)
{
    utility::RegisterMethodMetatable(L, kTabPanelMetatableName, kTabPanelMethods, "Cannot grow stack for tab panels");
}

int gcHandle(lua_State* L)
{
    // Tries the panel metatable first without an error, then the tool-bar one, whose check raises
    // the argument error for anything else.
    TabPanelProxy* p = static_cast<TabPanelProxy*>(utility::TestUserData(L, 1, kTabPanelMetatableName));
    if (!p)
        p = GetToolBarProxy(L, 1);
    // Off the list, nothing clears the direct pointers when the panel dies:
    // drop them, so a handle a script still reaches (it may call this by
    // hand) goes on by identifier and finds nothing once the panel is closed.
    unlist(p);
    p->tabPanel = nullptr;
    p->toolsTab = nullptr;
    return 0;
}

}  // namespace detail

int luaopen_orvluaTabpanel(lua_State* L)
{
    detail::ensureTabPanelMetatable(L);
    luaL_register(L, kTabPanelLibName, kNoFunctions); /* push library */
    for (int op = TabPanelProxy::uiDraw; op <= TabPanelProxy::orientationChanged; ++op) {
        // Each field holds its own name, so a script can pass orvTabPanel.uiDraw to
        // bindOrvOperation in place of the text "uiDraw".
        lua_pushstring(L, kOperationNames[op]);
        lua_setfield(L, -2, kOperationNames[op]);
    }
    core::GetStateToken(L);  // notes the main thread
    return 1;
}

}  // namespace orvlua::workspace
