#include "compat/XmlEvents.h"

#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace compat {

namespace {

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Width of one code unit of the input and its byte order, told from the
// first bytes the way a reader detects the encoding.
struct InputShape {
    int unit = 1;
    bool bigEndian = false;
};

InputShape DetectShape(const unsigned char* p, std::size_t n)
{
    InputShape shape;
    if (n >= 2) {
        if ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0x00 && p[1] != 0x00)) {
            shape.unit = 2;
            shape.bigEndian = true;
        } else if ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] != 0x00 && p[1] == 0x00)) {
            shape.unit = 2;
        }
    }
    return shape;
}

// Encodings expat does not know itself: single-byte ones that iconv knows
// (Mac OS Roman, Windows code pages, ...), given to expat as a byte map.
// Multi-byte encodings are refused, and so are maps that do not keep ASCII
// where XML needs it (expat checks that).
int XMLCALL OnUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info)
{
    const iconv_t cd = ::iconv_open("UTF-32LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return XML_STATUS_ERROR;
    bool ok = true;
    for (int b = 0; b < 256 && ok; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[16];
        char* ip = &in;
        char* op = reinterpret_cast<char*>(out);
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const std::size_t r = ::iconv(cd, &ip, &inLeft, &op, &outLeft);
        if (r == static_cast<std::size_t>(-1) && errno == EINVAL) {
            ok = false;  // a lead byte: multi-byte encoding
        } else if (r == static_cast<std::size_t>(-1) || sizeof out - outLeft != 4) {
            info->map[b] = -1;
        } else {
            info->map[b] =
                static_cast<int>(out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<unsigned>(out[3]) << 24));
        }
    }
    ::iconv_close(cd);
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return ok ? XML_STATUS_OK : XML_STATUS_ERROR;
}

