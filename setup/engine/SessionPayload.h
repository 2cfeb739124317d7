#pragma once
// The installer session's record of one payload: what the install source
// says about it (its session data, an InstallerPayload) joined with what the
// machine has installed (its payload-database data), the requested action,
// the links to the other records (conflicts, upgrades, extension and UI
// parents and children, dependencies), the planning flags, the failed
// dependencies and the last operation result.
//
// Records belong to the installer session, which owns every one of them and
// deletes them only through InstallerSession::DeleteRecord; that unlinks the
// record from every other record first, so no record ever points at a
// deleted one. A record's own destructor touches no other record. Lists
// computed from the links (dependents, depends-on, top-level dependents,
// depth, reference count, installed patch, description) are cached on first
// use, so the links must be complete before the first ordering or policy
// step reads them. Every walk over the links (upgraders, extension parents,
// dependents) is guarded against cycles, which bad documents can make.
//
// The planning flags are atomic: payload operations on worker threads read
// them while the main thread runs the install loop.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "setup/model/FourPartVersion.h"
#include "setup/model/PMMUtilities.h"
#include "setup/platform/FileSystemPath.h"

class InstallerPayload;
class InstallerSession;
class LogAppender;
class PayloadPolicyNode;
class SessionPayload;
struct InstalledPayloadRecord;
struct PDBHandle;

// Status codes of an operation result. Only 0, 5 and 7 count as success.
enum OperationResultStatus : int {
    kOperationSuccess = 0,
    kOperationCancelled = 1,
    kOperationFailed = 2,  // also the status of a result nobody has set yet
    kOperationSuccessRestart = 5,
    kOperationSuccessMessage = 7,
    kOperationDependencyFailed = 8,
    kOperationDriverFailed = 9,
    kOperationSkippedByHook = 11,
    kOperationNoDiskSpace = 12,
    kOperationLanguagePackFailed = 13,
    kOperationPatchNotRepairable = 14,
};

bool IsSuccessfulOperationStatus(int status);

// Roles set by the suite-mode decision.
enum SessionPayloadRole : int {
    kRoleTopLevel = 0,
    kRoleSatisfiesDependency = 2,
    kRoleUnclassified = 3,
    kRoleExtension = 4,
};

// The result of one payload operation.
struct OperationResult {
    PackageManagementResult packageManagement;
    bool running = false;
    int percent = 0;
    std::string message;
    int status = kOperationFailed;
};

// One dependency of a payload's session data, bound to the record that owns
// it and to the records that can satisfy it.
struct RelationshipRecord {
    ProductVersionInfo product;  // family, product name, minimum version
    int type = 0;                // DependencyType
    std::string payloadCode;     // may be empty
    SessionPayload* owner = nullptr;
    std::vector<SessionPayload*> candidates;
};

// Records ordered by code, so that walks over a set go the same way on
// every run.
struct SessionPayloadCodeLess {
    bool operator()(const SessionPayload* a, const SessionPayload* b) const;
};
using SessionPayloadSet = std::set<SessionPayload*, SessionPayloadCodeLess>;

// What the payload database says of a payload: recorded as installed,
// installed here or under its upgrade, and the code it now stands under.
struct PayloadInstallStateRecord {
    bool recorded = false;
    bool installed = false;
    std::string latestCode;
};

// Finds where an installed payload lies (code, logger, found, folder); true
// when the search ran. The installed-location discovery registers the full
// search; until then the folder recorded in the payload database is taken
// when it exists.
using InstallDirLocator = bool (*)(const std::string& code, LogAppender* logger, bool& found, std::string& folder);
void SetInstallDirLocator(InstallDirLocator locator);

class SessionPayload {
public:
    SessionPayload(const std::string& code, LogAppender* logger);
    ~SessionPayload();
    SessionPayload(const SessionPayload&) = delete;
    SessionPayload& operator=(const SessionPayload&) = delete;

    const std::string& GetCode() const { return m_code; }
    LogAppender* GetLogger() const { return m_logger; }

    // --- attachment ----------------------------------------------------------
    // Once, and only data of the record's own code (DW014 otherwise).
    bool SetSessionData(InstallerPayload* data);
    bool SetPDBData(InstalledPayloadRecord* data);
    InstallerPayload* GetSessionData() const { return m_sessionData; }
    InstalledPayloadRecord* GetPDBData() const { return m_pdbData; }

