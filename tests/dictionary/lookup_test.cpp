// Lookups of "$$$key=default" requests, the chain table, and counted values.

#include "DictionaryTestSupport.h"

#include "bootstrapper/dictionary/FastArray.h"

using namespace dicttest;
using quarry::Dictionary;

namespace {

// One line carries the "$$$" prefix and the other does not. Both are stored under the key that
// starts at the slash, so either form of request finds them.
Dictionary& sample(Dictionary& d)
{
    return *loadInto(d, utf16Bytes(u"$$$/Bootstrapper/InstallPackage=Installationsprogramm\n"
                                   u"/Bootstrapper/Case=lower\n",
                                   false, true));
}

}  // namespace

TEST(Lookup, KeyAndDefaultRequests)
{
    struct Case {
        const char* request;
        std::u16string answer;
    };
    // A request has three dollars or none; one or two make it malformed and the answer is empty,
    // without even its default. The key ends at the first '=', so "a=b" survives as a default.
    // Defaults go through the same decoding of escapes and named characters as stored values.
    const Case cases[] = {
        {"$$$/Bootstrapper/InstallPackage=Initializing Installer", u"Installationsprogramm"},
        {"$$$/Bootstrapper/InstallPackage", u"Installationsprogramm"},
        {"$$$/Bootstrapper/Missing=Initializing Installer", u"Initializing Installer"},
        {"$$$/Bootstrapper/Missing", u""},
        {"$$$/Bootstrapper/Missing=", u""},
        {"$$/Bootstrapper/InstallPackage=Default", u""},  // malformed even though the key exists
        {"$/Bootstrapper/InstallPackage=Default", u""},
        {"/Bootstrapper/InstallPackage=Default", u"Installationsprogramm"},
        {"$$$/Bootstrapper/case=Default", u"Default"},  // keys compare byte for byte
        {"$$$/Bootstrapper/Case=Default", u"lower"},
        {"$$$/Bootstrapper/Missing=Line\\none", u"Line\none"},
        {"$$$/Bootstrapper/Missing=A #{amp} B", u"A & B"},
        {"$$$/Bootstrapper/Missing=a=b", u"a=b"},
        {"", u""},
    };
    Dictionary d;
    sample(d);
    for (const auto& c : cases)
        EXPECT_EQ(look(d, c.request), c.answer) << c.request;
    // A null request answers an empty value instead of failing.
    EXPECT_EQ(d.lookup(nullptr).length(), 0u);
}

TEST(Lookup, WithoutADictionaryFileEveryLookupAnswersItsDefault)
{
    Dictionary d;
    EXPECT_EQ(look(d, "$$$/Bootstrapper/InstallPackage=Initializing Installer"), u"Initializing Installer");
}

TEST(Lookup, DefaultTextInAnExplicitEncoding)
{
    Dictionary d;
    // The selector applies to the default text in the request. The named character in it is still
    // decoded after a conversion from UTF-8.
    const uint32_t utf8 = 1;
    EXPECT_EQ(std::u16string(d.lookup("$$$/Missing=caf\xc3\xa9 #{amp}", &utf8).text()), u"caf\u00e9 &");
    EnvGuard language("LANGUAGE", "ja");
    // Selector 0 takes the encoding from LANGUAGE, so with "ja" the two bytes 82 A0 are one CP932
    // character.
    const uint32_t application = 0;
    EXPECT_EQ(std::u16string(d.lookup("$$$/Missing=\x82\xa0", &application).text()), u"\u3042");
    // Without an encoding every byte is one unit.
    EXPECT_EQ(std::u16string(d.lookup("$$$/Missing=caf\xe9").text()), u"caf\u00e9");
}

TEST(Lookup, ConversionFailureOfADefaultTextThrows)
{
    const auto saved = quarry::conversionTable;
    // Replacing the measuring function is enough, because a failure there already ends the lookup.
    quarry::conversionTable.textToUnicodeLength = [](const uint8_t*, uint32_t, uint32_t*, quarry::EncodingSelector) {
        return quarry::kErrHuh;
    };
    Dictionary d;
    const uint32_t utf8 = 1;
    try {
        d.lookup("$$$/Missing=text", &utf8);
        // A non-fatal failure, so that the saved table is still put back at the end of the test.
        ADD_FAILURE() << "no exception";
    } catch (const quarry::KTErrException& e) {
        EXPECT_EQ(e.status(), quarry::kErrHuh);
    }
    // Lookups without an encoding do not convert.
    EXPECT_EQ(look(d, "$$$/Missing=text"), u"text");
    quarry::conversionTable = saved;
}

