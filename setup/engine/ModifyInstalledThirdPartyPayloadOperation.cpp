/*
 * Runs the repair or removal of an installed third-party payload and settles its outcome in one
 * place. The constructor reads what the component allows for the action, and DoOperation then acts
 * on those members alone. A lambda inside it runs the installer or uninstaller, judges the exit
 * status, commits the database records and only then touches the uninstall cache. The code after
 * the lambda drops the payload cache and sets the failure status. m_properties is shared and grows
 * on the way: GetUninstallerPath and AddRepairProperties both write to it, so their order relative
 * to token expansion matters.
 */
#include "setup/engine/ModifyInstalledThirdPartyPayloadOperation.h"

#include <exception>
#include <stdexcept>

#include "compat/PathComponents.h"
#include "setup/engine/InstalledLocation.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadCache.h"
#include "setup/engine/SessionBindings.h"
#include "setup/engine/UIRequests.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PDB.h"
#include "setup/model/ThirdPartyProxy.h"
#include "setup/platform/Conversions.h"
#include "setup/platform/Logger.h"

namespace {

// Metadata paths are tested for this token as a prefix only; a token further along in the path
// does not make it payload-relative.
const char kPayloadToken[] = "[PAYLOAD]";

// The uninstaller's path below the payload folder ("Tools/Remove.app"), as
// components; false when it is empty or steps out with "." or "..".
bool PayloadRelativeParts(const std::map<std::string, std::string>& metadata, std::vector<std::string>& parts)
{
    std::string path;
    if (!LookupValue(metadata, "path", path) || path.rfind(kPayloadToken, 0) != 0)
        return false;
    // sizeof counts the closing NUL, so subtracting 1 skips the token's 9 characters:
    // "[PAYLOAD]/Tools/Remove.app" leaves "/Tools/Remove.app" and gives {"Tools", "Remove.app"}.
    // Dot components are kept so that the loop below can refuse them instead of having them
    // silently dropped.
    parts = compat::Components(path.substr(sizeof kPayloadToken - 1), compat::DotComponents::Keep);
    if (parts.empty())
        return false;
    for (const std::string& part : parts)
        if (!IsSinglePathComponent(part))
            return false;
    return true;
}

// The operation statuses that count as done; DoOperation itself reports 7 when the capability
// element has texts to show.
bool IsSuccess(int status)
{
    return status == 0 || status == 5 || status == 7;
}

// The capability element of the action (its flag and texts).
void ReadCapability(PayloadProxy::ThirdPartyComponent& component, int action, bool& capable,
                    std::map<std::string, std::string>& texts)
{
    // An action other than repair or removal leaves `capable` as the caller had it. The
    // constructor passes a member that starts false, so such an action ends as "nothing physical
    // to do". The texts are read whether or not the capability is given.
    PayloadProxy::ThirdPartyCapabilities capabilities(component);
    if (action == PMMUtilities::kRepair) {
        PayloadProxy::ThirdPartyCapabilitiesRepair repair(capabilities);
        capable = repair.IsRepairable();
        repair.GetTexts().GetMap(texts);
    } else if (action == PMMUtilities::kRemove) {
        PayloadProxy::ThirdPartyCapabilitiesUninstall uninstall(capabilities);
        capable = uninstall.IsUninstallable();
        uninstall.GetTexts().GetMap(texts);
    }
}

// One line for a kept uninstaller (or what a stopped removal moved aside)
// that a removal could not take away; the payload's outcome stays.
void LogUninstallFilesStayed(ThreadOperation* operation, const std::string& payloadCode, const std::string& stayed)
{
    if (operation)
        operation->Log(LogLevel::Warn,
                       "Cannot remove the uninstall files of third party payload " + payloadCode + "; left: " + stayed);
}

}  // namespace

// Looks at the prefix only. A path such as "[PAYLOAD]/../x" passes here and is refused later by
// PayloadRelativeParts, so it becomes a reported failure and not a case of nothing to copy.
bool IsPayloadRelativeUninstaller(const std::map<std::string, std::string>& metadata)
{
    std::string path;
    return LookupValue(metadata, "path", path) && path.rfind(kPayloadToken, 0) == 0;
}

