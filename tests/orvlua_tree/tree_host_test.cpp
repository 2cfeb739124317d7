// The tree node from the host's side: the drawing, mouse and size operations
// bound in C++ (scripts bind those names through the node binder), the
// custom background, the registry references a tree keeps, and callbacks
// that run out of memory half-way.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>
#include <lua.hpp>

#include "orvlua/controls/LuaControlWrapper.h"
#include "orvlua/controls/LuaMultiColumnTree.h"
#include "orvlua/controls/LuaMultiColumnTreeRow.h"
#include "outside/host/HostTest.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_tree.h"

#include "tests/LuaBudget.h"
#include "tests/LuaHostState.h"

namespace {

namespace oc = orvui::controls;
namespace ou = orvui::ui;
using orvlua::ui::LuaMultiColumnTree;
using orvlua::ui::LuaMultiColumnTreeRow;

// Drives a LuaMultiColumnTree through the calls its host makes, such as DispatchDraw,
// UI_DoMouseEvent and QueryDropSupport, while Lua functions are bound to the matching operation
// names. Those functions append to the Lua global calls, and the C++ side reads the trace back
// with Global to learn what ran and in which order. Every test gets a fresh Lua state whose
// allocations count against budget, so a test can starve a callback by lowering budget.limit and
// must raise it again before using Lua freely. TearDown compares the number of live nodes with the
// count taken in SetUp.
class TreeHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvhost::ResetHost();
        liveBefore = orvhost::LiveNodeCount();
        L = luatest::OpenHostState(luatest::limitedAlloc, &budget,
                                   "controls = require 'orvlua.orvcontrols'\n"
                                   "calls = {}");
        ASSERT_NE(L, nullptr);
        tree.reset(new LuaMultiColumnTree);
    }

    void TearDown() override
    {
        // The tree gives its registry references back to L when it is destroyed, so it has to go
        // before lua_close. The nodes are counted last because objects made by Lua chunks are let
        // go only when the state closes.
        tree.reset();
        row.reset();
        lua_close(L);
        EXPECT_EQ(orvhost::LiveNodeCount(), liveBefore) << "every node freed";
    }

    void Run(const std::string& chunk) { luatest::RunChunk(L, chunk); }

    // Binds the Lua function that `chunk` evaluates to under name, directly
    // on the tree; answers its registry reference.
    int Bind(const std::string& name, const std::string& chunk)
    {
        // The chunk is compiled as a return statement, so the call leaves the function itself on
        // the stack and luaL_ref pops it, keeping the stack level. From a successful bind on, the
        // tree owns the reference: callers may look at it but must not release it.
        EXPECT_EQ(luaL_loadstring(L, ("return " + chunk).c_str()), 0);
        EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0);
        const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        EXPECT_TRUE(tree->BindORVOperation(L, name, ref));
        return ref;
    }

    std::string Global(const char* expression)
    {
        // Going through tostring gives numbers and nil a text form as well, so a missing entry
        // reads as "nil". The text is copied before the pop, since Lua may collect the string once
        // it is off the stack.
        Run(std::string("result = tostring(") + expression + ")");
        lua_getglobal(L, "result");
        std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return s;
    }

    bool RefHoldsFunction(int ref)
    {
        // luaL_unref leaves free-list data in a released slot rather than a function, which is
        // what tells the two apart. The answer holds only until a later luaL_ref reuses the slot,
        // so ask before binding anything else.
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        const bool fn = lua_isfunction(L, -1);
        lua_pop(L, 1);
        return fn;
    }

    void AddRow()
    {
        row.reset(new LuaMultiColumnTreeRow(orvcore::utility::ToUTF8String("r")));
        ASSERT_GE(tree->AppendRow(row, nullptr, false), 0);
    }

    // The allocator works through a pointer to this member from OpenHostState until lua_close, so
    // it must outlive L.
    luatest::Budget budget;
    lua_State* L = nullptr;
    long liveBefore = 0;
    boost::intrusive_ptr<LuaMultiColumnTree> tree;
    boost::intrusive_ptr<LuaMultiColumnTreeRow> row;
};

