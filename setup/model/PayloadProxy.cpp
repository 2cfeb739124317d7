/*
 * Maps the proxy XML onto typed views and reads a payload's identity through them. The store's
 * getters build lists, maps and complex children under the document root, and the items of those
 * lists build properties under themselves. The free functions at the end start from an accessor,
 * reach its proxy, then take the first matching product or look properties up by name and copy the
 * results into the caller's outputs. Most of them report a problem by returning false, while the
 * dependency lookup throws.
 */
#include "setup/model/PayloadProxy.h"

#include <cstdint>
#include <stdexcept>

#include "setup/model/PayloadAccessor.h"
#include "setup/platform/Conversions.h"

namespace PayloadProxy {

// Destructors are defined here rather than in the class bodies. Declaring them also suppresses the
// implicit move operations, so a vector of these items copies them when it grows.
ExtendsProductInfoData::~ExtendsProductInfoData() = default;
// The string is the element's tag and must match the document's spelling and case, since XML names
// are case-sensitive. A wrong tag still compiles.
XmlProperty ExtendsProductInfoData::Family()
{
    return {"Family", this, GetDocument()};
}
XmlProperty ExtendsProductInfoData::ProductName()
{
    return {"ProductName", this, GetDocument()};
}
// GetExtendsProductInfo hands this text out as the parent's code.
XmlProperty ExtendsProductInfoData::VelmoCode()
{
    return {"VelmoCode", this, GetDocument()};
}

SatisfiesProductInfoData::~SatisfiesProductInfoData() = default;
XmlProperty SatisfiesProductInfoData::Family()
{
    return {"Family", this, GetDocument()};
}
XmlProperty SatisfiesProductInfoData::ProductName()
{
    return {"ProductName", this, GetDocument()};
}
// Here the version is a child element, whereas parent products and dependencies carry a
// "minVersion" attribute instead.
XmlProperty SatisfiesProductInfoData::ProductVersion()
{
    return {"ProductVersion", this, GetDocument()};
}

// The same item type serves both containers that GetDependencyList can choose, because the items
// are called "ProductInfo" in either one.
DependencyInfoData::~DependencyInfoData() = default;
XmlProperty DependencyInfoData::Family()
{
    return {"Family", this, GetDocument()};
}
XmlProperty DependencyInfoData::ProductName()
{
    return {"ProductName", this, GetDocument()};
}

InstallDestinationMetadata::~InstallDestinationMetadata() = default;
XmlProperty InstallDestinationMetadata::Root()
{
    return {"Root", this, GetDocument()};
}
XmlProperty InstallDestinationMetadata::TotalSize()
{
    return {"TotalSize", this, GetDocument()};
}
XmlProperty InstallDestinationMetadata::MaxPathComponent()
{
    return {"MaxPathComponent", this, GetDocument()};
}

UIParentInfoData::~UIParentInfoData() = default;
XmlProperty UIParentInfoData::Family()
{
    return {"Family", this, GetDocument()};
}
XmlProperty UIParentInfoData::ProductName()
{
    return {"ProductName", this, GetDocument()};
}

ExtendInfoTypeData::~ExtendInfoTypeData() = default;
CompressionInfoTypeData::~CompressionInfoTypeData() = default;

SystemMemoryRequireExcludeData::~SystemMemoryRequireExcludeData() = default;
// For memory, "Require" and "Exclude" are properties inside one platform item. For display,
// processor and OS they are the list items themselves, so the two shapes are not interchangeable.
XmlProperty SystemMemoryRequireExcludeData::Require()
{
    return {"Require", this, GetDocument()};
}
XmlProperty SystemMemoryRequireExcludeData::Exclude()
{
    return {"Exclude", this, GetDocument()};
}

SystemDisplayRequirementsWidthHeight::~SystemDisplayRequirementsWidthHeight() = default;
XmlProperty SystemDisplayRequirementsWidthHeight::Width()
{
    return {"Width", this, GetDocument()};
}
XmlProperty SystemDisplayRequirementsWidthHeight::Height()
{
    return {"Height", this, GetDocument()};
}

SystemCPURequirementsType::~SystemCPURequirementsType() = default;
// The data is the tag names, not the text: children A, B and B give three names, with the
// duplicate kept. An item without children gives an empty vector.
std::vector<std::string> SystemCPURequirementsType::GetFeatureNames() const
{
    std::vector<std::string> names;
    for (const XmlNode& child : m_node.GetChildren())
        names.push_back(child.GetName());
    return names;
}

SystemOSRequirementsRequireOSX::~SystemOSRequirementsRequireOSX() = default;
XmlProperty SystemOSRequirementsRequireOSX::Version()
{
    return {"Version", this, GetDocument()};
}
XmlProperty SystemOSRequirementsRequireOSX::Need64Bit()
{
    return {"Need64Bit", this, GetDocument()};
}
XmlProperty SystemOSRequirementsRequireOSX::NeedServer()
{
    return {"NeedServer", this, GetDocument()};
}

SystemOSRequirementsExcludeOSX::~SystemOSRequirementsExcludeOSX() = default;
// Same tag as in the Require item. Whether the version is demanded or ruled out depends only on
// the list the item came from.
XmlProperty SystemOSRequirementsExcludeOSX::Version()
{
    return {"Version", this, GetDocument()};
}
XmlProperty SystemOSRequirementsExcludeOSX::Only64Bit()
{
    return {"Only64Bit", this, GetDocument()};
}
XmlProperty SystemOSRequirementsExcludeOSX::OnlyServer()
{
    return {"OnlyServer", this, GetDocument()};
}

SystemRequirementsMemory::~SystemRequirementsMemory() = default;
SystemRequirementsDisplay::~SystemRequirementsDisplay() = default;
SystemRequirementsCPU::~SystemRequirementsCPU() = default;
SystemRequirementsOS::~SystemRequirementsOS() = default;
SystemRequirements::~SystemRequirements() = default;
ConflictingProcessInfo::~ConflictingProcessInfo() = default;
ConflictingProcesses::~ConflictingProcesses() = default;
InstallDirInfo::~InstallDirInfo() = default;
AddRemoveInfo::~AddRemoveInfo() = default;
OSXThirdPartyIsInstalledApplicationInfo::~OSXThirdPartyIsInstalledApplicationInfo() = default;
ThirdPartyIsInstalled::~ThirdPartyIsInstalled() = default;
ThirdPartyMetadata::~ThirdPartyMetadata() = default;
ThirdPartyComponent::~ThirdPartyComponent() = default;
ThirdPartyActionArguments::~ThirdPartyActionArguments() = default;
ThirdPartyInstallArguments::~ThirdPartyInstallArguments() = default;
ThirdPartyRepairArguments::~ThirdPartyRepairArguments() = default;
ThirdPartyUninstallArguments::~ThirdPartyUninstallArguments() = default;
ThirdPartyArguments::~ThirdPartyArguments() = default;
ThirdPartyInstallSuccessRanges::~ThirdPartyInstallSuccessRanges() = default;
ThirdPartySuccessCodes::~ThirdPartySuccessCodes() = default;
// Defined here because the header only forward-declares ThirdPartyComponent at that point.
// Converting its address to the base pointer and calling GetDocument both need the complete class.
ThirdPartyCapabilities::ThirdPartyCapabilities(ThirdPartyComponent& component)
    : XmlComplexTypeChild("Capabilities", &component, component.GetDocument())
{
}
// The single capabilities take this object by non-const reference, so a caller must first store it
// in a variable; a temporary would not bind.
ThirdPartyCapabilities::~ThirdPartyCapabilities() = default;
ThirdPartyCapability::~ThirdPartyCapability() = default;
ThirdPartyCapabilitiesInstall::~ThirdPartyCapabilitiesInstall() = default;
ThirdPartyCapabilitiesRepair::~ThirdPartyCapabilitiesRepair() = default;
ThirdPartyCapabilitiesUninstall::~ThirdPartyCapabilitiesUninstall() = default;

// The arguments are the container tag, the item tag and the attribute used as key. A "Property"
// item with name="Created" is therefore found under "Created", which GetPayloadProductInfo depends
// on.
XmlPropertyMap ProxyFileDataStore::GetBuildInfo() const
{
    return {"BuildInfo", "Property", "name", GetRoot(), GetDocument()};
}

XmlPropertyMap ProxyFileDataStore::GetInstallerProperties() const
{
    return {"InstallerProperties", "Property", "name", GetRoot(), GetDocument()};
}

// A plain list, as the items have no key attribute. The "Languages" element itself also carries
// the flag that ReadLanguageIndependent reads.
XmlPropertyList ProxyFileDataStore::GetLanguageList() const
{
    return {"Languages", "Language", GetRoot(), GetDocument()};
}

XmlComplexTypeList<ExtendsProductInfoData> ProxyFileDataStore::GetParentProductList() const
{
    return {"Extends", "ParentProductInfo", GetRoot(), GetDocument()};
}

// Opens the same "Extends" element as GetParentProductList, but as a single object, to reach its
// "type" attribute. No tag is passed because the class's constructor supplies it.
ExtendInfoTypeData ProxyFileDataStore::GetExtendInfo() const
{
    return {GetRoot(), GetDocument()};
}

CompressionInfoTypeData ProxyFileDataStore::GetCompressionInfo() const
{
    return {GetRoot(), GetDocument()};
}

XmlComplexTypeList<InstallDestinationMetadata> ProxyFileDataStore::GetDestinationList() const
{
    return {"InstallDestinationMetadata", "Destination", GetRoot(), GetDocument()};
}

XmlProperty ProxyFileDataStore::GetValidationResults() const
{
    return {"ValidationResults", GetRoot(), GetDocument()};
}

XmlComplexTypeList<UIParentInfoData> ProxyFileDataStore::GetUIParentList() const
{
    return {"UIParent", "UIParentProductInfo", GetRoot(), GetDocument()};
}

// Dependencies use the "ProductInfo" item tag too, so only the container name keeps the two lists
// apart.
XmlComplexTypeList<SatisfiesProductInfoData> ProxyFileDataStore::GetSatisfiesList() const
{
    return {"Satisfies", "ProductInfo", GetRoot(), GetDocument()};
}

XmlAttribute ProxyFileDataStore::GetVersion() const
{
    return XmlAttribute("version", GetRoot());
}

ThirdPartyComponent ProxyFileDataStore::GetThirdPartyComponent() const
{
    return {GetRoot(), GetDocument()};
}

SystemRequirements ProxyFileDataStore::GetSystemRequirements() const
{
    return {GetRoot(), GetDocument()};
}

ConflictingProcesses ProxyFileDataStore::GetConflictingProcesses() const
{
    return {GetRoot(), GetDocument()};
}

// The item tag is "Platform"; which platform an item is for is not part of the path given here.
XmlComplexTypeList<InstallDirInfo> ProxyFileDataStore::GetInstallDirList() const
{
    return {"InstallDir", "Platform", GetRoot(), GetDocument()};
}

AddRemoveInfo ProxyFileDataStore::GetAddRemoveInfo() const
{
    return {GetRoot(), GetDocument()};
}

}  // namespace PayloadProxy

