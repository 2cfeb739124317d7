// Binary dictionaries ("TxtPack Binary Format" 1.0, 1.5, 2.x), written by the
// generator in DictionaryTestSupport.h, including damaged and crafted files.

#include "DictionaryTestSupport.h"

#include "bootstrapper/dictionary/FastArray.h"

#include <random>

using namespace dicttest;
using quarry::Dictionary;

namespace {

// The keys fall into five different buckets, in order 107 (k), 143 (QuitButton), 151 (Line), 618
// (InstallPackage) and 854 (RetryButton). Tests that patch the first or second bucket rely on
// there being at least two. The Line value has a line end and characters of two and three UTF-8
// bytes.
const std::vector<Entry> kEntries = {
    {"/Bootstrapper/RetryButton", u"&Wiederholen"},
    {"/Bootstrapper/QuitButton", u"Beenden"},
    {"/Bootstrapper/InstallPackage", u"Installationsprogramm wird initialisiert"},
    {"/Bootstrapper/Line", u"erste\nzweite \u00e9\u20ac"},
    {"k", u"v"},
};

// The text behind = is what a lookup returns for a missing key, so a lost entry shows up as
// "default" instead of its value.
void expectAllEntries(Dictionary& d, const std::vector<Entry>& entries = kEntries)
{
    for (const auto& e : entries)
        EXPECT_EQ(look(d, "$$$" + e.key + "=default"), e.value) << e.key;
}

void expectNoEntries(Dictionary& d, const std::vector<Entry>& entries = kEntries)
{
    for (const auto& e : entries)
        EXPECT_EQ(look(d, "$$$" + e.key + "=default"), u"default") << e.key;
}

// A text dictionary entry that a rejected binary file must leave alone.
std::string textSentinel()
{
    // Its key is not in kEntries, so no test file can supply or replace it. Finding it afterwards
    // shows that the rejected load changed nothing already there.
    return utf16Bytes(u"$$$/Sentinel=still here\n", false, true);
}

// format is what the dictionary must report after loading: version 1 files leave it at
// kTextFormat, 2.x files switch it to kBinaryFormat.
struct VersionCase {
    const char* name;
    std::string bytes;
    Dictionary::Format format;
};

std::vector<VersionCase> validFiles()
{
    return {
        {"1.0 UTF-16", makeV10(kEntries, 0), Dictionary::kTextFormat},
        {"1.0 UTF-8", makeV10(kEntries, 1), Dictionary::kTextFormat},
        {"1.5 UTF-16", makeV15(kEntries, 0), Dictionary::kTextFormat},
        {"1.5 UTF-8", makeV15(kEntries, 1), Dictionary::kTextFormat},
        {"2.0", makeV2(Chunk::of(kEntries), 0), Dictionary::kBinaryFormat},
        {"2.1 little-endian", makeV2(Chunk::of(kEntries), 1, false), Dictionary::kBinaryFormat},
        {"2.1 big-endian", makeV2(Chunk::of(kEntries), 1, true), Dictionary::kBinaryFormat},
        {"2.7 big-endian", makeV2(Chunk::of(kEntries), 7, true), Dictionary::kBinaryFormat},
    };
}

}  // namespace

TEST(BinaryDictionary, EveryVersionLoadsTheSameEntries)
{
    for (const auto& file : validFiles()) {
        SCOPED_TRACE(file.name);
        // A new dictionary for each file, or entries of the file before would hide a failed load.
        Dictionary d;
        loadInto(d, file.bytes);
        expectAllEntries(d);
        EXPECT_EQ(d.format(), file.format);
        EXPECT_EQ(look(d, "$$$/Bootstrapper/Missing=Fallback"), u"Fallback");
    }
}

TEST(BinaryDictionary, LoadsFromARealFile)
{
    TempDir dir;
    auto path = dir.file("stringTable.tpkd", makeV2(Chunk::of(kEntries), 1, true));
    std::ifstream in(path, std::ios::binary);
    Dictionary d;
    d.load(in);
    expectAllEntries(d);
}

