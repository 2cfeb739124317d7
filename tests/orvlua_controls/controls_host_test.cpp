// The control bindings driven by a C++ host that links liblua5.1 and
// orvlua.so: every host class through the wrapper factory, the wrapper core
// (validation, checked casts, timers, collection), the object-wrapper
// templates, event conversion through the script library's factories, and
// what the constructors of "orvcontrols" hand the host.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "orvlua/controls/EventConversion.h"
#include "orvlua/controls/LuaControlWrapper.h"
#include "orvlua/controls/LuaControlWrapperFactory.h"
#include "orvlua/controls/LuaControlWrappers.h"
#include "orvlua/controls/LuaControls.h"
#include "orvlua/controls/LuaMultiColumnTree.h"
#include "orvlua/controls/LuaOverlaySubView.h"
#include "orvlua/controls/LuaPopupWindow.h"
#include "orvlua/core/DrawbotResources.h"
#include "outside/host/HostTest.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_tree.h"

#include "tests/LuaBudget.h"
#include "tests/LuaHostState.h"

namespace {

namespace oc = orvui::controls;
namespace ou = orvui::ui;
using orvlua::ui::LuaControlWrapperBase;
using orvlua::ui::NodeP;

using luatest::Budget;
using luatest::limitedAlloc;

// Runs fn(L) under lua_cpcall; answers the error message, empty on success.
std::string Protected(lua_State* L, const std::function<void(lua_State*)>& fn)
{
    // lua_cpcall gives the C function a fresh stack holding one light userdata, the pointer handed
    // to it, so fn is read back from index 1. The lambda captures nothing, which is what lets it
    // convert to a plain lua_CFunction.
    auto call = [](lua_State* S) -> int {
        (*static_cast<const std::function<void(lua_State*)>*>(lua_touserdata(S, 1)))(S);
        return 0;
    };
    // A successful lua_cpcall leaves the stack as it was and discards whatever the function
    // returned, so fn has to hand results out through its captures. The const_cast is there
    // because the user pointer is a plain void*; fn itself is not changed.
    if (lua_cpcall(L, call, const_cast<std::function<void(lua_State*)>*>(&fn)) == 0)
        return {};
    // An error value that is neither a string nor a number gives a null pointer here, from which
    // no std::string may be built. The text is copied before the pop, since Lua may free the
    // string once it is off the stack.
    std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no message)";
    lua_pop(L, 1);
    return message;
}

// The fixture gives each test its own Lua state on an allocator bound to budget, and weighs the
// host's live nodes before and after. NodeP locals of a test body are gone by TearDown, so a node
// still counted after lua_close was leaked by a wrapper or by the host.
class Controls : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvhost::ResetHost();
        // Taken after the reset and before the state exists, so the count is the level to which
        // closing the state has to return.
        liveBefore = orvhost::LiveNodeCount();
        // The allocator keeps the address of budget for the whole life of the state, including the
        // frees done by lua_close; budget is a member for that reason. Tests can lower its limit
        // while the state runs.
        L = luatest::OpenHostState(limitedAlloc, &budget, "");
        ASSERT_NE(L, nullptr);
    }

    void TearDown() override
    {
        // A fatal failure in SetUp skips the test body but still runs TearDown, so L may be null
        // here.
        if (L)
            lua_close(L);
        // Closing the state runs the __gc of userdata that are still reachable, so wrappers left
        // in globals need no cleanup by the test.
        EXPECT_EQ(orvhost::LiveNodeCount(), liveBefore) << "every node freed with the state";
    }

    void Open() { Run("controls = require 'orvlua.orvcontrols'"); }

    void Run(const std::string& chunk) { luatest::RunChunk(L, chunk); }

    std::string RunError(const std::string& chunk) { return luatest::RunChunkError(L, chunk); }

    // The name under which the registry holds the metatable of the value on
    // top; "none" when there is none of ours.
    std::string MetatableName()
    {
        // Without a metatable nothing is pushed, so this early return leaves the stack balanced.
        if (!lua_getmetatable(L, -1))
            return "none";
        std::string found = "none";
        lua_pushnil(L);
        while (lua_next(L, LUA_REGISTRYINDEX)) {
            // At this point the stack ends in metatable, key, value, so -3 is the metatable
            // sought. The key's type is checked first because lua_tostring would turn a number key
            // into a string in place and confuse the following lua_next.
            if (lua_type(L, -2) == LUA_TSTRING && lua_rawequal(L, -1, -3))
                found = lua_tostring(L, -2);
            lua_pop(L, 1);
        }
        // The lua_next that ends the loop has already popped its key, so only the metatable is
        // left to remove; the caller's value is on top again.
        lua_pop(L, 1);
        return found;
    }

    // The wrapper held by the global of that name.
    LuaControlWrapperBase* Global(const char* name)
    {
        lua_getglobal(L, name);
        LuaControlWrapperBase* w = nullptr;
        // The lookup can raise, and an error outside a protected call would end the process
        // through Lua's panic handler. The callback has a stack frame of its own and therefore
        // fetches the global again. A null result without an error is possible too: that is a
        // userdata whose wrapper was already destroyed.
        const std::string error = Protected(L, [&](lua_State* S) {
            lua_getglobal(S, name);
            w = orvlua::ui::GetControlUserData(S, -1);
        });
        EXPECT_EQ(error, "") << name;
        lua_pop(L, 1);
        return w;
    }

    template <class T>
    T* GlobalNode(const char* name)
    {
        LuaControlWrapperBase* w = Global(name);
        // Null stands for three things: no wrapper, a wrapper whose node was released, or a node
        // of another class. The pointer is borrowed and adds no reference, so it is good only
        // while the wrapper or something else holds the node.
        return w ? dynamic_cast<T*>(w->GetNode().get()) : nullptr;
    }

    void Collect()
    {
        // One cycle is not enough in Lua 5.1: the first runs the finalizers, and only the second
        // can free the userdata themselves and whatever the finalizers let go of, such as a timer
        // function dropped from the registry.
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
    }

    Budget budget;
    lua_State* L = nullptr;
    long liveBefore = 0;
};

// ---- the wrapper factory ----

struct FactoryCase {
    const char* what;
    // Takes the state because a Lua popup window is built with one; the other rows ignore it.
    std::function<NodeP(lua_State*)> make;
    const char* metatable;
};