TEST_F(TreeHost, DrawFunctionReplacesTheTreesDrawingOnlyWhenItAnswersTrue)
{
    AddRow();
    // This entry in calls is the evidence that the tree's own drawing ran. With a single row it
    // appears once per draw.
    Bind("mctDrawCell", "function() calls[#calls + 1] = 'cell' end");
    struct Case {
        const char* draw;
        const char* calls;
    } cases[] = {
        {"function(db) calls[#calls + 1] = 'draw' return true end", "draw"},
        {"function(db) calls[#calls + 1] = 'draw' end", "draw cell"},
        {"function(db) calls[#calls + 1] = 'draw' return false end", "draw cell"},
        // A function that fails has drawn nothing: the tree draws.
        {"function(db) calls[#calls + 1] = 'draw' error('draw failed') end", "draw cell"},
    };
    // Binding uiDraw again replaces the function of the round before. Only a true result
    // suppresses the cell: returning nothing gives "draw cell", just as false or an error does.
    for (const Case& c : cases) {
        Bind("uiDraw", c.draw);
        Run("calls = {}");
        // Measured after Run and before the draw, so a result or error message left behind by the
        // callback would show as a higher top.
        const int top = lua_gettop(L);
        orvhost::Canvas canvas(50, 50);
        tree->DispatchDraw(canvas.GetDrawbot());
        EXPECT_EQ(lua_gettop(L), top) << c.draw;
        EXPECT_EQ(Global("table.concat(calls, ' ')"), c.calls) << c.draw;
        EXPECT_EQ(canvas.GetSurface()->GetAntiAliasPolicy(), orvui::drawbot::kAntiAliasPolicy_Med) << c.draw;
    }
}

TEST_F(TreeHost, MouseFunctionThatFailsHandlesTheEvent)
{
    tree->UI_SetLocalRectF(ou::RectF(0, 0, 100, 100));
    AddRow();
    const ou::MouseEvent press(ou::kMouseDown, 0, 1, ou::PointF(5, 5), 0);

    // kMouseDown reaches Lua as action 0 and the point (5, 5) as position.x 5, hence "0,5".
    Bind("uiMouseEvent", "function(e) calls[#calls + 1] = e.action .. ',' .. e.position.x return true end");
    EXPECT_TRUE(tree->UI_DoMouseEvent(tree.get(), press));
    EXPECT_EQ(Global("calls[1]"), "0,5");
    oc::UI_MultiColumnTree::RowList selected;
    tree->GetSelectedRows(selected);
    EXPECT_EQ(selected.size(), 1u) << "the function's result is not read: the tree handled the press too";

    // Clears the selection made by the first press. Otherwise the final check could not tell
    // whether the second press had selected the row.
    tree->DeselectAllRows(false);
    Bind("uiMouseEvent", "function() error('mouse failed') end");
    const int top = lua_gettop(L);
    EXPECT_TRUE(tree->UI_DoMouseEvent(tree.get(), press));
    EXPECT_EQ(lua_gettop(L), top);
    tree->GetSelectedRows(selected);
    EXPECT_TRUE(selected.empty()) << "handled by the failure, not by the tree";
}

TEST_F(TreeHost, SizeFunctionThatFailsSkipsTheHostsHandling)
{
    int hooks = 0;
    tree->UI_InstallSizeChangedNotifyFunction(boost::make_shared<ou::SizeChangedFunction>([&] { ++hooks; }));
    Bind("uiSizeChanged", "function(r) calls[#calls + 1] = r.width .. 'x' .. r.height end");
    tree->UI_SetLocalRectF(ou::RectF(3, 4, 30, 40));
    EXPECT_EQ(Global("calls[1]"), "30x40");
    EXPECT_EQ(hooks, 1);
    Bind("uiSizeChanged", "function() error('size failed') end");
    // The width goes from 30 to 31 so that the size really changes. With an equal rectangle, an
    // unmoved hook count would prove nothing.
    tree->UI_SetLocalRectF(ou::RectF(3, 4, 31, 40));
    EXPECT_EQ(hooks, 1) << "the host's handling skipped";
}

