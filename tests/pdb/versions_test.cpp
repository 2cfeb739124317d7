// Version numbers, relationship types and disk-space needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "setup/model/FourPartVersion.h"
#include "setup/model/PayloadVersions.h"

namespace {

// Table-driven checks of version parsing and ordering, of the names of dependency types, of
// default values and of disk-space totals. Versions are parsed and printed again, so one text
// comparison covers all four fields. The disk-space tests build lists by adding or merging and
// then read the entries back. The last test feeds its earlier lists into later ones, so its steps
// depend on their order.
TEST(FourPartVersion, ParsesAnySingleSeparator)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"1-2-3-4", "1.2.3.4"},
        {"10", "10.0.0.0"},
        {"1..2", "1.0.2.0"},
        {"", "0.0.0.0"},
        {"5.0.12", "5.0.12.0"},
        {"1.2.3.4.5", "1.2.3.4"},
        {"v1.2", "0.1.2.0"},             // a leading letter is a separator after an empty number
        {"65536.65537.1.1", "0.1.1.1"},  // each number wraps at 16 bits
        {"65535.0.0.0", "65535.0.0.0"},
        {"1.2.", "1.2.0.0"},
        {"0.0.66.0", "0.0.66.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FourPartVersion(c.text).ToString(), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(FourPartVersion(static_cast<const char*>(nullptr)).ToString(), "5.0.12.0");
    EXPECT_EQ(FourPartVersion().ToString(), "5.0.12.0");
    EXPECT_EQ(FourPartVersion(std::string("7.1")).ToString(), "7.1.0.0");
    EXPECT_EQ(CurrentFrameworkVersion().ToString(), "5.0.12.0");
    EXPECT_EQ(OldestSupportedFrameworkVersion().ToString(), "0.0.66.0");
}

TEST(FourPartVersion, ComparesFieldByField)
{
    // The first field that differs decides: 66 beats 65 in the third field although 999 follows,
    // and 2 beats 1 whatever comes after it. Absent fields count as 0, so 5.0.12 equals 5.0.12.0.
    struct Case {
        const char* a;
        const char* b;
        int order;  // -1 a < b, 0 equal, 1 a > b
    } cases[] = {
        {"5.0.12", "5.0.12.0", 0},       {"0.0.66.0", "0.0.65.999", 1},
        {"0.0.66.0", "0.1", -1},         {"1.10", "1.9", 1},  // numbers, not texts
        {"2", "1.65535.65535.65535", 1}, {"1.2.3.4", "1.2.3.5", -1},
        {"1-2-3-4", "1.2.3.4", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        FourPartVersion a(c.a), b(c.b);
        // Exactly one of less, greater and equal must hold for each pair; the swapped comparison
        // at the end checks that both directions agree.
        EXPECT_EQ(a < b, c.order < 0);
        EXPECT_EQ(a > b, c.order > 0);
        EXPECT_EQ(a == b, c.order == 0);
        EXPECT_EQ(b<a, c.order> 0);
    }
    EXPECT_FALSE(FourPartVersion("5.0.12") < FourPartVersion());
    EXPECT_FALSE(FourPartVersion("5.0.12") > FourPartVersion());
}

TEST(DependencyTypes, NamesAndParsing)
{
    // The position in this array is the type's number, so the order matters: "Required" is 3 and
    // "langPack" is 7.
    const char* names[] = {"Conflicts", "Upgrades",    "Requires", "Required",
                           "Critical",  "Recommended", "patch",    "langPack"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(DependencyTypeName(i), names[i]);
        EXPECT_EQ(ParseDependencyType(names[i]), i);
    }
    // Numbers on either side of 0 to 7 get a name too, instead of reading past the table.
    EXPECT_STREQ(DependencyTypeName(8), "Unknown");
    EXPECT_STREQ(DependencyTypeName(-1), "Unknown");
    // Parsing ignores case, while the names above are returned with their own capitals.
    EXPECT_EQ(ParseDependencyType("REQUIRED"), 3);
    EXPECT_EQ(ParseDependencyType("required"), 3);
    EXPECT_EQ(ParseDependencyType("LANGPACK"), 7);
    // Text that matches no name gives 8, one past the last type. The whole name must match:
    // "Require" is the start of two names and is still refused.
    EXPECT_EQ(ParseDependencyType("loadPatch"), 8);
    EXPECT_EQ(ParseDependencyType(""), 8);
    EXPECT_EQ(ParseDependencyType("Require"), 8);
}

TEST(ValueTypes, Defaults)
{
    ProductVersionInfo product;
    EXPECT_TRUE(product.productFamily.empty());
    EXPECT_TRUE(product.productName.empty());
    EXPECT_EQ(product.version, FourPartVersion(5, 0, 12, 0));
    RelationshipEntry entry;
    EXPECT_EQ(entry.type, 0);
    EXPECT_TRUE(entry.payloadCode.empty());
    for (auto w : entry.words)
        EXPECT_EQ(w, 0u);
    DiskSpaceRequirements needs;
    EXPECT_FALSE(needs.resolved);
    EXPECT_TRUE(needs.entries.empty());
}

// Only digits at the very start count, and reading stops at the first other character: "100 bytes"
// is 100, while a leading blank or minus sign gives 0. 4294967296 is 2^32, so a 32-bit count would
// give 0.
TEST(DiskSpace, ByteCountsFromText)
{
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* text;
        std::uint64_t bytes;
    } cases[] = {
        {"12345", 12345},
        {"100 bytes", 100},
        {"", 0},
        {"abc", 0},
        {" 12", 0},
        {"-5", 0},
        {"4294967296", 4294967296ull},
        {"18446744073709551615", max},
        {"99999999999999999999999", max},  // too large: stays at the largest
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskSpaceRequirement("/", "p", std::string(c.text)).bytes, c.bytes) << c.text;
}

