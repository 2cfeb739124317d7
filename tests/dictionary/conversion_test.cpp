// Conversion between 8-bit text and UTF-16, and the languages and encodings
// that the platform layer derives from the environment.

#include "DictionaryTestSupport.h"

#include "compat/PreferredLanguages.h"
#include "compat/TextEncoding.h"

using namespace dicttest;
using namespace quarry;

namespace {

// The conversion calls take their selector by address, so both values need to be named objects. A
// call that leaves the selector out uses the encoding of the user's language, as the tests further
// down show.
const uint32_t kUtf8 = 1;
const uint32_t kApplication = 0;

// Runs the callable and returns the status of the KTErrException it throws. 0 stands for "nothing
// thrown", so a test that expects an error code also fails when the call succeeds. An exception of
// another type passes through to the test framework.
template <typename F>
int32_t statusOf(F&& f)
{
    try {
        f();
    } catch (const KTErrException& e) {
        return e.status();
    }
    return 0;
}

}  // namespace

TEST(Conversion, Utf8MeasuresAndConverts)
{
    // The count is in UTF-16 units, not bytes: C3 A9 is the single character U+00E9.
    EXPECT_EQ(measureTextAsUnicode("\xc3\xa9", 2, &kUtf8), 1u);
    EXPECT_EQ(measureTextAsUnicode("a\xf0\x9f\x98\x80", 5, &kUtf8), 3u);  // a surrogate pair
    const auto value = makeUnicodeValue("\xc3\xa9t\xc3\xa9", 5, &kUtf8);
    EXPECT_EQ(std::u16string(value.text()), u"\u00e9t\u00e9");
    // size() counts bytes without a terminator: 3 units of 2 bytes give 6.
    EXPECT_EQ(value->size(), 6u);
}

TEST(Conversion, EmptyInput)
{
    // The cast is needed because the braced list must have one element type; a bare nullptr has a
    // type of its own and would not compile.
    for (const uint32_t* selector : {&kUtf8, &kApplication, static_cast<const uint32_t*>(nullptr)}) {
        EXPECT_EQ(measureTextAsUnicode("", 0, selector), 0u);
        EXPECT_EQ(makeUnicodeValue("", 0, selector).length(), 0u);
        // Starts at a value that no empty conversion gives, so the check shows that the count is
        // written even when there is nothing to convert.
        uint32_t written = 99;
        EXPECT_EQ(unicodeToText(u"", 0, nullptr, 0, &written, selector), 0);
        EXPECT_EQ(written, 0u);
    }
}

TEST(Conversion, Utf8LongerThanTheBufferAnswersPARMUntilTheBufferGrows)
{
    const std::string text(300, 'x');
    UnicodeBuffer buffer;
    // The capacity and the array are set by hand here and must agree, because the conversion
    // relies on the capacity to know how much it may write.
    buffer.capacity = 256;
    buffer.units = std::make_unique<char16_t[]>(256);
    // With the UTF-8 selector a destination that is too small answers kErrPARM. The application
    // encoding answers kErrBUFF for the same condition, as ErrorsBecomeKTErrExceptions shows, so
    // code that grows a buffer has to know both codes.
    EXPECT_EQ(textToUnicode(reinterpret_cast<const uint8_t*>(text.data()), 300, buffer.units.get(), 256, &kUtf8),
              kErrPARM);
    convertTextToUnicode(text.data(), 300, buffer, &kUtf8);
    // Growth adds half of the old capacity: 256 + 128 = 384, which already holds the 300 units.
    EXPECT_EQ(buffer.capacity, 384u);
    EXPECT_EQ(buffer.length, 300u);
    EXPECT_EQ(std::u16string(buffer.units.get(), 300), std::u16string(300, u'x'));
}

TEST(Conversion, BufferGrowsFromEveryCapacity)
{
    // The small starts are the edge cases of growing by half. In whole numbers 0 + 0 stays 0 and 1
    // + 0 stays 1, so growth by half alone would never end for them.
    for (uint32_t start : {0u, 1u, 2u, 7u}) {
        SCOPED_TRACE(start);
        UnicodeBuffer buffer;
        buffer.capacity = start;
        // For a start of 0 the pointer stays null, so this also covers a buffer that was never
        // allocated.
        if (start)
            buffer.units = std::make_unique<char16_t[]>(start);
        convertTextToUnicode("abcdefghij", 10, buffer, &kUtf8);
        EXPECT_GE(buffer.capacity, 10u);
        EXPECT_EQ(std::u16string(buffer.units.get(), buffer.length), u"abcdefghij");
    }
}

