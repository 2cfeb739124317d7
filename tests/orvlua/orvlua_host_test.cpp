// orvlua's entries for the host application, driven by a C++ host that links
// liblua5.1 and orvlua.so: the root entry, the console command, the table
// field readers, LuaException and the script folders.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fstream>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "compat/LoadedBundle.h"
#include "orvlua/core/Console.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/Numeric.h"
#include "orvlua/core/PropList.h"
#include "orvlua/core/Root.h"
#include "orvlua/core/ScriptFolders.h"
#include "orvlua/core/ScriptIntegers.h"
#include "outside/host/HostTest.h"
#include "outside/host/kernel.h"
#include "outside/host/orvworkspace.h"

namespace fs = std::filesystem;

#include "tests/LuaBudget.h"

namespace {

using orvcore::utility::UTF8to16;
using orvlua::console::ExecLuaConsoleCmd;
using orvworkspace::sharedui::ConsolePanel;

using luatest::Budget;
using luatest::limitedAlloc;

// Gives each test a Lua state of its own whose memory is counted in budget. The allocator keeps a
// pointer to budget, so that member has to live until lua_close has freed the last block.
class LuaHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        L = lua_newstate(limitedAlloc, &budget);
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
    }

    void TearDown() override
    {
        // The command holds the state in a static, so it is cleared before the state is closed;
        // otherwise a later Execute would use a dead state. The panel goes too, so that no posts
        // carry over.
        ExecLuaConsoleCmd::SetLuaState(nullptr);
        ConsolePanel::Destroy();
        lua_close(L);
    }

    // Runs a chunk that is expected to succeed. A failure is recorded with Lua's message and the
    // test goes on. Values returned by the chunk would stay on the stack, so the chunks passed
    // here return none.
    void Run(const std::string& chunk)
    {
        if (luaL_dostring(L, chunk.c_str()) != 0) {
            ADD_FAILURE() << chunk << ": " << lua_tostring(L, -1);
            lua_pop(L, 1);
        }
    }

    std::string Global(const char* name)
    {
        lua_getglobal(L, name);
        // Gives null for nil, booleans and tables, which all read as "(nil)" here. A number is
        // converted on the stack copy, so the global keeps its type. The text is copied before the
        // pop, after which Lua may free it.
        const char* s = lua_tostring(L, -1);
        std::string value = s ? s : "(nil)";
        lua_pop(L, 1);
        return value;
    }

    Budget budget;
    lua_State* L = nullptr;
};

TEST_F(LuaHost, InitLuaLeavesTheRootTableAndTheStringLibrary)
{
    // A value already on the stack shows that InitLua adds above it and does not assume an empty
    // stack. It returns 1 although it leaves two values, the root table at 2 and the string
    // library at 3.
    lua_pushliteral(L, "below");
    ASSERT_EQ(orvlua::InitLua(L), 1);
    ASSERT_EQ(lua_gettop(L), 3);
    lua_getglobal(L, "orvlua");
    EXPECT_TRUE(lua_rawequal(L, 2, -1));
    lua_getglobal(L, "orvString");
    EXPECT_TRUE(lua_rawequal(L, 3, -1));
    lua_settop(L, 0);
    Run("function orvlua_CreateNewTransformMatrix(...) return {...} end\n"
        "inv = orvlua.numeric.invertMatrix({{2,0,0,0},{0,2,0,0},{0,0,2,0},{0,0,0,2}})[1]\n"
        "cmp = orvString.Compare('ab', 'abc')");
    EXPECT_EQ(Global("inv"), "0.5");
    EXPECT_EQ(Global("cmp"), "-1");
}

TEST_F(LuaHost, LocalizeReadsTheHostsLocalizer)
{
    // The host stores UTF-16 while Lua gets UTF-8, so the two-byte characters in this text check
    // the conversion both ways.
    orvcore::config::Localizer::Get().SetString("greeting", UTF8to16("Gr\xc3\xbc\xc3\x9f dich"));
    ASSERT_EQ(orvlua::InitLua(L), 1);
    lua_settop(L, 0);
    Run("hello = orvString.Localize('greeting')\n"
        "unknown = orvString.Localize('plain.key')\n"
        "n = select('#', orvString.Localize(''))");
    // The localizer is shared by the whole process, so the entry is removed again. The results are
    // already in Lua globals and can be read afterwards.
    orvcore::config::Localizer::Get().Clear();
    EXPECT_EQ(Global("hello"), "Gr\xc3\xbc\xc3\x9f dich");
    EXPECT_EQ(Global("unknown"), "plain.key");
    EXPECT_EQ(Global("n"), "0");
}

// ---- numeric helpers ------------------------------------------------------------------

using orvlua::numeric::Matrix;
using orvlua::numeric::Vector;

// Takes the values row by row: index 14 becomes row 3, column 2.
Matrix MatrixOf(const double (&v)[16])
{
    orvlua::numeric::Matrix4Values m;
    for (int k = 0; k < 16; ++k)
        m.v[k] = v[k];
    return orvlua::numeric::ToBlas(m);
}