TEST(HashTable, HashOfKeys)
{
    struct Case {
        std::string key;
        uint32_t hash;
    };
    // Keys up to 9 bytes hash every byte; longer ones every (length / 5)-th.
    const Case cases[] = {
        {"", 0},
        {"k", 107},
        {"ab", 139},                         // 97 * 32 + 98 = 3202 = 3 * 1021 + 139
        {"abcdefghij", 808},                 // bytes a c e g i
        {"\xff\xff", 247},                   // bytes taken as unsigned
        {"/Bootstrapper/RetryButton", 854},  // every fifth byte
    };
    // Each step multiplies by 32, adds the byte and takes the remainder by 1021. For "abcdefghij"
    // the running values are 97, 140, 497, 692 and 808.
    for (const auto& c : cases) {
        EXPECT_EQ(
            quarry::hashKey(reinterpret_cast<const uint8_t*>(c.key.data()), static_cast<uint32_t>(c.key.size()), 1021),
            c.hash)
            << c.key;
        // The helper has to agree with hashKey, because the next test uses it to pick the chain it
        // walks.
        EXPECT_EQ(bucketOf(c.key), c.hash) << c.key;
    }
}

TEST(HashTable, CollidingKeysShareAChainAndAreAllFound)
{
    // Keys that land in one bucket, found by search.
    std::vector<std::string> colliding;
    const uint16_t target = bucketOf("/Bootstrapper/A0");
    // The search starts at A0 itself, so the target key is always the first one found. The upper
    // limit keeps the loop finite if the hash ever changes, and the ASSERT below then stops the
    // test before the list is indexed.
    for (int i = 0; colliding.size() < 4 && i < 100000; ++i) {
        std::string key = "/Bootstrapper/A" + std::to_string(i);
        if (bucketOf(key) == target)
            colliding.push_back(key);
    }
    ASSERT_EQ(colliding.size(), 4u);
    std::u16string text;
    for (const auto& key : colliding)
        text += u"$$$" + u16(key) + u"=" + u16(key + " value") + u"\n";
    Dictionary d;
    loadInto(d, utf16Bytes(text, false, true));
    int chained = 0;
    for (auto* item = d.chain(target); item; item = item->next)
        ++chained;
    // Exactly four: the chain holds all the keys and no duplicates.
    EXPECT_EQ(chained, 4);
    for (const auto& key : colliding)
        EXPECT_EQ(look(d, "$$$" + key), u16(key + " value"));

    // Replacing the one in the middle of the chain keeps the others.
    d.addLine((u"$$$" + u16(colliding[1]) + u"=new").c_str(), static_cast<uint32_t>(colliding[1].size() + 7));
    // The length passed to addLine is the key plus 7 units, 3 for "$$$" and 4 for "=new".
    EXPECT_EQ(look(d, "$$$" + colliding[1]), u"new");
    for (std::size_t i : {0u, 2u, 3u})
        EXPECT_EQ(look(d, "$$$" + colliding[i]), u16(colliding[i] + " value"));
    chained = 0;
    for (auto* item = d.chain(target); item; item = item->next)
        ++chained;
    // Still four, so the new value took the place of the old one and was not added beside it.
    EXPECT_EQ(chained, 4);
}

TEST(HashTable, EmptyKeyIsAKeyLikeAnyOther)
{
    // Lines without a key; the second replaces the first. In a binary table
    // the empty key is kept as well, though such an entry never counts as
    // live. (Run under the sanitizers too: an empty key has no bytes at all.)
    const std::string lines = utf16Bytes(u"$$$/Padding/For/The/Magic=p\n=first\n$$$=second\n", false, true);
    Dictionary text;
    loadInto(text, lines);
    EXPECT_EQ(look(text, "$$$=x"), u"second");
    EXPECT_EQ(look(text, "=x"), u"second");
    // The empty key hashes to 0, so its entry must be in the first chain. A count of one shows
    // that the second line replaced the first.
    int chained = 0;
    for (auto* item = text.chain(0); item; item = item->next)
        ++chained;
    EXPECT_EQ(chained, 1);

    Dictionary binary;
    // With a binary dictionary loaded first, the text lines go into its table. The three entries
    // are /K, the padding key and the empty key.
    loadInto(binary, makeV2(Chunk::of({{"/K", u"v"}})));
    loadInto(binary, lines);
    EXPECT_EQ(look(binary, "$$$/K"), u"v");
    EXPECT_EQ(look(binary, "$$$/Padding/For/The/Magic"), u"p");
    EXPECT_EQ(binary.binaryTable().entryCount(), 3u) << "the second empty key replaced the first";
    uint32_t index = 0;
    // An empty key is given as a null pointer with length 0. The ASSERT guards the index, which is
    // used next.
    ASSERT_TRUE(binary.binaryTable().find(nullptr, 0, index));
    // Filled with a marker so that the terminator written for the empty key can be seen.
    uint8_t key[4] = {'#', '#', '#', '#'};
    EXPECT_TRUE(binary.binaryTable().key(index, key, sizeof key));
    EXPECT_EQ(key[0], 0);
}

