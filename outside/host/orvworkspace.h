// Stand-in of the host's workspace framework (orvworkspace): the workspace
// with its main top-level window, tab creators and tab panels, the
// workspace utilities, the tools tab with its tool buttons, and the console
// panel.
//
// Promises: the workspace owns its creators and its panels; each panel gets a
// unique identifier that is never reused in the process. A closed panel is
// gone from every look-up at once, though a node reference held elsewhere
// keeps the object itself alive. The workspace draws with its own canvas
// (orvhost::Canvas), which is also where its drawing supplier comes from.
#ifndef OUTSIDE_HOST_ORVWORKSPACE_H
#define OUTSIDE_HOST_ORVWORKSPACE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_ui.h"
#include "outside/host/orvui_utility.h"

namespace orvworkspace {
namespace workspace {

using orvcore::UTF16String;
using orvcore::UTF8String;

class Workspace;
class WorkspaceFrame {};
class WorkspaceManager {};
struct OSEventHook {};

// Layout insertion types 0 to 3 (left, top, right, bottom docks).
class TopLevelWindow : public orvui::ui::OS_Window {
public:
    explicit TopLevelWindow(const orvui::drawbot::SupplierInterface* supplier) : OS_Window(supplier) {}
    ORVHOST_CLASS_NAME(TopLevelWindow)
    bool HasStaticElement(int layoutInsertionType) const;
    void SetStaticElement(int layoutInsertionType, bool present);
    orvcore::geom::RectT<int> GetBounds() const { return UI_GetGlobalStructureRect(); }

private:
    bool mStatic[4] = {false, false, false, false};
};

class TabPanel : public orvui::ui::OS_View {
public:
    TabPanel(Workspace* workspace, WorkspaceFrame* frame, bool flag, const UTF8String& typeName,
             const UTF16String& displayName, OSEventHook* hook, bool drawbot);
    ORVHOST_CLASS_NAME(TabPanel)
    unsigned GetID() const { return mID; }
    Workspace* GetWorkspace() const { return mWorkspace; }
    WorkspaceFrame* GetFrame() const { return mFrame; }
    UTF16String GetName() const { return mName; }
    const UTF8String& GetTypeName() const { return mType; }
    virtual bool AllowClose() const { return true; }
    virtual bool AllowTabless() const { return false; }
    virtual void NotifyOrientationChanged(bool vertical);
    virtual void DoGetSnapSizes(std::vector<orvcore::geom::PointT<int>>& sizes) const;
    bool UI_SupportsDrawbot() const override { return true; }
    // Paints the theme's tab background, then the children.
    void UI_Draw(orvui::drawbot::Drawbot* drawbot) const override;

private:
    unsigned mID;
    Workspace* mWorkspace;
    WorkspaceFrame* mFrame;
    UTF8String mType;
    UTF16String mName;
};

class TabCreator {
public:
    explicit TabCreator(const UTF8String& typeName) : mType(typeName) {}
    virtual ~TabCreator() = default;
    const UTF8String& GetTypeName() const { return mType; }
    virtual TabPanel* CreateTabPanel(Workspace* workspace, WorkspaceFrame* frame) const = 0;
    virtual bool HideWhenClosed() const { return false; }
    virtual bool ObliterateWhenClosed() const { return false; }
    virtual bool SaveStateWhenObliterated() const { return false; }

private:
    UTF8String mType;
};

class Workspace {
public:
    Workspace();
    virtual ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Null when the workspace has none (the test side can remove it).
    TopLevelWindow* GetMainTopLevelWindow() const { return mMainWindow.get(); }
    void SetMainTopLevelWindow(const boost::intrusive_ptr<TopLevelWindow>& window) { mMainWindow = window; }
    virtual const orvui::drawbot::SupplierInterface* GetSupplier() const { return mCanvas.GetSupplier(); }
    orvhost::Canvas& GetCanvas() { return mCanvas; }

    // Takes ownership; a creator of the same type is replaced.
    void RegisterTabCreator(TabCreator* creator);
    void UnregisterTabCreator(const UTF8String& typeName);
    TabCreator* FindCreator(const UTF8String& typeName) const;
    std::size_t GetCreatorCount() const { return mCreators.size(); }

