/*
 * Translates relationship types between numbers and names, and combines disk-space needs by
 * volume. Add sums the bytes of a volume, while MergeMax keeps the larger count; both find the
 * volume through FindVolume and append the entry when it is new. The whole-list forms pass entries
 * through them one by one, which keeps volumes unique. None of them touches the resolved flag.
 */
#include "setup/model/PayloadVersions.h"

#include <strings.h>

#include <limits>

namespace {

// The order must follow the DependencyType values, since the number is used as the index.
const char* const kDependencyTypeNames[kDependencyTypeCount] = {
    "Conflicts", "Upgrades", "Requires", "Required", "Critical", "Recommended", "patch", "langPack",
};

// Characters, not bytes: UTF-8 continuation bytes do not count.
std::size_t CharacterCount(const std::string& text)
{
    std::size_t n = 0;
    for (unsigned char c : text) {
        // Continuation bytes have the form 10xxxxxx, so a two-byte letter such as C3 A9 counts
        // once.
        if ((c & 0xC0u) != 0x80u)
            ++n;
    }
    return n;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Compared before adding, because an unsigned sum would wrap to a small number.
    return a > max - b ? max : a + b;
}

// The pointer is good only until entries grows; volumes are compared as exact text.
DiskSpaceRequirement* FindVolume(std::vector<DiskSpaceRequirement>& entries, const std::string& volume)
{
    for (auto& e : entries) {
        if (e.volume == volume)
            return &e;
    }
    return nullptr;
}

void TakeLongerPath(DiskSpaceRequirement& into, const DiskSpaceRequirement& from)
{
    // On a tie the path already stored stays.
    if (CharacterCount(from.deepestPath) > CharacterCount(into.deepestPath))
        into.deepestPath = from.deepestPath;
}

}  // namespace

const char* DependencyTypeName(int type)
{
    if (type < 0 || type >= kDependencyTypeCount)
        return "Unknown";
    return kDependencyTypeNames[type];
}

int ParseDependencyType(const std::string& name)
{
    for (int i = 0; i < kDependencyTypeCount; ++i) {
        if (strcasecmp(name.c_str(), kDependencyTypeNames[i]) == 0)
            return i;
    }
    return kDependencyTypeCount;
}

DiskSpaceRequirement::DiskSpaceRequirement(std::string v, std::string path, std::uint64_t b)
    : volume(std::move(v)), deepestPath(std::move(path)), bytes(b)
{
}

DiskSpaceRequirement::DiskSpaceRequirement(std::string v, std::string path, const std::string& decimalBytes)
    : volume(std::move(v)), deepestPath(std::move(path))
{
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : decimalBytes) {
        if (c < '0' || c > '9')
            break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test runs before multiplying, so nothing wraps, and once at the maximum the value
        // stays there. "12x" goes 1, 12, then stops.
        value = value > (max - digit) / 10 ? max : value * 10 + digit;
    }
    bytes = value;
}

void DiskSpaceRequirements::Add(const DiskSpaceRequirement& entry)
{
    if (DiskSpaceRequirement* known = FindVolume(entries, entry.volume)) {
        known->bytes = SaturatingAdd(known->bytes, entry.bytes);
        TakeLongerPath(*known, entry);
        return;
    }
    entries.push_back(entry);
}

void DiskSpaceRequirements::AddAll(const DiskSpaceRequirements& other)
{
    if (&other == this) {
        // A copy keeps the source fixed while this list's counts change; 5 bytes become 10.
        const DiskSpaceRequirements copy = other;
        AddAll(copy);
        return;
    }
    for (const auto& e : other.entries)
        Add(e);
}

void DiskSpaceRequirements::MergeMax(const DiskSpaceRequirement& entry)
{
    if (DiskSpaceRequirement* known = FindVolume(entries, entry.volume)) {
        // Counts of 10 and 7 stay 10 here, where Add would give 17.
        if (entry.bytes > known->bytes)
            known->bytes = entry.bytes;
        TakeLongerPath(*known, entry);
        return;
    }
    entries.push_back(entry);
}

void DiskSpaceRequirements::MergeMaxAll(const DiskSpaceRequirements& other)
{
    if (&other == this)
        return;  // merging a list with itself changes nothing
    for (const auto& e : other.entries)
        MergeMax(e);
}
