#pragma once
// Chained hash table of the dictionary's text entries.

#include "bootstrapper/dictionary/TextConversion.h"

#include <array>
#include <cstdint>
#include <ostream>

namespace quarry {

constexpr uint32_t kHashModulus = 1021;

// The hash of keys in the chain table, in the binary table and in binary
// files: every (length / 5)-th byte, at least every byte of a short key.
uint32_t hashKey(const uint8_t* bytes, uint32_t length, uint32_t modulus);

}  // namespace quarry

namespace quarry_private {

class HashItem {
public:
    HashItem() = default;
    HashItem(const HashItem&) = delete;
    HashItem& operator=(const HashItem&) = delete;

    // raw off: the text form (UTF-16, host order); raw on: the bytes as they
    // are, the value converted when an encoding is given.
    virtual void write(std::ostream& out, bool raw, quarry::EncodingSelector encoding) const = 0;
    virtual void writeKey(std::ostream& out, bool raw, quarry::EncodingSelector encoding) const
    {
        write(out, raw, encoding);
    }
    virtual ~HashItem() = default;
    virtual uint32_t hash(uint32_t modulus) const = 0;
    virtual bool equals(const HashItem& other) const = 0;

    HashItem* next = nullptr;
};

class ByteRunKey : public HashItem {
public:
    struct Borrow {};
    // Over the caller's bytes, which must outlive the key (lookup probes).
    ByteRunKey(const uint8_t* bytes, uint32_t size, Borrow);
    // With its own copy of the bytes.
    ByteRunKey(const uint8_t* bytes, uint32_t size);
    ByteRunKey(const ByteRunKey& other);
    ByteRunKey& operator=(const ByteRunKey&) = delete;
    ~ByteRunKey() override;

    void write(std::ostream& out, bool raw, quarry::EncodingSelector encoding) const override;
    uint32_t hash(uint32_t modulus) const override;
    bool equals(const HashItem& other) const override;

    const uint8_t* keyBytes() const { return bytes_; }
    uint32_t keySize() const { return size_; }

private:
    const uint8_t* bytes_;
    uint32_t size_;
    bool ownsBytes_;
};

}  // namespace quarry_private

namespace quarry {

class HashTable {
public:
    HashTable();
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;
    virtual ~HashTable();  // destroys every item of the chains

    void insert(quarry_private::HashItem* item);
    quarry_private::HashItem* find(const quarry_private::HashItem& probe);
    // Unlinks and answers the item; the caller destroys it.
    quarry_private::HashItem* remove(const quarry_private::HashItem& probe);

    // Puts a run of linked items in front of a bucket's chain, in their order.
    void prependChain(uint32_t bucket, quarry_private::HashItem* first, quarry_private::HashItem* last);
    quarry_private::HashItem* chain(uint32_t bucket) const { return heads_[bucket]; }

private:
    std::array<quarry_private::HashItem*, kHashModulus> heads_{};
    uint32_t cursorBucket_ = 0;
    quarry_private::HashItem* cursorPrevious_ = nullptr;
};

}  // namespace quarry
