#pragma once
// The localisation dictionary: entries "key=value" loaded from a text or
// binary "stringTable.tpkd", looked up by "$$$/key=default text".

#include "bootstrapper/dictionary/ByteRunValue.h"
#include "bootstrapper/dictionary/HashTable.h"
#include "bootstrapper/dictionary/TextConversion.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarry_private {

class FastArray;

class DictionaryEntry : public ByteRunKey {
public:
    // The value text is decoded (escapes and named characters).
    DictionaryEntry(const uint8_t* key, uint32_t keySize, const char16_t* valueText, uint32_t valueLength);
    // The value is taken as it is.
    DictionaryEntry(const uint8_t* key, uint32_t keySize, const quarry::ByteRunValueRef& value);

    // Text form: "key=value" in double quotes and a line end, UTF-16 host order.
    void write(std::ostream& out, bool raw, quarry::EncodingSelector encoding) const override;
    void writeKey(std::ostream& out, bool raw, quarry::EncodingSelector encoding) const override;

    const quarry::ByteRunValueRef& value() const { return value_; }

private:
    quarry::ByteRunValueRef value_;
};

// The bytes a binary dictionary file begins with.
inline constexpr std::string_view kBinaryMagic = "TxtPack Binary Format";

// A lookup request split up: "$$$" + key + "=" + default text.
struct KeySpec {
    std::string_view key;
    std::string_view defaultText;
};

// False for an empty request and for one whose "$" prefix is not "$$$".
bool parseKeySpec(const char* request, KeySpec& out);

}  // namespace quarry_private

namespace quarry {

class Dictionary : public HashTable {
public:
    enum Format : uint8_t { kTextFormat = 0, kBinaryFormat = 2 };

    Dictionary();
    ~Dictionary() override;

    // Adds the entries of a text or binary dictionary file.
    void load(std::istream& in);
    // Reads a binary file from its start; a damaged file adds nothing.
    void loadBinary(std::istream& in);
    // Adds one text line "key=value" (the value is decoded).
    void addLine(const char16_t* line, uint32_t length);

    // Never fails, except that converting a default text with an explicit
    // encoding may throw KTErrException.
    ByteRunValueRef lookup(const char* request, EncodingSelector encoding = nullptr);

    Format format() const { return format_; }
    const std::optional<std::string>& headerText() const { return headerText_; }
    quarry_private::FastArray& binaryTable() { return *binaryTable_; }

private:
    bool loadVersion10(const uint8_t* data, std::size_t size, int8_t valueEncoding);
    bool loadVersion15(const uint8_t* data, std::size_t size, int8_t valueEncoding);

    quarry_private::FastArray* binaryTable_;
    Format format_ = kTextFormat;
    std::optional<std::string> headerText_;
};

}  // namespace quarry
