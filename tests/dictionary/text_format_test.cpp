// Text dictionaries: UTF-16 of either byte order and 8-bit files, the line
// syntax, escapes and named characters, and the writer.

#include "DictionaryTestSupport.h"

#include "bootstrapper/dictionary/DictionaryText.h"

using namespace dicttest;
using quarry::Dictionary;

namespace {

// Decodes one value and copies the result into a string of its own, so that nothing depends on the
// temporary value after the return.
std::u16string decode(const std::u16string& text)
{
    return std::u16string(quarry::decodeValueText(text.data(), static_cast<uint32_t>(text.size())).text());
}

}  // namespace

TEST(TextDictionary, Utf16OfEitherByteOrder)
{
    // The euro sign is there for the byte order: both bytes of 20AC are nonzero and differ, so a
    // swap would give another character.
    const std::u16string text = u"$$$/Bootstrapper/RetryButton=&Retry\n$$$/Bootstrapper/Quit=Beenden \u00fc\u20ac\n";
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        Dictionary d;
        loadInto(d, utf16Bytes(text, big, true));
        EXPECT_EQ(look(d, "$$$/Bootstrapper/RetryButton=x"), u"&Retry");
        EXPECT_EQ(look(d, "$$$/Bootstrapper/Quit=x"), u"Beenden \u00fc\u20ac");
        EXPECT_EQ(d.format(), Dictionary::kTextFormat);
    }
}

TEST(TextDictionary, LineEndsOfEveryKindAndTheLastLineWithoutOne)
{
    struct Case {
        const char* name;
        std::u16string text;
    };
    // The three keys must come out the same for each kind of line end. CRLF must not leave a
    // carriage return in the value, blank lines add nothing, and the last line counts without an
    // end.
    const Case cases[] = {
        {"LF", u"$$$/A=1\n$$$/B=2\n$$$/C=3\n"},
        {"CRLF", u"$$$/A=1\r\n$$$/B=2\r\n$$$/C=3\r\n"},
        {"CR, no final end", u"$$$/A=1\r$$$/B=2\r$$$/C=3"},
        {"blank lines, no final end", u"\n\n$$$/A=1\n\n$$$/B=2\n$$$/C=3"},
        {"line and paragraph separators", u"$$$/A=1\u2028$$$/B=2\u2029$$$/C=3"},
    };
    for (const auto& c : cases) {
        // Blank lines in front keep every file longer than the binary magic.
        const std::u16string text = std::u16string(24, u'\n') + c.text;
        // U+2028 and U+2029 do not fit in one byte, so that row has no 8-bit form.
        const bool eightBit = text.find(u'\u2028') == std::u16string::npos;
        // Form 0 is little-endian, 1 is big-endian and 2 is one byte per character.
        for (int form = 0; form < (eightBit ? 3 : 2); ++form) {
            SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(form));
            std::string bytes;
            if (form < 2) {
                bytes = utf16Bytes(text, form == 1, true);
            } else {
                for (char16_t u : text)
                    bytes += static_cast<char>(u);
            }
            Dictionary d;
            loadInto(d, bytes);
            EXPECT_EQ(look(d, "$$$/A=x"), u"1");
            EXPECT_EQ(look(d, "$$$/B=x"), u"2");
            EXPECT_EQ(look(d, "$$$/C=x"), u"3");
        }
    }
}

TEST(TextDictionary, LaterLineForTheSameKeyWins)
{
    Dictionary d;
    // The line between the two shows that they need not be neighbours to replace each other.
    loadInto(d, utf16Bytes(u"$$$/Same=first\n$$$/Other=o\n$$$/Same=second\n", false, true));
    EXPECT_EQ(look(d, "$$$/Same"), u"second");
    EXPECT_EQ(look(d, "$$$/Other"), u"o");
}

