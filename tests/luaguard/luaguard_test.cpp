// The shared Lua-call guard: which text each kind of exception leaves in the
// failure record, the translator's first look, and the stack effect of
// callProtected on success and on a Lua error.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "luaguard/LuaGuard.h"

namespace {

// Not derived from std::exception, so the guard alone can only report it as unknown.
struct LibraryError {
    std::string text;
};

// Rethrows the exception being handled to find its type, so it may be called only while one is
// being handled. A LibraryError is turned into text and answered with true; another type leaves
// this function again as an exception, and the guard goes on to treat it itself.
bool translateLibraryError(luaguard::Failure& f)
{
    try {
        throw;
    } catch (const LibraryError& e) {
        f.set(e.text.c_str());
        return true;
    }
}

struct Case {
    const char* name;
    // A plain function pointer suffices, because the lambdas in the tables capture nothing.
    void (*thrower)();
    const char* expected;
};

TEST(LuaGuard, EachExceptionKindLeavesItsText)
{
    const Case cases[] = {
        {"runtime_error", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "not enough memory"},
        {"int", [] { throw 42; }, "unknown C++ exception"},
        {"library type untranslated", [] { throw LibraryError{"lib"}; }, "unknown C++ exception"},
    };
    for (const Case& c : cases) {
        luaguard::Failure f;
        luaguard::guarded(c.thrower, f);
        EXPECT_TRUE(f.failed) << c.name;
        EXPECT_STREQ(f.message, c.expected) << c.name;
    }
}

TEST(LuaGuard, TranslatorSeesItsOwnTypesAndPassesTheRestOn)
{
    // Only the first row is the translator's own type. The other three escape from it and must end
    // with the same texts as without a translator.
    const Case cases[] = {
        {"library type", [] { throw LibraryError{"curve too short"}; }, "curve too short"},
        {"std exception", [] { throw std::logic_error("bad order"); }, "bad order"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "not enough memory"},
        {"other", [] { throw 1.5; }, "unknown C++ exception"},
    };
    for (const Case& c : cases) {
        luaguard::Failure f;
        luaguard::guarded(c.thrower, f, translateLibraryError);
        EXPECT_TRUE(f.failed) << c.name;
        EXPECT_STREQ(f.message, c.expected) << c.name;
    }
}

TEST(LuaGuard, NoExceptionNoFailureAndLongTextsAreCut)
{
    luaguard::Failure ok;
    int ran = 0;
    luaguard::guarded([&] { ++ran; }, ok);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(ok.failed);

    luaguard::Failure f;
    const std::string longText(2000, 'x');
    luaguard::guarded([&] { throw std::runtime_error(longText); }, f);
    // The record has a fixed buffer, so the text is cut to its size less one for the final null.
    EXPECT_EQ(std::string(f.message), longText.substr(0, sizeof f.message - 1));
}

int pushNumberFromData(lua_State* L)
{
    // callProtected hands the data pointer to the function as its first argument, a userdata.
    lua_pushnumber(L, *static_cast<const double*>(lua_touserdata(L, 1)));
    return 1;
}

int failWithTable(lua_State* L)
{
    // The error value is a table with no text to copy, so the failure record gets a fixed sentence
    // instead.
    lua_newtable(L);
    return lua_error(L);
}

TEST(LuaGuard, CallProtectedLeavesOneResultOrNothing)
{
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);

    const double value = 2.5;
    luaguard::Failure f;
    lua_pushcfunction(L, pushNumberFromData);
    luaguard::callProtected(L, &value, f);
    EXPECT_FALSE(f.failed);
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_tonumber(L, -1), 2.5);
    lua_settop(L, 0);

    lua_pushcfunction(L, failWithTable);
    // Uses the same record again; it was not marked as failed by the successful call before.
    luaguard::callProtected(L, &value, f);
    EXPECT_TRUE(f.failed);
    EXPECT_STREQ(f.message, "error while building a result");
    // The error value must not stay on the stack, or a caller would find one slot more than it
    // expects.
    EXPECT_EQ(lua_gettop(L), 0);

    // The raise path delivers the text to a protected caller.
    lua_pushcfunction(L, [](lua_State* S) {
        luaguard::Failure g;
        g.set("raised once");
        return luaguard::raise(S, g);
    });
    ASSERT_NE(lua_pcall(L, 0, 0, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "raised once");
    lua_close(L);
}

void pushText(lua_State* L, const std::string& s)
{
    // Pushed with its length, so a null inside the text does not end it.
    lua_pushlstring(L, s.data(), s.size());
}

// Fails after the C++ value has been built, which is the case where a Lua error could skip its
// destructor. lua_error does not return.
void pushRefused(lua_State* L, const std::string&)
{
    lua_pushliteral(L, "no room for the result");
    lua_error(L);
}

// returnBuilt as a Lua function would use it; the mode chooses the outcome.
int buildText(lua_State* L)
{
    // Mode 0 builds and pushes a text, 1 throws while building, and 2 builds but fails while
    // pushing.
    const int mode = static_cast<int>(luaL_checkinteger(L, 1));
    if (mode == 2)
        return luaguard::returnBuilt<std::string, pushRefused>(L, [] { return std::string("never seen"); });
    return luaguard::returnBuilt<std::string, pushText>(L, [mode] {
        if (mode == 1)
            throw std::runtime_error("build failed");
        // The length is 5 + 1 + 4 = 10, counting the null in the middle.
        return std::string("built\0text", 10);
    });
}

TEST(LuaGuard, ReturnBuiltPushesOneValueOrRaisesOnce)
{
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    const struct {
        int mode;
        int status;
        std::string text;
    } cases[] = {
        {0, 0, std::string("built\0text", 10)},
        {1, LUA_ERRRUN, "build failed"},
        {2, LUA_ERRRUN, "no room for the result"},
    };
    for (const auto& c : cases) {
        lua_pushcfunction(L, buildText);
        lua_pushinteger(L, c.mode);
        // LUA_MULTRET keeps whatever the function returns, so the check for one stack entry really
        // counts the results. After an error that one entry is the message.
        ASSERT_EQ(lua_pcall(L, 1, LUA_MULTRET, 0), c.status) << c.mode;
        ASSERT_EQ(lua_gettop(L), 1) << c.mode;
        std::size_t n = 0;
        const char* s = lua_tolstring(L, 1, &n);
        EXPECT_EQ(std::string(s, n), c.text) << c.mode;
        lua_settop(L, 0);
    }
    lua_close(L);
}

}  // namespace
