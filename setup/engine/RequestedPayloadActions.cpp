/*
 * Turns the deployment file's requests into selections on the policy nodes in one walk over the
 * ordered payloads, then settles what a single walk cannot. PayloadPolicyInit has to run first,
 * since the walk reads and changes the nodes it prepares. A "donotinstall" request that cannot be
 * granted at its turn waits in plan.recheck until the walk has ended. After that the left-out
 * codes spread to dependents, a removal decides about the driver, and the counts and the final
 * check read the resulting state.
 */
#include "setup/engine/RequestedPayloadActions.h"

#include <algorithm>

#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadPolicyNode.h"
#include "setup/engine/SessionPayload.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/DeploymentFile.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PayloadAction.h"
#include "setup/model/PayloadVersions.h"
#include "setup/model/ScopedTimer.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/Logger.h"

namespace {

// The first entry wins when a code is listed twice. The result points into the deployment options,
// so those must outlive its use.
const PayloadActionRequest* FindActionEntry(const DeploymentOptions& deployment, const std::string& code)
{
    for (const PayloadActionRequest& entry : deployment.payloadActions)
        if (entry.payloadCode == code)
            return &entry;
    return nullptr;
}

// A patch extension: its selection is its parent's business.
bool IsBlocked(const SessionPayload& record)
{
    const InstallerPayload* data = record.GetSessionData();
    return data != nullptr && data->hasExtensionParent && data->extensionParent &&
           data->extensionParent->type == kDependencyPatch;
}

// The payloads the record's relationships lead to, with their types.
template <class Visit>
bool AnyRelated(const SessionPayload& record, Visit visit)
{
    // Stops at the first candidate the visitor accepts; a record without relationships gives
    // false.
    for (const RelationshipRecord* relation : record.GetDependencyRecords())
        for (SessionPayload* related : relation->candidates)
            if (visit(relation->type, related))
                return true;
    return false;
}

bool HasRelatedPayloads(const SessionPayload& record)
{
    return !record.GetDependsOn().empty();
}

// A null record or one without a node counts as not selected, so parents can be passed in
// unchecked.
bool NodeSelected(const SessionPayload* record)
{
    return record != nullptr && record->GetPolicyNode() != nullptr && record->GetPolicyNode()->IsSelected();
}

}  // namespace

bool CountsAsInstalled(const SessionPayload& record)
{
    // The code comparison covers an upgraded payload: if A was replaced by B, latestCode is B, so
    // A counts as installed even with both flags false.
    const PayloadInstallStateRecord& state = record.GetInstallStateRecord();
    return state.recorded || state.installed || state.latestCode != record.GetCode();
}

