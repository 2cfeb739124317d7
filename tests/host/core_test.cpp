// The core library of the stand-in: text conversion, numbers, the localizer,
// property lists, files and folders, the XML node builder and the data
// transfer.
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "outside/host/HostTest.h"
#include "outside/host/orvcore.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_datatransfer.h"

using namespace orvcore;
using namespace orvcore::utility;

namespace {

// Pushes the units exactly as given, with no conversion, so a zero unit or a lone surrogate can be
// part of an expected value.
UTF16String Units(std::initializer_list<unsigned short> u)
{
    UTF16String s;
    for (unsigned short c : u)
        s.push_back(c);
    return s;
}

TEST(Text, Utf8ToUtf16)
{
    // The four-byte row shows a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten
    // bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00. The row with a zero byte
    // passes its length, because a string built from the bare literal would end at the zero.
    struct Case {
        std::string utf8;
        UTF16String utf16;
    } cases[] = {
        {"", Units({})},
        {"Az", Units({'A', 'z'})},
        {"\xC3\xA9", Units({0xE9})},
        {"\xE2\x82\xAC", Units({0x20AC})},
        {"\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
        {std::string("a\0b", 3), Units({'a', 0, 'b'})},
        // Malformed input: one U+FFFD per maximal invalid subpart.
        {"\xC0\x80", Units({0xFFFD, 0xFFFD})},              // overlong
        {"\x80x", Units({0xFFFD, 'x'})},                    // lone continuation byte
        {"\xE2\x82", Units({0xFFFD})},                      // truncated
        {"\xED\xA0\x80", Units({0xFFFD, 0xFFFD, 0xFFFD})},  // an encoded surrogate
        {"\xF5\x80", Units({0xFFFD, 0xFFFD})},              // beyond U+10FFFF
    };
    // In the malformed rows, E2 82 is a valid beginning that stops short, so the two bytes share
    // one U+FFFD. ED may not be followed by A0, so ED, A0 and 80 are each replaced on their own,
    // which makes three.
    for (const auto& c : cases) {
        EXPECT_EQ(UTF8to16(std::string_view(c.utf8)), c.utf16) << c.utf8;
        // The overload taking a UTF8String must agree with the string_view one, including on the
        // zero byte and the malformed rows.
        EXPECT_EQ(UTF8to16(ToUTF8String(c.utf8)), c.utf16) << c.utf8;
    }
}

TEST(Text, Utf16ToUtf8)
{
    EXPECT_EQ(ToStdString(UTF16to8(Units({0xD83D, 0xDE00, 'x'}))), "\xF0\x9F\x98\x80x");
    // The high surrogate is replaced by itself; the x after it is not swallowed as the second half
    // of a pair.
    EXPECT_EQ(ToStdString(UTF16to8(Units({0xD83D, 'x'}))), "\xEF\xBF\xBDx");  // unpaired high
    EXPECT_EQ(ToStdString(UTF16to8(Units({0xDE00}))), "\xEF\xBF\xBD");        // unpaired low
    EXPECT_EQ(ToStdString(UTF16to8(Units({'a', 0, 'b'}))), std::string("a\0b", 3));
    // The round trip mixes sequences of one, two, three and four bytes, so each encoded length is
    // crossed in both directions.
    std::string text = "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80";
    EXPECT_EQ(ToStdString(UTF16to8(UTF8to16(text))), text);
    EXPECT_EQ(AsciiToUTF16("ok"), Units({'o', 'k'}));
}

TEST(Text, CaseMappingAndNumbers)
{
    // Case mapping has to reach beyond ASCII: the samples hold an accented Latin letter and a
    // Cyrillic one, and the digit in the next line has to stay as it is.
    EXPECT_EQ(ToStdString(ToLowerCase(UTF8to16("ABC \xC3\x89 \xD0\x96"))), "abc \xC3\xA9 \xD0\xB6");
    EXPECT_EQ(ToStdString(ToUpperCase(UTF8to16("abc \xC3\xA9 \xD0\xB6 1"))), "ABC \xC3\x89 \xD0\x96 1");
    // The two rows with " 12 " differ in flags alone: with 1 the surrounding blanks are accepted,
    // with 0 they make the conversion fail. The smallest int is written as -2147483647 - 1 because
    // the literal 2147483648 does not fit an int.
    struct Case {
        const char* text;
        unsigned flags;
        bool ok;
        int value;
    } cases[] = {{"42", 1, true, 42},         {"-7", 0, true, -7},
                 {" 12 ", 1, true, 12},       {" 12 ", 0, false, 0},
                 {"", 1, false, 0},           {"1x", 1, false, 0},
                 {"-", 1, false, 0},          {"2147483647", 1, true, 2147483647},
                 {"2147483648", 1, false, 0}, {"-2147483648", 1, true, -2147483647 - 1}};
    for (const auto& c : cases) {
        // 99 is the marker for an untouched output: a failed conversion must return false and
        // leave v as it was.
        int v = 99;
        EXPECT_EQ(StringToNumber(UTF8to16(c.text), v, c.flags), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 99) << c.text;
    }
}

TEST(Config, LocalizerAndErrors)
{
    // The localizer is one shared object, so it is cleared before use and again after the stored
    // title has been read; otherwise strings would carry over between tests.
    auto& loc = config::Localizer::Get();
    loc.Clear();
    // With nothing stored, a key of the form $$$/path=text yields the text after the equals sign,
    // and a key without that form comes back unchanged.
    EXPECT_EQ(ToStdString(loc.GetString("$$$/x/y=Default text")), "Default text");
    EXPECT_EQ(ToStdString(loc.GetString("plain.key")), "plain.key");
    loc.SetString("tab.title", UTF8to16("Titel"));
    EXPECT_EQ(ToStdString(loc.GetString("tab.title")), "Titel");
    loc.Clear();
    EXPECT_THROW(config::ThrowError(1, "$$$/e=Broken.", 1, 2, true), config::Error);
}

TEST(PropLists, ValuesSubListsAndRemoval)
{
    proplist::PropList list;
    list.SetStringValue("name", UTF8to16("v\xC3\xA9"));
    list.SetFloatValue("ratio", 0.1f);
    UTF16String s;
    float f = 0;
    EXPECT_TRUE(list.GetStringValue("name", s));
    EXPECT_EQ(ToStdString(s), "v\xC3\xA9");
    EXPECT_TRUE(list.GetFloatValue("ratio", f));
    // Compared exactly rather than within a tolerance: the list has to hand back the very float
    // that was stored.
    EXPECT_EQ(f, 0.1f);
    // A key holds one kind of value.
    EXPECT_FALSE(list.GetFloatValue("name", f));
    EXPECT_EQ(list.GetSubList("name"), nullptr);
    // The list hands out the same pointer again through GetSubList, and the test never deletes it.
    // It is not used after Clear.
    proplist::PropList* sub = list.NewSubList("sub");
    sub->SetFloatValue("x", 2);
    EXPECT_EQ(list.GetSubList("sub"), sub);
    EXPECT_TRUE(list.RemoveValue("ratio"));
    // The second removal finds no such key and reports false, so the result tells whether
    // something was removed.
    EXPECT_FALSE(list.RemoveValue("ratio"));
    EXPECT_EQ(list.Keys(), (std::vector<std::string>{"name", "sub"}));
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
}

TEST(Files, ExistenceReadOnlyAndModificationTime)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::path(::testing::TempDir()) / "host_files";
    // Leftovers of an earlier run go first, or a.txt could already be there when its absence is
    // checked.
    fs::remove_all(dir);
    fs::create_directories(dir);
    filesupport::Dir d(dir.string());
    EXPECT_TRUE(d.Exists());
    // GetFile makes a handle without creating a file. The same f reports false now and true once
    // the file has been written, so existence is looked up at each call.
    filesupport::File f = d.GetFile("a.txt");
    EXPECT_FALSE(f.Exists());
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the next check.
    std::ofstream(dir / "a.txt") << "x";
    EXPECT_TRUE(f.Exists());
    EXPECT_FALSE(d.GetSubDir("a.txt").Exists());  // a file is no folder
    // Access and modification time are both set to one second after the epoch, which is the
    // 1000000 microseconds expected below. A result in local time would be off by the zone's
    // offset.
    struct utimbuf times {
        1, 1
    };
    ASSERT_EQ(::utime((dir / "a.txt").c_str(), &times), 0);
    boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    EXPECT_EQ((f.Modified() - epoch).total_microseconds(), 1000000);
    EXPECT_TRUE(d.GetFile("missing").Modified().is_not_a_date_time());
    EXPECT_EQ(ToStdString(f.GetName()), "a.txt");
    EXPECT_EQ(f.GetParentDir(), d);
    // Root may write to a file whatever its mode bits say, so the read-only check is left out for
    // that user.
    if (::geteuid() != 0) {
        ::chmod((dir / "a.txt").c_str(), 0444);
        EXPECT_TRUE(f.IsReadOnly());
    }
    // The first folder becomes the user's documents folder and the third the resources folder. The
    // setting is global and has to be reset before other tests ask for folders.
    orvhost::SetStandardFolders(dir.string(), "/app", "/res");
    EXPECT_EQ(filesupport::Dir::UserDocsDir(), d);
    EXPECT_EQ(filesupport::commondirs::ResourcesDir().GetFullPathUTF8(), "/res");
    orvhost::ResetStandardFolders();
    EXPECT_TRUE(filesupport::Dir().IsEmpty());
    fs::remove_all(dir);
}

TEST(Builder, BuildsTheTreeAndAsksTheFactoryForOtherClasses)
{
    const char* xml = R"(<view class="UI_SubView" id="root" rect="5 6 200 100">
        <view class="UI_Checkbox" id="check" rect="10 10 80 20" label="Go" value="1"/>
        <view class="Custom" id="custom"><view class="UI_StaticText" id="text" value="hi"/></view>
      </view>)";
    std::vector<std::string> asked;
    // Notes each class it is asked for and answers with a plain sub view, which can take the text
    // node as a child.
    orvui::ui::NodeFactoryFunction factory = [&](const UTF16String& cls) {
        asked.push_back(ToStdString(cls));
        return boost::intrusive_ptr<orvui::ui::UI_Node>(new orvui::ui::UI_SubView);
    };
    orvui::ui::NodeMap nodes;
    orvui::ui::UI_NodeBuilder builder(ToUTF8String(xml));
    auto root = builder.Build(nullptr, nodes, factory);
    ASSERT_TRUE(root);
    // UI_SubView, UI_Checkbox and UI_StaticText are built without the factory; it is consulted for
    // Custom alone.
    EXPECT_EQ(asked, (std::vector<std::string>{"Custom"}));
    // The map gets an entry for each of the four ids, nested ones included. Its values are plain
    // pointers, so root has to stay alive while they are used.
    EXPECT_EQ(nodes.size(), 4u);
    EXPECT_EQ(root->UI_GetLocalRectF(true), orvui::ui::RectF(5, 6, 200, 100));
    auto* check = dynamic_cast<orvui::controls::UI_Checkbox*>(nodes[ToUTF8String("check")]);
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->IsChecked());
    EXPECT_EQ(ToStdString(check->GetLabelText()), "Go");
    EXPECT_EQ(nodes[ToUTF8String("text")]->UI_GetParentNode(), nodes[ToUTF8String("custom")]);

    orvui::ui::NodeMap none;
    // An empty document gives a null root without an error, while broken XML, checked next,
    // throws.
    EXPECT_FALSE(orvui::ui::UI_NodeBuilder(UTF8String()).Build(nullptr, none, factory));
    EXPECT_THROW(orvui::ui::UI_NodeBuilder(ToUTF8String("<view class=")).Build(nullptr, none, factory), config::Error);
    // A factory that returns null for an unknown class makes the build throw instead of leaving a
    // gap in the tree.
    orvui::ui::NodeFactoryFunction refuses = [](const UTF16String&) {
        return boost::intrusive_ptr<orvui::ui::UI_Node>();
    };
    EXPECT_THROW(orvui::ui::UI_NodeBuilder(ToUTF8String("<v class=\"Nobody\"/>")).Build(nullptr, none, refuses),
                 config::Error);
}

