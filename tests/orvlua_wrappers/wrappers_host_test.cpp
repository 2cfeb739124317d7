// The wrappers of host classes that no constructor of "orvcontrols" makes
// (a plain button, a slider), pushed by the wrapper factory into a real Lua
// state and driven by Lua chunks; and the split validation function called
// by the host directly, where the state's stack can be watched.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "orvlua/controls/LuaControlWrapperFactory.h"
#include "outside/host/HostTest.h"
#include "outside/host/orvui_controls.h"

#include "tests/LuaHostState.h"

namespace {

namespace oc = orvui::controls;
using orvlua::ui::NodeP;

class Wrappers : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvhost::ResetHost();
        L = luatest::OpenHostState(
            nullptr, nullptr,
            "controls = require 'orvlua.orvcontrols'\n"
            "registry = debug.getregistry()\n"
            // eq(actual, expected, what) and raises(text, fn, ...) for the chunks
            "function eq(a, e, what) if a ~= e then error(string.format('%s: expected %s, got %s', what, "
            "tostring(e), tostring(a)), 2) end end\n"
            "function raises(text, fn, ...) local ok, err = pcall(fn, ...) "
            "if ok or not string.find(tostring(err), text, 1, true) then "
            "error('expected an error with ' .. text .. ', got ' .. tostring(err), 2) end end\n");
        ASSERT_NE(L, nullptr);
    }

    void TearDown() override
    {
        if (L)
            lua_close(L);
    }

    // Pushes the node's wrapper into the global `name`.
    void Push(const NodeP& node, const char* name)
    {
        ASSERT_NE(orvlua::ui::LuaControlWrapperFactory(node, L), nullptr);
        lua_setglobal(L, name);
    }

    void Run(const std::string& chunk) { luatest::RunChunk(L, chunk); }

    lua_State* L = nullptr;
};

TEST_F(Wrappers, PlainButtonCarriesTheButtonTable)
{
    boost::intrusive_ptr<oc::UI_Button> button(new oc::UI_Button);
    Push(button, "b");
    Run(R"(
        eq(getmetatable(b), registry.orvButton, "metatable")
        local names = { "SetValue", "GetValue", "SetDisplayContainerNever", "ShouldDisplayContainerNever",
          "SetDisplayContainerAlways", "ShouldDisplayContainerAlways", "SetDisplayBorderNever",
          "ShouldDisplayBorderNever", "SetDisplayBorderAlways", "ShouldDisplayBorderAlways",
          "SetDisplayChromelessNormalState", "ShouldDisplayChromelessNormalState", "SetInsetUndrawnSpace",
          "ShouldInsetUndrawnSpace", "SetDrawInnerBevelOutline", "ShouldDrawInnerBevelOutline",
          "SetChangeFocusOnClick", "GetChangeFocusOnClick", "SetNotificationOnMouseDown",
          "GetNotificationOnMouseDown", "SetSpringLoaded", "SetCornerRadius", "GetCornerRadius",
          "SetStrokeSizes", "GetStrokeSizes" }
        for _, name in ipairs(names) do eq(type(b[name]), "function", name) end
        eq(b.SetLabelText, nil, "no label methods on a plain button")
        b:SetValue()
        b:SetDisplayBorderAlways(false)
        b:SetSpringLoaded()
        b:SetStrokeSizes(0.5, 3)
        eq(b:GetValue(), true, "value")
        eq(select("#", b:GetStrokeSizes()), 2, "two numbers")
        raises("Invalid type conversion", b.GetValue, controls.NewSubView())
    )");
    EXPECT_EQ(button->GetValue(), oc::kButtonOn);
    EXPECT_TRUE(button->IsSpringLoaded());
    EXPECT_EQ(button->GetStrokeSizes(), std::make_pair(0.5f, 3.0f));
    const std::vector<std::string> expected{"SetValue(1)", "SetDisplayBorderAlways(false)", "SetSpringLoaded(true)",
                                            "SetStrokeSizes(0.5, 3)"};
    EXPECT_EQ(button->CallLog(), expected);
}

