/*
 * Maps named objects onto the elements of an XML tree and turns their text and attributes into
 * strings, numbers, lists and maps. Reads go through GetNode, which resolves the parent first,
 * caches what it finds or creates, and leaves the document unchanged; AttachToParent is the step
 * that links a created element into the tree. A store loads a document and wraps its root element,
 * from which lookups descend. Parent, owner and document pointers are raw, so clearing or
 * reloading the store invalidates objects built on its root.
 */
#include "setup/platform/XmlBackedObject.h"

#include <utility>

#include "setup/platform/Conversions.h"

// ---------------------------------------------------------------------------
// XmlBackedObject

XmlBackedObject::XmlBackedObject(const std::string& elementName, XmlBackedObject* parent, XmlDocument* document)
    : m_elementName(elementName), m_parent(parent), m_document(document), m_bound(false)
{
}

// The configured name stays empty here; GetName takes the name from the node, which is set from
// the start.
XmlBackedObject::XmlBackedObject(const XmlNode& element)
    : m_parent(nullptr), m_document(element.m_document), m_bound(true), m_node(std::make_shared<XmlNode>(element))
{
}

XmlBackedObject::~XmlBackedObject() = default;

std::string XmlBackedObject::GetName() const
{
    // Asking for the name does not trigger a lookup, so an unresolved object stays unresolved.
    return m_node ? m_node->GetName() : m_elementName;
}

XmlNode XmlBackedObject::GetNode() const
{
    if (m_node)
        return *m_node;
    if (m_parent) {
        // The parent resolves itself the same way, so one call can fill the cache of a whole chain
        // of ancestors. The loop runs over a returned vector whose views share ownership of their
        // elements.
        for (const XmlNode& child : m_parent->GetNode().GetChildren()) {
            if (child.GetName() == m_elementName) {
                m_node = std::make_shared<XmlNode>(child);
                m_bound = true;
                return *m_node;
            }
        }
    }
    m_node = std::make_shared<XmlNode>(m_document, m_elementName);
    m_bound = false;
    return *m_node;
}

bool XmlBackedObject::AttachToParent()
{
    if (m_bound || !m_parent)
        return false;
    // Look first: an element that exists by now is simply bound to.
    XmlNode node = GetNode();
    if (m_bound)
        return false;
    // With a bound root and both A and its child B missing, attaching B first appends A to the
    // root, then B to A. The result is ignored because false also means the parent was already
    // bound.
    m_parent->AttachToParent();
    XmlNode parentNode = m_parent->GetNode();
    parentNode.AppendChild(node);
    // Set only after the append, so an exception from it leaves the object unbound.
    m_bound = true;
    return true;
}

// ---------------------------------------------------------------------------
// Element kinds

XmlComplexTypeChild::XmlComplexTypeChild(const std::string& elementName, XmlBackedObject* parent, XmlDocument* document)
    : XmlBackedObject(elementName, parent, document)
{
}

XmlComplexTypeChild::~XmlComplexTypeChild() = default;

XmlProperty::XmlProperty(const std::string& elementName, XmlBackedObject* parent, XmlDocument* document)
    : XmlBackedObject(elementName, parent, document)
{
}

XmlProperty::~XmlProperty() = default;

std::string XmlProperty::GetText() const
{
    return GetNode().GetText();
}

bool XmlProperty::GetValue(std::string& out) const
{
    // A missing element and an empty one both give an empty string and true.
    out = GetText();
    return true;
}

bool XmlProperty::GetIntValue(int& out) const
{
    return LexicalConvert(GetText(), out);
}

bool XmlProperty::GetUnsignedValue(unsigned long& out) const
{
    return LexicalConvert(GetText(), out);
}

XmlPropertyList::XmlPropertyList(const std::string& containerName, const std::string& itemName, XmlBackedObject* parent,
                                 XmlDocument* document)
    : XmlBackedObject(containerName, parent, document), m_itemName(itemName)
{
}

XmlPropertyList::~XmlPropertyList() = default;

