/*
 * Converts between 8-bit text and UTF-16 in two layers. The lower four functions measure or
 * convert and answer a status, choosing UTF-8 or the application encoding by the selector; the
 * wrappers reach them through a replaceable function table and turn a nonzero status into an
 * exception. Growing a buffer depends on measuring first, then converting with the same selector.
 * A converter that cannot be opened is reported by the measuring functions with an exception of
 * its own, which passes through the wrappers unchanged.
 */
#include "bootstrapper/dictionary/TextConversion.h"

#include "compat/TextEncoding.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace quarry {

KTErrException::KTErrException(int32_t status) : status_(status)
{
    const auto u = static_cast<uint32_t>(status);
    // Splits the status into its four bytes, highest first, so 0x42554646 reads as 'BUFF'. A
    // status with a byte outside printable ASCII is shown as a decimal number instead.
    const char code[5] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                          static_cast<char>(u), 0};
    bool printable = std::all_of(code, code + 4, [](char c) { return c >= 32 && c < 127; });
    if (printable)
        std::snprintf(what_, sizeof what_, "text conversion failed ('%s')", code);
    else
        std::snprintf(what_, sizeof what_, "text conversion failed (%d)", static_cast<int>(status));
}

// The default arguments read this pointer at each call, so a new value affects later calls that
// name no selector. What it points to is read during the conversion and must still exist then.
EncodingSelector defaultEncodingSelector = nullptr;

namespace {

bool isUtf8(EncodingSelector selector)
{
    return selector != nullptr && *selector == 1;
}

compat::TextEncoding encodingFor(EncodingSelector selector)
{
    return isUtf8(selector) ? compat::utf8Encoding() : compat::applicationTextEncoding();
}

// Code point at units[i] (advancing i); a lone surrogate answers -1.
long nextCodePoint(const char16_t* units, uint32_t count, uint32_t& i)
{
    const char16_t u = units[i++];
    if (u < 0xD800 || u > 0xDFFF)
        return u;
    // Joins a high surrogate with the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. The check on i keeps a high surrogate at the very end from reading past the
    // units.
    if (u <= 0xDBFF && i < count && units[i] >= 0xDC00 && units[i] <= 0xDFFF) {
        const char16_t low = units[i++];
        return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    }
    return -1;
}

// UTF-8 form of one code point; a lone surrogate becomes a question mark.
std::string utf8Of(long cp)
{
    if (cp < 0)
        return "?";
    std::string s;
    compat::appendUtf8(s, static_cast<char32_t>(cp));
    return s;
}

}  // namespace

int32_t textToUnicodeLength(const uint8_t* bytes, uint32_t byteCount, uint32_t* unitCount, EncodingSelector selector)
{
    // The null output makes the converter count units without storing them.
    auto r = compat::convertTextToUtf16(encodingFor(selector), bytes, byteCount, nullptr, 0);
    if (r.status == compat::ConversionStatus::cannotOpen)
        throw quarry_private::OSStatusException(quarry_private::kNoConversionPath);
    if (r.status != compat::ConversionStatus::ok)
        return kErrHuh;
    *unitCount = static_cast<uint32_t>(r.produced);
    return 0;
}

int32_t textToUnicode(const uint8_t* bytes, uint32_t byteCount, char16_t* units, uint32_t capacity,
                      EncodingSelector selector)
{
    // UTF-8 is measured beforehand, so text that is too long answers kErrPARM before a unit is
    // written. In the application encoding the same condition shows up during the conversion, as
    // kErrBUFF.
    if (isUtf8(selector)) {
        uint32_t needed = 0;
        if (int32_t status = textToUnicodeLength(bytes, byteCount, &needed, selector))
            return status;
        if (needed > capacity)
            return kErrPARM;
    }
    // A null output would make the layer below only count.
    char16_t none;
    if (units == nullptr) {
        if (capacity > 0)
            return kErrBUFF;
        units = &none;
    }
    auto r = compat::convertTextToUtf16(encodingFor(selector), bytes, byteCount, units, capacity);
    switch (r.status) {
        case compat::ConversionStatus::ok:
            return 0;  // fallback characters count as success
        case compat::ConversionStatus::outputFull:
            return kErrBUFF;
        // A converter that cannot be opened also ends here as a plain status; only the measuring
        // functions throw for it.
        default:
            return kErrHuh;
    }
}

int32_t unicodeToTextLength(const char16_t* units, uint32_t unitCount, uint32_t* byteCount, EncodingSelector selector)
{
    if (isUtf8(selector)) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < unitCount;)
            n += utf8Of(nextCodePoint(units, unitCount, i)).size();
        *byteCount = n + 1;
        return 0;
    }
    // Counted exactly rather than into a scratch area of a guessed size:
    // GB18030 takes up to four bytes per character.
    auto r = compat::convertUtf16ToText(compat::applicationTextEncoding(), units, unitCount, nullptr, 0);
    if (r.status == compat::ConversionStatus::cannotOpen)
        throw quarry_private::OSStatusException(quarry_private::kNoConversionPath);
    *byteCount = r.status == compat::ConversionStatus::ok ? static_cast<uint32_t>(r.produced) + 1 : 0;
    return 0;
}