TEST_F(Wrappers, SliderKeepsDoublesAndTheScrollBarFloats)
{
    boost::intrusive_ptr<oc::UI_Slider> slider(new oc::UI_Slider);
    slider->SetValueRange({-1.0, 1.0});
    boost::intrusive_ptr<oc::UI_ScrollBar> bar(new oc::UI_ScrollBar);
    Push(slider, "s");
    Push(bar, "bar");
    Run(R"(
        eq(getmetatable(s), registry.orvUI_Slider, "metatable")
        eq(select("#", s:SetNumericValue(0.1)), 0, "SetNumericValue returns nothing")
        eq(s:GetNumericValue(), 0.1, "value, unnarrowed")
        eq(select("#", s:SetExtent(0.1, 0.7)), 0, "SetExtent returns nothing")
        local a, b = s:GetExtent()
        eq(a, 0.1, "extent first, unnarrowed")
        eq(b, 0.7, "extent second")
        bar:SetExtent(0.1, 0.7)
        a = bar:GetExtent()
        eq(a, 0.100000001490116119384765625, "the scroll bar's extent is a float pair")
        raises("bad argument #3", registry.orvUI_Slider.SetExtent, s, 1)
        raises("bad argument #2", registry.orvUI_Slider.SetNumericValue, s)
        raises("Invalid type conversion", registry.orvUI_Slider.GetNumericValue, bar)
        raises("Invalid type conversion", registry.orvUI_ScrollBar.GetExtent, s)
        s:Release()
        eq(select("#", s:GetNumericValue()), 0, "released: nothing")
    )");
    EXPECT_EQ(slider->GetNumericValue(), 0.1);
    EXPECT_EQ(slider->GetExtent(), std::make_pair(0.1, 0.7));
    EXPECT_EQ(slider->CallLog().front(), "SetNumericValue(0.1)");
}

// The host calls the validation function while Lua sits at some stack
// depth; whatever the function does, the stack is as it was afterwards and
// the host gets a number.
TEST_F(Wrappers, SplitValidationLeavesTheStackAsItFoundIt)
{
    boost::intrusive_ptr<oc::UI_SplitterView> splitter(
        new oc::UI_SplitterView(oc::UI_SplitterView::kSplitHorizontal, 0.5f, 6.0f));
    Push(splitter, "sp");
    const struct {
        const char* function;
        float proposed;
        float answer;
    } cases[] = {
        {"function(p) return p * 2 end", 0.25f, 0.5f},      {"function(p) error('refused') end", 0.25f, 0.25f},
        {"function(p) error({}) end", 0.25f, 0.25f},        {"function(p) return {} end", 0.4f, 0.4f},
        {"function(p) return '0.5', 1, 2 end", 0.4f, 0.5f}, {"function(p) return 1e300 end", 0.4f, HUGE_VALF},
    };
    for (const auto& c : cases) {
        Run(std::string("sp:SetSplitValidationFunction(") + c.function + ")");
        lua_pushinteger(L, 7);  // something the script's caller has on the stack
        const int top = lua_gettop(L);
        EXPECT_EQ(splitter->ProposeSplitPercentage(c.proposed), c.answer) << c.function;
        EXPECT_EQ(lua_gettop(L), top) << c.function;
        EXPECT_EQ(lua_tointeger(L, -1), 7) << c.function;
        lua_settop(L, 0);
    }
}

// The host may keep a splitter after the script's state is gone: its
// validation function then answers the proposal without touching the state.
TEST_F(Wrappers, SplitValidationAfterTheStateClosedKeepsTheProposal)
{
    boost::intrusive_ptr<oc::UI_SplitterView> splitter(
        new oc::UI_SplitterView(oc::UI_SplitterView::kSplitHorizontal, 0.5f, 6.0f));
    Push(splitter, "sp");
    Run("sp:SetSplitValidationFunction(function(p) return p / 4 end)");
    EXPECT_EQ(splitter->ProposeSplitPercentage(0.5f), 0.125f);
    lua_close(L);
    L = nullptr;
    EXPECT_EQ(splitter->ProposeSplitPercentage(0.5f), 0.5f);
    splitter.reset();  // drops the function: nothing to release in a closed state
}

}  // namespace
