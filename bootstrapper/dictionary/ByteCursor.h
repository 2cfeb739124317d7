#pragma once
// Bounds-checked reading of a binary dictionary held in memory.

#include <cstddef>
#include <cstdint>

namespace quarry_private {

class ByteCursor {
public:
    ByteCursor(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t remaining() const { return size_ - pos_; }
    // Whether count items of itemSize bytes are still there (no overflow).
    bool has(uint64_t count, uint64_t itemSize = 1) const { return itemSize == 0 || count <= remaining() / itemSize; }

    bool u8(uint8_t& v)
    {
        if (!has(1))
            return false;
        v = data_[pos_++];
        return true;
    }
    bool u16(uint16_t& v, bool bigEndian)
    {
        if (!has(2))
            return false;
        const uint8_t* p = data_ + pos_;
        v = bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& v, bool bigEndian)
    {
        if (!has(4))
            return false;
        const uint8_t* p = data_ + pos_;
        v = bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                      : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        pos_ += 4;
        return true;
    }
    // Points at the next n bytes and passes over them.
    bool bytes(const uint8_t*& p, uint64_t n)
    {
        if (!has(n))
            return false;
        p = data_ + pos_;
        pos_ += static_cast<std::size_t>(n);
        return true;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// UTF-16 units stored in the given byte order, as host-order units.
void unitsFromExternal(const uint8_t* bytes, std::size_t size, bool bigEndian, uint8_t* out);

}  // namespace quarry_private