bool SetRequestedPayloadActions(SetupApp* app, InstallerSession* session, const DeploymentOptions& deployment, int mode,
                                PayloadActionPlan& plan)
{
    // Cleared before the first return, so a reused plan never carries codes or counts from an
    // earlier call.
    plan = PayloadActionPlan();
    if (session == nullptr)
        return false;
    LogAppender* log = session->GetLogger();
    auto note = [log](int level, const std::string& text) {
        if (log != nullptr)
            log->Log(level, text);
    };
    auto coded = [log](int level, const char* code, const std::string& text) {
        if (log != nullptr)
            log->LogWithCode(level, code, text);
    };
    const bool extensionsOnly = app != nullptr && app->GetOption("extensionsOnly") == "1";
    const bool yrtFlag = app != nullptr && app->yrtWorkflow.load();
    // The deployment file's property wins whenever it is present, even if empty: "0" there and "1"
    // in the application's option gives "0". The option is read only when the property is absent.
    std::string developerOnly;
    auto property = deployment.properties.find("developerOnly");
    if (property != deployment.properties.end())
        developerOnly = property->second;
    else if (app != nullptr)
        developerOnly = app->GetOption("developerOnly");

    ScopedTimer timer(log, "Setting Payload Actions", 5, nullptr);
    PayloadPolicyInit(session, mode);
    SessionPayload* driver = session->GetDriverPayload();
    // Checked before the plan is filled, so a conflict returns an empty plan. Removals and
    // extension-only runs skip it.
    if (!extensionsOnly && mode != kPolicyModeRemove && driver != nullptr && driver->GetPolicyNode() != nullptr &&
        driver->GetPolicyNode()->CheckConflicts())
        return false;

    note(LogLevel::Info, "BEGIN Setting requested payload actions");
    session->OrderPayloads(session->GetSessionPayloads(), plan.orderedPayloads, mode == kPolicyModeRemove);

    // The order matters: a child or extension reads its parent's selection as it stands at this
    // moment, so only parents visited earlier have had their own request applied.
    for (SessionPayload* p : plan.orderedPayloads) {
        PayloadPolicyNode* node = p->GetPolicyNode();
        if (node == nullptr)
            continue;
        const std::string& description = p->GetDescription();
        const PayloadActionRequest* entry = FindActionEntry(deployment, p->GetCode());
        int requested = entry != nullptr ? entry->action : kPayloadActionNone;
        const bool installed = CountsAsInstalled(*p);
        note(LogLevel::Info,
             "Value returned on lookup of payload: " + description + " is: " + (installed ? "true" : "false"));
        // Skipped with a warning instead of failing the run; the node keeps the state it had
        // before its turn.
        if (entry != nullptr && entry->action == kPayloadActionRemove && !installed) {
            coded(LogLevel::Warn, "DW039",
                  "Payload " + description + " is not installed so should not be there in the deployment file");
            continue;
        }
        // Only a missing entry makes the driver's install implicit. An entry that asks for nothing
        // is kept as it is.
        if (entry == nullptr && p->IsDriver() && mode == kPolicyModeInstall)
            requested = kPayloadActionInstall;

        const bool selectable = node->GetUIPolicy().optional;
        note(LogLevel::Info, "Action string for " + description + "  is " + GetActionName(requested));

        if (requested == kPayloadActionConfigDbOnly) {
            bool accepted = false;
            if (yrtFlag) {
                accepted = p->IsThirdParty();
                if (!accepted && log != nullptr)
                    log->LogfWithCode(
                        LogLevel::Warn, "DW039",
                        "YRTWorkflow: Cannot set action '%s' action for payload %s as it is not third party payload.",
                        "configdbonly", description.c_str());
            } else {
                accepted = developerOnly == "1";
                if (!accepted)
                    coded(LogLevel::Warn, "DW039", "configdbonly action is supported only for YRT workflows");
            }
            if (accepted) {
                p->configDbOnly = true;
                // The mark also passes to the third-party payloads this one upgrades. This tests
                // the session's own workflow state, not the application flag that decided
                // acceptance above.
                if (session->IsYrtWorkflow()) {
                    for (SessionPayload* upgraded : p->GetUpgrades()) {
                        if (!upgraded->IsThirdParty())
                            continue;
                        upgraded->configDbOnly = true;
                        if (log != nullptr)
                            log->Logf(LogLevel::Info,
                                      "YRT: Setting 'configdbonly' action to payload %s as it is being upgraded by "
                                      "payload %s",
                                      upgraded->GetDescription().c_str(), description.c_str());
                    }
                }
            }
            // The mode number is used directly as the action number, so the two sets of constants
            // must stay aligned. A refused request becomes none, except on the driver, which
            // follows the run's mode regardless.
            requested = accepted || p->IsDriver() ? mode : kPayloadActionNone;
        }

        bool toStep8 = true;
        // A held node with an action requested is marked forced and selected at once; with none it
        // goes on to the alignment part below.
        if (node->IsHeld()) {
            if (requested != kPayloadActionNone) {
                node->forced = true;
                node->SetAction(true, true);
            } else {
                toStep8 = false;
            }
        }

        const bool outsideRange = requested == kPayloadActionDoNotInstall || requested == kPayloadActionNone ||
                                  requested == kPayloadActionConfigDbOnly;
        if (toStep8 && !outsideRange) {
            note(LogLevel::Debug, "Setting action for " + description + " per deployment file.");
            // The branches run from the payload's own right to be selected to its dependence on a
            // parent. The driver passes without being optional, but not in a removal, where its
            // action is settled after the walk.
            if (selectable || (mode != kPolicyModeRemove && p->IsDriver())) {
                node->SetAction(true, true);
            } else if (p->HasUIParentSpec() && p->GetUIParent() != nullptr) {
                SessionPayload* parent = p->GetUIParent();
                // A parent that is already installed is enough, so a child can be added later
                // without selecting the parent again.
                if (NodeSelected(parent) || CountsAsInstalled(*parent))
                    node->SetAction(true, true);
            } else if (mode == kPolicyModeRemove && p->GetExtensionParent() != nullptr &&
                       !CountsAsInstalled(*p->GetExtensionParent()) && !NodeSelected(p->GetExtensionParent())) {
                // An extension left installed after its parent went (its own
                // removal failed in an earlier run) has no parent's action to
                // follow: its own removal request is the only way to finish.
                node->SetAction(true, true);
            } else if (!IsBlocked(*p)) {
                note(LogLevel::Info, "Selection of payload " + description +
                                         " is forbidden by the policy. Reason: " + node->GetConstraintText());
            }
            // Read back from the node, because SetAction may not have led to a selection and some
            // branches above never call it.
            if (!node->IsSelected()) {
                // Four cases stay silent: a repair of a payload nothing depends on, a
                // configuration-only payload, a patch extension and a conflict with an installed
                // payload. Others only raise the flag; the run is judged after the walk.
                const bool leaveAlone = mode == kPolicyModeRepair && p->GetDependents().empty();
                if (!leaveAlone && !p->configDbOnly.load() && !IsBlocked(*p) &&
                    node->GetReason() != kReasonConflictInstalled) {
                    coded(LogLevel::Warn, "DW044", "Error setting action for " + description + ":");
                    plan.actionNotSet = true;
                }
            }
            continue;
        }

        // Requests outside install, repair and remove, and held nodes asked for
        // nothing.
        bool aligned = false;
        if (!extensionsOnly && p->GetExtensionParent() != nullptr) {
            note(LogLevel::Info,
                 "Payload " + description + " is extension payload. Aligning its action according to parent.");
            // Follows the parent in both directions: a selected parent selects the extension, an
            // unselected one deselects it. Setting aligned keeps the default deselection below
            // from undoing this.
            node->SetAction(NodeSelected(p->GetExtensionParent()), false);
            aligned = true;
        }
        if (requested == kPayloadActionDoNotInstall && mode != kPolicyModeRemove && !p->IsDriver()) {
            if (selectable) {
                note(LogLevel::Info, "Selection of payload " + description +
                                         " is allowed but the user has marked it for not to install");
                node->SetAction(false, false);
                plan.notToInstall.push_back(p->GetCode());
            } else if (!node->IsHeld()) {
                note(LogLevel::Info,
                     "Selection of payload " + description + " is not allowed therefore shall be re-checking later");
                // Put off because the answer depends on the actions of related payloads, which
                // later turns of this loop can still change.
                plan.recheck.push_back(p);
            }
        }
        // Default for a payload nobody asked for: an optional one without an entry is deselected
        // here. Payloads added by the session, aligned extensions and "donotinstall" requests are
        // left out.
        if (!p->sessionAdded.load() && !aligned && (selectable || p->GetRole() == kRoleTopLevel) &&
            requested != kPayloadActionDoNotInstall) {
            // In a removal, a payload that depends on others keeps its current selection instead.
            if (!(mode == kPolicyModeRemove && HasRelatedPayloads(*p)))
                node->SetAction(false, false);
        }
    }

    for (SessionPayload* q : plan.recheck) {
        // A recommended relationship does not hold the payload in; any other type does, once the
        // related payload has an action.
        const bool needed = AnyRelated(*q, [](int type, SessionPayload* related) {
            return type != kDependencyRecommended && related->GetAction() != kPayloadActionNone;
        });
        if (needed) {
            coded(LogLevel::Error, "DW039",
                  "Selection of payload " + q->GetDescription() +
                      " is not allowed. It is non-selectable and should be removed from deployment.xml file ");
            // The plan is only partly filled on this return: the install and repair counts are
            // still zero.
            return false;
        }
        note(LogLevel::Info, "Selection of payload " + q->GetDescription() +
                                 " is allowed but the user has marked it for not to install");
        plan.notToInstall.push_back(q->GetCode());
    }

    // Whatever depends only on payloads left out is left out too.
    for (auto code = plan.notToInstall.begin(); code != plan.notToInstall.end(); ++code) {
        // Codes appended below are visited by this same loop, so the effect is passed on: if B
        // depends only on A and C only on B, visiting A adds B and visiting B adds C. This needs a
        // list, whose iterators survive push_back.
        SessionPayload* record = FindSessionPayload(session->GetSessionPayloads(), *code);
        if (record == nullptr)
            continue;
        const std::string current = *code;
        for (SessionPayload* dependent : record->GetDependents()) {
            const std::string& dependentCode = dependent->GetCode();
            // Besides avoiding duplicates, this lets the loop end when payloads depend on each
            // other in a circle.
            if (std::find(plan.notToInstall.begin(), plan.notToInstall.end(), dependentCode) != plan.notToInstall.end())
                continue;
            // The current code is excluded by name because codes appended here, or after the
            // recheck, do not have their nodes deselected, so its node may still read as selected.
            const bool stillWanted = AnyRelated(*dependent, [&current](int, SessionPayload* related) {
                return related->GetCode() != current && NodeSelected(related);
            });
            if (!stillWanted)
                plan.notToInstall.push_back(dependentCode);
        }
    }

    if (mode == kPolicyModeRemove && driver != nullptr && driver->GetPolicyNode() != nullptr) {
        // The driver stays while an optional payload that depends on nothing is not selected for
        // removal. With two such payloads and only one selected, keepDriver is true and the driver
        // is deselected.
        const bool keepDriver =
            std::any_of(plan.orderedPayloads.begin(), plan.orderedPayloads.end(), [](SessionPayload* r) {
                PayloadPolicyNode* n = r->GetPolicyNode();
                return n != nullptr && n->GetUIPolicy().optional && !n->IsSelected() && !HasRelatedPayloads(*r);
            });
        // Comes after the walk because it needs the other nodes' selections, and it replaces
        // whatever the walk set on the driver.
        driver->GetPolicyNode()->SetAction(!keepDriver, false);
    }

    // Counts the resulting actions, not the requests, so payloads selected without an entry are
    // included.
    for (const SessionPayload* record : plan.orderedPayloads) {
        if (record->GetAction() == kPayloadActionInstall)
            ++plan.installCount;
        if (record->GetAction() == kPayloadActionRepair)
            ++plan.repairCount;
    }
    note(LogLevel::Info, "END Setting requested payload actions");

    if (plan.actionNotSet) {
        // The flag alone does not fail the run, since a node may have become selected after its
        // own turn. Entries are compared with the final selections, so a driver installed without
        // an entry cannot fail here. The range test relies on install, repair and remove being
        // consecutive action numbers.
        const bool unapplied =
            std::any_of(plan.orderedPayloads.begin(), plan.orderedPayloads.end(), [&](SessionPayload* r) {
                const PayloadActionRequest* entry = FindActionEntry(deployment, r->GetCode());
                return entry != nullptr && entry->action >= kPayloadActionInstall &&
                       entry->action <= kPayloadActionRemove && !NodeSelected(r);
            });
        if (unapplied) {
            coded(LogLevel::Warn, "DW044",
                  "Some payload actions specified in the deployment file could not be applied.");
            coded(
                LogLevel::Error, "DW044",
                "Payload actions could not be set. Search the log for \"BEGIN Setting requested payload actions\" for "
                "details.");
            return false;
        }
    }
    return true;
}