class Session {
public:
    explicit Session(XmlEventHandler& handler) : m_handler(handler)
    {
        m_parser = XML_ParserCreate(nullptr);
        if (!m_parser)
            return;
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &Session::OnStart, &Session::OnEnd);
        XML_SetCharacterDataHandler(m_parser, &Session::OnCharacters);
        XML_SetCdataSectionHandler(m_parser, &Session::OnCdataStart, &Session::OnCdataEnd);
        XML_SetCommentHandler(m_parser, &Session::OnComment);
        XML_SetProcessingInstructionHandler(m_parser, &Session::OnInstruction);
        // A default handler keeps expat from expanding internal entities in
        // content; such references reach it and are dropped there.
        XML_SetDefaultHandler(m_parser, &Session::OnDefault);
        XML_SetSkippedEntityHandler(m_parser, &Session::OnSkippedEntity);
        // Behave as if an external subset existed without ever reading one, so
        // that references to undeclared entities are skipped, not fatal. With
        // parameter entity parsing off the handler below is never asked for the
        // subset; for external general entities it loads nothing.
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetExternalEntityRefHandler(m_parser, &Session::OnExternalEntity);
        XML_UseForeignDTD(m_parser, XML_TRUE);
        XML_SetUnknownEncodingHandler(m_parser, &OnUnknownEncoding, nullptr);
    }
    ~Session()
    {
        if (m_parser)
            XML_ParserFree(m_parser);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Ready() const { return m_parser != nullptr; }

    // Feeds one piece; `last` for the final one.
    bool Feed(const char* data, std::size_t size, bool last)
    {
        if (!m_shapeKnown && size > 0) {
            m_shape = DetectShape(reinterpret_cast<const unsigned char*>(data), size);
            m_shapeKnown = true;
        }
        do {
            const int piece = size > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(size);
            const bool final = last && static_cast<std::size_t>(piece) == size;
            if (XML_Parse(m_parser, data, piece, final ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
                return false;
            data += piece;
            size -= static_cast<std::size_t>(piece);
        } while (size > 0);
        return true;
    }

    void RethrowIfFailed()
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

    void Describe(XmlParseError* error) const
    {
        if (!error)
            return;
        const XML_Error code = XML_GetErrorCode(m_parser);
        const XML_LChar* text = XML_ErrorString(code);
        error->message = text ? text : "XML parse error";
        error->line = XML_GetCurrentLineNumber(m_parser);
        error->column = XML_GetCurrentColumnNumber(m_parser);
    }

private:
    static Session& From(void* data) { return *static_cast<Session*>(data); }

    template <typename F>
    void Guard(F&& f)
    {
        if (m_failure)
            return;
        try {
            f();
        } catch (...) {
            m_failure = std::current_exception();
            XML_StopParser(m_parser, XML_FALSE);
        }
    }

    void Flush()
    {
        if (m_run.empty()) {
            m_runHasReference = false;
            return;
        }
        bool blank = !m_runHasReference;
        for (std::size_t i = 0; blank && i < m_run.size(); ++i)
            blank = IsXmlSpace(m_run[i]);
        std::string run;
        run.swap(m_run);
        m_runHasReference = false;
        if (!blank && m_skipDepth == 0 && m_depth > 0)
            Guard([&] { m_handler.Text(run, false); });
    }

    // Whether the character data being reported comes from a reference
    // ("&amp;", "&#233;"): its source then starts with "&".
    bool CurrentEventIsReference() const
    {
        int offset = 0;
        int size = 0;
        const char* context = XML_GetInputContext(m_parser, &offset, &size);
        if (!context || offset < 0 || offset >= size)
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(context) + offset;
        if (m_shape.unit == 1)
            return p[0] == '&';
        if (offset + 1 >= size)
            return false;
        return m_shape.bigEndian ? (p[0] == 0 && p[1] == '&') : (p[0] == '&' && p[1] == 0);
    }

    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** atts)
    {
        Session& s = From(data);
        s.Flush();
        if (s.m_skipDepth > 0) {
            ++s.m_skipDepth;
            return;
        }
        s.Guard([&] {
            std::vector<XmlEventAttribute> attributes;
            for (const XML_Char** a = atts; a && a[0]; a += 2)
                attributes.emplace_back(a[0], a[1] ? a[1] : "");
            if (s.m_handler.StartElement(name, attributes))
                ++s.m_depth;
            else
                s.m_skipDepth = 1;
        });
    }

    static void XMLCALL OnEnd(void* data, const XML_Char*)
    {
        Session& s = From(data);
        s.Flush();
        if (s.m_skipDepth > 0) {
            --s.m_skipDepth;
            return;
        }
        if (s.m_depth > 0) {
            --s.m_depth;
            s.Guard([&] { s.m_handler.EndElement(); });
        }
    }

    static void XMLCALL OnCharacters(void* data, const XML_Char* text, int length)
    {
        Session& s = From(data);
        if (s.m_skipDepth > 0 || s.m_depth == 0 || length <= 0)
            return;
        if (s.m_inCdata) {
            s.m_cdata.append(text, static_cast<std::size_t>(length));
            return;
        }
        if (s.CurrentEventIsReference())
            s.m_runHasReference = true;
        s.m_run.append(text, static_cast<std::size_t>(length));
    }

    static void XMLCALL OnCdataStart(void* data)
    {
        Session& s = From(data);
        s.Flush();
        s.m_inCdata = true;
        s.m_cdata.clear();
    }

    static void XMLCALL OnCdataEnd(void* data)
    {
        Session& s = From(data);
        s.m_inCdata = false;
        std::string text;
        text.swap(s.m_cdata);
        if (!text.empty() && s.m_skipDepth == 0 && s.m_depth > 0)
            s.Guard([&] { s.m_handler.Text(text, true); });
    }

    static void XMLCALL OnComment(void* data, const XML_Char*) { From(data).Flush(); }

    static void XMLCALL OnInstruction(void* data, const XML_Char*, const XML_Char*) { From(data).Flush(); }

    // Markup nobody asked for, and references to internal entities: dropped.
    static void XMLCALL OnDefault(void*, const XML_Char*, int) {}

    static void XMLCALL OnSkippedEntity(void*, const XML_Char*, int) {}

    static int XMLCALL OnExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
    {
        return XML_STATUS_OK;
    }

    XmlEventHandler& m_handler;
    XML_Parser m_parser = nullptr;
    std::exception_ptr m_failure;
    InputShape m_shape;
    bool m_shapeKnown = false;
    int m_depth = 0;      // reported elements open
    int m_skipDepth = 0;  // > 0 inside a skipped element
    std::string m_run;
    bool m_runHasReference = false;
    bool m_inCdata = false;
    std::string m_cdata;
};

void Fail(XmlParseError* error, std::string message)
{
    if (error) {
        error->message = std::move(message);
        error->line = 0;
        error->column = 0;
    }
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool ParseXmlEvents(const void* data, std::size_t size, XmlEventHandler& handler, XmlParseError* error)
{
    Session session(handler);
    if (!session.Ready()) {
        Fail(error, "out of memory");
        return false;
    }
    const bool ok = session.Feed(static_cast<const char*>(data), size, true);
    session.RethrowIfFailed();
    if (!ok) {
        session.Describe(error);
        return false;
    }
    if (error)
        *error = XmlParseError{};
    return true;
}

bool ParseXmlFileEvents(const std::string& path, XmlEventHandler& handler, XmlParseError* error)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        Fail(error, std::strerror(errno));
        return false;
    }
    Session session(handler);
    if (!session.Ready()) {
        Fail(error, "out of memory");
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        if (n < buffer.size() && std::ferror(file.get())) {
            Fail(error, std::strerror(errno));
            return false;
        }
        const bool last = n < buffer.size();
        const bool ok = session.Feed(buffer.data(), n, last);
        session.RethrowIfFailed();
        if (!ok) {
            session.Describe(error);
            return false;
        }
        if (last)
            break;
    }
    if (error)
        *error = XmlParseError{};
    return true;
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// Next code point of strict UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF); -1 when the bytes are not UTF-8.
long NextCodePoint(std::string_view s, std::size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    long cp;
    long min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return -1;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size())
        return -1;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

bool IsXmlChar(long c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Escapes `text` onto `out`. In attribute values the white-space characters
// other than the blank are written as references so that value
// normalisation keeps them; in text, white-space-only content is written
// entirely as references so that a reader that drops blank runs keeps it.
bool Escape(std::string& out, std::string_view text, bool attribute)
{
    bool blank = !text.empty();
    for (char c : text)
        blank = blank && IsXmlSpace(c);
    std::string result;
    result.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const long cp = NextCodePoint(text, i);
        if (cp < 0 || !IsXmlChar(cp))
            return false;
        switch (cp) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += attribute ? "&quot;" : "\"";
                break;
            case '\r':
                result += "&#13;";
                break;
            case '\t':
                result += (attribute || blank) ? "&#9;" : "\t";
                break;
            case '\n':
                result += (attribute || blank) ? "&#10;" : "\n";
                break;
            case ' ':
                result += blank ? "&#32;" : " ";
                break;
            default:
                result.append(text.substr(start, i - start));
        }
    }
    out += result;
    return true;
}

}  // namespace

