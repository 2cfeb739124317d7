/*
 * Stores entries in chunks and finds them by key through buckets of entry indices. Chunks are
 * sorted by base and follow one another without gaps, so chunkOf can turn a global index into a
 * chunk and a local position, on which the accessors rest. Loaded or appended bytes stay in a
 * chunk's data blocks, and later changes go into per-entry replacements that win over the blocks.
 * add appends to the open chunk, while readChunk parses a whole chunk from a file, checks it and
 * then merges or appends it.
 */
#include "bootstrapper/dictionary/FastArray.h"

#include "bootstrapper/dictionary/ByteCursor.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quarry_private {

// Copies UTF-16 data and swaps each byte pair when its order differs from the host's. memmove lets
// bytes and out be the same block, which readBody relies on. An odd last byte is copied but not
// swapped.
void unitsFromExternal(const uint8_t* bytes, std::size_t size, bool bigEndian, uint8_t* out)
{
    if (size == 0)
        return;
    std::memmove(out, bytes, size);
    if (bigEndian == (std::endian::native == std::endian::big))
        return;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        std::swap(out[i], out[i + 1]);
}

FastArray::FastArray()
{
    chunks_.reserve(10);
}

// upper_bound finds the first chunk whose base lies above the index, so the one before it is the
// only candidate. With bases 0 and 100, index 100 gives the second chunk and local 0. Null means
// the index lies past the candidate's last entry or before the first chunk.
const FastArray::Chunk* FastArray::chunkOf(uint32_t index, uint32_t& local) const
{
    auto it = std::upper_bound(chunks_.begin(), chunks_.end(), index,
                               [](uint32_t i, const std::unique_ptr<Chunk>& c) { return i < c->base; });
    if (it == chunks_.begin())
        return nullptr;
    const Chunk* chunk = std::prev(it)->get();
    local = index - chunk->base;
    return local < chunk->entryCount ? chunk : nullptr;
}

FastArray::Chunk* FastArray::chunkOf(uint32_t index, uint32_t& local)
{
    return const_cast<Chunk*>(static_cast<const FastArray*>(this)->chunkOf(index, local));
}

// A replacement hides the stored bytes. The result points into the chunk and must not be kept
// across a change to it.
FastArray::Bytes FastArray::keyOf(const Chunk& chunk, uint32_t local)
{
    if (auto it = chunk.keyReplacements.find(local); it != chunk.keyReplacements.end())
        return {it->second.data(), static_cast<uint32_t>(it->second.size())};
    return {chunk.keyData.data() + chunk.keyOffsets[local], chunk.keyLengths[local]};
}

FastArray::Bytes FastArray::valueOf(const Chunk& chunk, uint32_t local)
{
    if (auto it = chunk.valueReplacements.find(local); it != chunk.valueReplacements.end())
        return {it->second.data(), static_cast<uint32_t>(it->second.size())};
    return {chunk.valueData.data() + chunk.valueOffsets[local], chunk.valueLengths[local]};
}

// Binary search over the sorted owners. On a miss, slot is the place where the owner has to be
// inserted to keep the order, which replaceExtra uses.
bool FastArray::extraSlot(const Chunk& chunk, uint32_t local, std::size_t& slot)
{
    auto it = std::lower_bound(chunk.extraOwners.begin(), chunk.extraOwners.end(), local);
    slot = static_cast<std::size_t>(it - chunk.extraOwners.begin());
    return it != chunk.extraOwners.end() && *it == local;
}

// In a chunk with keys, a key length of 0 marks an entry as dead, which is how readChunk retires a
// duplicate; its index stays taken. Entries of a chunk without keys always count as live.
bool FastArray::isLive(uint32_t index) const
{
    uint32_t local;
    const Chunk* chunk = index < entryCount_ ? chunkOf(index, local) : nullptr;
    return chunk && (!chunk->hasKeys || keyOf(*chunk, local).size != 0);
}

bool FastArray::find(const uint8_t* key, uint32_t length, uint32_t& index) const
{
    for (uint32_t candidate : buckets_[quarry::hashKey(key, length, quarry::kHashModulus)]) {
        uint32_t local;
        const Chunk* chunk = chunkOf(candidate, local);
        if (!chunk || !chunk->hasKeys)
            continue;
        const Bytes k = keyOf(*chunk, local);
        if (k.size == length && (length == 0 || std::memcmp(k.data, key, length) == 0)) {
            index = candidate;
            return true;
        }
    }
    return false;
}

quarry::ByteRunValueRef FastArray::value(uint32_t index) const
{
    uint32_t local;
    if (!isLive(index))
        return {};
    const Chunk& chunk = *chunkOf(index, local);
    const Bytes v = valueOf(chunk, local);
    return v.size ? quarry::ByteRunValueRef::fromBytes(v.data, v.size) : quarry::ByteRunValueRef();
}

