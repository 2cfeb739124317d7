/*
 * Builds and evaluates the graph that decides which payloads are selected, why, and what the user
 * may change. PayloadPolicyInit refreshes the install states, gives each record a node and then
 * initialises the nodes in order; each one works out its default request, its mode and its
 * constraint before SetAction applies the result. Relationship lists are built on first use and
 * kept, so the nodes must exist before the first list is asked for. Selection, constraint type and
 * reason are shared state: neighbouring nodes read and write them directly during propagation, and
 * GetUIPolicy derives visibility from them.
 */
#include "setup/engine/PayloadPolicyNode.h"

#include <algorithm>

#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadOrdering.h"
#include "setup/engine/SessionPayload.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadVersions.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/Logger.h"

namespace {

// Any type other than free and dependent, fixed included, shows as I.
const char* ConstraintTypeLetter(int type)
{
    switch (type) {
        case kConstraintFree:
            return "F";
        case kConstraintDependent:
            return "D";
        default:
            return "I";
    }
}

// The run's install language: "installLanguage", else "defaultLanguage",
// else en_US.
std::string InstallLanguage()
{
    std::string language;
    if (InstallerSession* session = FindInstallerSession()) {
        session->GetProperty("installLanguage", language);
        if (language.empty())
            session->GetProperty("defaultLanguage", language);
    }
    return language.empty() ? "en_US" : language;
}

}  // namespace

const char* ConstraintReasonName(int reason)
{
    switch (reason) {
        case kReasonFree:
            return "Free payload";
        case kReasonUnknownDependency:
            return "Unknown dependency";
        case kReasonRecommendedDependency:
            return "Recommended dependency";
        case kReasonRequiredDependency:
            return "Required dependency";
        case kReasonCriticalDependency:
            return "Critical dependency";
        case kReasonLanguageNotSupported:
            return "Language not supported";
        case kReasonIdenticalInstalled:
            return "Identical payload installed";
        case kReasonNotInstalledRemove:
            return "Payload not installed (Remove workflow)";
        case kReasonUpgradedInstalled:
            return "An upgraded payload is installed";
        case kReasonUpgradesInstalled:
            return "This upgrades an installed payload";
        case kReasonConflictInstalled:
            return "This payloads conflicts with something installed";
        case kReasonDriver:
            return "This payload is a driver";
        case kReasonSystemRequirement:
            return "This payload has an un-met system requirement";
        case kReasonNotOwner:
            return "This session is not the owner of this payload (remove)";
        default:
            return "Unknown Constraint.";
    }
}

// Meant to be folded over several relationships, with the unknown reason as the start:
// recommended, then required, then recommended again gives required, because a weaker type does
// not replace a stronger reason.
int StrongestDependencyReason(int current, int type)
{
    switch (type) {
        case kDependencyCritical:
            return kReasonCriticalDependency;
        case kDependencyRecommended:
            return current == kReasonRequiredDependency || current == kReasonCriticalDependency
                       ? current
                       : kReasonRecommendedDependency;
        case kDependencyRequired:
            return current == kReasonCriticalDependency ? current : kReasonRequiredDependency;
        default:
            return kReasonUnknownDependency;
    }
}

// --- construction ------------------------------------------------------------

PayloadPolicyNode::PayloadPolicyNode(SessionPayload* payload) : m_payload(payload)
{
    // A node without a payload keeps its default members. Log, IsHeld and the destructor cope with
    // that; the graph methods use m_payload unchecked.
    if (payload == nullptr)
        return;
    if (InstallerSession* session = FindInstallerSession())
        m_driver = session->GetDriverPayload();
    m_isDriver = payload->IsDriver();
    // Points at the payload's own record, so the payload must outlive the node. The flags below
    // are worked out once, which is why PayloadPolicyInit updates the install states before it
    // creates nodes.
    m_installState = &payload->GetInstallStateRecord();
    // Any difference counts as installed under another code, so a record with no upgrade in play
    // has to carry the payload's own code here.
    m_installedUnderOtherCode = m_installState->latestCode != payload->GetCode();
    m_installed = m_installState->recorded || m_installState->installed || m_installedUnderOtherCode;
    if (m_installed)
        m_installMode = kPolicyModeRepair;
    // The driver is not the user's to switch off; this flag makes it requested in InitialiseNode
    // and never optional in GetUIPolicy.
    if (m_driver != nullptr && m_isDriver)
        m_choosable = false;
}

