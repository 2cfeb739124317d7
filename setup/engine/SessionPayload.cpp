/*
 * Holds one payload's place in the install session: its proxy and database data, chosen action,
 * links to other payloads, and operation result. Requirements become relationship records owned by
 * the payload that needs them, and the payloads that satisfy a record point back to it;
 * dependents, depth, reference counts and failure propagation are all read from these two
 * directions. Several answers are computed on first use and kept, so data and links must be in
 * place before the graph is queried. Walks over parent and upgrader links carry a hop limit so
 * that a cycle ends.
 */
#include "setup/engine/SessionPayload.h"

#include <algorithm>

#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadPolicyNode.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SessionHelpers.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadAction.h"
#include "setup/model/PayloadConflictingProcesses.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/Logger.h"
#include "setup/platform/SystemFolders.h"

namespace {

// Longest walk over parent or upgrader links before it counts as a cycle.
constexpr int kMaxLinkHops = 256;

// Skips null and items already listed, keeping the order in which items were added.
template <class T>
void AppendOnce(std::vector<T*>& list, T* item)
{
    if (item != nullptr && std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

template <class T>
void EraseAll(std::vector<T*>& list, const T* item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// Default locator. The return value says the lookup ran, which is always the case here; `found`
// carries the answer, and `folder` is written only when the recorded folder still exists on disk.
bool RecordedInstallDir(const std::string& code, LogAppender*, bool& found, std::string& folder)
{
    found = false;
    InstallerSession* session = FindInstallerSession();
    if (session == nullptr)
        return true;
    auto installed = session->GetInstalledRecords().find(code);
    if (installed == session->GetInstalledRecords().end() || !installed->second)
        return true;
    const std::string& dir = installed->second->installDir;
    if (!dir.empty() && FileSystemPath(dir).Exists()) {
        folder = dir;
        found = true;
    }
    return true;
}

// Stays non-null, because SetInstallDirLocator swaps a null for the default; callers use it
// without a check.
InstallDirLocator g_installDirLocator = RecordedInstallDir;

// The process checks as a session payload asks them: the payload session's
// proxies and the application's skip option.
class SessionProcessHost : public ProxyConflictingProcessHost {
public:
    explicit SessionProcessHost(const PayloadAccessorSource& session, LogAppender* log)
        : ProxyConflictingProcessHost(session), m_log(log)
    {
    }
    bool SkipProcessChecks() override
    {
        SetupApp* app = SetupApp::Instance();
        return app != nullptr && app->skipProcessChecks.load();
    }
    // Marks, reports and parent waits do nothing here, so a check made through this host only
    // fills the caller's lists; WaitForParent returns false and leaves its argument alone.
    void MarkBlockingNonVelmo(const std::string&) override {}
    void SendReport(const std::string&) override {}
    void BeginParentWait() override {}
    void EndParentWait() override {}
    bool WaitForParent(unsigned&) override { return false; }
    LogAppender* GetLog() override { return m_log; }

private:
    LogAppender* m_log;
};

}  // namespace

// Passing null restores the default locator.
void SetInstallDirLocator(InstallDirLocator locator)
{
    g_installDirLocator = locator != nullptr ? locator : RecordedInstallDir;
}

bool IsSuccessfulOperationStatus(int status)
{
    return status == kOperationSuccess || status == kOperationSuccessRestart || status == kOperationSuccessMessage;
}

// Orders by code, then by address, so two records with the same code can both sit in one set.
// std::less is used because a plain < on unrelated pointers has no guaranteed order.
bool SessionPayloadCodeLess::operator()(const SessionPayload* a, const SessionPayload* b) const
{
    if (a->GetCode() != b->GetCode())
        return a->GetCode() < b->GetCode();
    return std::less<const SessionPayload*>()(a, b);
}

SessionPayload::SessionPayload(const std::string& code, LogAppender* logger) : m_code(code), m_logger(logger)
{
    // Starting at its own code matters to GetPayloadInstallState, which looks for a declared
    // upgrader only while `latest` equals the code asked about.
    m_installState.latestCode = code;
}

SessionPayload::~SessionPayload() = default;

// --- attachment --------------------------------------------------------------

bool SessionPayload::SetSessionData(InstallerPayload* data)
{
    if (data == nullptr)
        return false;
    // Data can be attached once; a second attempt is refused and the first stays. The pointer is
    // kept without ownership, as the defaulted destructor doesn't release it, so the data must
    // outlive this record.
    if (m_sessionData != nullptr) {
        if (m_logger)
            m_logger->LogWithCode(LogLevel::Error, "DW014", "Session data already initialized for payload " + m_code);
        return false;
    }
    // The codes must match, or every later answer would describe a different payload.
    if (data->payloadCode != m_code) {
        if (m_logger)
            m_logger->LogWithCode(LogLevel::Error, "DW014",
                                  "Session data being set for payload has wrong VelmoCode, expected " + m_code +
                                      ", session data contained " + data->payloadCode);
        return false;
    }
    m_sessionData = data;
    return true;
}

// Follows the rules of SetSessionData: attached once, with a matching code, and not owned.
bool SessionPayload::SetPDBData(InstalledPayloadRecord* data)
{
    if (data == nullptr)
        return false;
    if (m_pdbData != nullptr) {
        if (m_logger)
            m_logger->LogWithCode(LogLevel::Error, "DW014", "PDB data already initialized for payload  " + m_code);
        return false;
    }
    if (data->payloadCode != m_code) {
        if (m_logger)
            m_logger->LogWithCode(LogLevel::Error, "DW014",
                                  "PDB data being set for payload has wrong VelmoCode, expected " + m_code +
                                      ", PDB data contained " + data->payloadCode);
        return false;
    }
    m_pdbData = data;
    return true;
}

void SessionPayload::SetAction(int action)
{
    // Without session data the call is ignored silently, so a payload known only from the database
    // can't be given an action here.
    if (m_sessionData == nullptr)
        return;
    switch (action) {
        case kPayloadActionInstall:
        case kPayloadActionRepair:
        case kPayloadActionRemove:
        case kPayloadActionNone:
            m_action = action;
            return;
        // An unknown value is logged and the previous action stays in force.
        default:
            if (m_logger)
                m_logger->LogWithCode(
                    LogLevel::Error, "DW015",
                    std::string("Invalid installer action \"") + GetActionName(action) + "\" for " + m_code);
    }
}

// Takes ownership; a node set earlier is destroyed.
void SessionPayload::SetPolicyNode(std::unique_ptr<PayloadPolicyNode> node)
{
    m_policyNode = std::move(node);
}

// --- links ---------------------------------------------------------------------

void SessionPayload::AddConflict(SessionPayload* record)
{
    AppendOnce(m_conflicts, record);
}
void SessionPayload::AddUpgradedBy(SessionPayload* record)
{
    AppendOnce(m_upgradedByList, record);
}
void SessionPayload::AddUpgrade(SessionPayload* record)
{
    AppendOnce(m_upgrades, record);
}
void SessionPayload::AddUIChild(SessionPayload* record)
{
    AppendOnce(m_uiChildren, record);
}

void SessionPayload::SetUpgradedBy(SessionPayload* record)
{
    // Null is ignored, so this can't clear the link, though Unlink can. A self link is refused
    // because the walks over upgraders would circle on the same record until the hop limit.
    if (record != nullptr && record != this)
        m_upgradedBy = record;
}

void SessionPayload::SetExtensionParent(SessionPayload* parent)
{
    // Both ends of the link are kept in step: the old parent forgets this child before the new one
    // learns of it. A null parent just detaches.
    if (m_extensionParent != nullptr && m_extensionParent != parent)
        m_extensionParent->m_extensionChildren.erase(this);
    m_extensionParent = parent;
    if (parent != nullptr)
        parent->m_extensionChildren.insert(this);
}

void SessionPayload::AddSatisfiedRecord(RelationshipRecord* record)
{
    if (record == nullptr)
        return;
    // The link is stored on both sides, as candidate of the record and as satisfied record here.
    // Cached dependents, depths and counts are not reset, so links should be added before those
    // getters are first called.
    AppendOnce(record->candidates, this);
    AppendOnce(m_satisfiedRecords, record);
}

// Clears this record's references to the other one and leaves the other's lists alone, so a full
// separation needs the call on both sides.
void SessionPayload::Unlink(SessionPayload* other)
{
    if (other == nullptr || other == this)
        return;
    EraseAll(m_conflicts, other);
    EraseAll(m_upgradedByList, other);
    EraseAll(m_upgrades, other);
    EraseAll(m_failedCritical, other);
    EraseAll(m_failedRequired, other);
    EraseAll(m_failedRecommended, other);
    EraseAll(m_uiChildren, other);
    m_extensionChildren.erase(other);
    if (m_extensionParent == other)
        m_extensionParent = nullptr;
    if (m_uiParent == other)
        m_uiParent = nullptr;
    if (m_upgradedBy == other)
        m_upgradedBy = nullptr;
    if (m_installedPatch == other)
        m_installedPatch = nullptr;
    // These records stay, since the requirement still exists; it merely loses a candidate.
    for (const std::unique_ptr<RelationshipRecord>& record : m_ownedDependencyRecords)
        EraseAll(record->candidates, other);
    // Relationship records are owned by the payload that requires them and die with it, so
    // pointers to the other's records must go before it is destroyed.
    m_satisfiedRecords.erase(std::remove_if(m_satisfiedRecords.begin(), m_satisfiedRecords.end(),
                                            [other](const RelationshipRecord* r) { return r->owner == other; }),
                             m_satisfiedRecords.end());
    // Caches already built are edited in place; those not built yet will be derived from the links
    // cleaned above.
    if (m_dependents)
        EraseAll(*m_dependents, other);
    if (m_dependsOn)
        EraseAll(*m_dependsOn, other);
    if (m_topLevelDependents)
        m_topLevelDependents->erase(other);
    // Depth and reference count may have counted it, directly or further up.
    m_depth = -1;
    m_referenceCount = -1;
}

// --- identity --------------------------------------------------------------------

std::string SessionPayload::GetFamily() const
{
    // The proxy's value wins when it is not empty, with the database as fallback. GetProductName
    // decides separately, so family and name may come from different sources.
    if (m_sessionData && !m_sessionData->satisfies.productFamily.empty())
        return m_sessionData->satisfies.productFamily;
    if (m_pdbData)
        return m_pdbData->product.productFamily;
    return {};
}

std::string SessionPayload::GetProductName() const
{
    if (m_sessionData && !m_sessionData->satisfies.productName.empty())
        return m_sessionData->satisfies.productName;
    if (m_pdbData)
        return m_pdbData->product.productName;
    return {};
}

std::string SessionPayload::GetVersionText() const
{
    // The proxy names a version only together with its product.
    if (m_sessionData && !m_sessionData->satisfies.productName.empty())
        return m_sessionData->satisfies.version.ToString();
    if (m_pdbData)
        return m_pdbData->product.version.ToString();
    return {};
}

const std::string& SessionPayload::GetDescription() const
{
    // Built on the first request and then kept, so data attached later doesn't show in it. The
    // code and spaces make it non-empty, which is why emptiness can mean not yet built.
    if (m_description.empty())
        m_description = m_code + " " + GetProductName() + " " + GetVersionText();
    return m_description;
}

bool SessionPayload::IsDriver() const
{
    InstallerSession* session = FindInstallerSession();
    // A matching code is not enough: the session must also hold a driver payload.
    return session != nullptr && session->GetDriverPayload() != nullptr && session->GetDriverCode() == m_code;
}

// --- classification -----------------------------------------------------------------

bool SessionPayload::IsExtension() const
{
    return m_sessionData && m_sessionData->hasExtensionParent;
}

// A payload is a patch either through its extension relationship or through patch codes in its
// database record. Without session data the answer is false, even if the database lists patch
// codes.
bool SessionPayload::IsPatch() const
{
    if (!m_sessionData)
        return false;
    if (IsExtension() && m_sessionData->extensionParent && m_sessionData->extensionParent->type == kDependencyPatch)
        return true;
    return m_pdbData && !m_pdbData->patchCodes.empty();
}

bool SessionPayload::IsLanguagePack() const
{
    return IsExtension() && m_sessionData->extensionParent &&
           m_sessionData->extensionParent->type == kDependencyLangPack;
}

bool SessionPayload::IsThirdParty() const
{
    return m_sessionData && m_sessionData->thirdParty;
}

std::string SessionPayload::GetThirdPartyPackageType() const
{
    // The check also guards the pointer used below.
    if (!IsThirdParty())
        return {};
    return m_sessionData->thirdParty->GetPackageType(m_code);
}

bool SessionPayload::HasUIParentSpec() const
{
    return m_sessionData && m_sessionData->uiParent;
}

bool SessionPayload::IsMediaPresent() const
{
    return m_sessionData && m_sessionData->mediaPresent;
}

bool SessionPayload::Satisfies(const RelationshipRecord& record) const
{
    // Family and name must match exactly; the record's version is not compared. Without session
    // data nothing is satisfied.
    return m_sessionData && m_sessionData->satisfies.productFamily == record.product.productFamily &&
           m_sessionData->satisfies.productName == record.product.productName;
}

// --- install state ----------------------------------------------------------------------

bool SessionPayload::UpdatePayloadInstallState(PDBHandle* pdb)
{
    // A copy is needed because the call writes `latestCode` while still reading the code through a
    // reference. Once an upgrade is found, the next update asks about that upgrade instead of the
    // original code.
    const std::string code = m_installState.latestCode;
    return GetPayloadInstallState(code, m_installState.recorded, m_installState.installed, m_installState.latestCode,
                                  pdb);
}

// Uses the nearest database record, starting here and moving along the upgraders: if A has none
// and is upgraded by B with state 2, A reports 2. Without any record the state is 0.
int SessionPayload::GetInstallState() const
{
    const SessionPayload* record = this;
    for (int hops = 0; record != nullptr && hops < kMaxLinkHops; ++hops) {
        if (record->m_pdbData)
            return record->m_pdbData->installState;
        record = record->m_upgradedBy;
    }
    return 0;
}

// Predicts the state after the planned actions have run; the set carries the payloads on the
// current path through the dependents.
int SessionPayload::GetResultingInstallState() const
{
    std::set<const SessionPayload*> visiting;
    return ResultingInstallState(visiting);
}

int SessionPayload::ResultingInstallState(std::set<const SessionPayload*>& visiting) const
{
    // The payload's own database state comes first, then that of its upgrader, and 0 if neither
    // exists.
    const int state = m_pdbData ? m_pdbData->installState : (m_upgradedBy ? m_upgradedBy->GetInstallState() : 0);
    switch (m_action) {
        case kPayloadActionInstall:
        case kPayloadActionRepair:
            // State 2 is the installed state, the one the removal branch below looks for.
            return 2;
        case kPayloadActionNone:
            return state;
        case kPayloadActionRemove: {
            // A removal that comes back to itself through its dependents keeps
            // nothing installed on that account.
            if (!visiting.insert(this).second)
                return 0;
            // A removal holds only if no dependent ends up installed. Dependents ending at 0 and
            // then 2 give 2, so the payload stays; without dependents the result is 0.
            int last = 0;
            for (SessionPayload* dependent : GetDependents()) {
                last = dependent->ResultingInstallState(visiting);
                if (last == 2)
                    break;
            }
            // Taking the payload off the path again lets another branch reach it and evaluate it
            // in full, instead of mistaking a shared dependent for a cycle.
            visiting.erase(this);
            return last;
        }
        default:
            return 0;
    }
}

// --- dependency graph --------------------------------------------------------------------

const std::vector<RelationshipRecord*>& SessionPayload::GetDependencyRecords() const
{
    // Built once, even when empty, so asking before the session data is attached fixes an empty
    // list.
    if (!m_dependencyRecords) {
        m_dependencyRecords.emplace();
        if (m_sessionData) {
            for (const std::unique_ptr<RelationshipEntry>& entry : m_sessionData->requirements) {
                if (!entry)
                    continue;
                auto record = std::make_unique<RelationshipRecord>();
                record->product = entry->product;
                record->type = entry->type;
                record->payloadCode = entry->payloadCode;
                record->owner = const_cast<SessionPayload*>(this);
                m_dependencyRecords->push_back(record.get());
                // Ownership moves here while others keep raw pointers; each record has its own
                // allocation, so growth of the vector doesn't move it.
                m_ownedDependencyRecords.push_back(std::move(record));
            }
        }
    }
    return *m_dependencyRecords;
}

const std::vector<SessionPayload*>& SessionPayload::GetDependents() const
{
    // Lists one owner per satisfied record. An owner with two requirements met by this payload
    // therefore appears twice, which GetReferenceCount counts as two.
    if (!m_dependents) {
        m_dependents.emplace();
        for (const RelationshipRecord* record : m_satisfiedRecords)
            if (record->owner != nullptr)
                m_dependents->push_back(record->owner);
    }
    return *m_dependents;
}

const std::vector<SessionPayload*>& SessionPayload::GetDependsOn() const
{
    // Drops a candidate only when it repeats the one just added: candidates A, A, B, A become A,
    // B, A. Callers should not expect unique entries.
    if (!m_dependsOn) {
        m_dependsOn.emplace();
        for (const RelationshipRecord* record : GetDependencyRecords())
            for (SessionPayload* candidate : record->candidates)
                if (m_dependsOn->empty() || m_dependsOn->back() != candidate)
                    m_dependsOn->push_back(candidate);
    }
    return *m_dependsOn;
}

const SessionPayloadSet& SessionPayload::GetTopLevelDependents() const
{
    if (!m_topLevelDependents) {
        // The empty set is stored before recursing, so a cycle that returns here finds it and ends
        // instead of recursing without limit.
        m_topLevelDependents.emplace();
        for (SessionPayload* dependent : GetDependents()) {
            const SessionPayloadSet& above = dependent->GetTopLevelDependents();
            if (&above == &*m_topLevelDependents)
                continue;  // depends on itself
            // A dependent with something above it contributes those payloads, otherwise it is top
            // level itself. If suite S needs P and P needs Q, Q's set is {S}, not {P}.
            if (!above.empty())
                m_topLevelDependents->insert(above.begin(), above.end());
            else
                m_topLevelDependents->insert(dependent);
        }
    }
    return *m_topLevelDependents;
}

// Distance from the top of the graph: 0 without dependents, otherwise one more than the deepest
// dependent. With S needing P and P needing Q, the depths are 0, 1 and 2. A stored -1 means not
// measured yet and -2 means being measured.
int SessionPayload::GetDepth() const
{
    if (m_depth >= 0)
        return m_depth;
    if (m_depth == -2)
        return 0;  // asked again while being measured: a cycle
    m_depth = -2;
    // Starting at -1 makes a payload without dependents come out at 0.
    int depth = -1;
    for (const SessionPayload* dependent : GetDependents()) {
        // A dependent still being measured lies on the current path, so following it would loop;
        // it is left out of the maximum.
        if (dependent->m_depth == -2)
            continue;
        depth = std::max(depth, dependent->GetDepth());
    }
    m_depth = depth + 1;
    return m_depth;
}

int SessionPayload::GetCriticality() const
{
    // Recomputed on every call, and it starts at required, so a payload that is merely recommended
    // also reports required. One critical relationship is enough to raise it.
    m_criticality = kDependencyRequired;
    for (const RelationshipRecord* satisfied : m_satisfiedRecords) {
        if (satisfied->owner == nullptr)
            continue;
        for (const RelationshipRecord* record : satisfied->owner->GetDependencyRecords()) {
            if (!Satisfies(*record))
                continue;
            if (record->type == kDependencyCritical)
                m_criticality = kDependencyCritical;
            // For each owner, the first requirement this payload satisfies decides, and later
            // matches are not looked at.
            break;
        }
    }
    return m_criticality;
}

// Counts requirements, not distinct payloads: two satisfied records plus one matching requirement
// of a skipped payload give 3. Skipped payloads are matched by product rather than by link. The
// count is kept until Unlink resets it to -1.
int SessionPayload::GetReferenceCount() const
{
    if (m_referenceCount < 0) {
        int count = static_cast<int>(GetDependents().size());
        if (InstallerSession* session = FindInstallerSession())
            for (const auto& [code, skipped] : session->GetSkippedPayloads())
                if (skipped != nullptr)
                    for (const RelationshipRecord* record : skipped->GetDependencyRecords())
                        if (Satisfies(*record))
                            ++count;
        m_referenceCount = count;
    }
    return m_referenceCount;
}

namespace {

void AppendCodesOnce(std::vector<std::string>& out, const std::vector<std::string>& codes)
{
    for (const std::string& code : codes)
        if (std::find(out.begin(), out.end(), code) == out.end())
            out.push_back(code);
}

}  // namespace

int SessionPayload::GetUpgradeCodes(std::vector<std::string>& out) const
{
    // Proxy codes come first, then database codes not yet listed; the count is that of the merged
    // list. GetConflictCodes merges the same way.
    out.clear();
    if (m_sessionData)
        AppendCodesOnce(out, m_sessionData->upgradeCodes);
    if (m_pdbData)
        AppendCodesOnce(out, m_pdbData->upgradeCodes);
    return static_cast<int>(out.size());
}

int SessionPayload::GetConflictCodes(std::vector<std::string>& out) const
{
    out.clear();
    if (m_sessionData)
        AppendCodesOnce(out, m_sessionData->conflictCodes);
    if (m_pdbData)
        AppendCodesOnce(out, m_pdbData->conflictCodes);
    return static_cast<int>(out.size());
}

int SessionPayload::CollectUpgradeCodes(std::set<std::string>& out) const
{
    // Reads the linked records, not the declared codes GetUpgradeCodes returns, so a declared
    // upgrade without a link is absent.
    out.clear();
    for (const SessionPayload* record : m_upgrades)
        out.insert(record->m_code);
    return static_cast<int>(out.size());
}

// --- results and failures ------------------------------------------------------------

void SessionPayload::SetOperationResult(const OperationResult* result)
{
    StoreOperationResult(result, 0);
}

void SessionPayload::StoreOperationResult(const OperationResult* result, int hops)
{
    // Null clears the result without touching the failure lists or telling other payloads.
    if (result == nullptr) {
        m_operationResult.reset();
        return;
    }
    if (!m_operationResult)
        m_operationResult = std::make_unique<OperationResult>();
    *m_operationResult = *result;
    // Success ends here; everything below spreads a failure.
    if (IsSuccessfulOperationStatus(result->status))
        return;
    // A language pack that fails fails the product it belongs to.
    if (IsLanguagePack() && (m_action == kPayloadActionInstall || m_action == kPayloadActionRepair) &&
        m_extensionParent != nullptr && hops < kMaxLinkHops) {
        OperationResult parentResult;
        // A cancellation stays a cancellation on the parent; any other failure becomes a language
        // pack failure, so the parent's status names the cause rather than the pack's own code.
        parentResult.status =
            result->status == kOperationCancelled ? kOperationCancelled : kOperationLanguagePackFailed;
        // The parent runs through the same steps and so informs its own dependents too; the hop
        // count stops a loop of extension parents.
        m_extensionParent->StoreOperationResult(&parentResult, hops + 1);
    }
    PropagateFailure();
}

// Storing a later success doesn't empty these lists, so they need this call before a fresh
// attempt.
void SessionPayload::ClearFailedDependencies()
{
    m_failedCritical.clear();
    m_failedRequired.clear();
    m_failedRecommended.clear();
}

void SessionPayload::PropagateFailure()
{
    // The owner's record supplies the relationship type, so one failure can be critical for one
    // dependent and recommended for another. The owners' own results stay unchanged; only their
    // failure lists grow.
    for (const RelationshipRecord* record : m_satisfiedRecords)
        if (record->owner != nullptr)
            record->owner->AddFailedDependency(this, record->type);
}

// Files the failure by relationship type. Entries are not checked for duplicates, so a payload
// that fails twice is listed twice; a critical entry makes CanAttemptOperation refuse.
void SessionPayload::AddFailedDependency(SessionPayload* failed, int type)
{
    switch (type) {
        case kDependencyCritical:
            if (m_logger)
                m_logger->Log(LogLevel::Debug, "Adding failed payload to critical list");
            m_failedCritical.push_back(failed);
            break;
        case kDependencyRequired:
            if (m_logger)
                m_logger->Log(LogLevel::Debug, "Adding failed payload to required list");
            m_failedRequired.push_back(failed);
            break;
        case kDependencyRecommended:
            if (m_logger)
                m_logger->Log(LogLevel::Debug, "Adding failed payload to recommended list");
            m_failedRecommended.push_back(failed);
            break;
        default:
            if (m_logger)
                m_logger->LogWithCode(LogLevel::Fatal, "DW015", "Unknown dependency type.");
    }
}

bool SessionPayload::SetDependentOperationFailure(SessionPayload* failed, SessionPayload* driver)
{
    if (driver == nullptr)
        return false;
    // The driver's requirements decide the relationship type, but the failure is recorded on this
    // payload, not on the driver.
    const std::vector<RelationshipRecord*>& records = driver->GetDependencyRecords();
    if (m_logger) {
        m_logger->Log(LogLevel::Debug, "Setting dependent operation for payload: " + GetDescription());
        m_logger->Logf(LogLevel::Debug, "Dependency length: %d", static_cast<int>(records.size()));
    }
    for (const RelationshipRecord* record : records) {
        if (m_logger)
            m_logger->Log(LogLevel::Debug, "Testing dependency: " + record->product.productName +
                                               " with relationship " + DependencyTypeName(record->type));
        if (failed != nullptr && failed->Satisfies(*record)) {
            AddFailedDependency(failed, record->type);
            // The first matching requirement settles the type.
            return true;
        }
        if (m_logger)
            m_logger->Log(LogLevel::Debug, "Doesn't satisfy:" + record->product.productName);
    }
    // A driver without requirements counts as success, although nothing was recorded.
    if (records.empty())
        return true;
    if (m_logger)
        m_logger->LogWithCode(LogLevel::Fatal, "DW015",
                              "Attempt to set dependent operation result for payload that does not require it");
    return false;
}

bool SessionPayload::CanAttemptOperation()
{
    // This comes before the driver test, so a failed critical dependency stops even the driver.
    if (!m_failedCritical.empty())
        return false;
    InstallerSession* session = FindInstallerSession();
    if (session != nullptr && !session->GetDriverCode().empty() && session->GetDriverCode() == m_code)
        return true;
    // Nothing depends on this payload, so no dependent can make the operation pointless.
    if (m_satisfiedRecords.empty())
        return true;
    std::size_t idle = 0;
    for (const RelationshipRecord* record : m_satisfiedRecords) {
        const SessionPayload* owner = record->owner;
        // An owner blocked by a critical failure won't run, so it neither justifies the operation
        // nor counts as idle.
        if (owner == nullptr || !owner->m_failedCritical.empty())
            continue;
        if (owner->m_action != kPayloadActionNone)
            return true;
        ++idle;
    }
    // Without an active owner, only removal mode allows the operation, and only if every record
    // has an idle owner. With two records and both owners idle, 2 equals 2 and it may proceed; if
    // one is blocked, the count is 1 and it may not.
    return m_policyNode && m_policyNode->GetInstallMode() == kPolicyModeRemove && idle == m_satisfiedRecords.size();
}

SessionPayload* SessionPayload::GetInstalledPatch() const
{
    // The search runs once. Finding no patch is stored as this payload itself, so the result is
    // never null and callers compare it with `this`.
    if (m_installedPatch == nullptr) {
        for (SessionPayload* child : m_extensionChildren) {
            const bool patchExtension = child->IsExtension() && child->m_sessionData->extensionParent &&
                                        child->m_sessionData->extensionParent->type == kDependencyPatch;
            // Either kind must be installed. A child not declared as a patch extension also needs
            // patch codes in its database record.
            const bool counts = patchExtension ? (child->m_pdbData && child->m_pdbData->installState == kPDBInstalled)
                                               : (child->m_pdbData && !child->m_pdbData->patchCodes.empty() &&
                                                  child->m_pdbData->installState == kPDBInstalled);
            if (counts) {
                m_installedPatch = child;
                break;
            }
        }
        if (m_installedPatch == nullptr)
            m_installedPatch = const_cast<SessionPayload*>(this);
    }
    return m_installedPatch;
}

bool SessionPayload::CanRepair()
{
    return CanRepair(0);
}

// A patched payload with dependents is judged by its patch; otherwise, unless it is being
// installed, an extension takes its parent's answer. Whatever is left can be repaired.
bool SessionPayload::CanRepair(int hops)
{
    if (HasDependents()) {
        SessionPayload* patch = GetInstalledPatch();
        if (patch != this) {
            // An obsoleted patch, or one whose media is at hand, doesn't stand in the way of a
            // repair.
            if (patch->obsoleted.load() || (patch->m_sessionData && patch->m_sessionData->mediaPresent))
                return true;
            // The patch can't be supplied from media here, so a top-level dependent about to be
            // installed rules the repair out.
            for (SessionPayload* top : GetTopLevelDependents()) {
                if (top->m_action != kPayloadActionInstall)
                    continue;
                if (m_logger)
                    m_logger->Logf(
                        LogLevel::Info,
                        "STi %s (updated by %s) will not be repaired as top level payload %s is going to install ",
                        GetDescription().c_str(), patch->GetDescription().c_str(), top->GetDescription().c_str());
                return false;
            }
            return true;
        }
    }
    // The hop count bounds a loop of extension parents; at the limit the answer is true.
    if (m_action != kPayloadActionInstall && m_extensionParent != nullptr && hops < kMaxLinkHops)
        return m_extensionParent->CanRepair(hops + 1);
    return true;
}

// --- media, languages, properties ---------------------------------------------------------

FileSystemPath SessionPayload::GetMediaPath(bool useCache) const
{
    FileSystemPath media;
    if (m_sessionData && m_sessionData->mediaSource)
        media = m_sessionData->mediaSource->GetMediaPath();
    FileSystemPath path = media;
    // For a cached payload, the cache folder replaces the media path: code X1 gives
    // [VelmoCommon]/Installers/velmoTemp/X1 followed by the media's base name, if there is one.
    if (useCache && cached.load()) {
        ExpandFolderTokens("[VelmoCommon]", path);
        path.Append("Installers").Append("velmoTemp").Append(m_code);
        if (!media.GetString().empty())
            path.Append(media.GetBaseName());
    }
    // When the file is absent, the path points at Install.db in the same folder: a missing
    // /media/X1/data becomes /media/X1/Install.db. An empty path is returned unchanged, and the
    // substitute's existence is not checked.
    if (!path.GetString().empty() && !path.Exists()) {
        path = path.GetParent();
        path.Append("Install.db");
    }
    return path;
}

bool SessionPayload::ShouldCache() const
{
    return ShouldCache(0);
}

bool SessionPayload::ShouldCache(int hops) const
{
    SetupApp* app = SetupApp::Instance();
    // With fewer than two media volumes nothing is cached, and a cancelled run doesn't start
    // caching.
    if (app == nullptr || app->cancelled.load() || app->mediaVolumeCount < 2)
        return false;
    // An extension is cached along with its parent, whatever its own action; if the parent says
    // no, the payload's own conditions still decide.
    if (m_extensionParent != nullptr && hops < kMaxLinkHops && m_extensionParent->ShouldCache(hops + 1))
        return true;
    if (m_action != kPayloadActionInstall && m_action != kPayloadActionRepair)
        return false;
    if (!conflictingProcess.load() || !m_sessionData || !m_sessionData->mediaSource)
        return false;
    const PayloadMediaSource& source = *m_sessionData->mediaSource;
    // The volume index must lie below the volume count: with two volumes, indexes 0 and 1 qualify
    // and 2 does not.
    return source.GetMediaType() == 1 && app->mediaVolumeCount > source.GetMediaVolumeIndex();
}

bool SessionPayload::GetInstalledInstallDir(std::string& out) const
{
    // Climbs to the record that now owns the installation, preferring the upgrader to the
    // extension parent at each step. The code of the last record reached, not this one, is looked
    // up.
    const SessionPayload* record = this;
    for (int hops = 0; hops < kMaxLinkHops; ++hops) {
        const SessionPayload* next = record->m_upgradedBy ? record->m_upgradedBy : record->m_extensionParent;
        if (next == nullptr)
            break;
        record = next;
    }
    if (!record->m_pdbData || record->m_pdbData->installState != kPDBInstalled)
        return false;
    SetupApp* app = SetupApp::Instance();
    // No folder is reported until the application has located the driver.
    if (app == nullptr || !app->driverLocated.load())
        return false;
    InstallerSession* session = FindInstallerSession();
    bool found = false;
    std::string folder;
    // The lookup must both run and find a folder; on every false return `out` keeps its value.
    if (!g_installDirLocator(record->m_code, session ? session->GetLogger() : nullptr, found, folder) || !found)
        return false;
    out = folder;
    return true;
}

bool SessionPayload::SupportsLanguage(const std::string& language) const
{
    if (!m_sessionData)
        return false;
    if (m_sessionData->languageIndependent)
        return true;
    const std::vector<std::string>& own = m_sessionData->languages;
    if (std::find(own.begin(), own.end(), language) != own.end())
        return true;
    // A language pack answers for its own languages alone; the search below is for the product
    // that other packs extend.
    if (IsLanguagePack())
        return false;
    InstallerSession* session = FindInstallerSession();
    if (session == nullptr)
        return false;
    // A pack belongs to this product when the family and name in its parent relationship, joined
    // the same way, give the same text. Its session data is enough; the pack's action is not
    // considered.
    const std::string product = GetFamily() + GetProductName();
    for (const auto& [code, data] : session->GetSessionDataTable().payloads) {
        if (!data || !data->hasExtensionParent || !data->extensionParent ||
            data->extensionParent->type != kDependencyLangPack)
            continue;
        if (data->extensionParent->product.productFamily + data->extensionParent->product.productName != product)
            continue;
        if (std::find(data->languages.begin(), data->languages.end(), language) != data->languages.end())
            return true;
    }
    return false;
}

std::string SessionPayload::GetInstalledLanguages() const
{
    return m_pdbData ? m_pdbData->installedLanguages : "";
}

void SessionPayload::BuildPayloadProperties(const std::map<std::string, std::string>& base,
                                            std::map<std::string, std::string>& out)
{
    // The base goes in first so that the payload's own values replace entries with the same key.
    // Without a media source, any media entries of the base remain.
    out = base;
    out["VelmoCode"] = m_code;
    out["ProductName"] = GetProductName();
    if (m_sessionData && m_sessionData->mediaSource) {
        const PayloadMediaSource& source = *m_sessionData->mediaSource;
        out["mediaPath"] = source.GetMediaPath().GetString();
        out["mediaType"] = source.GetMediaType() != 0 ? "1" : "0";
        out["mediaVolumeIndex"] = std::to_string(source.GetMediaVolumeIndex());
        out["mediaName"] = source.GetMediaName();
    }
    out["LanguageIndependent"] = m_sessionData && m_sessionData->languageIndependent ? "1" : "0";
}

bool SessionPayload::HasBlockingProcesses() const
{
    // The flag avoids a process scan for payloads not marked as conflicting; when it is set, the
    // scan below checks the current state.
    if (!conflictingProcess.load())
        return false;
    std::shared_ptr<PayloadSessionManager> payloads = GetPayloadSessionManager();
    if (!payloads)
        return false;
    SessionProcessHost host(*payloads, m_logger);
    std::vector<std::string> blocking;
    std::vector<std::string> warning;
    // Processes that only cause a warning don't count as blocking.
    return FindPayloadConflictingProcesses(host, m_code, blocking, warning, kConflictModeAll) && !blocking.empty();
}

unsigned SessionPayload::CountDependents(PDBHandle* pdb) const
{
    return CountDependents(pdb, 0);
}

unsigned SessionPayload::CountDependents(PDBHandle* pdb, int hops) const
{
    // An obsoleted payload, or one being removed as a patch, reports no dependents. As the test
    // also runs for each parent, it cuts the chain there.
    if (obsoleted.load() || patchRemoval.load())
        return 0;
    std::vector<std::string> dependedOn;
    for (int type : {kDependencyCritical, kDependencyRequired, kDependencyRecommended}) {
        const char** pairs = nullptr;
        // A type that can't be read is skipped, so the total covers the types that could.
        if (PDBGetDependenciesOfType(pdb, type, &pairs) != kSqlOk || pairs == nullptr)
            continue;
        // The second code of each pair is the one depended on. Repeats are kept because each
        // stands for one dependency.
        for (const char** p = pairs; p[0] != nullptr && p[1] != nullptr; p += 2)
            dependedOn.emplace_back(p[1]);
    }
    auto countOf = [&dependedOn](const std::string& code) {
        return static_cast<unsigned>(std::count(dependedOn.begin(), dependedOn.end(), code));
    };
    // Dependents may be recorded under any code this payload has gone by, so its own code, its
    // upgrader's and those it upgrades are all counted. Two entries for its own code, one for an
    // upgraded code and one for its extension parent make 4.
    unsigned total = countOf(m_code);
    if (m_upgradedBy != nullptr)
        total += countOf(m_upgradedBy->m_code);
    std::vector<std::string> upgrades;
    GetUpgradeCodes(upgrades);
    for (const std::string& code : upgrades)
        total += countOf(code);
    // Dependents of the parent count for the extension as well; the hop limit ends a loop of
    // parents.
    if (m_extensionParent != nullptr && hops < kMaxLinkHops)
        total += m_extensionParent->CountDependents(pdb, hops + 1);
    return total;
}
