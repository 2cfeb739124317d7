// The tools tab of tool-bar kinds that scripts register: a framework tools
// tab whose tool buttons a script adds one by one and whose tool changes go
// to one Lua function, with the tool-changed handle as its second argument.
// Also the module "orvToolBar" (tool-bar handles, "orvlua.orvToolBar").
//
// The tab exists only as the base of LuaBackedTabPanel<LuaBackedToolsTab>.
// Its buttons call it back through a link that the tab cuts when it dies, so
// a button that outlives the tab (held by a script) calls nothing. The
// tool-changed function's reference is released when it is replaced and when
// the tab is destroyed.
#ifndef ORVLUA_CORE_LUABACKEDTOOLSTAB_H
#define ORVLUA_CORE_LUABACKEDTOOLSTAB_H

#include <memory>
#include <vector>

#include <lua.hpp>

#include "orvlua/core/HostCalls.h"
#include "outside/host/orvworkspace.h"

namespace orvlua::workspace {

class LuaBackedToolsTab : public orvworkspace::sharedui::ToolsTab {
public:
    LuaBackedToolsTab(orvworkspace::workspace::Workspace* workspace, orvworkspace::workspace::WorkspaceFrame* frame,
                      bool flag, const orvcore::UTF8String& typeName, const orvcore::UTF16String& displayName,
                      orvworkspace::workspace::OSEventHook* hook);
    ~LuaBackedToolsTab() override;

    void AddTool(int id, const orvcore::UTF16String& name, const orvcore::UTF8String& resourceName);
    // Takes over ref, releasing an earlier registration's.
    void RegisterToolChangedCallback(lua_State* L, int ref);
    // Unknown identifiers change nothing.
    void EnableTool(int id);
    void DisableTool(int id);
    void SelectTool(int id);
    void SetAllToolsEnabled(bool enabled);
    // The change handler of every tool button.
    void ButtonChanged(orvui::controls::UI_ControlChangedMessage* message);

    const std::vector<int>& GetToolIDs() const { return toolIDs; }

private:
    orvworkspace::sharedui::ToolMap toolMap;
    std::vector<int> toolIDs;
    lua_State* L = nullptr;
    int toolChangedRef = 0;
    core::StateToken token;
    std::shared_ptr<LuaBackedToolsTab*> self;  // the buttons' link back; null when the tab dies
};

}  // namespace orvlua::workspace

extern "C" int luaopen_orvlua_orvToolBar(lua_State* L);

#endif