TEST_F(Controls, FactoryGivesEveryHostClassItsMostSpecificWrapper)
{
    Open();
    // Static storage lets the captureless lambdas below name it, and keeps it alive for windows
    // that are freed only when TearDown closes the state.
    static orvui::drawbot::SupplierInterface supplier(std::make_shared<std::vector<std::string>>());
    // Several rows expect a shared, more general name: the host popup window answers to
    // orvOS_Window, the angle picker and hot text to orvInteractiveControlView, the host tree to
    // orvSubView. The Lua popup window and the Lua tree have names of their own, so a factory that
    // matched them as plain windows or sub-views would fail here.
    const FactoryCase cases[] = {
        {"static text", [](lua_State*) { return NodeP(new oc::UI_StaticText); }, "orvStaticText"},
        {"Lua popup window", [](lua_State* S) { return NodeP(new orvlua::ui::LuaPopupWindow(S, &supplier)); },
         "orvLuaPopupWindow"},
        {"window", [](lua_State*) { return NodeP(new ou::OS_Window); }, "orvOS_Window"},
        {"host popup window", [](lua_State*) { return NodeP(new ou::OS_PopupWindow(&supplier)); }, "orvOS_Window"},
        {"hot-text number", [](lua_State*) { return NodeP(new oc::UI_HotTextNumber); }, "orvHotTextNumber"},
        {"knob", [](lua_State*) { return NodeP(new oc::UI_Knob); }, "orvKnob"},
        {"angle picker", [](lua_State*) { return NodeP(new oc::UI_AnglePicker); }, "orvInteractiveControlView"},
        {"scroll bar", [](lua_State*) { return NodeP(new oc::UI_ScrollBar); }, "orvUI_ScrollBar"},
        {"slider", [](lua_State*) { return NodeP(new oc::UI_Slider); }, "orvUI_Slider"},
        {"popup", [](lua_State*) { return NodeP(new oc::UI_Popup(0, false)); }, "orvUI_Popup"},
        {"Lua tree", [](lua_State*) { return NodeP(new orvlua::ui::LuaMultiColumnTree); }, "Orv.MultiColumnTree"},
        {"host tree", [](lua_State*) { return NodeP(new oc::UI_MultiColumnTree(1, 18.0f)); }, "orvSubView"},
        {"check box", [](lua_State*) { return NodeP(new oc::UI_Checkbox); }, "orvCheckbox"},
        {"radio button", [](lua_State*) { return NodeP(new oc::UI_RadioButton); }, "orvRadioButton"},
        {"radio group", [](lua_State*) { return NodeP(new oc::UI_RadioGroup); }, "orvRadioGroup"},
        {"search box", [](lua_State*) { return NodeP(new oc::UI_SearchBox(false, false)); }, "orvSearchBox"},
        {"static image", [](lua_State*) { return NodeP(new oc::UI_StaticImage); }, "orvUI_StaticImage"},
        {"text edit", [](lua_State*) { return NodeP(new oc::UI_TextEdit(0, 0)); }, "orvEditText"},
        {"picture button", [](lua_State*) { return NodeP(new oc::UI_PictureButton); }, "orvUI_PictureButton"},
        {"text button", [](lua_State*) { return NodeP(new oc::UI_TextButton); }, "orvUI_TextButton"},
        {"picture text button", [](lua_State*) { return NodeP(new oc::UI_PictureTextButton); }, "orvButton"},
        {"button", [](lua_State*) { return NodeP(new oc::UI_Button); }, "orvButton"},
        {"scroll view", [](lua_State*) { return NodeP(new oc::UI_ScrollView(0, nullptr)); }, "orvScrollView"},
        {"interactive control view", [](lua_State*) { return NodeP(new oc::UI_InteractiveControlView); },
         "orvInteractiveControlView"},
        {"hot text", [](lua_State*) { return NodeP(new oc::UI_HotText); }, "orvInteractiveControlView"},
        {"control view", [](lua_State*) { return NodeP(new oc::UI_ControlView); }, "orvControlView"},
        {"splitter",
         [](lua_State*) { return NodeP(new oc::UI_SplitterView(oc::UI_SplitterView::kSplitVertical, 0.3f, 4)); },
         "orvSplitterView"},
        {"overlay", [](lua_State*) { return NodeP(new orvlua::ui::LuaOverlaySubView); }, "orvOverlaySubView"},
        {"divider", [](lua_State*) { return NodeP(new oc::UI_Divider); }, "orvDivider"},
        {"sub-view", [](lua_State*) { return NodeP(new ou::UI_SubView); }, "orvSubView"},
        {"popup view container", [](lua_State*) { return NodeP(new ou::OS_PopupViewContainer(true)); }, "orvSubView"},
        {"native view", [](lua_State*) { return NodeP(new ou::OS_View); }, "orvUINode"},
        {"plain node", [](lua_State*) { return NodeP(new ou::UI_Node); }, "orvUINode"},
    };
    for (const FactoryCase& c : cases) {
        const NodeP node = c.make(L);
        // Read before wrapping, so that the check below measures the one reference added by the
        // wrapper and does not depend on how many the host class starts with.
        const long references = node->GetRefCount();
        const int top = lua_gettop(L);
        LuaControlWrapperBase* w = orvlua::ui::LuaControlWrapperFactory(node, L);
        ASSERT_NE(w, nullptr) << c.what;
        ASSERT_EQ(lua_gettop(L), top + 1) << c.what;
        EXPECT_EQ(MetatableName(), c.metatable) << c.what;
        EXPECT_EQ(w->GetNode(), node) << c.what;
        EXPECT_EQ(node->GetRefCount(), references + 1) << c.what << ": the wrapper's own reference";
        // Pops the userdata and anchors it in a global, where it stays until the next row
        // overwrites it. Reading it back through Global also sends it through the validation that
        // control methods use.
        lua_setglobal(L, "pushed");
        EXPECT_EQ(Global("pushed"), w) << c.what;
    }
}