TEST(BinaryDictionary, ValuesAreStoredDecodedAndMatchTheTextForm)
{
    // The text form escapes the line end; binary values hold it as it is.
    Dictionary text;
    loadInto(text, utf16Bytes(u"$$$/Bootstrapper/Line=erste\\nzweite #{eacute}#{euro}\n", false, true));
    Dictionary binary;
    loadInto(binary, makeV15(kEntries));
    EXPECT_EQ(look(text, "$$$/Bootstrapper/Line"), look(binary, "$$$/Bootstrapper/Line"));
    // Escapes in binary values are not decoded again.
    Dictionary raw;
    // The value holds a backslash and an n as two characters. Here they must come back unchanged,
    // while the text form above turns them into a line end.
    loadInto(raw, makeV15({{"/A", u"a\\nb#{amp}"}}));
    EXPECT_EQ(look(raw, "$$$/A"), u"a\\nb#{amp}");
}

TEST(BinaryDictionary, ByteOrderMarkAtTheStartOfAValue)
{
    // 1.0 takes its UTF-16 values as they are: a leading U+FEFF is text.
    Dictionary v10;
    loadInto(v10, makeV10({{"/Mark", u"\ufeffx"}}, 0));
    EXPECT_EQ(look(v10, "$$$/Mark"), u"\ufeffx");
    // 1.5 follows a mark at the start of a value and drops it; written
    // big-endian, U+FFFE U+7800 are the bytes FF FE 78 00: a little-endian "x".
    Dictionary big;
    loadInto(big, makeV15({{"/Mark", u"\ufeffx"}}, 0));
    EXPECT_EQ(look(big, "$$$/Mark"), u"x");
    Dictionary little;
    loadInto(little, makeV15({{"/Mark", u"\ufffe\u7800"}}, 0));
    EXPECT_EQ(look(little, "$$$/Mark"), u"x");
}

TEST(BinaryDictionary, UnknownVersionsLoadNothing)
{
    for (auto [major, minor] : {std::pair<int8_t, int8_t>{3, 0}, {1, 2}, {0, 0}, {2, -1}, {-1, 5}}) {
        SCOPED_TRACE(std::to_string(major) + "." + std::to_string(minor));
        // Only the two version bytes change and the body stays a sound 1.0 file, so a reader that
        // fell back to 1.0 would find the entries and fail the test.
        std::string file = makeV10(kEntries);
        file[21] = static_cast<char>(major);
        file[22] = static_cast<char>(minor);
        Dictionary d;
        loadInto(d, file);
        expectNoEntries(d);
        EXPECT_EQ(d.format(), Dictionary::kTextFormat);
    }
}

TEST(BinaryDictionary, KeyListedUnderAnotherBucketIsNotFound)
{
    const std::vector<Entry> entries = {{"/Listed/Right", u"right"}, {"/Listed/Wrong", u"wrong"}};
    // The remainder keeps the number within 0 to 1020: bucket 1020 turns into 0, not 1021. The
    // table must stay acceptable, since the test is about the lookup and not about rejection.
    const uint16_t wrong = static_cast<uint16_t>((bucketOf("/Listed/Wrong") + 1) % 1021);
    Dictionary d;
    loadInto(d, makeV2(Chunk::of(entries, {{"/Listed/Wrong", wrong}})));
    // Finding this key proves that the table was loaded, so the miss below comes from the bucket
    // alone.
    EXPECT_EQ(look(d, "$$$/Listed/Right=x"), u"right");
    EXPECT_EQ(look(d, "$$$/Listed/Wrong=x"), u"x");
}

TEST(BinaryDictionary, HeaderTextIsKeptButNotLookedUp)
{
    Dictionary d;
    // The header text looks like an entry for "k" on purpose; the lookup must still give the value
    // from the table.
    loadInto(d, makeV2(Chunk::of(kEntries), 1, false, "k=header"));
    ASSERT_TRUE(d.headerText().has_value());
    EXPECT_EQ(*d.headerText(), "k=header");
    EXPECT_EQ(look(d, "$$$k"), u"v");
}

