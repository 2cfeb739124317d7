#pragma once
// The installer session: everything Setup knows about the payloads of one
// run. It owns the session data of every payload of the payload session (one
// InstallerPayload per code), the payload-database data of every installed
// payload, and every SessionPayload record; the maps of all records, of the
// session payloads (those taking part in the run) and of the payloads
// skipped for this machine's processor are views over the records it owns.
// It also holds the run's session properties, the driver payload code, the
// install order, the supported languages and the suite-mode flag.
//
// One per process, built on the first GetInstallerSession call. Built and
// changed on the main thread; worker threads only look things up while the
// main thread waits for them. The three run flags are atomic.
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "setup/engine/SessionPayload.h"
#include "setup/model/PMMUtilities.h"

class CancelCallbackFunction;
class InstallOperationsQueue;
class InstallerPayload;
class Logger;
class PayloadRecordTransaction;
class StatusCallbackFunction;
struct InstalledPayloadRecord;
struct PCDHandle;

using SessionPayloadMap = std::map<std::string, SessionPayload*>;
using SessionDataMap = std::map<std::string, std::unique_ptr<InstallerPayload>>;

// The driver code and one InstallerPayload per code of the payload session.
struct SessionDataTable {
    std::string driverCode;
    SessionDataMap payloads;

    // Reads every payload of the application's payload session. Throws
    // std::runtime_error "Cannot initialize payload session" without one.
    static SessionDataTable InitializePayloadSession();
};

class InstallerSession {
public:
    // Builds the session data table and the session properties. Throws what
    // InitializePayloadSession throws.
    InstallerSession();
    ~InstallerSession();
    InstallerSession(const InstallerSession&) = delete;
    InstallerSession& operator=(const InstallerSession&) = delete;

    // --- the records -----------------------------------------------------------
    SessionDataTable& GetSessionDataTable() { return m_sessionData; }
    std::map<std::string, std::shared_ptr<InstalledPayloadRecord>>& GetInstalledRecords() { return m_installedRecords; }
    SessionPayloadMap& GetAllRecords() { return m_allRecords; }
    SessionPayloadMap& GetSessionPayloads() { return m_sessionPayloads; }
    SessionPayloadMap& GetSkippedPayloads() { return m_skippedPayloads; }
    std::vector<SessionPayload*>& GetInstallOrder() { return m_installOrder; }

    // A new record of the code with the session's logger, owned by the
    // session and in none of the maps yet.
    SessionPayload* CreateRecord(const std::string& code);
    // Unlinks the record from every other record, takes it out of every map
    // and the install order, and deletes it. Nothing for a record the session
    // does not own.
    void DeleteRecord(SessionPayload* record);
    // Erases the code from the map (deleting its record when asked) and
    // returns the position that followed it.
    SessionPayloadMap::iterator ErasePayloadEntry(SessionPayloadMap& map, const std::string& code, bool deleteRecord);

    // --- building the session (InstallerSessionCreate.cpp) ---------------------
    // Builds, links, checks and orders the records: 0 built (warnings
    // included), 21 a payload's framework version is unsupported, 1 nothing
    // can run on this machine. Payloads for another processor family go to
    // the skipped map here.
    int CreatePayloadSession();
    // Non-extension payloads built with an unsupported framework version.
    int CheckFrameworkVersionRange();
    // Payloads installed with another build ("Created") than the source's.
    int GetIncompatiblePayloadBuildsInstalled();
    // 0 passed (always in uninstall mode), 1 an installed payload with the
    // same product has no upgrade/conflict relationship with a session one.
    int VerifyPayloadIntegrity();
    // Every installed payload's record; the open or close failure otherwise.
    int LoadInstalledPayloads();
    // Adds an installed payload to the run as a removal, with what depends
    // on it or it depends on in the payload database.
    void AddPayloadWithDependents(SessionPayload* record, bool obsoleted);
    void DetectSuiteMode();

    // --- lookups (null when nothing matches) -----------------------------------
    const std::string& GetDriverCode() const { return m_driverCode; }
    SessionPayload* GetDriverPayload() const;
    InstallerPayload* GetDriverSessionData() const;
    bool IsDriverPayloadInstalled() const;
    SessionPayload* FindPayloadByProduct(const std::string& family, const std::string& productName) const;
    SessionPayload* FindPayloadForRelationship(const SessionPayloadMap& map, const RelationshipRecord& relation) const;
    std::string GetUpgraderCode(const std::string& code) const;

