// Building the session's records from the install source and the payload
// database: linking, the checks, the removals that go with the plan, the
// suite mode and the install order.
//
// Payloads built for another processor family are set aside in the skipped
// map while the records are created (not when the session data table is
// read), so the checks after it see exactly the payloads the run can use.
#include <algorithm>
#include <ctime>
#include <exception>

#include "setup/engine/ExitCodes.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadSetDump.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PDB.h"
#include "setup/model/PMMUtilities.h"
#include "setup/model/SqlDatabase.h"
#include "setup/platform/Logger.h"
#include "setup/platform/SystemInfo.h"

namespace {

// Without a logger the message is dropped, so callers need no check of their own. They still build
// the text before the call.
void Log(Logger* logger, int level, const std::string& text)
{
    if (logger != nullptr)
        logger->Log(level, text);
}

void LogCode(Logger* logger, int level, const char* code, const std::string& text)
{
    if (logger != nullptr)
        logger->LogWithCode(level, code, text);
}

// With no SetupApp instance the answer is false, so the session is then handled as an install and
// the checks that an uninstall skips do run.
bool IsUninstallMode()
{
    SetupApp* app = SetupApp::Instance();
    return app != nullptr && app->IsUninstallMode();
}

// The option is silently dropped when there is no SetupApp instance or it has no option map.
// CreatePayloadSession reads "extensionsOnly" back through the same instance, so a lost option
// also turns off the step that depends on it.
void SetAppOption(const std::string& key, const std::string& value)
{
    SetupApp* app = SetupApp::Instance();
    if (app == nullptr)
        return;
    if (std::shared_ptr<SetupApp::OptionMap> options = app->GetOptions())
        (*options)[key] = value;
}

std::string MachineArch()
{
    return Is64BitSystem() ? "x64" : "x86";
}
std::string OtherArch()
{
    return Is64BitSystem() ? "x86" : "x64";
}

// A payload that only runs on the other processor family.
bool IsForOtherArch(const InstallerPayload& data)
{
    // The test works one way only: an x64 payload on a 32-bit machine is set aside, while a
    // payload that is not x64 passes on both kinds of machine.
    return data.IsX64() && !Is64BitSystem();
}

std::string RequirementLines(const ProductVersionInfo& product, bool withVersion = true)
{
    std::string text = "\n\tFamily: " + product.productFamily + "\n\tProductName: " + product.productName;
    if (withVersion)
        text += "\n\tMinVersion: " + product.version.ToString();
    return text;
}

// rows by reference: it is filled by the call that gives the result.
std::vector<std::string> Texts(SqlResult result, const char** const& rows)
{
    // The order in which arguments are evaluated is unspecified, so a rows taken by value could be
    // copied before the query in the first argument has set it. The reference is read here, after
    // both arguments are done.
    std::vector<std::string> out;
    SqlAddTexts(result, rows, out);
    return out;
}

// Compares record addresses, not velmo codes.
bool Contains(const std::vector<SessionPayload*>& list, const SessionPayload* record)
{
    return std::find(list.begin(), list.end(), record) != list.end();
}

// The install order's appender: the running "requires,satisfies" tally.
class OrderedOperationAppend : public LogPayloadSetAppend {
public:
    // Totals carry over from call to call. Records with 2 dependencies and 0 satisfied, then 1 and
    // 2, give "2,0" and then "3,2". A null record adds nothing and returns the last text, or "0,0"
    // at the start.
    std::string Append(SessionPayload* record) override
    {
        if (record == nullptr)
            return m_text;
        m_requires += static_cast<int>(record->GetDependencyRecords().size());
        m_satisfies += static_cast<int>(record->GetSatisfiedRecords().size());
        m_text = std::to_string(m_requires) + "," + std::to_string(m_satisfies);
        return m_text;
    }

private:
    int m_requires = 0;
    int m_satisfies = 0;
    std::string m_text = "0,0";
};

}  // namespace