TEST(BinaryDictionary, ExtrasAreLoadedInHostOrder)
{
    Chunk chunk = Chunk::of(kEntries);
    // Owners are entry indexes in ascending order: 1 is QuitButton and 3 is Line.
    chunk.addExtra(1, u"note \u00fc");
    chunk.addExtra(3, u"other");
    for (bool big : {false, true}) {
        Dictionary d;
        loadInto(d, makeV2(chunk, 1, big));
        auto& table = d.binaryTable();
        uint32_t index;
        // find takes the key without its $$$ prefix, as bytes with a length; 24 is the length of
        // this key.
        ASSERT_TRUE(table.find(reinterpret_cast<const uint8_t*>("/Bootstrapper/QuitButton"), 24, index));
        EXPECT_EQ(std::u16string(table.extra(index).text()), u"note \u00fc");
        ASSERT_TRUE(table.find(reinterpret_cast<const uint8_t*>("k"), 1, index));
        // An entry without an extra gives an empty text, not a failure.
        EXPECT_EQ(table.extra(index).length(), 0u);
    }
}

TEST(BinaryDictionary, ChunkWithoutKeysAnswersNoLookups)
{
    Chunk chunk = Chunk::of(kEntries);
    // Lookups go by key and must miss, but the values are still loaded and can be read by index.
    chunk.keysFlag = 'N';
    Dictionary d;
    loadInto(d, makeV2(chunk));
    expectNoEntries(d);
    EXPECT_EQ(std::u16string(d.binaryTable().value(0).text()), kEntries[0].value);
}

TEST(BinaryDictionary, SecondTableWithBaseZeroMergesByKey)
{
    Dictionary d;
    loadInto(d, makeV2(Chunk::of(kEntries)));
    const std::vector<Entry> update = {{"k", u"replaced"}, {"/New", u"new"}};
    loadInto(d, makeV2(Chunk::of(update), 1, true));
    EXPECT_EQ(look(d, "$$$k"), u"replaced");
    EXPECT_EQ(look(d, "$$$/New"), u"new");
    EXPECT_EQ(look(d, "$$$/Bootstrapper/QuitButton"), u"Beenden");
    // The replaced "k" gets a new entry while its old one stays in the count: 5 + 2 = 7 entries,
    // of which 6 are live.
    EXPECT_EQ(d.binaryTable().entryCount(), kEntries.size() + 2);
    EXPECT_EQ(d.binaryTable().liveCount(), kEntries.size() + 1);
}

TEST(BinaryDictionary, SecondTableMustContinueTheNumbering)
{
    const std::vector<Entry> more = {{"/More", u"more"}};
    Chunk next = Chunk::of(more);
    // A base other than 0 must equal the number of entries already loaded, here 5, so that the new
    // entry becomes number 5.
    next.base = static_cast<uint32_t>(kEntries.size());
    Dictionary d;
    loadInto(d, makeV2(Chunk::of(kEntries)));
    loadInto(d, makeV2(next));
    EXPECT_EQ(look(d, "$$$/More"), u"more");

    Chunk stray = Chunk::of({{"/Stray", u"stray"}});
    stray.base = 3;  // neither 0 nor the current count
    loadInto(d, makeV2(stray, 1, false, "replaced header?"));
    EXPECT_EQ(look(d, "$$$/Stray=no"), u"no");
    // The rejected table must not leave its header text behind either.
    EXPECT_EQ(*d.headerText(), "generated for tests");
    expectAllEntries(d);
}

TEST(BinaryDictionary, TextLinesAddToTheBinaryTable)
{
    Dictionary d;
    loadInto(d, makeV2(Chunk::of(kEntries)));
    std::u16string text = u"$$$k=from text\n";
    // Enough lines that the storage for added entries has to hold far more than the five the file
    // came with.
    for (int i = 0; i < 250; ++i)
        text += u"$$$/Added/" + u16(std::to_string(i)) + u"=value " + u16(std::to_string(i)) + u"\n";
    loadInto(d, utf16Bytes(text, false, true));
    EXPECT_EQ(d.format(), Dictionary::kBinaryFormat);
    EXPECT_EQ(look(d, "$$$k"), u"from text");
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(look(d, "$$$/Added/" + std::to_string(i)), u"value " + u16(std::to_string(i)));
    // A binary table read after the additions keeps both apart.
    Chunk later = Chunk::of({{"/Later", u"later"}});
    // The base is read from the table because the text lines have added entries too; the size of
    // kEntries would be too small by now.
    later.base = d.binaryTable().entryCount();
    loadInto(d, makeV2(later));
    // The length is in UTF-16 units: 3 for $$$, 11 for the key, 1 for = and 2 for the value.
    d.addLine(u"$$$/AfterLater=ok", 17);
    EXPECT_EQ(look(d, "$$$/Later"), u"later");
    EXPECT_EQ(look(d, "$$$/AfterLater"), u"ok");
    EXPECT_EQ(look(d, "$$$/Added/249"), u"value 249");
}

