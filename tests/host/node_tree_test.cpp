// The node tree of the stand-in host: children, counts, coordinates, hooks,
// timers, event routing and focus.
#include <gtest/gtest.h>

#include "outside/host/HostTest.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_ui.h"

using namespace orvui::ui;
using boost::intrusive_ptr;

namespace {

// Gives the tests a known host and the number of nodes alive before they make their own. Lifetime
// checks compare against that number instead of zero, so a node living elsewhere does not upset
// them.
class NodeTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before the count is read, so nodes it may release are not part of the
        // baseline.
        orvhost::ResetHost();
        baseline = orvhost::LiveNodeCount();
    }
    void TearDown() override { orvhost::ResetHost(); }
    long baseline = 0;
};

// Makes a node that can be recognised by its ID. The returned pointer is its owner until a parent
// takes it, so passing the result straight to ChildPushBack leaves the parent as the one owner.
intrusive_ptr<UI_Node> Named(const char* id)
{
    intrusive_ptr<UI_Node> n(new UI_SubView);
    n->UI_SetNodeID(orvcore::utility::ToUTF8String(id));
    return n;
}

// Joins the children's IDs in list order, so with one-letter IDs a whole arrangement can be
// compared as one string such as "abcd".
std::string Order(const UI_Node& parent)
{
    std::string s;
    for (auto it = parent.ChildBegin(); it != parent.ChildEnd(); ++it)
        s += orvcore::utility::ToStdString((*it)->UI_GetNodeID());
    return s;
}

TEST_F(NodeTree, ChildrenMoveSwapAndRemove)
{
    auto root = Named("r");
    for (const char* id : {"a", "b", "c", "d"})
        ASSERT_TRUE(root->ChildPushBack(Named(id)));
    EXPECT_EQ(Order(*root), "abcd");
    // The second number is the position after the move: a leaves slot 0, the others close up, and
    // a ends in slot 3, giving "bcda".
    EXPECT_TRUE(root->ChildMove(0, 3));
    EXPECT_EQ(Order(*root), "bcda");
    // Only the two named slots change: in "bcda" slots 0 and 2 hold b and d, which trade places to
    // give "dcba".
    EXPECT_TRUE(root->ChildSwapOrder(0, 2));
    EXPECT_EQ(Order(*root), "dcba");
    // Positions outside the list are refused and change nothing.
    EXPECT_FALSE(root->ChildMove(1, 4));
    // Both ends are checked: with four children, 4 is one past the last position in the move
    // above, and -1 lies before the first.
    EXPECT_FALSE(root->ChildSwapOrder(-1, 0));
    EXPECT_EQ(Order(*root), "dcba");
    EXPECT_FALSE(root->ChildGet(4));
    EXPECT_FALSE(root->ChildGet(-1));

    // In "dcba" slot 2 holds b. This pointer keeps b alive after the parent lets go, so its
    // cleared parent and index can still be read.
    auto b = root->ChildGet(2);
    EXPECT_EQ(b->UI_GetIndex(), 2);
    EXPECT_EQ(b->UI_GetParentNode(), root.get());
    EXPECT_TRUE(root->ChildRemove(b));
    EXPECT_EQ(b->UI_GetParentNode(), nullptr);
    EXPECT_EQ(b->UI_GetIndex(), -1);
    // A node that is no longer a child is refused, and the order checked next stays as it was.
    EXPECT_FALSE(root->ChildRemove(b));
    EXPECT_EQ(Order(*root), "dca");
}

TEST_F(NodeTree, ReparentingAndCyclesRefused)
{
    auto a = Named("a"), b = Named("b"), c = Named("c");
    a->ChildPushBack(c);
    // A node has one parent at a time: the push takes c out of a before b owns it, so no separate
    // removal is needed.
    EXPECT_TRUE(b->ChildPushBack(c));
    EXPECT_EQ(a->ChildSize(), 0u);
    EXPECT_EQ(c->UI_GetParentNode(), b.get());
    // The chain is now a, b, c from the top down. Pushing a under c would close a loop two levels
    // deep, so the check cannot stop at the direct parent.
    a->ChildPushBack(b);
    // An ancestor (or the node itself) never becomes a child.
    EXPECT_FALSE(c->ChildPushBack(a));
    EXPECT_FALSE(c->ChildPushBack(c));
    EXPECT_FALSE(a->ChildPushBack(intrusive_ptr<UI_Node>()));
    EXPECT_EQ(c->ChildSize(), 0u);
}