quarry::ByteRunValueRef FastArray::extra(uint32_t index) const
{
    uint32_t local;
    std::size_t slot;
    if (!isLive(index))
        return {};
    const Chunk& chunk = *chunkOf(index, local);
    if (!extraSlot(chunk, local, slot))
        return {};
    // The replacement comes first, since an extra added later by replaceExtra has only a
    // placeholder of offset 0 and length 0 in the stored arrays.
    if (auto it = chunk.extraReplacements.find(local); it != chunk.extraReplacements.end())
        return quarry::ByteRunValueRef::fromBytes(it->second.data(), static_cast<uint32_t>(it->second.size()));
    return quarry::ByteRunValueRef::fromBytes(chunk.extraData.data() + chunk.extraOffsets[slot],
                                              chunk.extraLengths[slot]);
}

bool FastArray::key(uint32_t index, uint8_t* buffer, uint32_t capacity) const
{
    uint32_t local;
    const Chunk* chunk = chunkOf(index, local);
    if (!chunk || !chunk->hasKeys || buffer == nullptr)
        return false;
    const Bytes k = keyOf(*chunk, local);
    // The terminator needs a byte too, so a 5-byte key takes a capacity of 6. Testing capacity - 1
    // after ruling out 0 avoids wrap-around.
    if (capacity == 0 || k.size > capacity - 1)
        return false;
    if (k.size)
        std::memcpy(buffer, k.data, k.size);
    buffer[k.size] = 0;
    return true;
}

void FastArray::replaceValue(uint32_t index, const uint8_t* bytes, uint32_t size)
{
    uint32_t local;
    if (!isLive(index))
        return;
    Chunk& chunk = *chunkOf(index, local);
    const Bytes old = valueOf(chunk, local);
    if (old.size == size && (size == 0 || std::memcmp(old.data, bytes, size) == 0))
        return;
    // Always a buffer of the entry's own: stored values may share their bytes.
    chunk.valueReplacements[local].assign(bytes, bytes + size);
}

void FastArray::replaceExtra(uint32_t index, const uint8_t* bytes, uint32_t size)
{
    uint32_t local;
    std::size_t slot;
    if (!isLive(index))
        return;
    Chunk& chunk = *chunkOf(index, local);
    if (!extraSlot(chunk, local, slot)) {
        // Owners, offsets and lengths are parallel arrays, so all three get a row at the same
        // slot. The real bytes follow below as a replacement.
        chunk.extraOwners.insert(chunk.extraOwners.begin() + static_cast<std::ptrdiff_t>(slot), local);
        chunk.extraOffsets.insert(chunk.extraOffsets.begin() + static_cast<std::ptrdiff_t>(slot), 0);
        chunk.extraLengths.insert(chunk.extraLengths.begin() + static_cast<std::ptrdiff_t>(slot), 0);
    } else if (chunk.extraReplacements.count(local) == 0 && chunk.extraLengths[slot] == size &&
               (size == 0 || std::memcmp(chunk.extraData.data() + chunk.extraOffsets[slot], bytes, size) == 0)) {
        return;
    }
    chunk.extraReplacements[local].assign(bytes, bytes + size);
}

// A known key keeps its index and gets the new value; its extra changes only if one is passed. A
// new key is appended to the open chunk, and its index equals the chunk's base plus its local
// position because the open chunk is the last one.
uint32_t FastArray::add(const uint8_t* key, uint32_t keyLength, const quarry::ByteRunValueRef& value,
                        const quarry::ByteRunValueRef* extra)
{
    uint32_t index;
    if (find(key, keyLength, index)) {
        replaceValue(index, value->bytes(), value->size());
        if (extra)
            replaceExtra(index, (*extra)->bytes(), (*extra)->size());
        return index;
    }
    if (openChunk_ == kNoChunk) {
        auto chunk = std::make_unique<Chunk>();
        chunk->base = entryCount_;
        if (chunks_.size() == chunks_.capacity())
            chunks_.reserve(chunks_.size() + 10);
        chunks_.push_back(std::move(chunk));
        openChunk_ = static_cast<uint32_t>(chunks_.size() - 1);
    }
    Chunk& chunk = *chunks_[openChunk_];
    const uint32_t local = chunk.entryCount;
    auto append = [](std::vector<uint8_t>& data, const uint8_t* bytes, uint32_t size) {
        const auto offset = static_cast<uint32_t>(data.size());
        data.insert(data.end(), bytes, bytes + size);
        return offset;
    };
    chunk.keyOffsets.push_back(append(chunk.keyData, key, keyLength));
    chunk.keyLengths.push_back(keyLength);
    chunk.valueOffsets.push_back(append(chunk.valueData, value->bytes(), value->size()));
    chunk.valueLengths.push_back(value->size());
    if (extra) {
        // local is larger than any owner before it, so appending keeps the owners sorted.
        chunk.extraOwners.push_back(local);
        chunk.extraOffsets.push_back(append(chunk.extraData, (*extra)->bytes(), (*extra)->size()));
        chunk.extraLengths.push_back((*extra)->size());
    }
    index = entryCount_;
    buckets_[quarry::hashKey(key, keyLength, quarry::kHashModulus)].push_back(index);
    ++chunk.entryCount;
    ++chunk.liveCount;
    ++entryCount_;
    ++liveCount_;
    if (chunk.entryCount == kChunkEntries)
        openChunk_ = kNoChunk;
    return index;
}

