/*
 * Runs a remove, repair or install-record request against a payload that is already installed, and
 * separately collects the stored properties a session can carry over. DoOperation first records
 * the session under the payload's effective code, counts dependents and closes its database
 * handle; only then does it branch on action_. Repair and RecordInstall each open a handle of
 * their own. CarryOverProperties is a free function that shares no members with the class, but it
 * reads the same mostRecentSessionID value that DoOperation overwrites, so the order of the two
 * decides which session it finds.
 */
#include "setup/engine/ModifyInstalledPayloadOperation.h"

#include "setup/engine/PayloadCache.h"

#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadTypeDispatch.h"
#include "setup/engine/SupersededPayload.h"
#include "setup/engine/UIRequests.h"
#include "setup/model/PDB.h"
#include "setup/model/PMMUtilities.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/platform/LogAppender.h"

namespace {

// The code the payload's rows stand under: the session's upgrader code when
// a session runs, else the code itself.
std::string EffectiveCode(const std::string& code)
{
    // Looked up on each call, so the same code can map to a different result once a session starts
    // or ends.
    InstallerSession* session = FindInstallerSession();
    return session ? session->GetUpgraderCode(code) : code;
}

}  // namespace

// Keys CarryOverProperties looks up under the previous session's ID rather than under the payload
// code. They are added to whatever the set already holds.
void GetSessionValueKeys(std::set<std::string>& out)
{
    out.insert("removeUserPrefs");
    out.insert("UILanguageSelected");
}

// The filter for CarryOverProperties: a stored value whose key is not in this set is dropped, so a
// new property has to be listed here before it can be carried over.
void GetCarriedPropertyKeys(std::set<std::string>& out)
{
    static const char* const kKeys[] = {"setupVersion",
                                        "TESK_28B98837_8526_4159_B4E7_D0FD5E235960.BootstrapperPackage",
                                        "ExitWorkflow",
                                        "record",
                                        "legacySessionID",
                                        "payloadType",
                                        "INSTALLDIR",
                                        "mediaSignature",
                                        "installLanguage",
                                        "mostRecentSessionID",
                                        "installSourcePath",
                                        "IsExtensionPayload",
                                        "ExtensionFamily",
                                        "ExtensionProduct",
                                        "ExtensionVersion",
                                        "ExtensionParentVelmoCode",
                                        "eula_KOVA_EULA_SELECTED",
                                        "eula_KOVA_EULA_ACCEPTED",
                                        "EULA_LANGUAGE",
                                        "OS64Bit",
                                        "StartMenuSubFolder"};
    // Stored without their prefix, which the loop below adds: DisplayName becomes
    // AddRemoveInfoDisplayName.
    static const char* const kAddRemove[] = {"DisplayName", "DisplayVersion",     "AboutURL", "UpdatesURL",
                                             "SupportURL",  "SupportPhoneNumber", "Comments", "EstimatedSize"};
    static const char* const kMore[] = {
        "removeUserPrefs", "mediaType", "mediaVolumeIndex", "mediaPath",      "mediaName",
        "AFLPATH",         "CLE",       "overrideFile",     "defaultLanguage"};
    for (const char* key : kKeys)
        out.insert(key);
    for (const char* key : kAddRemove)
        out.insert(std::string("AddRemoveInfo") + key);
    for (const char* key : kMore)
        out.insert(key);
}

// Gathers candidates from the payload's rows and then from its most recent session, and copies the
// listed ones to the output. On false the output is empty; on true it holds at least
// mostRecentSessionID, which is both required and listed.
bool CarryOverProperties(const std::string& payloadCode, const std::string& sessionID,
                         std::map<std::string, std::string>& out)
{
    out.clear();
    if (payloadCode.empty() || sessionID.empty())
        return false;
    // Insertions never replace: the payload's own values come first.
    std::map<std::string, std::string> values{{"SessionID", sessionID}};
    PDBHandle* handle = nullptr;
    if (PDBOpen(&handle) != kSqlOk)
        return false;

    const char** rows = nullptr;
    const SqlResult read = PDBGetPayloadData(handle, payloadCode.c_str(), kPDBPayloadDomain, &rows);
    // A payload without rows is let through here; the lookup of its most recent session below then
    // decides whether there is anything to carry.
    if (read != kSqlOk && read != kSqlNotFound) {
        // Not an empty result but an unreadable table: nothing to carry.
        PDBClose(handle);
        return false;
    }
    // The rows are a flat array of alternating keys and values, hence the step of two; a null in
    // either place ends the loop.
    for (const char** row = rows; row && row[0] && row[1]; row += 2)
        values.emplace(row[0], row[1]);

    const char* recentSession = nullptr;
    // Without a previous session the whole carry-over fails, even when payload rows were read.
    if (PDBGetPayloadValue(handle, payloadCode.c_str(), kPDBPayloadDomain, "mostRecentSessionID", &recentSession) !=
            kSqlOk ||
        !recentSession) {
        PDBClose(handle);
        return false;
    }
    // This ID takes the place of the payload code in the property lookups below.
    const std::string recent = recentSession;
    values.emplace("mostRecentSessionID", recent);

    std::set<std::string> sessionKeys;
    GetSessionValueKeys(sessionKeys);
    for (const std::string& key : sessionKeys) {
        const char* value = nullptr;
        // A missing session value is skipped, not an error. With removeUserPrefs at 1 in the
        // payload's rows and 0 in the session, emplace keeps the 1.
        if (PDBGetPayloadValue(handle, recent.c_str(), kPDBPropertyDomain, key.c_str(), &value) == kSqlOk && value)
            values.emplace(key, value);
    }
    PDBClose(handle);

    std::set<std::string> carried;
    GetCarriedPropertyKeys(carried);
    for (const std::string& key : carried) {
        auto found = values.find(key);
        if (found != values.end())
            out.insert(*found);
    }
    return true;
}