// Returns how many payloads lie outside the supported range, both ends of which are allowed. It
// goes through them all instead of stopping at the first, so the log names each one before the
// caller gives up. Entries without data and those with an extension parent are not tested.
int InstallerSession::CheckFrameworkVersionRange()
{
    const FourPartVersion& oldest = OldestSupportedFrameworkVersion();
    const FourPartVersion& current = CurrentFrameworkVersion();
    Log(m_logger, LogLevel::Info,
        "Supported QARN version range: [" + oldest.ToString() + "," + current.ToString() + "]");
    int count = 0;
    for (const auto& [code, data] : m_sessionData.payloads) {
        if (!data || data->hasExtensionParent)
            continue;
        Log(m_logger, LogLevel::Debug,
            "Testing payload " + code + " built with QARN version " + data->proxyVersion.ToString());
        if (data->proxyVersion > current || data->proxyVersion < oldest) {
            ++count;
            LogCode(m_logger, LogLevel::Error, "DW021",
                    "Payload " + code + " of version: " + data->proxyVersion.ToString() +
                        " is not supported by this version: " + current.ToString() + " of QARN");
        }
    }
    return count;
}

// Compares the build of each session payload with the build installed under the same code, and
// counts the differences. It needs m_installedRecords, so LoadInstalledPayloads has to run first;
// with an empty map the result is 0. A payload without a "Created" entry is still compared, with
// an empty string in its place.
int InstallerSession::GetIncompatiblePayloadBuildsInstalled()
{
    Log(m_logger, LogLevel::Debug, "______ GetIncompatiblePayloadBuildsInstalled ______");
    int count = 0;
    for (const auto& [code, data] : m_sessionData.payloads) {
        auto installed = m_installedRecords.find(code);
        if (!data || installed == m_installedRecords.end() || !installed->second)
            continue;
        auto created = data->buildInfo.find("Created");
        const std::string built = created != data->buildInfo.end() ? created->second : std::string();
        if (built == installed->second->signature)
            continue;
        ++count;
        LogCode(m_logger, LogLevel::Warn, "DW022",
                "VelmoCode " + code + " with version (" + built + ") already installed with incompatible version (" +
                    installed->second->signature + ")");
    }
    return count;
}

// Fills m_installedRecords from the payload database and returns the error from opening it, or
// else the result of closing it. A code whose record can't be loaded is left out.
// CreatePayloadSession later hands out raw pointers to these records, so the entries must outlive
// the session's use of them.
int InstallerSession::LoadInstalledPayloads()
{
    PDBHandle* pdb = nullptr;
    SqlResult opened = PDBOpen(&pdb);
    if (opened != kSqlOk)
        return opened;
    const char** rows = nullptr;
    for (const std::string& code : Texts(PDBGetPayloadIDs(pdb, kPDBAnyState, &rows), rows))
        if (std::shared_ptr<InstalledPayloadRecord> record = LoadInstalledPayloadRecord(pdb, code))
            m_installedRecords[code] = record;
    return PDBClose(pdb);
}

