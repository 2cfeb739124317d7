#pragma once
// KVX configuration documents: key/value settings an application of the suite
// keeps, seeded by the installer. Root "Configuration" holds "Payload" and
// "Other" blocks, each filed under its "velmoCode" and holding "Data"
// elements ("key", "protected", the value as text). The classes only read
// (and, for the code of a Payload block, set) what the document says.
#include <string>
#include <vector>

#include "setup/platform/XmlBackedObject.h"

namespace KVXConfigData {

// One "Data" element.
class KVXConfigProperty : public XmlBackedObject {
public:
    explicit KVXConfigProperty(const XmlNode& node) : XmlBackedObject(node) {}
    ~KVXConfigProperty() override;
    XmlAttribute Key() const { return XmlAttribute("key", this); }
    XmlAttribute Protected() const { return XmlAttribute("protected", this); }
    // The element's text; empty when it has none.
    std::string GetValue() const { return GetNode().GetText(); }
    // "protected" equal to "0" sends a value to the product-configuration
    // cache; any other text, or none, to the product-configuration database.
    bool IsProtected() const;
};

// One "Payload" or "Other" element.
class KVXConfigBlock : public XmlBackedObject {
public:
    explicit KVXConfigBlock(const XmlNode& node) : XmlBackedObject(node) {}
    ~KVXConfigBlock() override;
    XmlAttribute VelmoCode() const { return XmlAttribute("velmoCode", this); }
    // Changes the loaded document only; saving is the caller's.
    void SetVelmoCode(const std::string& code) const;
    XmlComplexTypeList<KVXConfigProperty> GetDataList() const { return {"Data", *this}; }
};

inline constexpr const char* kKVXPayloadBlock = "Payload";
inline constexpr const char* kKVXOtherBlock = "Other";

class KVXConfigDataStore : public XmlDataStore {
public:
    KVXConfigDataStore() : XmlDataStore("Configuration") {}
    // The blocks named `blockName` ("Payload" or "Other") under the root, in
    // document order; no items when nothing is loaded.
    XmlComplexTypeList<KVXConfigBlock> GetBlockList(const std::string& blockName) const;
};

}  // namespace KVXConfigData
