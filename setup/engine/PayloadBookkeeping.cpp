#include "setup/engine/PayloadBookkeeping.h"

#include <ctime>
#include <map>
#include <set>

#include "setup/engine/InstallerSession.h"
#include "setup/engine/SessionPayload.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/KVXConfiguration.h"
#include "setup/model/MediaDB.h"
#include "setup/model/PCD.h"
#include "setup/model/PDB.h"
#include "setup/model/PMMUtilities.h"
#include "setup/model/PayloadAction.h"
#include "setup/model/UninstallRegistration.h"
#include "setup/platform/Conversions.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/Logger.h"

namespace {

const char* const kUserActor = "QARN";
const char* const kEstimatedSizeKey = "AddRemoveInfoEstimatedSize";

void Log(InstallerSession& session, int level, const std::string& text)
{
    if (session.GetLogger() != nullptr)
        session.GetLogger()->Log(level, text);
}

std::string Property(const InstallerSession& session, const std::string& key)
{
    std::string value;
    session.GetProperty(key, value);
    return value;
}

std::string ReadValue(PDBHandle* pdb, const std::string& code, const char* key)
{
    const char* value = nullptr;
    if (PDBGetPayloadValue(pdb, code.c_str(), kPDBPayloadDomain, key, &value) == kSqlOk && value != nullptr)
        return value;
    return "";
}

bool IsExtensionsOnlyRun()
{
    SetupApp* app = SetupApp::Instance();
    return app != nullptr && app->IsExtensionsOnly();
}

bool IsUninstallRun()
{
    SetupApp* app = SetupApp::Instance();
    return app != nullptr && app->IsUninstallMode();
}

bool Succeeded(const SessionPayload& payload)
{
    const OperationResult* result = payload.GetOperationResult();
    return result != nullptr && IsSuccessfulOperationStatus(result->status);
}

std::string MapValue(const std::map<std::string, std::string>& map, const char* key)
{
    auto it = map.find(key);
    return it == map.end() ? "" : it->second;
}

SqlDatabase* Connection(PDBHandle* pdb)
{
    return pdb != nullptr ? pdb->db.get() : nullptr;
}

// Opens the transaction of a handle that opened, so that the step's first
// read already sees it through to the commit.
template <typename Handle>
Handle* Begun(Handle* handle)
{
    if (handle != nullptr && handle->db && handle->db->IsOpen() && !handle->db->InTransaction())
        handle->db->Execute("BEGIN");
    return handle;
}

// Whether the payload database records any payload the session knows as
// installed.
bool AnyRecordInstalled(InstallerSession& session, PDBHandle* pdb)
{
    for (const auto& [code, record] : session.GetAllRecords()) {
        int state = 0;
        if (PDBGetInstallState(pdb, code.c_str(), &state) == kSqlOk && state == kPDBInstalled)
            return true;
    }
    return false;
}

// UpdateDriverData all or nothing within whatever transaction pdb has open.
// `failedWrite`, when given, is set to the result of the database statement
// that made it fail (kSqlOk when it succeeded, or failed with nothing to
// write, as in an extensions-only run or without the driver's data).
bool UpdateDriverDataAtomically(InstallerSession& session, PDBHandle* pdb, bool add, SqlResult* failedWrite = nullptr)
{
    if (failedWrite != nullptr)
        *failedWrite = kSqlOk;
    SqlDatabase* db = Connection(pdb);
    SqlWriteScope scope(db, "driver_entry");
    if (scope.Status() != kSqlOk) {
        if (failedWrite != nullptr)
            *failedWrite = scope.Status();
        return false;
    }
    const unsigned failuresBefore = db->FailureCount();
    const bool result = UpdateDriverData(session, pdb, add);
    if (result)
        scope.Keep();
    else if (failedWrite != nullptr && db->FailureCount() != failuresBefore)
        *failedWrite = db->LastFailure();
    return result;
}

}  // namespace