int32_t unicodeToText(const char16_t* units, uint32_t unitCount, uint8_t* bytes, uint32_t capacity, uint32_t* byteCount,
                      EncodingSelector selector)
{
    *byteCount = 0;
    if (unitCount == 0)
        return 0;
    // Running out of room counts as success here, and byteCount tells how much was written. With a
    // capacity of 4, a two-byte character followed by a three-byte one leaves just the first,
    // since 2 + 3 exceeds 4. The application encoding below answers kErrBUFF instead.
    if (isUtf8(selector)) {
        // As much as fits, never cutting a character in two.
        for (uint32_t i = 0; i < unitCount;) {
            const std::string s = utf8Of(nextCodePoint(units, unitCount, i));
            if (*byteCount + s.size() > capacity)
                break;
            std::copy(s.begin(), s.end(), bytes + *byteCount);
            *byteCount += static_cast<uint32_t>(s.size());
        }
        return 0;
    }
    uint8_t none;
    if (bytes == nullptr) {
        if (capacity > 0)
            return kErrBUFF;
        bytes = &none;
    }
    auto r = compat::convertUtf16ToText(compat::applicationTextEncoding(), units, unitCount,
                                        reinterpret_cast<char*>(bytes), capacity);
    switch (r.status) {
        case compat::ConversionStatus::ok:
            *byteCount = static_cast<uint32_t>(r.produced);
            return 0;
        case compat::ConversionStatus::outputFull:
            return kErrBUFF;
        default:
            return kErrHuh;
    }
}

// The entries must stand in the order in which ConversionTable declares its members.
ConversionTable conversionTable = {textToUnicodeLength, textToUnicode, unicodeToTextLength, unicodeToText};

uint32_t measureTextAsUnicode(const void* bytes, uint32_t byteCount, EncodingSelector selector)
{
    uint32_t n = 0;
    if (int32_t status =
            conversionTable.textToUnicodeLength(static_cast<const uint8_t*>(bytes), byteCount, &n, selector))
        throw KTErrException(status);
    return n;
}

// Measures first, enlarges the buffer if needed, then converts from its start, replacing the
// former text. A capacity of 10 that must hold 20 units grows to 15 and then 22.
void convertTextToUnicode(const void* bytes, uint32_t byteCount, UnicodeBuffer& buffer, EncodingSelector selector)
{
    const uint32_t n = measureTextAsUnicode(bytes, byteCount, selector);
    uint32_t capacity = buffer.capacity;
    // Grow by half each time, and by at least one so that 0 and 1 grow too.
    while (capacity < n)
        capacity += std::max<uint32_t>(capacity / 2, 1);
    if (capacity != buffer.capacity) {
        auto units = std::make_unique<char16_t[]>(capacity);
        if (buffer.units)
            std::copy_n(buffer.units.get(), std::min(buffer.length, buffer.capacity), units.get());
        buffer.units = std::move(units);
        buffer.capacity = capacity;
    }
    if (int32_t status = conversionTable.textToUnicode(static_cast<const uint8_t*>(bytes), byteCount,
                                                       buffer.units.get(), buffer.capacity, selector))
        throw KTErrException(status);
    // Set only after the conversion succeeded; when it throws, the length keeps its former value.
    buffer.length = n;
}

ByteRunValueRef makeUnicodeValue(const void* bytes, uint32_t byteCount, EncodingSelector selector)
{
    UnicodeBuffer buffer;
    // One unit per byte is enough for well-formed UTF-8, where even a four-byte character takes
    // only two units. Should an encoding need more, convertTextToUnicode enlarges the buffer.
    // Empty input leaves the units null with capacity 0, which textToUnicode accepts.
    buffer.capacity = byteCount;
    if (byteCount > 0)
        buffer.units = std::make_unique<char16_t[]>(byteCount);
    convertTextToUnicode(bytes, byteCount, buffer, selector);
    return ByteRunValueRef::fromUnits(buffer.units.get(), buffer.length);
}

uint32_t measureUnicodeAsText(const char16_t* units, uint32_t unitCount, EncodingSelector selector)
{
    uint32_t n = 0;
    if (int32_t status = conversionTable.unicodeToTextLength(units, unitCount, &n, selector))
        throw KTErrException(status);
    return n;
}

// The last byte of the buffer is held back for the terminator, so written is at most capacity - 1
// and the final store stays inside. With the table's own functions, UTF-8 that does not fit is cut
// at a character boundary, while text in the application encoding throws.
void convertUnicodeToText(const char16_t* units, uint32_t unitCount, char* buffer, uint32_t capacity,
                          EncodingSelector selector)
{
    if (buffer == nullptr || capacity == 0)
        throw KTErrException(kErrBUFF);
    uint32_t written = 0;
    if (int32_t status = conversionTable.unicodeToText(units, unitCount, reinterpret_cast<uint8_t*>(buffer),
                                                       capacity - 1, &written, selector))
        throw KTErrException(status);
    buffer[written] = 0;
}

}  // namespace quarry
