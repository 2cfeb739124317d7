// Menus and pop-ups answered by the test: pop-up menus, the pop-up control,
// popups closing, window activation and monitors.
#include <gtest/gtest.h>

#include "outside/host/HostTest.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_utility.h"

using namespace orvui;
using boost::intrusive_ptr;
using orvcore::utility::UTF8to16;

namespace {

TEST(Menus, ItemsAndPopupAnswers)
{
    orvhost::ResetHost();
    auto menu = utility::CreateOSMenu();
    auto sub = utility::CreateOSMenu();
    sub->AppendItem(UTF8to16("Inner"), 9);
    menu->AppendItem(UTF8to16("Open"), 1);
    menu->AppendItem(UTF8to16("Close"), 2);
    menu->AppendSubMenu(UTF8to16("More"), sub);
    menu->SetItemEnabled(2, false);
    menu->SetItemChecked(1, true);
    // From here on "Open" answers to 11 and no longer to 1, so checking it by its old ID has to
    // come before this line. The log further down shows both effects on one item: "Open#11
    // checked".
    menu->SetItemID(1, 11);
    menu->SetItemEnabled(7, false);  // no such item
    sub.reset();                     // the parent keeps its sub-menu
    ASSERT_EQ(menu->GetItems().size(), 3u);
    EXPECT_EQ(menu->GetItems()[2].subMenu->GetItems()[0].id, 9);

    intrusive_ptr<ui::UI_Node> anchor(new ui::UI_SubView);
    // One answer is queued for two calls. The first call takes it and returns 2; the second finds
    // the queue empty and returns 0, the result of a menu closed without a choice.
    orvhost::QueueModalAnswer(orvhost::kPopupMenu, {2, {}, {}});
    EXPECT_EQ(ui::UI_DoPopupMenu(menu, anchor.get(), ui::RectF(1, 2, 3, 4), true), 2);
    EXPECT_EQ(ui::UI_DoPopupMenu(menu, anchor.get(), ui::RectF(1, 2, 3, 4), true), 0);  // dismissed
    auto calls = orvhost::ModalCalls(orvhost::kPopupMenu);
    ASSERT_EQ(calls.size(), 2u);
    // The recorded arguments hold one string per top-level item: its text, then its ID, then its
    // state. "More" was added without an ID and shows 0, and the "Inner" item below it is not
    // listed.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"Open#11 checked", "Close#2 disabled", "More#0 submenu"}));
    EXPECT_EQ(anchor->CallLog().back(), "UI_DoPopupMenu(1 2 3 4, true)");
}

TEST(Menus, PopupControlTakesTheChosenItem)
{
    orvhost::ResetHost();
    intrusive_ptr<controls::UI_Popup> popup(new controls::UI_Popup(0, false));
    popup->UI_SetLocalRectF(ui::RectF(0, 0, 80, 20));
    popup->AddItem(UTF8to16("Red"));
    popup->AddItem(UTF8to16("Green"));
    int changed = 0;
    // The pointer passed here is a temporary, so the pop-up has to keep the function alive itself
    // for the count to reach 1 later.
    popup->NotifyWhenChanged(boost::make_shared<ui::MessageFunction>([&](ui::MessageT<ui::UI_Node>*) { ++changed; }));
    // The answer must be waiting before the click is dispatched. Item answers count from 1 here: 2
    // picks "Green", the second item added, not a third one.
    orvhost::QueueModalAnswer(orvhost::kPopupMenu, {2, {}, {}});
    auto* m = ui::UI_NodeManager::Get();
    m->DispatchMouseEvent(popup.get(), ui::MouseEvent(ui::kMouseDown, 0, 1, ui::PointF(5, 5), 0));
    m->DispatchMouseEvent(popup.get(), ui::MouseEvent(ui::kMouseUp, 0, 1, ui::PointF(5, 5), 0));
    EXPECT_EQ(orvcore::utility::ToStdString(popup->GetValueString()), "Green");
    EXPECT_EQ(changed, 1);
    // A release outside the control cancels the click.
    m->DispatchMouseEvent(popup.get(), ui::MouseEvent(ui::kMouseDown, 0, 1, ui::PointF(5, 5), 0));
    m->DispatchMouseEvent(popup.get(), ui::MouseEvent(ui::kMouseUp, 0, 1, ui::PointF(500, 5), 0));
    EXPECT_EQ(changed, 1);
    // The count is still one, so the cancelled click did not open the menu at all, rather than
    // opening it and being dismissed.
    EXPECT_EQ(orvhost::ModalCalls(orvhost::kPopupMenu).size(), 1u);
}

TEST(Windows, ActivationAndClosingPopups)
{
    struct Window : ui::OS_PopupWindow {
        using OS_PopupWindow::OS_PopupWindow;
        std::vector<int> seen;
        void UI_ActivationChanged(WindowActivation a) override { seen.push_back(a); }
    };
    intrusive_ptr<Window> a(new Window(nullptr)), b(new Window(nullptr));
    a->UI_Activate();
    b->UI_Activate();
    // Activating b deactivates a without a call on a, so a sees two changes in this order while b
    // sees one.
    EXPECT_EQ(a->seen, (std::vector<int>{ui::UI_Node::ACTIVATED, ui::UI_Node::DEACTIVATED}));
    EXPECT_EQ(b->seen, (std::vector<int>{ui::UI_Node::ACTIVATED}));
    EXPECT_EQ(ui::UI_NodeManager::Get()->GetActiveWindow(), b.get());
    intrusive_ptr<ui::OS_Window> plain(new ui::OS_Window);
    // The result counts the windows closed: a and b derive from the pop-up class, while the plain
    // window is left out and stays shown.
    EXPECT_EQ(ui::UI_NodeManager::Get()->CloseAllPopups(), 2);
    EXPECT_FALSE(a->UI_IsShown());
    EXPECT_TRUE(plain->UI_IsShown());
    // This drops the last reference to b. The manager must then give null, not a pointer to the
    // destroyed window.
    b.reset();
    EXPECT_EQ(ui::UI_NodeManager::Get()->GetActiveWindow(), nullptr);
}

TEST(Monitors, RectanglesByIndexAndByOverlap)
{
    orvhost::SetMonitors({utility::RectI(0, 0, 100, 100), utility::RectI(100, 0, 50, 80)});
    utility::OS_MonitorInfo info(false);
    EXPECT_EQ(info.GetMonitorCount(), 2u);
    utility::RectI r;
    EXPECT_TRUE(info.GetMonitorRect(1, r));
    EXPECT_EQ(r, utility::RectI(100, 0, 50, 80));
    // Indexes start at 0, so with two monitors 2 is one past the end and is refused.
    EXPECT_FALSE(info.GetMonitorRect(2, r));
    // The larger overlap wins, not the monitor holding the left edge. The rectangle runs from x 90
    // to 130: 10 by 10 lies on the first monitor and 30 by 10 on the second.
    EXPECT_EQ(info.GetMonitorRectFromRect(utility::RectI(90, 10, 40, 10)), utility::RectI(100, 0, 50, 80));
    // With no overlap anywhere the first monitor is the fallback.
    EXPECT_EQ(info.GetMonitorRectFromRect(utility::RectI(900, 900, 1, 1)), utility::RectI(0, 0, 100, 100));
    // The reset puts back a single monitor, which also keeps the two set above from reaching later
    // tests.
    orvhost::ResetHost();
    EXPECT_EQ(utility::OS_MonitorInfo(true).GetMonitorCount(), 1u);
}

}  // namespace
