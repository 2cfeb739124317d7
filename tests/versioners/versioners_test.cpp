/*
 * Each test writes small crafted files into a temporary directory of its own, runs one reader over
 * them and compares the returned flag, four version numbers and kind. The byte builders produce
 * just enough of a font, colour profile or ICU data file for the reader to find its fields, and
 * the read helper fills the outputs with marker values first, so a failing read that wrote
 * anything is noticed. The registry tests work on one list shared by the whole process, so the
 * test that adds a factory has to take it out again.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "setup/platform/Versioners.h"

namespace fs = std::filesystem;

namespace {

class VersionersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/versioners-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the link tests
    // clean up like the others.
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the full path. An existing file of that name is truncated, which the table test
    // relies on when several cases reuse "x" or "s.jsx".
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::string p = dir_ + "/" + name;
        // The stream is a temporary, destroyed at the end of this statement, so the bytes are
        // flushed and the file closed before a reader opens it.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return p;
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }

    std::string dir_;
};

struct Result {
    bool ok;
    uint32_t v[4];
    uint32_t kind;
};

Result ReadWith(VersionerABC& r, const std::string& path)
{
    // The markers 91 to 94 and 99 differ from one another and from the results expected in this
    // file, so an output written before a failure shows up.
    Result res{false, {91, 92, 93, 94}, 99};
    res.ok = r.GetVersion(path, res.v, res.kind);
    return res;
}

// ASSERT_TRUE leaves only this helper, not the calling test: after a failed read the numbers are
// not compared, and the caller goes on with its next file.
void ExpectVersion(const Result& r, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t kind)
{
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.v[0], a);
    EXPECT_EQ(r.v[1], b);
    EXPECT_EQ(r.v[2], c);
    EXPECT_EQ(r.v[3], d);
    EXPECT_EQ(r.kind, kind);
}

// A failing reader must leave its outputs untouched.
void ExpectUntouchedFailure(const Result& r)
{
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.v[0], 91u);
    EXPECT_EQ(r.v[3], 94u);
    EXPECT_EQ(r.kind, 99u);
}

// Stores the high byte first, as sfnt and ICC files do: 0x28F5 becomes 28 F5. The caller must keep
// at + 1 inside the vector.
void PutBe16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    // The shift runs 24, 16, 8, 0, so 0xFFFFFFF8 is stored as FF FF FF F8.
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// An sfnt with `tables` records; the "head" record is the last one and points
// at `headOffset`; the file is `size` bytes long.
std::vector<uint8_t> MakeFont(const char tag[4], uint16_t tables, uint32_t headOffset, size_t size, uint16_t major,
                              uint16_t fraction)
{
    std::vector<uint8_t> b(size, 0);
    std::copy(tag, tag + 4, b.begin());
    PutBe16(b, 4, tables);
    for (uint16_t i = 0; i < tables; ++i) {
        // Records of 16 bytes follow a 12-byte header: with three tables they start at 12, 28 and
        // 44, and the head offset is stored at 44 + 8 = 52. The size must cover all the records,
        // since nothing here checks it.
        size_t rec = 12 + 16 * i;
        const char* name = (i + 1 == tables) ? "head" : "cmap";
        std::copy(name, name + 4, b.begin() + rec);
        // The other records point at 4000, so a reader that took the first record without
        // comparing names would get a wrong place.
        PutBe32(b, rec + 8, i + 1 == tables ? headOffset : 4000);
    }
    // The revision is written only if it fits, which lets callers describe a head table outside
    // the file: offset 150 in 152 bytes writes nothing. Widening to size_t keeps 0xFFFFFFF8 + 8
    // from wrapping to 0 where size_t has 64 bits.
    if (size_t(headOffset) + 8 <= size) {
        PutBe16(b, headOffset + 4, major);
        PutBe16(b, headOffset + 6, fraction);
    }
    return b;
}

std::vector<uint8_t> MakeIcc(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s)
{
    // The ICC header is 128 bytes long and keeps its creation date in bytes 24 to 35, as six
    // big-endian 16-bit numbers.
    std::vector<uint8_t> b(128, 0);
    uint16_t f[] = {y, mo, d, h, mi, s};
    for (int i = 0; i < 6; ++i)
        PutBe16(b, 24 + 2 * i, f[i]);
    return b;
}

// The format tag goes to byte 12, the format version to 16 and the data version to 20. Bytes not
// set here stay zero.
std::vector<uint8_t> MakeIcu(const char format[4], std::array<uint8_t, 4> fv, std::array<uint8_t, 4> dv)
{
    std::vector<uint8_t> b(64, 0);
    b[0] = 0;
    b[1] = 32;
    std::copy(format, format + 4, b.begin() + 12);
    std::copy(fv.begin(), fv.end(), b.begin() + 16);
    std::copy(dv.begin(), dv.end(), b.begin() + 20);
    return b;
}

}  // namespace

TEST_F(VersionersTest, RegistryHoldsTheEightReadersInOrder)
{
    auto& f = VersionerFactories();
    ASSERT_EQ(f.size(), 8u);
    EXPECT_TRUE(CMapVersioner::registered);
    EXPECT_TRUE(JSXVersioner::registered);
    // The first reader is the CMap one: only it recognises a CMap file.
    std::string cmap = Write("a.cmap", "%!PS begincmap /CMapVersion 1.2 def\n");
    // Each factory makes a fresh reader for the same file. Only the return values are kept, so the
    // position of the single true shows which reader comes first.
    std::vector<bool> recognised;
    for (auto make : f) {
        uint32_t v[4], k;
        recognised.push_back(make()->GetVersion(cmap, v, k));
    }
    EXPECT_EQ(recognised, (std::vector<bool>{true, false, false, false, false, false, false, false}));
}

// The test does not call VersionerFactories(), so when run alone it would notice a flag that turns
// true only on first use of the list.
TEST(VersionerRegistry, BuiltinFlagsHoldFromStartUp)
{
    // Read before anything in this process has asked for the registry.
    EXPECT_TRUE(CMapVersioner::registered);
    EXPECT_TRUE(ColorProfileVersioner::registered);
    EXPECT_TRUE(OTFFontVersioner::registered);
    EXPECT_TRUE(PFBFontVersioner::registered);
    EXPECT_TRUE(UnicodeMapVersioner::registered);
    EXPECT_TRUE(ICUVersioner::registered);
    EXPECT_TRUE(FontDatabaseVersioner::registered);
    EXPECT_TRUE(JSXVersioner::registered);
}

// Makes the same type as a built-in factory but has an address of its own, and the address is what
// the test below compares.
std::unique_ptr<VersionerABC> MakeExtraReader()
{
    return std::make_unique<JSXVersioner>();
}

TEST(VersionerRegistry, AddedFactoryFollowsTheBuiltins)
{
    EXPECT_TRUE(RegisterVersionerFactory(&MakeExtraReader));
    // This must be a reference: pop_back at the end has to shrink the shared list, not a copy.
    auto& f = VersionerFactories();
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f.front(), &CMapVersioner::Create);
    EXPECT_EQ(f[7], &JSXVersioner::Create);
    EXPECT_EQ(f.back(), &MakeExtraReader);
    // Brings the list back to eight entries, which the registry test above expects whatever the
    // order or repetition of the tests.
    f.pop_back();
}

TEST_F(VersionersTest, OpenTypeHeadRevision)
{
    OTFFontVersioner r;
    // This tag contains zero bytes, so it is copied by count and never handled as a C string.
    const char trueType[4] = {0, 1, 0, 0};
    // The revision is a 16.16 fixed-point number, reported as whole part and thousandths: 32768 /
    // 65536 gives 500.
    ExpectVersion(ReadWith(r, Write("a.ttf", MakeFont(trueType, 3, 200, 400, 1, 32768))), 1, 500, 0, 0, 3);
    ExpectVersion(ReadWith(r, Write("b.otf", MakeFont("OTTO", 1, 100, 200, 2, 1))), 2, 0, 0, 0, 3);
    // Thousandths rounded half up: 0x28F5 gives 159.99..., 4096 gives 62.5.
    ExpectVersion(ReadWith(r, Write("c.otf", MakeFont("true", 1, 100, 200, 7, 0x28F5))), 7, 160, 0, 0, 3);
    ExpectVersion(ReadWith(r, Write("d.otf", MakeFont("typ1", 1, 100, 200, 1, 4096))), 1, 63, 0, 0, 3);
    // 65535 / 65536 is 999.98 thousandths and rounds to 1000. The carry does not go into the major
    // number, which stays 1.
    ExpectVersion(ReadWith(r, Write("e.otf", MakeFont("mor0", 1, 100, 200, 1, 65535))), 1, 1000, 0, 0, 3);
}

TEST_F(VersionersTest, OpenTypeHeadBeyondFirstBlockIsReadAgain)
{
    OTFFontVersioner r;
    ExpectVersion(ReadWith(r, Write("far.otf", MakeFont("OTTO", 2, 9000, 9100, 3, 0))), 3, 0, 0, 0, 3);
    // The file ends before offset + 12: refused.
    ExpectUntouchedFailure(ReadWith(r, Write("short.otf", MakeFont("OTTO", 2, 9000, 9005, 3, 0))));
    // Through a link the real file's size is known as well.
    fs::create_symlink(dir_ + "/far.otf", dir_ + "/link.otf");
    // GetRegularFileSize refuses a link, as the last test shows, yet a font behind a link must
    // still be readable.
    ExpectVersion(ReadWith(r, dir_ + "/link.otf"), 3, 0, 0, 0, 3);
    fs::create_symlink(dir_ + "/short.otf", dir_ + "/short-link.otf");
    ExpectUntouchedFailure(ReadWith(r, dir_ + "/short-link.otf"));
}

TEST_F(VersionersTest, OpenTypeCraftedFilesAreRefused)
{
    OTFFontVersioner r;
    // An offset near 4 GiB must neither wrap nor make the reader allocate it.
    ExpectUntouchedFailure(ReadWith(r, Write("huge.otf", MakeFont("OTTO", 1, 0xFFFFFFF8u, 100, 1, 0))));
    // More table records announced than the file holds.
    auto many = MakeFont("OTTO", 1, 100, 200, 1, 0);
    // 60000 records would need 12 + 16 * 60000 = 960012 bytes, but the file has 200.
    PutBe16(many, 4, 60000);
    // Renames the only head record, so the search cannot end at once and has to run into the end
    // of the file.
    std::copy_n("cmap", 4, many.begin() + 12);
    ExpectUntouchedFailure(ReadWith(r, Write("many.otf", many)));
    // A head offset of zero, a missing head record, an unknown tag.
    ExpectUntouchedFailure(ReadWith(r, Write("zero.otf", MakeFont("OTTO", 1, 0, 200, 1, 0))));
    ExpectUntouchedFailure(ReadWith(r, Write("tag.otf", MakeFont("wOFF", 1, 100, 200, 1, 0))));
    // The head table lies inside the block but past the end of the file.
    ExpectUntouchedFailure(ReadWith(r, Write("cut.otf", MakeFont("OTTO", 1, 150, 152, 1, 0))));
    ExpectUntouchedFailure(ReadWith(r, dir_ + "/missing.otf"));
}

TEST_F(VersionersTest, ColourProfileCreationDate)
{
    ColorProfileVersioner r;
    // 10:20 is minute 620 of the day. Second 59 counts as the next minute and gives 621, while
    // second 58 below stays at 620.
    ExpectVersion(ReadWith(r, Write("p.icc", MakeIcc(2004, 5, 17, 10, 20, 59))), 2004, 5, 17, 621, 2);
    ExpectVersion(ReadWith(r, Write("p.ICM", MakeIcc(2004, 5, 17, 10, 20, 58))), 2004, 5, 17, 620, 2);
    // ".pf" anywhere in the path passes, so does a ".pfb" file.
    ExpectVersion(ReadWith(r, Write("font.pfb", MakeIcc(1999, 1, 2, 0, 0, 0))), 1999, 1, 2, 0, 2);
    // These are the same bytes as in the first case, so the file name alone causes the refusal.
    ExpectUntouchedFailure(ReadWith(r, Write("p.txt", MakeIcc(2004, 5, 17, 10, 20, 59))));
    // The last byte of the date is at index 35, so 35 bytes are one too few.
    ExpectUntouchedFailure(ReadWith(r, Write("short.icc", std::vector<uint8_t>(35, 1))));
}

TEST_F(VersionersTest, IcuDataHeader)
{
    ICUVersioner r;
    // Major and minor are packed as major * 1000 + minor * 100: 6 and 2 give 6200. The format
    // version comes first, then the data version.
    ExpectVersion(ReadWith(r, Write("a.cnv", MakeIcu("cnvt", {6, 2, 0, 0}, {3, 0, 0, 0}))), 6200, 3000, 0, 0, 6);
    ExpectVersion(ReadWith(r, Write("b.dat", MakeIcu("CmnD", {1, 0, 0, 0}, {4, 1, 0, 0}))), 1000, 4100, 0, 0, 6);
    ExpectUntouchedFailure(ReadWith(r, Write("c.dat", MakeIcu("ResB", {1, 0, 0, 0}, {4, 1, 0, 0}))));
    ExpectUntouchedFailure(ReadWith(r, Write("d.dat", std::vector<uint8_t>(24, 0))));
}

struct TextCase {
    const char* name;
    int reader;  // index into the readers below
    const char* file;
    const char* content;
    bool ok;
    uint32_t v[4];
    uint32_t kind;
};

TEST_F(VersionersTest, TextStatementsAsATable)
{
    CMapVersioner cmap;
    PFBFontVersioner pfb;
    UnicodeMapVersioner umap;
    FontDatabaseVersioner fdb;
    JSXVersioner jsx;
    // The order here defines the reader index in the cases below.
    VersionerABC* readers[] = {&cmap, &pfb, &umap, &fdb, &jsx};
    // Parts are read as numbers, so "001.002" gives 1 and 2, and missing parts become 0. In "jsx
    // greedy" the text before the version is matched as far as possible, which leaves only the 2
    // of 12 for the first part.
    const TextCase cases[] = {
        {"cmap", 0, "x", "%!\n/CIDInit begincmap\n/CMapVersion 10.003 def\n", true, {10, 3, 0, 0}, 8},
        {"cmap four parts", 0, "x", "begincmap /CMapVersion\t1.2.3.4 def ", true, {1, 2, 3, 4}, 8},
        {"cmap without version", 0, "x", "begincmap /CIDSystemInfo def\n", false, {}, 0},
        {"cmap without marker", 0, "x", "/CMapVersion 1.2 def\n", false, {}, 0},
        {"pfb", 1, "f.PFB", "%!FontType1 /version (001.002) readonly def\n", true, {1, 2, 0, 0}, 4},
        {"pfb wrong suffix", 1, "f.pfa", "/version (001.002) readonly def\n", false, {}, 0},
        {"unicode map", 2, "m.txt", "##Velmo File Version: 2.1.7\n", true, {2, 1, 7, 0}, 5},
        // A statement ending at the very last byte of the head is not seen.
        {"unicode map at last byte", 2, "m.txt", "##Velmo File Version: 2.1", false, {}, 0},
        {"font database", 3, "db", "Velmo Shared Font Cache Database\nversion=4.5.6.7\n", true, {4, 5, 6, 7}, 7},
        {"font database no marker", 3, "db", "Other\nversion=4.5.6.7\n", false, {}, 0},
        {"jsx greedy", 4, "s.jsx", "//@@@BUILDINFO@@@ x 12.3.4.5\n", true, {2, 3, 4, 5}, 9},
        {"jsx last quadruple", 4, "s.jsx", "@@@BUILDINFO@@@ 1.1.1.1 then 7.8.9.10\n", true, {7, 8, 9, 10}, 9},
        {"jsx none", 4, "s.jsx", "no build info 1.2.3.4\n", false, {}, 0},
        {"empty file", 4, "e.jsx", "", false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = ReadWith(*readers[c.reader], Write(c.file, c.content));
        if (c.ok)
            ExpectVersion(r, c.v[0], c.v[1], c.v[2], c.v[3], c.kind);
        else
            ExpectUntouchedFailure(r);
    }
}

TEST_F(VersionersTest, CostlyPatternSearchIsRefusedWithoutThrowing)
{
    // Every "Velmo" and "Font" restarts the search of "Velmo.+Font.+Database":
    // the regular-expression engine gives up on such a head.
    std::string crafted;
    // 228 copies of nine characters make 2052 bytes. "Database" never occurs, so no attempt can
    // succeed early.
    while (crafted.size() < 2048)
        crafted += "VelmoFont";
    const std::string path = Write("crafted.db", crafted + "\nversion=1.2.3.4\n");
    FontDatabaseVersioner r;
    Result res{};
    ASSERT_NO_THROW(res = ReadWith(r, path));
    ExpectUntouchedFailure(res);
}

TEST_F(VersionersTest, StatementEndingAtLastByteOfHeadIsNotFound)
{
    // The head is 4096 bytes. A statement whose last digit is byte 4096 is not
    // seen; one more byte of room and it is.
    const std::string stmt = "##Velmo File Version: 3.4";
    UnicodeMapVersioner r;
    // The statement has 25 characters: 4071 blanks put its last digit on byte 4096, and 4070
    // blanks in the next case leave the newline inside the head.
    ExpectUntouchedFailure(ReadWith(r, Write("n.txt", std::string(4096 - stmt.size(), ' ') + stmt + "\n")));
    ExpectVersion(ReadWith(r, Write("m.txt", std::string(4095 - stmt.size(), ' ') + stmt + "\n")), 3, 4, 0, 0, 5);
    // Only the CMap marker is looked for in the whole head, its last byte too.
    const std::string cmapStart = "/CMapVersion 5.6 def\n";
    // 21 characters of statement, 8162 blanks and the 9 of the marker end exactly at byte 8192.
    const std::string cmap = cmapStart + std::string(8192 - cmapStart.size() - 9, ' ') + "begincmap";
    CMapVersioner c;
    ExpectVersion(ReadWith(c, Write("c.cmap", cmap + "\n")), 5, 6, 0, 0, 8);
}

TEST_F(VersionersTest, FileHelpers)
{
    std::vector<uint8_t> out;
    std::string p = Write("f", "abcdef");
    ASSERT_TRUE(ReadFileHead(p, 4, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcd");
    // A limit above the file size is no error, and the vector is replaced: 6 bytes, not 4 + 6.
    ASSERT_TRUE(ReadFileHead(p, 100, out));
    EXPECT_EQ(out.size(), 6u);
    EXPECT_FALSE(ReadFileHead(dir_ + "/none", 4, out));
    // A folder opens but cannot be read.
    EXPECT_FALSE(ReadFileHead(dir_, 4, out));
    uint64_t size = 0;
    EXPECT_TRUE(GetRegularFileSize(p, size));
    EXPECT_EQ(size, 6u);
    EXPECT_FALSE(GetRegularFileSize(dir_, size));
    fs::create_symlink(p, dir_ + "/link");
    // The link leads to a regular file but is itself not one, so its size is refused.
    EXPECT_FALSE(GetRegularFileSize(dir_ + "/link", size));
}