TEST(HashTable, RemoveUnlinksTheItem)
{
    Dictionary d;
    loadInto(d, utf16Bytes(u"$$$/One=1\n$$$/Two=2\n", false, true));
    const quarry_private::ByteRunKey probe(reinterpret_cast<const uint8_t*>("/One"), 4,
                                           quarry_private::ByteRunKey::Borrow{});
    // remove() hands the item over to the caller, who has to delete it; the smart pointer does so
    // here.
    std::unique_ptr<quarry_private::HashItem> removed(d.remove(probe));
    ASSERT_NE(removed, nullptr);
    // The link is cleared, so the removed item no longer leads into the chain.
    EXPECT_EQ(removed->next, nullptr);
    EXPECT_EQ(d.remove(probe), nullptr);
    EXPECT_EQ(look(d, "$$$/One=gone"), u"gone");
    EXPECT_EQ(look(d, "$$$/Two"), u"2");
}

TEST(Values, CopyOut)
{
    const auto value = quarry::ByteRunValueRef::fromUnits(u"Retry", 5);
    char16_t buffer[8];
    // The marker shows which units a copy has touched.
    std::fill(std::begin(buffer), std::end(buffer), u'#');

    // Capacity 0 writes nothing at all.
    EXPECT_EQ(value.copyTo(buffer, 0, false), 0u);
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(value.copyTo(nullptr, 0, false), 0u);

    // The capacity includes the terminator: 3 gives two units and a zero, and the fourth unit
    // stays untouched. With the last argument false a cut is allowed and the number of copied
    // units is returned.
    EXPECT_EQ(value.copyTo(buffer, 3, false), 2u);
    EXPECT_EQ(std::u16string(buffer), u"Re");
    EXPECT_EQ(buffer[3], u'#');

    EXPECT_EQ(value.copyTo(buffer, value.length() + 1, true), 5u);
    EXPECT_EQ(std::u16string(buffer), u"Retry");

    // With the last argument true the value must fit whole. Even 5 is one too few for "Retry",
    // because the terminator needs a sixth unit.
    for (uint32_t capacity : {0u, 1u, 5u}) {
        try {
            value.copyTo(buffer, capacity, true);
            ADD_FAILURE() << "capacity " << capacity;
        } catch (const quarry::KTErrException& e) {
            EXPECT_EQ(e.status(), quarry::kErrBUFF);
        }
    }
    EXPECT_THROW(value.copyTo(nullptr, 8, true), quarry::KTErrException);
}

TEST(Values, ReferencesAreCounted)
{
    quarry::ByteRunValueRef kept;
    EXPECT_EQ(kept.length(), 0u);
    const auto* empty = kept.get();
    // Compares addresses, not contents: default references point to the same object.
    EXPECT_EQ(quarry::ByteRunValueRef().get(), empty);  // one shared empty value
    {
        Dictionary d;
        loadInto(d, utf16Bytes(u"$$$/K=outlives the dictionary\n", false, true));
        kept = d.lookup("$$$/K");
        EXPECT_EQ(kept->refCount(), 2u);  // the entry and this reference
    }
    // Destroying the dictionary gave up its reference, and the value lives on through this one.
    EXPECT_EQ(kept->refCount(), 1u);
    EXPECT_EQ(std::u16string(kept.text()), u"outlives the dictionary");
    quarry::ByteRunValueRef copy = kept;
    EXPECT_EQ(copy->refCount(), 2u);
    copy = copy;  // self-assignment keeps the value
    EXPECT_EQ(std::u16string(copy.text()), u"outlives the dictionary");
}