bool CacheThirdPartyUninstallFiles(const std::string& payloadCode, const FileSystemPath& sourcePath,
                                   const std::map<std::string, std::string>& metadata, ThreadOperation* operation)
{
    if (!IsPayloadRelativeUninstaller(metadata))
        return true;
    int result = kCacheFailed;
    std::vector<std::string> parts;
    // The code becomes a folder name in the uninstall cache, so it must be a single component,
    // just like each part of the relative path. When either check fails, `result` keeps
    // kCacheFailed and the error below is logged.
    if (IsSinglePathComponent(payloadCode) && PayloadRelativeParts(metadata, parts)) {
        try {
            // The token stands for the folder that holds the source: with "/src/Foo/Foo.pkg" and
            // "[PAYLOAD]/Tools/Remove.app" the uninstaller is "/src/Foo/Tools/Remove.app".
            FileSystemPath uninstaller = sourcePath.GetParent();
            for (const std::string& part : parts)
                uninstaller.Append(part);
            const FileSystemPath destination = GetThirdPartyUninstallCachePath(payloadCode);
            // Nothing a removal stopped part-way left stays beside the new copy.
            std::string stayed;
            // A leftover that cannot be removed is only a warning; the copy is still attempted.
            if (!RemoveThirdPartyUninstallLeftover(payloadCode, &stayed))
                LogUninstallFilesStayed(operation, payloadCode, stayed);
            result = CachePayloadFiles(payloadCode, metadata, uninstaller, operation, &destination);
        } catch (const std::exception&) {
            result = kCacheFailed;
        }
    }
    // The metadata asked for a copy at this point, so kCacheNothing counts as a failure here as
    // well, unlike in DoOperation, where it means that the installer should run now.
    if (result != kCacheDone) {
        if (operation)
            operation->LogfWithCode(LogLevel::Error, "DF027", "Cannot copy third party %s uninstall files",
                                    payloadCode.c_str());
        return false;
    }
    return true;
}

// Searches from the end so that the deepest match wins: for "/src/Foo/pkg/Foo/Foo.pkg" and "Foo"
// the result is "/src/Foo/pkg". "Foo.pkg" is no match, since whole components are compared.
std::string ThirdPartyPayloadDir(const std::string& source, const std::string& packageName)
{
    const std::vector<std::string> parts = compat::Components(source, compat::DotComponents::Keep);
    for (std::size_t i = parts.size(); i-- > 0;) {
        if (parts[i] != packageName)
            continue;
        // The components carry no leading slash, so the root is put back here: an absolute source
        // starts from "" and a relative one from ".", which turns "a/Foo/x" into "./a".
        std::string folder = source.rfind('/', 0) == 0 ? "" : ".";
        for (std::size_t j = 0; j < i; ++j)
            folder += "/" + parts[j];
        // An empty folder means that the match was the first component of an absolute path, as in
        // "/Foo/x.pkg"; its parent is the root.
        return folder.empty() ? "/" : folder;
    }
    try {
        return FileSystemPath(source).GetParent().GetString();
    } catch (const std::exception&) {
        return std::string();
    }
}

ModifyInstalledThirdPartyPayloadOperation::ModifyInstalledThirdPartyPayloadOperation(
    const std::string& payloadCode, const std::string& sessionId, int action, const std::string& localCopyPath,
    PayloadProxy::ThirdPartyComponent& component, SetupApp* app, const std::map<std::string, std::string>& properties)
    : m_code(payloadCode),
      m_sessionId(sessionId),
      m_action(action),
      m_localCopy(FileSystemPath(localCopyPath).MakeAbsolute()),
      m_properties(properties)
{
    // Name and type are needed by every later step (the payload folder, the way the installer is
    // run, the return code test), so construction stops here without them.
    if (!GetThirdPartyName(component, m_name) || !GetThirdPartyType(component, m_kind))
        throw std::runtime_error("Unable to get package name or type from third party proxy file");
    m_request = std::make_shared<PMMUtilities::PackageManagementData>(sessionId, payloadCode, action);
    component.Metadata().GetProperties().GetMap(m_metadata);
    ReadCapability(component, action, m_capable, m_capabilityTexts);
    // Without the capability the ranges and arguments stay empty, and DoOperation skips the run
    // but still records the outcome.
    if (m_capable) {
        GetThirdPartySuccessRanges(component, action, m_ranges);
        GetThirdPartyArguments(component, action, m_prefix, m_delimiter, m_arguments);
        ProbeThirdPartyInstalled(component, app, m_installed);
    }
}

