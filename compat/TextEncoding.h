#pragma once
// Conversion between 8-bit text and UTF-16 (host byte order), on iconv.

#include <cstddef>
#include <string>
#include <string_view>

namespace compat {

// An 8-bit encoding, by its iconv name.
struct TextEncoding {
    std::string iconvName;
};

// The legacy 8-bit encoding that goes with a language: Mac OS Roman for
// everything but Japanese (CP932), traditional Chinese (BIG5), Korean (CP949)
// and simplified Chinese (GB18030).
TextEncoding textEncodingForLanguage(std::string_view language);

// The encoding of the user's most preferred language (Mac OS Roman when none).
TextEncoding applicationTextEncoding();

TextEncoding utf8Encoding();

enum class ConversionStatus {
    ok,
    outputFull,  // the output buffer is too small; nothing is certain about what it holds
    cannotOpen,  // iconv has no converter for the encoding
    failed,
};

struct ConversionResult {
    ConversionStatus status = ConversionStatus::ok;
    std::size_t produced = 0;   // UTF-16 units or bytes written (or counted)
    bool usedFallback = false;  // some input had no mapping and took the fallback
};

// Characters without a mapping become U+FFFD (to UTF-16) or '?' (to text).
// A null output pointer counts what the conversion would produce.
ConversionResult convertTextToUtf16(const TextEncoding& encoding, const void* bytes, std::size_t byteCount,
                                    char16_t* out, std::size_t capacityUnits);
ConversionResult convertUtf16ToText(const TextEncoding& encoding, const char16_t* units, std::size_t unitCount,
                                    char* out, std::size_t capacityBytes);

// Appends the UTF-8 form of one code point; the caller makes sure it is one
// (at most U+10FFFF, not a surrogate).
void appendUtf8(std::string& out, char32_t cp);

}  // namespace compat
