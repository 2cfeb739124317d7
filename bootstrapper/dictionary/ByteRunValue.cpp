/*
 * Keeps UTF-16 texts that many references can share without copying. Each reference holds one
 * count, and the value deletes itself when the last is given back. A new value starts at count
 * zero, so it belongs to the first reference made from it. A reference is never null: without a
 * value it points at one shared empty value.
 */
#include "bootstrapper/dictionary/ByteRunValue.h"

#include "bootstrapper/dictionary/TextConversion.h"

#include <algorithm>
#include <cstring>

namespace quarry_private {

ByteRunValue::ByteRunValue(const void* bytes, uint32_t size) : size_(size)
{
    if (size_ == 0)
        return;
    // Rounds up so that an odd size fits: 5 bytes take 3 units, though length() answers 2.
    units_ = std::make_unique<char16_t[]>((size_ + 1) / 2);
    std::memcpy(units_.get(), bytes, size_);
}

namespace {

ByteRunValue* emptyValue()
{
    // Kept until the process exits: every unset reference points at it.
    static ByteRunValue* const empty = [] {
        auto* value = new ByteRunValue(nullptr, 0);
        value->addRef();
        return value;
    }();
    return empty;
}

}  // namespace
}  // namespace quarry_private

namespace quarry {

ByteRunValueRef::ByteRunValueRef() : value_(quarry_private::emptyValue())
{
    value_->addRef();
}

ByteRunValueRef::ByteRunValueRef(quarry_private::ByteRunValue* value)
    : value_(value ? value : quarry_private::emptyValue())
{
    value_->addRef();
}

ByteRunValueRef::ByteRunValueRef(const ByteRunValueRef& other) : value_(other.value_)
{
    value_->addRef();
}

ByteRunValueRef& ByteRunValueRef::operator=(const ByteRunValueRef& other)
{
    // Counts the new value before releasing the old; in a self-assignment the reverse order could
    // delete the value still needed.
    other.value_->addRef();
    value_->release();
    value_ = other.value_;
    return *this;
}

ByteRunValueRef::~ByteRunValueRef()
{
    value_->release();
}

ByteRunValueRef ByteRunValueRef::fromBytes(const void* bytes, uint32_t size)
{
    return ByteRunValueRef(new quarry_private::ByteRunValue(bytes, size));
}

ByteRunValueRef ByteRunValueRef::fromUnits(const char16_t* units, uint32_t count)
{
    return fromBytes(units, count * 2);
}

uint32_t ByteRunValueRef::copyTo(char16_t* buffer, uint32_t capacity, bool throwOnOverflow) const
{
    const uint32_t length = value_->length();
    if (throwOnOverflow && (buffer == nullptr || capacity < length + 1))
        throw KTErrException(kErrBUFF);
    // Without room for the terminator nothing is written.
    if (buffer == nullptr || capacity == 0)
        return 0;
    const uint32_t n = std::min(length, capacity - 1);
    std::copy_n(value_->text().data(), n, buffer);
    buffer[n] = 0;
    return n;
}

}  // namespace quarry
