// Bindings seen from the host's side: hooks and change subscriptions that
// outlive their Lua state, the drawing state around a draw function, the
// stack a host call leaves, the binding table in the node's user data, and
// the resources entries the host calls.
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "orvlua/controls/LuaBinding.h"
#include "orvlua/controls/LuaControlWrapperFactory.h"
#include "orvlua/controls/LuaControls.h"
#include "orvlua/controls/UIResources.h"
#include "outside/host/HostTest.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_utility.h"

#include "tests/LuaBudget.h"
#include "tests/LuaHostState.h"

namespace {

namespace oc = orvui::controls;
namespace ou = orvui::ui;
using orvlua::ui::NodeP;

// Fixture giving each test a fresh Lua state whose allocations are metered through budget, with
// the controls module loaded and a counter that bound functions raise. A test may close the state
// itself, but must then set L to null so that TearDown does not close it twice.
class Binding : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvhost::ResetHost();
        // Taken before the state opens, so any node that a script makes and that outlives the
        // state shows up as a difference in TearDown.
        liveBefore = orvhost::LiveNodeCount();
        L = luatest::OpenHostState(luatest::limitedAlloc, &budget,
                                   "controls = require 'orvlua.orvcontrols'\n"
                                   "calls = 0");
        // A fatal failure here skips the test body but not TearDown, which is one reason TearDown
        // checks L.
        ASSERT_NE(L, nullptr);
    }

    void TearDown() override
    {
        if (L)
            lua_close(L);
        // Counted after the close because lua_close runs the finalizers of wrappers still alive,
        // and these can drop the last reference to a node.
        EXPECT_EQ(orvhost::LiveNodeCount(), liveBefore) << "every node freed";
    }

    void Collect()
    {
        // Twice, because a full collection only runs the finalizers of dead userdata; their memory
        // can be freed by the next one.
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
    }

    void Run(const std::string& chunk) { luatest::RunChunk(L, chunk); }

    // The node of the wrapper in the global of that name, held by C++.
    NodeP GlobalNode(const char* name)
    {
        // Only the Lua type is checked, not the metatable, so the name must be that of a control
        // wrapper. A global that is not userdata, or a null wrapper pointer, gives an empty NodeP.
        // The returned reference keeps the node alive after lua_close.
        lua_getglobal(L, name);
        NodeP node;
        if (lua_type(L, -1) == LUA_TUSERDATA)
            if (auto* w = *static_cast<orvlua::ui::LuaControlWrapperBase**>(lua_touserdata(L, -1)))
                node = w->GetNode();
        lua_pop(L, 1);
        return node;
    }

    int Calls()
    {
        lua_getglobal(L, "calls");
        const int n = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 1);
        return n;
    }

    luatest::Budget budget;
    lua_State* L = nullptr;
    long liveBefore = 0;
};