ModifyInstalledPayloadOperation::ModifyInstalledPayloadOperation(
    const std::string& payloadCode, const std::string& sessionID, int action, const std::string& payloadFolder,
    const std::string& overrideFile, const std::map<std::string, std::string>& options, bool skipRelocation)
    : skipRelocation_(skipRelocation),
      overrideFile_(overrideFile),
      payloadCode_(payloadCode),
      sessionID_(sessionID),
      action_(action),
      payloadFolder_(FileSystemPath(payloadFolder).MakeAbsolute()),
      options_(options)
{
}

// The name is fixed: repairs and install records report it too.
std::string ModifyInstalledPayloadOperation::GetName()
{
    return "PayloadUninstaller";
}

// Replaces whatever prompt the caller passed in. The text is the same whichever action failed.
bool ModifyInstalledPayloadOperation::CreateFailurePrompt(std::shared_ptr<QARNUIRequest>& prompt)
{
    prompt = std::make_shared<UserInterfaceMessagePrompt>(12, 0, 2, "Unable to uninstall");
    return true;
}

// Applies the request on the caller's open handle and leaves commit and rollback to the caller.
// RecordInstall calls it directly, Repair by way of a callback.
bool ModifyInstalledPayloadOperation::UpdatePayloadDatabase(PDBSession& session, PackageManagementResult& result)
{
    if (!session.open)
        return false;
    const PMMUtilities::PackageManagementData request(sessionID_, payloadCode_, action_);
    return PMMUtilities::ApplyPackageManagementData(session.handle, request, result, SessionDependentsCounter());
}

// Returns 0 for success and 1 for failures found here; results of the uninstall, reinstall and
// cache steps are passed on unchanged.
int ModifyInstalledPayloadOperation::DoOperation(UIThreadOperationManager* manager, UIPromptList*)
{
    Log(LogLevel::Info, "Session " + sessionID_ + " modify request for VelmoCode: " + payloadCode_);
    PDBHandle* handle = nullptr;
    if (PDBOpen(&handle) != kSqlOk) {
        Log(LogLevel::Info, "Unable to open PDB session");
        return 1;
    }
    // Rows are written under this code, while dependents, the cache and the superseding check use
    // payloadCode_. The two can differ when a session runs, so they are not interchangeable.
    const std::string effectiveCode = EffectiveCode(payloadCode_);
    if (effectiveCode.empty()) {
        Log(LogLevel::Error, "ModifyInstalledPayloadOperation: Empty velmo code");
        PDBClose(handle);
        return 1;
    }
    // Recorded before the action runs, whatever its outcome. A commit that
    // fails loses only this value: the action runs all the same.
    if (PDBSetPayloadValue(handle, effectiveCode.c_str(), kPDBPayloadDomain, "mostRecentSessionID",
                           sessionID_.c_str()) == kSqlOk) {
        const SqlResult committed = PDBCommit(handle);
        if (committed != kSqlOk) {
            Log(LogLevel::Error,
                "Unable to record the session of payload " + effectiveCode + ": " + PDBFailureText(handle, committed));
            // Drops the failed write, since the same handle is still used to count dependents.
            PDBRollback(handle);
        }
    }
    // Counted while the handle is open, because the remove branch needs the number after the
    // close.
    const unsigned dependents = SessionDependentsCounter()(handle, payloadCode_);
    Log(LogLevel::Info, "Effective VelmoCode for: " + payloadCode_ + " is " + effectiveCode);
    PDBClose(handle);

    switch (action_) {
        case PMMUtilities::kRemove: {
            if (dependents != 0) {
                // Still needed by installed payloads: left in place, which succeeds.
                SetStatus(100, OperationStatus(0, {}));
                return 0;
            }
            const int result = UninstallPayloadByType(effectiveCode, sessionID_, options_, this, manager);
            Logf(LogLevel::Info, "Physical payload uninstall result:%d", result);
            return result;
        }
        case PMMUtilities::kRepair: {
            // A true return means the cache step has settled the outcome, and its result ends the
            // operation without a repair.
            int cacheResult = 0;
            if (RunPayloadCacheStep(payloadCode_, options_, payloadFolder_, *this, cacheResult))
                return cacheResult;
            const int repaired = Repair(manager, effectiveCode);
            // Repaired from the cache: the copy has served its purpose.
            const auto fromCache = options_.find("installFromCache");
            if (fromCache != options_.end() && fromCache->second == "1")
                RemoveCachedPayload(payloadCode_);
            return repaired;
        }
        case PMMUtilities::kInstall:
            return RecordInstall();
        // By this point the session has already been recorded, so an unknown action still leaves
        // that change behind.
        default:
            Logf(LogLevel::Error, "Unkown payload action request: %d", action_);
            return 1;
    }
}