PayloadPolicyNode::~PayloadPolicyNode() = default;

// Can be called repeatedly: an existing node is kept together with its state and cached lists. The
// record owns the node.
bool CreatePolicyNode(SessionPayload* record)
{
    if (record == nullptr)
        return false;
    if (record->GetPolicyNode() == nullptr)
        record->SetPolicyNode(std::make_unique<PayloadPolicyNode>(record));
    return record->GetPolicyNode() != nullptr;
}

bool IsOptional(SessionPayload* record)
{
    if (record == nullptr || record->GetPolicyNode() == nullptr)
        return false;
    return record->GetPolicyNode()->GetUIPolicy().optional;
}

void PayloadPolicyNode::Log(int level, const std::string& text) const
{
    if (m_payload != nullptr && m_payload->GetLogger() != nullptr)
        m_payload->GetLogger()->Log(level, text);
}

bool PayloadPolicyNode::IsHeld() const
{
    return m_payload != nullptr && m_payload->GetSessionData() != nullptr &&
           m_payload->GetSessionData()->compressedContent;
}

// Gives the two-letter state used in the log, such as DY for a selected dependent node or IN for a
// fixed, deselected one.
std::string PayloadPolicyNode::GetStateText() const
{
    return std::string(ConstraintTypeLetter(m_constraintType)) + (m_selected ? "Y" : "N");
}

// --- initialisation ------------------------------------------------------------

void PayloadPolicyInit(InstallerSession* session, int mode)
{
    // Asking for the current mode again does nothing, so the graph is not recalculated and the
    // user's choices survive.
    if (session == nullptr || session->GetPolicyMode() == mode)
        return;
    std::vector<SessionPayload*> ordered;
    session->OrderPayloads(session->GetSessionPayloads(), ordered, mode == kPolicyModeRemove);
    LogAppender* log = session->GetLogger();
    auto note = [log](const char* text) {
        if (log != nullptr)
            log->Log(LogLevel::Debug, text);
    };

    note("PayloadPolicyInit: BEGIN Updating installstate for payloads");
    PDBHandle* pdb = nullptr;
    // If the database cannot be opened, the run goes on with the install states the records
    // already have.
    if (PDBOpen(&pdb) == kSqlOk && pdb != nullptr) {
        for (SessionPayload* record : ordered)
            record->UpdatePayloadInstallState(pdb);
    }
    // Depends on the handle and not on the result of opening, so a handle returned along with an
    // error is closed too.
    if (pdb != nullptr)
        PDBClose(pdb);
    note("PayloadPolicyInit: END Updating installstate for payloads");

    note("PayloadPolicyInit: BEGIN Creating policyNodes");
    // A loop of its own, because GetDependencies and GetDependents leave out payloads without a
    // node and keep the result. Creating and initialising in one pass would lose links to later
    // payloads.
    for (SessionPayload* record : ordered)
        CreatePolicyNode(record);
    note("PayloadPolicyInit: END Creating policyNodes");

    note("PayloadPolicyInit: BEGIN Calculating initial graph");
    for (SessionPayload* record : ordered) {
        // Obsoleted payloads and patches marked for removal are handled as removals whatever mode
        // the session runs in, so one graph can hold nodes of different modes.
        const bool removed = record->obsoleted.load() || record->patchRemoval.load();
        record->GetPolicyNode()->InitialiseNode(removed ? kPolicyModeRemove : mode);
    }
    session->SetPolicyMode(mode);
    note("PayloadPolicyInit: END Calculating initial graph");
}

// Sets the node up for a mode: default request, effective mode, constraint, then the selection
// itself. The order matters, since ComputeConstraint reads the request and the mode, and SetAction
// tests the constraint.
void PayloadPolicyNode::InitialiseNode(int mode)
{
    if (m_initialised && m_installMode == mode)
        return;
    bool requested = true;
    // A removal requests everything. Otherwise a plain payload is requested only if nothing
    // depends on it, it is not installed and it upgrades nothing; one with dependents waits to be
    // pulled in by them. Extensions are requested in all these cases, and so is a driver without
    // dependents.
    if (mode != kPolicyModeRemove && m_installMode != kPolicyModeRemove) {
        const bool extension = m_payload->IsExtension();
        if (!GetDependents().empty())
            requested = extension;
        else if (!m_choosable)
            requested = true;
        else if (m_installed)
            requested = extension;
        else if (!m_payload->GetUpgrades().empty())
            requested = extension;
    }
    SetRequested(requested);
    // A UI child starts unrequested and is left to its parent. The call also clears the request of
    // its doppelgangers.
    if (m_payload->HasUIParentSpec() && m_payload->GetUIParent() != nullptr)
        SetRequested(false);

    GetDependencies();
    GetDependents();

    if (mode != m_installMode) {
        m_installMode = mode;
        // The requested mode is fitted to what is on the machine: repair of an absent payload
        // becomes install, and install of a present one becomes repair. Remove is kept as it is.
        if (m_installMode == kPolicyModeRepair && !m_installed)
            m_installMode = kPolicyModeInstall;
        if (m_installMode == kPolicyModeInstall && m_installed)
            m_installMode = kPolicyModeRepair;
    }
    ComputeConstraint();
    SetAction(m_requested, false);
    // Set last, because ComputeConstraint and RealignDependents skip nodes without it; a
    // half-computed state does not influence the neighbours on the first run.
    m_initialised = true;
}

