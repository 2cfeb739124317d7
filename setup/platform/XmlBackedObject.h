#pragma once
// Objects that stand for one element of a loaded XML document, found lazily
// by element name under the parent object's element. Every configuration
// class derives from these. A missing element reads as empty, never fails.
//
// Element objects point to their parent and to the document without owning
// them: the store holding the document must outlive every object read from it.
// A class whose members are built with `this` as their parent must not be
// copied (the members' copies would still point at the original).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "setup/platform/XmlDocument.h"

class XmlBackedObject {
public:
    // Unbound: the element is looked up by name under the parent's element on
    // first use.
    XmlBackedObject(const std::string& elementName, XmlBackedObject* parent, XmlDocument* document);
    // A view of an existing element: bound from the start, no parent.
    explicit XmlBackedObject(const XmlNode& element);
    virtual ~XmlBackedObject();

    XmlBackedObject(const XmlBackedObject&) = default;
    XmlBackedObject& operator=(const XmlBackedObject&) = default;

    // Handed to the constructors of member objects.
    XmlDocument* GetDocument() const { return m_document; }
    // The element's name once found, else the configured name.
    std::string GetName() const;
    // The element: once found it never changes. The first child of the
    // parent's element with this object's name (exact case), or else a new
    // detached element of that name, which reads as empty.
    XmlNode GetNode() const;
    // Makes a detached element part of the document, attaching missing
    // ancestors first, from the top down. False when the object is already
    // bound (also when the element turns out to exist) or has no parent.
    // XmlException passes through when the element already has a parent.
    bool AttachToParent();

private:
    std::string m_elementName;
    XmlBackedObject* m_parent;  // not owned; null for a root object
    XmlDocument* m_document;    // not owned
    mutable bool m_bound;
    mutable std::shared_ptr<XmlNode> m_node;
};

// Base of the classes that stand for one complex child element; they build
// their member objects with (name, this, GetDocument()).
class XmlComplexTypeChild : public XmlBackedObject {
public:
    XmlComplexTypeChild(const std::string& elementName, XmlBackedObject* parent, XmlDocument* document);
    ~XmlComplexTypeChild() override;
};

// A container element whose children named like the item are each read as a
// T, built from a view of the child (T(const XmlNode&)).
template <typename T>
class XmlComplexTypeList : public XmlBackedObject {
public:
    XmlComplexTypeList(const std::string& containerName, const std::string& itemName, XmlBackedObject* parent,
                       XmlDocument* document)
        : XmlBackedObject(containerName, parent, document), m_itemName(itemName)
    {
    }
    // The items directly under the element of `element` (the root of a
    // document, say).
    XmlComplexTypeList(const std::string& itemName, const XmlBackedObject& element)
        : XmlBackedObject(element), m_itemName(itemName)
    {
    }

    // Appends one T per item, in document order (`items` is not cleared).
    bool GetItems(std::vector<T>& items) const
    {
        for (const XmlNode& child : GetNode().GetChildren())
            if (child.GetName() == m_itemName)
                items.emplace_back(child);
        return true;
    }

private:
    std::string m_itemName;
};

// A leaf element whose text is its value.
class XmlProperty : public XmlBackedObject {
public:
    XmlProperty(const std::string& elementName, XmlBackedObject* parent, XmlDocument* document);
    ~XmlProperty() override;

    // The text, empty when the element is missing.
    std::string GetText() const;
    bool GetValue(std::string& out) const;
    // The text as a number; false when it is not exactly one number.
    bool GetIntValue(int& out) const;
    bool GetUnsignedValue(unsigned long& out) const;
};

// A container element whose children named like the item carry one text each.
class XmlPropertyList : public XmlBackedObject {
public:
    XmlPropertyList(const std::string& containerName, const std::string& itemName, XmlBackedObject* parent,
                    XmlDocument* document);
    ~XmlPropertyList() override;

    // Appends the item texts in document order (`values` is not cleared).
    bool GetValues(std::vector<std::string>& values) const;

private:
    std::string m_itemName;
};

// A container element whose children named like the item carry a key in an
// attribute and a value in their text.
class XmlPropertyMap : public XmlBackedObject {
public:
    XmlPropertyMap(const std::string& containerName, const std::string& itemName, const std::string& keyAttribute,
                   XmlBackedObject* parent, XmlDocument* document);
    // Reads the element of `element` (same name, parent, document and node).
    XmlPropertyMap(const std::string& itemName, const std::string& keyAttribute, const XmlBackedObject& element);
    ~XmlPropertyMap() override;

    // Clears `out` and fills key -> text. Items without a key (or with an empty
    // one) are skipped; for a repeated key the first item wins.
    bool GetMap(std::map<std::string, std::string>& out) const;
    // Appends key, text, key, text ... in document order, repeated keys kept
    // (`out` is not cleared).
    bool GetPairs(std::vector<std::string>& out) const;

private:
    std::string m_itemName;
    std::string m_keyAttribute;
};

// One attribute of an element object.
class XmlAttribute {
public:
    XmlAttribute(const std::string& attributeName, const XmlBackedObject* owner);

    // False without an owner; else the value ("" when the attribute or the
    // element is missing) and true.
    bool GetValue(std::string& out) const;
    // The value as a number / as "0" or "1"; false without an owner or when the
    // text does not convert.
    bool GetIntValue(int& out) const;
    bool GetBoolValue(bool& out) const;
    // True only when the value reads as 1; false when absent, "0" or anything
    // else.
    bool GetBoolValue() const;

private:
    std::string m_name;
    const XmlBackedObject* m_owner;  // not owned
};

// Holds one loaded document and its root object. The document stores of the
// configuration classes derive from it.
class XmlDataStore {
public:
    explicit XmlDataStore(const std::string& rootElementName);
    ~XmlDataStore();

    XmlDataStore(const XmlDataStore&) = delete;
    XmlDataStore& operator=(const XmlDataStore&) = delete;

    // Clear, then load. On failure the store stays empty (no document, no
    // root) and the result is false. The document's root element is not
    // compared with the configured name. Text that is not UTF-8 throws
    // std::runtime_error.
    bool LoadFromFile(const std::string& path);
    bool LoadFromString(const std::string& text);

    // Null when nothing is loaded.
    XmlBackedObject* GetRoot() const { return m_root.get(); }
    XmlDocument* GetDocument() const { return m_document.get(); }
    const std::string& GetRootElementName() const { return m_rootElementName; }

    // False when nothing is loaded, else XmlDocument::Save.
    bool Save(const std::string& path, bool overwrite) const;
    // Releases the root object, then the document.
    void Clear();

private:
    void Adopt(std::shared_ptr<XmlDocument> document);

    std::string m_rootElementName;
    std::shared_ptr<XmlDocument> m_document;
    std::shared_ptr<XmlBackedObject> m_root;
};