XmlComplexTypeList<PayloadProxy::DependencyInfoData> GetDependencyList(const PayloadProxy::ProxyFileDataStore& store)
{
    std::string version;
    // The result is not checked: a version that stays empty is caught by the test below.
    store.GetVersion().GetValue(version);
    int32_t numbers[4] = {0, 0, 0, 0};
    const char* container = nullptr;
    if (!version.empty() && ParseVersionNumber(version, numbers)) {
        // Only the first number decides: 1 selects "Requires" and 3 selects "Dependencies", while
        // 0 or a negative number leaves the container null and leads to the throw.
        if (numbers[0] == 1)
            container = "Requires";
        else if (numbers[0] > 1)
            container = "Dependencies";
    }
    if (!container)
        throw std::runtime_error("Invalid dependency specification in proxy file");
    return {container, "ProductInfo", store.GetRoot(), store.GetDocument()};
}

namespace {

// The returned pointer owns nothing. Callers rely on the accessor they were given to keep the
// proxy alive while they use it.
PayloadProxy::ProxyFileDataStore* ProxyOf(const std::shared_ptr<PayloadAccessor>& accessor)
{
    return accessor ? accessor->GetProxy().get() : nullptr;
}

}  // namespace

bool GetSatisfiesProductInfo(const std::shared_ptr<PayloadAccessor>& accessor, std::string& family,
                             std::string& productName, std::string& productVersion)
{
    PayloadProxy::ProxyFileDataStore* proxy = ProxyOf(accessor);
    if (!proxy)
        return false;
    // The properties read below are built under elements of this vector, so it has to stay alive
    // and unchanged until the texts are copied.
    std::vector<PayloadProxy::SatisfiesProductInfoData> items;
    proxy->GetSatisfiesList().GetItems(items);
    if (items.empty())
        return false;
    // Only the first product counts, and its texts are not checked, so the function returns true
    // even if one of them is empty.
    family = items.front().Family().GetText();
    productName = items.front().ProductName().GetText();
    productVersion = items.front().ProductVersion().GetText();
    return true;
}

