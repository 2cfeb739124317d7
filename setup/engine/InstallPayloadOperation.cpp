/*
 * Prepares an install on the main thread and carries it out later on a worker. The constructor
 * reads the proxy document into package data and an option map, and DoOperation works from those
 * two. DoOperation first asks the payload database which installed payloads upgrade this one: with
 * none it closes the database and goes through the cache step to the payload engine, otherwise it
 * passes the open handle on and the package data is written through a callback. Whether the
 * install succeeded is read from the status, not from the return value.
 */
#include "setup/engine/InstallPayloadOperation.h"

#include <set>

#include "setup/engine/PayloadCache.h"
#include "setup/engine/PayloadTypeDispatch.h"
#include "setup/engine/SupersededPayload.h"
#include "setup/engine/UIRequests.h"
#include "setup/model/PDB.h"
#include "setup/model/PMMUtilities.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/model/PayloadProxy.h"
#include "setup/model/ThirdPartyProxy.h"
#include "setup/platform/LogAppender.h"

const char* const kReservedPayloadCode = "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}";

namespace {

using Options = std::map<std::string, std::string>;

// The INSTALLDIR recorded for the parent (payload-data domain 5), normalised
// as a path; false when there is none.
bool ReadParentInstallDir(const std::string& parentCode, std::string& out)
{
    PDBHandle* handle = nullptr;
    if (PDBOpen(&handle) != kSqlOk)
        return false;
    const char* value = nullptr;
    const bool found =
        PDBGetPayloadValue(handle, parentCode.c_str(), kPDBPropertyDomain, "INSTALLDIR", &value) == kSqlOk && value;
    // The value belongs to the open handle, so it is copied into out before PDBClose. A row with a
    // null value counts as not found and leaves out unchanged.
    if (found)
        out = FileSystemPath(value).GetString();
    PDBClose(handle);
    return found;
}

bool OptionIs(const Options& options, const char* key, const char* value)
{
    const auto found = options.find(key);
    return found != options.end() && found->second == value;
}

}  // namespace

template <typename SourceProvider>
InstallPayloadOperation<SourceProvider>::InstallPayloadOperation(const std::shared_ptr<PayloadAccessor>& accessor,
                                                                 const std::string& sessionID,
                                                                 const FileSystemPath& installerFolder,
                                                                 const FileSystemPath& payloadFolder,
                                                                 const Options& options)
    : installerFolder_(installerFolder), payloadFolder_(payloadFolder), options_(options)
{
    // emplace adds a key just when it is absent, so a value the caller passed wins over the one
    // set here and over those taken from the proxy below.
    options_.emplace("VELMO_SETUP", "1");

    std::string code, productName, productVersion, created;
    // When this fails packageData_ stays null. DoOperation then queries with an empty code and
    // returns 1 before the engine is reached if no upgrading payload turns up.
    if (GetPayloadProductInfo(accessor, code, productName, productVersion, created)) {
        packageData_ = std::make_shared<PMMUtilities::PackageManagementData>(sessionID, code, PMMUtilities::kInstall);
        packageData_->productName = productName;
        packageData_->version = productVersion;
        const ProxyStorePtr& proxy = accessor->GetProxy();
        if (proxy && proxy->GetRoot()) {
            std::string family, satisfiedName, satisfiedVersion;
            if (GetSatisfiesProductInfo(accessor, family, satisfiedName, satisfiedVersion))
                packageData_->productFamily = family;
            packageData_->signature = created;
            CollectListValues(ProxyUpgradesList(*proxy), packageData_->upgrades);
            CollectListValues(ProxyConflictsList(*proxy), packageData_->conflicts);
            Options installerProperties;
            proxy->GetInstallerProperties().GetMap(installerProperties);
            auto type = installerProperties.find("payloadType");
            if (type != installerProperties.end())
                options_.emplace("payloadType", type->second);
        }
    }

    if (!accessor)
        return;
    bool hasParent = false;
    std::string family, parentName, minVersion, extensionType, parentCode;
    GetExtendsProductInfo(accessor, hasParent, family, parentName, minVersion, extensionType, parentCode);
    options_.emplace("IsExtensionPayload", hasParent ? "1" : "0");
    if (!hasParent)
        return;
    // parentVelmoCode comes from the caller, ExtensionParentVelmoCode below from the proxy. The
    // caller's code is the one used to look up the recorded folder: without it, or without a
    // recorded INSTALLDIR, the INSTALLDIR option stays as given.
    auto parent = options_.find("parentVelmoCode");
    const std::string parentOption = parent == options_.end() ? std::string() : parent->second;
    std::string parentInstallDir;
    // An extension goes where its parent is installed, whatever was asked.
    if (!parentOption.empty() && ReadParentInstallDir(parentOption, parentInstallDir))
        options_["INSTALLDIR"] = parentInstallDir;
    options_.emplace("ExtensionFamily", family);
    options_.emplace("ExtensionProduct", parentName);
    options_.emplace("ExtensionVersion", minVersion);
    options_.emplace("ExtensionType", extensionType);
    options_.emplace("ExtensionParentVelmoCode", parentCode);
}