TEST(Conversion, ApplicationEncodingFollowsTheLanguage)
{
    struct Case {
        const char* language;
        std::string text;
        std::u16string units;
    };
    // Byte and unit counts differ by row. In the zh_CN row D6 D0 is a two-byte character and 81 30
    // 81 30 a four-byte one, so 6 bytes become 2 units.
    const Case cases[] = {
        {"en_US", "caf\x8e \xa5", u"caf\u00e9 \u2022"},
        {"ja_JP", "\x93\xfa\x96\x7b", u"\u65e5\u672c"},
        {"ko", "\xc7\xd1", u"\ud55c"},
        {"zh-Hant", "\xa4\xa4", u"\u4e2d"},
        {"zh_CN", "\xd6\xd0\x81\x30\x81\x30", u"\u4e2d\u0080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The calls below pass no selector, so the language must be set before the first of them
        // and stay set until the way back is done.
        EnvGuard language("LANGUAGE", c.language);
        const auto n = static_cast<uint32_t>(c.text.size());
        EXPECT_EQ(measureTextAsUnicode(c.text.data(), n), c.units.size());
        EXPECT_EQ(std::u16string(makeUnicodeValue(c.text.data(), n).text()), c.units);
        // And back.
        const auto units = static_cast<uint32_t>(c.units.size());
        const uint32_t size = measureUnicodeAsText(c.units.data(), units);
        // The measured size includes the final zero byte: the 2 bytes of the Korean row measure as
        // 3. The string comparison below depends on that terminator.
        EXPECT_EQ(size, n + 1);
        std::vector<char> bytes(size);
        convertUnicodeToText(c.units.data(), units, bytes.data(), size);
        EXPECT_EQ(std::string(bytes.data()), c.text);
    }
}

TEST(Conversion, UnmappableCharactersTakeTheFallback)
{
    EnvGuard language("LANGUAGE", "ja");
    // The literal is in two pieces because a hex escape takes every hex digit that follows, and
    // "b" is one. CP932 has no character for 80 or FD, so each becomes U+FFFD.
    EXPECT_EQ(std::u16string(makeUnicodeValue("a\x80\xfd"
                                              "b",
                                              4)
                                 .text()),
              u"a\ufffd\ufffdb");
    EXPECT_EQ(std::u16string(makeUnicodeValue("a\x82", 2).text()), u"a\ufffd");  // cut in the middle
    EnvGuard roman("LANGUAGE", "de");
    const std::u16string text = u"A\u4e00\U0001F600B";
    const auto n = static_cast<uint32_t>(text.size());
    const uint32_t size = measureUnicodeAsText(text.data(), n);
    // The 5 units are A, one ideograph, a surrogate pair and B. The pair counts as one character
    // and gives one '?', so the text is 4 bytes plus the terminator. This is an ASSERT because the
    // size is used for the buffer.
    ASSERT_EQ(size, 5u);
    std::vector<char> bytes(size);
    convertUnicodeToText(text.data(), n, bytes.data(), size);
    EXPECT_EQ(std::string(bytes.data()), "A??B");
}

TEST(Conversion, UnicodeToUtf8)
{
    const std::u16string text = {u'\u00e9', char16_t(0xD800), u'x'};  // a lone surrogate becomes '?'
    uint32_t size = 0;
    EXPECT_EQ(unicodeToTextLength(text.data(), 3, &size, &kUtf8), 0);
    // 2 bytes for U+00E9, 1 for '?', 1 for 'x' and 1 for the terminator.
    EXPECT_EQ(size, 5u);
    char bytes[5];
    convertUnicodeToText(text.data(), 3, bytes, sizeof bytes, &kUtf8);
    EXPECT_EQ(std::string(bytes), "\xc3\xa9?x");
    // A short buffer takes whole characters only.
    char two[2];
    // One of the two bytes is kept for the terminator and the first character needs two, so the
    // result is empty. No exception is thrown for this cut.
    convertUnicodeToText(text.data(), 3, two, sizeof two, &kUtf8);
    EXPECT_EQ(std::string(two), "");
}

TEST(Conversion, ErrorsBecomeKTErrExceptions)
{
    EXPECT_EQ(statusOf([] { convertUnicodeToText(u"x", 1, nullptr, 10, &kUtf8); }), kErrBUFF);
    char one[1];
    EXPECT_EQ(statusOf([&] { convertUnicodeToText(u"x", 1, one, 0, &kUtf8); }), kErrBUFF);
    EnvGuard language("LANGUAGE", "en");
    char small[3];
    // In the application encoding a short buffer is an error rather than a cut: "long" needs 5
    // bytes and there are 3.
    EXPECT_EQ(statusOf([&] { convertUnicodeToText(u"long", 4, small, sizeof small); }), kErrBUFF);
    char16_t units[2];
    EXPECT_EQ(textToUnicode(reinterpret_cast<const uint8_t*>("abc"), 3, units, 2, nullptr), kErrBUFF);
    EXPECT_EQ(textToUnicode(reinterpret_cast<const uint8_t*>("abc"), 3, nullptr, 0, nullptr), kErrBUFF);

    // The table is a global that every conversion goes through, so it has to be put back before
    // the next test runs. The checks in between are EXPECTs, which do not leave the function
    // early.
    const auto saved = conversionTable;
    conversionTable.textToUnicode = [](const uint8_t*, uint32_t, char16_t*, uint32_t, EncodingSelector) {
        return static_cast<int32_t>(-50);
    };
    conversionTable.unicodeToTextLength = [](const char16_t*, uint32_t, uint32_t*, EncodingSelector) {
        return kErrHuh;
    };
    // A status from the table reaches the exception unchanged, even one that has no named constant
    // here.
    EXPECT_EQ(statusOf([] { makeUnicodeValue("abc", 3, &kUtf8); }), -50);
    EXPECT_EQ(statusOf([] { measureUnicodeAsText(u"x", 1); }), kErrHuh);
    conversionTable = saved;
    KTErrException e(kErrBUFF);
    EXPECT_NE(std::string(e.what()).find("BUFF"), std::string::npos);
}

TEST(Conversion, EightBitLineThatFailsToConvertEndsTheLoad)
{
    const auto saved = conversionTable;
    conversionTable.textToUnicode = [](const uint8_t* bytes, uint32_t n, char16_t* units, uint32_t capacity,
                                       EncodingSelector) -> int32_t {
        // Only the second line fails. The length is tested first so that a shorter line is not
        // read past its end.
        if (n >= 5 && std::string(reinterpret_cast<const char*>(bytes), 5) == "$$$/B")
            return kErrHuh;
        for (uint32_t i = 0; i < n && i < capacity; ++i)
            units[i] = bytes[i];
        return 0;
    };
    conversionTable.textToUnicodeLength = [](const uint8_t*, uint32_t n, uint32_t* count, EncodingSelector) {
        *count = n;
        return static_cast<int32_t>(0);
    };
    Dictionary d;
    // The load stops at the failing line: /A is already stored and stays usable, while /C is never
    // reached and answers its default.
    EXPECT_EQ(statusOf([&] { loadInto(d, "$$$/A=first line\n$$$/B=second\n$$$/C=third\n"); }), kErrHuh);
    conversionTable = saved;
    EXPECT_EQ(look(d, "$$$/A=x"), u"first line");
    EXPECT_EQ(look(d, "$$$/C=x"), u"x");
}

TEST(PreferredLanguages, FromTheEnvironment)
{
    struct Case {
        const char *language, *lcAll, *lcMessages, *lang;
        std::vector<std::string> expected;
    };
    // LANGUAGE is a list whose repeats are dropped, and LANG is added after it. LC_ALL outranks
    // LC_MESSAGES, which outranks LANG, and an empty variable counts as unset. Encoding and
    // modifier suffixes are cut off, and C and POSIX name no language.
    const Case cases[] = {
        {"fr_CA:de:fr_CA", nullptr, nullptr, "en_US.UTF-8", {"fr_CA", "de", "en_US"}},
        {nullptr, "ja_JP.eucJP", "de_DE", "fr_FR", {"ja_JP"}},
        {nullptr, "", "sr_RS@latin", "fr_FR", {"sr_RS"}},
        {"", nullptr, nullptr, "pt_BR.UTF-8", {"pt_BR"}},
        {nullptr, nullptr, nullptr, "C.UTF-8", {}},
        {"::", nullptr, nullptr, "POSIX", {}},
        {nullptr, nullptr, nullptr, nullptr, {}},
    };
    for (const auto& c : cases) {
        // All four variables are controlled for each row, so that the settings of the machine
        // running the tests cannot add a language.
        EnvGuard a("LANGUAGE", c.language), b("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages), l("LANG", c.lang);
        EXPECT_EQ(compat::preferredLanguages(), c.expected) << (c.language ? c.language : "-");
    }
}

TEST(PreferredLanguages, EncodingOfEachLanguage)
{
    struct Case {
        const char* language;
        const char* encoding;
    };
    // The language code is matched whole and without regard to case: "jam" is not "ja". Chinese
    // splits by region or script, with TW, HK and Hant on BIG5 and the others on GB18030. A
    // language with no rule, even Russian, gets MACINTOSH.
    const Case cases[] = {
        {"en", "MACINTOSH"},    {"de_DE", "MACINTOSH"}, {"ru_RU", "MACINTOSH"}, {"ja", "CP932"},   {"ja_JP", "CP932"},
        {"JA-jp", "CP932"},     {"jam", "MACINTOSH"},   {"ko_KR", "CP949"},     {"zh", "GB18030"}, {"zh_CN", "GB18030"},
        {"zh-Hans", "GB18030"}, {"zh_TW", "BIG5"},      {"zh-Hant", "BIG5"},    {"zh_HK", "BIG5"}, {"zh-hk", "BIG5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compat::textEncodingForLanguage(c.language).iconvName, c.encoding) << c.language;
    EnvGuard a("LANGUAGE", nullptr), b("LC_ALL", nullptr), m("LC_MESSAGES", nullptr), l("LANG", nullptr);
    EXPECT_EQ(compat::applicationTextEncoding().iconvName, "MACINTOSH");
    // The encoding follows the language alone; the ".UTF-8" in the variable has no influence.
    EnvGuard k("LANG", "ko_KR.UTF-8");
    EXPECT_EQ(compat::applicationTextEncoding().iconvName, "CP949");
}

TEST(PreferredLanguages, MissingConverterIsReported)
{
    // At this level a failure comes back as a status in the result and is not thrown.
    auto r = compat::convertTextToUtf16(compat::TextEncoding{"NO-SUCH-ENCODING"}, "a", 1, nullptr, 0);
    EXPECT_EQ(r.status, compat::ConversionStatus::cannotOpen);
}