namespace {

bool readU32s(ByteCursor& in, bool bigEndian, std::vector<uint32_t>& out, uint32_t count)
{
    // Checking the size first keeps a wrong count from causing a huge allocation, and lets the
    // reads below go without checks of their own.
    if (!in.has(count, 4))
        return false;
    out.resize(count);
    for (auto& v : out)
        in.u32(v, bigEndian);
    return true;
}

// Lengths take 16 bits in the file but are widened to 32, so that loaded and added entries share
// one array type.
bool readU16s(ByteCursor& in, bool bigEndian, std::vector<uint32_t>& out, uint32_t count)
{
    if (!in.has(count, 2))
        return false;
    out.resize(count);
    for (auto& v : out) {
        uint16_t u = 0;
        in.u16(u, bigEndian);
        v = u;
    }
    return true;
}

bool readData(ByteCursor& in, std::vector<uint8_t>& out, uint32_t size)
{
    const uint8_t* p;
    if (!in.bytes(p, size))
        return false;
    out.assign(p, p + size);
    return true;
}

// Every (offset, length) pair lies inside a data block of the given size.
bool withinData(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& lengths, std::size_t size)
{
    // The sum is formed in 64 bits, as offset plus length could wrap in 32 and seem to fit.
    for (std::size_t i = 0; i < offsets.size(); ++i)
        if (uint64_t(offsets[i]) + lengths[i] > size)
            return false;
    return true;
}

}  // namespace

// Parses and checks one chunk in file order: counts, key and value tables, data blocks, buckets
// with their members, then the extras. Apart from moving the cursor it changes only its output
// arguments, so a false return leaves the array as it was.
bool FastArray::readBody(ByteCursor& in, bool bigEndian, Chunk& chunk, std::vector<uint16_t>& bucketNumbers,
                         std::vector<std::vector<uint32_t>>& members)
{
    uint8_t keysFlag;
    uint32_t groupCount, keyDataSize = 0, valueDataSize;
    if (!in.u32(chunk.base, bigEndian) || !in.u8(keysFlag) || !in.u32(chunk.entryCount, bigEndian) ||
        !in.u32(chunk.liveCount, bigEndian) || !in.u32(groupCount, bigEndian))
        return false;
    chunk.hasKeys = keysFlag != 'N';
    if (chunk.hasKeys && !in.u32(keyDataSize, bigEndian))
        return false;
    if (!in.u32(valueDataSize, bigEndian))
        return false;
    const uint32_t e = chunk.entryCount;
    if (chunk.liveCount > e)
        return false;
    if (chunk.hasKeys &&
        (!readU32s(in, bigEndian, chunk.keyOffsets, e) || !readU16s(in, bigEndian, chunk.keyLengths, e)))
        return false;
    if (!readU32s(in, bigEndian, chunk.valueOffsets, e) || !readU16s(in, bigEndian, chunk.valueLengths, e))
        return false;
    if (chunk.hasKeys && !readData(in, chunk.keyData, keyDataSize))
        return false;
    if (!readData(in, chunk.valueData, valueDataSize))
        return false;
    // Swapped as one block, because entries may share bytes and swapping per entry would turn
    // shared ones back. Keys are plain bytes and stay as they are.
    unitsFromExternal(chunk.valueData.data(), chunk.valueData.size(), bigEndian, chunk.valueData.data());
    if (!withinData(chunk.keyOffsets, chunk.keyLengths, chunk.keyData.size()) ||
        !withinData(chunk.valueOffsets, chunk.valueLengths, chunk.valueData.size()))
        return false;
    if (chunk.hasKeys) {
        if (!in.has(groupCount, 2))
            return false;
        bucketNumbers.resize(groupCount);
        std::vector<bool> seen(quarry::kHashModulus);
        for (auto& b : bucketNumbers) {
            in.u16(b, bigEndian);
            if (b >= quarry::kHashModulus || seen[b])
                return false;
            seen[b] = true;
        }
        std::vector<uint32_t> sizes;
        if (!readU32s(in, bigEndian, sizes, groupCount))
            return false;
        members.resize(groupCount);
        for (uint32_t g = 0; g < groupCount; ++g) {
            if (!readU32s(in, bigEndian, members[g], sizes[g]))
                return false;
            for (uint32_t m : members[g])
                if (m >= e)
                    return false;
        }
    }
    uint32_t extraCount, extraDataSize;
    if (!in.u32(extraCount, bigEndian))
        return false;
    if (extraCount > 0) {
        if (!in.u32(extraDataSize, bigEndian) || !readU32s(in, bigEndian, chunk.extraOwners, extraCount) ||
            !readU32s(in, bigEndian, chunk.extraOffsets, extraCount) ||
            !readU16s(in, bigEndian, chunk.extraLengths, extraCount) || !readData(in, chunk.extraData, extraDataSize))
            return false;
        // Strictly rising owners are what the binary search in extraSlot needs, and they rule out
        // two extras for one entry.
        for (std::size_t i = 0; i < extraCount; ++i)
            if (chunk.extraOwners[i] >= e || (i > 0 && chunk.extraOwners[i] <= chunk.extraOwners[i - 1]))
                return false;
        if (!withinData(chunk.extraOffsets, chunk.extraLengths, chunk.extraData.size()))
            return false;
        unitsFromExternal(chunk.extraData.data(), chunk.extraData.size(), bigEndian, chunk.extraData.data());
    }
    return true;
}

