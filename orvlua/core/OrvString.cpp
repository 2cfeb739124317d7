/*
 * Builds a Lua library of byte-string functions whose arguments are borrowed straight from the Lua
 * stack as pointer and length. Argument checks come first, because they can raise a Lua error,
 * which must not jump over live C++ objects. Work that allocates or may throw then runs in a
 * lambda under luaguard, and its result is pushed or its failure raised afterwards. Position
 * arguments share one helper that turns them into checked 1-based offsets. Some functions stop at
 * the first zero byte while others take the whole string, so the two views must not be swapped.
 */
#include "orvlua/core/OrvString.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <boost/regex.hpp>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/ScriptIntegers.h"
#include "outside/host/orvcore.h"

namespace orvlua::string {

namespace {

const char* const kLibName = "orvString";

// A byte run of a Lua string; it stays valid while the string is on the stack.
struct Bytes {
    const char* data;
    std::size_t size;
};

// Raises unless the argument is a string or a number. Lua converts a number to a string in its
// stack slot, so the pointer stays valid for that case too.
Bytes checkBytes(lua_State* L, int index)
{
    Bytes b;
    b.data = luaL_checklstring(L, index, &b.size);
    return b;
}

// The text up to its first zero byte, as C routines would see it.
std::string_view cText(const Bytes& b)
{
    // The search is bounded by the size: the five bytes "ab", zero, "cd" give a view of length 2.
    return std::string_view(b.data, ::strnlen(b.data, b.size));
}

// The explicit length keeps embedded zero bytes, which UTF-16 results normally contain.
void pushString(lua_State* L, const std::string& s)
{
    lua_pushlstring(L, s.data(), s.size());
}

template <class Make>
int returnString(lua_State* L, Make&& make)
{
    return luaguard::returnBuilt<std::string, pushString>(L, make);
}

// Regular-expression errors name the function that met them.
struct Translated {
    const char* function;
    bool operator()(luaguard::Failure& f) const
    {
        try {
            // Rethrows the exception being handled to find its type, so this may be called only
            // from within a catch handler. Anything but a regex error leaves this operator again.
            throw;
        } catch (const boost::regex_error& e) {
            char text[400];
            std::snprintf(text, sizeof text, "%s: %s", function, e.what());
            f.set(text);
            return true;
        }
    }
};

// The C library's classification of the byte at a position; the byte is a
// signed char, and bytes above 0x7f (negative) are never handed to the
// classifier, for which they would be undefined.
template <int (*Classify)(int)>
int classify(lua_State* L, const char* name)
{
    const Bytes s = checkBytes(L, 1);
    // An empty string with no position yields 1, so the next line reads the terminator and the
    // answer is false.
    const std::size_t pos = GetOptionalOneBasedPos(L, 2, s.size, name);
    const int c = static_cast<signed char>(s.data[pos - 1]);  // s.data[s.size] is Lua's terminator
    lua_pushboolean(L, c >= 0 && Classify(c) != 0);
    return 1;
}

// A plain function gives the template one unambiguous address; the standard name can also be
// overloaded.
int isSpace(int c)
{
    return std::isspace(c);
}
int isAlpha(int c)
{
    return std::isalpha(c);
}

int lua_GetCharB(lua_State* L)
{
    const Bytes s = checkBytes(L, 1);
    // Makes the position mandatory here: the helper alone would accept a missing or nil one as 1.
    luaL_checknumber(L, 2);
    const std::size_t pos = GetOptionalOneBasedPos(L, 2, s.size, "GetCharB");
    lua_pushlstring(L, s.data + pos - 1, 1);
    return 1;
}

int lua_IsSpaceB(lua_State* L)
{
    return classify<isSpace>(L, "IsSpaceB");
}

int lua_IsAlphaB(lua_State* L)
{
    return classify<isAlpha>(L, "IsAlphaB");
}

int lua_SubstringB(lua_State* L)
{
    static const char* const kBadCount = "SubstringB: Bad character count, must be >= 0";
    const Bytes s = checkBytes(L, 1);
    // Positions beyond any string are kept at the nearest end (NaN counts
    // as 0): they select what the nearest position in range does.
    const lua_Integer start = utility::ClampedNumber<lua_Integer>(luaL_checknumber(L, 2));
    if (start == 0)
        return luaL_error(L, kBadCount);
    lua_Integer count = 0;
    if (lua_gettop(L) >= 3 && !lua_isnil(L, 3)) {
        count = utility::ClampedNumber<lua_Integer>(luaL_checknumber(L, 3));
        if (count < 0)
            return luaL_error(L, kBadCount);
    }
    const lua_Integer n = static_cast<lua_Integer>(s.size);
    // Turns the start into a 0-based offset: with n = 5, start 2 gives 1 and start -2 gives 3.
    lua_Integer first = start > 0 ? start - 1 : start + n;
    if (first > n - 1)
        first = n - 1;
    // Must follow the upper limit: for an empty string that limit gives -1, which this brings back
    // to 0. It also catches negative starts before the beginning, such as -9 with n = 5.
    if (first < 0)
        first = 0;
    const lua_Integer left = n - first;
    // A count of 0, given or defaulted, means the rest of the string. Comparing with what is left
    // keeps the read inside the string.
    const lua_Integer length = (count == 0 || count > left) ? left : count;
    lua_pushlstring(L, s.data + first, static_cast<std::size_t>(length));
    return 1;
}

int lua_Trim(lua_State* L)
{
    const std::string_view text = cText(checkBytes(L, 1));
    return returnString(L, [&] {
        // Both patterns are compiled on the first call, inside the guard because compiling can
        // throw. They can match an empty run, so text without outer whitespace passes through
        // whole.
        static const boost::regex leading("\\A[\\s]*");
        static const boost::regex trailing("[\\s]*\\z");
        const char* begin = text.data();
        const char* end = begin + text.size();
        boost::cmatch m;
        if (boost::regex_search(begin, end, m, leading))
            begin = m[0].second;
        // Searches from the already moved begin, so a string of whitespace alone ends with begin
        // equal to end and gives an empty result.
        if (boost::regex_search(begin, end, m, trailing))
            end = m[0].first;
        return std::string(begin, end);
    });
}

int lua_MatchB(lua_State* L)
{
    const Bytes s = checkBytes(L, 1);
    const Bytes pattern = checkBytes(L, 2);
    const std::size_t init = GetOptionalOneBasedPos(L, 3, s.size, "MatchB");
    const std::string_view text = cText(s);
    bool found = false;
    std::size_t first = 0, after = 0;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            // The position was checked against the full size, but the text may end earlier at a
            // zero byte. Starting exactly at its end is allowed, since a pattern can match nothing
            // there.
            if (init - 1 > text.size())
                return;
            const boost::regex re(std::string(cText(pattern)));
            boost::cmatch m;
            const char* base = text.data();
            // The search range begins at init, so "^" matches there and not just at the start of
            // the string.
            if (boost::regex_search(base + init - 1, base + text.size(), m, re)) {
                found = true;
                first = static_cast<std::size_t>(m[0].first - base) + 1;
                // One past the last matched byte: "ab" found in "xab" returns 2 and 4, and an
                // empty match returns two equal positions.
                after = static_cast<std::size_t>(m[0].second - base) + 1;
            }
        },
        f, Translated{"MatchB"});
    // The regex and match objects are gone by now, so raising skips no destructor.
    if (f.failed)
        return luaguard::raise(L, f);
    if (!found) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, static_cast<lua_Integer>(first));
    lua_pushinteger(L, static_cast<lua_Integer>(after));
    return 2;
}