// Takes a payload into the session for removal and then recurses into the payloads the database
// relates to it. The obsoleted flag is passed down unchanged, so everything reached from an
// upgraded payload is marked as obsoleted too.
void InstallerSession::AddPayloadWithDependents(SessionPayload* record, bool obsoleted)
{
    // A record already in m_sessionPayloads is left exactly as it is, and its relations are not
    // followed. This is also what ends the recursion, and the null test lets callers pass on a
    // failed lookup.
    if (record == nullptr || FindSessionPayload(m_sessionPayloads, record->GetCode()) == record)
        return;
    // A payload that itself upgrades one with session data is not taken in. If installed B
    // upgrades A and A is in the session, a call for B returns here with B and its relations
    // untouched. Patches skip this test.
    if (!record->IsPatch()) {
        std::vector<std::string> upgrades;
        record->GetUpgradeCodes(upgrades);
        for (const std::string& code : upgrades) {
            SessionPayload* upgraded = FindSessionPayload(m_allRecords, code);
            if (upgraded != nullptr && upgraded->GetSessionData() != nullptr)
                return;
        }
    }
    const std::string code = record->GetCode();
    // The record goes into the map before the recursion below. If A leads to B and B back to A,
    // the second call for A then stops at the first test instead of looping for ever.
    m_sessionPayloads[code] = record;
    if (record->GetSessionData() == nullptr) {
        InstallerPayload* data = FindSessionData(m_sessionData.payloads, code);
        if (data == nullptr) {
            std::unique_ptr<InstallerPayload> made;
            try {
                made = std::make_unique<InstallerPayload>(code);
            } catch (const std::exception&) {
                // Installed but with no proxy anywhere: an empty one keeps the
                // removal going; family and name then come from the database.
                auto proxy = std::make_shared<PayloadProxy::ProxyFileDataStore>();
                proxy->LoadFromString("<PayloadInfo version=\"2.0\"></PayloadInfo>");
                made = std::make_unique<InstallerPayload>(
                    code, std::make_shared<PayloadAccessor>(proxy, PayloadMediaSource()));
            }
            // The raw pointer is taken before the move. Moving the unique_ptr into m_sessionData
            // leaves the object where it is, so the pointer given to the record stays good for as
            // long as the map keeps the entry.
            data = made.get();
            m_sessionData.payloads[code] = std::move(made);
        }
        record->SetSessionData(data);
    }
    record->SetAction(2);
    record->sessionAdded = true;
    // An uninstall run leaves patchRemoval alone; only a patch leaving during another kind of run
    // is marked.
    if (record->IsPatch() && !IsUninstallMode())
        record->patchRemoval = true;
    if (obsoleted)
        record->obsoleted = true;

    // Related records are collected first and visited after the handle is closed, because each
    // level of the recursion opens the database itself. If the open fails, the record is still in
    // the session but nothing related to it follows.
    std::vector<SessionPayload*> next;
    PDBHandle* pdb = nullptr;
    if (PDBOpen(&pdb) == kSqlOk) {
        std::vector<std::string> codes;
        for (int type : {kDependencyCritical, kDependencyRequired, kDependencyRecommended}) {
            const char** rows = nullptr;
            for (std::string& c : Texts(PDBGetDependencies(pdb, code.c_str(), type, &rows), rows))
                codes.push_back(c);
        }
        // Patches and language packs are asked for with PDBGetDependents, unlike the three types
        // above, which use PDBGetDependencies. Swapping the two calls would follow the relation
        // from the wrong end.
        for (int type : {kDependencyPatch, kDependencyLangPack}) {
            const char** rows = nullptr;
            for (std::string& c : Texts(PDBGetDependents(pdb, code.c_str(), type, &rows), rows))
                codes.push_back(c);
        }
        // A code with no record gives a null here, and the same code may turn up under several
        // types. Both are harmless, as the first test of the recursive call drops them.
        for (const std::string& c : codes)
            next.push_back(FindSessionPayload(m_allRecords, c));
        PDBClose(pdb);
    }
    for (SessionPayload* other : next)
        AddPayloadWithDependents(other, obsoleted);
}

// Relies on the satisfied records, extension parents and UI children set by the dependency pass of
// CreatePayloadSession, so it has to run after that. Skipped payloads have session data but no
// entry in m_sessionPayloads, and drop out at the null test.
void InstallerSession::DetectSuiteMode()
{
    int topLevel = 0;
    for (const auto& [code, data] : m_sessionData.payloads) {
        SessionPayload* record = FindSessionPayload(m_sessionPayloads, code);
        if (record == nullptr)
            continue;
        const bool satisfiesSome = record->GetReferenceCount() > 0;
        if (record->IsExtension())
            record->SetRole(kRoleExtension);
        else if (satisfiesSome)
            record->SetRole(kRoleSatisfiesDependency);
        // This comes last, so it can replace a role set just above. Top level means no extension
        // parent, no dependency satisfied and no UI children.
        if (record->GetExtensionParent() == nullptr && !satisfiesSome && record->GetUIChildren().empty()) {
            record->SetRole(kRoleTopLevel);
            // Obsoleted and third-party payloads keep the top-level role but do not count towards
            // a suite. Two ordinary top-level payloads switch suite mode on; one ordinary and one
            // third-party give a count of 1 and do not.
            if (!record->obsoleted && !record->IsThirdParty())
                ++topLevel;
        }
    }
    if (topLevel >= 2)
        SetSuiteMode();
}