TEST_F(NodeTree, NodesDieWithTheirLastOwner)
{
    // Declared outside the block so that it outlives root and child and becomes the last owner of
    // the child.
    intrusive_ptr<UI_Node> kept;
    {
        auto root = Named("root");
        auto child = Named("child");
        root->ChildPushBack(child);
        child->ChildPushBack(Named("grandchild"));
        kept = child;
        EXPECT_EQ(orvhost::LiveNodeCount(), baseline + 3);
    }
    // The root went; the child, still held, lost its parent but kept its own child.
    EXPECT_EQ(orvhost::LiveNodeCount(), baseline + 2);
    // A node does not own its parent, so the dying root has to clear this pointer; otherwise it
    // would refer to a destroyed node.
    EXPECT_EQ(kept->UI_GetParentNode(), nullptr);
    EXPECT_EQ(kept->ChildSize(), 1u);
    // The grandchild has no owner but this child list, so emptying the list destroys it and leaves
    // just the kept node above the baseline.
    kept->DeleteChildren();
    EXPECT_EQ(orvhost::LiveNodeCount(), baseline + 1);
    kept.reset();
    EXPECT_EQ(orvhost::LiveNodeCount(), baseline);
}

TEST_F(NodeTree, LocalAndGlobalCoordinates)
{
    intrusive_ptr<OS_Window> window(new OS_Window);
    window->UI_SetGlobalStructureRect(RectI(100, 200, 400, 300));
    auto outer = Named("outer"), inner = Named("inner");
    window->ChildPushBack(outer);
    outer->ChildPushBack(inner);
    outer->UI_SetLocalRectF(RectF(10, 20, 200, 100));
    inner->UI_SetLocalRectF(RectF(5, 6, 50, 40));

    // The flag chooses the origin: false gives the node's own space, starting at 0,0, and true
    // gives its place inside the parent.
    EXPECT_EQ(inner->UI_GetLocalRectF(false), RectF(0, 0, 50, 40));
    EXPECT_EQ(inner->UI_GetLocalRectF(true), RectF(5, 6, 50, 40));
    // The offsets of the whole chain add up: x is 100 + 10 + 5 + 1 = 116 and y is 200 + 20 + 6 + 2
    // = 228. The reverse call takes the same offsets away.
    EXPECT_EQ(inner->UI_LocalToGlobalF(PointF(1, 2)), PointF(116, 228));
    EXPECT_EQ(inner->UI_GlobalToLocalF(PointF(116, 228)), PointF(1, 2));
    // A rectangle has its corner moved in the same way, to 115,226, and keeps its size.
    EXPECT_EQ(inner->UI_LocalToGlobalF(RectF(0, 0, 3, 4)), RectF(115, 226, 3, 4));
    EXPECT_EQ(inner->UI_GetRootNode(), window.get());
    // A tree that is in no window has no root.
    auto loose = Named("loose");
    loose->ChildPushBack(Named("leaf"));
    EXPECT_EQ(loose->ChildGet(0)->UI_GetRootNode(), nullptr);
}

TEST_F(NodeTree, SizeHooksRunOnlyWhenTheSizeChanges)
{
    auto n = Named("n");
    int calls = 0;
    // The node has to own this hook, since the pointer passed in is a temporary. Timer hooks
    // differ: they are held weakly and need an owner outside the node.
    n->UI_InstallSizeChangedNotifyFunction(boost::make_shared<SizeChangedFunction>([&] { ++calls; }));
    // The first rectangle counts as a change from the initial size. The second one moves the node
    // at 10 by 10 and is silent; the third widens it to 11, which makes two calls.
    n->UI_SetLocalRectF(RectF(0, 0, 10, 10));
    n->UI_SetLocalRectF(RectF(5, 5, 10, 10));  // moved, same size
    n->UI_SetLocalRectF(RectF(5, 5, 11, 10));
    EXPECT_EQ(calls, 2);
}

