#pragma once
// The text form of dictionaries: readers for UTF-16 (either byte order) and
// 8-bit files, the line syntax and the decoding of value texts.

#include "bootstrapper/dictionary/ByteRunValue.h"
#include "bootstrapper/dictionary/TextConversion.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

namespace quarry_private {

class DictionaryReader {
public:
    explicit DictionaryReader(std::istream& in);
    DictionaryReader(const DictionaryReader&) = delete;
    DictionaryReader& operator=(const DictionaryReader&) = delete;
    virtual ~DictionaryReader() = default;

    // The next line, 0-terminated, valid until the next call; none at the end.
    virtual const char16_t* readLine() = 0;
    uint32_t lineLength() const { return lineLength_; }

    // Reads up to count bytes, one at a time; answers how many it read.
    uint32_t readBytes(uint8_t* buffer, uint32_t count);

protected:
    void clearLine() { lineLength_ = 0; }
    void appendUnit(char16_t unit);
    const char16_t* finishLine();  // appends the terminating 0 unit
    // Makes room for n units and a terminator; the units follow lineData().
    char16_t* reserveLine(uint32_t n);
    void setLineLength(uint32_t n) { lineLength_ = n; }

private:
    static constexpr uint32_t kInitialLineCapacity = 256;
    std::istream& in_;
    std::unique_ptr<char16_t[]> line_;
    uint32_t lineCapacity_ = kInitialLineCapacity;
    uint32_t lineLength_ = 0;
};

// Lines in the application text encoding.
class MultibyteReader : public DictionaryReader {
public:
    explicit MultibyteReader(std::istream& in);
    const char16_t* readLine() override;

private:
    static constexpr uint32_t kInitialByteCapacity = 256;
    std::unique_ptr<uint8_t[]> bytes_;
    uint32_t byteCapacity_ = kInitialByteCapacity;
    quarry::UnicodeBuffer converted_;
};

// UTF-16 in host order.
class UnicodeReader : public DictionaryReader {
public:
    using DictionaryReader::DictionaryReader;
    const char16_t* readLine() override;
    // One unit; false at the end of the data or at a 0 unit.
    virtual bool readChar(char16_t& unit);

private:
    bool ended_ = false;
};

// UTF-16 in the other byte order.
class ByteSwapUnicodeReader : public UnicodeReader {
public:
    using UnicodeReader::UnicodeReader;
    bool readChar(char16_t& unit) override;
};

// Chooses the reader by the byte-order mark in the first two bytes; without
// one the stream is rewound to its start.
std::unique_ptr<DictionaryReader> createDictionaryReader(std::istream& in);

struct LineSpec {
    std::u16string_view key;
    std::u16string_view value;
};

// Lines and lookup requests alike: drops a "$$$" prefix and splits at the
// first "=". False when the text begins with "$" but not with "$$$".
template <typename Char>
bool splitEntry(std::basic_string_view<Char> entry, std::basic_string_view<Char>& key,
                std::basic_string_view<Char>& value)
{
    if (!entry.empty() && entry[0] == Char('$')) {
        if (entry.size() < 3 || entry[1] != Char('$') || entry[2] != Char('$'))
            return false;
        entry.remove_prefix(3);
    }
    const auto equals = entry.find(Char('='));
    key = entry.substr(0, equals);
    value = equals == entry.npos ? std::basic_string_view<Char>() : entry.substr(equals + 1);
    return true;
}

// False for a line whose "$" prefix is not "$$$".
bool parseLineSpec(std::u16string_view line, LineSpec& out);

// "#{name}" and "#{U+hhhh}" / "#{uhhhh}" / "#{hhhh}" become one character.
std::u16string expandNamedCharacters(std::u16string_view text);
// At text[pos], the number of a numeric named character up to its closing
// brace; end is the position of that brace.
bool parseNumericCharacter(std::u16string_view text, std::size_t pos, char16_t& value, std::size_t& end);

}  // namespace quarry_private

namespace quarry {

// Backslash and caret escapes, then named characters.
ByteRunValueRef decodeValueText(const char16_t* units, uint32_t count);

}  // namespace quarry
