// Integers handed over by scripts: the one place where orvlua reads them.
//
// Lua 5.1 turns a number into a lua_Integer by a plain C cast, which is
// undefined for NaN, the infinities and anything beyond 64 bits, and no check
// after it can tell those apart; so no binding calls luaL_checkinteger,
// luaL_optinteger or lua_tointeger. An integer is read as a number and checked
// here before any arithmetic or narrowing. Within the range it is checked
// against, a number keeps the conversion it always had: its whole part,
// truncated toward zero. Outside it (NaN included) the readers answer nothing,
// and each caller does what its argument stands for: no host call, no value,
// a clamp, the low 32 bits, or, for a value of a closed set, an argument error.
#ifndef ORVLUA_CORE_SCRIPTINTEGERS_H
#define ORVLUA_CORE_SCRIPTINTEGERS_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include <lua.hpp>

namespace orvlua {
namespace utility {

// The whole part of n (truncated toward zero) when it lies within [min, max];
// nothing otherwise (NaN and the infinities included). The upper test is
// against max + 1, which a double holds exactly for every max used here (or
// rounds to the next power of two, as for the 64-bit types), so the test is
// exact where a direct comparison with max would round.
template <class T>
std::optional<T> WholeNumber(lua_Number n, T min = std::numeric_limits<T>::min(), T max = std::numeric_limits<T>::max())
{
    static_assert(std::is_integral_v<T>, "an integer type");
    const lua_Number whole = std::trunc(n);
    if (!(whole >= static_cast<lua_Number>(min) && whole < static_cast<lua_Number>(max) + 1))
        return std::nullopt;
    return static_cast<T>(whole);
}

// The whole part of n kept within [min, max]: the whole part when it lies
// within, else the end nearest it (min below, max above); 0 for NaN (or the
// end nearest 0 when 0 is outside the range).
template <class T>
T ClampedNumber(lua_Number n, T min = std::numeric_limits<T>::min(), T max = std::numeric_limits<T>::max())
{
    if (const std::optional<T> whole = WholeNumber<T>(n, min, max))
        return *whole;
    if (n != n)
        return min > 0 ? min : max < 0 ? max : T(0);
    // The side is the whole part's, not the sign's: in [1, 10], 0.5 is below.
    return std::trunc(n) < static_cast<lua_Number>(min) ? min : max;
}

// The low 32 bits of the whole part of n, as the unsigned value a 64-bit
// integer narrowed to 32 bits would give (-1 gives 4294967295); nothing for
// NaN and the infinities, which have no bits to keep. Exact for every finite
// double: fmod is.
inline std::optional<std::uint32_t> Low32Bits(lua_Number n)
{
    if (!std::isfinite(n))
        return std::nullopt;
    lua_Number low = std::fmod(std::trunc(n), 4294967296.0);
    if (low < 0)
        low += 4294967296.0;
    return static_cast<std::uint32_t>(low);
}

// A required integer argument: a missing or non-numeric value is the standard
// argument error (luaL_checknumber); its whole part within [min, max], or
// nothing.
template <class T>
std::optional<T> IntegerArgument(lua_State* L, int index, T min = std::numeric_limits<T>::min(),
                                 T max = std::numeric_limits<T>::max())
{
    return WholeNumber<T>(luaL_checknumber(L, index), min, max);
}

// An optional integer argument: fallback when absent or nil, else as
// IntegerArgument.
template <class T>
std::optional<T> OptionalIntegerArgument(lua_State* L, int index, T fallback, T min = std::numeric_limits<T>::min(),
                                         T max = std::numeric_limits<T>::max())
{
    if (lua_isnoneornil(L, index))
        return fallback;
    return IntegerArgument<T>(L, index, min, max);
}

// An integer read without a check: a value that is neither a number nor a
// numeric text counts as 0 (lua_tonumber); its whole part within [min, max],
// or nothing.
template <class T>
std::optional<T> LooseIntegerArgument(lua_State* L, int index, T min = std::numeric_limits<T>::min(),
                                      T max = std::numeric_limits<T>::max())
{
    return WholeNumber<T>(lua_tonumber(L, index), min, max);
}

// A number that names a value of a closed set (an enumeration), truncated
// toward zero: when it is not within [first, last] (NaN included), the
// standard argument error for index ("<what> out of range"), so no other
// value ever reaches the host as one of its enumerators.
int CheckEnumerator(lua_State* L, int index, lua_Number value, int first, int last, const char* what);

}  // namespace utility
}  // namespace orvlua

#endif
