#pragma once
// "Setup.xml": the volumes of a multi-volume install media, in volume order,
// and the payload folders each volume carries, and the languages the
// install source offers.
#include "setup/platform/XmlBackedObject.h"

namespace ConfigurationData {

// One "Payload" of a volume: the "folder" attribute names the payload folder,
// the element text is where that folder lies on the volume.
class PayloadLocation : public XmlBackedObject {
public:
    explicit PayloadLocation(const XmlNode& node) : XmlBackedObject(node) {}
    ~PayloadLocation() override;
    XmlAttribute GetFolder() const { return XmlAttribute("folder", this); }
    std::string GetText() const { return GetNode().GetText(); }
};

// One "Volume"; its position in "Media" (counted from 1) is its index.
class VolumeInfo : public XmlBackedObject {
public:
    explicit VolumeInfo(const XmlNode& node) : XmlBackedObject(node) {}
    ~VolumeInfo() override;
    XmlProperty GetName();
    XmlComplexTypeList<PayloadLocation> GetPayloadLocations();
};

class ConfigurationDataStore : public XmlDataStore {
public:
    ConfigurationDataStore() : XmlDataStore("Setup") {}
    XmlComplexTypeList<VolumeInfo> GetMediaVolumes() const;
    // "Languages": the install source's "Language" locale codes.
    XmlPropertyList GetLanguageList() const;
};

}  // namespace ConfigurationData
