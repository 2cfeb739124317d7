#pragma once
// The payload proxy document ("PayloadInfo"): who a payload is, how it relates
// to other products, what the machine must offer, which programs conflict
// with it and how its third-party installer is recognised.
//
// Every element object is a view built under its parent object; a getter that
// hands `this` to the object it returns needs the caller to keep the object it
// was called on alive while the result is in use (keep it in a variable).
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "setup/platform/XmlBackedObject.h"

namespace PayloadProxy {

// --- list items of the identity and relationship elements -----------------

class ExtendsProductInfoData : public XmlBackedObject {
public:
    explicit ExtendsProductInfoData(const XmlNode& node) : XmlBackedObject(node) {}
    ~ExtendsProductInfoData() override;
    XmlProperty Family();
    XmlProperty ProductName();
    XmlProperty VelmoCode();
    XmlAttribute MinVersion() const { return XmlAttribute("minVersion", this); }
};

class SatisfiesProductInfoData : public XmlBackedObject {
public:
    explicit SatisfiesProductInfoData(const XmlNode& node) : XmlBackedObject(node) {}
    ~SatisfiesProductInfoData() override;
    XmlProperty Family();
    XmlProperty ProductName();
    XmlProperty ProductVersion();
};

class DependencyInfoData : public XmlBackedObject {
public:
    explicit DependencyInfoData(const XmlNode& node) : XmlBackedObject(node) {}
    ~DependencyInfoData() override;
    XmlProperty Family();
    XmlProperty ProductName();
    XmlAttribute MinVersion() const { return XmlAttribute("minVersion", this); }
    XmlAttribute Visible() const { return XmlAttribute("visible", this); }
    XmlAttribute Type() const { return XmlAttribute("type", this); }
};

class InstallDestinationMetadata : public XmlBackedObject {
public:
    explicit InstallDestinationMetadata(const XmlNode& node) : XmlBackedObject(node) {}
    ~InstallDestinationMetadata() override;
    XmlProperty Root();
    XmlProperty TotalSize();
    XmlProperty MaxPathComponent();
};

class UIParentInfoData : public XmlBackedObject {
public:
    explicit UIParentInfoData(const XmlNode& node) : XmlBackedObject(node) {}
    ~UIParentInfoData() override;
    XmlProperty Family();
    XmlProperty ProductName();
};

// --- complex children of the root ------------------------------------------

// "Extends": its "type" attribute; the same element holds the parent products.
class ExtendInfoTypeData : public XmlComplexTypeChild {
public:
    ExtendInfoTypeData(XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild("Extends", parent, document)
    {
    }
    ~ExtendInfoTypeData() override;
    XmlAttribute Type() const { return XmlAttribute("type", this); }
};

// "ProtectedContent".
class CompressionInfoTypeData : public XmlComplexTypeChild {
public:
    CompressionInfoTypeData(XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild("ProtectedContent", parent, document)
    {
    }
    ~CompressionInfoTypeData() override;
    XmlAttribute Compression() const { return XmlAttribute("compression", this); }
};

// --- system requirements ----------------------------------------------------

// One "Default", "OSX" or "Win32" item under Memory/System.
class SystemMemoryRequireExcludeData : public XmlBackedObject {
public:
    explicit SystemMemoryRequireExcludeData(const XmlNode& node) : XmlBackedObject(node) {}
    ~SystemMemoryRequireExcludeData() override;
    XmlProperty Require();
    XmlProperty Exclude();
};

// One "Require" or "Exclude" item of a display platform.
class SystemDisplayRequirementsWidthHeight : public XmlBackedObject {
public:
    explicit SystemDisplayRequirementsWidthHeight(const XmlNode& node) : XmlBackedObject(node) {}
    ~SystemDisplayRequirementsWidthHeight() override;
    XmlProperty Width();
    XmlProperty Height();
};

// One "Require" or "Exclude" item of a processor platform: every child
// element names a processor feature.
class SystemCPURequirementsType : public XmlBackedObject {
public:
    explicit SystemCPURequirementsType(const XmlNode& node) : XmlBackedObject(node), m_node(node) {}
    SystemCPURequirementsType(const SystemCPURequirementsType& other) = default;
    SystemCPURequirementsType& operator=(const SystemCPURequirementsType& other) = default;
    ~SystemCPURequirementsType() override;
    // The element names of the children, in document order.
    std::vector<std::string> GetFeatureNames() const;

private:
    XmlNode m_node;
};

class SystemOSRequirementsRequireOSX : public XmlBackedObject {
public:
    explicit SystemOSRequirementsRequireOSX(const XmlNode& node) : XmlBackedObject(node) {}
    ~SystemOSRequirementsRequireOSX() override;
    XmlProperty Version();
    XmlProperty Need64Bit();
    XmlProperty NeedServer();
};

class SystemOSRequirementsExcludeOSX : public XmlBackedObject {
public:
    explicit SystemOSRequirementsExcludeOSX(const XmlNode& node) : XmlBackedObject(node) {}
    ~SystemOSRequirementsExcludeOSX() override;
    XmlProperty Version();
    XmlProperty Only64Bit();
    XmlProperty OnlyServer();
};

class SystemRequirementsMemory : public XmlComplexTypeChild {
public:
    using List = XmlComplexTypeList<SystemMemoryRequireExcludeData>;
    SystemRequirementsMemory(XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild("Memory", parent, document)
    {
    }
    ~SystemRequirementsMemory() override;
    List Default() { return List("System", "Default", this, GetDocument()); }
    List OSX() { return List("System", "OSX", this, GetDocument()); }
    List Win32() { return List("System", "Win32", this, GetDocument()); }
};

class SystemRequirementsDisplay : public XmlComplexTypeChild {
public:
    using List = XmlComplexTypeList<SystemDisplayRequirementsWidthHeight>;
    SystemRequirementsDisplay(XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild("Display", parent, document)
    {
    }
    ~SystemRequirementsDisplay() override;
    List DefaultRequire() { return List("Default", "Require", this, GetDocument()); }
    List DefaultExclude() { return List("Default", "Exclude", this, GetDocument()); }
    List OSXRequire() { return List("OSX", "Require", this, GetDocument()); }
    List OSXExclude() { return List("OSX", "Exclude", this, GetDocument()); }
    List Win32Require() { return List("Win32", "Require", this, GetDocument()); }
    List Win32Exclude() { return List("Win32", "Exclude", this, GetDocument()); }
};

class SystemRequirementsCPU : public XmlComplexTypeChild {
public:
    using List = XmlComplexTypeList<SystemCPURequirementsType>;
    SystemRequirementsCPU(XmlBackedObject* parent, XmlDocument* document) : XmlComplexTypeChild("CPU", parent, document)
    {
    }
    ~SystemRequirementsCPU() override;
    List DefaultRequire() { return List("Default", "Require", this, GetDocument()); }
    List DefaultExclude() { return List("Default", "Exclude", this, GetDocument()); }
    List OSXRequire() { return List("OSX", "Require", this, GetDocument()); }
    List OSXExclude() { return List("OSX", "Exclude", this, GetDocument()); }
    List Win32Require() { return List("Win32", "Require", this, GetDocument()); }
    List Win32Exclude() { return List("Win32", "Exclude", this, GetDocument()); }
};

class SystemRequirementsOS : public XmlComplexTypeChild {
public:
    SystemRequirementsOS(XmlBackedObject* parent, XmlDocument* document) : XmlComplexTypeChild("OS", parent, document)
    {
    }
    ~SystemRequirementsOS() override;
    XmlComplexTypeList<SystemOSRequirementsRequireOSX> MacintoshRequire()
    {
        return {"Macintosh", "Require", this, GetDocument()};
    }
    XmlComplexTypeList<SystemOSRequirementsExcludeOSX> MacintoshExclude()
    {
        return {"Macintosh", "Exclude", this, GetDocument()};
    }
};

class SystemRequirements : public XmlComplexTypeChild {
public:
    SystemRequirements(XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild("SystemRequirements", parent, document)
    {
    }
    ~SystemRequirements() override;
    SystemRequirementsMemory Memory() { return {this, GetDocument()}; }
    SystemRequirementsDisplay Display() { return {this, GetDocument()}; }
    SystemRequirementsCPU CPU() { return {this, GetDocument()}; }
    SystemRequirementsOS OS() { return {this, GetDocument()}; }
};

// --- conflicting processes, install directory, add/remove texts ------------

// One "Process" item: its text is the process name (a pattern).
class ConflictingProcessInfo : public XmlBackedObject {
public:
    explicit ConflictingProcessInfo(const XmlNode& node) : XmlBackedObject(node) {}
    ~ConflictingProcessInfo() override;
    std::string GetText() const { return GetNode().GetText(); }
    XmlAttribute Blocking() const { return XmlAttribute("blocking", this); }
    XmlAttribute ProcessType() const { return XmlAttribute("processType", this); }
};

class ConflictingProcesses : public XmlComplexTypeChild {
public:
    ConflictingProcesses(XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild("ConflictingProcesses", parent, document)
    {
    }
    ~ConflictingProcesses() override;
    // The "Process" items of one platform ("OSX", "Win32").
    XmlComplexTypeList<ConflictingProcessInfo> GetProcessList(const std::string& platform)
    {
        return {platform, "Process", this, GetDocument()};
    }
};

// One "Platform" item of "InstallDir": its text is the directory.
class InstallDirInfo : public XmlBackedObject {
public:
    explicit InstallDirInfo(const XmlNode& node) : XmlBackedObject(node) {}
    ~InstallDirInfo() override;
    std::string GetText() const { return GetNode().GetText(); }
    XmlAttribute Name() const { return XmlAttribute("name", this); }
    XmlAttribute FolderName() const { return XmlAttribute("folderName", this); }
    XmlAttribute IsFixed() const { return XmlAttribute("isFixed", this); }
};

class AddRemoveInfo : public XmlComplexTypeChild {
public:
    AddRemoveInfo(XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild("AddRemoveInfo", parent, document)
    {
    }
    ~AddRemoveInfo() override;
    // The "Value" texts of one name ("DisplayName", ...) keyed by "lang".
    XmlPropertyMap GetValues(const std::string& name) { return {name, "Value", "lang", this, GetDocument()}; }
};

// --- third-party component: the parts that recognise an installed copy ----

class OSXThirdPartyIsInstalledApplicationInfo : public XmlBackedObject {
public:
    explicit OSXThirdPartyIsInstalledApplicationInfo(const XmlNode& node) : XmlBackedObject(node) {}
    ~OSXThirdPartyIsInstalledApplicationInfo() override;
    XmlAttribute CFBundleIdentifier() const { return XmlAttribute("CFBundleIdentifier", this); }
    XmlAttribute CFBundleVersion() const { return XmlAttribute("CFBundleVersion", this); }
    XmlAttribute ApplicationBundlePath() const { return XmlAttribute("ApplicationBundlePath", this); }
};

class ThirdPartyIsInstalled : public XmlComplexTypeChild {
public:
    ThirdPartyIsInstalled(XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild("IsInstalled", parent, document)
    {
    }
    ~ThirdPartyIsInstalled() override;
    // The "Applications" element; also carries "forFileExtension".
    XmlComplexTypeList<OSXThirdPartyIsInstalledApplicationInfo> GetApplicationList()
    {
        return {"Applications", "Application", this, GetDocument()};
    }
};

class ThirdPartyMetadata : public XmlComplexTypeChild {
public:
    ThirdPartyMetadata(XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild("Metadata", parent, document)
    {
    }
    ~ThirdPartyMetadata() override;
    // The package name (the payload's folder name) and the installer kind.
    XmlProperty Name() { return {"Name", this, GetDocument()}; }
    XmlProperty Type() { return {"Type", this, GetDocument()}; }
    // "Properties": "Property" items keyed by "name" ("UninstallerType", "path").
    XmlPropertyMap GetProperties() { return {"Properties", "Property", "name", this, GetDocument()}; }
    XmlPropertyList RawConflicts() { return {"RawConflicts", "ProductCode", this, GetDocument()}; }
    ThirdPartyIsInstalled IsInstalled() { return {this, GetDocument()}; }
};

// --- third-party component: how its installer is run and judged -----------

// The arguments of one action ("Install", "Repair" or "Uninstall" under
// "Arguments"): "Argument" items keyed by "name", the text their value.
class ThirdPartyActionArguments : public XmlComplexTypeChild {
public:
    ThirdPartyActionArguments(const std::string& elementName, XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild(elementName, parent, document)
    {
    }
    ~ThirdPartyActionArguments() override;
    XmlPropertyMap GetArguments() const { return {"Argument", "name", *this}; }
};

class ThirdPartyInstallArguments : public ThirdPartyActionArguments {
public:
    ThirdPartyInstallArguments(XmlBackedObject* parent, XmlDocument* document)
        : ThirdPartyActionArguments("Install", parent, document)
    {
    }
    ~ThirdPartyInstallArguments() override;
};

class ThirdPartyRepairArguments : public ThirdPartyActionArguments {
public:
    ThirdPartyRepairArguments(XmlBackedObject* parent, XmlDocument* document)
        : ThirdPartyActionArguments("Repair", parent, document)
    {
    }
    ~ThirdPartyRepairArguments() override;
};

class ThirdPartyUninstallArguments : public ThirdPartyActionArguments {
public:
    ThirdPartyUninstallArguments(XmlBackedObject* parent, XmlDocument* document)
        : ThirdPartyActionArguments("Uninstall", parent, document)
    {
    }
    ~ThirdPartyUninstallArguments() override;
};

// "Arguments": "prefix" goes before every argument name, "delimiter" between
// a name and its value.
class ThirdPartyArguments : public XmlComplexTypeChild {
public:
    ThirdPartyArguments(XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild("Arguments", parent, document)
    {
    }
    ~ThirdPartyArguments() override;
    XmlAttribute Prefix() const { return XmlAttribute("prefix", this); }
    XmlAttribute Delimiter() const { return XmlAttribute("delimiter", this); }
    ThirdPartyInstallArguments Install() { return {this, GetDocument()}; }
    ThirdPartyRepairArguments Repair() { return {this, GetDocument()}; }
    ThirdPartyUninstallArguments Uninstall() { return {this, GetDocument()}; }
};

// One "Range" of accepted exit codes, both bounds inclusive.
class ThirdPartyInstallSuccessRanges : public XmlBackedObject {
public:
    explicit ThirdPartyInstallSuccessRanges(const XmlNode& node) : XmlBackedObject(node) {}
    ~ThirdPartyInstallSuccessRanges() override;
    XmlAttribute LowerBound() const { return XmlAttribute("lowerBound", this); }
    XmlAttribute UpperBound() const { return XmlAttribute("upperBound", this); }
};

// "SuccessCodes": per action a container of "Range" items.
class ThirdPartySuccessCodes : public XmlComplexTypeChild {
public:
    using List = XmlComplexTypeList<ThirdPartyInstallSuccessRanges>;
    ThirdPartySuccessCodes(XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild("SuccessCodes", parent, document)
    {
    }
    ~ThirdPartySuccessCodes() override;
    List Install() { return List("Install", "Range", this, GetDocument()); }
    List Repair() { return List("Repair", "Range", this, GetDocument()); }
    List Uninstall() { return List("Uninstall", "Range", this, GetDocument()); }
};

class ThirdPartyComponent;

// "Capabilities" of a third-party component.
class ThirdPartyCapabilities : public XmlComplexTypeChild {
public:
    ThirdPartyCapabilities(XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild("Capabilities", parent, document)
    {
    }
    explicit ThirdPartyCapabilities(ThirdPartyComponent& component);
    ~ThirdPartyCapabilities() override;
};

// One capability ("Install", "Repair", "Uninstall"): per-language "Value"
// texts keyed by "lang".
class ThirdPartyCapability : public XmlComplexTypeChild {
public:
    ThirdPartyCapability(const std::string& elementName, ThirdPartyCapabilities& capabilities)
        : XmlComplexTypeChild(elementName, &capabilities, capabilities.GetDocument())
    {
    }
    ~ThirdPartyCapability() override;
    XmlPropertyMap GetTexts() const { return {"Value", "lang", *this}; }
};

class ThirdPartyCapabilitiesInstall : public ThirdPartyCapability {
public:
    explicit ThirdPartyCapabilitiesInstall(ThirdPartyCapabilities& capabilities)
        : ThirdPartyCapability("Install", capabilities)
    {
    }
    ~ThirdPartyCapabilitiesInstall() override;
};

class ThirdPartyCapabilitiesRepair : public ThirdPartyCapability {
public:
    explicit ThirdPartyCapabilitiesRepair(ThirdPartyCapabilities& capabilities)
        : ThirdPartyCapability("Repair", capabilities)
    {
    }
    ~ThirdPartyCapabilitiesRepair() override;
    // True only when "isRepairable" reads as 1 (absent, "0", "true": false).
    bool IsRepairable() const { return XmlAttribute("isRepairable", this).GetBoolValue(); }
};

class ThirdPartyCapabilitiesUninstall : public ThirdPartyCapability {
public:
    explicit ThirdPartyCapabilitiesUninstall(ThirdPartyCapabilities& capabilities)
        : ThirdPartyCapability("Uninstall", capabilities)
    {
    }
    ~ThirdPartyCapabilitiesUninstall() override;
    // True only when "isUninstallable" reads as 1.
    bool IsUninstallable() const { return XmlAttribute("isUninstallable", this).GetBoolValue(); }
};

class ThirdPartyComponent : public XmlComplexTypeChild {
public:
    ThirdPartyComponent(XmlBackedObject* parent, XmlDocument* document)
        : XmlComplexTypeChild("ThirdPartyComponent", parent, document)
    {
    }
    ~ThirdPartyComponent() override;
    ThirdPartyMetadata Metadata() { return {this, GetDocument()}; }
    ThirdPartyArguments Arguments() { return {this, GetDocument()}; }
    ThirdPartySuccessCodes SuccessCodes() { return {this, GetDocument()}; }
    ThirdPartyCapabilities Capabilities() { return {this, GetDocument()}; }
};

// --- the document ------------------------------------------------------------

class ProxyFileDataStore : public XmlDataStore {
public:
    ProxyFileDataStore() : XmlDataStore("PayloadInfo") {}