TEST_F(Binding, HooksAndSubscriptionsOutliveTheirStateWithoutCallingIt)
{
    Run("box = controls.NewCheckbox()\n"
        "local f = function() calls = calls + 1; return true end\n"
        "box:NotifyWhenChanged(f)\n"
        "box:NotifyWhenChangedInteractively(f)\n"
        "view = controls.NewSubView()\n"
        "for _, op in ipairs { 'uiSizeChanged', 'uiMouseEvent', 'uiPreMouseEvent', 'uiKeyboardEvent',\n"
        "                      'uiDraw', 'uiDoCursor', 'uiFocusChange' } do view:BindOrvOperation(op, f) end");
    boost::intrusive_ptr<oc::UI_Checkbox> box(dynamic_cast<oc::UI_Checkbox*>(GlobalNode("box").get()));
    NodeP view = GlobalNode("view");
    ASSERT_TRUE(box);
    ASSERT_TRUE(view);
    // One change and one cursor event make two calls, which shows that the functions really are
    // bound before the state goes away.
    box->NotifyChanged();
    EXPECT_TRUE(view->DispatchCursor(ou::PointF(1, 1), 0));
    EXPECT_EQ(Calls(), 2);
    lua_close(L);
    L = nullptr;

    // The node lives on in the host with every hook; none may reach the
    // closed state, and each answers "not handled".
    box->NotifyChanged();
    box->NotifyInteractiveChange(oc::kFinishChange);
    view->UI_SetLocalRectF(ou::RectF(0, 0, 30, 30));
    EXPECT_FALSE(view->DispatchMouseEvent(ou::MouseEvent(ou::kMouseDown, 0, 1, ou::PointF(1, 1), 0)));
    EXPECT_FALSE(view->DispatchKeyboardEvent(ou::KeyboardEvent(ou::kKeyDown, {}, ou::KeyCode(1), 0, false)));
    EXPECT_FALSE(view->DispatchCursor(ou::PointF(1, 1), 0));
    // Unlike the dispatches around it, gaining focus is expected to succeed although its bound
    // function can no longer run.
    EXPECT_TRUE(view->UI_GainKeyboardFocus(1));
    orvhost::Canvas canvas(30, 30);
    view->DispatchDraw(canvas.GetDrawbot());
    EXPECT_EQ(canvas.GetDrawbot()->GetSurface()->GetAntiAliasPolicy(), orvui::drawbot::kAntiAliasPolicy_High);
    box.reset();
    view.reset();
}

TEST_F(Binding, DrawFunctionRunsUnderMediumAntiAliasingAndTheStateIsRestored)
{
    // The function records the policy it finds in a global, then sets another one. The surface
    // should go from High to 1 inside the function, to 0 by its own hand, and back to High after
    // the dispatch.
    Run("view = controls.NewSubView()\n"
        "view:BindOrvOperation('uiDraw', function(d)\n"
        "  policy = d:GetSurface():GetAntiAliasPolicy()\n"
        "  d:GetSurface():SetAntiAliasPolicy(0)\n"
        "  return true\n"
        "end)");
    NodeP view = GlobalNode("view");
    ASSERT_TRUE(view);
    orvhost::Canvas canvas(10, 10);
    orvui::drawbot::SurfaceInterface* surface = canvas.GetDrawbot()->GetSurface();
    surface->SetAntiAliasPolicy(orvui::drawbot::kAntiAliasPolicy_High);
    const int top = lua_gettop(L);
    view->DispatchDraw(canvas.GetDrawbot());
    EXPECT_EQ(lua_gettop(L), top) << "nothing left on the stack";
    lua_getglobal(L, "policy");
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_pop(L, 1);
    EXPECT_EQ(surface->GetAntiAliasPolicy(), orvui::drawbot::kAntiAliasPolicy_High);
}

TEST_F(Binding, HostCallsLeaveTheStackAsTheyFoundItWhateverTheFunctionsDo)
{
    // Three ways to upset the stack: more results than needed, an error, and results from a
    // subscription.
    Run("view = controls.NewCheckbox()\n"
        "view:BindOrvOperation('uiMouseEvent', function(e) return true, 1, 2, 3 end)\n"
        "view:BindOrvOperation('uiKeyboardEvent', function() error('broken') end)\n"
        "view:NotifyWhenChangedInteractively(function(m) return m, m end)");
    NodeP node = GlobalNode("view");
    auto* box = dynamic_cast<oc::UI_Checkbox*>(node.get());
    ASSERT_NE(box, nullptr);
    // Values of the caller's own that a reset of the stack would lose.
    lua_pushstring(L, "mine");
    lua_pushinteger(L, 42);
    const int top = lua_gettop(L);
    EXPECT_TRUE(box->DispatchMouseEvent(ou::MouseEvent(ou::kMouseDown, 0, 1, ou::PointF(1, 1), 0)));
    // The raised error must stay inside the dispatch and count as not handled.
    EXPECT_FALSE(box->DispatchKeyboardEvent(ou::KeyboardEvent(ou::kKeyDown, {}, ou::KeyCode(1), 0, false)));
    box->NotifyInteractiveChange(oc::kBeginChange);
    EXPECT_EQ(lua_gettop(L), top);
    // The contents are checked as well as the height, since a stack cleared and refilled to the
    // same height would pass the check above.
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    EXPECT_STREQ(lua_tostring(L, -2), "mine");
    lua_pop(L, 2);
}