TEST_F(NodeTree, TimersFireInTimeOrderAndDroppedHooksAreNeverCalled)
{
    auto a = Named("a"), b = Named("b");
    std::vector<std::string> fired;
    // Kept in a named pointer because the node holds it weakly; a temporary would be gone before
    // the first firing.
    auto hookA = boost::make_shared<TimerNotifyFunction>([&](int id) {
        fired.push_back("a" + std::to_string(id));
        return true;
    });
    auto hookB = boost::make_shared<TimerNotifyFunction>([&](int id) {
        fired.push_back("b" + std::to_string(id));
        return true;
    });
    a->UI_InstallTimerNotifyFunction(hookA);
    a->UI_InstallTimerNotifyFunction(hookA);  // the same hook again: still one call per firing
    b->UI_InstallTimerNotifyFunction(hookB);
    int ta = UI_NodeManager::Get()->GetUniqueTimerID(), tb = UI_NodeManager::Get()->GetUniqueTimerID();
    EXPECT_NE(ta, 0);
    EXPECT_NE(ta, tb);
    a->UI_InstallTimer(1.0f, ta);
    b->UI_InstallTimer(1.5f, tb);
    // Timers repeat until removed. In 3 seconds a fires three times and b twice, and the result is
    // the number of firings, 5.
    EXPECT_EQ(UI_NodeManager::Get()->AdvanceTime(3.0), 5);
    // The IDs come from the manager and are not fixed, so the expected names are built from them.
    std::string A = "a" + std::to_string(ta), B = "b" + std::to_string(tb);
    // a at 1, 2, 3 and b at 1.5, 3: equal times keep the nodes' age order.
    EXPECT_EQ(fired, (std::vector<std::string>{A, B, A, A, B}));

    // The owner drops the hook: the node holds it weakly and never calls it again.
    fired.clear();
    hookA.reset();
    // Dropped hooks are left out of the count, although nobody removed this one from the node.
    EXPECT_EQ(a->UI_HookCount("timer"), 0u);
    // The clock goes on from 3 to 4.5. The result counts timers that came due, not hooks called,
    // so a's silent firing is included.
    EXPECT_EQ(UI_NodeManager::Get()->AdvanceTime(1.5), 2);  // a at 4 (no hook left), b at 4.5
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0][0], 'b');

    b->UI_RemoveTimer(tb, true);
    fired.clear();
    // Timer a is still installed and comes due during these 5 seconds, but has no hook to call; b
    // has a hook but no timer. Neither adds an entry.
    UI_NodeManager::Get()->AdvanceTime(5.0);
    EXPECT_TRUE(fired.empty());
}

TEST_F(NodeTree, AHookDroppedDuringAFiringIsNotCalledInIt)
{
    auto n = Named("n");
    // Declared before the first hook, which captures it by reference and empties it while the node
    // is in the middle of its firing.
    boost::shared_ptr<TimerNotifyFunction> second;
    int secondCalls = 0;
    auto first = boost::make_shared<TimerNotifyFunction>([&](int) {
        second.reset();
        return false;
    });
    second = boost::make_shared<TimerNotifyFunction>([&](int) {
        ++secondCalls;
        return true;
    });
    // Installation order is call order here: the first hook must run first to drop the second
    // before its turn.
    n->UI_InstallTimerNotifyFunction(first);
    n->UI_InstallTimerNotifyFunction(second);
    // The only hook that ran returned false, and that becomes the result. The second would have
    // returned true.
    EXPECT_FALSE(n->UI_DoTimerNotify(1));
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(n->UI_HookCount("timer"), 1u);
}

