/*
 * Loads the binary dictionary format from a stream. The whole stream is read into memory, the
 * magic and version bytes choose a layout, and a cursor walks the rest. Version 2 data goes into
 * the FastArray behind binaryTable_, while versions 1.0 and 1.5 become DictionaryEntry objects in
 * the hash table itself. The 1.x loaders collect their entries bucket by bucket and call linkAll
 * only once everything has parsed, so a failure part way leaves the table as it was.
 */
#include "bootstrapper/dictionary/ByteCursor.h"
#include "bootstrapper/dictionary/Dictionary.h"
#include "bootstrapper/dictionary/FastArray.h"

#include <cstring>
#include <iterator>
#include <vector>

namespace quarry {

using quarry_private::ByteCursor;
using quarry_private::DictionaryEntry;
using quarry_private::kBinaryMagic;

namespace {

// Entries of one bucket, linked in file order before they join the table.
struct PendingBucket {
    uint16_t bucket;
    std::vector<std::unique_ptr<DictionaryEntry>> entries;
};

// A whole file is checked before any of it joins the dictionary.
void linkAll(HashTable& table, std::vector<PendingBucket>& pending)
{
    for (auto& group : pending) {
        // Equal neighbouring offsets or ends in the file give a group without entries, which has
        // no front or back to link.
        if (group.entries.empty())
            continue;
        for (std::size_t i = 0; i + 1 < group.entries.size(); ++i)
            group.entries[i]->next = group.entries[i + 1].get();
        table.prependChain(group.bucket, group.entries.front().get(), group.entries.back().get());
        // The table now holds the raw pointers, so ownership is given up only after the chain is
        // handed over; keeping it would delete the linked entries when pending goes away.
        for (auto& entry : group.entries)
            entry.release();
    }
}

// A 1.x value: encoding 0 is UTF-16 in the given order, 1 is UTF-8. With
// followMark (1.5), a byte-order mark at the start of a UTF-16 value decides
// the order instead and is dropped; 1.0 values are taken as they are.
bool makeValue(const uint8_t* bytes, uint32_t size, int8_t encoding, bool bigEndian, bool followMark,
               ByteRunValueRef& out)
{
    if (encoding == 1) {
        const uint32_t utf8 = 1;
        out = makeUnicodeValue(bytes, size, &utf8);
        return true;
    }
    if (encoding != 0)
        return false;
    // Example: FE FF 00 41 switches to big-endian, drops two bytes and leaves the single unit
    // 0x0041.
    if (followMark && size >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
        bigEndian = bytes[0] == 0xFE;
        bytes += 2;
        size -= 2;
    }
    std::vector<uint8_t> units(size);
    quarry_private::unitsFromExternal(bytes, size, bigEndian, units.data());
    out = ByteRunValueRef::fromBytes(units.data(), size);
    return true;
}

}  // namespace

void Dictionary::loadBinary(std::istream& in)
{
    // The stream may have hit its end in an earlier read, and seekg does nothing on a failed
    // stream, so the state is cleared first.
    in.clear();
    in.seekg(0);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = kBinaryMagic.size();
    if (file.size() < pos + 3 || std::memcmp(file.data(), kBinaryMagic.data(), pos) != 0)
        return;
    const auto major = static_cast<int8_t>(file[pos++]);
    const auto minor = static_cast<int8_t>(file[pos++]);
    const auto third = static_cast<int8_t>(file[pos++]);
    bool bigEndian = false;
    // Only versions such as 2.1 carry a byte-order byte, whose lowest bit selects big-endian; 2.0
    // has none and is read as little-endian.
    if (major > 1 && minor > 0) {
        if (file.size() <= pos)
            return;
        bigEndian = (file[pos++] & 1) != 0;
    }
    const uint8_t* body = file.data() + pos;
    const std::size_t bodySize = file.size() - pos;

    if (major == 2 && minor >= 0) {
        ByteCursor cursor(body, bodySize);
        uint32_t headerSize;
        const uint8_t* header;
        if (!cursor.u32(headerSize, bigEndian) || !cursor.bytes(header, headerSize))
            return;
        if (!binaryTable_->readChunk(cursor, bigEndian))
            return;
        // Header and format change only after the chunk was accepted. The text is copied, as
        // header points into the local file buffer.
        headerText_.emplace(reinterpret_cast<const char*>(header), headerSize);
        format_ = kBinaryFormat;
    } else if (major == 1 && minor == 0) {
        loadVersion10(body, bodySize, third);
    } else if (major == 1 && minor == 5) {
        loadVersion15(body, bodySize, third);
    }
}

bool Dictionary::loadVersion10(const uint8_t* data, std::size_t size, int8_t valueEncoding)
{
    ByteCursor in(data, size);
    uint16_t count;
    if (!in.u16(count, false) || !in.has(count, 6))
        return false;
    std::vector<uint16_t> buckets(count);
    std::vector<uint32_t> offsets(count);
    for (uint16_t i = 0; i < count; ++i) {
        in.u16(buckets[i], false);
        in.u32(offsets[i], false);
    }
    std::vector<PendingBucket> pending;
    // Offsets only measure how many bytes a bucket owns; the records themselves are read one after
    // another. With offsets 100 and 130, a 6-byte key and a 16-byte value take 8 + 6 + 16 = 30
    // bytes and close the bucket exactly. The last row merely ends the bucket before it.
    uint64_t position = count ? offsets[0] : 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (buckets[i] >= kHashModulus)
            return false;
        PendingBucket group{buckets[i], {}};
        while (position < offsets[i + 1]) {
            uint32_t keySize, valueSize;
            const uint8_t *key, *value;
            if (!in.u32(keySize, false) || !in.bytes(key, keySize) || !in.u32(valueSize, false) ||
                !in.bytes(value, valueSize))
                return false;
            ByteRunValueRef v;
            if (!makeValue(value, valueSize, valueEncoding, false, false, v))
                return false;
            group.entries.push_back(std::make_unique<DictionaryEntry>(key, keySize, v));
            position += 8 + uint64_t(keySize) + valueSize;
        }
        // Records that run past the next bucket's start belong to no bucket.
        if (position != offsets[i + 1])
            return false;
        pending.push_back(std::move(group));
    }
    linkAll(*this, pending);
    return true;
}