    int GetAction() const { return m_action; }
    // Stores 0, 1, 2 and 4; refuses anything else with DW015. Nothing happens
    // without session data.
    void SetAction(int action);

    PayloadPolicyNode* GetPolicyNode() const { return m_policyNode.get(); }
    // Takes the node (replacing and deleting an older one).
    void SetPolicyNode(std::unique_ptr<PayloadPolicyNode> node);

    int GetRole() const { return m_role; }
    void SetRole(int role) { m_role = role; }

    // --- links (each add appends once) ---------------------------------------
    void AddConflict(SessionPayload* record);
    void AddUpgradedBy(SessionPayload* record);
    void AddUpgrade(SessionPayload* record);
    void AddUIChild(SessionPayload* record);
    void SetUIParent(SessionPayload* record) { m_uiParent = record; }
    // Ignored for null and for the record itself.
    void SetUpgradedBy(SessionPayload* record);
    // Also inserts this record into the parent's extension children.
    void SetExtensionParent(SessionPayload* parent);
    // Registers this record as a candidate of the relationship record and the
    // relationship record as one this record satisfies.
    void AddSatisfiedRecord(RelationshipRecord* record);

    const std::vector<SessionPayload*>& GetConflicts() const { return m_conflicts; }
    const std::vector<SessionPayload*>& GetUpgradedByList() const { return m_upgradedByList; }
    const std::vector<SessionPayload*>& GetUpgrades() const { return m_upgrades; }
    const std::vector<SessionPayload*>& GetUIChildren() const { return m_uiChildren; }
    const SessionPayloadSet& GetExtensionChildren() const { return m_extensionChildren; }
    const std::vector<RelationshipRecord*>& GetSatisfiedRecords() const { return m_satisfiedRecords; }
    SessionPayload* GetUIParent() const { return m_uiParent; }
    SessionPayload* GetUpgradedBy() const { return m_upgradedBy; }
    SessionPayload* GetExtensionParent() const { return m_extensionParent; }

    // Removes every link, cached list entry and candidate entry that refers to
    // `other`, and every satisfied record that `other` owns, and forgets the
    // cached depth and reference count. The session calls it on every record
    // before it deletes `other`.
    void Unlink(SessionPayload* other);

    // --- identity ------------------------------------------------------------
    // From the session data when it has a non-empty value, else from the
    // payload-database data, else empty.
    std::string GetFamily() const;
    std::string GetProductName() const;
    std::string GetVersionText() const;
    // "<code> <product name> <version>", built once.
    const std::string& GetDescription() const;
    bool IsDriver() const;

    // --- classification (false without session data) ------------------------
    bool IsExtension() const;
    bool IsPatch() const;
    bool IsLanguagePack() const;
    bool IsThirdParty() const;
    std::string GetThirdPartyPackageType() const;
    bool HasUIParentSpec() const;
    bool IsMediaPresent() const;
    // Same family and product name (the version is not compared).
    bool Satisfies(const RelationshipRecord& record) const;

    // --- install state -------------------------------------------------------
    PayloadInstallStateRecord& GetInstallStateRecord() { return m_installState; }
    const PayloadInstallStateRecord& GetInstallStateRecord() const { return m_installState; }
    // Fills the install-state record from the open payload database.
    bool UpdatePayloadInstallState(PDBHandle* pdb);
    int GetInstallState() const;
    bool IsInstalled() const { return GetInstallState() == 2; }
    int GetResultingInstallState() const;

    // --- dependency graph ----------------------------------------------------
    // Built from the session data on first use, each record owned here with
    // this record as its owner; empty without session data.
    const std::vector<RelationshipRecord*>& GetDependencyRecords() const;
    const std::vector<SessionPayload*>& GetDependents() const;
    const std::vector<SessionPayload*>& GetDependsOn() const;
    // Ordered by code. A record on a cycle sees the unfinished set of the
    // record being built.
    const SessionPayloadSet& GetTopLevelDependents() const;
    bool HasDependents() const { return !GetDependents().empty(); }
    // The longest chain of dependents above this record; a cycle is cut where
    // the walk comes back to a record it is still measuring.
    int GetDepth() const;
    int GetReferenceCount() const;
    int GetCriticality() const;
    int GetUpgradeCodes(std::vector<std::string>& out) const;
    int GetConflictCodes(std::vector<std::string>& out) const;
    int CollectUpgradeCodes(std::set<std::string>& out) const;