TEST_F(NodeTree, MouseEventsGoThroughHooksCaptureAndFilters)
{
    intrusive_ptr<orvui::controls::UI_Checkbox> box(new orvui::controls::UI_Checkbox);
    box->UI_SetLocalRectF(RectF(0, 0, 20, 20));
    std::vector<std::string> seen;
    // Captured by reference, so one installed hook can stop an event at first and let later ones
    // through.
    bool preHandles = true;
    // This hook runs ahead of the custom hook and of the box's own handling. Setting handled stops
    // the event there, even though the hook returns false.
    box->UI_SetCustomPreMouseEventFunction(
        boost::make_shared<MouseEventFunction>([&](UI_Node*, const MouseEvent& e, bool& handled) {
            seen.push_back("pre" + std::to_string(e.GetAction()));
            handled = preHandles;
            return false;
        }));
    box->UI_SetCustomMouseEventFunction(boost::make_shared<MouseEventFunction>([&](UI_Node*, const MouseEvent&, bool&) {
        seen.push_back("custom");
        return false;
    }));
    MouseEvent down(kMouseDown, kLeftButton, 1, PointF(5, 5), 0), up(kMouseUp, kLeftButton, 1, PointF(5, 5), 0);
    auto* manager = UI_NodeManager::Get();

    EXPECT_TRUE(manager->DispatchMouseEvent(box.get(), down));
    // The custom hook left no entry: the first hook reported the event as handled, and dispatch
    // returned true on that alone.
    EXPECT_EQ(seen, (std::vector<std::string>{"pre0"}));
    preHandles = false;
    EXPECT_TRUE(manager->DispatchMouseEvent(box.get(), down));
    // With both hooks declining, the event reaches the box, whose check mark changes on the
    // release.
    EXPECT_TRUE(manager->DispatchMouseEvent(box.get(), up));
    EXPECT_TRUE(box->IsChecked());  // the box's own handling ran after the hooks
    EXPECT_EQ(OS_Event::GetCurrentEvent().GetDescription(), "mouse 1 5 5");

    // A filter node sees events first.
    auto filter = Named("filter");
    int filtered = 0;
    filter->UI_SetCustomMouseEventFunction(
        boost::make_shared<MouseEventFunction>([&](UI_Node*, const MouseEvent&, bool&) {
            ++filtered;
            return true;
        }));
    manager->AddMouseEventFilterNode(filter.get());
    seen.clear();
    // The filter's true result ends the dispatch, so neither of the box's hooks adds to the list,
    // although the box was the target.
    EXPECT_TRUE(manager->DispatchMouseEvent(box.get(), down));
    EXPECT_EQ(filtered, 1);
    EXPECT_TRUE(seen.empty());
    // Taken out again so that the next dispatch is answered by the capture and not by this filter.
    manager->RemoveMouseEventFilterNode(filter.get());

    // An active capture takes everything.
    struct Capture : InputCapture {
        using InputCapture::InputCapture;
        std::vector<std::string>* log;
        void Begin() override { log->push_back("begin"); }
        void End() override { log->push_back("end"); }
        bool DoMouseEvent(const MouseEvent&) override
        {
            log->push_back("capture");
            return true;
        }
    };
    std::vector<std::string> captureLog;
    intrusive_ptr<Capture> capture(new Capture(box, down));
    // Must be set before the capture begins, because Begin writes through this pointer at once and
    // the constructor does not fill it.
    capture->log = &captureLog;
    manager->BeginInputCapture(capture);
    seen.clear();
    EXPECT_TRUE(manager->DispatchMouseEvent(box.get(), down));
    EXPECT_TRUE(seen.empty());
    // The flag given here is what the manager reports afterwards. Ending also calls End on the
    // capture and lets go of it, so the current capture is null.
    manager->EndInputCapture(true);
    EXPECT_TRUE(manager->GetLastEndInputCaptureFlag());
    EXPECT_FALSE(manager->GetInputCapture());
    EXPECT_EQ(captureLog, (std::vector<std::string>{"begin", "capture", "end"}));
}

TEST_F(NodeTree, ClicksGoToTheDeepestNodeUnderThePointThenUp)
{
    auto root = Named("root");
    auto panel = Named("panel");
    intrusive_ptr<orvui::controls::UI_Checkbox> box(new orvui::controls::UI_Checkbox),
        cover(new orvui::controls::UI_Checkbox);
    root->UI_SetLocalRectF(RectF(0, 0, 200, 100));
    panel->UI_SetLocalRectF(RectF(50, 20, 100, 60));
    box->UI_SetLocalRectF(RectF(10, 10, 20, 20));
    cover->UI_SetLocalRectF(RectF(10, 10, 20, 20));
    root->ChildPushBack(panel);
    panel->ChildPushBack(box);
    panel->ChildPushBack(cover);  // later: on top of box
    std::vector<std::string> seen;
    // Builds a hook that notes its name and the position it was given, and returns false so that
    // the event goes on. The position is cut to whole numbers because to_string would add six
    // decimals.
    auto watch = [&](const char* who) {
        return boost::make_shared<MouseEventFunction>([&seen, who](UI_Node*, const MouseEvent& e, bool&) {
            seen.push_back(std::string(who) + " " + std::to_string(int(e.GetPosition().x)) + "," +
                           std::to_string(int(e.GetPosition().y)));
            return false;
        });
    };
    panel->UI_SetCustomPreMouseEventFunction(watch("panel"));
    auto* m = UI_NodeManager::Get();
    // In the panel's space 65,35 becomes 15,15, which lies inside both boxes. The later child
    // wins, and the release alone is enough to toggle it.
    EXPECT_TRUE(m->DispatchMouseEventAt(root.get(), MouseEvent(kMouseUp, 0, 1, PointF(65, 35), 0)));
    EXPECT_TRUE(cover->IsChecked());
    EXPECT_FALSE(box->IsChecked());
    EXPECT_TRUE(seen.empty());  // the check box handled it: no bubbling
    // A hidden node is passed over in the search, so the same point now finds the box beneath.
    cover->UI_Show(false);
    EXPECT_TRUE(m->DispatchMouseEventAt(root.get(), MouseEvent(kMouseUp, 0, 1, PointF(65, 35), 0)));
    EXPECT_TRUE(box->IsChecked());
    // Outside the check boxes the panel sees the event in its own coordinates.
    EXPECT_FALSE(m->DispatchMouseEventAt(root.get(), MouseEvent(kMouseUp, 0, 1, PointF(140, 70), 0)));
    // The position is relative to the panel: 140 - 50 = 90 and 70 - 20 = 50. The single entry also
    // shows that the click on the lower box did not bubble up.
    EXPECT_EQ(seen, (std::vector<std::string>{"panel 90,50"}));
}

