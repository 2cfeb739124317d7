#pragma once
// The installer session's record of one payload from the install source:
// everything the session needs from the payload's proxy document, read once
// when the session is built, so that the policy graph, the ordering and the
// checks never read XML again. Built from the payload's accessor; the record
// points to the accessor's media source and keeps the accessor alive.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "setup/model/FourPartVersion.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/model/PayloadVersions.h"

// What a third-party payload can do; present only for third-party payloads.
class ThirdPartyPayloadInfo {
public:
    bool repairable = false;
    bool uninstallable = false;
    bool platformConflict = false;  // always false on this platform

    // The proxy's Metadata "Type", read through the session's accessor of the
    // code on first use and kept (empty when there is none).
    std::string GetPackageType(const std::string& payloadCode);

private:
    std::string m_packageType;
};

class InstallerPayload {
public:
    // Reads the record through GetPayloadAccessor(payloadCode). Throws
    // std::runtime_error when no payload of that code can be found; other
    // exceptions of the reading pass through.
    explicit InstallerPayload(const std::string& payloadCode);
    // The same from a given accessor (not null).
    InstallerPayload(const std::string& payloadCode, const PayloadAccessorPtr& accessor);
    ~InstallerPayload();
    InstallerPayload(const InstallerPayload&) = delete;
    InstallerPayload& operator=(const InstallerPayload&) = delete;

    // Build information "ProcessorFamily" is exactly "x64".
    bool IsX64() const;
    // Deletes the UI parent (the session rejected it).
    void DropUIParent() { uiParent.reset(); }

    std::string payloadCode;
    FourPartVersion proxyVersion;  // the framework version the proxy was made for
    bool flag = false;             // kept for the session engine
    std::map<std::string, std::string> buildInfo;
    bool compressedContent = false;
    std::map<std::string, std::string> installerProperties;
    std::string installDirDefault;
    std::string installDirName;
    bool installDirFixed = false;
    std::vector<std::string> languages;
    bool languageIndependent = false;
    ProductVersionInfo satisfies;  // only from a proxy with exactly one Satisfies product
    bool hasExtensionParent = false;
    std::unique_ptr<RelationshipEntry> extensionParent;
    std::unique_ptr<ProductVersionInfo> uiParent;
    std::vector<std::unique_ptr<RelationshipEntry>> requirements;
    std::unique_ptr<ThirdPartyPayloadInfo> thirdParty;
    std::vector<std::string> upgradeCodes;
    std::vector<std::string> conflictCodes;
    DiskSpaceRequirements diskSpace;
    PayloadMediaSource* mediaSource = nullptr;  // the accessor's
    std::int32_t installTime = 0;               // set by the session from the installed record
    bool mediaPresent = false;
    bool hasValidationResults = false;

private:
    PayloadAccessorPtr m_accessor;
};