int lua_ReplaceB(lua_State* L)
{
    const Bytes s = checkBytes(L, 1);
    const Bytes pattern = checkBytes(L, 2);
    const Bytes replacement = checkBytes(L, 3);
    const std::size_t init = GetOptionalOneBasedPos(L, 4, s.size, "ReplaceB");
    bool all = true;
    if (lua_gettop(L) >= 5 && !lua_isnil(L, 5)) {
        luaL_checktype(L, 5, LUA_TBOOLEAN);
        all = lua_toboolean(L, 5) != 0;
    }
    lua_settop(L, 3);  // the strings stay referenced
    return luaguard::returnBuilt<std::string, pushString>(
        L,
        [&] {
            const boost::regex re(std::string(cText(pattern)));
            const std::string format(replacement.data, replacement.size);
            // Bytes before init are copied untouched and never searched. Replacing "X" by "-" in
            // "aXbX" from position 3 gives "aXb-".
            std::string out(s.data, init - 1);
            const boost::match_flag_type flags = all ? boost::format_default : boost::format_first_only;
            boost::regex_replace(std::back_inserter(out), s.data + init - 1, s.data + s.size, re, format, flags);
            // Subject and replacement were used at full length, so the cut at the first zero byte
            // happens only on the result.
            out.resize(::strnlen(out.c_str(), out.size()));
            return out;
        },
        Translated{"ReplaceB"});
}

int lua_Compare(lua_State* L)
{
    const std::string_view a = cText(checkBytes(L, 1));
    const std::string_view b = cText(checkBytes(L, 2));
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned bytes make those above 0x7f sort after ASCII; a signed char could reverse the
        // order.
        const int ca = static_cast<unsigned char>(a[i]);
        const int cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) {
            lua_pushinteger(L, ca - cb);
            return 1;
        }
    }
    // With a common prefix the shorter string sorts first: "ab" against "abc" gives -1. The casts
    // come before the subtraction so that it cannot wrap.
    lua_pushinteger(L, static_cast<lua_Integer>(a.size()) - static_cast<lua_Integer>(b.size()));
    return 1;
}

