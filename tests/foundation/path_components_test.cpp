// compat::Components: one splitter for every caller; "." is the caller's choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/PathComponents.h"

namespace {

using compat::Components;
using compat::DotComponents;
using Parts = std::vector<std::string>;

TEST(PathComponents, SplitsAtSlashesAndLeavesDotsToTheCaller)
{
    const struct {
        const char* path;
        Parts kept;     // DotComponents::Keep
        Parts dropped;  // DotComponents::Drop
    } cases[] = {
        {"", {}, {}},
        {"/", {}, {}},
        {"///", {}, {}},
        {"a", {"a"}, {"a"}},
        {"/a/b/c", {"a", "b", "c"}, {"a", "b", "c"}},
        {"a//b/", {"a", "b"}, {"a", "b"}},
        {".", {"."}, {}},
        {"/./", {"."}, {}},
        {"/a/./b/.", {"a", ".", "b", "."}, {"a", "b"}},
        {"./a", {".", "a"}, {"a"}},
        // ".." names something only the file system knows: always kept.
        {"/a/../b", {"a", "..", "b"}, {"a", "..", "b"}},
        // Names that merely start or end with a dot are names.
        {"/.hidden/a./..x/.a", {".hidden", "a.", "..x", ".a"}, {".hidden", "a.", "..x", ".a"}},
        {"[PAYLOAD]/x", {"[PAYLOAD]", "x"}, {"[PAYLOAD]", "x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Components(c.path, DotComponents::Keep), c.kept) << c.path;
        EXPECT_EQ(Components(c.path, DotComponents::Drop), c.dropped) << c.path;
    }
}

TEST(PathComponents, KeepsBytesOtherThanTheSlashAsTheyAre)
{
    const std::string withNul("a\0b/c", 5);
    EXPECT_EQ(Components(withNul, DotComponents::Drop), (Parts{std::string("a\0b", 3), "c"}));
    EXPECT_EQ(Components("/ä b/\\c", DotComponents::Keep), (Parts{"ä b", "\\c"}));
}

}  // namespace
