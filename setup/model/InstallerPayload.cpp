/*
 * Reads one payload's proxy document into plain fields during construction. The constructor that
 * takes only a code looks up the accessor and delegates to the other, which copies everything in
 * one pass: version and install settings, then relationships, third-party abilities, disk space
 * and media state. Only the third-party package type is fetched later, on demand.
 */
#include "setup/model/InstallerPayload.h"

#include <stdexcept>

#include "setup/model/PayloadProxyRequirements.h"
#include "setup/model/ThirdPartyProxy.h"
#include "setup/platform/SystemInfo.h"

namespace {

// Throws rather than returning null, so the delegating constructor starts with an accessor that
// has a proxy.
PayloadAccessorPtr FindAccessor(const std::string& payloadCode)
{
    PayloadAccessorPtr accessor = GetPayloadAccessor(payloadCode);
    if (!accessor || !accessor->GetProxy())
        throw std::runtime_error("No payload proxy for " + payloadCode);
    return accessor;
}

std::string AttributeText(const XmlAttribute& attribute)
{
    std::string text;
    attribute.GetValue(text);
    return text;
}

}  // namespace

std::string ThirdPartyPayloadInfo::GetPackageType(const std::string& payloadCode)
{
    // Empty text doubles as the mark for "not read yet", so a payload without a type is looked up
    // again on each call. Once filled, the text is returned whatever code is passed.
    if (m_packageType.empty()) {
        if (PayloadAccessorPtr accessor = GetPayloadAccessor(payloadCode)) {
            if (accessor->GetProxy()) {
                PayloadProxy::ThirdPartyComponent component = accessor->GetProxy()->GetThirdPartyComponent();
                GetThirdPartyType(component, m_packageType);
            }
        }
    }
    return m_packageType;
}

InstallerPayload::InstallerPayload(const std::string& payloadCode)
    : InstallerPayload(payloadCode, FindAccessor(payloadCode))
{
}