TEST_F(Binding, RunningOutOfMemoryNeverCountsAsHandledAndLeavesTheStackAlone)
{
    // Each function adds one, so a round in which both complete raises the counter by two.
    Run("box = controls.NewCheckbox()\n"
        "box:BindOrvOperation('uiKeyboardEvent', function(self, e) calls = calls + 1; return true end)\n"
        "box:NotifyWhenChangedInteractively(function(m) calls = calls + 1 end)");
    NodeP node = GlobalNode("box");
    auto* box = dynamic_cast<oc::UI_Checkbox*>(node.get());
    ASSERT_NE(box, nullptr);
    const ou::KeyboardEvent key(ou::kKeyDown, orvcore::utility::UTF8to16("a"), ou::KeyCode(4), 0, false);
    int starved = 0;
    // The room grows by 32 bytes a round, from none up to 8160, so allocation fails at a later
    // point each time until both calls fit.
    for (std::size_t room = 0; room < 8192; room += 32) {
        // Garbage from the previous round would otherwise blur how much room the calls really
        // have.
        Collect();
        const int top = lua_gettop(L);
        // Read before the ceiling is set, and again only after it is lifted: lua_getglobal may
        // allocate, and a memory error outside a protected call would panic.
        const int callsBefore = Calls();
        budget.limit = budget.used + room;
        const bool handled = box->DispatchKeyboardEvent(key);
        box->NotifyInteractiveChange(oc::kFinishChange);
        budget.limit = static_cast<std::size_t>(-1);
        EXPECT_EQ(lua_gettop(L), top) << "room " << room;
        const int ran = Calls() - callsBefore;
        // Both functions ran, so larger rooms have nothing more to show.
        if (ran == 2)
            break;
        ++starved;
        // Without room the keyboard function may not have run: then the
        // event is not handled, whatever a half-made call left behind.
        if (ran == 0) {
            // A count of one is not checked, because it does not tell which of the two functions
            // ran.
            EXPECT_FALSE(handled) << "room " << room;
        }
    }
    EXPECT_GT(starved, 0) << "the ceiling was never reached";
    // Everything still works with room again.
    const int callsBefore = Calls();
    EXPECT_TRUE(box->DispatchKeyboardEvent(key));
    box->NotifyInteractiveChange(oc::kBeginChange);
    EXPECT_EQ(Calls() - callsBefore, 2);
    node.reset();
}

TEST_F(Binding, BindingUnderAMemoryCeilingEitherBindsOrRaises)
{
    // Two bindings in one function, so memory can also run out between them, with the first
    // already made.
    Run("box = controls.NewCheckbox()\n"
        "bind = function() box:BindOrvOperation('uiMouseEvent', function() return true end)\n"
        "  box:NotifyWhenChanged(function() calls = calls + 1 end) end");
    int failures = 0;
    for (std::size_t room = 0; room < 4096; room += 16) {
        Collect();
        // Pushed before the ceiling is set, as only the call below is protected against a memory
        // error.
        lua_getglobal(L, "bind");
        budget.limit = budget.used + room;
        const int status = lua_pcall(L, 0, 0, 0);
        budget.limit = static_cast<std::size_t>(-1);
        if (status == 0)
            break;
        // A failed lua_pcall leaves one error value; a successful one leaves nothing, as no
        // results are asked for.
        lua_pop(L, 1);
        ++failures;
    }
    EXPECT_GT(failures, 0) << "the ceiling was never reached";
    NodeP node = GlobalNode("box");
    auto* box = dynamic_cast<oc::UI_Checkbox*>(node.get());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->DispatchMouseEvent(ou::MouseEvent(ou::kMouseMove, 0, 0, ou::PointF(1, 1), 0)));
    // Earlier rounds may have bound the mouse function before failing, yet repeated binding must
    // leave a single hook.
    EXPECT_EQ(box->UI_HookCount("mouse"), 1u);
    const int callsBefore = Calls();
    box->NotifyChanged();
    // A lower bound only, since a failed round may already have added a subscription of its own.
    EXPECT_GE(Calls() - callsBefore, 1) << "the function bound by the successful call runs";
    node.reset();
}

