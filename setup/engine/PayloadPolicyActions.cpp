// Action setting on the policy graph: selection, its propagation to
// dependencies, upgrades, extension and UI children, and the refusals
// (conflicts with installed payloads, payloads already upgraded).
#include <vector>

#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadPolicyNode.h"
#include "setup/engine/SessionPayload.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadAction.h"
#include "setup/model/PayloadVersions.h"
#include "setup/platform/LogAppender.h"

namespace {

// Nested selection changes allowed before a propagation is cut off; far
// above any real suite, low enough to keep the stack safe.
constexpr int kMaxPropagationDepth = 400;
// Counts the SetAction calls under way on this thread across all nodes, while a node's
// m_settingDepth counts only its own. DepthGuard moves the two together.
thread_local int g_propagationDepth = 0;

// The reason a dependency takes when a selected payload pulls it in.
int SelectedDependencyReason(int current, int type)
{
    switch (type) {
        case kDependencyCritical:
            return kReasonCriticalDependency;
        case kDependencyRequired:
            return kReasonRequiredDependency;
        // A recommendation never weakens a claim already held: with current at required and a
        // recommended type, the answer stays required. The two stronger types answer without
        // looking at current.
        case kDependencyRecommended:
            return current == kReasonRequiredDependency || current == kReasonCriticalDependency
                       ? current
                       : kReasonRecommendedDependency;
        default:
            return kReasonUnknownDependency;
    }
}

// Holds one level of nesting for the length of a SetAction call. The destructor undoes both
// counts, so they stay balanced on whichever path the call leaves. It keeps a reference to the
// node's counter, so the node must outlive the guard.
class DepthGuard {
public:
    DepthGuard(int& own) : m_own(own)
    {
        ++g_propagationDepth;
        ++m_own;
    }
    ~DepthGuard()
    {
        --g_propagationDepth;
        --m_own;
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& m_own;
};

}  // namespace

// Applies a selection to this node and carries it to the related nodes: checks first decide
// whether the call goes on and whether sel must be overruled, then the state is stored, then
// dependencies, UI children, upgraded payloads and extension children follow by nested calls. True
// means the action was applied, not that the node ended up as asked, because a conflict, an
// upgrade or the UI parent may have changed sel on the way.
bool PayloadPolicyNode::SetAction(bool sel, bool force)
{
    // A node already being set further up this propagation is neither forced
    // nor re-applied again: with a cycle in the relationships that would
    // never end.
    if (m_settingDepth > 0) {
        // In a cycle A to B to A, the inner call on A finds the value already stored by the outer
        // one and stops here. Dropping force matters because a forced call would pass the test
        // below every time round.
        if (sel == m_selected)
            return false;
        force = false;
    }
    const bool freeOrDependent = m_constraintType == kConstraintFree || m_constraintType == kConstraintDependent;
    const bool fixed = m_constraintType == kConstraintFixed;
    // A free or dependent node goes on only when its selection changes. A fixed one may be applied
    // again while selected, and a driver may be switched either way. So a node fixed for its
    // language and deselected ignores SetAction(true, false), while a selected driver accepts
    // false.
    const bool goOn = (freeOrDependent && m_selected != sel) || (fixed && m_selected && sel) ||
                      (fixed && m_reason == kReasonDriver && sel != m_selected) || force;
    if (!goOn)
        return false;
    // Stops long chains that are not cycles, which the m_settingDepth test cannot see. The node
    // keeps its old selection and the callers further up carry on with their own work.
    if (g_propagationDepth >= kMaxPropagationDepth) {
        if (LogAppender* log = m_payload->GetLogger())
            log->Log(LogLevel::Error, "PayloadPolicyNode.SetAction: payload relationships nest too deeply at " +
                                          m_payload->GetDescription());
        return false;
    }
    DepthGuard guard(m_settingDepth);
    LogAppender* log = m_payload->GetLogger();
    const std::string& description = m_payload->GetDescription();

    bool alignWithUIParent = true;
    // CheckConflicts stands first in the condition because it also fixes the constraint and logs;
    // that happens in every mode and for either value of sel. Only the overruling of sel depends
    // on the other two tests.
    if (CheckConflicts() && m_installMode != kPolicyModeRemove && sel) {
        if (log)
            log->LogWithCode(
                LogLevel::Warn, "DW020",
                "NOTE: Cannot set action to the payload " + description + " as conflicting payload is installed.");
        sel = false;
    }
    if (m_installedUnderOtherCode && m_installMode != kPolicyModeRemove) {
        const std::vector<SessionPayload*>& upgraders = m_payload->GetUpgradedByList();
        // Selecting an upgraded payload is allowed only if it has upgraders and each of them has a
        // node in remove mode. An empty list therefore counts as still upgraded, and so does an
        // upgrader without a node.
        bool allRemoved = !upgraders.empty();
        for (SessionPayload* upgrader : upgraders)
            if (upgrader->GetPolicyNode() == nullptr || upgrader->GetPolicyNode()->m_installMode != kPolicyModeRemove)
                allRemoved = false;
        if (!allRemoved) {
            // The name for the message is picked from the most specific source at hand: the direct
            // upgrader, else the first in the list, else the code in the install state.
            std::string upgrader = m_installState != nullptr ? m_installState->latestCode : std::string();
            if (m_payload->GetUpgradedBy() != nullptr)
                upgrader = m_payload->GetUpgradedBy()->GetDescription();
            else if (!upgraders.empty())
                upgrader = upgraders.front()->GetDescription();
            if (log)
                log->LogWithCode(LogLevel::Warn, "DW016",
                                 "NOTE: Cannot set action to the payload " + description +
                                     " as it is already upgraded by the payload " + upgrader);
            sel = false;
        }
        alignWithUIParent = false;
    }
    if (alignWithUIParent && m_installMode == kPolicyModeRemove && !m_payload->obsoleted.load() &&
        m_payload->HasUIParentSpec() && m_payload->GetUIParent() != nullptr &&
        m_payload->GetUIParent()->GetPolicyNode() != nullptr) {
        // During removal a UI child has no choice of its own: the parent's current selection
        // replaces whatever the caller passed. Obsoleted payloads are left out and keep the
        // requested value.
        SessionPayload* parent = m_payload->GetUIParent();
        sel = parent->GetPolicyNode()->m_selected;
        if (log)
            log->Log(LogLevel::Debug, "PayloadPolicyNode.SetAction: Aligning UI Child payload " + description +
                                          " as per its UI Parent payload " + parent->GetDescription());
    }

    // Taken after the conflict check, so the letter may already show a fixed constraint. A plain
    // selection logs as FN->FY.
    const std::string before = GetStateText();
    // Stored before any propagation, since nested calls that come back here compare against
    // m_selected, and the dependents' scan below must already see this node's new state.
    m_selected = sel;
    _SetPayloadAction(sel);

    // In remove mode selected means going away, so the value that keeps a payload on the machine
    // is false there and true otherwise. The first branch thus serves both an install that is
    // switched on and a removal that is switched off: in both cases the dependencies have to be
    // present.
    const bool wanted = m_installMode != kPolicyModeRemove;
    if (m_selected == wanted) {
        std::vector<PayloadPolicyNode*> heldBack;
        for (const Pair& dependency : GetDependencies()) {
            PayloadPolicyNode* d = dependency.first;
            if (d->m_constraintType != kConstraintFixed) {
                const std::string old = d->GetStateText();
                // Constraint and reason are written before the nested call, so that the
                // dependency's own gate and log text work with the dependent state rather than the
                // previous one.
                d->m_constraintType = kConstraintDependent;
                d->m_reason = SelectedDependencyReason(d->m_reason, dependency.second);
                d->SetAction(m_selected, force);
                if (log)
                    log->Log(LogLevel::Debug, "PayloadPolicyNode.SetAction: " + old + "->" + d->GetStateText() +
                                                  " for dependency " + d->m_payload->GetDescription());
            } else if (!d->m_selected) {
                // Only noted for now: later turns of this loop may still select the dependency or
                // one of its doppelgangers, which would make the warning below needless.
                heldBack.push_back(d);
            }
        }
        for (PayloadPolicyNode* d : heldBack) {
            if (d->m_selected || d->HasActiveDoppelganger())
                continue;
            if (log)
                log->LogWithCode(LogLevel::Warn, "DW017",
                                 "PayloadPolicyNode.SetAction: " + d->GetStateText() + " payload " +
                                     d->m_payload->GetDescription() + " is required by " + description +
                                     " but isn't free. Reason: " + d->GetConstraintText());
        }
        if (m_installMode == kPolicyModeRemove)
            for (SessionPayload* child : m_payload->GetUIChildren())
                if (PayloadPolicyNode* node = child->GetPolicyNode())
                    node->SetAction(m_selected, force);
    } else {
        // This node no longer needs its dependencies. Those held only as dependents are looked at
        // again; free and fixed ones are not touched.
        for (const Pair& dependency : GetDependencies()) {
            PayloadPolicyNode* d = dependency.first;
            if (d->m_constraintType != kConstraintDependent)
                continue;
            const int saved = d->m_reason;
            // The reason is rebuilt from the remaining dependents, starting at the weakest. If a
            // critical dependent drops out and a recommended one stays, the reason falls to
            // recommended, which lets GetUIPolicy offer the payload as optional.
            d->m_reason = kReasonUnknownDependency;
            bool needed = false;
            for (const Pair& dependent : d->GetDependents()) {
                PayloadPolicyNode* e = dependent.first;
                if (e->m_selected != wanted)
                    continue;
                // A payload that is not installed is deselected in remove mode and so looks like
                // one being kept. Without this test it would hold its dependency on the machine.
                if (m_installMode == kPolicyModeRemove && e->m_constraintType == kConstraintFixed &&
                    (e->m_reason == kReasonNotInstalledRemove || e->m_reason == kReasonNotOwner))
                    continue;
                d->m_reason = StrongestDependencyReason(d->m_reason, dependent.second);
                needed = true;
            }
            if (d->m_reason == kReasonUnknownDependency)
                d->m_reason = saved;
            // Nobody else wants the dependency, so it becomes free and follows this node:
            // deselected in an install, marked for removal in a removal.
            if (!needed) {
                const std::string old = d->GetStateText();
                d->m_constraintType = kConstraintFree;
                d->m_reason = kReasonFree;
                d->SetAction(m_selected, force);
                if (log)
                    log->Log(LogLevel::Debug, "PayloadPolicyNode.SetAction: " + old + "->" + d->GetStateText() +
                                                  " for dependency " + d->m_payload->GetDescription());
            }
        }
        // Children without a completed InitialiseNode are passed over here; they get their
        // selection when their own turn comes.
        for (SessionPayload* child : m_payload->GetUIChildren()) {
            PayloadPolicyNode* node = child->GetPolicyNode();
            if (node != nullptr && node->m_initialised)
                node->SetAction(m_selected, force);
        }
    }

    RealignDependents(m_selected);
    if (log)
        log->Log(LogLevel::Debug,
                 "PayloadPolicyNode.SetAction: " + before + "->" + GetStateText() + " for " + description);
    return true;
}

// Translates the selection into the payload's action without touching m_selected or any other
// node. Repair of something not installed becomes an install, removal of it becomes no action, and
// a deselected node has no action in any mode. CheckLanguage and ComputeConstraint call it
// directly when they must not propagate.
void PayloadPolicyNode::_SetPayloadAction(bool sel)
{
    int action = kPayloadActionNone;
    if (sel) {
        const bool installed = m_payload->GetInstallState() == kPDBInstalled;
        if (m_installMode == kPolicyModeRemove)
            action = installed ? kPayloadActionRemove : kPayloadActionNone;
        else if (m_installMode == kPolicyModeRepair)
            action = installed ? kPayloadActionRepair : kPayloadActionInstall;
        else
            action = kPayloadActionInstall;
    }
    if (LogAppender* log = m_payload->GetLogger())
        log->Log(LogLevel::Debug, std::string("PayloadPolicyNode._SetPayloadAction: ") + GetActionName(action) +
                                      " for " + m_payload->GetDescription());
    m_payload->SetAction(action);
}

// Reports whether a conflicting payload is or will be installed and, if so, fixes this node's
// constraint. It leaves m_selected alone; SetAction does the deselecting. Finding no conflict
// changes nothing, so an earlier fixed state stays until ComputeConstraint resets it.
bool PayloadPolicyNode::CheckConflicts()
{
    const std::vector<SessionPayload*>& conflicts = m_payload->GetConflicts();
    if (conflicts.empty())
        return false;
    std::string names;
    for (SessionPayload* other : conflicts) {
        const InstalledPayloadRecord* installed = other->GetPDBData();
        // Either source is enough: the state the other payload will have after this run, or the
        // one its database record reports now. A missing record counts as no evidence.
        const bool counts =
            other->GetResultingInstallState() == kPDBInstalled ||
            (installed != nullptr && (installed->installState == kPDBInstalled || installed->installState == 0));
        if (!counts)
            continue;
        names += (names.empty() ? "" : ", ") + other->GetDescription();
    }
    if (names.empty())
        return false;
    m_constraintType = kConstraintFixed;
    m_reason = kReasonConflictInstalled;
    if (LogAppender* log = m_payload->GetLogger())
        log->LogWithCode(LogLevel::Warn, "DW020",
                         m_payload->GetDescription() + " conflicts with: " + names +
                             "\n\tPlease uninstall these products, restart your computer and then run this "
                             "installer again.");
    return true;
}

// Makes the payloads this one upgrades and its extension children take the same selection. Force
// is not passed on, so nodes that already agree usually end the walk at once.
void PayloadPolicyNode::RealignDependents(bool sel)
{
    for (SessionPayload* upgraded : m_payload->GetUpgrades()) {
        PayloadPolicyNode* node = upgraded->GetPolicyNode();
        if (node != nullptr && node->m_initialised)
            node->SetAction(sel, false);
    }
    // Copied first: a child's propagation may not change the set, but the
    // walk must not depend on that.
    const std::vector<SessionPayload*> children(m_payload->GetExtensionChildren().begin(),
                                                m_payload->GetExtensionChildren().end());
    for (SessionPayload* child : children) {
        PayloadPolicyNode* node = child->GetPolicyNode();
        if (node != nullptr && node->m_initialised)
            node->SetAction(sel, false);
    }
}
