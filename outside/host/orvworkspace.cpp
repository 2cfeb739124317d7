/*
 * Runs tabs from creation to drawing and closing, plus the tool buttons and console that go with
 * them. A type name picks a creator, whose panel joins the workspace's reference-counted list;
 * look-ups, toggling and drawing all work from that list. Tool buttons report to the tab that the
 * tool map gave them, and the tab then sets the on or off value of its buttons. Raw panel pointers
 * handed out carry no ownership.
 */
#include "outside/host/orvworkspace.h"

#include <algorithm>
#include <atomic>

#include "outside/host/ulm.h"

namespace orvworkspace {
namespace workspace {

namespace {
// Starts at 1, so a look-up of 0 finds no panel unless the counter wraps. Being atomic, it gives
// distinct values even to panels made on different threads.
std::atomic<unsigned> sNextPanelID{1};
}

bool TopLevelWindow::HasStaticElement(int type) const
{
    // The range test must come before the index: a type outside 0 to 3 reads as absent here and is
    // ignored by the setter.
    return type >= 0 && type < 4 && mStatic[type];
}

void TopLevelWindow::SetStaticElement(int type, bool present)
{
    if (type >= 0 && type < 4)
        mStatic[type] = present;
}

TabPanel::TabPanel(Workspace* workspace, WorkspaceFrame* frame, bool, const UTF8String& typeName,
                   const UTF16String& displayName, OSEventHook*, bool)
    : mID(sNextPanelID++), mWorkspace(workspace), mFrame(frame), mType(typeName), mName(displayName)
{
}

void TabPanel::NotifyOrientationChanged(bool vertical)
{
    Record("NotifyOrientationChanged", vertical);
}

void TabPanel::DoGetSnapSizes(std::vector<orvcore::geom::PointT<int>>&) const {}

void TabPanel::UI_Draw(orvui::drawbot::Drawbot* drawbot) const
{
    if (drawbot && drawbot->GetSurface())
        drawbot->GetSurface()->PaintRect(UI_GetLocalRectF(false), orvui::ui::GetColor(277));
    OS_View::UI_Draw(drawbot);
}

// The window's supplier comes from the canvas, so mCanvas must stay declared before mMainWindow.
Workspace::Workspace() : mCanvas(1024, 768), mMainWindow(new TopLevelWindow(mCanvas.GetSupplier()))
{
    mMainWindow->UI_SetGlobalStructureRect(orvcore::geom::RectT<int>(0, 22, 1024, 746));
    // Calls logged during this set-up are dropped, so the log starts empty for users of the
    // workspace.
    mMainWindow->ClearCallLog();
}

Workspace::~Workspace()
{
    // One panel at a time, each gone from the look-ups before it dies: a
    // dying panel may call code that looks panels up.
    while (!mPanels.empty()) {
        // This reference keeps the panel alive past pop_back and drops at the end of the pass. The
        // emptiness test runs again each time, so a panel added meanwhile is released too.
        boost::intrusive_ptr<TabPanel> dying = mPanels.back();
        mPanels.pop_back();
    }
    mCreators.clear();
}

void Workspace::RegisterTabCreator(TabCreator* creator)
{
    if (creator)
        mCreators[creator->GetTypeName()].reset(creator);
}

void Workspace::UnregisterTabCreator(const UTF8String& typeName)
{
    mCreators.erase(typeName);
}

TabCreator* Workspace::FindCreator(const UTF8String& typeName) const
{
    auto it = mCreators.find(typeName);
    return it == mCreators.end() ? nullptr : it->second.get();
}

TabPanel* Workspace::CreateTab(const UTF8String& typeName)
{
    TabCreator* creator = FindCreator(typeName);
    if (!creator)
        return nullptr;
    boost::intrusive_ptr<TabPanel> panel(creator->CreateTabPanel(this, &mFrame));
    if (!panel)
        return nullptr;
    // The panel is listed before it is sized and shown, so code run by those calls can already
    // find it. The list's reference keeps it alive after this function returns.
    mPanels.push_back(panel);
    if (panel->UI_GetLocalRectF(false).IsEmpty())
        panel->UI_SetLocalRectF(orvcore::geom::RectT<float>(0, 0, 300, 200));
    panel->UI_Show(true);
    return panel.get();
}

void Workspace::CloseTab(TabPanel* panel)
{
    // Compares addresses without dereferencing the argument, so null or an already closed panel
    // simply matches nothing.
    auto it = std::find_if(mPanels.begin(), mPanels.end(), [panel](const auto& p) { return p.get() == panel; });
    if (it == mPanels.end())
        return;
    // Holds the panel until the function returns, so that its destructor can't run in the middle
    // of the erase.
    boost::intrusive_ptr<TabPanel> dying = *it;
    mPanels.erase(it);
}

void Workspace::SetTabShown(TabPanel* panel, bool shown)
{
    if (panel)
        panel->UI_Show(shown);
}

bool Workspace::IsTabShown(const TabPanel* panel) const
{
    return panel && panel->UI_IsShown();
}

// A snapshot in creation order: later changes to the list don't disturb it, but its pointers hold
// no references and dangle once a panel is destroyed.
std::vector<TabPanel*> Workspace::GetTabs() const
{
    std::vector<TabPanel*> out;
    for (const auto& p : mPanels)
        out.push_back(p.get());
    return out;
}

void Workspace::DrawTabs()
{
    // The copy holds references, so a panel that opens or closes tabs while drawing neither breaks
    // the loop nor dies during it.
    auto panels = mPanels;
    for (const auto& p : panels) {
        if (!p->UI_IsShown())
            continue;
        auto* surface = mCanvas.GetSurface();
        // Saving and restoring the state around each panel keeps its offset from adding to the
        // next one's.
        surface->PushStateStack();
        orvcore::geom::MatrixT<float> m;
        auto frame = p->UI_GetLocalRectF(true);
        // The third row holds the translation: a frame at left 40, top 10 stores 40 and 10 here.
        m(2, 0) = frame.left;
        m(2, 1) = frame.top;
        surface->Transform(m);
        p->DispatchDraw(mCanvas.GetDrawbot());
        surface->PopStateStack();
    }
}

TabPanel* WorkspaceUtils::CreateOrReanimateTab(Workspace& workspace, const UTF8String& typeName)
{
    if (TabPanel* p = FindFirstTabOfType(workspace, typeName, nullptr)) {
        workspace.SetTabShown(p, true);
        return p;
    }
    return workspace.CreateTab(typeName);
}

// Only the first panel of the type is toggled; further panels of that type keep their state.
void WorkspaceUtils::ToggleTabState(Workspace& workspace, const UTF8String& typeName, bool)
{
    if (TabPanel* p = FindFirstTabOfType(workspace, typeName, nullptr))
        workspace.SetTabShown(p, !workspace.IsTabShown(p));
    else
        workspace.CreateTab(typeName);
}

void WorkspaceUtils::ToggleToolbarTabState(Workspace& workspace, const UTF8String& typeName)
{
    ToggleTabState(workspace, typeName, false);
}

bool WorkspaceUtils::TabIsShown(Workspace& workspace, const UTF8String& typeName, bool& exists)
{
    TabPanel* p = FindFirstTabOfType(workspace, typeName, nullptr);
    exists = p != nullptr;
    return p && workspace.IsTabShown(p);
}

TabPanel* WorkspaceUtils::FindTabFromTabPanelID(Workspace& workspace, unsigned id)
{
    for (TabPanel* p : workspace.GetTabs())
        if (p->GetID() == id)
            return p;
    return nullptr;
}

// The index counts panels of every type: with types A, B, B, a search for B gives 1. It is left
// untouched when nothing matches.
TabPanel* WorkspaceUtils::FindFirstTabOfType(Workspace& workspace, const UTF8String& typeName, int* index)
{
    int i = 0;
    for (TabPanel* p : workspace.GetTabs()) {
        if (p->GetTypeName() == typeName) {
            if (index)
                *index = i;
            return p;
        }
        ++i;
    }
    return nullptr;
}

}  // namespace workspace

namespace sharedui {

namespace {
std::unique_ptr<ConsolePanel>& Console()
{
    static std::unique_ptr<ConsolePanel> console;
    return console;
}
}  // namespace

ConsolePanel* ConsolePanel::GetInstance()
{
    return Console().get();
}

ConsolePanel* ConsolePanel::Create()
{
    // Replaces and destroys an earlier console along with its posts, so pointers from previous
    // calls become invalid.
    Console() = std::make_unique<ConsolePanel>();
    return Console().get();
}

void ConsolePanel::Destroy()
{
    Console().reset();
}

std::string ConsolePanel::GetText() const
{
    std::string text;
    for (const auto& p : mPosts)
        text += p;
    return text;
}

ToolPictureButton::ToolPictureButton(int id, const boost::intrusive_ptr<Tool>& tool,
                                     const orvui::utility::ResourceManager*,
                                     const orvui::utility::DrawbotImageResourceCache*, bool)
    : mID(id), mTool(tool)
{
    if (tool)
        SetImageBaseName(tool->GetResourceName());
    ClearCallLog();
}

void ToolPictureButton::ActivateButton()
{
    if (mTab)
        mTab->SetActiveTool(mID);
    NotifyChanged();
}

// Selects the tool but, unlike ActivateButton, makes no NotifyChanged call of its own. Without a
// tab it does nothing.
void ToolPictureButton::Clicked()
{
    if (mTab)
        mTab->SetActiveTool(mID);
}

ToolPictureButton* ToolMap::GetToolButtonFromToolID(int id) const
{
    auto it = mButtons.find(id);
    return it == mButtons.end() ? nullptr : it->second.get();
}

void ToolMap::AddButtonToToolTab(ToolsTab* tab, const boost::intrusive_ptr<ToolPictureButton>& button)
{
    if (!button)
        return;
    // Only the map entry is replaced; an earlier button with this identifier isn't removed from
    // its tab here.
    mButtons[button->GetToolID()] = button;
    button->mTab = tab;
    if (tab)
        tab->AddToolButton(button);
}

ToolsTab::ToolsTab(workspace::WorkspaceManager*, workspace::Workspace* workspace, workspace::WorkspaceFrame* frame,
                   bool flag, const UTF8String& typeName, const UTF16String& displayName, workspace::OSEventHook* hook,
                   bool drawbot, orvui::controls::UI_ControlView*)
    : TabPanel(workspace, frame, flag, typeName, displayName, hook, drawbot)
{
}

void ToolsTab::AddSeparator()
{
    Record("AddSeparator");
    ++mSeparators;
}

void ToolsTab::AddToolButton(const boost::intrusive_ptr<ToolPictureButton>& button)
{
    ChildPushBack(button);
    Layout();
}

void ToolsTab::SetActiveTool(int id)
{
    // Choosing the active tool again keeps the previous one. From 0, choosing 5, 5, then 7 leaves
    // 7 active and 5 previous.
    if (id != mActive) {
        mPrevious = mActive;
        mActive = id;
    }
    // Runs even when the tool is unchanged, so a button added since then gets the right value.
    // Children that aren't tool buttons are skipped.
    for (auto it = ChildBegin(); it != ChildEnd(); ++it)
        if (auto* b = dynamic_cast<ToolPictureButton*>(it->get()))
            b->SetValue(b->GetToolID() == id ? orvui::controls::kButtonOn : orvui::controls::kButtonOff);
}

void ToolsTab::DoGetSnapSizes(std::vector<orvcore::geom::PointT<int>>& sizes) const
{
    // One row or one column of cells: three children give 96 by 32 and 32 by 96. An empty tab
    // still gets one cell, 32 by 32.
    int n = static_cast<int>(ChildSize());
    sizes.emplace_back(32 * std::max(1, n), 32);
    sizes.emplace_back(32, 32 * std::max(1, n));
}

void ToolsTab::UI_Draw(orvui::drawbot::Drawbot* drawbot) const
{
    if (drawbot && drawbot->GetSurface())
        drawbot->GetSurface()->PaintRect(UI_GetLocalRectF(false), orvui::ui::GetColor(295));
    // Calls OS_View directly, since TabPanel's version would paint its own background over this
    // one.
    OS_View::UI_Draw(drawbot);
}

void ToolsTab::UI_SizeChanged(const orvcore::geom::RectT<float>& rect)
{
    Layout();
    TabPanel::UI_SizeChanged(rect);
}

void ToolsTab::Layout()
{
    // Cells follow child order, so the third child starts at x 64. Separators are only counted and
    // take up no cell.
    float x = 0;
    for (auto it = ChildBegin(); it != ChildEnd(); ++it) {
        (*it)->UI_SetLocalRectF(orvcore::geom::RectT<float>(x, 0, 32, 32));
        x += 32;
    }
}

}  // namespace sharedui
}  // namespace orvworkspace