bool ModifyInstalledThirdPartyPayloadOperation::CreateFailurePrompt(std::shared_ptr<QARNUIRequest>& prompt)
{
    prompt = std::make_shared<UserInterfaceMessagePrompt>(12, 0, 2,
                                                          "ModifyInstalledThirdPartyPayloadOperation - not called");
    return true;
}

bool ModifyInstalledThirdPartyPayloadOperation::UpdatePayloadDatabase(PDBSession& session,
                                                                      PackageManagementResult& result)
{
    if (!m_request)
        return false;
    return PMMUtilities::ApplyPackageManagementData(session, m_request, result);
}

// Drops the found flag on purpose of its signature: the path returned may be empty, when the
// metadata names no usable application, or may name something that does not exist.
FileSystemPath ModifyInstalledThirdPartyPayloadOperation::LocateUninstaller()
{
    FileSystemPath uninstaller;
    GetUninstallerPath(uninstaller);
    return uninstaller;
}

bool ModifyInstalledThirdPartyPayloadOperation::GetUninstallerPath(FileSystemPath& out)
{
    std::string type, path;
    if (!LookupValue(m_metadata, "UninstallerType", type) || type != "application" ||
        !LookupValue(m_metadata, "path", path))
        return false;
    if (IsPayloadRelativeUninstaller(m_metadata)) {
        // The uninstall cache holds the uninstaller itself, not its folder.
        std::vector<std::string> parts;
        if (!PayloadRelativeParts(m_metadata, parts))
            return false;
        // Only the last component is kept because the cache holds the content of the uninstaller's
        // own folder: "[PAYLOAD]/Tools/Remove.app" becomes "[PAYLOAD]/Remove.app".
        path = std::string(kPayloadToken) + "/" + parts.back();
    }
    // PAYLOAD and INSTALLDIR must both be set before the tokens in `path` are expanded below. They
    // are assigned, not merely added, so values handed to the constructor are replaced.
    m_properties["PAYLOAD"] = GetThirdPartyUninstallCachePath(m_code).GetString();

    InstallerSession* session = FindInstallerSession();
    bool changed = false;
    FileSystemPath installDir;
    LocatePayloadInstallDir(m_code, session ? session->GetLogger() : nullptr, changed, installDir);
    m_properties["INSTALLDIR"] = installDir.GetString();

    // A payload with no session record or no session data counts as a 32-bit one when the tokens
    // are expanded.
    bool notX64 = true;
    if (session) {
        SessionPayload* record = FindSessionPayload(session->GetAllRecords(), m_code);
        if (record && record->GetSessionData())
            notX64 = !record->GetSessionData()->IsX64();
    }
    ExpandPropertyTokens(m_properties, path, notX64);
    out = FileSystemPath(path);
    return out.Exists();
}

// The session's copy is preferred over the recorded media path. DoOperation ignores the result and
// tests `source` itself, since a recorded path may no longer exist.
bool ModifyInstalledThirdPartyPayloadOperation::FindRepairSource(FileSystemPath& source)
{
    if (m_localCopy.Exists()) {
        Log(LogLevel::Debug, "Session includes payload source for repair");
        source = m_localCopy;
        return true;
    }
    // DoOperation passes in the local copy's path, which is known to be absent here. Without this
    // reset the final test for an empty path would report it as found.
    source = FileSystemPath();
    PDBHandle* pdb = nullptr;
    if (PDBOpen(&pdb) == kSqlOk && pdb) {
        const char* value = nullptr;
        if (PDBGetPayloadValue(pdb, m_code.c_str(), kPDBPropertyDomain, "mediaPath", &value) == kSqlOk && value &&
            *value)
            source = FileSystemPath(value).MakeAbsolute();
        // Closing a handle commits, so this read-only use ends its transaction first.
        PDBRollback(pdb);
    }
    if (pdb)
        PDBClose(pdb);
    return !source.GetString().empty();
}