TEST(TextDictionary, LineSyntax)
{
    struct Case {
        std::u16string line;
        std::string key;
        std::optional<std::u16string> value;  // none: the line is skipped
    };
    // If a line has a quote, the entry starts after it and ends at the next unescaped quote, or at
    // the end of the line if there is none; text outside is dropped. The key ends at the first
    // '='. One or two dollars make the line invalid.
    const Case cases[] = {
        {u"\"$$$/Q=a=b \\\"quoted\\\" c\" trailing text", "/Q", u"a=b \"quoted\" c"},
        {u"before \"$$$/Open=runs to the end", "/Open", u"runs to the end"},
        {u"$$$/NoValue", "/NoValue", u""},
        {u"/Plain=no dollars", "/Plain", u"no dollars"},
        {u"$$/Two=broken", "/Two", std::nullopt},
        {u"$/One=broken", "/One", std::nullopt},
        {u"$$$/Empty=", "/Empty", u""},
        {u"$$$/Eq==x=", "/Eq", u"=x="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Dictionary d;
        // The zero bytes make the short file longer than the binary magic. They add no line,
        // because a zero unit ends the text.
        loadInto(d, utf16Bytes(c.line + u"\n", false, true) + std::string(40, '\0'));
        // A found entry answers its value, even an empty one.
        EXPECT_EQ(look(d, "$$$" + c.key + "=-"), c.value.value_or(u"-"));
    }
}

TEST(TextDictionary, ZeroUnitEndsAUtf16File)
{
    Dictionary d;
    // The zero unit falls inside the value of /Cut. The part read so far is still stored as an
    // entry, while the rest of that line and everything after it is ignored.
    std::string bytes = utf16Bytes(u"$$$/Before=yes\n$$$/Cut=ab", false, true);
    // Two zero bytes make one UTF-16 zero. The second half is encoded without a byte order mark,
    // since it continues the same file.
    bytes += std::string(2, '\0') + utf16Bytes(u"cd\n$$$/After=no\n", false, false);
    loadInto(d, bytes);
    EXPECT_EQ(look(d, "$$$/Before=x"), u"yes");
    EXPECT_EQ(look(d, "$$$/Cut=x"), u"ab");
    EXPECT_EQ(look(d, "$$$/After=x"), u"x");
}

TEST(TextDictionary, TextShorterThanTheMagicGivesNoEntries)
{
    Dictionary d;
    // The syntax of these lines is valid, as a key needs no dollars. Only the length of the file
    // keeps them from being read.
    loadInto(d, "/A=1\n/B=2\n");  // 10 bytes
    EXPECT_EQ(look(d, "$$$/A=x"), u"x");
    Dictionary empty;
    loadInto(empty, "");
    EXPECT_EQ(look(empty, "$$$/A=x"), u"x");
}

TEST(TextDictionary, LongLinesGrowTheBuffers)
{
    const std::u16string value(5000, u'\u00e9');
    // The same three forms as above: UTF-16 in both byte orders, then 8-bit text, where each of
    // the 5000 characters is the single byte 8E.
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(form);
        std::string bytes;
        if (form < 2) {
            bytes = utf16Bytes(u"$$$/Long=" + value + u"\n$$$/Next=n", form == 1, true);
        } else {
            bytes = "$$$/Long=" + std::string(value.size(), '\x8e') + "\n$$$/Next=n";  // é in Mac OS Roman
        }
        // Matters only for the 8-bit form, which is decoded as Mac OS Roman for French.
        EnvGuard language("LANGUAGE", "fr_FR");
        Dictionary d;
        loadInto(d, bytes);
        EXPECT_EQ(look(d, "$$$/Long"), value);
        // The short line after the long one shows that reading goes on at the right place once a
        // buffer has grown.
        EXPECT_EQ(look(d, "$$$/Next"), u"n");
    }
}

TEST(TextDictionary, EightBitFilesUseTheApplicationEncoding)
{
    struct Case {
        const char* language;
        std::string bytes;
        std::u16string value;
    };
    // The first literal is split because the "e" after A7 would otherwise be read as part of the
    // hex escape.
    const Case cases[] = {
        {"de_DE",
         "Gr\x9a\xa7"
         "e \xdb",
         u"Gr\u00f6\u00dfe \u20ac"},                     // Mac OS Roman
        {"ja_JP", "\x82\xa0\x83\x41", u"\u3042\u30a2"},  // CP932
        {"ko_KR", "\xb0\xa1", u"\uac00"},                // CP949
        {"zh_TW", "\xa4\x40", u"\u4e00"},                // BIG5
        {"zh_CN", "\xd6\xd0", u"\u4e2d"},                // GB18030
        {"ja", "a\x80z", u"a\ufffdz"},                   // no mapping: the fallback character, no failure
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Must be set before the load, since the 8-bit lines are converted while they are read.
        EnvGuard language("LANGUAGE", c.language);
        Dictionary d;
        // The padding line makes even the shortest row longer than the binary magic. It is looked
        // up as well, to show that the converted line did not disturb its neighbour.
        loadInto(d, "$$$/Padding/Key=pad\r\n$$$/Eight=" + c.bytes + "\r\n");
        EXPECT_EQ(look(d, "$$$/Eight"), c.value);
        EXPECT_EQ(look(d, "$$$/Padding/Key"), u"pad");
    }
}