// Doppelgangers share one request. Their field is written directly, without recursion and without
// applying a selection, so the node initialised last decides the value.
void PayloadPolicyNode::SetRequested(bool flag)
{
    m_requested = flag;
    for (SessionPayload* other : GetDoppelgangers())
        if (PayloadPolicyNode* node = other->GetPolicyNode())
            node->m_requested = flag;
}

// --- lists ----------------------------------------------------------------------

const std::vector<SessionPayload*>& PayloadPolicyNode::GetDoppelgangers()
{
    if (!m_doppelgangers) {
        // Filled before the scan, so an empty result is remembered as well, including when there
        // is no session or no session data.
        m_doppelgangers.emplace();
        InstallerSession* session = FindInstallerSession();
        const InstallerPayload* own = m_payload->GetSessionData();
        if (session != nullptr && own != nullptr) {
            for (const auto& [code, other] : session->GetSessionPayloads()) {
                if (other == nullptr || code == m_payload->GetCode() || other->GetSessionData() == nullptr)
                    continue;
                // A doppelganger has the same product family and name under a different code, so
                // it can stand in for this payload.
                const ProductVersionInfo& theirs = other->GetSessionData()->satisfies;
                if (theirs.productFamily != own->satisfies.productFamily ||
                    theirs.productName != own->satisfies.productName)
                    continue;
                m_doppelgangers->push_back(other);
                Log(LogLevel::Debug, "PayloadPolicyNode._Doppelgangers: adding doppelganger " +
                                         other->GetDescription() + " for " + m_payload->GetDescription());
            }
        }
    }
    return *m_doppelgangers;
}

bool PayloadPolicyNode::HasActiveDoppelganger()
{
    for (SessionPayload* other : GetDoppelgangers()) {
        const PayloadPolicyNode* node = other->GetPolicyNode();
        // A free one counts even while deselected, because it can still be chosen. Only a
        // doppelganger that is deselected and also dependent or fixed is no help.
        if (node != nullptr && (node->m_constraintType == kConstraintFree || node->m_selected))
            return true;
    }
    return false;
}

// Pairs each satisfying payload's node with the type of the relationship. The type comes from the
// satisfier's record whose owner has this payload's code.
const std::vector<PayloadPolicyNode::Pair>& PayloadPolicyNode::GetDependencies()
{
    if (!m_dependencies) {
        m_dependencies.emplace();
        std::vector<SessionPayload*> ordered;
        OrderPayloadList(m_payload->GetDependsOn(), ordered, false);
        for (SessionPayload* satisfier : ordered) {
            for (const RelationshipRecord* record : satisfier->GetSatisfiedRecords()) {
                if (record->owner == nullptr || record->owner->GetCode() != m_payload->GetCode())
                    continue;
                if (PayloadPolicyNode* node = satisfier->GetPolicyNode())
                    m_dependencies->emplace_back(node, record->type);
                // The first matching record settles the type, so a satisfier appears once even if
                // it meets several requirements of this payload.
                break;
            }
        }
    }
    return *m_dependencies;
}