TEST(DataTransfer, ClipboardDragsAndReceivedData)
{
    using namespace orvui::datatransfer;
    orvhost::ResetHost();
    // The count covers the whole process, so the checks compare with the value found here rather
    // than with zero.
    long live = OS_ReceiveDataBase::LiveCount();
    std::unique_ptr<OS_SendData> send(NewClipboardSendData());
    send->PutText(UTF8to16("h\xC3\xA9llo"));
    send->PutAsString(UTF8to16("com.example.rows"), UTF8to16("1,2"));
    send->PutOnClipboard();
    std::unique_ptr<OS_ReceiveDataBase> received(NewClipboardReceiveData());
    EXPECT_EQ(OS_ReceiveDataBase::LiveCount(), live + 1);
    EXPECT_EQ(ToStdString(received->GetAsText()), "h\xC3\xA9llo");
    EXPECT_TRUE(received->DataAvailable(UTF8to16("com.example.rows")));
    EXPECT_FALSE(received->DataAvailable(UTF8to16("other")));
    EXPECT_EQ(ToStdString(received->GetAsString(UTF8to16("com.example.rows"))), "1,2");
    received.reset();
    EXPECT_EQ(OS_ReceiveDataBase::LiveCount(), live);

    // Braces are needed: with parentheses this line would declare a function instead of an object.
    OS_SendData drag{orvui::ui::OS_Event()};
    drag.PutAsString(UTF8to16("t"), UTF8to16("dragged"));
    // The answers are used up in the order they were queued, one for each DoDragAndDrop call: the
    // move was offered and is returned, the link was not.
    orvhost::QueueModalAnswer(orvhost::kDragAndDrop, {DropEffectMove, {}, {}});
    orvhost::QueueModalAnswer(orvhost::kDragAndDrop, {DropEffectLink, {}, {}});
    EXPECT_EQ(drag.DoDragAndDrop(DropEffectCopy | DropEffectMove), DropEffectMove);
    // An effect the drag did not offer did not happen.
    EXPECT_EQ(drag.DoDragAndDrop(DropEffectCopy | DropEffectMove), DropEffectNone);
    // The 5 is DropEffectCopy | DropEffectMove as a decimal number; the names of the data types
    // carried follow it.
    EXPECT_EQ(orvhost::ModalCalls(orvhost::kDragAndDrop)[0].args, (std::vector<std::string>{"allowed 5", "t"}));
    std::unique_ptr<OS_ReceiveDataBase> dropped(orvhost::NewLastDragReceiveData());
    EXPECT_EQ(ToStdString(dropped->GetAsString(UTF8to16("t"))), "dragged");
    RegisterCustomDataType(UTF8to16("t"));
    EXPECT_TRUE(IsCustomDataTypeRegistered(UTF8to16("t")));
    orvhost::ResetHost();
    EXPECT_FALSE(IsCustomDataTypeRegistered(UTF8to16("t")));
}

}  // namespace
