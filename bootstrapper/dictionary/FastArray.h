#pragma once
// The table of a loaded 2.x binary dictionary, kept as it was stored: chunks
// of entries and, per hash bucket, the list of entry indices.

#include "bootstrapper/dictionary/ByteRunValue.h"
#include "bootstrapper/dictionary/HashTable.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace quarry_private {

class ByteCursor;

class FastArray : public RefCountObj {
public:
    FastArray();

    bool find(const uint8_t* key, uint32_t length, uint32_t& index) const;
    // Empty when the entry is not live or has no value.
    quarry::ByteRunValueRef value(uint32_t index) const;
    // The entry's extra text; nothing looks it up but it is kept with the entry.
    quarry::ByteRunValueRef extra(uint32_t index) const;
    // Copies the key and a 0 byte; false (nothing copied) when it does not fit.
    bool key(uint32_t index, uint8_t* buffer, uint32_t capacity) const;
    uint32_t add(const uint8_t* key, uint32_t keyLength, const quarry::ByteRunValueRef& value,
                 const quarry::ByteRunValueRef* extra);
    // Reads one chunk and merges it; false when the chunk is damaged or does
    // not fit the table (nothing of it is kept then).
    bool readChunk(ByteCursor& in, bool bigEndian);

    void replaceValue(uint32_t index, const uint8_t* bytes, uint32_t size);
    void replaceExtra(uint32_t index, const uint8_t* bytes, uint32_t size);

    uint32_t entryCount() const { return entryCount_; }
    uint32_t liveCount() const { return liveCount_; }

private:
    struct Chunk {
        uint32_t base = 0;
        uint32_t entryCount = 0;
        uint32_t liveCount = 0;
        bool hasKeys = true;
        std::vector<uint32_t> keyOffsets, keyLengths, valueOffsets, valueLengths;
        std::vector<uint8_t> keyData, valueData;                        // value units in host order
        std::vector<uint32_t> extraOwners, extraOffsets, extraLengths;  // owners ascending
        std::vector<uint8_t> extraData;
        // Replacement buffers by local index; they take precedence over the data.
        std::map<uint32_t, std::vector<uint8_t>> keyReplacements, valueReplacements, extraReplacements;
    };
    struct Bytes {
        const uint8_t* data;
        uint32_t size;
    };

    const Chunk* chunkOf(uint32_t index, uint32_t& local) const;
    Chunk* chunkOf(uint32_t index, uint32_t& local);
    bool isLive(uint32_t index) const;
    static Bytes keyOf(const Chunk& chunk, uint32_t local);
    static Bytes valueOf(const Chunk& chunk, uint32_t local);
    static bool extraSlot(const Chunk& chunk, uint32_t local, std::size_t& slot);
    static bool readBody(ByteCursor& in, bool bigEndian, Chunk& chunk, std::vector<uint16_t>& bucketNumbers,
                         std::vector<std::vector<uint32_t>>& members);

    static constexpr uint32_t kNoChunk = UINT32_MAX;
    static constexpr uint32_t kChunkEntries = 100;

    uint32_t openChunk_ = kNoChunk;
    uint32_t entryCount_ = 0;
    uint32_t liveCount_ = 0;
    std::array<std::vector<uint32_t>, quarry::kHashModulus> buckets_;
    std::vector<std::unique_ptr<Chunk>> chunks_;  // in order of their base index
};

}  // namespace quarry_private