// Laplace expansion along the first row: no pivoting, no permutation.
double Cofactor(const std::vector<std::vector<double>>& a)
{
    // Expects a square matrix with at least one row. Each step drops the first row and column j
    // and alternates the sign, so {{1,2},{3,4}} gives 1*4 - 2*3 = -2. The work grows with the
    // factorial of n, which is fine for the 4 by 4 cases here.
    const std::size_t n = a.size();
    if (n == 1)
        return a[0][0];
    double sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
        std::vector<std::vector<double>> minor;
        for (std::size_t i = 1; i < n; ++i) {
            std::vector<double> row;
            for (std::size_t k = 0; k < n; ++k)
                if (k != j)
                    row.push_back(a[i][k]);
            minor.push_back(row);
        }
        sum += (j % 2 ? -1.0 : 1.0) * a[0][j] * Cofactor(minor);
    }
    return sum;
}

TEST(Numeric, DeterminantMatchesTheCofactorExpansion)
{
    // The row permutations have determinant -1 and catch a sign lost in row swaps. The small
    // leading 1e-3 makes the choice of pivot matter. In the last case row 1 is twice row 0, so the
    // result is 0.
    const double cases[][16] = {
        {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
        {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},  // one swap
        {0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},  // a cycle of four
        {4, -2, 1, 3, 3, 6, -4, 2, 2, 1, 8, -5, 1, -3, 2, 7},
        {1e-3, 2, 3, 4, 5, 6, 7, 8.5, 9, 10, 11.25, 12, 13, 14, 15, 17},
        {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0},  // singular
    };
    for (const auto& c : cases) {
        std::vector<std::vector<double>> rows(4, std::vector<double>(4));
        for (int k = 0; k < 16; ++k)
            rows[k / 4][k % 4] = c[k];
        const double expected = Cofactor(rows);
        // The tolerance grows with the expected value, and the added 1 keeps it at 1e-9 when the
        // expected determinant is 0.
        EXPECT_NEAR(orvlua::numeric::Determinant(MatrixOf(c)), expected, 1e-9 * (1 + std::fabs(expected)))
            << "first element " << c[0];
    }
}

TEST(Numeric, RefusalsLeaveTheirOutputsAlone)
{
    const double singular[16] = {1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 1, 1, 1, 1};
    // Filled with 9 so that any write by the refused inversion would show.
    Matrix inverse = MatrixOf({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    EXPECT_FALSE(orvlua::numeric::InvertMatrix(MatrixOf(singular), inverse));
    EXPECT_EQ(inverse(2, 3), 9);
    EXPECT_EQ(orvlua::numeric::Determinant(MatrixOf(singular)), 0);

    // The last element is the divisor of the normalization; at 0 the call returns false and the
    // matrix keeps its values.
    Matrix noW = MatrixOf({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0});
    EXPECT_FALSE(orvlua::numeric::NormalizeTransform4(noW));
    EXPECT_EQ(noW(0, 0), 2);
    // Everything is divided by the last element, 2: the diagonal 2 becomes 1, the 8 at row 3,
    // column 2 becomes 4, and the divisor itself becomes 1.
    Matrix w = MatrixOf({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 4, 6, 8, 2});
    EXPECT_TRUE(orvlua::numeric::NormalizeTransform4(w));
    EXPECT_EQ(w(0, 0), 1);
    EXPECT_EQ(w(3, 2), 4);
    EXPECT_EQ(w(3, 3), 1);
}

TEST(Numeric, VectorHelpers)
{
    Vector a(3), b(3);
    a(0) = 1, a(1) = 0, a(2) = 0;
    b(0) = 0, b(1) = 1, b(2) = 0;
    const Vector z = orvlua::numeric::Vector3Cross(a, b);
    EXPECT_EQ(z(0), 0);
    EXPECT_EQ(z(1), 0);
    EXPECT_EQ(z(2), 1);
    // Combine scales each vector by its own factor and adds them: 2 * (1,0,0) - 3 * (0,1,0) =
    // (2,-3,0).
    const Vector c = orvlua::numeric::Combine(a, b, 2, -3);
    EXPECT_EQ(c(0), 2);
    EXPECT_EQ(c(1), -3);
    Vector v(3);
    // Chosen for a whole length: 9 + 16 + 144 = 169, whose root is 13.
    v(0) = 3, v(1) = 4, v(2) = 12;
    EXPECT_EQ(orvlua::numeric::VectorLength(v), 13);
    EXPECT_NEAR(orvlua::numeric::VectorNormalize(v)(2), 12.0 / 13.0, 1e-15);
    // This is a vector with no elements, not one holding a 0; its length is the empty sum.
    EXPECT_EQ(orvlua::numeric::VectorLength(Vector(0)), 0);
    Vector zero(3);
    zero(0) = zero(1) = zero(2) = 0;
    // A zero vector is not refused: dividing by its length of 0 gives NaN, which a caller has to
    // expect.
    EXPECT_TRUE(std::isnan(orvlua::numeric::VectorNormalize(zero)(0)));
}

// ---- console command ---------------------------------------------------------------

struct ConsoleCase {
    const char* chunk;
    std::vector<std::string> posts;
};

// Each failing chunk makes two posts, the message and a line break. A syntax error gets a fixed
// text, while a runtime error shows Lua's own message when the error value is a string or a
// number.
TEST_F(LuaHost, ConsolePostsLoadAndRunErrorsAndKeepsTheStack)
{
    ConsolePanel* panel = ConsolePanel::Create();
    ExecLuaConsoleCmd cmd(ExecLuaConsoleCmd::kName, ExecLuaConsoleCmd::kDescription);
    EXPECT_EQ(ExecLuaConsoleCmd::SetLuaState(L), L);
    // error() puts the chunk position before numbers as well as strings, unless level 0 is passed,
    // which explains the two results for 42. A __tostring metamethod is not consulted, and values
    // returned by a chunk are dropped without a post.
    const ConsoleCase cases[] = {
        {"x =", {"ERROR: Lua Syntax Error", "\n"}},
        {"error('boom')", {"[string \"ORVConsole\"]:1: boom", "\n"}},
        {"local a = 1\nerror('two')", {"[string \"ORVConsole\"]:2: two", "\n"}},
        {"error(42)", {"[string \"ORVConsole\"]:1: 42", "\n"}},
        {"error(42, 0)", {"42", "\n"}},
        {"error({})", {"ERROR: Lua error value is not a string", "\n"}},
        {"error(nil)", {"ERROR: Lua error value is not a string", "\n"}},
        {"error(true)", {"ERROR: Lua error value is not a string", "\n"}},
        {"error(setmetatable({}, {__tostring = function() return 'x' end}))",
         {"ERROR: Lua error value is not a string", "\n"}},
        {"return 1, true", {}},
        {"ran = 'caf\xc3\xa9'", {}},
        {"", {}},
    };
    for (const ConsoleCase& c : cases) {
        lua_settop(L, 0);
        // Two known values lie below the command's work. They must be unchanged after success and
        // failure alike, since the host may call it with its own values on the stack.
        lua_pushinteger(L, 7);
        lua_pushliteral(L, "kept");
        // Posts pile up in the panel over all cases, so each case compares just the part added
        // after this point.
        const std::size_t before = panel->GetPosts().size();
        orvcore::console::OutputStream output;
        cmd.Execute(UTF8to16(c.chunk), output);
        const std::vector<std::string> posts(panel->GetPosts().begin() + before, panel->GetPosts().end());
        EXPECT_EQ(posts, c.posts) << c.chunk;
        // Results go to the panel; the stream passed by the caller stays empty.
        EXPECT_TRUE(output.Text().empty()) << c.chunk;
        ASSERT_EQ(lua_gettop(L), 2) << c.chunk;
        EXPECT_EQ(lua_tointeger(L, 1), 7) << c.chunk;
        EXPECT_STREQ(lua_tostring(L, 2), "kept") << c.chunk;
    }
    EXPECT_EQ(Global("ran"), "caf\xc3\xa9");
}

TEST_F(LuaHost, ConsoleReportsAMemoryErrorWhileLoading)
{
    ConsolePanel* panel = ConsolePanel::Create();
    ExecLuaConsoleCmd cmd(ExecLuaConsoleCmd::kName, ExecLuaConsoleCmd::kDescription);
    ExecLuaConsoleCmd::SetLuaState(L);
    std::string chunk = "t = {";
    // 5000 different strings have to be created while the chunk is compiled, far more than the
    // 4096 spare bytes allowed below, so the error arises in loading and not in running.
    for (int i = 0; i < 5000; ++i)
        chunk += "'s" + std::to_string(i) + "',";
    chunk += "}";
    const orvcore::UTF16String args = UTF8to16(chunk);
    // Collects garbage first, so that used counts live objects and the loader cannot gain room by
    // freeing old ones.
    lua_gc(L, LUA_GCCOLLECT, 0);
    budget.limit = budget.used + 4096;
    orvcore::console::OutputStream output;
    cmd.Execute(args, output);
    // Lifts the limit before anything else touches the state, as later Lua calls need memory too.
    budget.limit = static_cast<std::size_t>(-1);
    EXPECT_EQ(panel->GetPosts(), (std::vector<std::string>{"ERROR: Lua Memory Error", "\n"}));
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaHost, ConsoleDoesNothingWithoutStateOrPanel)
{
    ExecLuaConsoleCmd cmd(ExecLuaConsoleCmd::kName, ExecLuaConsoleCmd::kDescription);
    orvcore::console::OutputStream output;
    EXPECT_EQ(cmd.GetName(), UTF8to16("execLua"));
    EXPECT_EQ(cmd.GetDescription(), UTF8to16("execLua - Execute a Lua chunk in the app universe"));

    ConsolePanel* panel = ConsolePanel::Create();
    // The chunk would post a syntax error if it were loaded, so an empty panel shows that it never
    // got that far.
    cmd.Execute(UTF8to16("ran = 'before state'; x ="), output);  // no state yet
    EXPECT_TRUE(panel->GetPosts().empty());
    ConsolePanel::Destroy();
    ExecLuaConsoleCmd::SetLuaState(L);
    // Now the state is set but there is no panel, and the chunk is not run at all: the global
    // stays nil.
    cmd.Execute(UTF8to16("ran = 'without panel'"), output);
    EXPECT_EQ(Global("ran"), "(nil)");

    panel = ConsolePanel::Create();
    EXPECT_TRUE(panel->GetPosts().empty());
    // The state belongs to the class and not to one command object, so a second command under
    // another name runs in it without being given one.
    ExecLuaConsoleCmd other(UTF8to16("again"), UTF8to16("a second command"));
    other.Execute(UTF8to16("ran = 'shared state'"), output);
    EXPECT_EQ(Global("ran"), "shared state");
}

// ---- property lists lent by the host --------------------------------------------------

int checkList(lua_State* L)
{
    // Hands the C++ list behind argument 1 back as a bare pointer, so the test can compare
    // addresses. The check raises an argument error for a value that is not a list and yields null
    // for a list that has been removed.
    lua_pushlightuserdata(L, orvlua::core::orvlua_checkInputCapture(L, 1));
    return 1;
}

TEST_F(LuaHost, ListsLentByTheHostStayTheHosts)
{
    // Lives on the C++ stack and owns its sub-lists, recent among them. Lua merely borrows both,
    // so its collector must never free them.
    orvcore::proplist::PropList settings;
    settings.SetStringValue("name", UTF8to16("host"));
    orvcore::proplist::PropList* recent = settings.NewSubList("RecentDirs");

    lua_pushcfunction(L, luaopen_orvlua_proplist);
    lua_call(L, 0, 0);
    lua_register(L, "checkList", checkList);
    ASSERT_EQ(orvlua::core::PushPropListToLua(L, &settings), 1);
    lua_setglobal(L, "settings");
    // Covers reading and writing through the lent list, fetching an existing sub-list, and keeping
    // a Lua object whose list is then removed from its parent.
    Run("assert(settings:GetStringValue('name') == 'host')\n"
        "settings:SetFloatValue('count', 2)\n"
        "sub = settings:GetSubList('RecentDirs')\n"
        "sub:SetStringValue('OpenDocPath', '/tmp')\n"
        "gone = settings:NewSubList('gone')\n"
        "settings:RemoveValue('gone')");
    lua_getglobal(L, "checkList");
    lua_getglobal(L, "settings");
    lua_call(L, 1, 1);
    // The same address proves that Lua works on the host's own list and not on a copy.
    EXPECT_EQ(lua_touserdata(L, -1), &settings);
    lua_getglobal(L, "checkList");
    lua_getglobal(L, "sub");
    lua_call(L, 1, 1);
    EXPECT_EQ(lua_touserdata(L, -1), recent);
    lua_getglobal(L, "checkList");
    lua_getglobal(L, "gone");
    lua_call(L, 1, 1);
    // The removed sub-list reads as null, so the Lua object left over does not hold a dangling
    // pointer.
    EXPECT_EQ(lua_touserdata(L, -1), nullptr);
    lua_settop(L, 0);
    ASSERT_NE(luaL_dostring(L, "checkList({})"), 0);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("bad argument #1"), std::string::npos);
    lua_settop(L, 0);

    // Collecting the objects leaves the host's list alone.
    Run("settings = nil sub = nil gone = nil");
    // In Lua 5.1 a userdata with a finalizer is finalized in one cycle and its memory freed in a
    // later one, hence two full collections.
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    float count = 0;
    ASSERT_TRUE(settings.GetFloatValue("count", count));
    EXPECT_EQ(count, 2.0f);
    orvcore::UTF16String path;
    ASSERT_TRUE(recent->GetStringValue("OpenDocPath", path));
    EXPECT_EQ(path, UTF8to16("/tmp"));
}

// ---- debug support -------------------------------------------------------------------

struct Captured {
    lua_State* L = nullptr;
    std::string name;
    std::size_t nameLength = 0;
    std::string code;
    int calls = 0;
};
// The hook is a plain function without a user argument, so what it receives has to go into a
// global. The test resets it before use.
Captured captured;

void captureHook(lua_State* L, const char* name, std::size_t nameLength, const char* code)
{
    captured.L = L;
    // Built from pointer and length because the name may contain a zero byte; the code arrives
    // without a length and ends at its first zero.
    captured.name.assign(name, nameLength);
    captured.nameLength = nameLength;
    captured.code = code;
    ++captured.calls;
}

TEST_F(LuaHost, DebugSupportHandsCodeToTheDebuggerHook)
{
    ASSERT_EQ(orvlua::DebugSupport::InitLua(L), 1);
    ASSERT_EQ(lua_gettop(L), 1);
    lua_getglobal(L, "debugSupport");
    EXPECT_TRUE(lua_rawequal(L, 1, -1));
    lua_settop(L, 0);
    // coverageSupport is the kernel's coverage value of this state.
    ZtLuaCoverage_push(L);
    lua_getglobal(L, "debugSupport");
    // The stack now holds the coverage value at 1, debugSupport at 2 and the field on top, so the
    // raw comparison tests for the very same table.
    lua_getfield(L, -1, "coverageSupport");
    EXPECT_TRUE(lua_istable(L, -1));
    EXPECT_TRUE(lua_rawequal(L, 1, -1));
    lua_settop(L, 0);

    captured = Captured();
    // Without a debugger nothing happens and the arguments are not checked.
    Run("debugSupport.captureCode(1, {})");
    Run("debugSupport.captureCode()");
    EXPECT_EQ(captured.calls, 0);

    orvhost::SetCodeCaptureCallback(L, captureHook);
    // Lua turns the escape into a zero byte, so the length is 5 + 1 + 4 = 10. A name cut at the
    // zero would have 5.
    Run("debugSupport.captureCode('chunk\\0name', 'return 1')");
    EXPECT_EQ(captured.calls, 1);
    EXPECT_EQ(captured.L, L);
    EXPECT_EQ(captured.nameLength, 10u);
    EXPECT_EQ(captured.name, std::string("chunk\0name", 10));
    EXPECT_EQ(captured.code, "return 1");

    // With a hook set the arguments are checked before the hook is called, so the count stays at 1
    // through both errors.
    ASSERT_NE(luaL_dostring(L, "debugSupport.captureCode('name', {})"), 0);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("bad argument #2"), std::string::npos);
    lua_pop(L, 1);
    ASSERT_NE(luaL_dostring(L, "debugSupport.captureCode()"), 0);
    lua_pop(L, 1);
    EXPECT_EQ(captured.calls, 1);
    orvhost::SetCodeCaptureCallback(L, nullptr);
}

// ---- field readers and LuaException ---------------------------------------------------

TEST_F(LuaHost, FieldReadersConvertAndLeaveTheStack)
{
    Run("t = { i = 42, f = 3.9, neg = -3.9, s = '12', word = 'x', big = 1e20, small = -1e20, nan = 0/0,"
        "  yes = true, no = false, zero = 0, str = 'false', tab = {}, text = 'caf\xc3\xa9' }");
    lua_getglobal(L, "t");
    lua_pushliteral(L, "above");
    // A relative index with another value above the table. Once a reader pushes something, -2 no
    // longer means the table, so this catches a reader that goes on using the index unadjusted.
    const int t = -2;

    // Integers are cut toward 0 and held at the ends of int, and a value that is no number gives
    // 0. Booleans follow Lua's truth, so 0 and 'false' count as true and a missing field as false.
    // A null text skips the text check, because the spelling of NaN differs between platforms.
    const struct {
        const char* field;
        int integer;
        bool boolean;
        const char* text;
    } cases[] = {
        {"i", 42, true, "42"},
        {"f", 3, true, "3.9"},
        {"neg", -3, true, "-3.9"},
        {"s", 12, true, "12"},
        {"word", 0, true, "x"},
        {"big", INT_MAX, true, "1e+20"},
        {"small", INT_MIN, true, "-1e+20"},
        {"nan", 0, true, nullptr},
        {"yes", 0, true, ""},
        {"no", 0, false, ""},
        {"zero", 0, true, "0"},
        {"str", 0, true, "false"},
        {"tab", 0, true, ""},
        {"text", 0, true, "caf\xc3\xa9"},
        {"missing", 0, false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvlua::utility::GetIntegerField(L, t, c.field), c.integer) << c.field;
        EXPECT_EQ(orvlua::utility::GetBoolField(L, t, c.field), c.boolean) << c.field;
        if (c.text) {
            EXPECT_EQ(orvlua::utility::GetStringField(L, t, c.field), c.text) << c.field;
        }
        ASSERT_EQ(lua_gettop(L), 2) << c.field;
        EXPECT_TRUE(lua_istable(L, 1)) << c.field;
        EXPECT_EQ(lua_type(L, 2), LUA_TSTRING) << c.field;
    }
    // The number field itself stays a number after being read as text.
    lua_getfield(L, 1, "i");
    EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
}

// The script-integer checks at the edges of each host type, where a double
// rounds: the whole part is taken exactly when it fits, never cast outside.
TEST(ScriptIntegers, WholeNumbersAtTheEdgesOfTheirTypes)
{
    using orvlua::utility::WholeNumber;
    const double nan = std::nan(""), inf = HUGE_VAL;
    // An empty optional means that the number is refused for that type.
    struct Case {
        double n;
        std::optional<int> asInt;
        std::optional<unsigned> asUnsigned;
        std::optional<lua_Integer> as64;
    };
    // The fraction is dropped before the range is checked: -0.9 becomes 0 and fits unsigned, while
    // -2.9 becomes -2 and does not. In the same way 2147483647.9 is still INT_MAX.
    const Case cases[] = {
        {0.0, 0, 0u, 0},
        {-0.9, 0, 0u, 0},
        {2.9, 2, 2u, 2},
        {-2.9, -2, std::nullopt, -2},
        {2147483647.0, INT_MAX, 2147483647u, 2147483647},
        {2147483647.9, INT_MAX, 2147483647u, 2147483647},
        {2147483648.0, std::nullopt, 2147483648u, 2147483648LL},
        {-2147483648.9, INT_MIN, std::nullopt, -2147483648LL},
        {-2147483649.0, std::nullopt, std::nullopt, -2147483649LL},
        {4294967295.5, std::nullopt, 4294967295u, 4294967295LL},
        {4294967296.0, std::nullopt, std::nullopt, 4294967296LL},
        {9223372036854775808.0, std::nullopt, std::nullopt, std::nullopt},  // 2^63, also 2^63 - 1 in a double
        {-9223372036854775808.0, std::nullopt, std::nullopt, LLONG_MIN},
        {1e300, std::nullopt, std::nullopt, std::nullopt},
        {-inf, std::nullopt, std::nullopt, std::nullopt},
        {nan, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WholeNumber<int>(c.n), c.asInt) << c.n;
        EXPECT_EQ(WholeNumber<unsigned>(c.n), c.asUnsigned) << c.n;
        EXPECT_EQ(WholeNumber<lua_Integer>(c.n), c.as64) << c.n;
    }
    // The explicit bounds also apply to the whole part, so 4.5 passes as 4 although it lies above
    // the maximum of 4.
    EXPECT_EQ(WholeNumber<int>(5.0, 1, 4), std::nullopt);
    EXPECT_EQ(WholeNumber<int>(4.5, 1, 4), 4);
}

TEST(ScriptIntegers, LowBitsAndClamps)
{
    using orvlua::utility::ClampedNumber;
    using orvlua::utility::Low32Bits;
    const double nan = std::nan(""), inf = HUGE_VAL;
    // The whole part is taken modulo 2^32, so -1 wraps to 2^32 - 1. For -4294967301.5 the whole
    // part is -(2^32 + 5), which leaves 2^32 - 5 = 4294967291.
    EXPECT_EQ(Low32Bits(-1.0), 4294967295u);
    EXPECT_EQ(Low32Bits(4294967301.0), 5u);  // 2^32 + 5
    EXPECT_EQ(Low32Bits(-4294967301.5), 4294967291u);
    EXPECT_EQ(Low32Bits(-9223372036854775808.0), 0u);
    // A double this large is a multiple of 2^32, so its low bits are 0. Infinity and NaN have no
    // whole part and give no value.
    EXPECT_EQ(Low32Bits(1e300), 0u);
    EXPECT_EQ(Low32Bits(inf), std::nullopt);
    EXPECT_EQ(Low32Bits(nan), std::nullopt);
    EXPECT_EQ(ClampedNumber<unsigned>(-3.0), 0u);
    EXPECT_EQ(ClampedNumber<unsigned>(5.9), 5u);
    EXPECT_EQ(ClampedNumber<unsigned>(1e12), 4294967295u);
    EXPECT_EQ(ClampedNumber<unsigned>(nan), 0u);
    EXPECT_EQ(ClampedNumber<int>(-inf), INT_MIN);
    EXPECT_EQ(ClampedNumber<lua_Integer>(1e300), LLONG_MAX);
    EXPECT_EQ(ClampedNumber<int>(nan, 3, 9), 3);  // NaN takes the end nearest 0
}

// A number beyond the range goes to the end on its whole part's side, whether
// the range lies below 0, above it or around it; NaN to the end nearest 0.
TEST(ScriptIntegers, ClampsToTheEndOnTheSideOfTheWholePart)
{
    using orvlua::utility::ClampedNumber;
    const double nan = std::nan(""), inf = HUGE_VAL;
    // min and max are both inclusive, and expected always lies between them.
    struct Case {
        double n;
        int min, max;
        int expected;
    };
    // The whole part decides the side: 0.999 in [1, 10] counts as 0 and goes to 1, and -0.999 in
    // [-10, -1] counts as 0 and goes to -1. By contrast -10.9 counts as -10, which is already
    // inside the range.
    const Case cases[] = {
        // above 0
        {0.5, 1, 10, 1},
        {0.0, 1, 10, 1},
        {-0.0, 1, 10, 1},
        {-0.5, 1, 10, 1},
        {-7.0, 1, 10, 1},
        {0.999, 1, 10, 1},
        {1.5, 1, 10, 1},
        {10.9, 1, 10, 10},
        {11.0, 1, 10, 10},
        {1e300, 1, 10, 10},
        {-1e300, 1, 10, 1},
        {inf, 1, 10, 10},
        {-inf, 1, 10, 1},
        {nan, 1, 10, 1},
        // below 0
        {-0.5, -10, -1, -1},
        {0.0, -10, -1, -1},
        {0.5, -10, -1, -1},
        {7.0, -10, -1, -1},
        {-0.999, -10, -1, -1},
        {-1.5, -10, -1, -1},
        {-10.9, -10, -1, -10},
        {-11.0, -10, -1, -10},
        {1e300, -10, -1, -1},
        {-1e300, -10, -1, -10},
        {inf, -10, -1, -1},
        {-inf, -10, -1, -10},
        {nan, -10, -1, -1},
        // around 0, and ends at 0
        {0.5, -10, 10, 0},
        {-0.5, -10, 10, 0},
        {10.5, -10, 10, 10},
        {-10.5, -10, 10, -10},
        {11.0, -10, 10, 10},
        {-11.0, -10, 10, -10},
        {nan, -10, 10, 0},
        {-0.5, 0, 5, 0},
        {-1.0, 0, 5, 0},
        {0.5, -5, 0, 0},
        {1.0, -5, 0, 0},
        {nan, 0, 5, 0},
        // a range of one value
        {-3.0, 4, 4, 4},
        {9.0, 4, 4, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClampedNumber<int>(c.n, c.min, c.max), c.expected) << c.n << " in [" << c.min << ", " << c.max << "]";
    // The wider types, where an end is not exact in a double.
    EXPECT_EQ(ClampedNumber<unsigned>(0.5, 5u, 9u), 5u);
    EXPECT_EQ(ClampedNumber<unsigned>(-3.0, 5u, 9u), 5u);
    EXPECT_EQ(ClampedNumber<unsigned>(1e12, 5u, 9u), 9u);
    EXPECT_EQ(ClampedNumber<lua_Integer>(0.5, 1, LLONG_MAX), 1);
    // 2^63 is one more than LLONG_MAX, and LLONG_MAX itself rounds to 2^63 as a double. A cast of
    // this number would be undefined, so the end has to be returned without one.
    EXPECT_EQ(ClampedNumber<lua_Integer>(9223372036854775808.0, 1, LLONG_MAX), LLONG_MAX);
    EXPECT_EQ(ClampedNumber<lua_Integer>(-0.5, LLONG_MIN, -1), -1);
    EXPECT_EQ(ClampedNumber<lua_Integer>(-1e300, LLONG_MIN, -1), LLONG_MIN);
}

TEST(LuaException, Messages)
{
    EXPECT_EQ(orvlua::utility::LuaException().GetMessage(), "Unknown Lua Exception");
    EXPECT_EQ(orvlua::utility::LuaException("bad chunk").GetMessage(), "bad chunk");
    // An empty message stays empty; the default text belongs to the constructor without arguments.
    EXPECT_EQ(orvlua::utility::LuaException("").GetMessage(), "");
}

// ---- script folders -----------------------------------------------------------------

// The folders are process-wide and kept after first use; CTest runs each
// test in a process of its own.
class ScriptFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // created.
        char pattern[] = "/tmp/orvlua-folders-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // Creates the application's resources folder; docs is merely named and does not exist.
        fs::create_directories(root / "app" / "Resources");
        orvhost::SetStandardFolders((root / "docs").string(), (root / "app").string(),
                                    (root / "app" / "Resources").string());
    }

    void TearDown() override
    {
        orvhost::ResetStandardFolders();
        fs::remove_all(root);
    }

    static std::string PathOf(const orvcore::filesupport::Dir& d) { return d.GetFullPathUTF8(); }

    fs::path root;
};