PayloadRecordTransaction::PayloadRecordTransaction()
{
    PDBHandle* pdb = nullptr;
    pdbOpen_ = PDBOpen(&pdb);
    if (pdbOpen_ == kSqlOk) {
        pdb_ = Begun(pdb);
        pdbBegun_ = pdb_->db && pdb_->db->InTransaction();
    }
    // pcd.db is handed out whatever became of its cache: a cache that does
    // not open (anyone can lock or plant it) costs only its own writes, which
    // a handle that drops them takes.
    PCDOpen(&pcd_);
    PCDBegin(pcd_);
    PCDCacheOpenOrDrop(&cache_);
    PCDBegin(cache_);
}

PayloadRecordTransaction::~PayloadRecordTransaction()
{
    // Closing commits: what was not committed goes first.
    if (pdb_ != nullptr) {
        PDBRollback(pdb_);
        PDBClose(pdb_);
    }
    for (PCDHandle* handle : {pcd_, cache_}) {
        if (handle == nullptr)
            continue;
        PCDRollback(handle);
        PCDClose(handle);
    }
}

bool PayloadRecordTransaction::CommitPayloads()
{
    if (pdb_ == nullptr)
        return true;
    // The handle answers a transaction SQLite rolled back after a failed
    // write with that failure; one that is gone otherwise (never begun, or
    // ended behind the handle's back) must not be reported saved either.
    if (pdbBegun_ && pdb_->db && !pdb_->db->InTransaction())
        pdbCommit_ = kSqlError;
    else
        pdbCommit_ = PDBCommit(pdb_);
    return pdbCommit_ == kSqlOk;
}

void PayloadRecordTransaction::LoseConfiguration(PCDHandle* handle, const std::string& why)
{
    for (const auto& entry : lost_)
        if (entry.first == handle)
            return;
    lost_.emplace_back(handle, why);
}

std::vector<std::string> PayloadRecordTransaction::CommitConfiguration()
{
    std::vector<std::string> lost;
    for (PCDHandle* handle : {pcd_, cache_}) {
        if (handle == nullptr || (handle != cache_ && !handle->db))
            continue;
        std::string why;
        for (const auto& entry : lost_)
            if (entry.first == handle)
                why = entry.second;
        // A cache given up before this commit had its writes dropped, which
        // was said once for the run.
        if (why.empty() && handle == cache_ && PCDCacheSkipped()) {
            PCDRollback(handle);
            continue;
        }
        SqlResult committed = kSqlOk;
        if (!why.empty() || (committed = PCDCommit(handle)) != kSqlOk) {
            PCDRollback(handle);
            // Given up by this very commit: that line was the cache's one.
            if (why.empty() && handle == cache_ && PCDCacheSkipped())
                continue;
            if (why.empty())
                why = PCDFailureText(handle, committed);
            lost.push_back(why);
        }
    }
    return lost;
}

bool PayloadRecordTransaction::Commit()
{
    return CommitPayloads() && CommitConfiguration().empty();
}

bool IsDatabaseFault(int result)
{
    return result == kSqlIoError || result == kSqlBusy || result == kSqlNoMemory;
}

const std::vector<std::string>& PersistedInstallPropertyKeys()
{
    static const std::vector<std::string> keys{"setupVersion",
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
                                               "AFLPATH"};
    return keys;
}

void InstallerSession::SetPayloadInstallDir(SessionPayload& payload, bool firstCall)
{
    std::string dir = Property(*this, "driverINSTALLDIR");
    std::string installed;
    InstallerPayload* data = payload.GetSessionData();
    if (firstCall && payload.GetInstalledInstallDir(installed)) {
        dir = installed;
    } else if (data != nullptr && (data->installDirFixed ||
                                   (payload.IsThirdParty() && payload.GetThirdPartyPackageType() != "msiPackage"))) {
        dir = data->installDirDefault;
    }
    // A payload that is not on the install source counts as a 32-bit one.
    const bool notX64 = data == nullptr || !data->IsX64();
    ExpandPropertyTokens(m_properties, dir, notX64);
    m_properties["INSTALLDIR"] = dir;
}

std::string& InstallerSession::GetInstallLanguage()
{
    std::string& language = m_properties["installLanguage"];
    if (language.empty())
        language = Property(*this, "defaultLanguage");
    if (language.empty())
        language = "en_US";
    return language;
}