TEST(BinaryDictionary, ReplacedValueDoesNotDisturbSharedBytes)
{
    // Two entries whose values share their stored bytes.
    Chunk chunk = Chunk::of({{"/One", u"same"}, {"/Two", u"same"}});
    // Both entries now point at bytes 0 to 7, and valueData is cut to the one copy they share.
    chunk.valueOffsets[1] = 0;
    chunk.valueData = u"same";
    Dictionary d;
    loadInto(d, makeV2(chunk));
    // "odd" is shorter than "same" and would fit in its place; written there, it would turn the
    // value of /Two into "odde".
    d.addLine(u"$$$/One=odd", 11);
    EXPECT_EQ(look(d, "$$$/One"), u"odd");
    EXPECT_EQ(look(d, "$$$/Two"), u"same");
}

TEST(BinaryDictionary, KeyCopyOutReportsWhetherItFits)
{
    Dictionary d;
    loadInto(d, makeV2(Chunk::of(kEntries)));
    uint8_t buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t index;
    ASSERT_TRUE(d.binaryTable().find(reinterpret_cast<const uint8_t*>("k"), 1, index));
    EXPECT_FALSE(d.binaryTable().key(index, buffer, 0));
    // One byte would hold the key but not the zero behind it, so the call must fail and leave the
    // buffer as it was. Two bytes are the least that fit.
    EXPECT_FALSE(d.binaryTable().key(index, buffer, 1));
    EXPECT_EQ(buffer[0], 1);
    ASSERT_TRUE(d.binaryTable().key(index, buffer, 2));
    EXPECT_EQ(buffer[0], 'k');
    EXPECT_EQ(buffer[1], 0);
    EXPECT_FALSE(d.binaryTable().key(9999, buffer, sizeof buffer));
}

// ---- damaged and crafted files: rejected as a whole, never read out of bounds ----

TEST(BinaryDictionaryDamage, EveryTruncationIsRejected)
{
    for (const auto& file : validFiles()) {
        SCOPED_TRACE(file.name);
        // Runs through every proper prefix, from the empty input to the file short of its last
        // byte. In these 2.x files that byte belongs to the zero count of extras, so even the end
        // of the table has to be present.
        for (std::size_t size = 0; size < file.bytes.size(); ++size) {
            Dictionary d;
            loadInto(d, textSentinel());
            loadInto(d, file.bytes.substr(0, size));
            // ASSERT stops at the first bad size instead of reporting hundreds that follow from
            // it.
            ASSERT_EQ(look(d, "$$$/Sentinel"), u"still here") << "size " << size;
            for (const auto& e : kEntries)
                ASSERT_EQ(look(d, "$$$" + e.key + "=default"), u"default") << "size " << size << " " << e.key;
        }
    }
}

namespace {

// damage changes a sound Chunk in place, before it is turned into bytes.
struct Crafted {
    const char* name;
    std::function<void(Chunk&)> damage;
};

}  // namespace

