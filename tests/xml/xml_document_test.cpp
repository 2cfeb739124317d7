// The XML document model: parsing into the tree, building, saving.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "setup/platform/XmlDocument.h"
#include "xml_test_support.h"

namespace {

// How often the process's umask was set to another value.
std::atomic<int> g_umaskChanges{0};

}  // namespace

// Stands in front of the C library's umask for the code linked into this test.
extern "C" mode_t umask(mode_t mask) noexcept
{
    using Real = mode_t (*)(mode_t);
    // RTLD_NEXT finds the next definition after this one. Calling umask by name would come back
    // here and recurse. The static keeps the address after the first lookup.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "umask"));
    const mode_t old = real(mask);
    // Setting the value already in force is not counted. The usual way of reading the mask, set 0
    // and then restore, counts as two changes when the mask is 027.
    if (old != mask)
        ++g_umaskChanges;
    return old;
}

namespace {

// ASSERT macros need a function returning void, so a failure is only recorded here. The pointer
// may be null, and callers must check it before use.
std::shared_ptr<XmlDocument> MustParse(const std::string& xml)
{
    std::shared_ptr<XmlDocument> doc;
    if (!XmlDocument::Parse(xml, doc) || !doc)
        ADD_FAILURE() << "did not parse: " << xml;
    return doc;
}

// Lists direct children only, in document order.
std::vector<std::string> ChildNames(const XmlNode& node)
{
    std::vector<std::string> names;
    for (const XmlNode& child : node.GetChildren())
        names.push_back(child.GetName());
    return names;
}

// Compares two trees: names, texts, attributes (through GetAttribute of the
// names given) and children, recursively.
void ExpectSameTree(const XmlNode& a, const XmlNode& b, const std::vector<std::string>& attrs)
{
    EXPECT_EQ(a.GetName(), b.GetName());
    EXPECT_EQ(a.GetText(), b.GetText()) << a.GetName();
    // Only the attributes named by the caller are compared. One missing on both sides reads as
    // empty twice and so passes.
    for (const auto& name : attrs)
        EXPECT_EQ(a.GetAttribute(name), b.GetAttribute(name)) << a.GetName() << "@" << name;
    const auto ca = a.GetChildren();
    const auto cb = b.GetChildren();
    // Stops this level on a mismatch, since the loop below indexes both lists with one counter.
    ASSERT_EQ(ca.size(), cb.size()) << a.GetName();
    for (std::size_t i = 0; i < ca.size(); ++i)
        ExpectSameTree(ca[i], cb[i], attrs);
}

TEST(XmlDocument, MixedContentRunsTogether)
{
    auto doc = MustParse("<a>x<b>inner</b>y</a>");
    ASSERT_TRUE(doc);
    XmlNode root(*doc);
    EXPECT_EQ(root.GetName(), "a");
    // The text on both sides of the child is joined, and the child's own text is left out.
    EXPECT_EQ(root.GetText(), "xy");
    ASSERT_EQ(root.GetChildren().size(), 1u);
    EXPECT_EQ(root.GetChildren()[0].GetText(), "inner");
}

TEST(XmlDocument, TextOfElements)
{
    // Text made only of blanks between elements is dropped, but blanks around other text are kept,
    // as is everything in CDATA. An unknown entity vanishes without failing the parse. The
    // expected "\xC3\xA9" and "A" are separate literals because a hex escape would take the A as
    // another digit.
    struct Case {
        const char* xml;
        const char* text;
    } cases[] = {
        {"<a>&lt;&amp;&gt;</a>", "<&>"},
        {"<a>&lt;&bogus;&gt;</a>", "<>"},
        {"<a>&#233;&#x41;</a>",
         "\xC3\xA9"
         "A"},
        {"<a>\n  <b/>\n  <c/>\n</a>", ""},
        {"<a>  lead and trail \n</a>", "  lead and trail \n"},
        {"<a>x<!-- c -->y<?pi z?>w</a>", "xyw"},
        {"<a><![CDATA[<raw> & ]]></a>", "<raw> & "},
        {"<a>l1\r\nl2</a>", "l1\nl2"},
        {"\xEF\xBB\xBF<a>after a byte-order mark</a>", "after a byte-order mark"},
    };
    for (const auto& c : cases) {
        auto doc = MustParse(c.xml);
        ASSERT_TRUE(doc);
        EXPECT_EQ(XmlNode(*doc).GetText(), c.text) << c.xml;
    }
}

TEST(XmlDocument, AttributesAndChildren)
{
    // The document type and the comment before the root must not be mistaken for the root element.
    auto doc = MustParse(
        "<?xml version=\"1.0\"?><!DOCTYPE r><!-- c --><r z=\"3\" a=\"1\" e=\"\">"
        "<x/><y k=\"&amp;&#65;\"/><x/></r>");
    ASSERT_TRUE(doc);
    XmlNode root(*doc);
    EXPECT_EQ(root.GetAttribute("a"), "1");
    EXPECT_EQ(root.GetAttribute("z"), "3");
    EXPECT_EQ(root.GetAttribute("e"), "");
    // An absent attribute cannot be told from an empty one such as e.
    EXPECT_EQ(root.GetAttribute("missing"), "");
    EXPECT_EQ(root.GetAttribute("A"), "");  // exact name
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"x", "y", "x"}));
    // References are decoded in attribute values too: &amp;&#65; reads as &A.
    EXPECT_EQ(root.GetChildren()[1].GetAttribute("k"), "&A");
}

