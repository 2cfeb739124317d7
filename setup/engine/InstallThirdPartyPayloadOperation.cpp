/*
 * Runs a payload's own installer and books the result in the payload database. The constructor
 * takes the installer's description from the proxy and throws when name, type or identity is
 * missing, so DoOperation can rely on payloadCode_ and packageData_ being set. DoOperation leaves
 * early for a cache drop or a caching run; otherwise it runs the installer, classifies its exit
 * status, opens the database, lets UpdatePayloadDatabase write, and commits. The status and result
 * start out as failure and turn to success after that commit, so a step that falls short ends in
 * the shared tail as a failed run.
 */
#include "setup/engine/InstallThirdPartyPayloadOperation.h"

#include <exception>
#include <set>
#include <stdexcept>

#include "setup/engine/ModifyInstalledPayloadOperation.h"
#include "setup/engine/ModifyInstalledThirdPartyPayloadOperation.h"
#include "setup/engine/PayloadCache.h"
#include "setup/engine/UIRequests.h"
#include "setup/model/PDB.h"
#include "setup/model/PMMUtilities.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/model/PayloadProxy.h"
#include "setup/model/ThirdPartyProxy.h"
#include "setup/platform/Conversions.h"
#include "setup/platform/LogAppender.h"

namespace {

// These classes end in success. DoOperation reports 5 as 5 and gives class 0 or 7 a status of 7
// when the proxy lists capability texts; without texts the class is reported as it is.
bool IsSuccess(int status)
{
    return status == 0 || status == 5 || status == 7;
}

}  // namespace

template <typename SourceProvider>
InstallThirdPartyPayloadOperation<SourceProvider>::InstallThirdPartyPayloadOperation(
    const std::shared_ptr<PayloadAccessor>& accessor, const std::string& sessionID,
    const FileSystemPath& installerFolder, const FileSystemPath& payloadFolder,
    const std::map<std::string, std::string>& options, SetupApp*)
    : installerFolder_(installerFolder), payloadFolder_(payloadFolder), options_(options)
{
    const ProxyStorePtr proxy = accessor ? accessor->GetProxy() : nullptr;
    if (!proxy)
        throw std::runtime_error("Unable to get package name or type from third party proxy file");
    PayloadProxy::ThirdPartyComponent component = proxy->GetThirdPartyComponent();
    if (!GetThirdPartyName(component, packageName_) || !GetThirdPartyType(component, payloadType_))
        throw std::runtime_error("Unable to get package name or type from third party proxy file");
    GetThirdPartySuccessRanges(component, kThirdPartyInstall, ranges_);
    GetThirdPartyArguments(component, kThirdPartyInstall, prefix_, delimiter_, arguments_);
    component.Metadata().GetProperties().GetMap(installProperties_);

    std::string productName, productVersion, created;
    if (!GetPayloadProductInfo(accessor, payloadCode_, productName, productVersion, created))
        throw std::runtime_error("Unable to get metadata from proxy file for third party install");
    packageData_ =
        std::make_shared<PMMUtilities::PackageManagementData>(sessionID, payloadCode_, PMMUtilities::kInstall);
    packageData_->productName = productName;
    packageData_->version = productVersion;
    if (proxy->GetRoot()) {
        std::string family, satisfiedName, satisfiedVersion;
        if (GetSatisfiesProductInfo(accessor, family, satisfiedName, satisfiedVersion))
            packageData_->productFamily = family;
        packageData_->signature = created;
        CollectListValues(ProxyUpgradesList(*proxy), packageData_->upgrades);
        CollectListValues(ProxyConflictsList(*proxy), packageData_->conflicts);
    }
    PayloadProxy::ThirdPartyCapabilities capabilities(component);
    PayloadProxy::ThirdPartyCapabilitiesInstall install(capabilities);
    install.GetTexts().GetMap(capabilityTexts_);
}

template <typename SourceProvider>
bool InstallThirdPartyPayloadOperation<SourceProvider>::CreateFailurePrompt(std::shared_ptr<QARNUIRequest>& prompt)
{
    prompt = std::make_shared<UserInterfaceMessagePrompt>(12, 0, 2, "InstallThirdPartyPayloadOperation - not called");
    return true;
}

template <typename SourceProvider>
bool InstallThirdPartyPayloadOperation<SourceProvider>::UpdatePayloadDatabase(PDBSession& session,
                                                                              PackageManagementResult& result)
{
    // Rolls back what this call has written and gives false, so that a failing step can end with
    // return fail(). A session that is not open has nothing to undo.
    auto fail = [&session]() {
        if (session.open)
            PDBRollback(session.handle);
        return false;
    };
    if (!packageData_ || !session.open)
        return fail();
    if (!PMMUtilities::ApplyPackageManagementData(session, packageData_, result) || result.resultCode != 0)
        return fail();
    std::set<std::string> carried;
    GetCarriedPropertyKeys(carried);
    for (const auto& [key, value] : options_) {
        // Options whose key is not in the carried set are passed over. A failed write of one that
        // is in the set undoes the package data as well.
        if (!carried.count(key))
            continue;
        if (PDBSetPayloadValue(session.handle, payloadCode_.c_str(), kPDBPropertyDomain, key.c_str(), value.c_str()) !=
            kSqlOk)
            return fail();
    }
    return true;
}

