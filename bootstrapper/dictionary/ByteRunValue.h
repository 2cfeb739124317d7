#pragma once
// Reference-counted UTF-16 values of the localisation dictionaries.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quarry_private {

class RefCountObj {
public:
    RefCountObj() = default;
    RefCountObj(const RefCountObj&) = delete;
    RefCountObj& operator=(const RefCountObj&) = delete;
    virtual ~RefCountObj() = default;

    void addRef() { ++refCount_; }
    void release()
    {
        if (--refCount_ == 0)
            delete this;
    }
    uint32_t refCount() const { return refCount_; }

private:
    std::atomic<uint32_t> refCount_{0};
};

// UTF-16 text in host byte order, kept as a copy of its bytes.
class ByteRunValue : public RefCountObj {
public:
    ByteRunValue(const void* bytes, uint32_t size);

    uint32_t size() const { return size_; }
    uint32_t length() const { return size_ / 2; }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(units_.get()); }
    std::u16string_view text() const { return {units_.get(), length()}; }

private:
    uint32_t size_;
    std::unique_ptr<char16_t[]> units_;  // units, so that the text is suitably aligned
};

}  // namespace quarry_private

namespace quarry {

// Counted reference to a value; without one it refers to the shared empty value.
class ByteRunValueRef {
public:
    ByteRunValueRef();
    explicit ByteRunValueRef(quarry_private::ByteRunValue* value);
    ByteRunValueRef(const ByteRunValueRef& other);
    ByteRunValueRef& operator=(const ByteRunValueRef& other);
    ~ByteRunValueRef();

    static ByteRunValueRef fromBytes(const void* bytes, uint32_t size);
    static ByteRunValueRef fromUnits(const char16_t* units, uint32_t count);

    const quarry_private::ByteRunValue& operator*() const { return *value_; }
    const quarry_private::ByteRunValue* operator->() const { return value_; }
    const quarry_private::ByteRunValue* get() const { return value_; }

    uint32_t length() const { return value_->length(); }
    std::u16string_view text() const { return value_->text(); }

    // Copies at most capacity - 1 units and a terminating 0 unit; answers the
    // units copied (without the terminator). A full copy needs length() + 1.
    // With throwOnOverflow, a value that does not fit throws BUFF instead.
    uint32_t copyTo(char16_t* buffer, uint32_t capacity, bool throwOnOverflow) const;

private:
    quarry_private::ByteRunValue* value_;
};

}  // namespace quarry
