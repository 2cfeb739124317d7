#include "setup/platform/TextConversions.h"

#include <locale.h>
#include <wctype.h>

#include <stdexcept>

#include "compat/TextEncoding.h"

namespace {

// Decodes one code point of well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF); false on anything else.
bool DecodeUtf8(const std::string& text, std::size_t& pos, char32_t& cp)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        ++pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (pos + length > text.size())
        return false;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    pos += length;
    return true;
}

// Decodes one code point of UTF-16; false on an unpaired surrogate.
bool DecodeUtf16(const CFString& string, std::size_t& pos, char32_t& cp)
{
    const char16_t unit = string[pos];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (pos + 1 >= string.size())
            return false;
        const char16_t low = string[pos + 1];
        if (low < 0xDC00 || low > 0xDFFF)
            return false;
        cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
        pos += 2;
        return true;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF)
        return false;
    cp = unit;
    ++pos;
    return true;
}

char32_t FoldCase(char32_t cp)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    if (utf8 == static_cast<locale_t>(nullptr))
        return cp;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
}

}  // namespace

CFString CreateCFString(const std::string& text)
{
    CFString result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp;
        if (!DecodeUtf8(text, pos, cp))
            throw std::runtime_error("Unable to convert std::string to CFString.");
        if (cp >= 0x10000) {
            cp -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            result.push_back(static_cast<char16_t>(cp));
        }
    }
    return result;
}

std::string CFStringToStdString(const CFString& string)
{
    if (string.empty())
        return "";
    std::string out;
    out.reserve(string.size());
    std::size_t pos = 0;
    while (pos < string.size()) {
        char32_t cp;
        // A string that cannot be converted whole is refused, not cut short.
        if (!DecodeUtf16(string, pos, cp)) {
            throw std::runtime_error("Unable to get length of CFStringRef in conversion to std::string");
        }
        compat::appendUtf8(out, cp);
    }
    return out;
}

std::vector<std::uint16_t> StdStringToUTF16(const std::string& text)
{
    const CFString string = CreateCFString(text);
    return std::vector<std::uint16_t>(string.begin(), string.end());
}

bool CFStringEqualsIgnoringCase(const CFString& a, const CFString& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t x, y;
        if (!DecodeUtf16(a, i, x))
            x = a[i++];
        if (!DecodeUtf16(b, j, y))
            y = b[j++];
        if (FoldCase(x) != FoldCase(y))
            return false;
    }
    return i == a.size() && j == b.size();
}