TEST_F(Controls, FactoryPushesNothingForAnEmptyNodeAndAWrapperPerPush)
{
    Open();
    // An empty node gives null and an unchanged stack, so a caller must look at the result before
    // it pops or stores anything.
    EXPECT_EQ(orvlua::ui::LuaControlWrapperFactory(NodeP(), L), nullptr);
    EXPECT_EQ(lua_gettop(L), 0);

    NodeP node(new oc::UI_Checkbox);
    LuaControlWrapperBase* a = orvlua::ui::LuaControlWrapperFactory(node, L);
    LuaControlWrapperBase* b = orvlua::ui::LuaControlWrapperFactory(node, L);
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_NE(a, b);
    EXPECT_FALSE(lua_rawequal(L, 1, 2)) << "two userdata";
    EXPECT_TRUE(dynamic_cast<orvlua::ui::LuaCheckboxWrapper*>(a) && dynamic_cast<orvlua::ui::LuaCheckboxWrapper*>(b));
    // One reference from the local and one from each of the two wrappers.
    EXPECT_EQ(node->GetRefCount(), 3);
    // Drops the first wrapper while the second stays on the stack, so the collection that follows
    // must give back exactly one reference: 3 becomes 2.
    lua_remove(L, 1);
    Collect();
    EXPECT_EQ(node->GetRefCount(), 2) << "the other wrapper keeps the node";
    lua_settop(L, 0);
    Collect();
    EXPECT_EQ(node->GetRefCount(), 1);
}

TEST_F(Controls, WrappersPushedBeforeTheLibraryOpensGetTheirMetatables)
{
    NodeP node(new oc::UI_Checkbox);
    // No Open() has run, so the wrapper's metatable has to be registered on demand by the push
    // itself.
    ASSERT_NE(orvlua::ui::LuaControlWrapperFactory(node, L), nullptr);
    EXPECT_EQ(MetatableName(), "orvCheckbox");
    lua_setglobal(L, "early");
    EXPECT_NE(Global("early"), nullptr);
    lua_getfield(L, LUA_REGISTRYINDEX, "orvCheckbox");
    Open();  // registers nothing again
    // Both fetches are on the stack and must be the same table. Had opening the library put a new
    // one in its place, early would carry a metatable that the registry no longer knows.
    lua_getfield(L, LUA_REGISTRYINDEX, "orvCheckbox");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_settop(L, 0);
    Run("early = nil");
    Collect();
    EXPECT_EQ(node->GetRefCount(), 1) << "collected like any wrapper";

    // A class pushed on its own gets its own metatable.
    lua_State* fresh = luaL_newstate();
    // The template argument picks the wrapper class here, not the node: the node is a check box
    // and still gets the orvKnob metatable. This state comes straight from luaL_newstate and has
    // had nothing of ours opened in it.
    orvlua::ui::CreateAndPushControlWrapper<orvlua::ui::LuaUI_KnobWrapper>(fresh, node);
    lua_getfield(fresh, LUA_REGISTRYINDEX, "orvKnob");
    ASSERT_TRUE(lua_getmetatable(fresh, -2));
    EXPECT_TRUE(lua_rawequal(fresh, -1, -2));
    EXPECT_EQ(node->GetRefCount(), 2);
    // Closing the state finalizes the wrapper that is still on its stack, which takes the count
    // from 2 back to 1.
    lua_close(fresh);
    EXPECT_EQ(node->GetRefCount(), 1);
}

TEST_F(Controls, CollectingWrappersOfNodesTheHostHoldsLeavesTheNodes)
{
    Open();
    NodeP root(new ou::UI_SubView);
    for (int i = 0; i < 20; ++i)
        root->ChildPushBack(NodeP(new oc::UI_Checkbox));
    // Each round wraps the 20 children and the root anew, 1050 wrappers in total, so that a
    // reference lost or kept by a single push would add up and show in the counts.
    for (int round = 0; round < 50; ++round) {
        for (auto it = root->ChildBegin(); it != root->ChildEnd(); ++it)
            orvlua::ui::LuaControlWrapperFactory(*it, L);
        orvlua::ui::LuaControlWrapperFactory(root, L);
        EXPECT_EQ(root->GetRefCount(), 2);
        // The stack has to be cleared first: values on it are reachable, and the collection would
        // free none of the wrappers.
        lua_settop(L, 0);
        Collect();
    }
    EXPECT_EQ(root->GetRefCount(), 1);
    for (auto it = root->ChildBegin(); it != root->ChildEnd(); ++it)
        EXPECT_EQ((*it)->GetRefCount(), 1) << "only the parent holds a child";
    EXPECT_EQ(root->ChildSize(), 20u);
}

// ---- registration ----