TEST_F(TreeHost, CustomBackgroundIsPaintedOnlyWhileSetAndNotRequestedElsewhere)
{
    tree->UI_SetLocalRectF(ou::RectF(0, 0, 20, 10));
    orvui::drawbot::ColorRGBA blue(0, 0, 1, 1);
    // Draws on a fresh canvas and judges by the first FillPath entry in its journal: true if that
    // fill is blue, false if it has another colour or if nothing was filled.
    auto painted = [](LuaMultiColumnTree& t) {
        orvhost::Canvas canvas(20, 10);
        t.DrawBackground(canvas.GetDrawbot());
        for (const std::string& line : canvas.GetJournal())
            if (line.find("FillPath(") == 0)
                return line.find("rgba(0, 0, 1, 1)") != std::string::npos;
        return false;
    };
    EXPECT_FALSE(painted(*tree)) << "no colour set";
    tree->SetCustomBackgroundColor(blue);
    EXPECT_TRUE(painted(*tree));
    tree->ClearCustomBackgroundColor();
    EXPECT_FALSE(painted(*tree)) << "cleared";

    // Answering true tells the tree that its background has been dealt with, so the custom colour
    // must stay unpainted even though it is set.
    struct DrawnElsewhere : LuaMultiColumnTree {
        bool DoRequestDrawTreeBackground(orvui::drawbot::Drawbot*, const ou::RectF&) const override { return true; }
    };
    boost::intrusive_ptr<DrawnElsewhere> other(new DrawnElsewhere);
    other->SetCustomBackgroundColor(blue);
    EXPECT_FALSE(painted(*other)) << "the host's own request drew it";
}

TEST_F(TreeHost, RebindingReleasesTheReplacedFunctionAndTheTreeReleasesTheRest)
{
    const int first = Bind("mctDrawCell", "function() end");
    EXPECT_EQ(tree->GetORVBoundFunctionIndex("mctDrawCell"), first);
    EXPECT_EQ(tree->GetORVBoundLuaState("mctDrawCell"), L);
    // Bind registers the new function before the tree lets go of the old one, so the two
    // references differ and the slot of first can be checked on its own.
    const int second = Bind("mctDrawCell", "function() end");
    EXPECT_EQ(tree->GetORVBoundFunctionIndex("mctDrawCell"), second);
    EXPECT_FALSE(RefHoldsFunction(first)) << "replaced reference released";
    EXPECT_TRUE(RefHoldsFunction(second));
    // May land in the slot that first has just freed, which is why first is checked above and not
    // after this bind.
    const int other = Bind("mctSomethingElse", "function() end");
    EXPECT_EQ(tree->GetORVBoundFunctionIndex("nothing bound"), 0);
    EXPECT_EQ(tree->GetORVBoundLuaState("nothing bound"), nullptr);
    tree.reset();
    EXPECT_FALSE(RefHoldsFunction(second));
    EXPECT_FALSE(RefHoldsFunction(other));
}