bool GetExtendsProductInfo(const std::shared_ptr<PayloadAccessor>& accessor, bool& hasParent, std::string& family,
                           std::string& productName, std::string& minVersion, std::string& extensionType,
                           std::string& parentCode)
{
    PayloadProxy::ProxyFileDataStore* proxy = ProxyOf(accessor);
    if (!proxy)
        return false;
    // Set only once a proxy is found. Both failures return false, so a caller who wants to tell
    // "no proxy" from "no parent" must give the flag a known value beforehand.
    hasParent = false;
    std::vector<PayloadProxy::ExtendsProductInfoData> items;
    proxy->GetParentProductList().GetItems(items);
    if (items.empty())
        return false;
    hasParent = true;
    PayloadProxy::ExtendsProductInfoData& first = items.front();
    family = first.Family().GetText();
    productName = first.ProductName().GetText();
    first.MinVersion().GetValue(minVersion);
    parentCode = first.VelmoCode().GetText();
    // The type belongs to the "Extends" container, not to the parent product. The temporaries in
    // this chain live until the end of the statement; splitting it up would need a named variable
    // for the extend info.
    proxy->GetExtendInfo().Type().GetValue(extensionType);
    return true;
}

bool GetPayloadProductInfo(const std::shared_ptr<PayloadAccessor>& accessor, std::string& payloadCode,
                           std::string& productName, std::string& productVersion, std::string& created)
{
    PayloadProxy::ProxyFileDataStore* proxy = ProxyOf(accessor);
    if (!proxy)
        return false;
    std::map<std::string, std::string> buildInfo;
    proxy->GetBuildInfo().GetMap(buildInfo);
    // Checked first, so without a creation stamp the code, name and version outputs are left
    // untouched.
    if (!LookupValue(buildInfo, "Created", created))
        return false;
    // Looked up by name: real proxies carry many other installer properties.
    std::map<std::string, std::string> properties;
    proxy->GetInstallerProperties().GetMap(properties);
    // The three lookups run separately instead of being joined with &&, so one missing property
    // does not stop the others from being looked up. With only the name missing the result is
    // false, yet the code and version lookups have still been made.
    const bool hasCode = LookupValue(properties, "VelmoCode", payloadCode);
    const bool hasName = LookupValue(properties, "ProductName", productName);
    const bool hasVersion = LookupValue(properties, "ProductVersion", productVersion);
    return hasCode && hasName && hasVersion;
}

bool ReadLanguageIndependent(const PayloadProxy::ProxyFileDataStore& store, bool& independent)
{
    // Kept in a variable because the attribute below is built on its address.
    XmlPropertyList languages = store.GetLanguageList();
    int value = 0;
    // A value of 2 sets the flag; 0 or an unreadable value leaves it as it was, so the caller must
    // initialise it.
    if (XmlAttribute("languageIndependent", &languages).GetIntValue(value) && value != 0)
        independent = true;
    return true;
}
