#pragma once
// The payload policy graph: one PayloadPolicyNode per session payload record.
// A node knows the install mode of its payload (install, repair, remove),
// whether the payload is selected, and whether and why that selection is
// constrained: fixed by the machine (the driver, already installed, not
// installed in a removal, language not supported, conflicts with something
// installed) or dependent on other payloads (a critical, required or
// recommended dependency of a selected payload). SetAction is the one
// operation that changes a selection; it propagates the change through the
// graph and writes every touched record's action.
//
// A node is owned by its record and never outlives it. Its dependency,
// dependent and doppelganger lists are built on first use and never rebuilt,
// so the records' links must be complete before PayloadPolicyInit runs.
// Selection changes recurse through the graph; a node already being set
// further up the same propagation is not forced again, so dependency cycles
// in bad documents end instead of recursing without bound. Main thread only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class InstallerSession;
class SessionPayload;
struct PayloadInstallStateRecord;

// Install modes of a node (and of a whole run's planning).
enum PolicyInstallMode : int {
    kPolicyModeInstall = 0,
    kPolicyModeRepair = 1,  // already installed, install run
    kPolicyModeRemove = 2,
};

// How a node's selection is constrained.
enum PolicyConstraintType : int {
    kConstraintFree = 0,
    kConstraintDependent = 1,
    kConstraintFixed = 2,
};

// Why; ConstraintReasonName gives the texts.
enum PolicyConstraintReason : int {
    kReasonFree = 0,
    kReasonUnknownDependency = 1,
    kReasonRecommendedDependency = 2,
    kReasonRequiredDependency = 3,
    kReasonCriticalDependency = 4,
    kReasonLanguageNotSupported = 5,
    kReasonIdenticalInstalled = 7,
    kReasonNotInstalledRemove = 8,
    kReasonUpgradedInstalled = 9,
    kReasonUpgradesInstalled = 10,  // tested, never set
    kReasonConflictInstalled = 11,
    kReasonDriver = 12,
    kReasonSystemRequirement = 13,  // tested, never set
    kReasonNotOwner = 14,           // tested, never set
};

// The reason's text; "Unknown Constraint." for a value not in the table.
const char* ConstraintReasonName(int reason);

// The reason a dependency keeps from a payload that still needs it through a
// relationship of `type`: the stronger of that type's reason and `current`.
int StrongestDependencyReason(int current, int type);

// The constraint of one install mode that the machine's state fixes.
struct StaticConstraint {
    int type = 0;
    int reason = 0;
    bool selected = false;
};

// Whether a user could see the payload and choose it.
struct UIPolicy {
    bool visible = false;
    bool optional = false;
};

class PayloadPolicyNode {
public:
    using Pair = std::pair<PayloadPolicyNode*, int>;  // node and relationship type

    // Starts in repair mode when the record's install-state record says the
    // payload is installed (recorded, installed, or standing under another
    // code), else in install mode.
    explicit PayloadPolicyNode(SessionPayload* payload);
    ~PayloadPolicyNode();
    PayloadPolicyNode(const PayloadPolicyNode&) = delete;
    PayloadPolicyNode& operator=(const PayloadPolicyNode&) = delete;

    SessionPayload* GetPayload() const { return m_payload; }
    int GetInstallMode() const { return m_installMode; }
    void SetInstallMode(int mode) { m_installMode = mode; }
    bool IsInitialised() const { return m_initialised; }
    int GetConstraintType() const { return m_constraintType; }
    int GetReason() const { return m_reason; }
    bool IsSelected() const { return m_selected; }
    bool IsRequested() const { return m_requested; }
    bool IsChoosable() const { return m_choosable; }
    bool IsInstalled() const { return m_installed; }
    bool IsInstalledUnderOtherCode() const { return m_installedUnderOtherCode; }
    bool IsDriver() const { return m_isDriver; }
    // The compressed-content flag of the payload's session data.
    bool IsHeld() const;
    // The text of the node's reason.
    const char* GetConstraintText() const { return ConstraintReasonName(m_reason); }
    // Type letter ("F", "D", "I") then "Y" or "N" for the selection.
    std::string GetStateText() const;

    // --- the graph ----------------------------------------------------------
    // One node's part of the initial graph for an install mode.
    void InitialiseNode(int mode);
    // Recomputes the constraint and the selection.
    void ComputeConstraint();
    // Sets the requested flag here and on every doppelganger's node.
    void SetRequested(bool flag);
    const std::vector<SessionPayload*>& GetDoppelgangers();
    bool HasActiveDoppelganger();
    const std::vector<Pair>& GetDependencies();
    const std::vector<Pair>& GetDependents();
    bool AllDependentsCritical();
    UIPolicy GetUIPolicy();

    // --- action setting ---------------------------------------------------
    // Selects or deselects the node and propagates the change. False when it
    // was refused before anything was done.
    bool SetAction(bool selected, bool force);
    // Writes the record's action from a selection.
    void _SetPayloadAction(bool selected);
    // Fixes the node with reason 11 and logs DW020 when a payload it
    // conflicts with is or stays installed.
    bool CheckConflicts();
    // Applies the selection to the records the payload upgrades and to its
    // extension children.
    void RealignDependents(bool selected);

    // Set by the workflow before it forces the selection of a held node.
    bool forced = false;

private:
    void CheckLanguage();
    void Log(int level, const std::string& text) const;

    SessionPayload* m_payload;
    int m_installMode = kPolicyModeInstall;
    bool m_initialised = false;
    int m_constraintType = kConstraintFree;
    int m_reason = kReasonFree;
    bool m_selected = false;
    bool m_requested = false;
    bool m_choosable = true;
    const PayloadInstallStateRecord* m_installState = nullptr;
    bool m_installed = false;
    bool m_installedUnderOtherCode = false;
    SessionPayload* m_driver = nullptr;
    bool m_isDriver = false;
    int m_allDependentsCritical = -1;
    std::map<int, std::unique_ptr<StaticConstraint>> m_staticConstraints;
    std::optional<std::vector<SessionPayload*>> m_doppelgangers;
    std::optional<std::vector<Pair>> m_dependencies;
    std::optional<std::vector<Pair>> m_dependents;
    int m_settingDepth = 0;  // > 0 while a SetAction of this node runs
};

// Builds and initialises the graph of the session payloads for an install
// mode (0 install, 2 remove); nothing when the session's policy mode is that
// mode already.
void PayloadPolicyInit(InstallerSession* session, int mode);
// Creates the record's node when it has none; true when it then has one.
bool CreatePolicyNode(SessionPayload* record);
// The optional flag of the record's UI policy; false without a node.
bool IsOptional(SessionPayload* record);