int InstallerSession::AddInstalledLanguage(const std::string& code, PDBHandle* pdb)
{
    PDBHandle* own = nullptr;
    if (pdb == nullptr) {
        if (PDBOpen(&own) != kSqlOk)
            return kSqlError;
        pdb = own;
    }
    std::string languages = ReadValue(pdb, code, "installedLanguages");
    const std::string language = GetInstallLanguage();
    if (languages.find(language) == std::string::npos) {
        if (!languages.empty())
            languages += ",";
        languages += language;
    }
    // Only the second write's result is the answer: a caller that needs the
    // language list can read it back. A failure that ended the transaction
    // still fails the caller's commit (the handle keeps it failed).
    PDBSetPayloadValue(pdb, code.c_str(), kPDBPayloadDomain, "installedLanguages", languages.c_str());
    const int result = PDBSetPayloadValue(pdb, code.c_str(), kPDBPayloadDomain, "installLanguage", language.c_str());
    if (own != nullptr)
        PDBClose(own);
    return result;
}

bool UpdateDriverData(InstallerSession& session, PDBHandle* pdb, bool add)
{
    if (IsExtensionsOnlyRun())
        return false;
    Log(session, LogLevel::Info,
        std::string("Updating driver data - Action: ") + (add ? "Add" : "Remove") + " driver entry");
    const std::string& driverCode = session.GetDriverCode();
    int count = add ? 1 : 0;
    long long size = 0;
    unsigned keep = 0;
    if (!add) {
        const bool uninstall = IsUninstallRun();
        for (const auto& [code, record] : session.GetAllRecords()) {
            int state = 0;
            if (PDBGetInstallState(pdb, code.c_str(), &state) != kSqlOk || state != kPDBInstalled)
                continue;
            if (!uninstall) {
                ++count;
            } else {
                const unsigned dependents = record->CountDependents(pdb);
                if (dependents == 0)
                    ++count;
                if (code == driverCode)
                    keep = dependents;
            }
            const std::string text = ReadValue(pdb, code, kEstimatedSizeKey);
            if (!text.empty()) {
                try {
                    size += std::stoll(text);
                } catch (const std::exception&) {
                    // a size that does not read as a number adds nothing
                }
            }
        }
    }

    bool result = true;
    PDBPayloadRow row;
    if (count == 0) {
        // A driver row or user actions left behind would keep the product
        // listed as installed with nothing of it left.
        if (keep == 0 && PDBDeletePayload(pdb, driverCode.c_str()) != kSqlOk)
            result = false;
        if (result && !PMMUtilities::RemoveProductUserActions(pdb, driverCode))
            result = false;
        if (result)
            RemoveUninstallerIfUnused(driverCode, false);
    } else {
        bool added = false;
        result = false;
        const bool hasRow = PDBGetPayload(pdb, driverCode.c_str(), &row) == kSqlOk && row.payloadID != nullptr &&
                            row.payloadID[0] != '\0';
        SessionPayload* driver = session.GetDriverPayload();
        if (hasRow) {
            result = true;
        } else if (driver != nullptr && driver->GetSessionData() != nullptr) {
            InstallerPayload* data = driver->GetSessionData();
            added = PDBAddPayload(pdb, driverCode.c_str(), data->satisfies.productFamily.c_str(),
                                  data->satisfies.productName.c_str(),
                                  MapValue(data->installerProperties, "ProductVersion").c_str(),
                                  MapValue(data->buildInfo, "Created").c_str(), nullptr, nullptr) == kSqlOk;
            if (added && !PMMUtilities::RecordUserAction(pdb, driverCode, kUserActor))
                added = false;
            session.SetPayloadInstallDir(*driver, true);
            result = added;
        }
        if (result) {
            if (session.AddInstalledLanguage(driverCode, pdb) != kSqlOk)
                result = false;
            if (added) {
                const std::string dir = Property(session, "INSTALLDIR");
                if (PDBSetPayloadValue(pdb, driverCode.c_str(), kPDBPayloadDomain, "INSTALLDIR", dir.c_str()) != kSqlOk)
                    result = false;
            }
            std::string yrt;
            if (session.GetProperty("yrtWorkflow", yrt))
                result = PDBSetPayloadValue(pdb, driverCode.c_str(), kPDBPayloadDomain, "yrtWorkflow", yrt.c_str()) ==
                             kSqlOk &&
                         result;
        }
    }
    // The add/remove entry's estimated size has no home on this platform.
    Log(session, result ? LogLevel::Info : LogLevel::Error,
        std::string("Updating driver data ") + (result ? "successful" : "failed") + ". Driver entry was " +
            (result ? "" : "not ") + (count != 0 ? "added" : "removed") + ". ARP estimated size " +
            std::to_string(size) + "KB");
    return result;
}

