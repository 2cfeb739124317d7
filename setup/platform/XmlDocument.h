#pragma once
// The installer's small XML document model: one tree of elements, each with a
// name, one text (all its character data run together), attributes ordered by
// name and an ordered list of child elements. Comments, processing
// instructions, document types and the order of text among children are not
// kept.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class XmlDocument;

class XmlException : public std::runtime_error {
public:
    explicit XmlException(const std::string& message) : std::runtime_error(message) {}
};

// A view of one element. Copies are views of the same element: a change made
// through one is seen through all. Views outliving their document see an
// empty element (no name, text, attributes or children).
class XmlNode {
public:
    class XmlNodeImpl;

    // The document's root element.
    explicit XmlNode(const XmlDocument& document);
    // A new detached element; it joins a tree only through AppendChild.
    XmlNode(XmlDocument* document, const std::string& name);
    virtual ~XmlNode();

    XmlNode(const XmlNode&) = default;
    XmlNode& operator=(const XmlNode&) = default;

    std::string GetName() const;
    // Every byte of the element's text.
    std::string GetText() const;
    void SetText(const std::string& text);
    // The value, or "" when the element has no such attribute (exact name).
    std::string GetAttribute(const std::string& name) const;
    // Replaces or adds; an empty name does nothing.
    void SetAttribute(const std::string& name, const std::string& value);
    // Appends `child` as the last child and returns a view of it. Throws
    // XmlException "Attempt to append child node already in DOM" when the child
    // already has a parent, is a document's root, or is this element or one of
    // its ancestors.
    XmlNode AppendChild(const XmlNode& child);
    // Views of the child elements in document order.
    std::vector<XmlNode> GetChildren() const;

private:
    friend class XmlDocument;
    friend class XmlBackedObject;
    XmlNode(XmlDocument* document, std::shared_ptr<XmlNodeImpl> impl);

    XmlDocument* m_document;  // not owned
    std::shared_ptr<XmlNodeImpl> m_impl;
};

// One document. Always made by Parse, Load or Create and held by shared pointer.
class XmlDocument {
public:
    class XmlDocumentImpl;

    virtual ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Parses XML held in memory. Throws std::runtime_error "Unable to convert
    // std::string to CFString." when the text is not valid UTF-8. False for
    // malformed XML or a document without an element; `document` is then left
    // as it was.
    static bool Parse(const std::string& text, std::shared_ptr<XmlDocument>& document);
    // The same for the file at a POSIX path (any encoding the XML declaration or
    // byte-order mark names: UTF-8, UTF-16, ISO-8859-1, US-ASCII). The path
    // must be valid UTF-8 (same exception). False also when the file cannot be
    // read.
    static bool Load(const std::string& path, std::shared_ptr<XmlDocument>& document);
    // A document holding only a root element with that name. Throws
    // XmlException "Invalid root element name" for an empty name.
    static bool Create(const std::string& rootName, std::shared_ptr<XmlDocument>& document);

    // Writes the document as UTF-8 with an XML declaration. False without
    // writing when `overwrite` is false and something exists at `path`, or when
    // the tree holds what XML cannot carry (a name that is not an XML name,
    // text that is not UTF-8 or has characters XML excludes). The file is
    // replaced as a whole or not at all.
    bool Save(const std::string& path, bool overwrite) const;
    // The bytes Save would write; false for what Save refuses to write.
    bool Serialize(std::string& out) const;

private:
    friend class XmlNode;
    XmlDocument();

    std::shared_ptr<XmlDocumentImpl> m_impl;
};