// The payload is installed already: only its database records change.
int ModifyInstalledPayloadOperation::RecordInstall()
{
    PDBHandle* handle = nullptr;
    if (PDBOpen(&handle) != kSqlOk) {
        Log(LogLevel::Info, "Unable to open PDB for install manipulation");
        return 1;
    }
    // The session must be marked open, or UpdatePayloadDatabase refuses it at once.
    PDBSession session{handle, true};
    PackageManagementResult result;
    if (!UpdatePayloadDatabase(session, result)) {
        Log(LogLevel::Info, "PDB install manipulation failed");
        // Logged before the rollback because the log call takes the handle, which is closed right
        // after.
        LogDatabaseFailure(*this, handle, result.resultCode);
        RollBackAndClose(handle);
        return 1;
    }
    const SqlResult committed = PDBCommit(handle);
    if (committed != kSqlOk) {
        Log(LogLevel::Info, "Unable to commit PDB Install changes");
        LogDatabaseFailure(*this, handle, committed);
        RollBackAndClose(handle);
        return 1;
    }
    PDBClose(handle);
    SetStatus(100, OperationStatus(0, {}));
    return 0;
}

// Ends in one of three ways: a newer payload makes it a record-only step, a missing media path
// fails it, or the engine reinstalls the payload.
int ModifyInstalledPayloadOperation::Repair(UIThreadOperationManager* manager, const std::string& effectiveCode)
{
    PDBHandle* handle = nullptr;
    if (PDBOpen(&handle) != kSqlOk)
        return 1;
    std::set<std::string> upgrading;
    if (!PMMUtilities::GetUpgradingPayloads(handle, payloadCode_, upgrading)) {
        PDBClose(handle);
        return 1;
    }

    if (!upgrading.empty()) {
        // A newer payload has taken this one's place: record, do not repair.
        return RecordSupersededPayload(
            *this, handle, upgrading,
            [this](PDBSession& session, PackageManagementResult& result) {
                return UpdatePayloadDatabase(session, result);
            },
            "repaired");
    }

    std::string source;
    if (payloadFolder_.Exists()) {
        source = payloadFolder_.GetString();
        Log(LogLevel::Info, "Session includes local copy of payload for repair source");
    } else {
        std::int32_t mediaType = 0;
        std::uint16_t volumeIndex = 0;
        std::string mediaPath, mediaName;
        // Having no media record is not a failure: source stays empty and the reinstall still
        // runs. Only a recorded path that no longer exists stops the repair.
        if (ReadPayloadMediaRecord(handle, effectiveCode, mediaType, volumeIndex, mediaPath, mediaName)) {
            if (!FileSystemPath(mediaPath).Exists()) {
                PDBClose(handle);
                Log(LogLevel::Info, "Unable to find payload at path: " + mediaPath);
                // Progress goes to 100 although the repair failed; the failure shows in status
                // code 6, which carries the path, and in the return value 1.
                SetStatus(100, OperationStatus(6, {{"mediaPath", mediaPath}}));
                Logf(LogLevel::Info, "Physical payload repair result:%d", 1);
                return 1;
            }
            source = mediaPath;
        }
    }
    // The engine must find the database free while it works.
    PDBClose(handle);
    Log(LogLevel::Info, "Repair payload source package: " + source);
    const int result = ReinstallPayloadByType(effectiveCode, sessionID_, options_, this, manager);
    Logf(LogLevel::Info, "Physical payload repair result:%d", result);
    return result;
}