bool InstallerSession::UpdateDriverDataInPDB(bool add)
{
    PDBHandle* pdb = nullptr;
    if (PDBOpen(&pdb) != kSqlOk)
        return false;
    bool result = UpdateDriverDataAtomically(*this, pdb, add);
    const SqlResult committed = PDBCommit(pdb);
    if (committed != kSqlOk) {
        Log(*this, LogLevel::Error, "Unable to commit the driver data to " + PDBFailureText(pdb, committed));
        PDBRollback(pdb);
        result = false;
    }
    PDBClose(pdb);
    return result;
}

bool InstallerSession::ApplyPayloadPackageData(SessionPayload& payload, PDBHandle* pdb, OperationResult& opResult)
{
    const std::string& code = payload.GetCode();
    const int action = payload.GetAction();
    PMMUtilities::PackageManagementData data(m_driverCode, code, action);
    data.recordCode =
        payload.GetInstallStateRecord().latestCode.empty() ? code : payload.GetInstallStateRecord().latestCode;
    InstallerPayload* session = payload.GetSessionData();
    if (session != nullptr) {
        data.upgrades.insert(session->upgradeCodes.begin(), session->upgradeCodes.end());
        data.conflicts.insert(session->conflictCodes.begin(), session->conflictCodes.end());
        for (RelationshipRecord* record : payload.GetDependencyRecords())
            for (SessionPayload* candidate : record->candidates)
                data.extraRelationships.push_back({code, candidate->GetCode(), record->type});
    }
    if (action == PMMUtilities::kInstall) {
        MediaDBHandle* media = nullptr;
        if (MediaDBOpen(&media) == kSqlOk) {
            MediaDependencyRecord* rows = nullptr;
            if (MediaDBGetDependencyData(media, code.c_str(), &rows) == kSqlOk && rows != nullptr) {
                for (MediaDependencyRecord* row = rows; row->payloadID != nullptr; ++row) {
                    const std::string type = row->type ? row->type : "";
                    if (type != "Requires" && type != "patch" && type != "langPack")
                        continue;
                    std::string target = row->payloadIDb ? row->payloadIDb : "";
                    if (target.empty()) {
                        SessionPayload* found = FindPayloadByProduct(row->productFamily ? row->productFamily : "",
                                                                     row->productName ? row->productName : "");
                        if (found != nullptr)
                            target = found->GetCode();
                    }
                    if (!target.empty())
                        data.extraRelationships.push_back({code, target, ParseDependencyType(type)});
                }
            }
            MediaDBClose(media);
        }
    }
    if (action == PMMUtilities::kInstall || action == PMMUtilities::kRepair)
        for (SessionPayload* upgraded : payload.GetUpgrades())
            data.replaced.insert(upgraded->GetCode());
    if (session != nullptr) {
        data.productFamily = session->satisfies.productFamily;
        data.productName = session->satisfies.productName;
        data.version = MapValue(session->installerProperties, "ProductVersion");
        data.signature = MapValue(session->buildInfo, "Created");
    }
    std::map<std::string, std::string> properties;
    payload.BuildPayloadProperties(m_properties, properties);
    for (const std::string& key : PersistedInstallPropertyKeys()) {
        auto it = properties.find(key);
        if (it != properties.end()) {
            data.values[key] = it->second;
        } else if (session != nullptr) {
            auto own = session->installerProperties.find(key);
            if (own != session->installerProperties.end())
                data.values[key] = own->second;
        }
    }
    data.values["mediaPath"] = payload.GetMediaPath(false).GetString();

    bool result =
        PMMUtilities::ApplyPackageManagementData(pdb, data, opResult.packageManagement, SessionDependentsCounter());
    if (payload.IsDriver()) {
        if (action == PMMUtilities::kInstall || action == PMMUtilities::kRepair) {
            const SqlResult recorded = result ? PDBAddUserAction(pdb, code.c_str(), kUserActor) : kSqlOk;
            if (recorded != kSqlOk) {
                result = false;
                if (opResult.packageManagement.resultCode == 0)
                    opResult.packageManagement.resultCode = recorded;  // the step that failed
            }
        } else if (action == PMMUtilities::kRemove && !simulating.load()) {
            // Its own closing line reports a failure; all or nothing, so a
            // failed update leaves no half-written driver entry.
            UpdateDriverDataAtomically(*this, pdb, true);
        }
    }
    if (result && action != PMMUtilities::kRemove) {
        const int written = AddInstalledLanguage(code, pdb);
        result = written == kSqlOk;
        if (!result && opResult.packageManagement.resultCode == 0)
            opResult.packageManagement.resultCode = written;  // the step that failed
    }
    return result;
}

