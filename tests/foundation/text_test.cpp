// UTF-8 / UTF-16 conversions and their failure texts.
#include <gtest/gtest.h>

#include "TempRoot.h"
#include "setup/platform/SystemFolders.h"
#include "setup/platform/TextConversions.h"

namespace {

TEST(TextConversions, RoundTripsEveryEncodedLength)
{
    // The rows cover sequences of one to four bytes. The last one joins two upper ends: U+FFFF,
    // the highest value in three bytes, and U+10FFFF, the highest code point, which needs two
    // UTF-16 units. The text with a NUL has its length given, 10, so that nothing stops at the
    // zero.
    const struct {
        std::string utf8;
        CFString utf16;
    } cases[] = {
        {"", u""},
        {"plain ASCII", u"plain ASCII"},
        {"\xC3\xA9t\xC3\xA9", u"\u00e9t\u00e9"},
        {"\xE2\x82\xAC 5", u"\u20ac 5"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {std::string("nul\0inside", 10), CFString(u"nul\0inside", 10)},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\uFFFF\U0010FFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CreateCFString(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(CFStringToStdString(c.utf16), c.utf8) << c.utf8;
        // The units come back without a closing zero: they must match the expected text in length
        // too.
        const std::vector<std::uint16_t> units = StdStringToUTF16(c.utf8);
        EXPECT_EQ(CFString(units.begin(), units.end()), c.utf16);
    }
    EXPECT_TRUE(StdStringToUTF16("").empty());
}

TEST(TextConversions, InvalidUtf8ThrowsTheExactText)
{
    const std::string cases[] = {
        "\xFF",              // never a UTF-8 byte
        "abc\x80",           // lone continuation byte
        "\xC3",              // truncated sequence
        "\xE2\x82",          // truncated three-byte sequence
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong
        "\xED\xA0\x80",      // encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "ok\xC3\x28",        // bad continuation
    };
    // Both conversions from UTF-8 report the same text, also where valid characters come before
    // the bad byte.
    for (const std::string& text : cases) {
        EXPECT_EQ(ThrownText([&] { CreateCFString(text); }), "Unable to convert std::string to CFString.");
        EXPECT_EQ(ThrownText([&] { StdStringToUTF16(text); }), "Unable to convert std::string to CFString.");
    }
}

TEST(TextConversions, UnpairedSurrogatesAreRefusedNotCut)
{
    // A high half alone, a low half without a high one, and a high half followed by a letter. The
    // good characters around them must not be returned as a shortened result.
    const CFString cases[] = {
        CFString(1, char16_t(0xD800)),
        CFString(u"ab") + char16_t(0xDC00),
        CFString(u"x") + char16_t(0xD83D) + u"y",
    };
    for (const CFString& text : cases) {
        EXPECT_EQ(ThrownText([&] { CFStringToStdString(text); }),
                  "Unable to get length of CFStringRef in conversion to std::string");
    }
}

TEST(TextConversions, CaseInsensitiveEquality)
{
    EXPECT_TRUE(CFStringEqualsIgnoringCase(u"Users/ABC", u"users/abc"));
    // Case folding is not limited to ASCII: U+00C4 and U+00E4 count as equal.
    EXPECT_TRUE(CFStringEqualsIgnoringCase(u"\u00c4PFEL", u"\u00e4pfel"));
    EXPECT_FALSE(CFStringEqualsIgnoringCase(u"abc", u"abcd"));
    EXPECT_FALSE(CFStringEqualsIgnoringCase(u"abc", u"abd"));
    EXPECT_TRUE(CFStringEqualsIgnoringCase(u"", u""));
}

TEST(TextConversions, ColonsBecomeSlashes)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a:b:c", "a/b/c"},
        {"", ""},
        {"::", "//"},
        {"no colon", "no colon"},
    };
    for (const auto& c : cases) {
        // Old text in the target shows that it is replaced even when the input is empty.
        std::string out = "stale";
        EXPECT_TRUE(ReplaceColonsWithSlashes(c.in, out));
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
