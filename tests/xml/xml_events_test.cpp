// The event parser over expat and the document writer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "compat/XmlEvents.h"
#include "xml_test_support.h"

using compat::XmlEventAttribute;

namespace {

// Records events as a flat script: "<name a=v>", "text", "[cdata]", "</>".
class Recorder : public compat::XmlEventHandler {
public:
    std::vector<std::string> events;
    // The element with this name is recorded, then refused by returning false, so the parser
    // passes over its content.
    std::string skipName;
    std::string throwOn;

    bool StartElement(const std::string& name, const std::vector<XmlEventAttribute>& attributes) override
    {
        // The throw comes before push_back, so a failing element leaves no entry in the script.
        if (name == throwOn)
            throw std::runtime_error("handler failure");
        std::string e = "<" + name;
        // Values are joined without quotes or escapes. A value holding spaces or markup therefore
        // shows up raw, as in "<root a=1 < 2 ...>".
        for (const auto& [k, v] : attributes)
            e += " " + k + "=" + v;
        events.push_back(e + ">");
        // False asks the parser to skip the element. Its start is already in the script by then,
        // but neither its content nor a closing "</>" will follow.
        return name != skipName;
    }
    void EndElement() override { events.push_back("</>"); }
    void Text(const std::string& text, bool cdata) override { events.push_back(cdata ? "[" + text + "]" : text); }
};

// Parses with a fresh Recorder and returns whatever was recorded, even when the parse fails. A
// caller that cares about success must pass ok.
std::vector<std::string> Events(const std::string& xml, bool* ok = nullptr)
{
    Recorder r;
    // The explicit size matters for UTF-16 input, where zero bytes are ordinary data.
    const bool parsed = compat::ParseXmlEvents(xml.data(), xml.size(), r);
    if (ok)
        *ok = parsed;
    return r.events;
}

using Script = std::vector<std::string>;

TEST(XmlEvents, RunsAreCutAtMarkupAndBlankRunsDropped)
{
    bool ok = false;
    // The text "\n  x " keeps its leading blanks because the run holds an x. The blanks between
    // <b/> and the processing instruction form a run of their own and vanish, so y starts the next
    // run without them.
    const Script events =
        Events("<?xml version=\"1.0\"?>\n<!-- lead -->\n<a k=\"v\">\n  x <b/>\n  <?pi data?>y\n</a>\n", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(events, (Script{"<a k=v>", "\n  x ", "<b>", "</>", "y\n", "</>"}));
}

TEST(XmlEvents, ReferencesOfTheThreeKinds)
{
    // Each case must give a single text event, so references join the literal text around them.
    // Character references come out as UTF-8: &#233; becomes C3 A9. A named entity other than the
    // five built-in ones is dropped, even when the DTD declares it, and the text on both sides
    // stays one run: "1&e;2" gives "12".
    struct Case {
        const char* xml;
        const char* text;
    } cases[] = {
        {"<a>&lt;&amp;&gt;&quot;&apos;</a>", "<&>\"'"},
        {"<a>caf&#233; &#x41;&#x42;</a>", "caf\xC3\xA9 AB"},
        {"<a>&#x1F600;</a>", "\xF0\x9F\x98\x80"},
        {"<a>x&unknown;y</a>", "xy"},
        {"<!DOCTYPE a [<!ENTITY e \"hello\">]><a>1&e;2</a>", "12"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        const Script events = Events(c.xml, &ok);
        ASSERT_TRUE(ok) << c.xml;
        EXPECT_EQ(events, (Script{"<a>", c.text, "</>"})) << c.xml;
    }
}

TEST(XmlEvents, ReferencesKeepOtherwiseBlankRuns)
{
    // Literal blanks vanish; blanks written as references are content.
    EXPECT_EQ(Events("<a> <b/>&#32;&#10;<c/>&lt; &gt;</a>"),
              (Script{"<a>", "<b>", "</>", " \n", "<c>", "</>", "< >", "</>"}));
}

TEST(XmlEvents, CdataIsReportedEvenWhenBlank)
{
    // Each CDATA section is an event of its own. Adjacent sections are not merged, and they cut
    // the plain text around them.
    EXPECT_EQ(Events("<a>x<![CDATA[<&> ]]><![CDATA[ ]]>y</a>"), (Script{"<a>", "x", "[<&> ]", "[ ]", "y", "</>"}));
}

TEST(XmlEvents, SkippedElementTakesItsContent)
{
    Recorder r;
    r.skipName = "skip";
    // The skipped element contains another one with the same name. The skip has to last until the
    // outer end tag, so 2, 3 and the inner skip are missing and recording resumes at 4.
    const std::string xml = "<a>1<skip>2<c>3</c><skip/></skip>4<d/></a>";
    ASSERT_TRUE(compat::ParseXmlEvents(xml.data(), xml.size(), r));
    EXPECT_EQ(r.events, (Script{"<a>", "1", "<skip>", "4", "<d>", "</>", "</>"}));
}

TEST(XmlEvents, HandlerExceptionStopsTheParseAndPasses)
{
    Recorder r;
    r.throwOn = "b";
    const std::string xml = "<a><b/><c/></a>";
    EXPECT_THROW(compat::ParseXmlEvents(xml.data(), xml.size(), r), std::runtime_error);
    // Nothing is delivered after the throw: no <c> and no closing event for a.
    EXPECT_EQ(r.events, (Script{"<a>"}));
}

TEST(XmlEvents, MalformedInputIsRejected)
{
    // The list covers documents with no root, unbalanced tags, a second root, repeated attributes,
    // characters XML forbids, broken UTF-8, and encodings that are unknown, multi-byte or EBCDIC.
    // With standalone="yes" an undeclared entity is an error, while without it the reference is
    // just dropped, as in the references test.
    const char* cases[] = {
        "",
        "<?xml version=\"1.0\"?>",
        "<!-- nothing but a comment -->",
        "<a>",
        "<a></b>",
        "<a/><b/>",
        "<a x=\"1\" x=\"2\"/>",
        "<a>&#0;</a>",
        "<a>&#xD800;</a>",
        "<a>\x01</a>",
        "<a>\xC3\x28</a>",      // invalid UTF-8
        "<a>\xED\xA0\x80</a>",  // encoded surrogate
        "<a>&#12x;</a>",
        "<?xml version=\"1.0\" standalone=\"yes\"?><a>&nope;</a>",
        "<?xml version=\"1.0\" encoding=\"x-no-such\"?><a/>",
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>",  // multi-byte
        "<?xml version=\"1.0\" encoding=\"IBM037\"?><a/>",     // EBCDIC
        "text<a/>",
    };
    for (const char* xml : cases) {
        compat::XmlParseError error;
        Recorder r;
        // No case contains a zero byte, so strlen gives the full length; "&#0;" is four ordinary
        // characters.
        EXPECT_FALSE(compat::ParseXmlEvents(xml, std::strlen(xml), r, &error)) << xml;
        EXPECT_FALSE(error.message.empty()) << xml;
    }
}

TEST(XmlEvents, ErrorCarriesThePosition)
{
    compat::XmlParseError error;
    Recorder r;
    const std::string xml = "<a>\n<b>\n</a>";
    ASSERT_FALSE(compat::ParseXmlEvents(xml.data(), xml.size(), r, &error));
    // Lines count from 1. The mismatch shows at </a> on the third line, where <b> is still open.
    EXPECT_EQ(error.line, 3u);
}

TEST(XmlEvents, Latin1AndUtf16Input)
{
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a n=\"\xE9\">caf\xE9 &#32;</a>";
    // The same Latin-1 text serves as the source for UTF-16, since ToUtf16 widens each byte to one
    // unit.
    const std::string body = "<a n=\"\xE9\">caf\xE9 &#32;<b>&amp;</b>\n</a>";
    // UTF-16 is tried in both byte orders with only the byte-order mark, and once more with an
    // encoding declaration as well.
    const std::string inputs[] = {latin1, ToUtf16(body, false), ToUtf16(body, true),
                                  ToUtf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, false)};
    for (const auto& input : inputs) {
        bool ok = false;
        const Script events = Events(input, &ok);
        ASSERT_TRUE(ok);
        // The inputs differ after the first text, so only the first two events are compared. This
        // check keeps the indexing below in range.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0], "<a n=\xC3\xA9>");
        // Of the two trailing blanks, one is literal and one comes from &#32;.
        EXPECT_EQ(events[1], "caf\xC3\xA9  ");
    }
    // The reference-only run and the literal newline in UTF-16: the first is
    // content, the second a blank run.
    EXPECT_EQ(Events(ToUtf16("<a><b/>&#32;<c/>\n</a>", true)), (Script{"<a>", "<b>", "</>", " ", "<c>", "</>", "</>"}));
    EXPECT_EQ(Events(ToUtf16("<a><b/>&#32;<c/>\n</a>", false)),
              (Script{"<a>", "<b>", "</>", " ", "<c>", "</>", "</>"}));
}

TEST(XmlEvents, SingleByteEncodingsThroughIconv)
{
    // The bytes chosen mean something else in ISO-8859-1. For example, 0xA4 is the euro sign in
    // ISO-8859-15 but the currency sign in ISO-8859-1, so falling back to Latin-1 would fail here.
    struct Case {
        const char* encoding;
        const char* bytes;
        const char* utf8;
    } cases[] = {
        {"macintosh", "caf\x8E \xA5", "caf\xC3\xA9 \xE2\x80\xA2"},
        {"windows-1252", "\x80 \x93q\x94", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
        {"ISO-8859-15", "\xA4", "\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        // The same bytes go into an attribute and into the text, so both paths are checked for
        // conversion.
        const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding + "\"?><a k=\"" +
                                c.bytes + "\">" + c.bytes + "</a>";
        bool ok = false;
        EXPECT_EQ(Events(xml, &ok), (Script{std::string("<a k=") + c.utf8 + ">", c.utf8, "</>"})) << c.encoding;
        EXPECT_TRUE(ok) << c.encoding;
    }
    // A byte the encoding leaves undefined is an error.
    bool ok = true;
    // ok starts out true, so the check below passes only if the parse reports failure.
    Events("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x81</a>", &ok);
    EXPECT_FALSE(ok);
}

TEST(XmlEvents, FileIsReadInPiecesAndMissingFileFails)
{
    TempDir dir;
    // Large enough to cross the reader's piece size several times.
    std::string xml = "<root>";
    // The file comes to well over 600,000 bytes, so piece boundaries may fall inside tags,
    // references and text, and the events must not show it.
    for (int i = 0; i < 20000; ++i)
        xml += "<item n=\"" + std::to_string(i) + "\">t&amp;" + std::to_string(i) + "</item>\n";
    xml += "</root>";
    WriteFileBytes(dir.File("big.xml"), xml);
    Recorder r;
    ASSERT_TRUE(compat::ParseXmlFileEvents(dir.File("big.xml"), r));
    // The root gives two events and each item three: start, text and end. The newlines between
    // items are blank runs and add nothing.
    ASSERT_EQ(r.events.size(), 2u + 20000u * 3u);
    // Item i starts at index 1 + 3 * i, after the root's start event, so item 12345 is at 37036
    // and its text follows directly.
    EXPECT_EQ(r.events[1 + 3 * 12345], "<item n=12345>");
    EXPECT_EQ(r.events[2 + 3 * 12345], "t&12345");

    compat::XmlParseError error;
    EXPECT_FALSE(compat::ParseXmlFileEvents(dir.File("missing.xml"), r, &error));
    EXPECT_FALSE(error.message.empty());
    // A directory is refused like a missing file. On Linux a directory can often be opened, with
    // the failure appearing only at the first read.
    EXPECT_FALSE(compat::ParseXmlFileEvents(dir.Path(), r, &error));
}

TEST(XmlEvents, ExternalEntitiesAreNeverRead)
{
    TempDir dir;
    WriteFileBytes(dir.File("secret.txt"), "SECRET");
    WriteFileBytes(dir.File("dtd.dtd"), "<!ENTITY leak \"SECRET\">");
    // The three routes are an external general entity, an external DTD subset and an external
    // parameter entity. The files named really exist, so a parser that followed them would produce
    // "[SECRET]" instead of "[]".
    const std::string docs[] = {
        "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + dir.File("secret.txt") + "\">]><a>[&x;]</a>",
        "<!DOCTYPE a SYSTEM \"file://" + dir.File("dtd.dtd") + "\"><a>[&leak;]</a>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + dir.File("dtd.dtd") + "\"> %p;]><a>[&leak;]</a>",
    };
    for (const auto& xml : docs) {
        bool ok = false;
        const Script events = Events(xml, &ok);
        ASSERT_TRUE(ok) << xml;
        EXPECT_EQ(events, (Script{"<a>", "[]", "</>"})) << xml;
    }
}

TEST(XmlEvents, EntityExpansionBombStaysCheap)
{
    // e0 has 12 characters and each level repeats the one below ten times, so expanding e9 in full
    // would give 12 * 10^9 characters.
    std::string dtd = "<!DOCTYPE a [<!ENTITY e0 \"lollollollol\">";
    for (int i = 1; i < 10; ++i) {
        dtd += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            dtd += "&e" + std::to_string(i - 1) + ";";
        dtd += "\">";
    }
    dtd += "]>";
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    // In content the reference is not expanded at all.
    EXPECT_EQ(Events(dtd + "<a>&e9;</a>", &ok), (Script{"<a>", "</>"}));
    EXPECT_TRUE(ok);
    // In an attribute value expat's amplification limit refuses it.
    EXPECT_FALSE([&] {
        bool parsed = true;
        Events(dtd + "<a v=\"&e9;\"/>", &parsed);
        return parsed;
    }());
    // The limit covers both parses, so expanding either one in full would break it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(XmlWriter, EscapesAndIndents)
{
    compat::XmlWriter w;
    // Tab, newline and carriage return must become references in an attribute, because a parser
    // turns the literal characters into spaces.
    ASSERT_TRUE(w.StartElement("root", {{"a", "1 < 2 & \"q\"\t\n\r"}, {"b", ""}}));
    ASSERT_TRUE(w.StartElement("child", {}));
    // In text only the carriage return needs a reference, since parsers turn "\r\n" into "\n".
    // Escaping ">" keeps "]]>" from appearing literally, and quotes may stay.
    ASSERT_TRUE(w.Text("x <&> ]]> \"y\"\r\n"));
    ASSERT_TRUE(w.EndElement());
    ASSERT_TRUE(w.StartElement("blank", {}));
    // Text made only of blanks is written entirely as references, because the event parser would
    // drop it as a literal blank run.
    ASSERT_TRUE(w.Text(" \t\n"));
    ASSERT_TRUE(w.EndElement());
    ASSERT_TRUE(w.StartElement("empty", {}));
    ASSERT_TRUE(w.EndElement());
    ASSERT_TRUE(w.EndElement());
    EXPECT_TRUE(w.Complete());
    EXPECT_EQ(w.Result(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<root a=\"1 &lt; 2 &amp; &quot;q&quot;&#9;&#10;&#13;\" b=\"\">\n"
              "  <child>x &lt;&amp;&gt; ]]&gt; \"y\"&#13;\n</child>\n"
              "  <blank>&#32;&#9;&#10;</blank>\n"
              "  <empty/>\n"
              "</root>\n");

    // What was written reads back the same.
    const std::string& xml = w.Result();
    // The indentation added between elements is read as blank runs and disappears, so the script
    // matches the original calls.
    Recorder r;
    ASSERT_TRUE(compat::ParseXmlEvents(xml.data(), xml.size(), r));
    EXPECT_EQ(r.events, (Script{"<root a=1 < 2 & \"q\"\t\n\r b=>", "<child>", "x <&> ]]> \"y\"\r\n", "</>", "<blank>",
                                " \t\n", "</>", "<empty>", "</>", "</>"}));
}

TEST(XmlWriter, RefusesWhatXmlCannotCarry)
{
    compat::XmlWriter w;
    EXPECT_FALSE(w.StartElement("", {}));
    EXPECT_FALSE(w.StartElement("1a", {}));
    EXPECT_FALSE(w.StartElement("a b", {}));
    EXPECT_FALSE(w.StartElement("a", {{"x y", "1"}}));
    EXPECT_FALSE(w.StartElement("a", {{"x", "1"}, {"x", "2"}}));
    EXPECT_FALSE(w.StartElement("a", {{"x", std::string("\x01", 1)}}));
    // None of the refused starts opened an element, so there is nothing to end.
    EXPECT_FALSE(w.EndElement());
    ASSERT_TRUE(w.StartElement("a", {}));
    // The explicit length of 4 keeps the zero byte in the string.
    EXPECT_FALSE(w.Text(std::string("nul\0", 4)));
    EXPECT_FALSE(w.Text("\xFF"));
    EXPECT_FALSE(w.Text("\xED\xA0\x80"));  // encoded surrogate
    EXPECT_FALSE(w.Text("\xC0\xAF"));      // overlong
    EXPECT_FALSE(w.Text("\xEF\xBF\xBE"));  // U+FFFE
    ASSERT_TRUE(w.EndElement());
    EXPECT_FALSE(w.StartElement("second", {}));  // one root only
    // Refused calls leave no trace in the output.
    EXPECT_EQ(w.Result(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a/>\n");
    EXPECT_TRUE(compat::IsXmlName("ns:caf\xC3\xA9-1.x_y"));
    EXPECT_FALSE(compat::IsXmlName("-a"));
}

TEST(XmlWriter, AcceptsExactlyTheNamesTheReaderReads)
{
    // Some literals are split because a hex escape takes every hex digit after it: "\xB7b" would
    // be read as one escape.
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {
        {"Payload", true},
        {"ns:caf\xC3\xA9-1.x_y", true},
        {"a\xC2\xB7"
         "b",
         true},  // U+00B7 inside a name
        {"\xD9\xA0"
         "a",
         false},                      // starts with U+0660, a digit to the reader
        {"a\xD6\x87", false},         // U+0587
        {"a\xDD\x99", false},         // U+0759
        {"a\xDC\x8F", false},         // U+070F
        {"\xF0\x90\x80\x80", false},  // U+10000
        {"-a", false},
        {"a x=\"1\"", false},
        {"a/><b", false},
        {"a\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compat::IsXmlName(c.name), c.accepted) << c.name;
        compat::XmlWriter w;
        // One name is used for both the element and the attribute. A refused start short-circuits,
        // so EndElement is not called without an open element.
        const bool written = w.StartElement(c.name, {{c.name, "v"}}) && w.EndElement();
        EXPECT_EQ(written, c.accepted) << c.name;
        if (!written)
            continue;
        // What was saved loads again, with the same names.
        Recorder r;
        const std::string document = w.Result();
        ASSERT_TRUE(compat::ParseXmlEvents(document.data(), document.size(), r)) << document;
        EXPECT_EQ(r.events, (std::vector<std::string>{"<" + std::string(c.name) + " " + c.name + "=v>", "</>"}));
    }
}

}  // namespace