namespace {

// Records the root element's name and attribute names of a parsed probe.
class NameProbe : public XmlEventHandler {
public:
    bool StartElement(const std::string& name, const std::vector<XmlEventAttribute>& attributes) override
    {
        if (++elements == 1) {
            element = name;
            for (const XmlEventAttribute& attribute : attributes)
                attributeNames.push_back(attribute.first);
        }
        return true;
    }
    void EndElement() override {}
    void Text(const std::string&, bool) override {}

    int elements = 0;
    std::string element;
    std::vector<std::string> attributeNames;
};

}  // namespace

bool IsXmlName(std::string_view name)
{
    // The parser's own judgement: the XML editions differ on which characters
    // names may hold, and a written name the reader refuses would make a
    // document that saves but never loads again. Both an element and an
    // attribute of the name must come back exactly.
    if (name.empty() || name.find_first_of(std::string_view("<>/=\"' \t\r\n&\0", 12)) != std::string_view::npos)
        return false;
    const std::string text(name);
    NameProbe asElement;
    const std::string elementDocument = "<" + text + "/>";
    if (!ParseXmlEvents(elementDocument.data(), elementDocument.size(), asElement) || asElement.elements != 1 ||
        asElement.element != text || !asElement.attributeNames.empty())
        return false;
    NameProbe asAttribute;
    const std::string attributeDocument = "<a " + text + "=\"\"/>";
    return ParseXmlEvents(attributeDocument.data(), attributeDocument.size(), asAttribute) &&
           asAttribute.elements == 1 && asAttribute.attributeNames.size() == 1 && asAttribute.attributeNames[0] == text;
}

XmlWriter::XmlWriter() : m_out("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") {}

void XmlWriter::CloseStartTag()
{
    if (!m_open.empty() && !m_open.back().hasContent) {
        m_out += '>';
        m_open.back().hasContent = true;
    }
}

void XmlWriter::Indent(std::size_t depth)
{
    // Capped, so that deep trees do not grow by the square of their depth.
    m_out += '\n';
    m_out.append(std::min<std::size_t>(depth, 16) * 2, ' ');
}

bool XmlWriter::StartElement(const std::string& name, const std::vector<XmlEventAttribute>& attributes)
{
    if (!IsXmlName(name) || (m_open.empty() && m_roots > 0))
        return false;
    std::string tag = "<" + name;
    for (std::size_t k = 0; k < attributes.size(); ++k) {
        const auto& [key, value] = attributes[k];
        if (!IsXmlName(key))
            return false;
        for (std::size_t j = 0; j < k; ++j)
            if (attributes[j].first == key)
                return false;
        tag += ' ';
        tag += key;
        tag += "=\"";
        if (!Escape(tag, value, true))
            return false;
        tag += '"';
    }
    if (m_open.empty()) {
        ++m_roots;
    } else {
        CloseStartTag();
        if (!m_open.back().hasText)
            Indent(m_open.size());
    }
    m_out += tag;
    m_open.push_back(Open{name});
    return true;
}

bool XmlWriter::Text(std::string_view text)
{
    if (m_open.empty())
        return false;
    if (text.empty())
        return true;
    std::string escaped;
    if (!Escape(escaped, text, false))
        return false;
    CloseStartTag();
    m_open.back().hasText = true;
    m_out += escaped;
    return true;
}

bool XmlWriter::EndElement()
{
    if (m_open.empty())
        return false;
    Open element = std::move(m_open.back());
    m_open.pop_back();
    if (!element.hasContent) {
        m_out += "/>";
    } else {
        // Content without text means children: the end tag goes on its own line.
        if (!element.hasText)
            Indent(m_open.size());
        m_out += "</" + element.name + ">";
    }
    if (m_open.empty())
        m_out += '\n';
    return true;
}

}  // namespace compat
