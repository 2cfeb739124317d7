/*
 * Binds element names to a starting element, either the volume itself or the store's root, and
 * hands back accessor objects through which callers read the volumes, payload folders and
 * languages of the setup document.
 */
#include "setup/model/ConfigurationData.h"

namespace ConfigurationData {

PayloadLocation::~PayloadLocation() = default;

VolumeInfo::~VolumeInfo() = default;

XmlProperty VolumeInfo::GetName()
{
    return {"Name", this, GetDocument()};
}

XmlComplexTypeList<PayloadLocation> VolumeInfo::GetPayloadLocations()
{
    return {"Payloads", "Payload", this, GetDocument()};
}

XmlComplexTypeList<VolumeInfo> ConfigurationDataStore::GetMediaVolumes() const
{
    return {"Media", "Volume", GetRoot(), GetDocument()};
}

XmlPropertyList ConfigurationDataStore::GetLanguageList() const
{
    return {"Languages", "Language", GetRoot(), GetDocument()};
}

}  // namespace ConfigurationData
