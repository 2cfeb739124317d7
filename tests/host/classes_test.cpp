// The class tree of the stand-in's controls, seen the way a wrapper factory
// sees it: the first class of its fixed test order that a node belongs to.
#include <functional>

#include <gtest/gtest.h>

#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_tree.h"
#include "outside/host/orvworkspace.h"

using namespace orvui;
using namespace orvui::controls;
using boost::intrusive_ptr;

namespace {

// The host classes a node-to-wrapper factory tests, in its order (the
// library's own node classes left out).
const char* FirstMatch(ui::UI_Node* n)
{
    struct Test {
        const char* name;
        std::function<bool(ui::UI_Node*)> is;
    };
    // The order decides the answer, because a node belongs to its own class and to all its bases.
    // Derived classes must stand before their bases: with UI_TextEdit ahead of UI_SearchBox, a
    // search box would be reported as a text edit. The list is static, so it is built once.
    static const std::vector<Test> order{
        {"UI_StaticText", [](ui::UI_Node* x) { return dynamic_cast<UI_StaticText*>(x) != nullptr; }},
        {"OS_Window", [](ui::UI_Node* x) { return dynamic_cast<ui::OS_Window*>(x) != nullptr; }},
        {"UI_HotTextNumber", [](ui::UI_Node* x) { return dynamic_cast<UI_HotTextNumber*>(x) != nullptr; }},
        {"UI_Knob", [](ui::UI_Node* x) { return dynamic_cast<UI_Knob*>(x) != nullptr; }},
        {"UI_ScrollBar", [](ui::UI_Node* x) { return dynamic_cast<UI_ScrollBar*>(x) != nullptr; }},
        {"UI_Slider", [](ui::UI_Node* x) { return dynamic_cast<UI_Slider*>(x) != nullptr; }},
        {"UI_Popup", [](ui::UI_Node* x) { return dynamic_cast<UI_Popup*>(x) != nullptr; }},
        {"UI_Checkbox", [](ui::UI_Node* x) { return dynamic_cast<UI_Checkbox*>(x) != nullptr; }},
        {"UI_RadioButton", [](ui::UI_Node* x) { return dynamic_cast<UI_RadioButton*>(x) != nullptr; }},
        {"UI_RadioGroup", [](ui::UI_Node* x) { return dynamic_cast<UI_RadioGroup*>(x) != nullptr; }},
        {"UI_SearchBox", [](ui::UI_Node* x) { return dynamic_cast<UI_SearchBox*>(x) != nullptr; }},
        {"UI_StaticImage", [](ui::UI_Node* x) { return dynamic_cast<UI_StaticImage*>(x) != nullptr; }},
        {"UI_TextEdit", [](ui::UI_Node* x) { return dynamic_cast<UI_TextEdit*>(x) != nullptr; }},
        {"UI_PictureButton", [](ui::UI_Node* x) { return dynamic_cast<UI_PictureButton*>(x) != nullptr; }},
        {"UI_TextButton", [](ui::UI_Node* x) { return dynamic_cast<UI_TextButton*>(x) != nullptr; }},
        {"UI_Button", [](ui::UI_Node* x) { return dynamic_cast<UI_Button*>(x) != nullptr; }},
        {"UI_ScrollView", [](ui::UI_Node* x) { return dynamic_cast<UI_ScrollView*>(x) != nullptr; }},
        {"UI_InteractiveControlView",
         [](ui::UI_Node* x) { return dynamic_cast<UI_InteractiveControlView*>(x) != nullptr; }},
        {"UI_ControlView", [](ui::UI_Node* x) { return dynamic_cast<UI_ControlView*>(x) != nullptr; }},
        {"UI_SplitterView", [](ui::UI_Node* x) { return dynamic_cast<UI_SplitterView*>(x) != nullptr; }},
        {"UI_Divider", [](ui::UI_Node* x) { return dynamic_cast<UI_Divider*>(x) != nullptr; }},
        {"UI_SubView", [](ui::UI_Node* x) { return dynamic_cast<ui::UI_SubView*>(x) != nullptr; }},
    };
    // The first test that accepts the node gives the name. A null node passes none of them, since
    // dynamic_cast of null gives null, and ends up as "UI_Node".
    for (const auto& t : order)
        if (t.is(n))
            return t.name;
    return "UI_Node";
}

TEST(ClassTree, EachControlIsFoundAsItsOwnClass)
{
    // A row holds a function, not a node, so that each control is made only when its turn comes.
    struct Case {
        std::function<ui::UI_Node*()> make;
        const char* expected;
    };
    // Classes without an entry of their own are expected under the nearest listed base:
    // OS_PopupWindow as OS_Window, UI_MultiColumnTree and OS_PopupViewContainer as UI_SubView.
    // TabPanel matches no entry at all and so gives "UI_Node".
    const Case cases[] = {
        {[] { return new UI_StaticText; }, "UI_StaticText"},
        {[] { return new ui::OS_PopupWindow(nullptr); }, "OS_Window"},
        {[] { return new UI_HotTextNumber; }, "UI_HotTextNumber"},
        {[] { return new UI_Knob; }, "UI_Knob"},
        {[] { return new UI_ScrollBar; }, "UI_ScrollBar"},
        {[] { return new UI_Slider; }, "UI_Slider"},
        {[] { return new UI_Popup(0, false); }, "UI_Popup"},
        {[] { return new UI_Checkbox; }, "UI_Checkbox"},
        // A radio button is not a check box.
        {[] { return new UI_RadioButton; }, "UI_RadioButton"},
        {[] { return new UI_RadioGroup; }, "UI_RadioGroup"},
        // A search box is a text edit, found first as itself.
        {[] { return new UI_SearchBox(false, true); }, "UI_SearchBox"},
        {[] { return new UI_StaticImage; }, "UI_StaticImage"},
        {[] { return new UI_TextEdit(0, 0); }, "UI_TextEdit"},
        {[] { return new UI_PictureButton; }, "UI_PictureButton"},
        {[] { return new UI_TextButton; }, "UI_TextButton"},
        {[] { return new UI_Button; }, "UI_Button"},
        {[] { return new UI_ScrollView(0, nullptr); }, "UI_ScrollView"},
        {[] { return new UI_ControlView; }, "UI_ControlView"},
        // The splitter is not a control view.
        {[] { return new UI_SplitterView(UI_SplitterView::kSplitHorizontal, 0.5f, 6.0f); }, "UI_SplitterView"},
        // The divider is a control view, so it is found as one first.
        {[] { return new UI_Divider; }, "UI_ControlView"},
        {[] { return new ui::UI_SubView; }, "UI_SubView"},
        {[] { return new UI_MultiColumnTree(1, 18.0f); }, "UI_SubView"},
        {[] { return new ui::OS_PopupViewContainer(true); }, "UI_SubView"},
        {[] { return new ui::UI_Node; }, "UI_Node"},
        {[] { return new orvworkspace::workspace::TabPanel(nullptr, nullptr, true, {}, {}, nullptr, true); },
         "UI_Node"},
    };
    for (const auto& c : cases) {
        // Takes over the new node and releases it at the end of each round.
        intrusive_ptr<ui::UI_Node> n(c.make());
        // Compares the text of the names, not the pointers. The node's own class name is added to
        // a failure to tell which row it was.
        EXPECT_STREQ(FirstMatch(n.get()), c.expected) << n->UI_GetClassName();
    }
}

TEST(ClassTree, LabelsAndWindowsAreReachedByCrossCasts)
{
    intrusive_ptr<ui::UI_Node> labelled[] = {
        new UI_StaticText, new UI_TextButton,    new UI_TextEdit(0, 0),  new UI_SearchBox(false, false),
        new UI_Checkbox,   new UI_HotTextNumber, new UI_Popup(0, false), new UI_RadioButton};
    for (auto& n : labelled) {
        // The label interface is not a base of UI_Node, so it can only be reached by a cast across
        // the object's class tree, checked at run time.
        auto* t = dynamic_cast<UI_TextControlBase*>(n.get());
        ASSERT_NE(t, nullptr) << n->UI_GetClassName();
        t->SetLabelText(orvcore::utility::UTF8to16("Label"));
        EXPECT_EQ(orvcore::utility::ToStdString(t->GetLabelText()), "Label");
        // The width grows with the text: each of the five letters of "Label" counts 0.5 * 13,
        // which gives 32.5.
        EXPECT_FLOAT_EQ(t->GetLabelTextRect().width, 0.5f * 13 * 5);
    }
    // A plain button and a picture button have no label, though a text button does, so code must
    // test the cast before using it.
    intrusive_ptr<ui::UI_Node> unlabelled[] = {new UI_Button, new UI_PictureButton, new UI_Knob, new ui::UI_SubView};
    for (auto& n : unlabelled)
        EXPECT_EQ(dynamic_cast<UI_TextControlBase*>(n.get()), nullptr) << n->UI_GetClassName();
    intrusive_ptr<ui::UI_Node> window(new ui::OS_Window);
    EXPECT_NE(dynamic_cast<ui::UI_Window*>(window.get()), nullptr);
    // The temporary pointer lives until the end of the full expression, so the node still exists
    // while the cast runs.
    EXPECT_EQ(dynamic_cast<ui::UI_Window*>(intrusive_ptr<ui::UI_Node>(new ui::UI_SubView).get()), nullptr);
}

TEST(ClassTree, MessageAdapterNarrowsOrRaises)
{
    intrusive_ptr<UI_Checkbox> box(new UI_Checkbox);
    int changed = 0;
    // Captures box by reference. A copy of the pointer would end up inside the box's own handler,
    // and the box would then hold itself alive.
    boost::function<void(UI_ControlChangedMessage*)> onChanged = [&](UI_ControlChangedMessage* m) {
        EXPECT_EQ(m->GetControl(), box.get());
        ++changed;
    };
    // The adapter gives a handler for one message class the general signature that controls call.
    // The conversion is checked on each call, not here. fn is kept so that it can also be called
    // directly below.
    auto fn = boost::make_shared<ui::MessageFunction>(
        ui::MessageFunctionAdapter<ui::MessageT<ui::UI_Node>, UI_ControlChangedMessage,
                                   boost::function<void(UI_ControlChangedMessage*)>>(onChanged));
    box->NotifyWhenChanged(fn);
    box->NotifyChanged();
    EXPECT_EQ(changed, 1);
    // Programmatic setters do not notify.
    box->SetChecked(true);
    EXPECT_EQ(changed, 1);
    // An interactive change is a message class of its own, not a kind of UI_ControlChangedMessage,
    // so the adapter has to refuse it.
    UI_InteractiveControlChangedMessage other(box.get(), kFinishChange);
    try {
        (*fn)(&other);
        // Reached only if the call did not throw. Without it a silently accepted message would
        // pass the test.
        FAIL() << "no error for a message of another class";
    } catch (const orvcore::config::Error& e) {
        // Callers may tell this error by its text and both codes, so all three are pinned.
        EXPECT_STREQ(e.what(), "Invalid type conversion.");
        EXPECT_EQ(e.GetCode(), 105);
        EXPECT_EQ(e.GetSubCode(), 21);
    }
}

TEST(Controls, UserActionsChangeValuesAndNotify)
{
    intrusive_ptr<UI_RadioGroup> group(new UI_RadioGroup);
    intrusive_ptr<UI_RadioButton> r1(new UI_RadioButton), r2(new UI_RadioButton);
    // The group finds its buttons among its children, so both must be added before it can report
    // or switch a selection.
    group->ChildPushBack(r1);
    group->ChildPushBack(r2);
    EXPECT_FALSE(group->GetSelectedRadioButton());
    std::vector<int> phases;
    // The cast to a reference throws std::bad_cast for a message of another class, so a wrong
    // message cannot be recorded as a phase.
    r2->NotifyWhenChangedInteractively(boost::make_shared<ui::MessageFunction>([&](ui::MessageT<ui::UI_Node>* m) {
        phases.push_back(dynamic_cast<UI_InteractiveControlChangedMessage&>(*m).GetChangeMessage());
    }));
    // Switched on from code first, so that the click on r2 has a selection to take away.
    r1->SetValue(kRadioOn);
    auto* manager = ui::UI_NodeManager::Get();
    // Pressing sends kBeginChange and releasing sends kFinishChange, so a handler that wants one
    // call per click has to look at the phase.
    manager->DispatchMouseEvent(r2.get(), ui::MouseEvent(ui::kMouseDown, 0, 1, ui::PointF(1, 1), 0));
    manager->DispatchMouseEvent(r2.get(), ui::MouseEvent(ui::kMouseUp, 0, 1, ui::PointF(1, 1), 0));
    EXPECT_EQ(phases, (std::vector<int>{kBeginChange, kFinishChange}));
    EXPECT_EQ(group->GetSelectedRadioButton(), r2);
    // The group allows one selection: turning r2 on turned r1 off.
    EXPECT_EQ(r1->GetValue(), kRadioOff);

    // The hot-text number keeps its range and shows its decimal places.
    intrusive_ptr<UI_HotTextNumber> number(new UI_HotTextNumber);
    number->SetMinValue(0);
    number->SetMaxValue(10);
    number->SetDecimalPlaces(2);
    // The limits are set before the value, which is brought into the range at once: 12.345 is
    // above 10 and becomes 10. The label is then made from the limited value with two decimals,
    // "10.00".
    number->SetNumericValue(12.345);
    EXPECT_DOUBLE_EQ(number->GetNumericValue(), 10);
    EXPECT_EQ(orvcore::utility::ToStdString(number->GetLabelText()), "10.00");

    // Typing into a text edit replaces the selection, then appends.
    intrusive_ptr<UI_TextEdit> edit(new UI_TextEdit(0, 0));
    edit->SetValue(orvcore::utility::UTF8to16("old"));
    // With everything selected the first key replaces "old", and the others are added after it:
    // "n", "ne", "new".
    edit->SelectAll();
    int changes = 0;
    // Attached after SetValue, so the count covers typing only, one change for each of the three
    // keys.
    edit->NotifyWhenChanged(boost::make_shared<ui::MessageFunction>([&](ui::MessageT<ui::UI_Node>*) { ++changes; }));
    for (const char* key : {"n", "e", "w"})
        manager->DispatchKeyboardEvent(
            edit.get(), ui::KeyboardEvent(ui::kKeyDown, orvcore::utility::UTF8to16(key), ui::KeyCode(0), 0, false));
    EXPECT_EQ(orvcore::utility::ToStdString(edit->GetValue()), "new");
    EXPECT_EQ(changes, 3);

    // The splitter asks its validation function about a proposed split.
    intrusive_ptr<UI_SplitterView> split(new UI_SplitterView(UI_SplitterView::kSplitHorizontal, 0.5f, 6.0f));
    // The 6 of the divider are taken off before the split: 206 - 6 leaves 200, and half of that is
    // 100 for each side. The right view therefore starts at 100 + 6 = 106.
    split->UI_SetLocalRectF(ui::RectF(0, 0, 206, 100));
    intrusive_ptr<ui::UI_Node> left(new ui::UI_SubView), right(new ui::UI_SubView);
    split->SetTopLeftView(left);
    split->SetBottomRightView(right);
    EXPECT_EQ(left->UI_GetLocalRectF(true), ui::RectF(0, 0, 100, 100));
    EXPECT_EQ(right->UI_GetLocalRectF(true), ui::RectF(106, 0, 100, 100));
    // The function receives the proposed share and returns the one to use. This one caps it at 0.8
    // and lets smaller values through unchanged.
    split->SetSplitValidationFunction(
        boost::make_shared<boost::function<float(float)>>([](float p) { return p > 0.8f ? 0.8f : p; }));
    // The proposal returns the corrected share and also stores it: 0.95 is above the cap, so both
    // the return value and the splitter's own share are 0.8.
    EXPECT_FLOAT_EQ(split->ProposeSplitPercentage(0.95f), 0.8f);
    EXPECT_FLOAT_EQ(split->GetSplitPercentage(), 0.8f);
}

}  // namespace
