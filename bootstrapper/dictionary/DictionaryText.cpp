/*
 * Turns text dictionaries into lines, keys and decoded values. createDictionaryReader looks at the
 * first bytes of the stream and picks a reader, whose readLine gives one terminated line after
 * another from a buffer that it reuses. parseLineSpec cuts a line into views of key and value
 * without copying, so these last no longer than the line. decodeValueText then resolves the
 * escapes of a value and passes the result to expandNamedCharacters, an order that lets escapes
 * take effect before named characters are looked for.
 */
#include "bootstrapper/dictionary/DictionaryText.h"

#include <algorithm>
#include <bit>
#include <iterator>

namespace quarry_private {

// ---- readers ----

DictionaryReader::DictionaryReader(std::istream& in)
    : in_(in), line_(std::make_unique<char16_t[]>(kInitialLineCapacity))
{
}

uint32_t DictionaryReader::readBytes(uint8_t* buffer, uint32_t count)
{
    uint32_t n = 0;
    while (n < count) {
        const auto c = in_.get();
        if (c == std::istream::traits_type::eof())
            break;  // end of data or read error
        buffer[n++] = static_cast<uint8_t>(c);
    }
    return n;
}

// The buffer grows by half its size until n units and the terminator fit, so 256 becomes 384, then
// 576. Only the lineLength_ units in use are copied, and earlier pointers into the line become
// invalid when it grows.
char16_t* DictionaryReader::reserveLine(uint32_t n)
{
    if (n + 1 > lineCapacity_) {
        uint32_t capacity = lineCapacity_;
        while (capacity < n + 1)
            capacity += std::max<uint32_t>(capacity / 2, 1);
        auto grown = std::make_unique<char16_t[]>(capacity);
        std::copy_n(line_.get(), lineLength_, grown.get());
        line_ = std::move(grown);
        lineCapacity_ = capacity;
    }
    return line_.get();
}

void DictionaryReader::appendUnit(char16_t unit)
{
    char16_t* line = reserveLine(lineLength_ + 1);
    line[lineLength_++] = unit;
}

const char16_t* DictionaryReader::finishLine()
{
    reserveLine(lineLength_)[lineLength_] = 0;
    return line_.get();
}

MultibyteReader::MultibyteReader(std::istream& in)
    : DictionaryReader(in), bytes_(std::make_unique<uint8_t[]>(kInitialByteCapacity))
{
    converted_.capacity = 256;
    converted_.units = std::make_unique<char16_t[]>(converted_.capacity);
}

// Collects raw bytes up to a line end and converts them in one go, because a character may take
// several bytes in the application encoding. An empty line gives an empty string, not null, and a
// CR LF pair gives the line followed by an empty one.
const char16_t* MultibyteReader::readLine()
{
    uint32_t count = 0;
    uint8_t byte = 0;
    bool ended = false;
    for (;;) {
        if (readBytes(&byte, 1) == 0) {
            ended = true;
            break;
        }
        if (byte == '\n' || byte == '\r' || byte == 0)
            break;
        if (count == byteCapacity_) {
            const uint32_t capacity = byteCapacity_ + std::max<uint32_t>(byteCapacity_ / 2, 1);
            auto grown = std::make_unique<uint8_t[]>(capacity);
            std::copy_n(bytes_.get(), count, grown.get());
            bytes_ = std::move(grown);
            byteCapacity_ = capacity;
        }
        bytes_[count++] = byte;
    }
    // The last line counts even without a line end after it.
    if (count == 0 && (ended || byte == 0))
        return nullptr;
    quarry::convertTextToUnicode(bytes_.get(), count, converted_);
    char16_t* line = reserveLine(converted_.length);
    std::copy_n(converted_.units.get(), converted_.length, line);
    // finishLine places the terminator by the line length, so the length has to be set before it.
    setLineLength(converted_.length);
    return finishLine();
}

bool UnicodeReader::readChar(char16_t& unit)
{
    uint8_t bytes[2];
    if (readBytes(bytes, 2) != 2)
        return false;
    // The two bytes keep their order in memory, which makes the unit right only for data in host
    // order; the derived reader swaps it afterwards.
    unit = std::bit_cast<char16_t>(bytes);
    return unit != 0;
}

bool ByteSwapUnicodeReader::readChar(char16_t& unit)
{
    // The base call also tests for the 0 unit, which reads the same in both byte orders, so the
    // test can come before the swap.
    if (!UnicodeReader::readChar(unit))
        return false;
    unit = static_cast<char16_t>(unit << 8 | unit >> 8);
    return true;
}

const char16_t* UnicodeReader::readLine()
{
    // The end is remembered because a 0 unit stops the reading while the stream may still hold
    // data; later calls must not go on behind it.
    if (ended_)
        return nullptr;
    clearLine();
    char16_t unit;
    for (;;) {
        if (!readChar(unit)) {
            ended_ = true;
            // A last line without a line end is still delivered, and the call after it answers
            // null.
            return lineLength() == 0 ? nullptr : finishLine();
        }
        if (unit == u'\n' || unit == u'\r' || unit == 0x2028 || unit == 0x2029)
            return finishLine();
        appendUnit(unit);
    }
}

std::unique_ptr<DictionaryReader> createDictionaryReader(std::istream& in)
{
    uint8_t mark[2] = {0, 0};
    in.read(reinterpret_cast<char*>(mark), 2);
    const bool full = in.gcount() == 2;
    const bool little = full && mark[0] == 0xFF && mark[1] == 0xFE;
    const bool big = full && mark[0] == 0xFE && mark[1] == 0xFF;
    if (little || big) {
        const bool hostLittle = std::endian::native == std::endian::little;
        if (little == hostLittle)
            return std::make_unique<UnicodeReader>(in);
        return std::make_unique<ByteSwapUnicodeReader>(in);
    }
    // A file shorter than two bytes leaves the stream in a failed state, so clear has to come
    // before seekg.
    in.clear();
    in.seekg(0);
    return std::make_unique<MultibyteReader>(in);
}

// ---- line syntax ----

namespace {

// Position of the first double quote at or after from that does not directly
// follow a backslash.
std::size_t findQuote(std::u16string_view text, std::size_t from)
{
    for (std::size_t i = from; i < text.size(); ++i)
        if (text[i] == u'"' && (i == 0 || text[i - 1] != u'\\'))
            return i;
    return std::u16string_view::npos;
}

}  // namespace

// Text outside the first pair of quotes is ignored, and a missing closing quote lets the entry run
// to the end of the line. A line such as "$$$/a=b" note, with the quotes in place, yields the key
// /a and the value b. A line without quotes is taken whole.
bool parseLineSpec(std::u16string_view line, LineSpec& out)
{
    std::u16string_view entry = line;
    if (auto open = findQuote(line, 0); open != std::u16string_view::npos) {
        auto close = findQuote(line, open + 1);
        entry = close == std::u16string_view::npos ? line.substr(open + 1) : line.substr(open + 1, close - open - 1);
    }
    return splitEntry(entry, out.key, out.value);
}

// ---- value texts ----

namespace {

struct NamedCharacter {
    std::u16string_view name;
    char16_t code;
};

// Searched in this order; the first name that the text begins with decides.
constexpr NamedCharacter kNamedCharacters[] = {
    {u"endl", 13},
    {u"tab", 9},
    {u"cr", 13},
    {u"lf", 10},
    // HTML 4.01 Latin-1 entities
    {u"nbsp", 0xA0},
    {u"iexcl", 0xA1},
    {u"cent", 0xA2},
    {u"pound", 0xA3},
    {u"curren", 0xA4},
    {u"yen", 0xA5},
    {u"brvbar", 0xA6},
    {u"sect", 0xA7},
    {u"uml", 0xA8},
    {u"copy", 0xA9},
    {u"ordf", 0xAA},
    {u"laquo", 0xAB},
    {u"not", 0xAC},
    {u"shy", 0xAD},
    {u"reg", 0xAE},
    {u"macr", 0xAF},
    {u"deg", 0xB0},
    {u"plusmn", 0xB1},
    {u"sup2", 0xB2},
    {u"sup3", 0xB3},
    {u"acute", 0xB4},
    {u"micro", 0xB5},
    {u"para", 0xB6},
    {u"middot", 0xB7},
    {u"cedil", 0xB8},
    {u"sup1", 0xB9},
    {u"ordm", 0xBA},
    {u"raquo", 0xBB},
    {u"frac14", 0xBC},
    {u"frac12", 0xBD},
    {u"frac34", 0xBE},
    {u"iquest", 0xBF},
    {u"Agrave", 0xC0},
    {u"Aacute", 0xC1},
    {u"Acirc", 0xC2},
    {u"Atilde", 0xC3},
    {u"Auml", 0xC4},
    {u"Aring", 0xC5},
    {u"AElig", 0xC6},
    {u"Ccedil", 0xC7},
    {u"Egrave", 0xC8},
    {u"Eacute", 0xC9},
    {u"Ecirc", 0xCA},
    {u"Euml", 0xCB},
    {u"Igrave", 0xCC},
    {u"Iacute", 0xCD},
    {u"Icirc", 0xCE},
    {u"Iuml", 0xCF},
    {u"ETH", 0xD0},
    {u"Ntilde", 0xD1},
    {u"Ograve", 0xD2},
    {u"Oacute", 0xD3},
    {u"Ocirc", 0xD4},
    {u"Otilde", 0xD5},
    {u"Ouml", 0xD6},
    {u"times", 0xD7},
    {u"Oslash", 0xD8},
    {u"Ugrave", 0xD9},
    {u"Uacute", 0xDA},
    {u"Ucirc", 0xDB},
    {u"Uuml", 0xDC},
    {u"Yacute", 0xDD},
    {u"THORN", 0xDE},
    {u"szlig", 0xDF},
    {u"agrave", 0xE0},
    {u"aacute", 0xE1},
    {u"acirc", 0xE2},
    {u"atilde", 0xE3},
    {u"auml", 0xE4},
    {u"aring", 0xE5},
    {u"aelig", 0xE6},
    {u"ccedil", 0xE7},
    {u"egrave", 0xE8},
    {u"eacute", 0xE9},
    {u"ecirc", 0xEA},
    {u"euml", 0xEB},
    {u"igrave", 0xEC},
    {u"iacute", 0xED},
    {u"icirc", 0xEE},
    {u"iuml", 0xEF},
    {u"eth", 0xF0},
    {u"ntilde", 0xF1},
    {u"ograve", 0xF2},
    {u"oacute", 0xF3},
    {u"ocirc", 0xF4},
    {u"otilde", 0xF5},
    {u"ouml", 0xF6},
    {u"divide", 0xF7},
    {u"oslash", 0xF8},
    {u"ugrave", 0xF9},
    {u"uacute", 0xFA},
    {u"ucirc", 0xFB},
    {u"uuml", 0xFC},
    {u"yacute", 0xFD},
    {u"thorn", 0xFE},
    {u"yuml", 0xFF},
    // HTML 4.01 special entities
    {u"quot", 0x22},
    {u"amp", 0x26},
    {u"lt", 0x3C},
    {u"gt", 0x3E},
    {u"OElig", 0x152},
    {u"oelig", 0x153},
    {u"Scaron", 0x160},
    {u"scaron", 0x161},
    {u"Yuml", 0x178},
    {u"circ", 0x2C6},
    {u"tilde", 0x2DC},
    {u"ensp", 0x2002},
    {u"emsp", 0x2003},
    {u"thinsp", 0x2009},
    {u"zwnj", 0x200C},
    {u"zwj", 0x200D},
    {u"lrm", 0x200E},
    {u"rlm", 0x200F},
    {u"ndash", 0x2013},
    {u"mdash", 0x2014},
    {u"lsquo", 0x2018},
    {u"rsquo", 0x2019},
    {u"sbquo", 0x201A},
    {u"ldquo", 0x201C},
    {u"rdquo", 0x201D},
    {u"bdquo", 0x201E},
    {u"dagger", 0x2020},
    {u"Dagger", 0x2021},
    {u"permil", 0x2030},
    {u"lsaquo", 0x2039},
    {u"rsaquo", 0x203A},
    {u"euro", 0x20AC},
};
// Guards the table against lost or extra rows: 4 control names, the 96 Latin-1 characters from
// 0xA0 to 0xFF and 32 special entities.
static_assert(std::size(kNamedCharacters) == 4 + 96 + 32);

// Maps the character behind a backslash. False leaves out untouched and tells decodeValueText to
// keep both characters; a doubled backslash is dealt with there and does not get here.
bool backslashEscape(char16_t c, char16_t& out)
{
    switch (c) {
        case u'"':
            out = u'"';
            return true;
        case u'n':
            out = 10;
            return true;
        case u'r':
            out = 13;
            return true;
        case u't':
            out = 9;
            return true;
        case u'b':
            out = 8;
            return true;
        default:
            return false;
    }
}

bool caretEscape(char16_t c, char16_t& out)
{
    switch (c) {
        case u'Q':
            out = u'"';
            return true;
        case u'[':
            out = 0x201C;
            return true;
        case u']':
            out = 0x201D;
            return true;
        case u'{':
            out = 0x2018;
            return true;
        case u'}':
            out = 0x2019;
            return true;
        case u'C':
            out = 0x00A9;
            return true;
        case u'R':
            out = 0x00AE;
            return true;
        case u'T':
            out = 0x2122;
            return true;
        case u'D':
            out = 0x00B0;
            return true;
        case u'B':
            out = 0x2022;
            return true;
        case u'#':
            out = 0x2318;
            return true;
        case u'!':
            out = 0x00AC;
            return true;
        case u'I':
            out = 0x2206;
            return true;
        case u'S':
            out = 0x2211;
            return true;
        case u'n':
            out = 10;
            return true;
        case u'r':
            out = 13;
            return true;
        default:
            return false;
    }
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// At text[pos] (behind the opening brace): a name or a number closed by a brace.
bool matchNamedCharacter(std::u16string_view text, std::size_t pos, char16_t& value, std::size_t& end)
{
    const std::u16string_view rest = text.substr(pos);
    // Since a longer word may begin with a listed name, #{cross} stops at cr, finds no brace
    // behind it and fails without a try as a number.
    for (const auto& entry : kNamedCharacters) {
        if (rest.substr(0, entry.name.size()) != entry.name)
            continue;
        // The first name that fits decides, whether or not the brace follows.
        if (entry.name.size() < rest.size() && rest[entry.name.size()] == u'}') {
            value = entry.code;
            end = pos + entry.name.size();
            return true;
        }
        return false;
    }
    return parseNumericCharacter(text, pos, value, end);
}

}  // namespace

// Reads one to four hex digits after an optional U+ or u, so the number fits one UTF-16 unit; a
// fifth digit stands where the brace should be and fails the match. In #{U+41} with pos 2 the
// digits start at 4, the value is 0x41 and end is 6. On failure value and end stay untouched.
bool parseNumericCharacter(std::u16string_view text, std::size_t pos, char16_t& value, std::size_t& end)
{
    std::u16string_view rest = text.substr(pos);
    for (std::u16string_view prefix : {std::u16string_view(u"U+"), std::u16string_view(u"u")}) {
        if (rest.size() > prefix.size() && rest.substr(0, prefix.size()) == prefix) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    uint32_t number = 0;
    std::size_t digits = 0;
    while (digits < 4 && digits < rest.size() && hexValue(rest[digits]) >= 0)
        number = number * 16 + static_cast<uint32_t>(hexValue(rest[digits++]));
    if (digits == 0 || digits >= rest.size() || rest[digits] != u'}')
        return false;
    value = static_cast<char16_t>(number);
    end = static_cast<std::size_t>(rest.data() - text.data()) + digits;
    return true;
}

std::u16string expandNamedCharacters(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Four units are the least a named character can take, as in #{9}.
        if (text[i] == u'#' && text.size() - i >= 4 && text[i + 1] == u'{') {
            char16_t value;
            std::size_t end;
            if (matchNamedCharacter(text, i + 2, value, end)) {
                out += value;
                // Goes on behind the closing brace, so an inserted character is not examined
                // again; when nothing matched, only the # is copied and the scan resumes at the
                // brace.
                i = end + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

}  // namespace quarry_private

namespace quarry {

ByteRunValueRef decodeValueText(const char16_t* units, uint32_t count)
{
    std::u16string unescaped;
    unescaped.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const char16_t c = units[i];
        // An escape character at the very end has no partner and stays as text.
        if ((c != u'\\' && c != u'^') || i + 1 == count) {
            unescaped += c;
            continue;
        }
        // Taking the partner here means it cannot start an escape of its own: two backslashes and
        // an n give one backslash and a plain n, not a line feed.
        const char16_t next = units[++i];
        char16_t mapped;
        if (next == c) {
            unescaped += c;  // a doubled escape character stands for itself
        } else if (c == u'\\' ? quarry_private::backslashEscape(next, mapped)
                              : quarry_private::caretEscape(next, mapped)) {
            unescaped += mapped;
        } else {
            // An unknown pair such as \x is kept whole, so stray backslashes and carets survive.
            unescaped += c;
            unescaped += next;
        }
    }
    const std::u16string decoded = quarry_private::expandNamedCharacters(unescaped);
    return ByteRunValueRef::fromUnits(decoded.data(), static_cast<uint32_t>(decoded.size()));
}

}  // namespace quarry