template <typename SourceProvider>
std::string InstallPayloadOperation<SourceProvider>::GetName()
{
    return "PayloadInstaller";
}

template <typename SourceProvider>
bool InstallPayloadOperation<SourceProvider>::CreateFailurePrompt(std::shared_ptr<QARNUIRequest>& prompt)
{
    prompt = std::make_shared<UserInterfaceMessagePrompt>(12, 0, 2, "InstallPayloadOperation - not called");
    return true;
}

template <typename SourceProvider>
bool InstallPayloadOperation<SourceProvider>::UpdatePayloadDatabase(PDBSession& session,
                                                                    PackageManagementResult& result)
{
    if (!session.open)
        return false;
    // Nothing to record is not a failure, but the session has to be open even then, because that
    // test comes first.
    if (!packageData_)
        return true;
    return PMMUtilities::ApplyPackageManagementData(session, packageData_, result);
}

template <typename SourceProvider>
int InstallPayloadOperation<SourceProvider>::DoOperation(UIThreadOperationManager* manager, UIPromptList*)
{
    Log(LogLevel::Info, "Request to install payload");
    PDBHandle* handle = nullptr;
    if (PDBOpen(&handle) != kSqlOk)
        return 1;
    const std::string code = packageData_ ? packageData_->payloadCode : std::string();
    std::set<std::string> upgrading;
    if (!PMMUtilities::GetUpgradingPayloads(handle, code, upgrading)) {
        PDBClose(handle);
        return 1;
    }

    if (upgrading.empty()) {
        // Nothing may hold the database while the engine works.
        RollBackAndClose(handle);
        if (!packageData_)
            return 1;
        if (code == kReservedPayloadCode) {
            Log(LogLevel::Info, std::string("Note: Payload intentionally failed due to reserved VelmoCode: ") + code);
            // Status 2 marks the run as failed, yet the return value is 0 because a status was
            // reached. The reserved code stops before the cache step and the engine, so nothing is
            // copied or installed.
            SetStatus(100, OperationStatus(2, {{"errorText", "Failed due to reserved VelmoCode"}}));
            return 0;
        }
        int cacheResult = 0;
        // True means the cache step has settled the whole run and cacheResult is the return value;
        // false lets the install go on.
        if (RunPayloadCacheStep(code, options_, payloadFolder_, *this, cacheResult))
            return cacheResult;
        options_.emplace("velmoCode", code);
        // The folder this operation installs from is the engine's media path,
        // whatever media path the session last announced.
        options_["mediaPath"] = payloadFolder_.GetString();
        // The result is held until the cached copy is dropped, which happens after a failed
        // install too when installFromCache is 1.
        const int installed = InstallPayloadByType(options_, this, manager);
        // Installed from the cache: the copy has served its purpose.
        if (OptionIs(options_, "installFromCache", "1"))
            RemoveCachedPayload(code);
        return installed;
    }

    // Superseded: an installed payload already upgrades this one.
    return RecordSupersededPayload(
        *this, handle, upgrading,
        [this](PDBSession& session, PackageManagementResult& result) {
            // The handle was left open for this path. The callback captures this, so it must not
            // outlive the operation.
            return PMMUtilities::ApplyPackageManagementData(session, packageData_, result);
        },
        "installed");
}

// The member bodies live in this source file and the header declares the instantiation extern, so
// another source provider needs its own line in both places.
template class InstallPayloadOperation<LocalFileSourceProvider>;