bool InstallerSession::UpdatePayloadInPDB(SessionPayload& payload)
{
    OperationResult* opResult = payload.GetOperationResult();
    if (opResult == nullptr || !IsSuccessfulOperationStatus(opResult->status))
        return false;
    PDBHandle* pdb = nullptr;
    if (PDBOpen(&pdb) != kSqlOk)
        return false;
    const bool result = UpdatePayloadInPDB(payload, pdb);
    if (result)
        AttachInstalledRecord(payload, pdb);
    PDBClose(pdb);  // commits what the step kept
    return result;
}

void InstallerSession::AttachInstalledRecord(SessionPayload& payload, PDBHandle* pdb)
{
    if (payload.GetPDBData() != nullptr || pdb == nullptr)
        return;
    if (auto record = LoadInstalledPayloadRecord(pdb, payload.GetCode())) {
        payload.SetPDBData(record.get());
        m_installedRecords[payload.GetCode()] = record;
    }
}

bool InstallerSession::UpdatePayloadInPDB(SessionPayload& payload, PDBHandle* pdb)
{
    OperationResult* opResult = payload.GetOperationResult();
    if (opResult == nullptr || !IsSuccessfulOperationStatus(opResult->status))
        return false;
    SqlWriteScope scope(Connection(pdb), "payload_rows");
    if (scope.Status() != kSqlOk)
        return false;
    const bool result = ApplyPayloadPackageData(payload, pdb, *opResult);
    if (result && opResult->packageManagement.resultCode == 0)
        scope.Keep();
    // Otherwise the scope takes the refused step's rows back.
    return result;
}

bool InstallerSession::RecordPayloadOutcome(SessionPayload& payload, bool& driverDataPending)
{
    const bool succeeded = Succeeded(payload);
    PayloadRecordTransaction records;
    const bool recorded = UpdatePayloadInPDB(payload, records.Payloads());
    // The driver entry's writes count as the payload's own records: one that
    // fails is that step's failure (a database fault fails the payload, as
    // in its other records); one refused leaves the entry as it was, for a
    // later turn or the end of the run.
    SqlResult driverWrite = kSqlOk;
    bool driverAdded = false;
    if (recorded && driverDataPending && payload.GetAction() != kPayloadActionRemove) {
        UpdateDriverDataAtomically(*this, records.Payloads(), true, &driverWrite);
        driverAdded = driverWrite == kSqlOk;
    }
    // The removal of the last installed payload takes the product's entry
    // with it, in the same transaction: left to the end of the run, a run
    // that died in between would leave an entry of a product with nothing
    // installed, which no later removal has a payload to settle.
    if (recorded && payload.GetAction() == kPayloadActionRemove && !AnyRecordInstalled(*this, records.Payloads()))
        UpdateDriverDataAtomically(*this, records.Payloads(), false, &driverWrite);
    RecordPayloadInConfigDB(*this, payload, records);

    // Its payload-database records are what a later run knows of the
    // payload: without them it has not been installed (or removed), whatever
    // its operation did.
    const OperationResult* result = payload.GetOperationResult();
    const int written = result != nullptr ? result->packageManagement.resultCode : 0;
    const bool faulted = succeeded && (IsDatabaseFault(records.PayloadsOpenResult()) ||
                                       (result != nullptr && IsDatabaseFault(written)) || IsDatabaseFault(driverWrite));
    if (faulted || !records.CommitPayloads()) {
        if (!succeeded)
            return true;  // nothing of a failed operation was to be written
        const int code = records.PayloadsOpenResult() != kSqlOk ? records.PayloadsOpenResult()
                         : written != kSqlOk                    ? written
                         : driverWrite != kSqlOk                ? driverWrite
                                                                : records.PayloadsCommitResult();
        Log(*this, LogLevel::Error,
            "Unable to commit the records of payload " + payload.GetDescription() + ": " +
                PDBFailureText(records.Payloads(), code));
        OperationResult failed = result != nullptr ? *result : OperationResult();
        failed.status = kOperationFailed;
        payload.SetOperationResult(&failed);
        return false;  // the transaction rolls every database back as it goes
    }
    for (const std::string& file : records.CommitConfiguration())
        Log(*this, LogLevel::Error,
            "Unable to commit the configuration records of payload " + payload.GetDescription() + " to " + file);
    if (driverAdded)
        driverDataPending = false;
    if (recorded)
        AttachInstalledRecord(payload, records.Payloads());
    return true;
}