    // --- properties and flags ---------------------------------------------------
    std::map<std::string, std::string>& GetSessionProperties() { return m_properties; }
    bool GetProperty(const std::string& key, std::string& value) const;
    bool IsYrtWorkflow() const { return m_properties.count("yrtWorkflow") != 0; }
    bool IsSuiteMode() const { return m_suiteMode.load(); }
    // Logs "Installer running in Suite mode" and sets the flag.
    void SetSuiteMode();
    // Expands "[key]" tokens in place from the session properties, else from
    // the folder tokens.
    void ExpandTokens(std::string& text, bool flag) const;
    Logger* GetLogger() const { return m_logger; }

    // The install mode PayloadPolicyInit last built the policy graph for; -1
    // before the first.
    int GetPolicyMode() const { return m_policyMode; }
    void SetPolicyMode(int mode) { m_policyMode = mode; }

    std::atomic<bool> simulating{false};
    std::atomic<bool> checkDiskSpacePerPayload{false};

    // --- collections --------------------------------------------------------------
    // The map's records in install order (reversed on request).
    void OrderPayloads(const SessionPayloadMap& map, std::vector<SessionPayload*>& out, bool reverse) const;

    // --- services -------------------------------------------------------------------
    // Dependencies of payloads that end installed that no candidate satisfies;
    // Recommended ones and those a skipped payload satisfies are not counted.
    int GetUnsatisfiedDependencies(std::vector<RelationshipRecord*>& out, int installerMode);
    // Installed payloads that depend on the payload (a temporary record is
    // used for a code that is not a session payload).
    unsigned CountDependents(PDBHandle* pdb, const std::string& code);
    // Copies the payload's recorded "installedLanguages" into the
    // product-configuration database (opened here when `pcd` is null; the
    // payload database is read through `pdb` when given). When the payload
    // database or the value cannot be read, nothing is written.
    // The result of the write (0 when nothing was read to copy).
    int CopyInstalledLanguagesToConfigDB(const std::string& code, PCDHandle* pcd, PDBHandle* pdb = nullptr);
    bool IsPayloadMediaPathValid(const SessionPayload& record) const;
    // The install loop's custom actions around a payload's operation (phase 1
    // before, 2 after; CustomHooks.cpp). Before: a hook result of 5 skips the
    // payload (status 11), any other non-zero result fails it (status 2); the
    // result then stands in the record and the phase answers false. After: the
    // post-payload hook for a successful operation, else the pre-payload hook
    // again with the roll-back flag set. Any other phase does nothing.
    bool RunCustomAction(SessionPayload& payload, int phase);

    // --- the install loop (InstallLoop.cpp) ---------------------------------------
    // Runs the planned operations one payload at a time in queue order, each
    // payload keeping its operation result. True once the queue opened (also
    // when an exception ended the loop after that); false when it could not.
    bool RunInstallQueue(StatusCallbackFunction* statusCallback, CancelCallbackFunction* cancelCallback);
    // Waits until the queue's operation has ended, then stores the worker's
    // final state as the current payload's operation result.
    void WaitForOperation(InstallOperationsQueue& queue);