bool FastArray::readChunk(ByteCursor& in, bool bigEndian)
{
    auto chunk = std::make_unique<Chunk>();
    std::vector<uint16_t> bucketNumbers;
    std::vector<std::vector<uint32_t>> members;
    if (!readBody(in, bigEndian, *chunk, bucketNumbers, members))
        return false;

    // Three cases: an empty array takes the chunk at base 0; a chunk with base 0 in a filled array
    // is renumbered to follow the existing entries; another base must equal entryCount_, as a gap
    // or overlap would break chunkOf.
    const bool merging = entryCount_ > 0;
    const bool renumber = merging && chunk->base == 0;
    if (!merging) {
        chunk->base = 0;
    } else if (renumber) {
        chunk->base = entryCount_;
    } else if (chunk->base != entryCount_) {
        return false;
    }
    if (uint64_t(chunk->base) + chunk->entryCount >= kNoChunk)
        return false;

    // Decide every bucket addition first, so that a chunk that turns out to be
    // discarded leaves no indices behind.
    std::vector<std::pair<uint16_t, uint32_t>> additions;
    for (std::size_t g = 0; g < bucketNumbers.size(); ++g) {
        auto& bucket = buckets_[bucketNumbers[g]];
        const std::size_t existing = bucket.size();
        for (uint32_t m : members[g]) {
            // Only a renumbered chunk is searched for keys already present. With 10 entries stored
            // and a chunk of 3 whose second key exists, the old entry gets the new value, index 11
            // stays as a dead slot, and 10 and 12 join the buckets.
            if (renumber) {
                const Bytes k = keyOf(*chunk, m);
                auto same = std::find_if(
                    bucket.begin(), bucket.begin() + static_cast<std::ptrdiff_t>(existing), [&](uint32_t i) {
                        uint32_t local;
                        const Chunk* c = chunkOf(i, local);
                        if (!c || !c->hasKeys)
                            return false;
                        const Bytes other = keyOf(*c, local);
                        return other.size == k.size && (k.size == 0 || std::memcmp(other.data, k.data, k.size) == 0);
                    });
                if (same != bucket.begin() + static_cast<std::ptrdiff_t>(existing)) {
                    const Bytes v = valueOf(*chunk, m);
                    replaceValue(*same, v.data, v.size);
                    chunk->keyLengths[m] = 0;
                    chunk->valueLengths[m] = 0;
                    if (chunk->liveCount > 0)
                        --chunk->liveCount;
                    continue;
                }
            }
            additions.emplace_back(bucketNumbers[g], chunk->base + m);
        }
    }
    openChunk_ = kNoChunk;  // later additions go behind this chunk
    // Nothing live remains, for instance when each key was already present, so the chunk is
    // dropped as a success and entryCount_ does not move.
    if (chunk->liveCount == 0)
        return true;
    for (const auto& [bucket, index] : additions)
        buckets_[bucket].push_back(index);
    entryCount_ += chunk->entryCount;
    liveCount_ += chunk->liveCount;
    chunks_.push_back(std::move(chunk));
    return true;
}

}  // namespace quarry_private