TEST(XmlDocument, PrefixedNamesStayAsWritten)
{
    auto doc = MustParse("<p:a xmlns:p=\"urn:x\" p:k=\"v\"><p:b/></p:a>");
    ASSERT_TRUE(doc);
    XmlNode root(*doc);
    EXPECT_EQ(root.GetName(), "p:a");
    EXPECT_EQ(root.GetAttribute("p:k"), "v");
    // Namespaces are not resolved, so a namespace declaration is read like any other attribute.
    EXPECT_EQ(root.GetAttribute("xmlns:p"), "urn:x");
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"p:b"}));
}

TEST(XmlDocument, RejectedInput)
{
    std::shared_ptr<XmlDocument> doc;
    // Starting from an existing document shows that a failed parse leaves the caller's pointer
    // alone. A null pointer would not reveal a reset.
    XmlDocument::Create("keep", doc);
    const auto before = doc;
    const char* cases[] = {"", "<?xml version=\"1.0\"?>", "<!-- only -->", "<a>", "<a></b>", "<a/><b/>", "<a>&#0;</a>"};
    for (const char* xml : cases) {
        EXPECT_FALSE(XmlDocument::Parse(xml, doc)) << xml;
        EXPECT_EQ(doc, before) << "caller's pointer changed by " << xml;
    }
    // EXPECT_THROW checks only the type. The inner handler compares the message and then rethrows,
    // so that the outer check still sees the exception.
    EXPECT_THROW(
        {
            try {
                // C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte.
                XmlDocument::Parse("<a>\xC3\x28</a>", doc);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Unable to convert std::string to CFString.");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(doc, before);
}

TEST(XmlDocument, LoadsFilesInOtherEncodings)
{
    TempDir dir;
    // The letter is the single byte E9 in ISO-8859-1 and must come out as the UTF-8 pair C3 A9, in
    // text and attribute alike.
    WriteFileBytes(dir.File("latin1.xml"),
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a n=\"\xE9\">\xE9t\xE9</a>");
    WriteFileBytes(dir.File("utf16.xml"), ToUtf16("<a n=\"\xE9\">\xE9t\xE9</a>", false));
    WriteFileBytes(dir.File("utf16be.xml"), ToUtf16("<a n=\"\xE9\">\xE9t\xE9</a>", true));
    for (const char* name : {"latin1.xml", "utf16.xml", "utf16be.xml"}) {
        std::shared_ptr<XmlDocument> doc;
        ASSERT_TRUE(XmlDocument::Load(dir.File(name), doc)) << name;
        XmlNode root(*doc);
        EXPECT_EQ(root.GetText(), "\xC3\xA9t\xC3\xA9") << name;
        EXPECT_EQ(root.GetAttribute("n"), "\xC3\xA9") << name;
    }

    // The same bytes raise an exception when parsed from a string, but in a file they only make
    // the load return false.
    WriteFileBytes(dir.File("bad-utf8.xml"), "<a>\xC3\x28</a>");
    WriteFileBytes(dir.File("prolog.xml"), "<?xml version=\"1.0\"?>\n<!-- no element -->\n");
    std::shared_ptr<XmlDocument> doc;
    EXPECT_FALSE(XmlDocument::Load(dir.File("bad-utf8.xml"), doc));
    EXPECT_FALSE(XmlDocument::Load(dir.File("prolog.xml"), doc));
    EXPECT_FALSE(XmlDocument::Load(dir.File("missing.xml"), doc));
    EXPECT_FALSE(XmlDocument::Load(dir.Path(), doc));
    EXPECT_FALSE(doc);
    // Here the path itself is not valid UTF-8, and that is reported by an exception, unlike a
    // missing file.
    EXPECT_THROW(XmlDocument::Load(dir.File("\xFF.xml"), doc), std::runtime_error);
}

TEST(XmlDocument, CreateAndAppend)
{
    std::shared_ptr<XmlDocument> doc;
    EXPECT_THROW(XmlDocument::Create("", doc), XmlException);
    ASSERT_TRUE(XmlDocument::Create("root", doc));
    XmlNode root(*doc);
    EXPECT_EQ(root.GetName(), "root");
    EXPECT_TRUE(root.GetChildren().empty());

    // The new element belongs to no parent yet. It can be filled first and appended later.
    XmlNode child(doc.get(), "child");
    child.SetAttribute("k", "v");
    child.SetAttribute("", "ignored");
    // The returned view and the child object refer to one element, so text set through either is
    // seen in both and in the tree.
    XmlNode view = root.AppendChild(child);
    view.SetText("through the returned view");
    EXPECT_EQ(root.GetChildren()[0].GetText(), "through the returned view");
    EXPECT_EQ(child.GetText(), "through the returned view");

    // Errors: twice, the root, the element itself or an ancestor of the target.
    const auto expectInDom = [](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "no exception";
        } catch (const XmlException& e) {
            // The wording is compared as well, since all four misuses below must give the same
            // error.
            EXPECT_STREQ(e.what(), "Attempt to append child node already in DOM");
        }
    };
    expectInDom([&] { root.AppendChild(child); });
    // This would make the root a child of its own descendant and close a cycle.
    expectInDom([&] { child.AppendChild(root); });
    XmlNode loose(doc.get(), "loose");
    expectInDom([&] { loose.AppendChild(loose); });
    XmlNode inner = loose.AppendChild(XmlNode(doc.get(), "inner"));
    // Neither element is in the document tree here, so the ancestor check has to work for detached
    // branches as well.
    expectInDom([&] { inner.AppendChild(loose); });
    // None of the refused calls may have changed the tree.
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"child"}));
}