TEST_F(NodeTree, FocusMovesAndTellsBothNodes)
{
    auto a = Named("a"), b = Named("b");
    std::vector<std::string> log;
    auto hook = [&](const char* who) {
        return boost::make_shared<FocusChangedFunction>(
            [&log, who](const UI_Node*, int reason) { log.push_back(std::string(who) + std::to_string(reason)); });
    };
    a->InstallFocusChangedFunction(hook("a"));
    b->InstallFocusChangedFunction(hook("b"));
    EXPECT_TRUE(a->UI_GainKeyboardFocus(3));
    EXPECT_TRUE(b->UI_GainKeyboardFocus(4));
    // The node losing the focus is told first, and with the reason of the new change: a gets 4,
    // not its own 3, before b gets 4.
    EXPECT_EQ(log, (std::vector<std::string>{"a3", "a4", "b4"}));
    EXPECT_TRUE(b->UI_HasKeyboardFocus(false));
    EXPECT_FALSE(a->UI_HasKeyboardFocus(false));
    // The focus stays with b while it moves under a. With true the question covers descendants
    // too, so a now answers yes for its child.
    a->ChildPushBack(b);
    EXPECT_TRUE(a->UI_HasKeyboardFocus(true));
    // A disabled node cannot take the focus.
    a->UI_SetDisabled(true);
    EXPECT_FALSE(a->UI_GainKeyboardFocus(1));
    // The refusal changes nothing: b keeps the focus although its parent is now disabled.
    EXPECT_EQ(UI_NodeManager::Get()->GetFocusNode(), b.get());
}

TEST_F(NodeTree, CallLogRecordsHostCalls)
{
    auto n = Named("n");
    // The log is compared entry by entry below, so anything recorded while the node was made and
    // named has to go first.
    n->ClearCallLog();
    n->UI_UpdateNow(0xFFFFFFFFu);
    // The bytes C3 A9 are one accented letter in UTF-8. The text goes in as UTF-16 and the log
    // writes it back as UTF-8, so the expected string has the same bytes.
    n->UI_SetToolTip(orvcore::utility::UTF8to16("tip \xC3\xA9"), 400);
    n->UI_Invalidate();
    EXPECT_EQ(n->CallLog(),
              (std::vector<std::string>{"UI_UpdateNow(4294967295)", "UI_SetToolTip(\"tip \xC3\xA9\", 400)",
                                        "UI_Invalidate(\"all\", 0)"}));
    // A benchmark can turn the log off.
    UI_Node::SetCallLogging(false);
    n->UI_UpdateNow(1);
    // The switch is static and so shared by the nodes of the whole process; left off, it would
    // empty the logs that later tests read.
    UI_Node::SetCallLogging(true);
    n->UI_UpdateNow(2);
    EXPECT_EQ(n->CallLog().back(), "UI_UpdateNow(2)");
    // Three entries from before plus the last one: the call made while logging was off was not
    // stored for later.
    EXPECT_EQ(n->CallLog().size(), 4u);
}

}  // namespace
