// Small value types shared by payload records, the payload database and the
// session: relationship types, relationships and disk-space needs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "setup/model/FourPartVersion.h"

// Relationship types; the numbers are stored in the payload database.
enum DependencyType : int {
    kDependencyConflicts = 0,
    kDependencyUpgrades = 1,
    kDependencyRequires = 2,
    kDependencyRequired = 3,
    kDependencyCritical = 4,
    kDependencyRecommended = 5,
    kDependencyPatch = 6,
    kDependencyLangPack = 7,
    kDependencyTypeCount = 8,  // also what ParseDependencyType gives for an unknown name
};

// "Conflicts", "Upgrades", "Requires", "Required", "Critical", "Recommended",
// "patch", "langPack"; "Unknown" outside 0..7.
const char* DependencyTypeName(int type);
// Index of the name, compared without regard to case; 8 when none matches.
int ParseDependencyType(const std::string& name);

// A relationship read from a proxy document.
struct RelationshipEntry {
    ProductVersionInfo product;  // family, name and the minimum version
    std::int32_t type = 0;
    std::string payloadCode;               // empty when the proxy names none
    std::array<std::uint32_t, 4> words{};  // kept for the session engine

    RelationshipEntry() = default;
    RelationshipEntry(ProductVersionInfo p, std::int32_t t, std::string code)
        : product(std::move(p)), type(t), payloadCode(std::move(code))
    {
    }
};

// Space one payload needs below one destination root.
struct DiskSpaceRequirement {
    std::string volume;       // the destination root as the proxy gives it
    std::string deepestPath;  // its longest path component
    std::uint64_t bytes = 0;

    DiskSpaceRequirement() = default;
    DiskSpaceRequirement(std::string volume, std::string path, std::uint64_t bytes);
    // The leading decimal digits of the text, up to the first other character
    // (none gives 0; a number too large for 64 bits stays at the largest).
    DiskSpaceRequirement(std::string volume, std::string path, const std::string& decimalBytes);
};

// At most one entry per volume text.
struct DiskSpaceRequirements {
    bool resolved = false;  // set once the roots became real volumes
    std::vector<DiskSpaceRequirement> entries;

    // Same volume: the bytes add up (saturating) and the longer path (in
    // characters) is kept; otherwise appended.
    void Add(const DiskSpaceRequirement& entry);
    void AddAll(const DiskSpaceRequirements& other);
    // Same volume: the larger byte count and the longer path are kept;
    // otherwise appended.
    void MergeMax(const DiskSpaceRequirement& entry);
    void MergeMaxAll(const DiskSpaceRequirements& other);
};