bool XmlPropertyList::GetValues(std::vector<std::string>& values) const
{
    for (const XmlNode& child : GetNode().GetChildren())
        if (child.GetName() == m_itemName)
            values.push_back(child.GetText());
    return true;
}

XmlPropertyMap::XmlPropertyMap(const std::string& containerName, const std::string& itemName,
                               const std::string& keyAttribute, XmlBackedObject* parent, XmlDocument* document)
    : XmlBackedObject(containerName, parent, document), m_itemName(itemName), m_keyAttribute(keyAttribute)
{
}

// Copying the base shares a node that is already resolved; otherwise this object does its own
// lookup later.
XmlPropertyMap::XmlPropertyMap(const std::string& itemName, const std::string& keyAttribute,
                               const XmlBackedObject& element)
    : XmlBackedObject(element), m_itemName(itemName), m_keyAttribute(keyAttribute)
{
}

XmlPropertyMap::~XmlPropertyMap() = default;

bool XmlPropertyMap::GetMap(std::map<std::string, std::string>& out) const
{
    out.clear();
    for (const XmlNode& child : GetNode().GetChildren()) {
        const std::string key = child.GetAttribute(m_keyAttribute);
        // GetAttribute returns an empty string for an absent attribute too, so one test covers
        // both cases.
        if (!key.empty() && child.GetName() == m_itemName)
            out.emplace(key, child.GetText());  // keeps the first of a repeated key
    }
    return true;
}

bool XmlPropertyMap::GetPairs(std::vector<std::string>& out) const
{
    for (const XmlNode& child : GetNode().GetChildren()) {
        const std::string key = child.GetAttribute(m_keyAttribute);
        if (!key.empty() && child.GetName() == m_itemName) {
            // Items a=1 and a=2 give a, 1, a, 2 here, while GetMap keeps only a=1.
            out.push_back(key);
            out.push_back(child.GetText());
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// XmlAttribute

XmlAttribute::XmlAttribute(const std::string& attributeName, const XmlBackedObject* owner)
    : m_name(attributeName), m_owner(owner)
{
}

bool XmlAttribute::GetValue(std::string& out) const
{
    if (!m_owner)
        return false;
    out = m_owner->GetNode().GetAttribute(m_name);
    return true;
}

bool XmlAttribute::GetIntValue(int& out) const
{
    std::string text;
    // Without an owner the conversion is not reached and the output stays as it was.
    return GetValue(text) && LexicalConvert(text, out);
}

bool XmlAttribute::GetBoolValue(bool& out) const
{
    std::string text;
    return GetValue(text) && LexicalConvert(text, out);
}

bool XmlAttribute::GetBoolValue() const
{
    bool value = false;
    return GetBoolValue(value) && value;
}

// ---------------------------------------------------------------------------
// XmlDataStore

XmlDataStore::XmlDataStore(const std::string& rootElementName) : m_rootElementName(rootElementName) {}

XmlDataStore::~XmlDataStore()
{
    Clear();
}

void XmlDataStore::Clear()
{
    m_root.reset();
    m_document.reset();
}

void XmlDataStore::Adopt(std::shared_ptr<XmlDocument> document)
{
    m_document = std::move(document);
    // Needs m_document already set, since the root view is built from it.
    m_root = std::make_shared<XmlBackedObject>(XmlNode(*m_document));
}

bool XmlDataStore::LoadFromFile(const std::string& path)
{
    // Clearing first means the old document is gone even when loading fails or throws.
    Clear();
    std::shared_ptr<XmlDocument> document;
    if (!XmlDocument::Load(path, document) || !document)
        return false;
    Adopt(std::move(document));
    return true;
}

bool XmlDataStore::LoadFromString(const std::string& text)
{
    Clear();
    std::shared_ptr<XmlDocument> document;
    if (!XmlDocument::Parse(text, document) || !document)
        return false;
    Adopt(std::move(document));
    return true;
}

bool XmlDataStore::Save(const std::string& path, bool overwrite) const
{
    return m_document && m_document->Save(path, overwrite);
}