// emplace keeps what is already there, so the order sets the precedence: the operation's own
// properties, then this session's identifier, then the recorded values, and last the computed
// payloadDir.
void ModifyInstalledThirdPartyPayloadOperation::AddRepairProperties(const FileSystemPath& source)
{
    m_properties.emplace("SessionID", m_sessionId);
    PDBHandle* pdb = nullptr;
    if (PDBOpen(&pdb) == kSqlOk && pdb) {
        const char** pairs = nullptr;
        if (PDBGetPayloadData(pdb, m_code.c_str(), kPDBPropertyDomain, &pairs) == kSqlOk && pairs)
            for (std::size_t i = 0; pairs[i] && pairs[i + 1]; i += 2)
                m_properties.emplace(pairs[i], pairs[i + 1]);
        PDBRollback(pdb);
    }
    if (pdb)
        PDBClose(pdb);
    m_properties.emplace("payloadDir", ThirdPartyPayloadDir(source.GetString(), m_name));
}

int ModifyInstalledThirdPartyPayloadOperation::DoOperation(UIThreadOperationManager*, UIPromptList*)
{
    // Starts from the low end of the first success range, or 0 without ranges, so a status that no
    // run overwrites is still one the payload accepts.
    int exitStatus = m_ranges.empty() ? 0 : m_ranges.front().first;
    int failureCode = 2;
    std::map<std::string, std::string> details;
    int cached = kCacheNothing;
    bool failed = false;
    FileSystemPath source = m_localCopy;
    Log(LogLevel::Info, "Modify Thirdparty payload");

    std::string fromCache;
    if (LookupValue(m_properties, "installFromCache", fromCache) && fromCache == "2") {
        // A payload dropped from the cache: only the cached copy goes.
        Log(LogLevel::Info, "Removing cached copy of third party payload " + m_code);
        const bool removed = RemoveCachedPayload(m_code);
        // This path returns before the lambda and its cleanup: nothing is run and the payload
        // database is not touched.
        SetStatus(100, OperationStatus(removed ? 0 : 2, {}));
        return removed ? 0 : 1;
    }

    // True when the operation failed; every way out of it goes through the
    // cache removal below.
    auto run = [&]() -> bool {
        // A payload that cannot do the action is not an error: the installer is skipped, but the
        // database update further down still takes place.
        if (!m_capable) {
            Log(LogLevel::Info,
                "Payload doesn't support physical action or it is already installed.  Treating as success.");
        } else {
            ExpandPropertyTokensInList(m_properties, m_arguments);
            if (m_action == PMMUtilities::kRemove) {
                Log(LogLevel::Info, "Uninstalling third party payload");
                failed = UninstallThirdPartyPayload(m_code, m_kind, m_prefix, m_delimiter, m_arguments, this,
                                                    exitStatus) != 0;
            } else if (m_action == PMMUtilities::kRepair) {
                Log(LogLevel::Debug, "PayloadOperationConstants::IA_Repair == this->installAction");
                FindRepairSource(source);
                Log(LogLevel::Info, "Repairing third party payload with source: " + source.GetString());
                // This failure has its own status code, 6, and carries the path that was tried;
                // other failures keep code 2 and no details.
                if (source.GetString().empty() || !source.Exists()) {
                    details = {{"mediaPath", source.GetString()}};
                    failureCode = 6;
                    return true;
                } else {
                    cached = CachePayloadFiles(m_code, m_properties, source, this, nullptr);
                    // Returns before the return code test and the database step, because no
                    // installer has run yet. `cached` stays kCacheDone, which also keeps the
                    // cleanup at the end from deleting the copy.
                    if (cached == kCacheDone) {
                        // Cached for a later pass; the copy stays.
                        SetStatus(100, OperationStatus(0, {}));
                        return false;
                    }
                    if (cached == kCacheFailed) {
                        failed = true;
                    } else {
                        Log(LogLevel::Debug, "Repairing third party payload with source: " + source.GetString());
                        if (m_kind == "applePackage")
                            Log(LogLevel::Info, "Repairing Apple Package from File: " + source.GetString());
                        AddRepairProperties(source);
                        failed = RepairThirdPartyPayload(source, m_code, m_kind, m_properties, m_prefix, m_delimiter,
                                                         m_arguments, this, exitStatus) != 0;
                    }
                }
            } else {
                // ReadCapability grants nothing for other actions, so this branch only guards
                // against one that arrives as capable.
                failed = true;
            }
            if (failed)
                return true;
        }

        Logf(LogLevel::Info, "Third party payload completed.  Testing return code: %u",
             static_cast<unsigned>(exitStatus));
        int status = 2;
        // Both tests are needed: the exit status has to match, and the status derived from it has
        // to be one that IsSuccess accepts.
        if (!TestThirdPartyReturnCode(exitStatus, m_ranges, m_kind, status) || !IsSuccess(status))
            failed = true;
        if (m_capable && failed)
            return true;
        if (!IsSuccess(status))
            status = 0;  // not capable: treated as success

        // The outcome counts once the payload database has taken it.
        failed = true;
        // `failed` is true from here on until the commit succeeds, so a database that does not
        // open, a refused update and a failed commit all fail the operation, even though the
        // installer has already run.
        PDBSession session;
        if (PDBOpen(&session.handle) == kSqlOk && session.handle) {
            session.open = true;
            PackageManagementResult result;
            const bool updated = UpdatePayloadDatabase(session, result) && result.resultCode == 0;
            const SqlResult committed = updated ? PDBCommit(session.handle) : kSqlOk;
            if (updated && committed == kSqlOk) {
                failed = false;
                // Texts from the capability element take precedence: status 7 with those texts
                // replaces whatever status the return code test gave.
                if (!m_capabilityTexts.empty())
                    SetStatus(100, OperationStatus(7, m_capabilityTexts));
                else
                    SetStatus(100, OperationStatus(status, {}));
            } else {
                // Picks the most specific cause for the log: the update's own code, kSqlError when
                // the update failed with a code of 0, or the commit's result when the update went
                // through.
                const int code = !updated ? (result.resultCode != 0 ? result.resultCode : kSqlError) : committed;
                Log(LogLevel::Error, "Unable to record the third party payload operation in the PDB: " +
                                         PDBFailureText(session.handle, code));
                // Has to come before the close below, which would otherwise commit the partial
                // update.
                PDBRollback(session.handle);
            }
        }
        if (session.handle)
            PDBClose(session.handle);

        // The uninstall cache changes only after the commit; a failed operation keeps the files
        // that a later removal may need.
        if (!failed) {
            if (m_action != PMMUtilities::kRepair) {
                std::string below;
                std::string stayed;
                const FileSystemPath cache = GetThirdPartyUninstallCachePath(m_code);
                // The whole cache is dropped only when the uninstaller that ran lay strictly below
                // it. If it ran from elsewhere, or none ran, only the leftover of an earlier
                // removal is cleared.
                const bool ranFromCache = !m_uninstallerRun.GetString().empty() &&
                                          GetPathBelow(m_uninstallerRun.GetString(), cache.GetString(), below) &&
                                          !below.empty();
                // The leftover is of a removal stopped part-way.
                if (!(ranFromCache ? RemoveThirdPartyUninstallCache(m_code, &stayed)
                                   : RemoveThirdPartyUninstallLeftover(m_code, &stayed)))
                    LogUninstallFilesStayed(this, m_code, stayed);
            } else {
                // Uses the source the repair settled on, which may be the recorded media path. The
                // result is not checked: a failed copy is logged, and the repair still counts as
                // done.
                CacheThirdPartyUninstallFiles(m_code, source, m_metadata, this);
            }
        }
        return failed;
    };

    try {
        // An exception from any step becomes an ordinary failure, so the cleanup and the status
        // below are still reached.
        failed = run();
    } catch (const std::exception& error) {
        Log(LogLevel::Error, std::string("Third party payload operation failed: ") + error.what());
        failed = true;
    }

    // Success and failure alike drop the cached payload, except when this run has just cached it
    // for later.
    if (cached != kCacheDone)
        RemoveCachedPayload(m_code);
    // Set last, so that it replaces any status an earlier step may have left.
    if (failed)
        SetStatus(100, OperationStatus(failureCode, details));
    return failed ? 1 : 0;
}