// The reverse of GetDependencies: the type is read from the dependent's own requirement, the first
// one that lists this payload's code among its candidates.
const std::vector<PayloadPolicyNode::Pair>& PayloadPolicyNode::GetDependents()
{
    if (!m_dependents) {
        m_dependents.emplace();
        std::vector<SessionPayload*> ordered;
        OrderPayloadList(m_payload->GetDependents(), ordered, false);
        for (SessionPayload* dependent : ordered) {
            for (const RelationshipRecord* record : dependent->GetDependencyRecords()) {
                const bool names =
                    std::any_of(record->candidates.begin(), record->candidates.end(),
                                [this](const SessionPayload* c) { return c->GetCode() == m_payload->GetCode(); });
                if (!names)
                    continue;
                if (PayloadPolicyNode* node = dependent->GetPolicyNode())
                    m_dependents->emplace_back(node, record->type);
                break;
            }
        }
    }
    return *m_dependents;
}

bool PayloadPolicyNode::AllDependentsCritical()
{
    // Negative means not yet computed; afterwards 0 or 1 is kept.
    if (m_allDependentsCritical < 0) {
        const std::vector<Pair>& dependents = GetDependents();
        // The emptiness test is needed because all_of is true for an empty range, and GetUIPolicy
        // would then hide every payload that nothing depends on.
        const bool all = !dependents.empty() && std::all_of(dependents.begin(), dependents.end(), [](const Pair& p) {
            return p.second == kDependencyCritical;
        });
        m_allDependentsCritical = all ? 1 : 0;
    }
    return m_allDependentsCritical == 1;
}

// --- constraints -------------------------------------------------------------------

void PayloadPolicyNode::CheckLanguage()
{
    if (m_constraintType == kConstraintFixed)
        return;
    if (m_payload->SupportsLanguage(InstallLanguage())) {
        // Only extensions are changed by a supported language: they become free and are selected
        // by default. Other payloads keep the state they came with.
        if (m_payload->IsExtension()) {
            m_constraintType = kConstraintFree;
            m_reason = kReasonFree;
            SetAction(true, false);
        }
    } else {
        // Written directly instead of through SetAction, so nothing propagates from here. Once
        // fixed and deselected, the node turns down later unforced requests.
        m_constraintType = kConstraintFixed;
        m_reason = kReasonLanguageNotSupported;
        m_selected = false;
        _SetPayloadAction(false);
    }
}

// Recomputes the constraint from scratch in three layers: the fixed rule for the mode, then
// dependencies that cannot be had, then dependents that need this node. Each layer runs only if
// the earlier ones left room for it.
void PayloadPolicyNode::ComputeConstraint()
{
    const int previousType = m_constraintType;
    m_constraintType = kConstraintFree;
    m_reason = kReasonFree;

    auto found = m_staticConstraints.find(m_installMode);
    if (found == m_staticConstraints.end()) {
        auto constraint = std::make_unique<StaticConstraint>();
        StaticConstraint& fixed = *constraint;
        // The map takes over the pointer while the object stays where it is, so the reference
        // above remains valid and the code below fills the stored entry.
        m_staticConstraints[m_installMode] = std::move(constraint);
        if (m_installMode == kPolicyModeInstall && m_isDriver) {
            if (m_installed)
                fixed = {kConstraintFixed,
                         m_installedUnderOtherCode ? kReasonUpgradedInstalled : kReasonIdenticalInstalled, false};
            if (fixed.type != kConstraintFixed)
                fixed = {kConstraintFixed, kReasonDriver, true};
        } else if (m_installMode == kPolicyModeRepair) {
            if (m_isDriver && fixed.type != kConstraintFixed)
                fixed = {kConstraintFixed, kReasonDriver, true};
            // Acts on the node's own fields and not on the stored entry. For a driver the fixed
            // entry is applied further down and overrides the outcome.
            CheckLanguage();
        } else if (m_installMode == kPolicyModeRemove) {
            if (m_payload->GetInstallState() != kPDBInstalled) {
                fixed = {kConstraintFixed, kReasonNotInstalledRemove, false};
                Log(LogLevel::Info, m_payload->GetDescription() + " not installed");
            }
        }
        if (LogAppender* log = m_payload->GetLogger())
            log->Logf(LogLevel::Debug,
                      "PayloadPolicyNode.ComputeConstraint: Static installMode %d mode constraint is %d %d, %s for %s",
                      m_installMode, fixed.type, fixed.reason, fixed.selected ? "Y" : "N",
                      m_payload->GetDescription().c_str());
        // Looked up again because the earlier iterator was the end of the map.
        found = m_staticConstraints.find(m_installMode);
    }

    const StaticConstraint fixed = *found->second;
    if (fixed.type != kConstraintFree) {
        m_constraintType = fixed.type;
        m_reason = fixed.reason;
        m_selected = fixed.selected;
        _SetPayloadAction(m_selected);
    } else if (m_installMode == kPolicyModeInstall || m_installMode == kPolicyModeRepair) {
        CheckLanguage();
    }

    // A fixed, deselected node is skipped, as neither its dependencies nor its dependents could
    // change the outcome.
    if (m_constraintType != kConstraintFixed || m_selected) {
        for (const Pair& dependency : GetDependencies()) {
            PayloadPolicyNode* d = dependency.first;
            // If this payload requires one that is fixed and deselected, and no doppelganger can
            // replace it, this one is switched off and marked dependent. A missing recommended
            // dependency does not block it, and dependencies not yet initialised are not judged.
            if (d->m_initialised && d->m_constraintType == kConstraintFixed && !d->m_selected &&
                !d->HasActiveDoppelganger() && dependency.second != kDependencyRecommended) {
                m_selected = false;
                _SetPayloadAction(false);
                m_constraintType = kConstraintDependent;
                m_reason = kReasonUnknownDependency;
                break;
            }
        }
        if (m_constraintType == kConstraintFree) {
            const int kept = m_reason;
            // Starts the fold at the weakest reason; the former one is put back below if no
            // dependent contributes.
            m_reason = kReasonUnknownDependency;
            const bool wanted = m_installMode != kPolicyModeRemove;
            for (const Pair& dependent : GetDependents()) {
                PayloadPolicyNode* e = dependent.first;
                if (!e->m_initialised || e->m_selected != wanted)
                    continue;
                // In remove mode a dependent that is not installed is deselected, which equals
                // wanted, yet it has no need of this payload.
                if (m_installMode == kPolicyModeRemove && e->m_constraintType == kConstraintFixed &&
                    e->m_reason == kReasonNotInstalledRemove)
                    continue;
                m_reason = StrongestDependencyReason(m_reason, dependent.second);
                m_constraintType = kConstraintDependent;
                SetAction(wanted, false);
            }
            if (m_reason == kReasonUnknownDependency)
                m_reason = kept;
        }
    }

    RealignDependents(m_requested);
    // Covers a node that has just come loose, for instance after a mode change: its selection
    // still stems from the old constraint and is replaced by the request.
    if (m_constraintType == kConstraintFree && previousType != kConstraintFree)
        SetAction(m_requested, false);
}