    // --- results and failures ------------------------------------------------
    OperationResult* GetOperationResult() const { return m_operationResult.get(); }
    // Null deletes the result; a failure is passed on to the dependents (and a
    // failing language pack fails its extension parent).
    void SetOperationResult(const OperationResult* result);
    void PropagateFailure();
    void RecordFailedDependency(SessionPayload* failed, int type) { AddFailedDependency(failed, type); }
    bool SetDependentOperationFailure(SessionPayload* failed, SessionPayload* driver);
    bool CanAttemptOperation();
    bool CanRepair();
    SessionPayload* GetInstalledPatch() const;
    const std::vector<SessionPayload*>& GetFailedCritical() const { return m_failedCritical; }
    const std::vector<SessionPayload*>& GetFailedRequired() const { return m_failedRequired; }
    const std::vector<SessionPayload*>& GetFailedRecommended() const { return m_failedRecommended; }
    // Forgets the failures passed on to this record (the three lists above).
    void ClearFailedDependencies();

    // --- media, languages, properties ----------------------------------------
    FileSystemPath GetMediaPath(bool useCache) const;
    bool ShouldCache() const;
    bool GetInstalledInstallDir(std::string& out) const;
    bool SupportsLanguage(const std::string& language) const;
    std::string GetInstalledLanguages() const;
    // The base map plus the payload's identity, media and language keys.
    void BuildPayloadProperties(const std::map<std::string, std::string>& base,
                                std::map<std::string, std::string>& out);
    bool HasBlockingProcesses() const;
    // Installed payloads that depend on this one, from the open database.
    unsigned CountDependents(PDBHandle* pdb) const;

    // --- planning flags --------------------------------------------------------
    std::atomic<bool> configDbOnly{false};
    std::atomic<bool> patchRemoval{false};
    std::atomic<bool> obsoleted{false};
    std::atomic<bool> reinstall{false};
    std::atomic<bool> conflictingProcess{false};
    std::atomic<bool> cached{false};
    // Added to the run by session creation as an installed payload removed
    // with the planned ones; the deployment's actions leave its selection.
    std::atomic<bool> sessionAdded{false};

private:
    void AddFailedDependency(SessionPayload* failed, int type);
    void StoreOperationResult(const OperationResult* result, int hops);
    bool CanRepair(int hops);
    int ResultingInstallState(std::set<const SessionPayload*>& visiting) const;
    bool ShouldCache(int hops) const;
    unsigned CountDependents(PDBHandle* pdb, int hops) const;

    std::string m_code;
    LogAppender* m_logger;
    std::vector<SessionPayload*> m_conflicts;
    std::vector<SessionPayload*> m_upgradedByList;
    std::vector<SessionPayload*> m_upgrades;
    std::vector<SessionPayload*> m_failedCritical;
    std::vector<SessionPayload*> m_failedRequired;
    std::vector<SessionPayload*> m_failedRecommended;
    mutable std::vector<std::unique_ptr<RelationshipRecord>> m_ownedDependencyRecords;
    mutable std::optional<std::vector<RelationshipRecord*>> m_dependencyRecords;
    std::vector<RelationshipRecord*> m_satisfiedRecords;
    mutable std::optional<std::vector<SessionPayload*>> m_dependents;
    mutable std::optional<SessionPayloadSet> m_topLevelDependents;
    mutable std::optional<std::vector<SessionPayload*>> m_dependsOn;
    mutable int m_criticality = 5;
    PayloadInstallStateRecord m_installState;
    InstallerPayload* m_sessionData = nullptr;
    InstalledPayloadRecord* m_pdbData = nullptr;
    int m_action = 4;
    std::unique_ptr<PayloadPolicyNode> m_policyNode;
    int m_role = kRoleUnclassified;
    SessionPayload* m_extensionParent = nullptr;
    SessionPayload* m_uiParent = nullptr;
    SessionPayload* m_upgradedBy = nullptr;
    std::vector<SessionPayload*> m_uiChildren;
    SessionPayloadSet m_extensionChildren;
    mutable SessionPayload* m_installedPatch = nullptr;
    std::unique_ptr<OperationResult> m_operationResult;
    mutable int m_depth = -1;  // -1 not computed, -2 being computed
    mutable int m_referenceCount = -1;
    mutable std::string m_description;
};