TEST_F(ScriptFolders, ScriptsBelowABaseThatExists)
{
    using namespace orv::lua::utility;
    using orvcore::filesupport::Dir;
    // A base folder that is missing gives an empty Dir rather than a path to nowhere.
    EXPECT_TRUE(GetLuaScriptsDir(Dir((root / "none").string())).IsEmpty());
    EXPECT_TRUE(GetLuaScriptsDir(Dir()).IsEmpty());
    // The sub-folder itself is not checked.
    EXPECT_EQ(PathOf(GetLuaScriptsDir(Dir((root / "app").string()))), (root / "app" / "scripts" / "lua").string());
}

TEST_F(ScriptFolders, ApplicationScriptsAndTheOverride)
{
    using namespace orv::lua::utility;
    using orvcore::filesupport::Dir;
    const fs::path scripts = root / "app" / "Resources" / "scripts" / "lua";
    // The scripts folder was never created in this test, yet the path is returned: here the
    // existence of the resources folder is enough.
    EXPECT_EQ(PathOf(GetLuaScriptsDir(std::string("tool.lua"))), (scripts / "tool.lua").string());
    EXPECT_EQ(PathOf(GetLuaScriptsDir(std::string("caf\xc3\xa9"))), (scripts / "caf\xc3\xa9").string());
    // This first call also fixes the value that the last check expects after the folders have
    // moved.
    EXPECT_EQ(PathOf(GetProjectBaseDir()), (root / "app" / "Resources").string());

    const Dir override((root / "elsewhere").string());
    // The override replaces the whole path down to scripts/lua, so x lands directly below
    // elsewhere.
    SetLuaScriptsDirOverride(override);
    // Moving the resources folder no longer matters.
    orvhost::SetStandardFolders((root / "docs").string(), (root / "app2").string(), (root / "app2" / "R").string());
    EXPECT_EQ(PathOf(GetLuaScriptsDir(std::string("x"))), (root / "elsewhere" / "x").string());
    // The project base folder was kept from its first use.
    EXPECT_EQ(PathOf(GetProjectBaseDir()), (root / "app" / "Resources").string());
}