TEST_F(Binding, EntriesCallTheirFunctionAndReportWhetherItRan)
{
    using orvlua::ui::CallFunctionEntry;
    using orvlua::ui::LuaFunctionEntry;
    struct Case {
        const char* function;
        // False when the function raised, even though its body ran up to the error and the counter
        // moved.
        bool ran;
        // What the call must store: false both for an error and for a function that returns
        // nothing.
        bool result;
    };
    // The last row raises nil, so failure cannot be recognised by looking for an error message.
    const Case cases[] = {
        {"return function(n) calls = calls + n; return true end", true, true},
        {"return function(n) calls = calls + n end", true, false},
        {"return function(n) calls = calls + n; error('no') end", false, false},
        {"return function(n) calls = calls + n; error(nil) end", false, false},
    };
    // Pushes the arguments and returns how many there are.
    auto pushSeven = [](lua_State* S, void*) {
        lua_pushinteger(S, 7);
        return 1;
    };
    for (const Case& c : cases) {
        ASSERT_EQ(luaL_dostring(L, c.function), 0) << c.function;
        // luaL_ref pops the function, so the entry's registry reference is what keeps it alive
        // until the release below.
        const LuaFunctionEntry entry{L, luaL_ref(L, LUA_REGISTRYINDEX)};
        const int before = Calls();
        // Starts as the opposite of the expected value, so a call that never writes the result
        // fails the check.
        bool result = !c.result;
        EXPECT_EQ(CallFunctionEntry(entry, pushSeven, nullptr, &result), c.ran) << c.function;
        EXPECT_EQ(result, c.result) << c.function;
        EXPECT_EQ(Calls() - before, 7) << c.function << ": the argument arrived";
        orvlua::ui::ReleaseFunctionEntry(entry);
    }
    ASSERT_EQ(luaL_dostring(L, "return function() calls = calls + 1 end"), 0);
    const LuaFunctionEntry entry{L, luaL_ref(L, LUA_REGISTRYINDEX)};
    lua_close(L);
    L = nullptr;
    bool result = true;
    EXPECT_FALSE(CallFunctionEntry(entry, nullptr, nullptr, &result)) << "a closed state is not called";
    EXPECT_FALSE(result);
    orvlua::ui::ReleaseFunctionEntry(entry);  // nothing to release in a closed state
    EXPECT_FALSE(CallFunctionEntry(LuaFunctionEntry(), nullptr, nullptr, nullptr)) << "an empty entry";
}

TEST_F(Binding, AWindowHandsItsChildrenItsRootAndItsDrawSupplier)
{
    // Declared first so that it is destroyed after the window that draws with its supplier.
    orvhost::Canvas canvas(10, 10);
    NodeP window(new ou::OS_Window(canvas.GetSupplier()));
    NodeP child(new ou::UI_SubView);
    window->ChildPushBack(child);
    // Leaves the new wrapper on the stack, where lua_setglobal takes it.
    orvlua::ui::LuaControlWrapperFactory(child, L);
    lua_setglobal(L, "child");
    // Types are told apart by comparing metatables with those kept in the registry. Clearing the
    // global at the end leaves the wrappers unreachable.
    Run("local root = child:UI_GetRootNode()\n"
        "assert(getmetatable(root) == debug.getregistry().orvOS_Window, 'the window')\n"
        "local supplier = root:UI_GetDrawSupplier()\n"
        "assert(getmetatable(supplier) == debug.getregistry()['orvlua.drawbot.orvSupplierInterface'], 'a supplier')\n"
        "assert(getmetatable(child:UI_GetDrawSupplier()) == getmetatable(supplier), 'a child draws with its window')\n"
        "child = nil");
    // Finalizes the wrappers while the window and canvas still exist; left to TearDown, that would
    // happen after both are gone.
    Collect();
    child.reset();
    window.reset();
}