std::vector<std::string> Keys(lua_State* L, int index)
{
    std::vector<std::string> keys;
    // A nil key starts the traversal. index must be an absolute position, because the keys and
    // values pushed here would shift the meaning of a negative one.
    lua_pushnil(L);
    while (lua_next(L, index)) {
        // The keys are taken to be strings, as in a method table. A number key would be converted
        // in place by lua_tostring and break the traversal.
        keys.push_back(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    // lua_next promises no order, so two lists can be compared only once they are sorted.
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST_F(Controls, RegisteringAClassAgainKeepsOneMetatableWithTheSameEntries)
{
    Open();
    lua_getfield(L, LUA_REGISTRYINDEX, "orvCheckbox");
    const std::vector<std::string> before = Keys(L, 1);
    // Registering leaves the metatable on the stack, here at index 2, also when the class was
    // known already; the lines below compare it with the one fetched at index 1.
    EXPECT_TRUE(orvlua::ui::RegisterWrapper<orvlua::ui::LuaCheckboxWrapper>(L));
    EXPECT_TRUE(lua_rawequal(L, 1, 2));
    EXPECT_EQ(Keys(L, 2), before);
    // The metatable is its own index, collector included.
    lua_getfield(L, 2, "__index");
    EXPECT_TRUE(lua_rawequal(L, 2, 3));
    // Since __index leads back to the same table, a script can reach __gc as an ordinary method,
    // which is why the collector has to stand being called by hand.
    EXPECT_NE(std::find(before.begin(), before.end(), "__gc"), before.end());
    lua_settop(L, 0);
}

TEST_F(Controls, OpeningTwiceAnswersTheLibraryTableEachTime)
{
    // A value already on the stack shows that the opener only adds its one result on top and does
    // not clear or count what lies below.
    lua_pushliteral(L, "caller's value");
    ASSERT_EQ(orvlua::ui::luaopen_LuaControls(L), 1);
    ASSERT_EQ(lua_gettop(L), 2);
    ASSERT_EQ(orvlua::ui::luaopen_LuaControls(L), 1);
    ASSERT_EQ(lua_gettop(L), 3);
    EXPECT_TRUE(lua_istable(L, 2));
    EXPECT_TRUE(lua_rawequal(L, 2, 3));
    lua_getglobal(L, "orvcontrols");
    EXPECT_TRUE(lua_rawequal(L, 2, -1));
    lua_settop(L, 0);
}

// ---- the control method pattern ----

// A method written the way every control method is: wrapper, arguments,
// checked cast and host call under the guard, results.
int testIsChecked(lua_State* L)
{
    // Raises for a value that is no wrapper, and gives null for a userdata whose wrapper is gone.
    // In the second case the method returns no values at all, not even nil.
    LuaControlWrapperBase* w = orvlua::ui::GetControlUserData(L, 1);
    if (!w)
        return 0;
    // The argument count tells an omitted flag from a false one: isChecked(box) sets true, while
    // isChecked(box, false) and isChecked(box, nil) both set false.
    const bool flag = lua_gettop(L) > 1 ? lua_toboolean(L, 2) : true;
    bool checked = false;
    // Only the host calls happen inside the callback; the state is carried out in checked and
    // pushed afterwards. A false answer means that the callback had no control to work on, and the
    // method then returns nothing.
    if (!orvlua::ui::CallOnControl<oc::UI_Checkbox>(L, w, [&](oc::UI_Checkbox& c) {
            c.SetChecked(flag);
            checked = c.IsChecked();
        }))
        return 0;
    lua_pushboolean(L, checked);
    return 1;
}

TEST_F(Controls, ControlMethodsCastTheNodeAndRaiseTheFrameworksError)
{
    Open();
    lua_register(L, "isChecked", testIsChecked);
    // a covers the default flag, b an explicit false, and select('#', ...) tells an empty result
    // from a nil one for the released box.
    Run("box = controls.NewCheckbox(); button = controls.NewTextButton()\n"
        "a = isChecked(box); b = isChecked(box, false)\n"
        "box:Release(); n = select('#', isChecked(box))");
    lua_getglobal(L, "a");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_getglobal(L, "b");
    EXPECT_FALSE(lua_toboolean(L, -1));
    lua_getglobal(L, "n");
    EXPECT_EQ(lua_tointeger(L, -1), 0) << "a released wrapper answers nothing";
    lua_settop(L, 0);
    EXPECT_NE(RunError("isChecked(button)").find("Invalid type conversion."), std::string::npos);
    EXPECT_NE(RunError("isChecked({})").find("Bad user data"), std::string::npos);

    // Straight from C++: the checked cast itself.
    LuaControlWrapperBase* button = Global("button");
    ASSERT_NE(button, nullptr);
    EXPECT_NE(button->GetNodeOfType<oc::UI_Button*>(), nullptr);
    EXPECT_NE(button->GetNodeOfType<oc::UI_TextControlBase*>(), nullptr) << "a cross cast";
    // Called straight from C++, the failed cast arrives as a C++ exception; in the script above
    // the same failure arrived as a Lua error with the same text.
    try {
        button->GetNodeOfType<oc::UI_Checkbox*>();
        ADD_FAILURE() << "no error";
    } catch (const orvcore::config::Error& e) {
        EXPECT_EQ(e.GetLevel(), 1);
        EXPECT_EQ(e.GetCode(), 105);
        EXPECT_EQ(e.GetSubCode(), 21);
        EXPECT_STREQ(e.what(), "Invalid type conversion.");
    }
    button->ReleaseNode();
    // The very cast that threw above now gives null, because a wrapper without a node is
    // recognised before any type is compared.
    EXPECT_EQ(button->GetNodeOfType<oc::UI_Checkbox*>(), nullptr);
}

// ---- timers ----

TEST_F(Controls, TimersRunInTheMainStateAndLeaveItsStackAsTheyFoundIt)
{
    Open();
    // The function counts first and raises afterwards, so calls goes up even though every run
    // fails. This shows that an error in a timer function neither reaches the host nor stops the
    // timer.
    Run("view = controls.NewSubView()\n"
        "calls = 0\n"
        "id = view:UI_InstallTimer(1, function() calls = calls + 1; error('ignored') end)");
    LuaControlWrapperBase* view = Global("view");
    ASSERT_NE(view, nullptr);
    // Two values of the host lie on the main stack while the timers fire; neither the function's
    // results nor its error message may stay behind on top of them.
    lua_pushinteger(L, 7);
    lua_pushliteral(L, "kept");
    // An interval of 1 falls due twice in 2 units of time, hence an answer of 2 and calls == 2.
    EXPECT_EQ(ou::UI_NodeManager::Get()->AdvanceTime(2), 2);
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_EQ(lua_tointeger(L, 1), 7);
    lua_settop(L, 0);
    Run("assert(calls == 2)");

    // A timer the wrapper does not know is answered false without Lua.
    EXPECT_FALSE(view->UI_DoTimerNotify(987654));
    lua_getglobal(L, "id");
    const int id = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    // Answers true although the function raises: the result says that the timer was known, not
    // that its function succeeded.
    EXPECT_TRUE(view->UI_DoTimerNotify(id));
    view->RemoveTimer(id);
    EXPECT_FALSE(view->UI_DoTimerNotify(id));
    // Removing through the wrapper has to clear both sides, its own record and the timer installed
    // on the host node.
    EXPECT_FALSE(view->GetNode()->UI_HasTimer(id));
    Run("assert(calls == 3)");

    view->ReleaseNode();
    int released = 0;
    // Without a node nothing can be installed: the answer is false and the output id keeps its
    // value of 0.
    EXPECT_FALSE(view->InstallTimer(1, LUA_NOREF, released));
    EXPECT_EQ(released, 0);
}

TEST_F(Controls, TimerFunctionsAreReleasedWithTheirTimerOrWrapper)
{
    Open();
    // The locals f and g end with this chunk, and probe holds its keys weakly, so the wrapper's
    // own references are the only thing that keeps the two functions alive afterwards.
    Run("view = controls.NewSubView()\n"
        "probe = setmetatable({}, {__mode = 'k'})\n"
        "local f = function() end\n"
        "probe[f] = true\n"
        "id = view:UI_InstallTimer(1, f)\n"
        "local g = function() end\n"
        "probe[g] = true\n"
        "view:UI_InstallTimer(1, g)");
    // Counts the functions that survive a full collection. Weak entries disappear only when the
    // collector runs, so it has to run before the count.
    auto remaining = [&] {
        Collect();
        Run("left = 0; for _ in pairs(probe) do left = left + 1 end");
        lua_getglobal(L, "left");
        const int n = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        return n;
    };
    EXPECT_EQ(remaining(), 2) << "the wrapper holds both";
    Run("view:UI_RemoveTimer(id)");
    EXPECT_EQ(remaining(), 1) << "a removed timer lets its function go";
    Run("view = nil");
    // Relies on both passes of Collect: the first finalizes the wrapper, which gives up its
    // reference to g, and the second can then clear g from probe.
    EXPECT_EQ(remaining(), 0) << "a collected wrapper lets its functions go";
}

// ---- validation and collection ----

TEST_F(Controls, OnlyFullUserdataOfOurMetatablesCountAsWrappers)
{
    Open();
    static int lightTarget = 0;
    const std::vector<std::pair<const char*, std::function<void(lua_State*)>>> cases = {
        {"nil", [](lua_State* S) { lua_pushnil(S); }},
        {"number", [](lua_State* S) { lua_pushnumber(S, 1); }},
        {"table", [](lua_State* S) { lua_newtable(S); }},
        {"light userdata", [](lua_State* S) { lua_pushlightuserdata(S, &lightTarget); }},
        {"light userdata with a control metatable",
         [](lua_State* S) {
             // In Lua 5.1 all light userdata share one metatable, so this gives the value a
             // genuine control metatable. It must still be refused, because a light pointer owns
             // no block in which a wrapper could be stored.
             lua_pushlightuserdata(S, &lightTarget);
             lua_getfield(S, LUA_REGISTRYINDEX, "orvCheckbox");
             lua_setmetatable(S, -2);
         }},
        {"userdata of another size with a control metatable",
         [](lua_State* S) {
             // The block is never filled in, so the refusal must come from its size before
             // anything reads a pointer out of it.
             lua_newuserdata(S, 3 * sizeof(void*));
             lua_getfield(S, LUA_REGISTRYINDEX, "orvCheckbox");
             lua_setmetatable(S, -2);
         }},
        {"userdata whose marker is not a function",
         [](lua_State* S) {
             lua_newuserdata(S, sizeof(void*));
             lua_newtable(S);
             // A marker of true is present and truthy, which shows that the field has to be a
             // function and not merely be set. The block is one pointer wide, unlike the row
             // before, so its size is not what sets it apart.
             lua_pushboolean(S, 1);
             lua_setfield(S, -2, "ControlWrapperIdentifier");
             lua_setmetatable(S, -2);
         }},
    };
    for (const auto& [what, push] : cases) {
        const std::string error = Protected(L, [&](lua_State* S) {
            push(S);
            orvlua::ui::GetControlUserData(S, -1);
        });
        EXPECT_NE(error.find("Bad user data"), std::string::npos) << what << ": " << error;
        // Light userdata share one metatable: take it away again.
        lua_pushlightuserdata(L, &lightTarget);
        lua_pushnil(L);
        lua_setmetatable(L, -2);
        lua_settop(L, 0);
    }
}

TEST_F(Controls, CollectorFreesOnceEvenWhenTheMarkerWasRemoved)
{
    Open();
    const long before = orvhost::LiveNodeCount();
    // The collector is called twice by hand and runs once more when the state closes. The node
    // must be freed by the first call, and the later ones must find nothing left to free.
    Run("box = controls.NewCheckbox()\n"
        "getmetatable(box).__gc(box)\n"
        "getmetatable(box).__gc(box)");
    EXPECT_EQ(orvhost::LiveNodeCount(), before);
    // Global expects no error, so the userdata still passes validation after its collection; only
    // the wrapper in it is gone.
    EXPECT_EQ(Global("box"), nullptr) << "the userdata holds nothing any more";
    // A script that takes the marker out cannot make the collector leak or
    // free something else.
    Run("other = controls.NewKnob()\n"
        "getmetatable(other).ControlWrapperIdentifier = nil\n"
        "ok, err = pcall(getmetatable(other).__gc, io.stdout)\n"
        "assert(not ok and err:find('Bad user data'))\n"
        "other = nil");
    // The knob's wrapper is finalized here through a metatable that has lost its marker, so the
    // collector must know its own userdata by something else, while the script above saw it refuse
    // io.stdout.
    Collect();
    EXPECT_EQ(orvhost::LiveNodeCount(), before);
}

// ---- object wrappers ----

int liveObjects = 0;

// The shape that the object-wrapper templates ask of a type: a constructor taking the node, a
// metatable name and a method list. Unlike the control wrappers, the object itself is stored in
// the userdata, so its destructor has to be run by __gc.
struct TestObjectWrapper {
    // Only this constructor counts up, while every destruction counts down. A copy made along the
    // way would pull liveObjects below the true number and fail the checks.
    explicit TestObjectWrapper(const NodeP& n) : node(n) { ++liveObjects; }
    virtual ~TestObjectWrapper() { --liveObjects; }
    static const char* GetMetatableName() { return "test.ObjectWrapper"; }
    static const luaL_Reg* GetMethods()
    {
        // Ends in a pair of nulls, as luaL_Reg lists do, and is static because callers keep a
        // pointer to it.
        static const luaL_Reg methods[] = {{"Class", Class}, {nullptr, nullptr}};
        return methods;
    }
    static int Class(lua_State* L)
    {
        // Null after the object has been destroyed by an explicit __gc; the method then returns no
        // values instead of touching a dead object.
        TestObjectWrapper* self = orvlua::ui::CheckObjectWrapper<TestObjectWrapper>(L, 1);
        if (!self)
            return 0;
        lua_pushstring(L, self->node->UI_GetClassName());
        return 1;
    }
    // Holds a counted reference, so the node's count shows whether the destructor really ran.
    NodeP node;
};

TEST_F(Controls, ObjectWrappersLiveInTheirUserdataAndAreDestroyedOnce)
{
    EXPECT_TRUE(orvlua::ui::RegisterObjectWrapper<TestObjectWrapper>(L));
    // Registering leaves one value on the stack.
    lua_pop(L, 1);
    NodeP node(new oc::UI_Knob);
    TestObjectWrapper* object = orvlua::ui::CreateAndPushObjectWrapper<TestObjectWrapper>(L, node);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(liveObjects, 1);
    EXPECT_EQ(node->GetRefCount(), 2);
    lua_setglobal(L, "object");
    Run("assert(object:Class() == 'UI_Knob')\n"
        "assert(object.__gc == getmetatable(object).__gc)\n"
        "object:__gc()\n"
        "getmetatable(object).__gc(object)\n"
        "assert(select('#', object:Class()) == 0)");
    // The object is gone while its userdata is still reachable through the global. The second __gc
    // call in the script changed nothing, or the count would now be -1.
    EXPECT_EQ(liveObjects, 0);
    EXPECT_EQ(node->GetRefCount(), 1);
    Run("object = nil");
    Collect();
    EXPECT_EQ(liveObjects, 0) << "not destroyed a second time";

    orvlua::ui::CreateAndPushObjectWrapper<TestObjectWrapper>(L, node);
    lua_pop(L, 1);
    Collect();
    EXPECT_EQ(liveObjects, 0);
    EXPECT_EQ(node->GetRefCount(), 1);
}

// ---- constructors ----

TEST_F(Controls, ConstructorsHandTheHostTheirArguments)
{
    Open();
    orvui::drawbot::SupplierInterface supplier(std::make_shared<std::vector<std::string>>());
    Run("require 'orvlua.drawbot.orvSupplier'");
    orvlua::drawbot::PushSupplierToLua(L, &supplier);
    lua_setglobal(L, "supplier");

    // Most constructors run here with arguments left out, to pin down the defaults that the checks
    // below read back from the host objects. The window is made inside a coroutine, and scroll2
    // gets a wrapper that was already released.
    Run("history = controls.NewSearchBox(false, true)\n"
        "plain = controls.NewSearchBox()\n"
        "named = controls.NewPictureButton('tool')\n"
        "unnamed = controls.NewPictureButton()\n"
        "image = nil\n"
        "edit = controls.NewTextEdit(3, 2)\n"
        "edit0 = controls.NewTextEdit()\n"
        "content = controls.NewSubView()\n"
        "scroll = controls.NewScrollView(2, content)\n"
        "released = controls.NewSubView(); released:Release()\n"
        "scroll2 = controls.NewScrollView(0, released)\n"
        "popup = controls.NewPopup()\n"
        "splitter = controls.NewSplitterView()\n"
        "container = controls.NewPopupViewContainer()\n"
        "window = coroutine.wrap(function() return controls.NewPopupWindow(supplier) end)()\n"
        "tree = controls.NewMultiColumnTree()\n"
        "overlay = controls.NewOverlaySubView()");

    auto* history = GlobalNode<oc::UI_SearchBox>("history");
    ASSERT_NE(history, nullptr);
    // NewSearchBox(false, true) gets both lists, present but empty; the box made without arguments
    // has neither, which the host sees as null pointers.
    ASSERT_TRUE(history->GetSearchHistory() && history->GetSavedSearches());
    EXPECT_TRUE(history->GetSearchHistory()->empty() && history->GetSavedSearches()->empty());
    EXPECT_TRUE(history->GetHistoryFlag());
    auto* plain = GlobalNode<oc::UI_SearchBox>("plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->GetSearchHistory() || plain->GetSavedSearches());

    EXPECT_EQ(orvcore::utility::ToStdString(GlobalNode<oc::UI_PictureButton>("named")->GetImageBaseName()), "tool");
    EXPECT_TRUE(GlobalNode<oc::UI_PictureButton>("unnamed")->GetImageBaseName().empty());

    EXPECT_EQ(GlobalNode<oc::UI_TextEdit>("edit")->GetFlags(), 3u);
    EXPECT_EQ(GlobalNode<oc::UI_TextEdit>("edit")->GetAlignment(), 2);
    EXPECT_EQ(GlobalNode<oc::UI_TextEdit>("edit0")->GetFlags(), 0u);

    auto* scroll = GlobalNode<oc::UI_ScrollView>("scroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->GetFlags(), 2u);
    EXPECT_EQ(scroll->GetContentView().get(), Global("content")->GetNode().get());
    // A released wrapper passed as content counts as no content and raises no error.
    EXPECT_FALSE(GlobalNode<oc::UI_ScrollView>("scroll2")->GetContentView());

    EXPECT_EQ(GlobalNode<oc::UI_Popup>("popup")->GetPopupType(), 0);
    auto* splitter = GlobalNode<oc::UI_SplitterView>("splitter");
    // With no arguments the splitter is horizontal, divided in the middle at 0.5, with a divider
    // of 6.
    EXPECT_EQ(splitter->GetSplitDirection(), oc::UI_SplitterView::kSplitHorizontal);
    EXPECT_FLOAT_EQ(splitter->GetSplitPercentage(), 0.5f);
    EXPECT_FLOAT_EQ(splitter->GetDividerSize(), 6.0f);
    EXPECT_TRUE(GlobalNode<ou::OS_PopupViewContainer>("container")->IsTransient());

    auto* window = GlobalNode<orvlua::ui::LuaPopupWindow>("window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->UI_GetGlobalStructureRect(), ou::RectI(0, 0, 100, 100));
    EXPECT_EQ(window->UI_GetDrawSupplier(), &supplier);
    // The coroutine has finished and may be collected while the window lives on, so a pointer to
    // its thread would be left dangling.
    EXPECT_EQ(window->L, L) << "made in a coroutine, called back in the main state";

    auto* tree = GlobalNode<orvlua::ui::LuaMultiColumnTree>("tree");
    ASSERT_NE(tree, nullptr);
    EXPECT_FLOAT_EQ(tree->GetRowHeight(), 18.0f);
    auto* overlay = GlobalNode<orvlua::ui::LuaOverlaySubView>("overlay");
    ASSERT_NE(overlay, nullptr);
    // Masked, so that other state bits may be set or clear without affecting the check.
    EXPECT_EQ(overlay->UI_GetStateFlags() & 0x10u, 0x10u);
    EXPECT_FALSE(ou::UI_NodeManager::Get()->DispatchMouseEvent(
        overlay, ou::MouseEvent(ou::kMouseDown, ou::kLeftButton, 1, ou::PointF(1, 1), 0)));

    // A new control is owned by its wrapper alone.
    EXPECT_EQ(GlobalNode<oc::UI_TextEdit>("edit0")->GetRefCount(), 1);

    // A content argument that is a window is no sub-view: no content.
    NodeP other(new ou::OS_Window);
    orvlua::ui::LuaControlWrapperFactory(other, L);
    lua_setglobal(L, "otherWindow");
    Run("scroll3 = controls.NewScrollView(0, otherWindow)");
    // Unlike a control method called on the wrong class, the constructor does not raise here; the
    // scroll view is made without content.
    EXPECT_FALSE(GlobalNode<oc::UI_ScrollView>("scroll3")->GetContentView());
}

TEST_F(Controls, ConstructorsRunningOutOfMemoryLeaveNoNode)
{
    Open();
    Run("make = controls.NewCheckbox; pcall = pcall");
    Collect();
    const long before = orvhost::LiveNodeCount();
    int failures = 0;
    // The allowance grows by 16 bytes per round, so the failure moves through the constructor's
    // allocations one after another until it has room to finish.
    for (std::size_t room = 0; room < 4096; room += 16) {
        // Starts each round from a clean heap, so that the room set below is measured from live
        // memory and not from garbage of the round before.
        Collect();
        lua_getglobal(L, "make");
        // Set after the function is on the stack, so that only the protected call runs under the
        // ceiling.
        budget.limit = budget.used + room;
        const int status = lua_pcall(L, 0, 1, 0);
        // The largest size_t lifts the ceiling again before any later call needs memory.
        budget.limit = static_cast<std::size_t>(-1);
        // One value either way: the error message or the new check box.
        lua_pop(L, 1);
        if (status == 0)
            break;
        ++failures;
        Collect();
        // Wherever the allocation failed, before or after the host node was made, the node must
        // not outlive the failed call.
        EXPECT_EQ(orvhost::LiveNodeCount(), before) << "room " << room;
    }
    // Guards against a loop that succeeds in its first round and so proves nothing about failures.
    EXPECT_GT(failures, 0) << "the ceiling was never reached";
    Collect();
    EXPECT_EQ(orvhost::LiveNodeCount(), before);
}

// ---- events ----

// Installs factories that keep their arguments in the global "args".
void RecordingFactories(lua_State* L)
{
    // select('#', ...) counts nil arguments as well, which the length of a table would not do
    // reliably. The returned strings let a test see that the factory's own result is what gets
    // pushed.
    luaL_dostring(L,
                  "function orvlua_CreateNewORVUIMouseEvent(...)\n"
                  "  args = {n = select('#', ...), ...}; return 'mouse' end\n"
                  "function orvlua_CreateNewORVUIKeyboardEvent(...)\n"
                  "  args = {n = select('#', ...), ...}; return 'key' end");
}

std::vector<std::string> Args(lua_State* L)
{
    std::vector<std::string> out;
    lua_getglobal(L, "args");
    lua_getfield(L, -1, "n");
    const int n = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, -1, i);
        // Booleans are handled first, since lua_tostring gives null for them. Numbers become text
        // in Lua's own format, so 20.25 reads as 20.25 and 3 has no decimal point.
        if (lua_isboolean(L, -1))
            out.push_back(lua_toboolean(L, -1) ? "true" : "false");
        else
            out.push_back(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return out;
}

TEST_F(Controls, MouseEventsReachTheFactoryInItsArgumentOrder)
{
    RecordingFactories(L);
    const ou::MouseEvent event(ou::kMouseDrag, ou::kRightButton, 2, ou::PointF(10.5f, 20.25f),
                               ou::kShiftKey | ou::kCommandKey, ou::OS_Event(), 1.5f, 1);
    lua_pushliteral(L, "below");
    EXPECT_EQ(orvlua::ui::PushMouseEventToLua(L, event), 1);
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_STREQ(lua_tostring(L, 2), "mouse");
    // Eight arguments: the position is split into x and y, the two modifier keys arrive combined
    // as 9, and the native event is left out.
    EXPECT_EQ(Args(L), (std::vector<std::string>{"3", "1", "2", "10.5", "20.25", "9", "1.5", "1"}));
    lua_settop(L, 0);
}

TEST_F(Controls, KeyboardEventsPassTheFirstUnitOfTheirTextAndTheRepeatFlag)
{
    RecordingFactories(L);
    struct Case {
        const char* text;
        bool repeat;
        std::vector<std::string> args;
    };
    // Only one UTF-16 unit is passed on: "ab" gives 97 for its first letter, the two-byte second
    // text is the single unit 233, and an empty text gives 0. The third needs a surrogate pair,
    // and just its first half, 55357, gets through.
    const Case cases[] = {
        {"ab", true, {"0", "97", "36", "2", "true"}},
        {"\xc3\xa9", false, {"0", "233", "36", "2", "false"}},
        {"\xf0\x9f\x98\x80", false, {"0", "55357", "36", "2", "false"}},  // the high surrogate
        {"", false, {"0", "0", "36", "2", "false"}},
    };
    for (const Case& c : cases) {
        const ou::KeyboardEvent event(ou::kKeyDown, orvcore::utility::UTF8to16(c.text), ou::KeyCode(36),
                                      ou::kControlKey, c.repeat);
        EXPECT_EQ(orvlua::ui::PushKeyboardEventToLua(L, event), 1);
        EXPECT_STREQ(lua_tostring(L, -1), "key");
        EXPECT_EQ(Args(L), c.args) << c.text;
        lua_settop(L, 0);
    }
}

TEST_F(Controls, AMissingFactoryLeavesItsErrorAsTheEvent)
{
    Run("orvlua_CreateNewORVUIMouseEvent = nil; orvlua_CreateNewORVUIKeyboardEvent = nil");
    // A failing factory still leaves exactly one value and answers 1, so the caller's stack
    // handling is the same in both cases; the value is then an error string and no event table.
    EXPECT_EQ(orvlua::ui::PushMouseEventToLua(L, ou::MouseEvent(0, 0, 1, ou::PointF(), 0)), 1);
    EXPECT_EQ(orvlua::ui::PushKeyboardEventToLua(L, ou::KeyboardEvent(0, {}, ou::KeyCode(), 0, false)), 1);
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_NE(std::string(lua_tostring(L, 1)).find("attempt to call"), std::string::npos);
    EXPECT_NE(std::string(lua_tostring(L, 2)).find("attempt to call"), std::string::npos);
    lua_settop(L, 0);
}

TEST_F(Controls, MouseEventsRoundTripThroughTheScriptLibrary)
{
    // Buttons, modifiers and deltas outside the usual values are included, because the conversion
    // should carry them unchanged. The coordinates and deltas are exact as floats, so the
    // comparisons below need no tolerance.
    const ou::MouseEvent events[] = {
        ou::MouseEvent(ou::kMouseDown, ou::kLeftButton, 1, ou::PointF(10.5f, 20.25f), 0),
        ou::MouseEvent(ou::kMouseWheel, ou::kMiddleButton, 0, ou::PointF(-3, 1e6f), ou::kOptionKey | ou::kShiftKey,
                       ou::OS_Event(), 0.5f, 1),
        ou::MouseEvent(ou::kMouseExit, 7, 3, ou::PointF(0, 0), 0xFF, ou::OS_Event(), -2, 0),
    };
    for (const ou::MouseEvent& sent : events) {
        orvlua::ui::PushMouseEventToLua(L, sent);
        ASSERT_TRUE(lua_istable(L, -1));
        std::unique_ptr<ou::MouseEvent> back;
        bool built = false;
        // Moved to a global because the protected callback starts with an empty stack frame and
        // cannot see the value on this one.
        lua_setglobal(L, "sent");
        EXPECT_EQ(Protected(L,
                            [&](lua_State* S) {
                                lua_getglobal(S, "sent");
                                built = orvlua::ui::GetMouseEventFromLua(S, -1, back);
                            }),
                  "");
        ASSERT_TRUE(built && back);
        EXPECT_EQ(back->GetAction(), sent.GetAction());
        EXPECT_EQ(back->GetButton(), sent.GetButton());
        EXPECT_EQ(back->GetClickCount(), sent.GetClickCount());
        EXPECT_EQ(back->GetPosition(), sent.GetPosition());
        EXPECT_EQ(back->GetModKey(), sent.GetModKey());
        EXPECT_EQ(back->GetMouseWheelDelta(), sent.GetMouseWheelDelta());
        EXPECT_EQ(back->GetMouseWheelAxis(), sent.GetMouseWheelAxis());
        // The native event has no place in the Lua table, so the rebuilt event carries an empty
        // one.
        EXPECT_TRUE(back->GetNativeEvent().IsEmpty());
        lua_settop(L, 0);
    }
}

TEST_F(Controls, MouseEventsFromTablesCheckTheirFields)
{
    // The three %s are the fields that the rows vary; the rest stay valid, so a row fails for its
    // own field alone.
    const char* full =
        "action = 1, button = %s, clickCount = 2, modKey = %s, mouseWheelDelta = 0, "
        "mouseWheelAxis = 0, position = %s";
    auto table = [&](const char* button, const char* modKey, const char* position) {
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, full, button, modKey, position);
        return "{" + std::string(buffer) + "}";
    };
    struct Row {
        // Names the row in failure messages. A null error means that the conversion must succeed,
        // and only then are the values after it compared.
        const char* what;
        std::string table;
        const char* error;
        unsigned button;
        float x, y;
        unsigned modKey;
    };
    // The fields differ in strictness. A button of 1.9 is cut to 1 and numeric strings are
    // accepted, while a missing click count or a non-numeric action raises. Inside position a
    // missing or non-numeric coordinate just becomes 0, but a missing position raises. A modifier
    // of 0x1FF comes back as 0xFF, and the last row shows that fields are read through __index,
    // not raw.
    const Row rows[] = {
        {"fractional button", table("1.9", "0", "{x = 4, y = 5}"), nullptr, 1, 4, 5, 0},
        {"numeric strings", table("'2'", "'3'", "{x = '4.5', y = 5}"), nullptr, 2, 4.5f, 5, 3},
        {"position without y", table("0", "0", "{x = 4}"), nullptr, 0, 4, 0, 0},
        {"position of no numbers", table("0", "0", "{x = 'left', y = {}}"), nullptr, 0, 0, 0, 0},
        {"modifier past a byte", table("0", "0x1FF", "{x = 0, y = 0}"), nullptr, 0, 0, 0, 0xFF},
        {"no click count",
         "{action = 1, button = 0, modKey = 0, mouseWheelDelta = 0, mouseWheelAxis = 0, "
         "position = {x = 1, y = 1}}",
         "number expected, got nil", 0, 0, 0, 0},
        {"action not a number",
         "{action = 'down', button = 0, clickCount = 1, modKey = 0, mouseWheelDelta = 0, "
         "mouseWheelAxis = 0, position = {x = 1, y = 1}}",
         "number expected, got string", 0, 0, 0, 0},
        {"no position", table("0", "0", "nil"), "attempt to index a nil value", 0, 0, 0, 0},
        {"fields through a metatable", "setmetatable({}, {__index = " + table("1", "0", "{x = 7, y = 8}") + "})",
         nullptr, 1, 7, 8, 0},
    };
    for (const Row& r : rows) {
        Run("t = " + r.table);
        std::unique_ptr<ou::MouseEvent> event;
        bool built = false;
        const std::string error = Protected(L, [&](lua_State* S) {
            lua_getglobal(S, "t");
            built = orvlua::ui::GetMouseEventFromLua(S, -1, event);
        });
        if (r.error) {
            EXPECT_NE(error.find(r.error), std::string::npos) << r.what << ": " << error;
            // An error must leave the output empty, with no partly filled event behind.
            EXPECT_FALSE(event) << r.what;
            continue;
        }
        ASSERT_EQ(error, "") << r.what;
        ASSERT_TRUE(built && event) << r.what;
        EXPECT_EQ(event->GetButton(), r.button) << r.what;
        EXPECT_EQ(event->GetPosition(), ou::PointF(r.x, r.y)) << r.what;
        EXPECT_EQ(event->GetModKey(), r.modKey) << r.what;
    }

    // Not a table; a nil pushed after the table: false, event untouched.
    std::unique_ptr<ou::MouseEvent> kept(new ou::MouseEvent(5, 0, 1, ou::PointF(), 0));
    EXPECT_NE(Protected(L,
                        [&](lua_State* S) {
                            lua_pushnumber(S, 3);
                            orvlua::ui::GetMouseEventFromLua(S, -1, kept);
                        })
                  .find("table expected"),
              std::string::npos);
    // Starts as true, so that the false checked below must have been written by the call.
    bool built = true;
    EXPECT_EQ(Protected(L,
                        [&](lua_State* S) {
                            // t is still the table of the last row, which converted without
                            // trouble above, so the nil lying on top of it is the only thing that
                            // differs.
                            lua_getglobal(S, "t");
                            lua_pushnil(S);
                            built = orvlua::ui::GetMouseEventFromLua(S, -2, kept);
                        }),
              "");
    EXPECT_FALSE(built);
    ASSERT_TRUE(kept);
    // The event passed in has come through both failed attempts, the raised error and the false
    // answer, with its action of 5 intact.
    EXPECT_EQ(kept->GetAction(), 5u);
}

}  // namespace