// Derives what the user sees and may toggle from the current state. The rules run in order and
// later ones overwrite earlier ones, so moving a block changes the result.
UIPolicy PayloadPolicyNode::GetUIPolicy()
{
    UIPolicy policy;
    const InstallerPayload* data = m_payload->GetSessionData();
    // Switching a payload off must not break another one, so it is optional only when nothing
    // depends on it or when the strongest claim is a recommendation.
    policy.optional =
        m_choosable && ((m_constraintType == kConstraintFree && !m_payload->HasDependents()) ||
                        (m_constraintType == kConstraintDependent && m_reason == kReasonRecommendedDependency));
    policy.visible = !(!m_choosable || m_payload->IsLanguagePack() || AllDependentsCritical() ||
                       (m_constraintType == kConstraintFixed &&
                        (m_reason == kReasonLanguageNotSupported || m_reason == kReasonNotInstalledRemove)) ||
                       (m_installMode == kPolicyModeRemove && m_reason == kReasonNotOwner));
    if (m_payload->IsExtension())
        policy.visible = policy.optional = false;
    InstallerSession* session = FindInstallerSession();
    // Without suite mode the driver is always shown at this point, though not as optional, and any
    // other payload only if the user can toggle it.
    if (session == nullptr || !session->IsSuiteMode()) {
        if (m_isDriver)
            policy.visible = true;
        else if (!policy.optional)
            policy.visible = false;
    }
    // Comes after the driver rule, so a third-party payload that cannot be uninstalled is hidden
    // during removal even if it is the driver.
    if (m_installMode == kPolicyModeRemove && data != nullptr && data->thirdParty && !data->thirdParty->uninstallable)
        policy.visible = policy.optional = false;
    if (m_payload->HasUIParentSpec() && m_payload->GetUIParent() != nullptr) {
        const PayloadPolicyNode* parent = m_payload->GetUIParent()->GetPolicyNode();
        // Only optional is withdrawn. Visibility was settled above with the earlier value, so a
        // child of a deselected parent can still be shown without being switchable.
        if (m_installMode == kPolicyModeRemove || parent == nullptr || !parent->m_selected)
            policy.optional = false;
    }
    return policy;
}