bool Dictionary::loadVersion15(const uint8_t* data, std::size_t size, int8_t valueEncoding)
{
    ByteCursor in(data, size);
    uint32_t count;
    if (!in.u32(count, true) || !in.has(count, 4))
        return false;
    // Each end counts size fields, two per record, up to and including that bucket. Ends of 2 and
    // 6 give the first bucket one record and the second two, with six sizes to follow. Even,
    // non-decreasing ends keep sizes[record + 1] in range.
    std::vector<uint32_t> ends(count);
    uint32_t previous = 0;
    for (auto& end : ends) {
        in.u32(end, true);
        if (end < previous || end % 2 != 0)
            return false;
        previous = end;
    }
    const uint32_t sizeCount = count ? ends.back() : 0;
    if (!in.has(sizeCount, 4))
        return false;
    std::vector<uint32_t> sizes(sizeCount);
    for (auto& s : sizes)
        in.u32(s, true);
    if (!in.has(count, 2))
        return false;
    std::vector<uint16_t> buckets(count);
    for (auto& b : buckets) {
        in.u16(b, true);
        if (b >= kHashModulus)
            return false;
    }
    std::vector<PendingBucket> pending;
    // Runs on across buckets, since each one starts where the previous one ended.
    uint32_t record = 0;
    for (uint32_t i = 0; i < count; ++i) {
        PendingBucket group{buckets[i], {}};
        for (; record < ends[i]; record += 2) {
            const uint8_t *key, *value;
            if (!in.bytes(key, sizes[record]) || !in.bytes(value, sizes[record + 1]))
                return false;
            ByteRunValueRef v;
            if (!makeValue(value, sizes[record + 1], valueEncoding, true, true, v))
                return false;
            group.entries.push_back(std::make_unique<DictionaryEntry>(key, sizes[record], v));
        }
        pending.push_back(std::move(group));
    }
    linkAll(*this, pending);
    return true;
}

}  // namespace quarry
