// Workspace tab panels whose behaviour a script supplies. A panel forwards its
// drawing, size changes, mouse events, command queries, orientation changes,
// timers and its own destruction to Lua functions bound under fixed operation
// names through a tab-panel handle (TabPanelProxy.h); the script also sets
// whether the panel may close or go without a tab, and its snap sizes.
//
// Two instances: LuaBackedTabPanel<TabPanel>, a plain panel the script draws,
// and LuaBackedTabPanel<LuaBackedToolsTab>, a tool-bar tab that keeps the
// tools tab's own drawing, layout and snap sizes.
//
// The workspace owns a panel. The panel holds registry references of its
// functions and releases them when it is destroyed (after "tabDestroyed",
// the last Lua call it makes), then clears every handle scripts kept. Every
// call into Lua is protected and leaves the stack as it found it; a failing
// function counts as giving nothing. Once the state has closed nothing
// calls it.
#ifndef ORVLUA_CORE_LUABACKEDTABPANEL_H
#define ORVLUA_CORE_LUABACKEDTABPANEL_H

#include <map>
#include <vector>

#include <lua.hpp>

#include "orvlua/core/HostCalls.h"
#include "orvlua/core/LuaBackedToolsTab.h"
#include "orvlua/core/TabPanelProxy.h"
#include "outside/host/orvworkspace.h"
#include "outside/host/ulm.h"

namespace orvlua::workspace {

using IntPoint = orvcore::geom::PointT<int>;

// What a handle may ask of a Lua-backed panel.
class LuaBackedTabPanelBase {
public:
    // Takes over ref; an earlier binding of op is released. True.
    virtual bool BindORVOperation(TabPanelProxy::eBindableOperations op, int ref) = 0;
    // Installs a node timer calling ref; its identifier goes to id. True.
    virtual bool InstallTimer(float interval, int ref, int& id) = 0;
    virtual void RemoveTimer(int id) = 0;
    virtual void SetAllowClose(bool allow) = 0;
    virtual void SetAllowTabless(bool allow) = 0;
    virtual void AddSnapSize(const IntPoint& size) = 0;
    virtual void ClearSnapSizes() = 0;

protected:
    ~LuaBackedTabPanelBase() = default;
};

template <class T>
class LuaBackedTabPanel : public T, public LuaBackedTabPanelBase, public ::ulm::uisupport::CommandHandler {
public:
    LuaBackedTabPanel(lua_State* L, Workspace* workspace, orvworkspace::workspace::WorkspaceFrame* frame,
                      const orvcore::UTF8String& typeName, const orvcore::UTF16String& displayName);
    ~LuaBackedTabPanel() override;

    bool UI_SupportsDrawbot() const override { return true; }
    void UI_Draw(orvui::drawbot::Drawbot* drawbot) const override;
    bool UI_DoMouseEvent(orvui::ui::UI_Node* node, const orvui::ui::MouseEvent& event) override;
    bool UI_DoTimerNotify(int id) override;
    void UI_SizeChanged(const orvcore::geom::RectT<float>& rect) override;
    bool AllowClose() const override { return allowClose; }
    bool AllowTabless() const override { return allowTabless; }
    void NotifyOrientationChanged(bool vertical) override;
    void DoGetSnapSizes(std::vector<IntPoint>& sizes) const override;

    bool BindORVOperation(TabPanelProxy::eBindableOperations op, int ref) override;
    bool InstallTimer(float interval, int ref, int& id) override;
    void RemoveTimer(int id) override;
    void SetAllowClose(bool allow) override { allowClose = allow; }
    void SetAllowTabless(bool allow) override { allowTabless = allow; }
    void AddSnapSize(const IntPoint& size) override { snapSizes.push_back(size); }
    void ClearSnapSizes() override { snapSizes.clear(); }

protected:
    bool DoHandleCommand(int command) override;
    bool DoCommandEnabled(int command, bool& enabled, bool& checked, orvcore::UTF16String& text) override;

private:
    // The bound function's reference, 0 when op is not bound.
    int Bound(TabPanelProxy::eBindableOperations op) const;

    bool allowClose = true;
    bool allowTabless = false;
    std::map<int, int> operations;  // operation -> registry reference
    std::map<int, int> timers;      // timer identifier -> registry reference
    std::vector<IntPoint> snapSizes;
    lua_State* L;
    core::StateToken token;
};

// The two instances build their framework parts differently.
template <>
LuaBackedTabPanel<TabPanel>::LuaBackedTabPanel(lua_State* L, Workspace* workspace,
                                               orvworkspace::workspace::WorkspaceFrame* frame,
                                               const orvcore::UTF8String& typeName,
                                               const orvcore::UTF16String& displayName);
template <>
LuaBackedTabPanel<LuaBackedToolsTab>::LuaBackedTabPanel(lua_State* L, Workspace* workspace,
                                                        orvworkspace::workspace::WorkspaceFrame* frame,
                                                        const orvcore::UTF8String& typeName,
                                                        const orvcore::UTF16String& displayName);

extern template class LuaBackedTabPanel<TabPanel>;
extern template class LuaBackedTabPanel<LuaBackedToolsTab>;

}  // namespace orvlua::workspace

#endif