TEST_F(TreeHost, CallbacksThatRunOutOfMemoryLeaveTheStateAsFound)
{
    // Lets all 50 rows be selected at once, so the callback's argument is a 50-entry table that
    // needs memory to build.
    tree->SetSupportMultipleSelections(true);
    std::vector<boost::intrusive_ptr<LuaMultiColumnTreeRow>> rows;
    oc::UI_MultiColumnTree::RowList list;
    for (int i = 0; i < 50; ++i) {
        rows.emplace_back(new LuaMultiColumnTreeRow);
        tree->AppendRow(rows.back(), nullptr, false);
        list.push_back(rows.back());
    }
    Bind("mctSelectionChanged", "function(rows) calls[#calls + 1] = #rows end");
    Bind("mctDropSupport", "function() return true, { isDropValid = true, dropEffect = 1 } end");
    // Collects garbage before the baseline is taken, as is done again before the final count, so
    // that only objects still referenced are compared.
    lua_gc(L, LUA_GCCOLLECT, 0);
    const long objects = orvhost::LiveObjectCount();
    const int top = lua_gettop(L);
    int effect = 0, accepted = 0, refused = 0;
    // Runs 64 rounds with room for 0, 64, up to 4032 more bytes than are in use. The failure point
    // thereby moves through the steps of both callbacks until they fit.
    for (std::size_t room = 0; room < 4096; room += 64) {
        budget.limit = budget.used + room;
        tree->SelectRows(list, false, true, false);
        oc::UI_MultiColumnTree::DropSupportData data;
        data.dropEffect = &effect;
        const bool answer = tree->QueryDropSupport(oc::UI_MultiColumnTree::kDropAction_Drop, &data);
        EXPECT_EQ(answer, data.isDropValid) << "written only with the answer of a call that succeeded";
        ++(answer ? accepted : refused);
        // Lifts the ceiling by setting the largest size_t value, so that the next round and the
        // checks after the loop are not starved.
        budget.limit = static_cast<std::size_t>(-1);
        EXPECT_EQ(lua_gettop(L), top) << room;
    }
    EXPECT_GT(accepted, 0) << "room enough at the end";
    EXPECT_GT(refused, 0) << "memory ran out at the start";
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(orvhost::LiveObjectCount(), objects) << "no row reference left behind";
    tree->SelectRows(list, false, true, false);
    EXPECT_EQ(Global("calls[#calls]"), "50") << "calls go on once memory is back";
}

TEST_F(TreeHost, BindingUnderAMemoryCeilingEitherBindsOrRaises)
{
    Run("tree = controls.NewMultiColumnTree()\n"
        "tree:SetRowsDraggedDataType('t')\n"
        "bind = function()\n"
        "  assert(tree:BindOrvOperation('mctSelectionChanged', function(rows) calls[#calls + 1] = #rows end))\n"
        "  assert(tree:BindOrvOperation('uiSizeChanged', function() calls[#calls + 1] = 'size' end))\n"
        "end");
    int failures = 0;
    // Stops at the first room in which both binds succeed. Collecting first makes each ceiling
    // start from live memory, without the leftovers of the failed attempt before it.
    for (std::size_t room = 0; room < 4096; room += 16) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_getglobal(L, "bind");
        // Set only once bind is on the stack: an allocation error raised outside lua_pcall would
        // reach Lua's panic function and end the process.
        budget.limit = budget.used + room;
        const int status = lua_pcall(L, 0, 0, 0);
        budget.limit = static_cast<std::size_t>(-1);
        if (status == 0)
            break;
        EXPECT_NE(std::string(lua_tostring(L, -1)).find("not enough memory"), std::string::npos) << room;
        // A failed lua_pcall leaves exactly one value, the error message, and it has to go before
        // the next round.
        lua_pop(L, 1);
        ++failures;
    }
    EXPECT_GT(failures, 0) << "the ceiling was never reached";
    // A failed round may have bound the first operation and not the second. Selecting one row and
    // then setting a size must still give "1 size", each function having run once.
    Run("calls = {}\n"
        "tree:SelectRows({ tree:CreateAndAppendRow(nil, false, 'a') }, false, true)\n"
        "tree:UI_SetLocalRectF { left = 0, top = 0, width = 10, height = 10 }");
    EXPECT_EQ(Global("table.concat(calls, ' ')"), "1 size") << "both functions bound by the call that succeeded run";
}

}  // namespace
