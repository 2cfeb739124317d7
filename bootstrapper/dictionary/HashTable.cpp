/*
 * Hashes byte-string keys and keeps items in singly linked chains, one per bucket, threaded
 * through each item's own next pointer. Insertion and lookup reduce a key to its bucket with the
 * same modulus, so an item's hash must not change while it is linked. A lookup also records the
 * bucket and the predecessor it passed, shared state that removal uses at once to unlink the
 * match.
 */
#include "bootstrapper/dictionary/HashTable.h"

#include <algorithm>
#include <cstring>

namespace quarry {

uint32_t hashKey(const uint8_t* bytes, uint32_t length, uint32_t modulus)
{
    uint32_t h = 0;
    // For a length of 12 the step is 2, so bytes 0, 2, 4, 6, 8 and 10 count; keys that differ only
    // in the skipped bytes collide and are told apart by equals.
    const uint32_t step = std::max<uint32_t>(length / 5, 1);
    for (uint32_t i = 0; i < length; i += step)
        h = (h * 32 + bytes[i]) % modulus;
    return h;
}

}  // namespace quarry

namespace quarry_private {

ByteRunKey::ByteRunKey(const uint8_t* bytes, uint32_t size, Borrow) : bytes_(bytes), size_(size), ownsBytes_(false) {}

ByteRunKey::ByteRunKey(const uint8_t* bytes, uint32_t size) : bytes_(nullptr), size_(size), ownsBytes_(true)
{
    auto* copy = new uint8_t[size_ ? size_ : 1];
    if (size_)
        std::memcpy(copy, bytes, size_);
    bytes_ = copy;
}

// The copy owns its bytes even when the source only borrowed them, so it can outlive the source's
// buffer.
ByteRunKey::ByteRunKey(const ByteRunKey& other) : ByteRunKey(other.bytes_, other.size_) {}

ByteRunKey::~ByteRunKey()
{
    if (ownsBytes_)
        delete[] bytes_;
}

void ByteRunKey::write(std::ostream& out, bool raw, quarry::EncodingSelector) const
{
    if (raw) {
        out.write(reinterpret_cast<const char*>(bytes_), size_);
        return;
    }
    for (uint32_t i = 0; i < size_; ++i) {
        const char16_t unit = bytes_[i];
        out.write(reinterpret_cast<const char*>(&unit), sizeof unit);
    }
}

uint32_t ByteRunKey::hash(uint32_t modulus) const
{
    return quarry::hashKey(bytes_, size_, modulus);
}

bool ByteRunKey::equals(const HashItem& other) const
{
    const auto* key = dynamic_cast<const ByteRunKey*>(&other);
    // An empty key may have no bytes at all (a null pointer): nothing to compare.
    return key && key->size_ == size_ && (size_ == 0 || std::memcmp(key->bytes_, bytes_, size_) == 0);
}

}  // namespace quarry_private

namespace quarry {

using quarry_private::HashItem;

HashTable::HashTable() = default;

HashTable::~HashTable()
{
    for (HashItem*& head : heads_) {
        while (head) {
            HashItem* next = head->next;
            delete head;
            head = next;
        }
    }
}

// Does not look for duplicates: the new item goes in front and hides an equal older one from find
// until it is removed.
void HashTable::insert(HashItem* item)
{
    const uint32_t bucket = item->hash(kHashModulus);
    item->next = heads_[bucket];
    heads_[bucket] = item;
}

HashItem* HashTable::find(const HashItem& probe)
{
    cursorBucket_ = probe.hash(kHashModulus);
    cursorPrevious_ = nullptr;
    for (HashItem* item = heads_[cursorBucket_]; item; item = item->next) {
        if (item->equals(probe))
            return item;
        cursorPrevious_ = item;
    }
    return nullptr;
}

HashItem* HashTable::remove(const HashItem& probe)
{
    HashItem* item = find(probe);
    if (!item)
        return nullptr;
    (cursorPrevious_ ? cursorPrevious_->next : heads_[cursorBucket_]) = item->next;
    item->next = nullptr;
    return item;
}

void HashTable::prependChain(uint32_t bucket, HashItem* first, HashItem* last)
{
    last->next = heads_[bucket];
    heads_[bucket] = first;
}

}  // namespace quarry