TEST(BinaryDictionaryDamage, CraftedTablesAreRejected)
{
    // Each case breaks one rule. Valid bucket numbers end at 1020 and valid members at entryCount
    // - 1. In "key offset wraps" the key has 25 bytes, and 0xFFFFFFFF + 25 is 24 in 32 bits, which
    // lies inside the 96 bytes of key data; a check on the 32-bit sum would let it pass. Cases
    // that set keyDataSize, valueDataSize or groupCount change only the number written, while the
    // data keeps its real size.
    const std::vector<Crafted> cases = {
        {"bucket number 1021", [](Chunk& c) { c.bucketNumbers[0] = 1021; }},
        {"bucket number 65535", [](Chunk& c) { c.bucketNumbers[0] = 0xFFFF; }},
        {"bucket listed twice", [](Chunk& c) { c.bucketNumbers[1] = c.bucketNumbers[0]; }},
        {"member beyond the entries", [](Chunk& c) { c.members[0][0] = c.entryCount; }},
        {"group larger than the file", [](Chunk& c) { c.groupSizes[0] = 0x40000000; }},
        {"key outside the key data", [](Chunk& c) { c.keyOffsets[2] = static_cast<uint32_t>(c.keyData.size()); }},
        {"key offset wraps", [](Chunk& c) { c.keyOffsets[0] = 0xFFFFFFFF; }},
        {"value outside the value data", [](Chunk& c) { c.valueLengths[0] = 0xFFFF; }},
        {"value offset huge", [](Chunk& c) { c.valueOffsets[1] = 0x7FFFFFFF; }},
        {"entry count beyond the file", [](Chunk& c) { c.entryCount = 0x10000000; }},
        {"live count above entry count", [](Chunk& c) { c.liveCount = c.entryCount + 1; }},
        {"key data size beyond the file", [](Chunk& c) { c.keyDataSize = 0xFFFFFFF0; }},
        {"value data size beyond the file", [](Chunk& c) { c.valueDataSize = 0x7FFFFFFF; }},
        {"group count beyond the file", [](Chunk& c) { c.groupCount = 0xFFFFFFFF; }},
        {"extra owner beyond the entries", [](Chunk& c) { c.addExtra(c.entryCount, u"x"); }},
        {"extra owners not ascending",
         [](Chunk& c) {
             // Both owners exist and both texts are in range, so only their order is wrong.
             c.addExtra(2, u"x");
             c.addExtra(1, u"y");
         }},
        {"extra outside its data",
         [](Chunk& c) {
             c.addExtra(0, u"x");
             // The text "x" takes 2 bytes, so 100 reaches past the data of the extras.
             c.extraLengths[0] = 100;
         }},
    };
    for (const auto& test : cases) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (big ? " big-endian" : ""));
            // Built anew for each run, because damage changes it.
            Chunk chunk = Chunk::of(kEntries);
            test.damage(chunk);
            Dictionary d;
            loadInto(d, textSentinel());
            loadInto(d, makeV2(chunk, 1, big));
            // These checks together demand that a rejected table leaves no trace: text entries,
            // format, entry count and header text are as before the load.
            EXPECT_EQ(look(d, "$$$/Sentinel"), u"still here");
            EXPECT_EQ(d.format(), Dictionary::kTextFormat);
            EXPECT_EQ(d.binaryTable().entryCount(), 0u);
            EXPECT_FALSE(d.headerText().has_value());
        }
    }
}

TEST(BinaryDictionaryDamage, HeaderTextLongerThanTheFileIsRejected)
{
    std::string file = makeV2(Chunk::of(kEntries));
    // The size follows the 24-byte header and the flags byte. Four bytes FF give 0xFFFFFFFF in
    // either byte order, and adding that to a 32-bit position would wrap.
    file[25] = file[26] = file[27] = file[28] = '\xff';  // header text size
    Dictionary d;
    loadInto(d, file);
    expectNoEntries(d);
}

