// Handles through which scripts reach workspace tab panels, and the module
// "orvTabPanel" that publishes their metatable ("orvlua.orvTabPanel") and the
// names of the operations a script can bind.
//
// A handle never owns its panel. It remembers the panel's identifier and
// workspace, and a direct pointer only while the library knows the panel is
// alive; without one it looks the panel up by identifier at each use, so a
// closed panel is simply not found. Every live handle is listed by panel
// identifier; when a Lua-backed panel is destroyed (PanelDestroyed) each of
// its handles is cleared (workspace, panel and tools tab), so a handle a
// script kept gives no result afterwards, whatever pointer it carried.
//
// Runs on the thread of the Lua state only; the list is not locked.
#ifndef ORVLUA_CORE_TABPANELPROXY_H
#define ORVLUA_CORE_TABPANELPROXY_H

#include <lua.hpp>

#include "outside/host/orvworkspace.h"

namespace orvlua::workspace {

using orvworkspace::workspace::TabPanel;
using orvworkspace::workspace::Workspace;

class LuaBackedTabPanelBase;
class LuaBackedToolsTab;

extern const char* const kTabPanelMetatableName;  // "orvlua.orvTabPanel"
extern const char* const kToolBarMetatableName;   // "orvlua.orvToolBar"

// The record kept directly in a handle's userdata.
struct TabPanelProxy {
    enum eBindableOperations {
        uiDraw = 1,
        uiSizeChanged = 2,
        uiMouseEvent = 3,
        cmdEnablement = 4,
        cmdHandler = 5,
        tabDestroyed = 6,
        orientationChanged = 7,
    };

    unsigned tabPanelID;
    Workspace* workspace;         // null once the panel was destroyed
    TabPanel* tabPanel;           // direct pointer, or null: look up by identifier
    LuaBackedToolsTab* toolsTab;  // set for a handle made from a tool-bar tab
    bool isToolsTab;

    // The panel: the direct pointer, else the workspace's panel of the
    // identifier; null when gone.
    TabPanel* GetTabPanelInWorkspace() const;
    // The tools tab: the direct pointer, else (for a handle made from a
    // tools tab) the panel of the identifier when it is one; null when gone.
    LuaBackedToolsTab* GetToolsTab() const;
    // The panel found now, when it is Lua-backed.
    LuaBackedTabPanelBase* GetLuaBacked() const;
    bool CanBindORVOperation() const { return GetLuaBacked() != nullptr; }
    bool BindORVOperation(eBindableOperations op, int ref) const;
    // The new timer's identifier, 0 when there is no Lua-backed panel.
    int InstallTimer(float interval, int ref) const;
    void RemoveTimer(int id) const;
    void SetAllowClose(bool allow) const;
    void SetAllowTabless(bool allow) const;
    void AddSnapSize(const orvcore::geom::PointT<int>& size) const;
    void ClearSnapSizes() const;

    // Clears every live handle of the panel with that identifier. Never
    // raises or throws.
    static void PanelDestroyed(unsigned id) noexcept;
};

// The operation named, or 0 for a name that is none of the seven.
int BindableOperationFromName(const char* name);
// The name of an operation (1 to 7); null for any other value.
const char* BindableOperationName(int op);

// Handle factories: each pushes one new userdata (a Lua memory error raises
// before anything is listed) and hands back its record through out when not
// null. From a panel: pointer set, no tools tab. From a tools tab: panel and
// tools tab both the tab, with tool-bar access through "GetAsToolbar". The
// third makes a tool-bar handle (metatable "orvlua.orvToolBar").
int newProxyFromTab(lua_State* L, TabPanel* panel, TabPanelProxy** out = nullptr);
int newProxyFromToolsTab(lua_State* L, LuaBackedToolsTab* tab, TabPanelProxy** out = nullptr);
int newToolsTabProxy(lua_State* L, LuaBackedToolsTab* tab, TabPanelProxy** out = nullptr);

// The handle at index (checked by metatable name: the standard argument
// error for any other value).
TabPanelProxy* GetTabPanelProxy(lua_State* L, int index);
// The tool-bar handle at index, checked the same way.
TabPanelProxy* GetToolBarProxy(lua_State* L, int index);

// Registers the metatable "orvlua.orvTabPanel" and the library "orvTabPanel"
// (the operation names as string fields); leaves the library on the stack
// and returns 1.
int luaopen_orvluaTabpanel(lua_State* L);

namespace detail {
// Make sure the metatable of handles, and of tool-bar handles (defined with
// the tool-bar methods in LuaBackedToolsTab.cpp), exist. Stack: unchanged.
void ensureTabPanelMetatable(lua_State* L);
void ensureToolBarMetatable(lua_State* L);
// "__gc" of both kinds of handle: takes the record off the list and clears
// its direct pointers; the handle then answers by identifier. Idempotent.
int gcHandle(lua_State* L);
}  // namespace detail

}  // namespace orvlua::workspace

#endif
