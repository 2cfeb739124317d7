/*
 * Builds input for the dictionary tests and puts questions to the dictionary. A list of Entry goes
 * to makeV10, to makeV15 or, by way of Chunk::of, to makeV2, and comes back as the bytes of a
 * whole file in a string; loadInto feeds such bytes to a Dictionary and look reads one answer. The
 * writers share bucketOf and header, and Bytes puts numbers in the chosen byte order. A test that
 * needs a damaged file edits the returned string or changes a Chunk before makeV2. TempDir and
 * EnvGuard undo in their destructors what they did to the file system and the environment.
 */
#pragma once
// Helpers of the dictionary tests: temporary folders, UTF-16 text, and a
// generator of binary dictionary files in the three format versions.

#include "bootstrapper/dictionary/Dictionary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace dicttest {

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "dicttest.XXXXXX").string();
        // mkdtemp writes the name it picked over the X's, so it needs the writable buffer of
        // pattern, and path_ may be taken only afterwards. A throw here leaves no object behind,
        // so the destructor does not run.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the test program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path file(const std::string& name, const std::string& bytes) const
    {
        auto p = path_ / name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // caller can open the file at once.
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullptr) an environment variable for one test.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name_(name)
    {
        // The old value is copied because setenv and unsetenv may invalidate what getenv points
        // to. An empty old_ means the variable was not set, which the destructor keeps apart from
        // a variable set to empty text.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// ASCII/Latin-1 text as UTF-16.
inline std::u16string u16(const std::string& s)
{
    std::u16string out;
    // Going through unsigned char matters where char is signed: byte E9 must become U+00E9, not
    // U+FFE9.
    for (unsigned char c : s)
        out += static_cast<char16_t>(c);
    return out;
}

// The mark goes through put like the text and so takes the same byte order: FE FF in front of
// big-endian text, FF FE in front of little-endian. U+20AC becomes 20 AC or AC 20.
inline std::string utf16Bytes(const std::u16string& text, bool bigEndian, bool byteOrderMark)
{
    std::string out;
    auto put = [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        if (bigEndian) {
            out += hi;
            out += lo;
        } else {
            out += lo;
            out += hi;
        }
    };
    if (byteOrderMark)
        put(0xFEFF);
    for (char16_t u : text)
        put(u);
    return out;
}

// Writes one to three bytes per unit: U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC. A
// surrogate pair would come out as two three-byte sequences, which is not valid UTF-8.
inline std::string utf8Of(const std::u16string& text)
{
    std::string out;
    for (char16_t u : text) {  // BMP only, enough for the tests
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

inline quarry::Dictionary* loadInto(quarry::Dictionary& dictionary, const std::string& bytes)
{
    std::istringstream in(bytes, std::ios::binary);
    dictionary.load(in);
    return &dictionary;
}

// The answer is copied into a string of its own, so a later load or addLine cannot change what the
// caller compares.
inline std::u16string look(quarry::Dictionary& dictionary, const std::string& request)
{
    return std::u16string(dictionary.lookup(request.c_str()).text());
}

// The bucket of a key, written out here independently of the library.
inline uint16_t bucketOf(const std::string& key)
{
    uint32_t h = 0;
    // Long keys are sampled, not read in full: a key of 25 bytes has step 5 and uses bytes 0, 5,
    // 10, 15 and 20. Below 10 bytes the step is 1; it must not become 0, or the loop would not
    // end. For "/A" the result is (47 * 32 + 65) % 1021 = 548.
    const std::size_t step = key.size() / 5 ? key.size() / 5 : 1;
    for (std::size_t i = 0; i < key.size(); i += step)
        h = (h * 32 + static_cast<unsigned char>(key[i])) % 1021;
    return static_cast<uint16_t>(h);
}

struct Entry {
    std::string key;
    std::u16string value;
};

// Little-endian unless told otherwise.
class Bytes {
public:
    explicit Bytes(bool bigEndian = false) : big_(bigEndian) {}
    Bytes& u8(uint8_t v)
    {
        s_ += static_cast<char>(v);
        return *this;
    }
    Bytes& u16(uint16_t v) { return put(v, 2); }
    Bytes& u32(uint32_t v) { return put(v, 4); }
    Bytes& raw(const std::string& b)
    {
        s_ += b;
        return *this;
    }
    Bytes& units(const std::u16string& t)
    {
        s_ += utf16Bytes(t, big_, false);
        return *this;
    }
    const std::string& str() const { return s_; }
    std::size_t size() const { return s_.size(); }

private:
    // Appends the low n bytes of v. For 0x1234 with n = 2 the shifts are 8, 0 when big-endian (12
    // 34) and 0, 8 otherwise (34 12).
    Bytes& put(uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i) {
            const int shift = big_ ? 8 * (n - 1 - i) : 8 * i;
            s_ += static_cast<char>((v >> shift) & 0xFF);
        }
        return *this;
    }
    bool big_;
    std::string s_;
};

// 21 characters of text and three raw version bytes, 24 in all. Tests that patch files count on
// the version at offsets 21 to 23 and on the body starting at 24.
inline std::string header(int8_t major, int8_t minor, int8_t third)
{
    std::string h = "TxtPack Binary Format";
    h += static_cast<char>(major);
    h += static_cast<char>(minor);
    h += static_cast<char>(third);
    return h;
}

// The map sorts by bucket number, and entries of one bucket keep their given order. The pointers
// refer into the caller's vector, which must outlive the result and stay unchanged.
inline std::map<uint16_t, std::vector<const Entry*>> byBucket(const std::vector<Entry>& entries)
{
    std::map<uint16_t, std::vector<const Entry*>> buckets;
    for (const auto& e : entries)
        buckets[bucketOf(e.key)].push_back(&e);
    return buckets;
}

// Version 1.0: valueEncoding 0 (UTF-16 little-endian) or 1 (UTF-8).
inline std::string makeV10(const std::vector<Entry>& entries, int8_t valueEncoding = 0)
{
    const auto buckets = byBucket(entries);
    const auto count = static_cast<uint16_t>(buckets.size() + 1);
    Bytes index, records;
    // Record positions count from the start of the file: behind the 24-byte header, the 2-byte
    // count and 6 bytes for each index record. With 5 used buckets count is 6, so the records
    // start at 24 + 2 + 36 = 62.
    const uint32_t start = 24 + 2 + 6u * count;
    for (const auto& [bucket, list] : buckets) {
        index.u16(bucket).u32(start + static_cast<uint32_t>(records.size()));
        for (const Entry* e : list) {
            const std::string value = valueEncoding == 1 ? utf8Of(e->value) : utf16Bytes(e->value, false, false);
            records.u32(static_cast<uint32_t>(e->key.size()))
                .raw(e->key)
                .u32(static_cast<uint32_t>(value.size()))
                .raw(value);
        }
    }
    // The closing index record names no bucket of its own; its position marks where the last
    // bucket's records end. That is why count is one more than the number of used buckets.
    index.u16(0).u32(start + static_cast<uint32_t>(records.size()));
    return header(1, 0, valueEncoding) + Bytes().u16(count).str() + index.str() + records.str();
}

// Version 1.5: numbers big-endian, UTF-16 values big-endian.
inline std::string makeV15(const std::vector<Entry>& entries, int8_t valueEncoding = 0)
{
    const auto buckets = byBucket(entries);
    Bytes out(true), ends(true), sizes(true), numbers(true), records(true);
    // Counts numbers in the size table, not bytes: an entry adds two, its key size and its value
    // size. Each bucket stores the position behind its last number, so three buckets of one entry
    // each give 2, 4, 6, and a sound end is even.
    uint32_t position = 0;
    for (const auto& [bucket, list] : buckets) {
        for (const Entry* e : list) {
            const std::string value = valueEncoding == 1 ? utf8Of(e->value) : utf16Bytes(e->value, true, false);
            sizes.u32(static_cast<uint32_t>(e->key.size())).u32(static_cast<uint32_t>(value.size()));
            records.raw(e->key).raw(value);
            position += 2;
        }
        ends.u32(position);
        numbers.u16(bucket);
    }
    out.u32(static_cast<uint32_t>(buckets.size()));
    return header(1, 5, valueEncoding) + out.str() + ends.str() + sizes.str() + numbers.str() + records.str();
}

// A 2.x table chunk, field by field, so that tests can damage any of them.
struct Chunk {
    // Number of the table's first entry; 0 for a table that stands alone.
    uint32_t base = 0;
    // With 'N', bytes() leaves out the key columns, the key data and the bucket groups, even if
    // the vectors hold something.
    char keysFlag = 'Y';
    uint32_t entryCount = 0, liveCount = 0;
    std::vector<uint32_t> keyOffsets, keyLengths, valueOffsets, valueLengths;
    std::string keyData;
    std::u16string valueData;
    std::vector<uint32_t> bucketNumbers, groupSizes;
    std::vector<std::vector<uint32_t>> members;
    std::vector<uint32_t> extraOwners, extraOffsets, extraLengths;
    std::u16string extraData;
    // Sizes as written; left unset they are the real ones.
    std::optional<uint32_t> keyDataSize, valueDataSize, groupCount;

    // Lays the entries out one behind the other and groups their indexes by bucket. bucketOverride
    // files a key under a bucket of the test's choice instead of its own.
    static Chunk of(const std::vector<Entry>& entries, const std::map<std::string, uint16_t>& bucketOverride = {})
    {
        Chunk c;
        c.entryCount = c.liveCount = static_cast<uint32_t>(entries.size());
        std::map<uint16_t, std::vector<uint32_t>> groups;
        for (uint32_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            c.keyOffsets.push_back(static_cast<uint32_t>(c.keyData.size()));
            c.keyLengths.push_back(static_cast<uint32_t>(e.key.size()));
            c.keyData += e.key;
            // Value offsets and lengths are in bytes, while valueData counts UTF-16 units, hence
            // the factor 2.
            c.valueOffsets.push_back(static_cast<uint32_t>(c.valueData.size() * 2));
            c.valueLengths.push_back(static_cast<uint32_t>(e.value.size() * 2));
            c.valueData += e.value;
            auto it = bucketOverride.find(e.key);
            groups[it == bucketOverride.end() ? bucketOf(e.key) : it->second].push_back(i);
        }
        for (auto& [bucket, list] : groups) {
            c.bucketNumbers.push_back(bucket);
            c.groupSizes.push_back(static_cast<uint32_t>(list.size()));
            c.members.push_back(list);
        }
        return c;
    }

    void addExtra(uint32_t owner, const std::u16string& text)
    {
        extraOwners.push_back(owner);
        extraOffsets.push_back(static_cast<uint32_t>(extraData.size() * 2));
        extraLengths.push_back(static_cast<uint32_t>(text.size() * 2));
        extraData += text;
    }

    // The order of the writes is the file format. Entry data is laid out in columns: all offsets,
    // then all lengths. Nothing is checked, so a damaged Chunk is written as it stands.
    std::string bytes(bool bigEndian) const
    {
        Bytes b(bigEndian);
        const bool keys = keysFlag != 'N';
        b.u32(base).u8(static_cast<uint8_t>(keysFlag)).u32(entryCount).u32(liveCount);
        b.u32(groupCount.value_or(static_cast<uint32_t>(bucketNumbers.size())));
        if (keys)
            b.u32(keyDataSize.value_or(static_cast<uint32_t>(keyData.size())));
        b.u32(valueDataSize.value_or(static_cast<uint32_t>(valueData.size() * 2)));
        if (keys) {
            for (auto v : keyOffsets)
                b.u32(v);
            for (auto v : keyLengths)
                b.u16(static_cast<uint16_t>(v));
        }
        for (auto v : valueOffsets)
            b.u32(v);
        // Lengths take 16 bits in the file, so a value may have at most 65535 bytes; the same
        // holds for keys and extras.
        for (auto v : valueLengths)
            b.u16(static_cast<uint16_t>(v));
        if (keys)
            b.raw(keyData);
        b.units(valueData);
        if (keys) {
            for (auto v : bucketNumbers)
                b.u16(static_cast<uint16_t>(v));
            for (auto v : groupSizes)
                b.u32(v);
            for (const auto& m : members)
                for (auto v : m)
                    b.u32(v);
        }
        b.u32(static_cast<uint32_t>(extraOwners.size()));
        // Without extras the table ends with their count of zero, and no data size follows.
        if (!extraOwners.empty()) {
            b.u32(static_cast<uint32_t>(extraData.size() * 2));
            for (auto v : extraOwners)
                b.u32(v);
            for (auto v : extraOffsets)
                b.u32(v);
            for (auto v : extraLengths)
                b.u16(static_cast<uint16_t>(v));
            b.units(extraData);
        }
        return b.str();
    }
};

// Version 2.minor; from 2.1 on a flags byte says the byte order.
inline std::string makeV2(const Chunk& chunk, int8_t minor = 1, bool bigEndian = false,
                          const std::string& headerText = "generated for tests")
{
    std::string out = header(2, minor, 0);
    // Version 2.0 has no flags byte, so its numbers are written little-endian whatever the caller
    // asked for. The byte order also covers the size of the header text, not just the chunk.
    if (minor > 0)
        out += static_cast<char>(bigEndian ? 1 : 0);
    else
        bigEndian = false;
    return out + Bytes(bigEndian).u32(static_cast<uint32_t>(headerText.size())).raw(headerText).str() +
           chunk.bytes(bigEndian);
}

}  // namespace dicttest