TEST(DiskSpace, AddSumsAndMergeMaxTakesTheLarger)
{
    const DiskSpaceRequirement a("[AppsFolder]", "short", std::uint64_t{100});
    const DiskSpaceRequirement b("[AppsFolder]", "a/much/longer", std::uint64_t{250});
    const DiskSpaceRequirement other("/Volumes/Data", "x", std::uint64_t{7});

    // Entries are kept per volume in order of first appearance: 100 and 250 share one entry of
    // 350, which takes the longer path, and the other volume gets a second entry.
    DiskSpaceRequirements added;
    added.Add(a);
    added.Add(b);
    added.Add(other);
    ASSERT_EQ(added.entries.size(), 2u);
    EXPECT_EQ(added.entries[0].bytes, 350u);
    EXPECT_EQ(added.entries[0].deepestPath, "a/much/longer");
    EXPECT_EQ(added.entries[1].volume, "/Volumes/Data");

    DiskSpaceRequirements merged;
    // The larger entry goes in first, so the second merge shows that a smaller one cannot
    // overwrite it.
    merged.MergeMax(b);
    merged.MergeMax(a);  // smaller and shorter: changes nothing
    ASSERT_EQ(merged.entries.size(), 1u);
    EXPECT_EQ(merged.entries[0].bytes, 250u);
    EXPECT_EQ(merged.entries[0].deepestPath, "a/much/longer");

    // Longer in characters, not bytes.
    DiskSpaceRequirements chars;
    chars.Add(DiskSpaceRequirement("/", "abcd", std::uint64_t{1}));
    chars.Add(DiskSpaceRequirement("/", "\xC3\xA9\xC3\xA9\xC3\xA9", std::uint64_t{1}));  // 3 characters, 6 bytes
    EXPECT_EQ(chars.entries[0].deepestPath, "abcd");

    // Whole lists, and a sum that would wrap stays at the largest.
    DiskSpaceRequirements all;
    // Adding the list twice gives 2 * 350 = 700.
    all.AddAll(added);
    all.AddAll(added);
    EXPECT_EQ(all.entries[0].bytes, 700u);
    // Source and target are the same list here; each entry must be counted once more, giving 1400.
    all.AddAll(all);
    EXPECT_EQ(all.entries[0].bytes, 1400u);
    // The merged list holds 250 for this volume, less than 1400, so the total stays.
    all.MergeMaxAll(merged);
    EXPECT_EQ(all.entries[0].bytes, 1400u);
    // A plain 64-bit sum would wrap round to 1399.
    all.Add(DiskSpaceRequirement("[AppsFolder]", "", std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(all.entries[0].bytes, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