TEST_F(ScriptFolders, NoResourcesFolderNoScripts)
{
    using namespace orv::lua::utility;
    orvhost::SetStandardFolders((root / "docs").string(), (root / "gone").string(), (root / "gone" / "R").string());
    EXPECT_TRUE(GetLuaScriptsDir(std::string("x")).IsEmpty());
    // Nothing else changes between the two lookups, which shows that a failed lookup is not
    // remembered.
    fs::create_directories(root / "gone" / "R");
    // Looked up again while nothing was found.
    EXPECT_EQ(PathOf(GetLuaScriptsDir(std::string("x"))), (root / "gone" / "R" / "scripts" / "lua" / "x").string());
}

TEST_F(ScriptFolders, CommonScriptsUnderTheApplicationsFrameworksFolder)
{
    using namespace orv::lua::utility;
    EXPECT_TRUE(GetCommonLuaScriptsDir("common.lua").IsEmpty());
    const fs::path common = root / "app" / "Frameworks" / "orvlua.framework" / "Resources" / "scripts" / "lua";
    fs::create_directories(root / "app" / "Frameworks" / "orvlua.framework" / "Resources");
    // Resources exists: the scripts folder is named but does not exist yet.
    EXPECT_TRUE(GetCommonLuaScriptsDir("common.lua").IsEmpty());
    // Unlike the application's scripts, the common scripts folder itself has to exist before it is
    // returned.
    fs::create_directories(common);
    EXPECT_EQ(PathOf(GetCommonLuaScriptsDir("common.lua")), (common / "common.lua").string());
    // A folder found once is not kept either: with the folder gone, the next call gives an empty
    // Dir again.
    fs::remove_all(root / "app" / "Frameworks");
    EXPECT_TRUE(GetCommonLuaScriptsDir("common.lua").IsEmpty());
}