    // A new panel from the type's creator, shown; null without a creator or
    // when the creator makes none.
    TabPanel* CreateTab(const UTF8String& typeName);
    // Removes and releases the panel.
    void CloseTab(TabPanel* panel);
    void SetTabShown(TabPanel* panel, bool shown);
    bool IsTabShown(const TabPanel* panel) const;
    std::vector<TabPanel*> GetTabs() const;
    WorkspaceFrame* GetDefaultFrame() { return &mFrame; }
    // Draws every shown panel into the canvas, each at its frame.
    void DrawTabs();

private:
    orvhost::Canvas mCanvas;
    boost::intrusive_ptr<TopLevelWindow> mMainWindow;
    std::map<UTF8String, std::unique_ptr<TabCreator>> mCreators;
    std::vector<boost::intrusive_ptr<TabPanel>> mPanels;
    WorkspaceFrame mFrame;
};

class WorkspaceUtils {
public:
    // The first panel of the type, shown; created when there is none.
    static TabPanel* CreateOrReanimateTab(Workspace& workspace, const UTF8String& typeName);
    // Shows a hidden panel of the type, hides a shown one, creates a missing one.
    static void ToggleTabState(Workspace& workspace, const UTF8String& typeName, bool flag);
    static void ToggleToolbarTabState(Workspace& workspace, const UTF8String& typeName);
    // Whether a panel of the type is shown; `exists` tells whether there is one at all.
    static bool TabIsShown(Workspace& workspace, const UTF8String& typeName, bool& exists);
    static TabPanel* FindTabFromTabPanelID(Workspace& workspace, unsigned id);
    static TabPanel* FindFirstTabOfType(Workspace& workspace, const UTF8String& typeName, int* index);
};

}  // namespace workspace

namespace sharedui {

using orvcore::UTF16String;
using orvcore::UTF8String;

class ConsolePanel {
public:
    // Null until the test side creates the panel.
    static ConsolePanel* GetInstance();
    static ConsolePanel* Create();
    static void Destroy();
    ConsolePanel& Out() { return *this; }
    void PostBuffer(const char* bytes, std::size_t length) { mPosts.emplace_back(bytes, length); }
    void PostBuffer(const std::string& text) { mPosts.push_back(text); }
    const std::vector<std::string>& GetPosts() const { return mPosts; }
    std::string GetText() const;

private:
    std::vector<std::string> mPosts;
};

class Tool : public orvcore::utility::RefCountedObject {
public:
    Tool(int id, const UTF16String& name, const UTF8String& resourceName)
        : mID(id), mName(name), mResource(resourceName)
    {
    }
    int GetID() const { return mID; }
    const UTF16String& GetName() const { return mName; }
    const UTF8String& GetResourceName() const { return mResource; }

private:
    int mID;
    UTF16String mName;
    UTF8String mResource;
};

class ToolsTab;

class ToolPictureButton : public orvui::controls::UI_PictureButton {
public:
    ToolPictureButton(int id, const boost::intrusive_ptr<Tool>& tool, const orvui::utility::ResourceManager* resources,
                      const orvui::utility::DrawbotImageResourceCache* images, bool flag);
    ORVHOST_CLASS_NAME(ToolPictureButton)
    int GetToolID() const { return mID; }
    const boost::intrusive_ptr<Tool>& GetTool() const { return mTool; }
    // Makes this the tab's active tool and sends the changed message.
    void ActivateButton();

protected:
    void Clicked() override;

private:
    friend class ToolMap;
    int mID;
    boost::intrusive_ptr<Tool> mTool;
    ToolsTab* mTab = nullptr;
};

class ToolMap {
public:
    ToolPictureButton* GetToolButtonFromToolID(int id) const;
    // The button joins the map and the tab (a second button of an identifier
    // replaces the first in the map).
    void AddButtonToToolTab(ToolsTab* tab, const boost::intrusive_ptr<ToolPictureButton>& button);

private:
    std::map<int, boost::intrusive_ptr<ToolPictureButton>> mButtons;
};

// A tab of tool buttons laid out in a row of 32 by 32 cells.
class ToolsTab : public workspace::TabPanel {
public:
    ToolsTab(workspace::WorkspaceManager* manager, workspace::Workspace* workspace, workspace::WorkspaceFrame* frame,
             bool flag, const UTF8String& typeName, const UTF16String& displayName, workspace::OSEventHook* hook,
             bool drawbot, orvui::controls::UI_ControlView* controlView);
    ORVHOST_CLASS_NAME(ToolsTab)
    void AddSeparator();
    int GetSeparatorCount() const { return mSeparators; }
    int GetActiveToolID() const { return mActive; }
    int GetPreviouslyActiveToolID() const { return mPrevious; }
    void SetWorkspacePopupWidth(int width) { mPopupWidth = width; }
    int GetWorkSpacePopupWidth() const { return mPopupWidth; }
    void AddToolButton(const boost::intrusive_ptr<ToolPictureButton>& button);
    // The active tool changes (its button on, the others off).
    void SetActiveTool(int id);
    void DoGetSnapSizes(std::vector<orvcore::geom::PointT<int>>& sizes) const override;
    void UI_Draw(orvui::drawbot::Drawbot* drawbot) const override;
    void UI_SizeChanged(const orvcore::geom::RectT<float>& rect) override;

private:
    void Layout();
    int mActive = 0;
    int mPrevious = 0;
    int mPopupWidth = 200;
    int mSeparators = 0;
};

}  // namespace sharedui
}  // namespace orvworkspace

#endif