TEST_F(Binding, TheBindingTableTakesTheUserDataAndIsFoundAgain)
{
    NodeP node(new ou::UI_SubView);
    // User data of a foreign type, which a lookup must not mistake for a binding table.
    node->SetUserData(boost::any(std::string("someone else's")));
    using orvlua::ui::LuaBindingTable;
    EXPECT_FALSE(LuaBindingTable::GetLuaBindingTable(node, false)) << "none without create";
    auto table = LuaBindingTable::GetLuaBindingTable(node, true);
    ASSERT_TRUE(table);
    EXPECT_EQ(LuaBindingTable::GetLuaBindingTable(node, false), table) << "one table per node";
    EXPECT_EQ(LuaBindingTable::GetLuaBindingTable(node, true), table);
    EXPECT_FALSE(LuaBindingTable::GetLuaBindingTable(NodeP(), true)) << "no node, no table";
    // The free entry refuses a missing node and releases the reference.
    lua_pushnil(L);
    lua_pushboolean(L, 1);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    EXPECT_FALSE(orvlua::ui::BindORVOperation(L, nullptr, "uiDraw", ref));
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    EXPECT_FALSE(lua_toboolean(L, -1)) << "released";
    // Drops the value just read from the slot and the nil pushed at the start; luaL_ref already
    // took the boolean.
    lua_pop(L, 2);
}

TEST(UIResources, DebugFoldersAreSetReplacedAndLookedUp)
{
    using orvlua::ui::GetDebugXMLResFolder;
    using orvlua::ui::SetDebugXMLResFolder;
    EXPECT_EQ(GetDebugXMLResFolder("never set"), nullptr);
    SetDebugXMLResFolder("views", orvcore::filesupport::Dir(std::string("/tmp/first")));
    // The same name again: the second folder must replace the first, while the one under another
    // name stays separate.
    SetDebugXMLResFolder("views", orvcore::filesupport::Dir(std::string("/tmp/second")));
    SetDebugXMLResFolder("other", orvcore::filesupport::Dir(std::string("/tmp/other")));
    const orvcore::filesupport::Dir* views = GetDebugXMLResFolder("views");
    ASSERT_NE(views, nullptr);
    EXPECT_EQ(views->GetFullPathUTF8(), "/tmp/second");
    EXPECT_EQ(GetDebugXMLResFolder("other")->GetFullPathUTF8(), "/tmp/other");
}

TEST_F(Binding, TheHostPushesAResourcesObjectOfItsOwnSet)
{
    orvui::utility::ResourceManager mine("mine");
    const orvui::utility::DrawbotImageResourceCache& cache = orvui::utility::DrawbotImageResourceCache::Named("mine");
    // The return value is the number of values pushed, and lua_setglobal consumes that one.
    EXPECT_EQ(orvlua::ui::PushResourcesToLua(L, &mine, &cache, nullptr), 1);
    lua_setglobal(L, "mine");
    Run("mine:DisplayCursor(9)\n"
        "assert(tostring(mine):find('orvUIResources', 1, true))");
    // Read from the C++ object, which shows that the script's call reached this very manager and
    // not another or a copy.
    EXPECT_EQ(mine.GetDisplayedCursor(), 9);
}

}  // namespace