// A framework folder holding a loaded library: a copy of curvelua.so, opened
// with dlopen, stands for the library the host loads from its framework.
class LoadedFramework : public ScriptFolders {
protected:
    // Builds a versioned framework in the macOS layout and opens the library inside it. The caller
    // owns the returned handle and has to pass it to dlclose.
    void* Load(const fs::path& framework, const std::string& identifier)
    {
        fs::create_directories(framework / "Versions" / "A" / "Resources");
        // Link targets are read relative to the folder that holds the link, so "A" means
        // Versions/A and the next link passes through Current.
        fs::create_directory_symlink("A", framework / "Versions" / "Current");
        fs::create_directory_symlink("Versions/Current/Resources", framework / "Resources");
        fs::copy_file(fs::path(CURVELUA_MODULE_DIR) / "curvelua.so", framework / "Versions" / "A" / "code");
        // The temporary stream closes at the end of this statement, so the plist is complete on
        // disk before the library is opened.
        std::ofstream(framework / "Versions" / "A" / "Resources" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<plist version=\"1.0\"><dict>\n"
               "<key>CFBundleIdentifier</key><string>"
            << identifier
            << "</string>\n"
               "</dict></plist>\n";
        // RTLD_LOCAL keeps the symbols of this copy from serving other libraries, and RTLD_NOW
        // makes an unresolved function fail here rather than at a later call.
        void* handle = ::dlopen((framework / "Versions" / "A" / "code").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << ::dlerror();
        return handle;
    }
};

TEST_F(LoadedFramework, FoundByTheIdentifierOfItsInfoPlist)
{
    EXPECT_EQ(compat::LoadedBundleWithIdentifier("com.example.none"), "");
    const fs::path framework = root / "Example.framework";
    void* handle = Load(framework, "com.example.loaded");
    // The library's file lies in Versions/A, but the answer is the framework folder itself, so the
    // lookup has to climb out of the version folder.
    EXPECT_EQ(compat::LoadedBundleWithIdentifier("com.example.loaded"), framework.string());
    EXPECT_EQ(compat::LoadedBundleWithIdentifier("com.example.none"), "");
    ::dlclose(handle);
}

TEST_F(LoadedFramework, CommonScriptsOfTheLibrarysOwnBundle)
{
    // Placed outside the application's folder, so it can be found through the loaded library
    // alone.
    const fs::path framework = root / "lib" / "orvlua.framework";
    const fs::path common = framework / "Versions" / "A" / "Resources" / "scripts" / "lua";
    void* handle = Load(framework, orv::lua::utility::kOrvLuaBundleIdentifier);
    fs::create_directories(common);
    // The application's Frameworks folder has common scripts too; the bundle wins.
    fs::create_directories(root / "app" / "Frameworks" / "orvlua.framework" / "Resources" / "scripts" / "lua");
    // The expected path runs through the Resources link although the folder was created under
    // Versions/A. The comparison is by text, so the links must stay unresolved in the result.
    EXPECT_EQ(PathOf(orv::lua::utility::GetCommonLuaScriptsDir("c.lua")),
              (framework / "Resources" / "scripts" / "lua" / "c.lua").string());
    ::dlclose(handle);
}

}  // namespace