template <orvcore::UTF16String (*Map)(const orvcore::UTF16String&)>
int mapCase(lua_State* L)
{
    const Bytes s = checkBytes(L, 1);
    return returnString(L, [&] {
        using namespace orvcore::utility;
        return ToStdString(Map(UTF8to16(std::string_view(s.data, s.size))));
    });
}

int lua_ToLower(lua_State* L)
{
    return mapCase<orvcore::utility::ToLowerCase>(L);
}

int lua_ToUpper(lua_State* L)
{
    return mapCase<orvcore::utility::ToUpperCase>(L);
}

int lua_UTF8to16(lua_State* L)
{
    const Bytes s = checkBytes(L, 1);
    return returnString(L, [&] {
        const orvcore::UTF16String units = orvcore::utility::UTF8to16(std::string_view(s.data, s.size));
        // The result is the raw units in the machine's byte order, without an added terminator.
        return std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(units[0]));
    });
}

int lua_UTF16to8(lua_State* L)
{
    const Bytes s = checkBytes(L, 1);
    return returnString(L, [&] {
        orvcore::UTF16String units;
        // Reads whole pairs only, so an odd last byte is ignored: five bytes give at most two
        // units.
        for (std::size_t i = 0; i + 1 < s.size; i += 2) {
            unsigned short u;
            // Copies the bytes because the string data need not be aligned for a 16-bit read.
            std::memcpy(&u, s.data + i, sizeof u);
            if (u == 0)
                break;
            units.push_back(u);
        }
        return orvcore::utility::ToStdString(units);
    });
}

int lua_Localize(lua_State* L)
{
    const Bytes key = checkBytes(L, 1);
    if (key.size == 0)
        return 0;
    return returnString(
        L, [&] { return orvcore::utility::ToStdString(orvcore::config::Localizer::Get().GetString(key.data)); });
}

// The character-level names the library registers without behaviour.
int doNothing(lua_State*)
{
    // Returns no values, so a script using the result sees nil.
    return 0;
}

const luaL_Reg kStringFunctions[] = {
    {"GetCharB", lua_GetCharB},     {"IsSpaceB", lua_IsSpaceB}, {"IsAlphaB", lua_IsAlphaB},
    {"SubstringB", lua_SubstringB}, {"Trim", lua_Trim},         {"MatchB", lua_MatchB},
    {"ReplaceB", lua_ReplaceB},     {"Compare", lua_Compare},   {"ToLower", lua_ToLower},
    {"ToUpper", lua_ToUpper},       {"UTF8to16", lua_UTF8to16}, {"UTF16to8", lua_UTF16to8},
    {"Localize", lua_Localize},     {"GetChar", doNothing},     {"GetCharBytePos", doNothing},
    {"GetCharPosB", doNothing},     {"GetLength", doNothing},   {"IsStringAscii", doNothing},
    {"IsAscii", doNothing},         {"IsAsciiB", doNothing},    {"IsSpace", doNothing},
    {"IsAlpha", doNothing},         {"IsPunct", doNothing},     {"IsPunctB", doNothing},
    {"IsNumber", doNothing},        {"IsNumberB", doNothing},   {"IsControl", doNothing},
    {"IsControlB", doNothing},      {"IsUpper", doNothing},     {"IsUpperB", doNothing},
    {"IsLower", doNothing},         {"IsLowerB", doNothing},    {"Substring", doNothing},
    {"TrimLeft", doNothing},        {"TrimRight", doNothing},   {"Match", doNothing},
    {"Replace", doNothing},         {nullptr, nullptr},
};

}  // namespace

std::size_t GetOptionalOneBasedPos(lua_State* L, int index, std::size_t n, const char* functionName)
{
    // The default is not checked against n, so callers can receive 1 for an empty string and must
    // cope with it.
    if (lua_gettop(L) < index || lua_isnil(L, index))
        return 1;
    lua_Integer p = utility::ClampedNumber<lua_Integer>(luaL_checknumber(L, index));  // beyond any string either way
    // With n = 5, -1 becomes 5 and -5 becomes 1, while -6 becomes 0 and fails the range check
    // below.
    if (p < 0)
        p += static_cast<lua_Integer>(n) + 1;
    if (p < 1 || p > static_cast<lua_Integer>(n))
        luaL_error(L, "%s: Invalid stack position", functionName);
    return static_cast<std::size_t>(p);
}

int luaopen_orvluaStrings(lua_State* L)
{
    luaL_checkstack(L, 2, "Cannot grow stack for orvString");
    luaL_register(L, kLibName, kStringFunctions);
    return 1;
}

}  // namespace orvlua::string