InstallerPayload::InstallerPayload(const std::string& code, const PayloadAccessorPtr& accessor)
    : payloadCode(code), m_accessor(accessor)
{
    // Checked again because this constructor is public too and may get an accessor that did not
    // come from FindAccessor.
    if (!m_accessor || !m_accessor->GetProxy())
        throw std::runtime_error("No payload proxy for " + code);
    const PayloadProxy::ProxyFileDataStore& proxy = *m_accessor->GetProxy();

    proxyVersion = FourPartVersion(AttributeText(proxy.GetVersion()));
    proxy.GetBuildInfo().GetMap(buildInfo);
    // Only the exact text "1" means compressed; "true" or no text gives false.
    compressedContent = AttributeText(proxy.GetCompressionInfo().Compression()) == "1";
    proxy.GetInstallerProperties().GetMap(installerProperties);
    ReadInstallDir(proxy, kProxyPlatformName, installDirDefault, installDirName, installDirFixed);
    proxy.GetLanguageList().GetValues(languages);
    languageIndependent = false;
    ReadLanguageIndependent(proxy, languageIndependent);

    std::vector<PayloadProxy::SatisfiesProductInfoData> satisfied;
    proxy.GetSatisfiesList().GetItems(satisfied);
    // With no product or with several, satisfies keeps an empty family and name and the version
    // 5.0.12.0.
    if (satisfied.size() == 1)
        satisfies = ProductVersionInfo(satisfied[0].Family().GetText(), satisfied[0].ProductName().GetText(),
                                       FourPartVersion(satisfied[0].ProductVersion().GetText()));

    std::vector<PayloadProxy::ExtendsProductInfoData> parents;
    proxy.GetParentProductList().GetItems(parents);
    // Two or more parents are treated like none: the flag is false and extensionParent stays null.
    hasExtensionParent = parents.size() == 1;
    if (hasExtensionParent) {
        PayloadProxy::ExtendsProductInfoData& parent = parents[0];
        // The relationship type comes from the extension info, while product, minimum version and
        // code come from the parent entry.
        extensionParent = std::make_unique<RelationshipEntry>(
            ProductVersionInfo(parent.Family().GetText(), parent.ProductName().GetText(),
                               FourPartVersion(AttributeText(parent.MinVersion()))),
            ParseDependencyType(AttributeText(proxy.GetExtendInfo().Type())), parent.VelmoCode().GetText());
    }

    std::vector<PayloadProxy::UIParentInfoData> uiParents;
    proxy.GetUIParentList().GetItems(uiParents);
    // No version is read for a UI parent; the one stored is merely the framework's own and says
    // nothing about the parent.
    if (uiParents.size() == 1)
        uiParent = std::make_unique<ProductVersionInfo>(uiParents[0].Family().GetText(),
                                                        uiParents[0].ProductName().GetText(), FourPartVersion());

    // Exceptions from this block are contained, while those thrown elsewhere in the constructor
    // reach the caller and no record is built.
    try {
        std::vector<PayloadProxy::DependencyInfoData> dependencies;
        GetDependencyList(proxy).GetItems(dependencies);
        for (PayloadProxy::DependencyInfoData& dependency : dependencies) {
            // Without a type the requirement is critical.
            const std::string type = AttributeText(dependency.Type());
            // A requirement is described by product and minimum version only, so its payload code
            // is left empty.
            requirements.push_back(std::make_unique<RelationshipEntry>(
                ProductVersionInfo(dependency.Family().GetText(), dependency.ProductName().GetText(),
                                   FourPartVersion(AttributeText(dependency.MinVersion()))),
                type.empty() ? kDependencyCritical : ParseDependencyType(type), std::string()));
        }
    } catch (const std::exception&) {
        // An old proxy without a usable format version: the entries read so far.
    }

    bool isThirdParty = false;
    // The pointer stays null unless the check returns true and also sets the flag, so test it
    // before use.
    if (CheckNonVelmoPayload(m_accessor->GetProxy(), isThirdParty) && isThirdParty) {
        thirdParty = std::make_unique<ThirdPartyPayloadInfo>();
        PayloadProxy::ThirdPartyComponent component = proxy.GetThirdPartyComponent();
        PayloadProxy::ThirdPartyCapabilities capabilities(component);
        thirdParty->repairable = PayloadProxy::ThirdPartyCapabilitiesRepair(capabilities).IsRepairable();
        thirdParty->uninstallable = PayloadProxy::ThirdPartyCapabilitiesUninstall(capabilities).IsUninstallable();
        PayloadProxy::ThirdPartyMetadata metadata = component.Metadata();
        std::vector<std::string> rawConflicts;
        metadata.RawConflicts().GetValues(rawConflicts);
        // The type is evaluated only when raw conflicts are listed; without them platformConflict
        // keeps its false.
        if (!rawConflicts.empty())
            thirdParty->platformConflict = PlatformTypePredicate(metadata.Type().GetText());
    }

    ProxyUpgradesList(proxy).GetValues(upgradeCodes);
    ProxyConflictsList(proxy).GetValues(conflictCodes);

    std::vector<PayloadProxy::InstallDestinationMetadata> destinations;
    proxy.GetDestinationList().GetItems(destinations);
    // A payload can list several destinations, and each adds its own requirement.
    for (PayloadProxy::InstallDestinationMetadata& destination : destinations)
        diskSpace.Add(DiskSpaceRequirement(destination.Root().GetText(), destination.MaxPathComponent().GetText(),
                                           destination.TotalSize().GetText()));

    mediaSource = &m_accessor->GetMediaSource();
    // A snapshot taken at construction: media that appears or goes away later does not change it.
    mediaPresent = mediaSource->GetMediaPath().Exists();
    hasValidationResults = !proxy.GetValidationResults().GetText().empty();
}

InstallerPayload::~InstallerPayload() = default;

bool InstallerPayload::IsX64() const
{
    // Uses find because operator[] would insert a missing key and cannot be called on a const map.
    // No entry means false, and so does "X64", as case counts.
    const auto found = buildInfo.find("ProcessorFamily");
    return found != buildInfo.end() && found->second == "x64";
}
