// orvlua's host entries for drawing and data transfer, driven by a C++ host
// that links liblua5.1: LuaBindery's references, the drawing scope and the
// lent received data across garbage collections, and the scope on a state
// that has run out of memory.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "orvlua/core/DataTransfer.h"
#include "orvlua/core/Drawbot.h"
#include "orvlua/core/DrawbotResources.h"
#include "orvlua/core/LuaBindery.h"
#include "outside/host/orvui_datatransfer.h"
#include "outside/host/orvui_drawbot.h"

#include "tests/LuaBudget.h"

namespace {

using orvlua::utility::LuaBindery;

using luatest::Budget;
using luatest::limitedAlloc;

class DrawingHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        L = lua_newstate(limitedAlloc, &budget);
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
    }
    void TearDown() override { lua_close(L); }

    void Run(const std::string& chunk)
    {
        if (luaL_dostring(L, chunk.c_str()) != 0) {
            ADD_FAILURE() << chunk << ": " << lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    }

    // Values in the registry's array part that are functions (bound functions).
    int RegistryFunctions()
    {
        int n = 0;
        for (int i = 1; i <= static_cast<int>(lua_objlen(L, LUA_REGISTRYINDEX)); ++i) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, i);
            n += lua_isfunction(L, -1) ? 1 : 0;
            lua_pop(L, 1);
        }
        return n;
    }

    Budget budget;
    lua_State* L = nullptr;
};

struct Bound : LuaBindery {
    using LuaBindery::LuaBindery;
};

TEST_F(DrawingHost, BinderyReplacesBindingsAndReleasesThemAll)
{
    Run("f1 = function() return 1 end; f2 = function() return 2 end; f3 = function() return 3 end");
    int before = RegistryFunctions();
    {
        Bound b(L);
        lua_getglobal(L, "f1");
        b.Bind(L, "DoCursor", -1);
        lua_getglobal(L, "f2");
        b.Bind(L, "DoCursor", -1);  // replaces and releases the first
        lua_getglobal(L, "f3");
        b.Bind(L, "BeginTracking", -1);
        lua_pop(L, 3);
        EXPECT_EQ(b.bindings.size(), 2u);
        EXPECT_EQ(RegistryFunctions(), before + 2);

        ASSERT_TRUE(b.PushBound("DoCursor"));
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        EXPECT_EQ(lua_tointeger(L, -1), 2);
        lua_pop(L, 1);
        int top = lua_gettop(L);
        EXPECT_FALSE(b.PushBound("EndTracking"));
        EXPECT_EQ(lua_gettop(L), top);
    }
    EXPECT_EQ(RegistryFunctions(), before);
}

TEST_F(DrawingHost, ScopeKillsWhatTheScriptKeptEvenAfterCollection)
{
    orvhost::Canvas canvas(20, 20);
    Run("function paint(db) kept = db; surface = db:GetSurface(); surface:PaintRect("
        "{left=0, top=0, width=5, height=5}, {red=1, green=0, blue=0, alpha=1}) end");
    int top = lua_gettop(L);
    lua_getglobal(L, "paint");
    {
        int nargs = 0;
        orvlua::drawbot::AcquireDrawbotProxy scope(L, canvas.GetDrawbot(), nargs);
        EXPECT_EQ(nargs, 1);
        ASSERT_EQ(lua_pcall(L, nargs, 0, 0), 0) << lua_tostring(L, -1);
        // Collection while the scope lives frees nothing it points into.
        lua_gc(L, LUA_GCCOLLECT, 0);
        EXPECT_NE(scope.GetProxy()->context, nullptr);
    }
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_GT(canvas.Pixel(2, 2).red, 0.9f);
    Run("assert(kept:GetSurface() == nil); assert(select('#', surface:PaintRect("
        "{left=10, top=10, width=5, height=5}, {red=0, green=1, blue=0, alpha=1})) == 0)");
    EXPECT_EQ(canvas.Pixel(12, 12).alpha, 0.0f);
    // Dropping every reference and collecting twice (finalisers, then memory) is quiet.
    Run("kept = nil; surface = nil; collectgarbage(); collectgarbage()");
}

