/*
 * Checks digests, Base64, number and text conversions, version parsing and property tokens, mostly
 * by running tables of inputs through one call. Output variables often start with a value that the
 * expected result differs from, which tells a written result from an untouched one. Where fixed
 * vectors are not enough, random bytes go to a temporary file and the md5sum and base64 commands
 * supply the second opinion, so both must be installed. The generators have fixed seeds, so a
 * failure can be repeated with the same bytes. The token tests point ZCOMPAT_ROOT at a temporary
 * folder to get predictable paths.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "setup/platform/Conversions.h"

namespace {

std::string Hex(const unsigned char digest[16])
{
    std::string text;
    char pair[3];
    for (int i = 0; i < 16; ++i) {
        // The zero padding keeps two digits for small bytes, 10 becoming "0a"; without it the text
        // would be shorter than 32 characters. The third char of the buffer is for the terminator.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

// Output of a command line of our own (no outside input in it).
std::string CommandOutput(const std::string& command)
{
    // Stays empty if the pipe cannot be opened, and the command's exit status is dropped, so
    // callers have to check the text they get.
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    pclose(pipe);
    return output;
}

// Owns a new folder and deletes it with its contents at the end of its scope. Do not copy it,
// since both objects would then remove the same folder.
class TempFolder {
public:
    TempFolder()
    {
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X characters.
        char pattern[] = "/tmp/conversions-XXXXXX";
        const char* made = mkdtemp(pattern);
        // On failure the path stays empty. Tests must check that before building file names from
        // it, or they would write to the root folder.
        if (made != nullptr)
            m_path = made;
    }
    ~TempFolder()
    {
        if (!m_path.empty()) {
            // With an error code remove_all reports failures instead of throwing, which matters in
            // a destructor.
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Takes the generator by reference, so successive calls continue one sequence and the bytes for a
// size depend on the sizes drawn before it.
std::string RandomBytes(std::mt19937& random, size_t size)
{
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xff);
    return bytes;
}

}  // namespace

// RFC 1321, appendix A.5.
TEST(Md5, Rfc1321TestSuite)
{
    struct Case {
        const char* input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        const std::string input = c.input;
        unsigned char digest[16];
        ComputeMd5(digest, reinterpret_cast<const unsigned char*>(input.data()), static_cast<unsigned>(input.size()));
        EXPECT_EQ(Hex(digest), c.digest) << '"' << input << '"';

        std::string hex = "stale";
        Md5Hex(hex, input.begin(), input.end());
        // The two functions differ for empty input: ComputeMd5 gives the digest of no bytes, while
        // Md5Hex clears the text and leaves it empty.
        EXPECT_EQ(hex, input.empty() ? std::string() : std::string(c.digest)) << '"' << input << '"';
    }
}

// Lengths around the 56- and 64-byte padding boundaries, against md5sum.
TEST(Md5, MatchesCoreutilsAcrossBlockBoundaries)
{
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    std::mt19937 random(1321);
    // Padding adds one marker byte and an 8-byte length. So 55 bytes fill one block exactly (55 +
    // 1 + 8 = 64) and 56 need a second; 119 and 120 are the same edge one block later.
    for (size_t size : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 100000u}) {
        const std::string bytes = RandomBytes(random, size);
        const std::string file = folder.Path() + "/data";
        // The temporary stream is closed at the end of this statement, so the data is on file
        // before the command reads it.
        std::ofstream(file, std::ios::binary) << bytes;
        // md5sum prints the 32 digits first and the file name after them.
        const std::string expected = CommandOutput("md5sum '" + file + "'").substr(0, 32);
        ASSERT_EQ(expected.size(), 32u);

        // Bytes held as unsigned char in a vector show that Md5Hex is not tied to string
        // iterators.
        std::vector<unsigned char> asVector(bytes.begin(), bytes.end());
        std::string hex;
        Md5Hex(hex, asVector.begin(), asVector.end());
        EXPECT_EQ(hex, expected) << size << " bytes";
    }
}

namespace {

// Returns whatever was decoded even when ok is false, so that the table can check the bytes kept
// from before an error.
std::string Decode(const std::string& text, bool& ok)
{
    std::vector<unsigned char> out;
    DecodeBase64(text.data(), text.data() + text.size(), out, ok);
    return std::string(out.begin(), out.end());
}

}  // namespace

TEST(Base64, DecodesTableOfCases)
{
    struct Case {
        const char* text;
        const char* decoded;
        bool ok;
    };
    // In the "Zg==" row Z stands for 25 and g for 32, so the one byte is 25 * 4 + 32 / 16 = 102,
    // the letter f.
    const Case cases[] = {
        // RFC 4648 test vectors.
        {"", "", true},
        {"Zg==", "f", true},
        {"Zm8=", "fo", true},
        {"Zm9v", "foo", true},
        {"Zm9vYg==", "foob", true},
        {"Zm9vYmE=", "fooba", true},
        {"Zm9vYmFy", "foobar", true},
        // Line ends and blanks are skipped.
        {"Zm9v\r\nYmFy\n", "foobar", true},
        {" Zm 9v ", "foo", true},
        // Groups after a padded group are decoded as well.
        {"Zm8=Zg==", "fof", true},
        // Two alphabet characters and two "=" give one byte.
        {"YQ==", "a", true},
        // Ends inside a group: what was decoded before stays.
        {"Zm9vZg", "foo", false},
        {"Zm9vZ", "foo", false},
        // A group that starts with "=", or has "=" second.
        {"=Zm9", "", false},
        {"Z=m9", "", false},
        // "=" third must be followed by "=".
        {"Zm=v", "", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a decoder that never sets it fails in
        // every row.
        bool ok = !c.ok;
        EXPECT_EQ(Decode(c.text, ok), c.decoded) << '"' << c.text << '"';
        EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
    }
}

TEST(Base64, AppendsToExistingBytesAndReturnsThem)
{
    std::vector<unsigned char> out = {'>'};
    bool ok = false;
    const std::string text = "Zm9v";
    std::vector<unsigned char>& result = DecodeBase64(text.data(), text.data() + text.size(), out, ok);
    // Compares addresses: the result must be the caller's own vector and not a copy.
    EXPECT_EQ(&result, &out);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), ">foo");
}

// Random binary data encoded by coreutils (lines of 76 characters) decodes
// back to the original bytes.
TEST(Base64, DecodesCoreutilsOutput)
{
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    std::mt19937 random(4648);
    // Sizes 1, 2 and 3 end with two, one and no "=". 57 bytes make exactly 76 characters, one full
    // line, and 58 start a second.
    for (size_t size : {1u, 2u, 3u, 56u, 57u, 58u, 1000u, 65536u}) {
        const std::string bytes = RandomBytes(random, size);
        const std::string file = folder.Path() + "/data";
        std::ofstream(file, std::ios::binary) << bytes;
        const std::string encoded = CommandOutput("base64 -w 76 '" + file + "'");
        ASSERT_FALSE(encoded.empty());
        // Base64 output ends with a line end anyway, so several lines means that the first one
        // found is not the last character.
        if (size > 57) {
            ASSERT_NE(encoded.find('\n'), encoded.size() - 1) << "expected several lines";
        }

        bool ok = false;
        EXPECT_EQ(Decode(encoded, ok), bytes) << size << " bytes";
        EXPECT_TRUE(ok);
    }
}

TEST(LexicalConvert, TextToInt)
{
    struct Case {
        const char* text;
        bool ok;
        int value;  // what `out` holds afterwards; it starts at -7
    };
    // Success requires the whole text to be used up. Leading blanks are skipped, but a trailing
    // one counts as left over, so a false result does not promise that the variable kept its old
    // value.
    const Case cases[] = {
        {"42", true, 42}, {" 42", true, 42},          {"-17", true, -17},
        {"+5", true, 5},  {"42 ", false, 42},          // stored, but something is left over
        {"4x", false, 4}, {"x4", false, -7},           // no number: untouched
        {"", false, -7},  {"99999999999", false, -7},  // out of range: untouched
    };
    for (const Case& c : cases) {
        int out = -7;
        EXPECT_EQ(LexicalConvert(std::string(c.text), out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.value) << '"' << c.text << '"';
    }
}

TEST(LexicalConvert, TextToUnsignedLong)
{
    struct Case {
        const char* text;
        bool ok;
        unsigned long value;
    };
    // The limits in these rows hold where unsigned long has 64 bits.
    const Case cases[] = {
        {"7", true, 7},
        {"18446744073709551615", true, ULONG_MAX},
        {"18446744073709551616", false, 99},
        // A negative text is not wrapped around to a huge value.
        {"-1", false, 99},
        {" -1", false, 99},
        {"7 ", false, 7},
    };
    for (const Case& c : cases) {
        unsigned long out = 99;
        EXPECT_EQ(LexicalConvert(std::string(c.text), out), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(out, c.value) << '"' << c.text << '"';
    }
}

TEST(LexicalConvert, TextToBoolTakesOnlyDigits)
{
    // The same variable serves both calls, so "1" has to turn false into true and "0" has to turn
    // it back.
    bool out = false;
    EXPECT_TRUE(LexicalConvert(std::string("1"), out));
    EXPECT_TRUE(out);
    EXPECT_TRUE(LexicalConvert(std::string("0"), out));
    EXPECT_FALSE(out);
    for (const char* text : {"true", "false", "2", "", "1 "}) {
        bool untouched = true;
        EXPECT_FALSE(LexicalConvert(std::string(text), untouched)) << '"' << text << '"';
    }
}

TEST(LexicalConvert, NumbersToText)
{
    // Reused without clearing, to show that each conversion replaces the text and does not append
    // to it.
    std::string text = "stale";
    EXPECT_TRUE(LexicalConvert(-5, text));
    EXPECT_EQ(text, "-5");
    EXPECT_TRUE(LexicalConvert(ULONG_MAX, text));
    EXPECT_EQ(text, "18446744073709551615");
    EXPECT_TRUE(LexicalConvert(0ul, text));
    EXPECT_EQ(text, "0");
}

TEST(StringFunctions, NumberTexts)
{
    EXPECT_EQ(IntToString(0), "0");
    EXPECT_EQ(IntToString(-42), "-42");
    // The smallest int has no positive counterpart, so code that negates first and prints the
    // digits afterwards would overflow here.
    EXPECT_EQ(IntToString(INT_MIN), "-2147483648");
    EXPECT_EQ(LongToString(LONG_MAX), "9223372036854775807");
    EXPECT_EQ(LongToString(-1), "-1");
}

TEST(StringFunctions, FormatStringCutsAt4095)
{
    // 2.25 is exact in binary and lies halfway, so one decimal rounds to the even digit, 2.2, and
    // zeros fill it up to width 5.
    EXPECT_EQ(FormatString("%s-%d-%05.1f", "a", 3, 2.25), "a-3-002.2");
    const std::string longText(5000, 'q');
    const std::string formatted = FormatString("<%s>", longText.c_str());
    // The full text would have 5000 + 2 characters; the cut drops the end, including the closing
    // ">".
    EXPECT_EQ(formatted.size(), 4095u);
    EXPECT_EQ(formatted.substr(0, 2), "<q");
    EXPECT_EQ(FormatString("%s", ""), "");
}

TEST(StringFunctions, LookupValue)
{
    // Names are matched with their case. The empty value is there because only the return value
    // tells it apart from a missing key.
    const std::map<std::string, std::string> map = {{"Key", "value"}, {"empty", ""}};
    std::string out = "untouched";
    EXPECT_FALSE(LookupValue(map, "key", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(LookupValue(map, "empty", out));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(LookupValue(map, "Key", out));
    EXPECT_EQ(out, "value");
}

TEST(StringFunctions, SplitString)
{
    struct Case {
        const char* text;
        const char* delimiter;
        std::vector<std::string> pieces;
    };
    // A text with n delimiters gives n + 1 pieces, so "a,,b," gives four, but an empty text gives
    // none. Matches are taken from the left without overlap: "a:::b" splits at the first two
    // colons and the third stays with the b. An empty delimiter leaves the text whole.
    const Case cases[] = {
        {"a,,b,", ",", {"a", "", "b", ""}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {",", ",", {"", ""}},
        {"a::b:c", "::", {"a", "b:c"}},
        {"a:::b", "::", {"a", ":b"}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out = {"stale"};
        SplitString(out, c.text, c.delimiter);
        EXPECT_EQ(out, c.pieces) << '"' << c.text << "\" at \"" << c.delimiter << '"';
    }
}

TEST(ParseVersionNumber, Table)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t parts[4];
    };
    // Parts that are missing or do not begin with a number read as 0, text after the digits is
    // dropped ("9b" gives 9), a comma separates like a dot, and parts beyond the fourth are
    // ignored. A number too large for 32 bits becomes the largest value.
    const Case cases[] = {
        {"", false, {0, 0, 0, 0}},
        {"5", true, {5, 0, 0, 0}},
        {"1.2.3.4", true, {1, 2, 3, 4}},
        {"1.2.3.4.5", true, {1, 2, 3, 4}},
        {"10.20,30", true, {10, 20, 30, 0}},
        // The second "." is taken into the second part, which reads as 0.
        {"1..2", true, {1, 0, 0, 0}},
        {"1.2.", true, {1, 2, 0, 0}},
        {" 7.x8.9b", true, {7, 0, 9, 0}},
        {"0.0.76.0", true, {0, 0, 76, 0}},
        {"-3.4", true, {-3, 4, 0, 0}},
        {"99999999999.1", true, {INT32_MAX, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        // Filled with nines so that the expected zeros prove all four parts were written, even
        // when the call returns false.
        int32_t parts[4] = {9, 9, 9, 9};
        EXPECT_EQ(ParseVersionNumber(c.text, parts), c.ok) << '"' << c.text << '"';
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(parts[i], c.parts[i]) << '"' << c.text << "\" part " << i;
    }
}

// Folder tokens resolve under a private root folder.
class PropertyTokens : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running, so no token is expanded
        // against an empty root.
        ASSERT_FALSE(m_root.Path().empty());
        setenv("ZCOMPAT_ROOT", m_root.Path().c_str(), 1);
    }
    // Runs before m_root is destroyed, so the variable never names a folder that is already gone.
    void TearDown() override { unsetenv("ZCOMPAT_ROOT"); }

    // Takes the text by value because ExpandPropertyTokens changes it in place.
    std::string Expand(const std::map<std::string, std::string>& properties, std::string text)
    {
        ExpandPropertyTokens(properties, text);
        return text;
    }

    TempFolder m_root;
};

TEST_F(PropertyTokens, ExpandsPropertiesAndFolders)
{
    const std::map<std::string, std::string> properties = {{"A", "1"},         {"B", "2"},
                                                           {"Empty", ""},      {"Nested", "x[B]"},
                                                           {"Leading", "[B]"}, {"INSTALLDIR", "[ProgramFiles]/Suite"}};
    const std::string applications = m_root.Path() + "/Applications";
    struct Case {
        std::string text;
        std::string expanded;
    };
    // After a replacement the search goes on one character past the start of the inserted value.
    // "[Nested]" becomes "x[B]", the search resumes at "[B]" and gives "x2". "[Leading]" becomes
    // "[B]", whose bracket is already passed, so it stays. An empty value inserts nothing to step
    // over, so the search must resume at the same place.
    const Case cases[] = {
        {"[A]/x[", "1/x["},
        {"[A][B]", "12"},
        // An empty value must not make the next token be skipped.
        {"[Empty][B]", "2"},
        {"[Empty][Empty][A]", "1"},
        {"[Nope]/x", "[Nope]/x"},
        {"[a]", "[a]"},
        {"pre[A]mid[Nope][B]post", "pre1mid[Nope]2post"},
        {"[x [A]", "[x 1"},
        {"[ProgramFiles]/App", applications + "/App"},
        // Tokens inside a value are expanded after its first character.
        {"[Nested]", "x2"},
        {"[Leading]", "[B]"},
        {"[INSTALLDIR]", "[ProgramFiles]/Suite"},
        {"no tokens", "no tokens"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Expand(properties, c.text), c.expanded) << '"' << c.text << '"';
}

TEST_F(PropertyTokens, PropertyWinsOverFolderToken)
{
    // Properties are looked up before folders, so a caller can redirect a known folder token by
    // defining a property with its name.
    EXPECT_EQ(Expand({{"ProgramFiles", "/opt"}}, "[ProgramFiles]/App"), "/opt/App");
    EXPECT_EQ(Expand({}, "[VelmoCommon]"), m_root.Path() + "/Library/Application Support/Velmo");
}

TEST_F(PropertyTokens, BracketKeysAndLongRunsOfOpenBrackets)
{
    // A property whose name holds "[" is still found.
    EXPECT_EQ(Expand({{"a[b", "X"}, {"B", "2"}}, "[[a[b][B]"), "[X2");
    // Here no bracket before "a[b]" starts a known name, so that part stays as it is while the
    // search still goes on to "[B]".
    EXPECT_EQ(Expand({{"B", "2"}}, "[[a[b][B]"), "[[a[b]2");

    // Texts with a megabyte of "[" take linear time: without a "]" after
    // them nothing more can be replaced, and one "]" at the end is found once.
    const std::map<std::string, std::string> properties = {{"A", "1"}};
    // About a million brackets. Scanning to the end from each one would take some 5 * 10^11 steps,
    // far beyond the time limit below.
    const std::string opens(1 << 20, '[');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Expand(properties, "[A]" + opens), "1" + opens);
    EXPECT_EQ(Expand(properties, opens + "]"), opens + "]");
    // The last bracket of the run pairs with "A]", which leaves one bracket fewer and then the
    // values of both tokens.
    EXPECT_EQ(Expand(properties, opens + "A][A]"), opens.substr(1) + "11");
    // One limit for all three calls together, on a clock that does not jump when the system time
    // is changed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(PropertyTokens, CycleOfTokensEnds)
{
    // "[Self]" becomes "x[Self]" and the search resumes at the same token, adding one x a round.
    // The other two take turns: "p[Pong]", then "pq[Ping]". Only a limit on the work can end this.
    const std::map<std::string, std::string> properties = {
        {"Self", "x[Self]"}, {"Ping", "p[Pong]"}, {"Pong", "q[Ping]"}};
    for (const char* text : {"[Self]", "[Ping]"}) {
        const std::string expanded = Expand(properties, text);
        // It stops with the token still in place, after a bounded growth.
        EXPECT_NE(expanded.find('['), std::string::npos) << text;
        // A loose bound, so the test does not fix the exact number of rounds.
        EXPECT_LT(expanded.size(), 10000u) << text;
    }
}