TEST(BinaryDictionaryDamage, Version1FilesAreRejectedAsAWhole)
{
    // The cases below patch these strings at offsets worked out from the layout that makeV10 and
    // makeV15 write; a change to either writer must be followed here.
    const std::string v10 = makeV10(kEntries);
    const std::string v15 = makeV15(kEntries);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases;
    {
        std::string f = v10;  // bucket number of the second index record
        f[24 + 2 + 6] = '\xfd';
        f[24 + 2 + 7] = '\x03';  // 1021
        cases.push_back({"1.0 bucket 1021", f});
    }
    {
        std::string f = v10;  // the first record's key size runs past the file
        const std::size_t firstRecord = 24 + 2 + 6 * (byBucket(kEntries).size() + 1);
        // Numbers are little-endian in 1.0, so this is the top byte: the key size 1 becomes
        // 0x7F000001.
        f[firstRecord + 3] = '\x7f';
        cases.push_back({"1.0 key size beyond the file", f});
    }
    {
        std::string f = v10;  // records run past the next bucket's start
        // The first bucket holds only "k", whose record takes 4 + 1 + 4 + 2 = 11 bytes from
        // position 62 and ends at 73. The second bucket's start drops from 73 to 72, inside that
        // record.
        f[24 + 2 + 6 + 2] = static_cast<char>(f[24 + 2 + 6 + 2] - 1);
        cases.push_back({"1.0 overlapping buckets", f});
    }
    cases.push_back({"1.0 value encoding 2", [&] {
                         std::string f = v10;
                         f[23] = 2;
                         return f;
                     }()});
    {
        std::string f = v15;  // first bucket number (behind count, ends and sizes)
        const std::size_t numbers = 24 + 4 + 4 * byBucket(kEntries).size() + 4 * 2 * kEntries.size();
        // Numbers are big-endian in 1.5, so 1021 is written 03 FD, the reverse of the 1.0 case.
        f[numbers] = '\x03';
        f[numbers + 1] = '\xfd';
        cases.push_back({"1.5 bucket 1021", f});
    }
    {
        std::string f = v15;  // an end position that is odd
        // The first end position goes from 2 to 3, which would split an entry's pair of key size
        // and value size.
        f[24 + 4 + 3] = static_cast<char>(f[24 + 4 + 3] | 1);
        cases.push_back({"1.5 odd end position", f});
    }
    {
        std::string f = v15;  // the size table claims more than the file holds
        const std::size_t lastEnd = 24 + 4 + 4 * (byBucket(kEntries).size() - 1);
        // The last end position gives the length of the whole size table. Its top byte turns 10
        // into 0x4000000A numbers of four bytes each, a product that no longer fits in 32 bits.
        f[lastEnd] = '\x40';
        cases.push_back({"1.5 size table beyond the file", f});
    }
    {
        std::string f = v15;  // the first key size runs past the file
        const std::size_t sizes = 24 + 4 + 4 * byBucket(kEntries).size();
        f[sizes] = '\x7f';
        cases.push_back({"1.5 key size beyond the file", f});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary d;
        loadInto(d, textSentinel());
        loadInto(d, c.bytes);
        EXPECT_EQ(look(d, "$$$/Sentinel"), u"still here");
        expectNoEntries(d);
    }
}

TEST(BinaryDictionaryDamage, RandomCorruptionNeverCrashes)
{
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(18);
    Chunk withExtras = Chunk::of(kEntries);
    // The files from validFiles have no extras, so one is added to put those fields within reach
    // of the corruption too.
    withExtras.addExtra(0, u"extra");
    auto files = validFiles();
    files.push_back({"2.1 extras", makeV2(withExtras, 1, true), Dictionary::kBinaryFormat});
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        for (int round = 0; round < 400; ++round) {
            std::string bytes = file.bytes;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips; ++i) {
                // The 24 header bytes are left alone, so the damage reaches the reader of that
                // version instead of ending at the version check.
                const std::size_t at = 24 + random() % (bytes.size() - 24);
                // The new byte can equal the old one, and a file can stay acceptable after the
                // change. So the test expects no particular answer, only that loading and reading
                // come to an end without a crash.
                bytes[at] = static_cast<char>(random());
            }
            Dictionary d;
            loadInto(d, bytes);
            for (const auto& e : kEntries)
                d.lookup(("$$$" + e.key + "=x").c_str());
            // Whatever was accepted can be read back in full.
            auto& table = d.binaryTable();
            // Goes by index and so also reaches entries that no lookup finds, for instance after
            // damage to a bucket number or a key.
            for (uint32_t i = 0; i < table.entryCount(); ++i) {
                // The result of key is ignored: a damaged length may ask for more than 64 bytes,
                // and refusing such a key is a correct answer here.
                uint8_t key[64];
                table.key(i, key, sizeof key);
                table.value(i);
                table.extra(i);
            }
        }
    }
}
