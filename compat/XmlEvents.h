#pragma once
// Event parser over expat and a small writer of UTF-8 documents.
//
// The parser reports elements with their attributes and the character data
// inside them, in UTF-8 whatever the input encoding (UTF-8, UTF-16 with a
// byte-order mark or an encoding declaration, ISO-8859-1, US-ASCII, and the
// single-byte encodings iconv knows, such as "macintosh"). It never
// reads anything but the given bytes: no external entities, no DTD loading.
// Comments, processing instructions and the document type declaration are
// not reported.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace compat {

// Name and value of one attribute, in source order.
using XmlEventAttribute = std::pair<std::string, std::string>;

class XmlEventHandler {
public:
    virtual ~XmlEventHandler() = default;

    // An element starts. Returning false skips it with its whole content: no
    // events come for it, its children or its end.
    virtual bool StartElement(const std::string& name, const std::vector<XmlEventAttribute>& attributes) = 0;
    // The element last started (and not skipped) ends.
    virtual void EndElement() = 0;
    // One run of character data of the current element. Runs are cut at markup
    // (tags, comments, processing instructions, CDATA section bounds). The five
    // predefined entities and character references are decoded within a run;
    // references to any other entity are dropped. A run made only of literal
    // white space (no references) is not reported; a CDATA section always is.
    virtual void Text(const std::string& text, bool cdata) = 0;
};

struct XmlParseError {
    std::string message;       // empty when the parse succeeded
    unsigned long line = 0;    // 1-based, 0 when not known
    unsigned long column = 0;  // 0-based
};

// Parses a whole document held in memory. True when it is well-formed.
// An exception thrown by the handler stops the parse and is rethrown.
bool ParseXmlEvents(const void* data, std::size_t size, XmlEventHandler& handler, XmlParseError* error = nullptr);

// The same over the file at `path`, read in pieces. False also when the file
// cannot be opened or read.
bool ParseXmlFileEvents(const std::string& path, XmlEventHandler& handler, XmlParseError* error = nullptr);

// Whether `name` is an XML 1.0 name (element or attribute).
bool IsXmlName(std::string_view name);

// Builds a UTF-8 document with the declaration version "1.0", encoding
// "utf-8". Elements that hold text are written without added white space;
// others get their children indented (white space a reader drops again).
// Every call returns false, writing nothing, for what XML cannot carry:
// names that are not XML names, text that is not UTF-8 or holds characters
// XML 1.0 excludes.
class XmlWriter {
public:
    XmlWriter();

    bool StartElement(const std::string& name, const std::vector<XmlEventAttribute>& attributes);
    bool Text(std::string_view text);
    // Closes the innermost open element ("<a/>" when nothing was written inside).
    // False when no element is open.
    bool EndElement();

    // The bytes so far; a complete document once every element is closed and
    // one root was written.
    const std::string& Result() const { return m_out; }
    bool Complete() const { return m_open.empty() && m_roots == 1; }

private:
    struct Open {
        std::string name;
        bool hasContent = false;  // start tag closed with ">"
        bool hasText = false;     // no indentation inside once text was written
    };
    void CloseStartTag();
    void Indent(std::size_t depth);

    std::string m_out;
    std::vector<Open> m_open;
    int m_roots = 0;
};

}  // namespace compat