template <typename SourceProvider>
int InstallThirdPartyPayloadOperation<SourceProvider>::DoOperation(UIThreadOperationManager*, UIPromptList*)
{
    OperationStatus final(2, {});
    workingFolder_ = payloadFolder_;

    std::string fromCache;
    // Handled before anything else, so neither the installer nor the database is touched. Return
    // value and status agree: 0 with status 0, or 1 with status 2 when the copy could not be
    // removed.
    if (LookupValue(options_, "installFromCache", fromCache) && fromCache == "2") {
        // A payload dropped from the cache: only the cached copy goes.
        Log(LogLevel::Info, "Removing cached copy of third party payload " + payloadCode_);
        const bool removed = RemoveCachedPayload(payloadCode_);
        SetStatus(100, OperationStatus(removed ? 0 : 2, {}));
        return removed ? 0 : 1;
    }

    // Both keys have to be in the map before the expansion, which replaces tokens in arguments_
    // with values from options_. emplace keeps a path the caller passed.
    options_.emplace("payloadPath", workingFolder_.GetString());
    options_.emplace("payloadDir", ThirdPartyPayloadDir(workingFolder_.GetString(), packageName_));
    ExpandPropertyTokensInList(options_, arguments_);

    int result = 1;
    int cached = kCacheNothing;
    try {
        // There are three ways on: kCacheDone ends the run with the copy kept, kCacheNothing goes
        // on to the installer, and any other value skips both and falls to the tail with the
        // failure defaults.
        cached = CachePayloadFiles(payloadCode_, options_, workingFolder_, this, nullptr);
        if (cached == kCacheDone) {
            // A caching run: the copy stays for a later pass.
            SetStatus(100, OperationStatus(0, {}));
            return 0;
        }
        if (cached == kCacheNothing) {
            int exitStatus = 0;
            const int ran = InstallThirdPartyPayload(workingFolder_, payloadType_, options_, prefix_, delimiter_,
                                                     arguments_, this, exitStatus);
            Logf(LogLevel::Info, "Third party payload completed.  Testing return code: %d", exitStatus);
            int resultClass = 2;
            const bool accepted = TestThirdPartyReturnCode(exitStatus, ranges_, payloadType_, resultClass);
            // All three must hold: the run itself gave 0, the exit status was accepted, and its
            // class counts as success. The preset class 2 fails the last test.
            if (ran == 0 && accepted && IsSuccess(resultClass)) {
                SetProgress(20);
                PDBSession session;
                if (PDBOpen(&session.handle) == kSqlOk && session.handle) {
                    session.open = true;
                    SetProgress(40);
                    PackageManagementResult update;
                    // Recorded only once committed.
                    const bool updated = UpdatePayloadDatabase(session, update);
                    // Without an update there is no commit; kSqlOk is then just a filler, which is
                    // why updated is tested along with it.
                    const SqlResult committed = updated ? PDBCommit(session.handle) : kSqlOk;
                    if (updated && committed == kSqlOk) {
                        if (capabilityTexts_.empty())
                            final = OperationStatus(resultClass, {});
                        else if (resultClass == 5)
                            final = OperationStatus(5, {});
                        else
                            final = OperationStatus(7, capabilityTexts_);
                        result = 0;
                    } else {
                        // Picks the code to log: the update's own resultCode if nonzero, a general
                        // kSqlError if the update failed without one, otherwise the commit's. An
                        // update that failed with resultCode 0 thus logs kSqlError.
                        const int code =
                            !updated ? (update.resultCode != 0 ? update.resultCode : kSqlError) : committed;
                        Log(LogLevel::Error, "Unable to record the third party payload in the PDB: " +
                                                 PDBFailureText(session.handle, code));
                        PDBRollback(session.handle);
                    }
                    SetProgress(60);
                }
                if (session.handle)
                    PDBClose(session.handle);
                // Runs after the database is closed, and just for a payload whose record has been
                // committed.
                if (result == 0)
                    CacheThirdPartyUninstallFiles(payloadCode_, workingFolder_, installProperties_, this);
            }
        }
    } catch (const std::exception& error) {
        Log(LogLevel::Error, std::string("Third party payload install failed: ") + error.what());
        result = 1;
        final = OperationStatus(2, {});
    }

    // Reached after success and failure alike, so the cached copy is dropped in both cases. The
    // caching run returned earlier and keeps its copy.
    RemoveCachedPayload(payloadCode_);
    SetStatus(100, final);
    return result;
}

template class InstallThirdPartyPayloadOperation<LocalFileSourceProvider>;