bool RecordPayloadInConfigDB(InstallerSession& session, SessionPayload& payload)
{
    PayloadRecordTransaction records;
    const bool result = RecordPayloadInConfigDB(session, payload, records);
    records.Commit();
    return result;
}

bool RecordPayloadInConfigDB(InstallerSession& session, SessionPayload& payload, PayloadRecordTransaction& records)
{
    const std::string& code = payload.GetCode();
    const int action = payload.GetAction();
    const bool succeeded = Succeeded(payload);
    std::string overrideFile;
    session.GetProperty("overrideFile", overrideFile);
    PDBHandle* pdb = records.Payloads();
    PCDHandle* pcd = records.Configuration();
    KVXStores stores;
    KVXWriteFailures failures;
    stores.pdb = pdb;
    stores.pcd = pcd;
    stores.cache = records.Cache();
    stores.failures = &failures;
    // A failed write loses that store's writes of this payload (the payload
    // itself does not fail for them) and says where and why.
    auto lose = [&](PCDHandle* store, int r) {
        if (store == nullptr || r == kSqlOk)
            return;
        records.LoseConfiguration(store, PCDFailureText(store, r));
    };
    if (succeeded && (action == PMMUtilities::kInstall || action == PMMUtilities::kRepair)) {
        // The KVX values reach the databases only through this import.
        if (!ImportPayloadKVXConfiguration(code, overrideFile, &stores) && failures.empty())
            Log(session, LogLevel::Debug, "No KVX configuration imported for " + code);
    }
    if (!overrideFile.empty())
        Log(session, LogLevel::Info, "User specified overrideFile: " + overrideFile);
    bool result = false;
    if (!succeeded) {
        result = false;
    } else if (action == PMMUtilities::kInstall || action == PMMUtilities::kRepair) {
        result = WriteKVXConfigOverrideFile(overrideFile, code, pdb);
        if (pcd != nullptr) {
            const std::string now = std::to_string(static_cast<long long>(std::time(nullptr)));
            lose(pcd, PCDSetDomainValue(pcd, 1, code.c_str(), "InstallDate", now.c_str()));
            lose(pcd, session.CopyInstalledLanguagesToConfigDB(code, pcd, pdb));
        }
    } else if (action == PMMUtilities::kRemove) {
        int state = 0;
        const std::string& latest = payload.GetInstallStateRecord().latestCode;
        const std::string installedCode = latest.empty() ? code : latest;
        if (pdb != nullptr && PDBGetInstallState(pdb, installedCode.c_str(), &state) == kSqlOk &&
            state == kPDBInstalled) {
            result = false;
        } else {
            result = ImportKVXConfigFromMedia(code, &stores);
            if (pcd != nullptr) {
                lose(pcd, PCDDeleteDomainValue(pcd, 1, code.c_str(), "InstallDate"));
                lose(pcd, PCDDeleteDomainValue(pcd, 1, code.c_str(), "installedLanguages"));
            }
        }
    }
    for (const auto& [store, r] : failures) {
        Log(session, LogLevel::Error,
            "KVX configuration of " + code + " stopped: unable to write " + PCDFailureText(store, r));
        lose(store, r);
    }
    return result;
}