TEST(XmlDocument, ViewsOutlivingTheDocumentSeeAnEmptyElement)
{
    std::shared_ptr<XmlDocument> doc = MustParse("<a k=\"v\">t<b>u</b></a>");
    ASSERT_TRUE(doc);
    XmlNode root(*doc);
    XmlNode b = root.GetChildren()[0];
    // Created for this document but never appended, so it does not depend on the tree's lifetime.
    XmlNode detached(doc.get(), "detached");
    detached.SetText("mine");
    // This is the only owner, so the tree is destroyed here while three node objects still exist.
    doc.reset();
    EXPECT_EQ(root.GetName(), "");
    EXPECT_EQ(root.GetAttribute("k"), "");
    EXPECT_TRUE(root.GetChildren().empty());
    EXPECT_EQ(b.GetText(), "");
    // Never part of the tree: unaffected.
    EXPECT_EQ(detached.GetText(), "mine");
}

TEST(XmlDocument, SaveThenLoadGivesTheSameTree)
{
    TempDir dir;
    // The input collects what is easily lost in a round trip. A raw tab or newline in an attribute
    // would be read back as a blank, and a raw carriage return in text as a newline, so they must
    // be written as references. The sequence ]]> may not stand unescaped in text.
    const std::string source =
        "<?xml version=\"1.0\"?>\n<!-- a comment -->\n<?app hint?>\n"
        "<Deployment zeta=\"last\" alpha=\"first &amp; &quot;quoted&quot;\" tab=\"a&#9;b&#10;c\">\n"
        "  <Properties>\n"
        "    <Property name=\"a\">caf\xC3\xA9 &lt;&gt; &amp; ]]&gt;</Property>\n"
        "    <Property name=\"b\"> lead\n and trail </Property>\n"
        "    <Property name=\"c\"><![CDATA[ ]]></Property>\n"
        "    <Property name=\"cr\">x&#13;y</Property>\n"
        "  </Properties>\n"
        "  mixed\n  <Empty/>\n  <Emptied></Emptied>\n"
        "</Deployment>\n";
    auto doc = MustParse(source);
    ASSERT_TRUE(doc);
    const std::string path = dir.File("out.xml");
    ASSERT_TRUE(doc->Save(path, false));

    const std::string written = ReadFileBytes(path);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << written;
    // Attributes are written in alphabetical order, although the source has zeta first.
    EXPECT_NE(written.find("<Deployment alpha=\"first &amp; &quot;quoted&quot;\" tab=\"a&#9;b&#10;c\" "
                           "zeta=\"last\">"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("<Empty/>"), std::string::npos);
    // An element with separate start and end tags but no content is written in the short form.
    EXPECT_NE(written.find("<Emptied/>"), std::string::npos);
    // Comments and processing instructions are not kept in the tree, so they are absent from the
    // output.
    EXPECT_EQ(written.find("comment"), std::string::npos);
    EXPECT_EQ(written.find("hint"), std::string::npos);
    EXPECT_EQ(RunXmllint(path), 0) << written;

    std::shared_ptr<XmlDocument> again;
    ASSERT_TRUE(XmlDocument::Load(path, again));
    ExpectSameTree(XmlNode(*doc), XmlNode(*again), {"alpha", "zeta", "tab", "name"});
    // The third Property holds one blank from CDATA. Plain blank text would be dropped on loading,
    // so saving has to protect it.
    EXPECT_EQ(XmlNode(*again).GetChildren()[0].GetChildren()[2].GetText(), " ");
    EXPECT_EQ(XmlNode(*again).GetChildren()[0].GetChildren()[3].GetText(), "x\ry");
}

TEST(XmlDocument, BuiltTreeSavesAndReadsBack)
{
    TempDir dir;
    std::shared_ptr<XmlDocument> doc;
    XmlDocument::Create("Configuration", doc);
    XmlNode root(*doc);
    XmlNode payload = root.AppendChild(XmlNode(doc.get(), "Payload"));
    payload.SetAttribute("velmoCode", "{ABC-123}");
    payload.SetText("  \t");  // blank text must survive
    XmlNode data = payload.AppendChild(XmlNode(doc.get(), "Data"));
    data.SetAttribute("key", "k<1>");
    data.SetText("v & \"w\"");
    const std::string path = dir.File("built.xml");
    // Permission to overwrite does not require that a file exists.
    ASSERT_TRUE(doc->Save(path, true));
    EXPECT_EQ(RunXmllint(path), 0);
    std::shared_ptr<XmlDocument> again;
    ASSERT_TRUE(XmlDocument::Load(path, again));
    // The reloaded tree is compared with the one built by hand, so the blank text of Payload and
    // the special characters in the key must match exactly.
    ExpectSameTree(root, XmlNode(*again), {"velmoCode", "key"});
}

TEST(XmlDocument, SaveOverwriteRules)
{
    TempDir dir;
    std::shared_ptr<XmlDocument> doc;
    XmlDocument::Create("new", doc);
    const std::string path = dir.File("existing.xml");
    WriteFileBytes(path, "old content");
    ::chmod(path.c_str(), 0640);

    // Without permission to overwrite, an existing file makes the save fail and keeps its content.
    EXPECT_FALSE(doc->Save(path, false));
    EXPECT_EQ(ReadFileBytes(path), "old content");

    ASSERT_TRUE(doc->Save(path, true));
    // The whole file is compared: declaration, element and one newline after each.
    EXPECT_EQ(ReadFileBytes(path), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<new/>\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Replacing the file keeps the permissions set above instead of applying those of a new file.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Through a symbolic link the target is replaced, the link kept.
    const std::string link = dir.File("link.xml");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    XmlNode(*doc).SetText("via link");
    ASSERT_TRUE(doc->Save(link, true));
    EXPECT_NE(ReadFileBytes(path).find("via link"), std::string::npos);
    struct stat lst {};
    // lstat describes the link itself, where stat would follow it and report the target.
    ASSERT_EQ(::lstat(link.c_str(), &lst), 0);
    EXPECT_TRUE(S_ISLNK(lst.st_mode));

    EXPECT_FALSE(doc->Save(dir.File("no/such/folder.xml"), true));
    EXPECT_FALSE(doc->Save(dir.Path(), true));
    EXPECT_FALSE(doc->Save("", true));
}

TEST(XmlDocument, ReplacedFileKeepsItsOwner)
{
    // Changing the owner to another user needs root, so elsewhere the test is skipped and does not
    // fail.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the file to another user";
    TempDir dir;
    const std::string path = dir.File("users.xml");
    WriteFileBytes(path, "old content");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    std::shared_ptr<XmlDocument> doc;
    XmlDocument::Create("kept", doc);
    ASSERT_TRUE(doc->Save(path, true));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // The mask 07777 also covers the set-user, set-group and sticky bits, so none of these may
    // have appeared.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFileBytes(path), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<kept/>\n");
}

// The process's file-creation mask is shared by all threads: saving a new
// document must follow it without changing it, not even for a moment (a
// file another thread creates in that moment would get no mask).
TEST(XmlDocument, NewFileFollowsTheUmaskWithoutChangingIt)
{
    TempDir dir;
    // A new file asks for at most 0666, and 0666 without 027 leaves the 0640 expected below.
    const mode_t previous = ::umask(027);
    std::shared_ptr<XmlDocument> doc;
    XmlDocument::Create("fresh", doc);
    const std::string path = dir.File("fresh.xml");
    // Taken after the test's own umask call, which goes through the counter too.
    const int changesBefore = g_umaskChanges;
    const bool saved = doc->Save(path, false);
    const int changes = g_umaskChanges - changesBefore;
    struct stat st {};
    // Results are collected first and checked only after the old mask is back, so a failing ASSERT
    // cannot leave 027 behind for other tests.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    ::umask(previous);

    EXPECT_TRUE(saved);
    EXPECT_EQ(changes, 0) << "the umask was changed while saving";
    ASSERT_TRUE(exists);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(XmlDocument, UnwritableTreeFailsAndLeavesTheFile)
{
    TempDir dir;
    const std::string path = dir.File("keep.xml");
    WriteFileBytes(path, "old content");
    // Each case puts something into the tree that XML cannot express: a control character, a byte
    // that is not UTF-8, a blank in an attribute name, a digit at the start of an element name.
    // The setters accept them, and only saving refuses.
    struct Case {
        const char* what;
        void (*spoil)(XmlDocument&);
    } cases[] = {
        {"control char", [](XmlDocument& d) { XmlNode(d).SetText("bell\x07"); }},
        {"bad UTF-8", [](XmlDocument& d) { XmlNode(d).SetAttribute("a", "\xFF"); }},
        {"bad attribute name", [](XmlDocument& d) { XmlNode(d).SetAttribute("a b", "1"); }},
        {"bad element name", [](XmlDocument& d) { XmlNode(d).AppendChild(XmlNode(&d, "1st")); }},
    };
    for (const auto& c : cases) {
        std::shared_ptr<XmlDocument> doc;
        XmlDocument::Create("root", doc);
        c.spoil(*doc);
        EXPECT_FALSE(doc->Save(path, true)) << c.what;
        EXPECT_EQ(ReadFileBytes(path), "old content") << c.what;
    }
    // No leftovers of the failed attempts.
    int entries = 0;
    // Counting directory entries reveals any additional file, whatever its name: only keep.xml may
    // be there.
    for (auto it = std::filesystem::directory_iterator(dir.Path()); it != std::filesystem::directory_iterator(); ++it)
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(XmlDocument, DeepNestingNeitherOverflowsNorLeaks)
{
    const int depth = 100000;
    std::string xml;
    // A level takes three characters to open and four to close, so eight per level also leaves
    // room for the text.
    xml.reserve(depth * 8);
    for (int i = 0; i < depth; ++i)
        xml += "<n>";
    xml += "leaf";
    for (int i = 0; i < depth; ++i)
        xml += "</n>";
    std::shared_ptr<XmlDocument> doc;
    ASSERT_TRUE(XmlDocument::Parse(xml, doc));
    TempDir dir;
    ASSERT_TRUE(doc->Save(dir.File("deep.xml"), true));
    std::shared_ptr<XmlDocument> again;
    ASSERT_TRUE(XmlDocument::Load(dir.File("deep.xml"), again));
    // The tree is walked in a loop because the comparison helper recurses once per level.
    XmlNode node(*again);
    // The root is already level 1, so 99999 steps lead to the innermost element.
    for (int i = 1; i < depth; ++i) {
        auto children = node.GetChildren();
        ASSERT_EQ(children.size(), 1u);
        node = children[0];
    }
    EXPECT_EQ(node.GetText(), "leaf");
    doc.reset();
    again.reset();  // must not recurse once per level
    // The node object has outlived its document and must read as an empty element.
    EXPECT_EQ(node.GetName(), "");
}

}  // namespace