    // --- per-payload bookkeeping (PayloadBookkeeping.cpp) ---------------------------------
    // Fixes "INSTALLDIR" for the payload's operation: its installed folder
    // (first call only), its own fixed folder, or the driver's.
    void SetPayloadInstallDir(SessionPayload& payload, bool firstCall);
    // "installLanguage", defaulted to "defaultLanguage", then "en_US".
    std::string& GetInstallLanguage();
    // Adds the install language to the payload's "installedLanguages" and
    // records it as "installLanguage"; the result of the last write (0 ok).
    int AddInstalledLanguage(const std::string& code, PDBHandle* pdb);
    // Opens the payload database, runs UpdateDriverData, commits on success
    // and rolls back otherwise.
    bool UpdateDriverDataInPDB(bool add);
    bool ApplyPayloadPackageData(SessionPayload& payload, PDBHandle* pdb, OperationResult& result);
    // True when the payload database took the payload's operation; a refused
    // step leaves the database as it was.
    bool UpdatePayloadInPDB(SessionPayload& payload);
    // The same inside the caller's open transaction: a refused step takes back
    // only its own writes. The payload's installed record is attached only
    // once the caller's commit has made the rows durable (AttachInstalledRecord).
    bool UpdatePayloadInPDB(SessionPayload& payload, PDBHandle* pdb);
    // Loads the payload's record from the payload database and attaches it
    // to the payload, when it has none yet.
    void AttachInstalledRecord(SessionPayload& payload, PDBHandle* pdb);
    // Everything the databases keep of one payload's finished operation, in
    // the install loop's order (payload rows, the driver entry while
    // driverDataPending, the product-configuration data), written through one
    // PayloadRecordTransaction: all or nothing per database. A payload whose
    // payload-database records could not be made durable (a failed commit,
    // or a write that failed with a database error) is a failed payload: its
    // status becomes failed at once, none of its records of this step is
    // kept in any database, and false is returned so that the caller puts
    // the payload database back to its state at the start of the turn (the
    // operation may have committed records of its own). True otherwise,
    // whatever the payload's status was.
    bool RecordPayloadOutcome(SessionPayload& payload, bool& driverDataPending);

    // --- languages ---------------------------------------------------------------------
    const std::set<std::string>& GetSupportedLanguages();
    const std::vector<std::string>& GetLanguagePackLanguages();
    int GetPayloadLanguages(const std::string& code, std::set<std::string>& out);

private:
    SessionDataTable m_sessionData;
    std::map<std::string, std::shared_ptr<InstalledPayloadRecord>> m_installedRecords;
    std::map<const SessionPayload*, std::unique_ptr<SessionPayload>> m_ownedRecords;
    SessionPayloadMap m_allRecords;
    SessionPayloadMap m_sessionPayloads;
    std::map<std::string, std::string> m_properties;
    std::string m_driverCode;
    SessionPayloadMap m_skippedPayloads;
    std::vector<SessionPayload*> m_installOrder;
    std::unique_ptr<std::set<std::string>> m_supportedLanguages;
    std::unique_ptr<std::vector<std::string>> m_languagePackLanguages;
    Logger* m_logger = nullptr;
    std::atomic<bool> m_suiteMode{false};
    int m_policyMode = -1;
};

// The process-wide session, built on the first call (the exception of a
// failed construction reaches the caller, and the next call tries again).
InstallerSession* GetInstallerSession();
// The session when one is built, else null; never builds one.
InstallerSession* FindInstallerSession();
// Destroys the process-wide session; the next GetInstallerSession builds a
// new one.
void EndInstallerSession();

// Lookups over any code-to-record map.
SessionPayload* FindSessionPayload(const SessionPayloadMap& map, const std::string& code);
InstallerPayload* FindSessionData(const SessionDataMap& map, const std::string& code);
SessionPayloadMap::const_iterator FindPayloadByFamilyAndProduct(SessionPayloadMap::const_iterator from,
                                                                SessionPayloadMap::const_iterator to,
                                                                const std::string& family,
                                                                const std::string& productName);
// Clears the vector and appends the map's records in code order.
int CollectPayloads(const SessionPayloadMap& map, std::vector<SessionPayload*>& out);
// Inserts the languages of the record's session data unless it is language
// independent.
void AddPayloadLanguages(const SessionPayload& record, std::set<std::string>& out);

// Adds (add) or settles (at the end of a run) the driver entry that stands
// for the whole product in the open payload database.
bool UpdateDriverData(InstallerSession& session, PDBHandle* pdb, bool add);
// The payload's install date, languages and KVX configuration values in the
// product-configuration database after its operation.
bool RecordPayloadInConfigDB(InstallerSession& session, SessionPayload& payload);
// The same through the handles of the caller's transaction.
bool RecordPayloadInConfigDB(InstallerSession& session, SessionPayload& payload, PayloadRecordTransaction& records);

// The payload database's dependents counter backed by the session, for the
// removal bookkeeping.
PMMUtilities::DependentsCounter SessionDependentsCounter();
