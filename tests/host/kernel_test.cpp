// A program hosting its own Lua state, as the host application does: the
// kernel functions, the prelude's factories, and the probe module sharing
// the host's singletons with this program.
#include <gtest/gtest.h>
#include <lua.hpp>

#include "outside/host/HostTest.h"
#include "outside/host/kernel.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_dialogs.h"

namespace {

// Owns one Lua state for the length of a test: opened with the object, closed in the destructor.
struct LuaState {
    lua_State* L = luaL_newstate();
    LuaState()
    {
        // The libraries come first because the chunk that follows needs the package table. It
        // replaces both search paths instead of extending them, so require looks for files in the
        // two given folders.
        luaL_openlibs(L);
        std::string paths = std::string("package.cpath = '") + ORVHOST_LUA_MODULE_DIR + "/?.so'; package.path = '" +
                            ORVHOST_LUA_DIR + "/?.lua'";
        luaL_dostring(L, paths.c_str());
    }
    ~LuaState() { lua_close(L); }
    // Runs a chunk and returns its last result as text. Numbers are converted, other types give an
    // empty string, and a failure gives the message after "error: ", so a failed comparison shows
    // the Lua error.
    std::string Run(const char* chunk)
    {
        if (luaL_dostring(L, chunk) != 0) {
            // Copied before the pop, because Lua guarantees the characters just while the value is
            // on the stack.
            std::string e = lua_tostring(L, -1);
            lua_pop(L, 1);
            return "error: " + e;
        }
        std::string r = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_settop(L, 0);
        return r;
    }
};

// At file scope because the callback is a plain function pointer and has no argument through which
// a test could pass its own list.
std::vector<std::string> sCaptured;

void Capture(lua_State*, const char* name, std::size_t length, const char* code)
{
    // The name is taken with its length and not read up to a terminator; the code is read as a
    // terminated string.
    sCaptured.push_back(std::string(name, length) + ":" + code);
}

TEST(Kernel, UniverseAndCoverageBelongToTheState)
{
    LuaState a, b;
    QzLuaUniverse* ua = QzLuaState_getUniverse(a.L);
    EXPECT_EQ(QzLuaState_getUniverse(a.L), ua);
    EXPECT_NE(QzLuaState_getUniverse(b.L), ua);
    // A coroutine's state shares the universe of the state that made it, while the separate state
    // b has its own.
    lua_State* thread = lua_newthread(a.L);
    EXPECT_EQ(QzLuaState_getUniverse(thread), ua);
    lua_pop(a.L, 1);
    EXPECT_EQ(ua->debug, nullptr);
    orvhost::SetCodeCaptureCallback(a.L, &Capture);
    ASSERT_NE(ua->debug, nullptr);
    ua->debug->codeCaptureCallback(a.L, "chunk", 5, "x = 1");
    EXPECT_EQ(sCaptured, (std::vector<std::string>{"chunk:x = 1"}));
    orvhost::SetCodeCaptureCallback(a.L, nullptr);
    // The debug record exists just while a callback is set, so it has to be read anew and tested
    // for null before each use.
    EXPECT_EQ(ua->debug, nullptr);

    int top = lua_gettop(a.L);
    ZtLuaCoverage_push(a.L);
    ZtLuaCoverage_push(a.L);
    ASSERT_EQ(lua_gettop(a.L), top + 2);
    EXPECT_TRUE(lua_istable(a.L, -1));
    // Each push leaves one value on the stack, and both are the same table, not two equal ones.
    EXPECT_TRUE(lua_rawequal(a.L, -1, -2));
}

TEST(Kernel, PreludeFactoriesBuildTaggedTables)
{
    LuaState s;
    ASSERT_EQ(s.Run("require 'orvhost_prelude' return 'ok'"), "ok");
    // The arguments are left, top, width and height; 2, 1, 4, 3 are all different, so a swapped
    // pair would change the text.
    EXPECT_EQ(
        s.Run("local r = orvlua_CreateNewRectF32(2, 1, 4, 3) return r._type .. r.left .. r.top .. r.width .. r.height"),
        "RectF322143");
    EXPECT_EQ(s.Run("local e = orvlua_CreateNewORVUIMouseEvent(1, 2, 3, 10.5, 20.25, 4, 0.5, 1) "
                    "return e.clickCount .. ' ' .. e.position.x .. ' ' .. e.position.y .. ' ' .. e.mouseWheelAxis"),
              "3 10.5 20.25 1");
    // The nine numbers fill the matrix row by row and the indexes start at 1: m[2][3] is number 3
    // + 3 = 6 and m[3][1] is number 6 + 1 = 7.
    EXPECT_EQ(s.Run("local m = orvlua_CreateNewMatrixF32(1,2,3,4,5,6,7,8,9) return m[2][3] .. m[3][1]"), "67");
    EXPECT_EQ(s.Run("local k = orvlua_CreateNewORVUIKeyboardEvent(0, 65, 12, 1, true) "
                    "return tostring(k.isRepeat) .. k.character"),
              "true65");
}

TEST(Kernel, TheProbeSeesThisProgramsNodes)
{
    orvhost::ResetHost();
    boost::intrusive_ptr<orvui::controls::UI_Checkbox> box(new orvui::controls::UI_Checkbox);
    // The id is the one link between the two sides: Lua looks the node up by it and gets this very
    // box.
    box->UI_SetNodeID(orvcore::utility::ToUTF8String("shared-box"));
    box->UI_SetLocalRectF(orvui::ui::RectF(0, 0, 20, 20));
    LuaState s;
    // A press followed by a release at (2, 2), inside the 20 by 20 frame, ticks the box.
    EXPECT_EQ(s.Run("local probe = require 'orvhostprobe' "
                    "local n = probe.node('shared-box') "
                    "n:mouse{action = 0, x = 2, y = 2} n:mouse{action = 1, x = 2, y = 2} "
                    "return n:class()"),
              "UI_Checkbox");
    EXPECT_TRUE(box->IsChecked());
    // Not an exact count, since the Lua state is still open and may hold a reference of its own.
    EXPECT_GE(box->GetRefCount(), 1);
}

TEST(Kernel, AnswersQueuedFromLuaReachTheHost)
{
    orvhost::ResetHost();
    LuaState s;
    // For the file dialog the third argument is a list of paths, for the layout dialog a list of
    // action and value pairs. The number 2 reaches C++ as the text "2".
    ASSERT_EQ(s.Run("local probe = require 'orvhostprobe' "
                    "probe.queueAnswer('OS_FileOpenDialog', 1, {'/d/a.txt', '/d/b.txt'}) "
                    "probe.queueAnswer('LyoDialog', 0, {{'pick', 2}, {'do_ok', ''}}) return 'queued'"),
              "queued");
    orvui::dialogs::OS_FileOpenDialog dialog(nullptr, {}, 0, orvui::dialogs::OS_FileOpenDialog::kAllowMultipleFiles);
    EXPECT_EQ(dialog.DoModal(), 1);
    ASSERT_EQ(dialog.GetFiles().size(), 2u);
    EXPECT_EQ(dialog.GetFiles()[0].GetFullPathUTF8(), "/d/a.txt");
    orvhost::ModalAnswer answer;
    // Takes the answer straight from the queue, without running a layout dialog.
    ASSERT_TRUE(orvhost::TakeModalAnswer(orvhost::kLyoDialog, {}, answer));
    EXPECT_EQ(answer.actions, (std::vector<std::pair<std::string, std::string>>{{"pick", "2"}, {"do_ok", ""}}));
    // The way back: the call made in C++ is visible to Lua, where lists start at 1, so args[1] is
    // the first recorded argument.
    EXPECT_EQ(s.Run("local probe = require 'orvhostprobe' local c = probe.calls('OS_FileOpenDialog') "
                    "return #c .. ' ' .. c[1].args[1] .. ' ' .. tostring(c[1].answered)"),
              "1 open true");
}

}  // namespace