// Looks for installed payloads that share family and product name with a session payload but have
// no declared relation to it. The conflict and upgrade lists must be linked beforehand, or related
// payloads would be reported as well. CreatePayloadSession goes on whatever the result, so a
// failure shows only in the log.
int InstallerSession::VerifyPayloadIntegrity()
{
    if (IsUninstallMode())
        return 0;
    Log(m_logger, LogLevel::Debug, "______ Verifying payload integrity ______");
    Log(m_logger, LogLevel::Debug,
        "Checking for payloads having same family and product names but different velmo codes");
    bool failed = false;
    for (const auto& [code, p] : m_sessionPayloads) {
        const std::string family = p->GetFamily();
        const std::string product = p->GetProductName();
        // Each search resumes just past the last match, so all the records with this family and
        // name are seen, not just the first.
        for (auto it = FindPayloadByFamilyAndProduct(m_allRecords.begin(), m_allRecords.end(), family, product);
             it != m_allRecords.end();
             it = FindPayloadByFamilyAndProduct(std::next(it), m_allRecords.end(), family, product)) {
            SessionPayload* q = it->second;
            // Having no session data means the session does not handle q, and only such payloads
            // that are installed are of interest.
            if (q == p || q->GetSessionData() != nullptr || !q->IsInstalled())
                continue;
            // A relation declared on either side is enough. If p lists q as an upgrade, q need not
            // know about p.
            if (Contains(p->GetConflicts(), q) || Contains(q->GetConflicts(), p) || Contains(p->GetUpgrades(), q) ||
                Contains(q->GetUpgrades(), p))
                continue;
            if (m_logger != nullptr)
                m_logger->LogfWithCode(LogLevel::Warn, "DS013",
                                       "Payload %s is already installed and the session payload %s has no "
                                       "upgrade/conflict relationship with it.",
                                       q->GetDescription().c_str(), p->GetDescription().c_str());
            failed = true;
        }
    }
    if (!failed) {
        Log(m_logger, LogLevel::Debug, "______ Verifying payload integrity : Passed ______");
        return 0;
    }
    LogCode(m_logger, LogLevel::Error, "DS013", "Verifying payload integrity : Failed with code 1");
    return 1;
}

