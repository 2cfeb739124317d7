#pragma once

// Small value services shared across Setup: conversions that report failure
// as false instead of throwing, number and printf-style formatting, map
// lookup, "[TOKEN]" expansion, splitting and dotted version numbers.

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "setup/platform/Base64.h"
#include "setup/platform/Md5.h"

namespace conversions_detail {

template <typename T>
inline constexpr bool kIsUnsignedNumber = std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>;

}  // namespace conversions_detail

// Converts through a string stream: writes `in`, reads `out` back, and
// succeeds only when the read worked and consumed everything. Leading blanks
// are skipped, anything after the value (trailing blanks too) fails. A text
// without a number leaves `out` untouched; a number followed by other
// characters is stored although the result is false.
template <typename Target, typename Source>
bool LexicalConvert(const Source& in, Target& out)
{
    std::stringstream stream;
    if (!(stream << in))
        return false;

    if constexpr (std::is_same_v<Target, std::string>) {
        out = stream.str();
        return true;
    } else {
        if constexpr (conversions_detail::kIsUnsignedNumber<Target>) {
            // The stream would wrap "-1" around to the largest value.
            stream >> std::ws;
            if (stream.peek() == '-')
                return false;
        }
        Target value{};
        if (!(stream >> value))
            return false;
        out = value;
        return stream.peek() == std::char_traits<char>::eof();
    }
}

// "%d" / "%ld" of the value.
std::string IntToString(int value);
std::string LongToString(long value);

// vsnprintf into a 4096-byte buffer; longer results are cut to 4095 chars.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True and `out` set when `key` is in `map`; false and `out` untouched otherwise.
bool LookupValue(const std::map<std::string, std::string>& map, const std::string& key, std::string& out);

// Replaces every "[NAME]" in `text` by the property NAME, else by the folder
// of the folder token NAME; unknown tokens stay as they are. `notX64` tells
// whether the payload the text belongs to is a 32-bit one; the folder table
// has no per-architecture folders, so it does not change the result.
void ExpandPropertyTokens(const std::map<std::string, std::string>& properties, std::string& text, bool notX64 = true);

// Cuts `text` at every `delimiter`, keeping empty pieces and an empty last
// piece. An empty text gives no pieces; an empty delimiter gives the whole
// text as one piece.
void SplitString(std::vector<std::string>& out, const std::string& text, const std::string& delimiter);

// Reads up to four numbers separated by "." or ",". False (and four zeros)
// for an empty text.
bool ParseVersionNumber(const std::string& text, int32_t out[4]);