TEST_F(DrawingHost, LinkedSurfacesStayAnchoredUntilAScopeOnTheirContextEnds)
{
    orvhost::Canvas canvas(8, 8);
    // A drawing object pushed without a scope; its surface is linked to the context.
    orvlua::drawbot::newProxyFromDrawbot(L, canvas.GetDrawbot());
    lua_setglobal(L, "db");
    Run("weak = setmetatable({}, {__mode = 'v'}); weak.surface = db:GetSurface(); db = nil; "
        "collectgarbage(); collectgarbage()");
    // Nothing reaches the surface object any more but the link: it must still be there.
    Run("assert(weak.surface, 'a linked surface was collected'); "
        "weak.surface:PaintRect({left=0, top=0, width=2, height=2}, {red=0, green=0, blue=1, alpha=1})");
    EXPECT_GT(canvas.Pixel(1, 1).blue, 0.9f);
    lua_gc(L, LUA_GCSTOP, 0);  // the weak entry must last until it is looked at
    lua_pushnil(L);
    {
        int nargs = 0;
        orvlua::drawbot::AcquireDrawbotProxy scope(L, canvas.GetDrawbot(), nargs);
    }  // kills the linked surface, then lets it go
    lua_pop(L, 2);
    Run("local s = weak.surface; assert(s ~= nil); "
        "assert(select('#', s:PaintRect({left=4, top=4, width=2, height=2}, {red=1, green=0, blue=0, alpha=1})) == 0)");
    EXPECT_EQ(canvas.Pixel(5, 5).alpha, 0.0f);
    lua_gc(L, LUA_GCRESTART, 0);
    Run("collectgarbage(); collectgarbage(); assert(weak.surface == nil, 'the link kept the surface alive')");
}

TEST_F(DrawingHost, ScopeOnAStateOutOfMemoryPushesNilAndCountsOne)
{
    orvhost::Canvas canvas(4, 4);
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_pushnil(L);              // stands for the callback
    budget.limit = budget.used;  // nothing more can be allocated
    {
        int nargs = 7;
        orvlua::drawbot::AcquireDrawbotProxy scope(L, canvas.GetDrawbot(), nargs);
        EXPECT_EQ(nargs, 1);
        EXPECT_TRUE(lua_isnil(L, -1));
        EXPECT_EQ(scope.GetProxy(), nullptr);
    }
    budget.limit = static_cast<std::size_t>(-1);
    lua_settop(L, 0);
}

TEST_F(DrawingHost, LentReceiveDataSurvivesCollectionAndIsNeverDeletedByLua)
{
    long live = orvui::datatransfer::OS_ReceiveDataBase::LiveCount();
    auto* data = new orvui::datatransfer::OS_ReceiveData({});
    orvlua::datatransfer::OSReceiveDataProxy* record = nullptr;
    orvlua::datatransfer::PushReceiveDataToLua(L, data, &record);
    ASSERT_NE(record, nullptr);
    lua_pop(L, 1);  // the script dropped it
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(record->data, data);  // still the live object, not freed memory
    orvlua::datatransfer::ReleaseReceiveData(record);
    orvlua::datatransfer::ReleaseReceiveData(record);  // twice is harmless
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(orvui::datatransfer::OS_ReceiveDataBase::LiveCount(), live + 1);
    delete data;

    // Owned data goes with its object.
    orvlua::datatransfer::PushReceiveDataToLua(L, new orvui::datatransfer::OS_ReceiveData({}));
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(orvui::datatransfer::OS_ReceiveDataBase::LiveCount(), live);
}

TEST_F(DrawingHost, HostEntriesWorkBeforeAnyModuleWasRequired)
{
    orvhost::Canvas canvas(4, 4);
    orvlua::drawbot::PushSupplierToLua(L, canvas.GetSupplier());
    EXPECT_EQ(orvlua::drawbot::orvlua_checkSupplier(L, -1)->supplier, canvas.GetSupplier());
    lua_setglobal(L, "supplier");
    boost::intrusive_ptr<orvui::drawbot::ImageInterface> image(
        orvui::drawbot::ImageInterface::NewSolid(3, 2, orvui::drawbot::ColorRGBA(0, 0, 1, 1)));
    orvlua::drawbot::newProxyFromImage(L, image);
    lua_setglobal(L, "image");
    EXPECT_EQ(image->GetRefCount(), 2);
    Run("assert(image:GetWidth() == 3 and image:GetHeight() == 2)");
    Run("assert(tostring(supplier):match('^orvSupplierInterface%('))");
    Run("image:Release(); assert(image:GetWidth() == nil)");
    EXPECT_EQ(image->GetRefCount(), 1);
}

}  // namespace