// Builds and links all the records, in an order that matters: records first, then the installed
// state, upgrades and conflicts, then dependencies, roles and the install order. It returns early
// for unsupported payload versions, or with 1 when nothing can run on this machine. Incompatible
// builds, missing parents and unsatisfied dependencies are logged but still lead to 0.
int InstallerSession::CreatePayloadSession()
{
    Log(m_logger, LogLevel::Debug, "InstallerSession.CreatePayloadSession: Checking for unsupported payloads");
    if (CheckFrameworkVersionRange() > 0) {
        LogCode(m_logger, LogLevel::Error, "DW021", "Unsupported payload versions included");
        return kExitUnsupportedPayloadVersions;
    }

    Log(m_logger, LogLevel::Debug, "______ InstallerSession.CreatePayloadSession: Checking session payloads ______");
    // Both flags start as true and take in the skipped payloads too. With no payloads at all they
    // stay true, the skipped count equals the payload count at 0, and the session ends with 1.
    bool allExtensions = true;
    bool allPatches = true;
    for (const auto& [code, data] : m_sessionData.payloads) {
        SessionPayload* record = CreateRecord(code);
        record->SetSessionData(data.get());
        allExtensions = allExtensions && record->IsExtension();
        allPatches = allPatches && record->IsPatch();
        if (IsForOtherArch(*data)) {
            m_skippedPayloads[code] = record;  // kept apart: nothing links to it
            continue;
        }
        m_allRecords[code] = record;
        m_sessionPayloads[code] = record;
    }
    // A session of extensions only is stopped when every one was skipped. Any other session needs
    // its driver payload: if the driver is x64 on a 32-bit machine, the run ends even though other
    // payloads could be installed.
    bool nothingRunnable;
    if (allExtensions) {
        SetAppOption("extensionsOnly", "1");
        nothingRunnable = m_skippedPayloads.size() == m_sessionData.payloads.size();
    } else {
        nothingRunnable = m_sessionPayloads.count(m_driverCode) == 0;
    }
    if (allPatches)
        SetAppOption("patchesOnly", "1");
    Log(m_logger, LogLevel::Info,
        "----------------- CreatePayloadSession: machine is " + MachineArch() + " ---------------");
    if (nothingRunnable) {
        LogCode(m_logger, LogLevel::Error, "DM003",
                "Can not install " + OtherArch() + " payloads on an " + MachineArch() + " machine.");
        return 1;
    }

    Log(m_logger, LogLevel::Debug, "InstallerSession.CreatePayloadSession: Load PDB");
    // The result is not looked at. If the database can't be opened, no installed payloads are
    // added and the session carries on with what the media hold.
    LoadInstalledPayloads();

    Log(m_logger, LogLevel::Debug,
        "______ InstallerSession.CreatePayloadSession: Checking incompatible payloads ______");
    if (GetIncompatiblePayloadBuildsInstalled() > 0)
        LogCode(m_logger, LogLevel::Warn, "DW022", "Incompatible payloads already installed");

    Log(m_logger, LogLevel::Debug,
        "______ InstallerSession.CreatePayloadSession: Checking already installed payloads ______");
    for (const auto& [code, installed] : m_installedRecords) {
        Log(m_logger, LogLevel::Debug, code + " " + installed->product.productName);
        SessionPayload* record = FindSessionPayload(m_sessionPayloads, code);
        if (record == nullptr)
            record = FindSessionPayload(m_allRecords, code);
        // An installed payload the session does not carry gets a record in m_allRecords alone,
        // without session data. Later steps use that missing data to tell it from the session's
        // own payloads.
        if (record == nullptr) {
            record = CreateRecord(code);
            m_allRecords[code] = record;
        }
        record->SetPDBData(installed.get());
        if (InstallerPayload* data = record->GetSessionData())
            data->installTime = installed->installTime;
    }

    // Upgrades the payload database knows of.
    PDBHandle* pdb = nullptr;
    if (PDBOpen(&pdb) == kSqlOk) {
        std::map<std::string, std::string> upgraded;
        if (PDBGetUpgradedPayloads(pdb, upgraded) == kSqlOk) {
            for (const auto& [code, record] : m_sessionPayloads) {
                SessionPayload* upgrader =
                    FindSessionPayload(m_allRecords, PMMUtilities::FollowUpgradeChain(upgraded, code));
                // A record must not become its own upgrader, which the lookup could give when the
                // code found is the one it started from.
                if (upgrader != nullptr && upgrader != record)
                    record->SetUpgradedBy(upgrader);
            }
        }
        for (const auto& [code, record] : m_sessionPayloads) {
            const char** rows = nullptr;
            for (const std::string& c : Texts(PDBGetDependents(pdb, code.c_str(), kDependencyUpgrades, &rows), rows)) {
                SessionPayload* upgrader = FindSessionPayload(m_allRecords, c);
                if (upgrader != nullptr && upgrader != record)
                    record->SetUpgradedBy(upgrader);
            }
        }
        PDBClose(pdb);
    }

    if (SetupApp* app = SetupApp::Instance(); app != nullptr && app->GetOption("extensionsOnly") == "1") {
        // Works on a copy of the list, so records added to m_sessionPayloads in the loop are not
        // treated as upgraders in their turn.
        std::vector<SessionPayload*> current;
        CollectPayloads(m_sessionPayloads, current);
        for (SessionPayload* upgrader : current) {
            std::vector<std::string> codes;
            upgrader->GetUpgradeCodes(codes);
            for (const std::string& code : codes) {
                // An update the media carry next to the one that replaces it is
                // obsoleted as well: the queue then removes it when it is
                // installed and leaves it alone when it is not.
                SessionPayload* record = FindSessionPayload(m_sessionPayloads, code);
                if (record == nullptr) {
                    // The upgrader is stamped with the current time and the payload it replaces
                    // gets 0 further down, so by install time the upgrader is the later of the
                    // two.
                    if (InstallerPayload* own = upgrader->GetSessionData())
                        own->installTime = static_cast<std::int32_t>(std::time(nullptr));
                    InstallerPayload* data = FindSessionData(m_sessionData.payloads, code);
                    // Without session data the payload is not on the media. If it is installed, it
                    // is left to the upgrade loop further down, which takes it in through
                    // AddPayloadWithDependents.
                    if (data == nullptr)
                        continue;
                    record = FindSessionPayload(m_allRecords, code);
                    if (record == nullptr) {
                        record = CreateRecord(code);
                        record->SetSessionData(data);
                        m_allRecords[code] = record;
                    }
                    data->installTime = 0;
                    m_sessionPayloads[code] = record;
                }
                record->SetAction(2);
                record->obsoleted = true;
            }
        }
    }

    // Conflicts both ways.
    for (const auto& [code, record] : m_allRecords) {
        std::vector<std::string> codes;
        record->GetConflictCodes(codes);
        for (const std::string& c : codes) {
            SessionPayload* other = FindSessionPayload(m_allRecords, c);
            if (other == nullptr || other == record)
                continue;
            // One side naming the other is enough to link both. When A and B name each other, A's
            // turn makes both links, and these tests keep B's turn from adding them again.
            if (!Contains(record->GetConflicts(), other))
                record->AddConflict(other);
            if (!Contains(other->GetConflicts(), record))
                other->AddConflict(record);
        }
    }

    // Upgrades, and the installed payloads that leave with them.
    const bool uninstall = IsUninstallMode();
    std::vector<SessionPayload*> all;
    CollectPayloads(m_allRecords, all);
    for (SessionPayload* record : all) {
        std::vector<std::string> codes;
        record->GetUpgradeCodes(codes);
        for (const std::string& c : codes) {
            SessionPayload* other = FindSessionPayload(m_allRecords, c);
            if (other == nullptr || other == record)
                continue;
            if (!Contains(record->GetUpgrades(), other))
                record->AddUpgrade(other);
            if (!Contains(other->GetUpgradedByList(), record))
                other->AddUpgradedBy(record);
            // Links are made for every known upgrade, but only an upgrader with session data makes
            // the old payload leave. A payload taken in this way gains session data itself, so if
            // its own turn is still to come, the payloads it upgrades are taken in too.
            if (record->GetSessionData() != nullptr)
                AddPayloadWithDependents(other, true);
        }
        if (InstalledPayloadRecord* installed = record->GetPDBData()) {
            // When one of its patches is in the session, the installed payload is brought in as
            // well, without being marked as obsoleted.
            for (const std::string& c : installed->patchCodes)
                if (m_sessionPayloads.count(c) != 0)
                    AddPayloadWithDependents(record, false);
            // AddPayloadWithDependents returns at once for a payload already in the session and so
            // never reaches its language packs. They are looked up here instead, so that they are
            // uninstalled with it.
            if (uninstall && record->GetSessionData() != nullptr) {
                PDBHandle* langs = nullptr;
                std::vector<std::string> packs;
                if (PDBOpen(&langs) == kSqlOk) {
                    const char** rows = nullptr;
                    packs = Texts(PDBGetDependents(langs, record->GetCode().c_str(), kDependencyLangPack, &rows), rows);
                    PDBClose(langs);
                }
                for (const std::string& c : packs)
                    AddPayloadWithDependents(FindSessionPayload(m_allRecords, c), false);
            }
        }
    }

    Log(m_logger, LogLevel::Info, "______ Verify Dependency Subscribers ______");
    int unsatisfied = 0;
    int criticalArch = 0;
    // The header has no increment because the pass may delete the current record. Each path
    // through the body moves the iterator on exactly once.
    for (auto it = m_allRecords.begin(); it != m_allRecords.end();) {
        SessionPayload* p = it->second;
        InstallerPayload* pData = p->GetSessionData();
        if (p->IsExtension() && pData != nullptr && pData->extensionParent) {
            const RelationshipEntry& parentRelation = *pData->extensionParent;
            SessionPayload* parent = parentRelation.payloadCode.empty()
                                         ? nullptr
                                         : FindSessionPayload(m_allRecords, parentRelation.payloadCode);
            // The parent is sought in three steps: by exact code above, then among the session's
            // payloads that satisfy the relation, and last among all records, which brings in
            // installed ones. Skipped payloads are passed over in the second step.
            if (parent == nullptr) {
                RelationshipRecord wanted;
                wanted.product = parentRelation.product;
                wanted.type = parentRelation.type;
                wanted.payloadCode = parentRelation.payloadCode;
                for (const auto& [code, data] : m_sessionData.payloads) {
                    if (m_skippedPayloads.count(code) != 0)
                        continue;
                    SessionPayload* candidate = FindSessionPayload(m_sessionPayloads, code);
                    // A payload can have session data but no session record. It then gets a
                    // temporary one so that Satisfies can be asked; the record is kept in
                    // m_allRecords if it matches and deleted if not.
                    const bool fresh = candidate == nullptr;
                    if (fresh) {
                        candidate = CreateRecord(code);
                        candidate->SetSessionData(data.get());
                    }
                    if (candidate != p && (candidate->Satisfies(wanted) || code == parentRelation.payloadCode)) {
                        parent = candidate;
                        if (fresh)
                            m_allRecords.emplace(code, candidate);
                        break;
                    }
                    if (fresh)
                        DeleteRecord(candidate);
                }
                if (parent == nullptr)
                    parent = FindPayloadForRelationship(m_allRecords, wanted);
                // The search over all records may return the extension itself, which can't be its
                // own parent.
                if (parent == p)
                    parent = nullptr;
            }
            if (parent == nullptr) {
                LogCode(
                    m_logger, LogLevel::Error, "DW023",
                    "The extension payload: " + p->GetProductName() + "  " + p->GetCode() +
                        " requires a parent with following specification:" + RequirementLines(parentRelation.product) +
                        "\n\tThis parent relationship is not satisfied, because this payload is not present in this "
                        "session.\n\tThis payload will be ignored in this session.");
                // DeleteRecord unlinks it from every other record first, so nothing
                // is left pointing at it.
                it = std::next(it);
                // p must not be used after this. The continue also leaves its UI parent and
                // dependencies unchecked, so an ignored extension adds nothing to the unsatisfied
                // count.
                DeleteRecord(p);
                continue;
            }
            p->SetExtensionParent(parent);
        }
        // The UI parent is matched on product details alone, as there is no code to look up.
        // Unlike a missing extension parent, a missing UI parent costs only a warning: the
        // relation is dropped and the payload stays.
        if (pData != nullptr && pData->uiParent) {
            RelationshipRecord wanted;
            wanted.product = *pData->uiParent;
            SessionPayload* parent = nullptr;
            for (const auto& [code, data] : m_sessionData.payloads) {
                // Neither the driver nor the payload itself may serve as the UI parent, and
                // skipped payloads are not considered.
                if (m_skippedPayloads.count(code) != 0 || code == m_driverCode || code == p->GetCode())
                    continue;
                SessionPayload* candidate = FindSessionPayload(m_sessionPayloads, code);
                const bool fresh = candidate == nullptr;
                if (fresh) {
                    candidate = CreateRecord(code);
                    candidate->SetSessionData(data.get());
                }
                if (candidate->Satisfies(wanted)) {
                    parent = candidate;
                    if (fresh)
                        m_allRecords.emplace(code, candidate);
                    break;
                }
                if (fresh)
                    DeleteRecord(candidate);
            }
            if (parent != nullptr) {
                p->SetUIParent(parent);
                parent->AddUIChild(p);
                Log(m_logger, LogLevel::Debug,
                    "The payload: " + p->GetProductName() + " has been added to the UIChild list of " +
                        parent->GetProductName());
            } else {
                LogCode(
                    m_logger, LogLevel::Warn, "DW024",
                    "The payload: " + p->GetProductName() + "  " + p->GetCode() +
                        " requires a UI parent with following specification:" +
                        RequirementLines(wanted.product, false) +
                        "\n\tThis parent relationship is not satisfied, because this payload is not present in this "
                        "session.");
                pData->DropUIParent();
            }
        }
        for (RelationshipRecord* d : p->GetDependencyRecords()) {
            bool found = false;
            // The loop does not stop at the first match: each session payload that satisfies the
            // dependency is given the record, which DetectSuiteMode and the operation order dump
            // build on.
            for (const auto& [code, candidate] : m_sessionPayloads) {
                if (!candidate->Satisfies(*d))
                    continue;
                candidate->AddSatisfiedRecord(d);
                found = true;
            }
            if (found)
                continue;
            // A dependency that only skipped payloads could meet is reported as a processor
            // mismatch and kept out of the unsatisfied count. Each match is logged, so a critical
            // dependency met by two skipped payloads adds 2 to criticalArch and 0 to unsatisfied.
            bool bySkipped = false;
            for (const auto& [code, skipped] : m_skippedPayloads) {
                if (!skipped->Satisfies(*d))
                    continue;
                bySkipped = true;
                const std::string head = "The payload with VelmoCode:  " + p->GetCode();
                const std::string tail = "\n\tThis dependency is not satisfied, because this payload is " +
                                         OtherArch() + " and is not supported on this machine.";
                if (d->type == kDependencyRecommended) {
                    LogCode(m_logger, LogLevel::Warn, "DW025",
                            head + " has recommended dependency on:" + RequirementLines(d->product) + tail +
                                "\n\tRemoving this payload from the dependency list.");
                } else if (d->type == kDependencyRequired) {
                    LogCode(m_logger, LogLevel::Error, "DW025",
                            head + " has required dependency on:" + RequirementLines(d->product) + tail +
                                "\n\tRemoving this dependency from list. Product may function improperly.");
                } else {
                    LogCode(m_logger, LogLevel::Error, "DW025",
                            head + " has critical dependency on: " + RequirementLines(d->product) + tail);
                    ++criticalArch;
                }
            }
            if (bySkipped)
                continue;
            // Counts dependencies, not payloads: one payload with three unmet dependencies adds 3.
            ++unsatisfied;
            LogCode(m_logger, LogLevel::Error, "DW026",
                    "Unable to find a payload that satisfies " + p->GetCode() +
                        " dependency on:" + RequirementLines(d->product));
        }
        ++it;
    }
    if (criticalArch > 0 && m_logger != nullptr)
        m_logger->LogfWithCode(LogLevel::Error, "DW025",
                               "Some of the critical dependencies are %s payloads, which are not supported on this "
                               "machine %s.",
                               OtherArch().c_str(), MachineArch().c_str());
    if (unsatisfied > 0)
        LogCode(m_logger, LogLevel::Error, "DW027", "Session has dependencies that cannot be satisfied");

    // Both calls need the finished links, and the ordering after them needs the final
    // m_sessionPayloads, including the payloads added for removal.
    DetectSuiteMode();
    VerifyPayloadIntegrity();

    OrderPayloads(m_sessionPayloads, m_installOrder, false);
    Log(m_logger, LogLevel::Debug,
        "Operation order summary:\nWhen distributing payloads across media, the following order must be preserved, "
        "except that\nadjacent payloads with the same mediaGroup can be re-ordered across media boundaries without "
        "introducing\nextraneous media swaps for the user.");
    // The appender keeps running totals, so each dump needs a fresh one. The figures beside a
    // payload cover it and those before it in the install order.
    OrderedOperationAppend appender;
    DumpPayloadSet(m_logger, "Operation order for all session payloads: mediaGroup (requires,satisfies)",
                   m_installOrder, &appender, false);
    return 0;
}