TEST(ValueText, Escapes)
{
    struct Case {
        std::u16string in, out;
    };
    // A backslash or caret takes the next unit with it, so a doubled one gives a single literal
    // and what follows is not read as an escape: \\n becomes a backslash and "n", and ^^T becomes
    // ^T. An unknown pair keeps both units, and a lone mark at the end stays.
    const Case cases[] = {
        {u"a\\nb", u"a\nb"},
        {u"a\\rb", u"a\rb"},
        {u"a\\tb", u"a\tb"},
        {u"a\\bb", u"a\bb"},
        {u"\\\"q\\\"", u"\"q\""},
        {u"\\x", u"\\x"},
        {u"\\\\n", u"\\n"},
        {u"end\\", u"end\\"},
        {u"^Q", u"\""},
        {u"^[x^]", u"\u201cx\u201d"},
        {u"^{x^}", u"\u2018x\u2019"},
        {u"^C^R^T", u"\u00a9\u00ae\u2122"},
        {u"^D^B^#", u"\u00b0\u2022\u2318"},
        {u"^!^I^S", u"\u00ac\u2206\u2211"},
        {u"^n^r", u"\n\r"},
        {u"^^T", u"^T"},
        {u"^x", u"^x"},
        {u"end^", u"end^"},
        {u"\\^Q", u"\\^Q"},  // an unknown escape keeps both its units
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

TEST(ValueText, NamedCharacters)
{
    struct Case {
        std::u16string in, out;
    };
    // The braces hold an exact name or one to four hex digits, with "U+" or "u" in front if
    // wanted: "e9" is U+00E9, while "12345" is too long and stays as written. An opening that does
    // not lead to a known name or number is copied as text, so in "#{#{amp}}" only the inner one
    // is replaced.
    const Case cases[] = {
        {u"a #{amp} b", u"a & b"},
        {u"#{lt}#{gt}#{quot}", u"<>\""},
        {u"#{endl}", u"\r"},
        {u"#{tab}#{cr}#{lf}", u"\t\r\n"},
        {u"#{nbsp}#{yuml}", u"\u00a0\u00ff"},
        {u"#{eacute}#{Eacute}", u"\u00e9\u00c9"},
        {u"#{euro}#{OElig}#{Dagger}", u"\u20ac\u0152\u2021"},
        {u"#{zwj}#{zwnj}", u"\u200d\u200c"},
        {u"#{U+00E9}", u"\u00e9"},
        {u"#{u00e9}", u"\u00e9"},
        {u"#{00E9}", u"\u00e9"},
        {u"#{e9}", u"\u00e9"},
        {u"#{U+}", u"#{U+}"},
        {u"#{0000E9}", u"#{0000E9}"},  // five digits or more: not replaced
        {u"#{12345}", u"#{12345}"},
        {u"#{unknown}", u"#{unknown}"},
        {u"#{AMP}", u"#{AMP}"},
        {u"#{ampx}", u"#{ampx}"},  // names are exact and case-sensitive
        {u"#{amp", u"#{amp"},
        {u"#{}", u"#{}"},
        {u"##{amp}", u"#&"},
        {u"#amp}", u"#amp}"},
        {u"#{a}", u"\n"},  // "a" is a hex digit
        {u"x#{", u"x#{"},
        {u"#{#{amp}}", u"#{&}"},
        {u"\\n#{amp}^T", u"\n&\u2122"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

TEST(ValueText, NamedCharacterAfterAnEscapeIsDecodedInTheSecondPass)
{
    // "#^{amp}" is not a named character; "^{" is an escape, so the result of
    // the first pass holds no "#{".
    EXPECT_EQ(decode(u"#^{amp}"), u"#\u2018amp}");
    // An escaped caret before "{" leaves "#{" for the second pass.
    EXPECT_EQ(decode(u"#{^^amp}"), u"#{^amp}");
}

TEST(TextWriter, WrittenEntriesReadBackUnchanged)
{
    // Each value holds something that the reader would change if the writer did not escape it,
    // such as quotes, line ends, carets, "#{" or a final backslash. The last value gives its
    // length, 7, because it contains a zero unit at which a plain string would stop.
    const std::vector<Entry> entries = {
        {"/Plain", u"Initializing Installer"},
        {"/Lines", u"one\ntwo\rthree"},
        {"/Quotes", u"say \"hi\" = ok"},
        {"/Escapes", u"back\\slash ^T caret \\n literal"},
        {"/Named", u"#{amp} stays #{"},
        {"/Wide", u"\u00e9\u20ac\u3042"},
        {"/Trailing", u"ends in a backslash\\"},
        {"/OnlyBackslash", u"\\"},
        {"$Dollar", u"a key that begins with a dollar"},
        {"/Separators", std::u16string(u"a\u2028b\u2029c\0d", 7)},
    };
    std::ostringstream out(std::ios::binary);
    // The writer adds no byte order mark, so the test writes one. Mark and entries are both in the
    // byte order of the machine, which is how the reader learns the order.
    const char16_t mark = 0xFEFF;
    out.write(reinterpret_cast<const char*>(&mark), 2);
    for (const auto& e : entries) {
        const auto value = quarry::ByteRunValueRef::fromUnits(e.value.data(), static_cast<uint32_t>(e.value.size()));
        quarry_private::DictionaryEntry(reinterpret_cast<const uint8_t*>(e.key.data()),
                                        static_cast<uint32_t>(e.key.size()), value)
            .write(out, false, nullptr);
    }
    Dictionary d;
    loadInto(d, out.str());
    // A lost entry would answer "missing". The key "$Dollar" gives a request with four dollars:
    // the first three are the prefix and the fourth belongs to the key.
    for (const auto& e : entries)
        EXPECT_EQ(look(d, "$$$" + e.key + "=missing"), e.value) << e.key;

    // The plain entry is written exactly as the text form has it.
    std::ostringstream one(std::ios::binary);
    const auto value = quarry::ByteRunValueRef::fromUnits(u"a\"b\nc", 5);
    quarry_private::DictionaryEntry(reinterpret_cast<const uint8_t*>("/K"), 2, value).write(one, false, nullptr);
    // The whole entry is quoted and ends in a line feed, with no "$$$" in front. Inside, the quote
    // becomes \" and the line feed becomes \n, so a value never breaks its line.
    const std::u16string expected = u"\"/K=a\\\"b\\nc\"\n";
    // Compared as bytes: 13 units make 26 bytes.
    EXPECT_EQ(one.str(), std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * 2));
}

TEST(TextWriter, RawFormWritesBytesOrConvertedText)
{
    const auto value = quarry::ByteRunValueRef::fromUnits(u"caf\u00e9", 4);
    quarry_private::DictionaryEntry entry(reinterpret_cast<const uint8_t*>("/K"), 2, value);
    std::ostringstream utf8(std::ios::binary);
    const uint32_t selectUtf8 = 1;
    // The raw form is the key's bytes followed directly by the value, without quotes, '=' or line
    // end. The selector decides how the value is converted.
    entry.write(utf8, true, &selectUtf8);
    EXPECT_EQ(utf8.str(), "/Kcaf\xc3\xa9");
    std::ostringstream raw(std::ios::binary);
    entry.write(raw, true, nullptr);
    // Without a selector the value's units are written as they lie in memory, 4 units in 8 bytes,
    // while the key keeps one byte per character.
    EXPECT_EQ(raw.str(), std::string("/K") + std::string(reinterpret_cast<const char*>(u"caf\u00e9"), 8));
    std::ostringstream key(std::ios::binary);
    entry.writeKey(key, true, nullptr);
    EXPECT_EQ(key.str(), "/K");
}

TEST(TextDictionary, StreamOfAFileThatIsNotOpenYieldsNothing)
{
    TempDir dir;
    // The directory is new and empty, so opening fails and the stream is already in a failed state
    // when load() gets it. The dictionary then behaves as one without entries, and no exception is
    // thrown.
    std::ifstream missing(dir.path() / "stringTable.tpkd", std::ios::binary);
    Dictionary d;
    d.load(missing);
    EXPECT_EQ(look(d, "$$$/Bootstrapper/InstallPackage=Initializing Installer"), u"Initializing Installer");
}
