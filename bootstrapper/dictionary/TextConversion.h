#pragma once
// Conversion between 8-bit text (UTF-8 or the application text encoding) and
// the UTF-16 that dictionary values hold.

#include "bootstrapper/dictionary/ByteRunValue.h"

#include <cstdint>
#include <exception>
#include <memory>

namespace quarry {

// Status codes of conversion failures (four-character codes).
constexpr int32_t kErrBUFF = 0x42554646;  // no buffer, or the buffer is too small
constexpr int32_t kErrPARM = 0x5041524D;  // UTF-8 text longer than the buffer
constexpr int32_t kErrHuh = 0x6875683F;   // any other failure of the converter

class KTErrException : public std::exception {
public:
    explicit KTErrException(int32_t status);
    int32_t status() const { return status_; }
    const char* what() const noexcept override { return what_; }

private:
    int32_t status_;
    char what_[48];
};

// Selects the 8-bit side of a conversion: none or 0 is the application text
// encoding, 1 is UTF-8. Any other value is taken as the application encoding.
using EncodingSelector = const uint32_t*;

// The selector used when a caller gives none.
extern EncodingSelector defaultEncodingSelector;

struct ConversionTable {
    int32_t (*textToUnicodeLength)(const uint8_t* bytes, uint32_t byteCount, uint32_t* unitCount,
                                   EncodingSelector selector);
    int32_t (*textToUnicode)(const uint8_t* bytes, uint32_t byteCount, char16_t* units, uint32_t capacity,
                             EncodingSelector selector);
    int32_t (*unicodeToTextLength)(const char16_t* units, uint32_t unitCount, uint32_t* byteCount,
                                   EncodingSelector selector);
    int32_t (*unicodeToText)(const char16_t* units, uint32_t unitCount, uint8_t* bytes, uint32_t capacity,
                             uint32_t* byteCount, EncodingSelector selector);
};

// Every wrapper below converts through this table.
extern ConversionTable conversionTable;

int32_t textToUnicodeLength(const uint8_t* bytes, uint32_t byteCount, uint32_t* unitCount, EncodingSelector selector);
int32_t textToUnicode(const uint8_t* bytes, uint32_t byteCount, char16_t* units, uint32_t capacity,
                      EncodingSelector selector);
int32_t unicodeToTextLength(const char16_t* units, uint32_t unitCount, uint32_t* byteCount, EncodingSelector selector);
int32_t unicodeToText(const char16_t* units, uint32_t unitCount, uint8_t* bytes, uint32_t capacity, uint32_t* byteCount,
                      EncodingSelector selector);

struct UnicodeBuffer {
    std::unique_ptr<char16_t[]> units;
    uint32_t capacity = 0;
    uint32_t length = 0;
};

uint32_t measureTextAsUnicode(const void* bytes, uint32_t byteCount,
                              EncodingSelector selector = defaultEncodingSelector);
void convertTextToUnicode(const void* bytes, uint32_t byteCount, UnicodeBuffer& buffer,
                          EncodingSelector selector = defaultEncodingSelector);
ByteRunValueRef makeUnicodeValue(const void* bytes, uint32_t byteCount,
                                 EncodingSelector selector = defaultEncodingSelector);
// Byte count of the text form, including one terminating byte.
uint32_t measureUnicodeAsText(const char16_t* units, uint32_t unitCount,
                              EncodingSelector selector = defaultEncodingSelector);
// Writes at most capacity - 1 bytes and a 0 byte.
void convertUnicodeToText(const char16_t* units, uint32_t unitCount, char* buffer, uint32_t capacity,
                          EncodingSelector selector = defaultEncodingSelector);

}  // namespace quarry

namespace quarry_private {

// The system converter for the application text encoding could not be made.
class OSStatusException : public std::exception {
public:
    explicit OSStatusException(int32_t status) : status_(status) {}
    int32_t status() const { return status_; }
    const char* what() const noexcept override { return "text encoding converter unavailable"; }

private:
    int32_t status_;
};

// No converter exists between the two encodings.
constexpr int32_t kNoConversionPath = -8749;

}  // namespace quarry_private