    XmlPropertyMap GetBuildInfo() const;
    XmlPropertyMap GetInstallerProperties() const;
    XmlPropertyList GetLanguageList() const;
    XmlComplexTypeList<ExtendsProductInfoData> GetParentProductList() const;
    ExtendInfoTypeData GetExtendInfo() const;
    CompressionInfoTypeData GetCompressionInfo() const;
    XmlComplexTypeList<InstallDestinationMetadata> GetDestinationList() const;
    XmlProperty GetValidationResults() const;
    XmlComplexTypeList<UIParentInfoData> GetUIParentList() const;
    XmlComplexTypeList<SatisfiesProductInfoData> GetSatisfiesList() const;
    // The "version" attribute of the root (the proxy format).
    XmlAttribute GetVersion() const;
    ThirdPartyComponent GetThirdPartyComponent() const;
    SystemRequirements GetSystemRequirements() const;
    ConflictingProcesses GetConflictingProcesses() const;
    XmlComplexTypeList<InstallDirInfo> GetInstallDirList() const;
    AddRemoveInfo GetAddRemoveInfo() const;
};

}  // namespace PayloadProxy

// "Requires" for format version 1, "Dependencies" from version 2 on. Throws
// std::runtime_error "Invalid dependency specification in proxy file" when
// the format version is missing or not above 0.
XmlComplexTypeList<PayloadProxy::DependencyInfoData> GetDependencyList(const PayloadProxy::ProxyFileDataStore& store);

using ProxyStorePtr = std::shared_ptr<PayloadProxy::ProxyFileDataStore>;

class PayloadAccessor;  // PayloadAccessor.h

// Readers of a payload's identity through its accessor; false at once for a
// null accessor or one without a proxy.
// The first "Satisfies" product; outputs untouched when there is none.
bool GetSatisfiesProductInfo(const std::shared_ptr<PayloadAccessor>& accessor, std::string& family,
                             std::string& productName, std::string& productVersion);
// The first parent product of the root-level "Extends".
bool GetExtendsProductInfo(const std::shared_ptr<PayloadAccessor>& accessor, bool& hasParent, std::string& family,
                           std::string& productName, std::string& minVersion, std::string& extensionType,
                           std::string& parentCode);
// Code, product name and version from the installer properties, the creation
// stamp from the build information; true when all four are present.
bool GetPayloadProductInfo(const std::shared_ptr<PayloadAccessor>& accessor, std::string& payloadCode,
                           std::string& productName, std::string& productVersion, std::string& created);
// Sets (never clears) the flag when "languageIndependent" is a number other
// than 0. Always true.
bool ReadLanguageIndependent(const PayloadProxy::ProxyFileDataStore& store, bool& independent);
