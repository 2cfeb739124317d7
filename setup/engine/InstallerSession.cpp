/*
 * Keeps the one session object of the process and answers questions about its payloads: which
 * record matches a code or a product, which dependencies stay unmet, which languages apply.
 * Construction reads the application's payload session into the data table, so that payload
 * session must exist before the first GetInstallerSession call. SessionPayload records are created
 * into the owning map and appear in the other maps and the install order as plain pointers, so a
 * record is deleted through DeleteRecord, which clears those pointers first. Lookups read these
 * shared maps, and the two language lists are computed on first use and then kept.
 */
#include "setup/engine/InstallerSession.h"

#include <algorithm>
#include <stdexcept>

#include "setup/engine/PayloadOrdering.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SessionHelpers.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PCD.h"
#include "setup/model/PDB.h"
#include "setup/platform/Conversions.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"

namespace {

std::unique_ptr<InstallerSession>& SessionSlot()
{
    static std::unique_ptr<InstallerSession> session;
    return session;
}

}  // namespace

InstallerSession* GetInstallerSession()
{
    std::unique_ptr<InstallerSession>& slot = SessionSlot();
    // The slot is filled only after the constructor has returned. While a session is being built,
    // FindInstallerSession still answers null, and a constructor that throws leaves the slot
    // empty.
    if (!slot)
        slot = std::make_unique<InstallerSession>();
    return slot.get();
}

InstallerSession* FindInstallerSession()
{
    return SessionSlot().get();
}

void EndInstallerSession()
{
    // reset() empties the slot before it runs the destructor, so code called during the teardown
    // finds no session through FindInstallerSession.
    SessionSlot().reset();
}

// --- the session data table ------------------------------------------------------

SessionDataTable SessionDataTable::InitializePayloadSession()
{
    SetupApp* app = SetupApp::Instance();
    // A missing application and an application without a payload session both end as a null
    // pointer here and so share the one exception below.
    std::shared_ptr<PayloadSessionManager> payloads = app != nullptr ? app->GetSession() : nullptr;
    if (!payloads)
        throw std::runtime_error("Cannot initialize payload session");
    SessionDataTable table;
    table.driverCode = payloads->GetDriverCode();
    // The table owns the InstallerPayload objects through unique_ptr. A code listed twice keeps
    // one entry, the later object replacing the earlier.
    for (const std::string& code : payloads->GetPayloadCodes(false))
        table.payloads[code] = std::make_unique<InstallerPayload>(code, payloads->GetPayload(code));
    return table;
}

// --- construction ---------------------------------------------------------------

InstallerSession::InstallerSession() : m_sessionData(SessionDataTable::InitializePayloadSession())
{
    // The data table was built in the initializer list, so a failure there leaves the constructor
    // before the logger and the properties are touched.
    m_logger = LogFactory::GetLogger(LogFactory::GetInstanceList(), "Velmo Setup Error");
    if (SetupApp* app = SetupApp::Instance())
        app->BuildSessionProperties(m_properties);
    m_driverCode = m_sessionData.driverCode;
}

InstallerSession::~InstallerSession()
{
    // Views first, then the records, then the data they point to.
    m_installOrder.clear();
    m_skippedPayloads.clear();
    m_sessionPayloads.clear();
    m_allRecords.clear();
    // Destroys the SessionPayload objects while the installed records and the session data table
    // still exist; the table is a member and goes only after this body has ended.
    m_ownedRecords.clear();
    m_installedRecords.clear();
}

// --- records ----------------------------------------------------------------------

SessionPayload* InstallerSession::CreateRecord(const std::string& code)
{
    auto record = std::make_unique<SessionPayload>(code, m_logger);
    // The raw pointer is taken before the move because it is also the map key; after the move
    // `record` is empty.
    SessionPayload* pointer = record.get();
    m_ownedRecords.emplace(pointer, std::move(record));
    return pointer;
}

// Removes a record in an order that leaves no pointer to it behind: links held by other records
// first, then map entries, then the install order, and the object itself last. The `owned`
// iterator stays valid throughout because nothing before the final erase changes m_ownedRecords.
// The entry in m_installedRecords is not touched.
void InstallerSession::DeleteRecord(SessionPayload* record)
{
    auto owned = m_ownedRecords.find(record);
    if (owned == m_ownedRecords.end())
        return;
    for (auto& [pointer, other] : m_ownedRecords)
        other->Unlink(record);
    // Entries are matched by pointer, not by code, so a record filed under several keys or in
    // several of the maps loses every entry.
    for (SessionPayloadMap* map : {&m_allRecords, &m_sessionPayloads, &m_skippedPayloads})
        for (auto it = map->begin(); it != map->end();)
            it = it->second == record ? map->erase(it) : std::next(it);
    m_installOrder.erase(std::remove(m_installOrder.begin(), m_installOrder.end(), record), m_installOrder.end());
    m_ownedRecords.erase(owned);
}

// Lets a caller erase while walking a map: continue from the returned iterator and do not
// increment it. Any iterator the caller held to the erased entry is invalid afterwards.
SessionPayloadMap::iterator InstallerSession::ErasePayloadEntry(SessionPayloadMap& map, const std::string& code,
                                                                bool deleteRecord)
{
    auto found = map.find(code);
    // For an absent code this is the first greater key. With keys A and C, asking for B returns
    // the position of C.
    if (found == map.end())
        return map.lower_bound(code);
    SessionPayload* record = found->second;
    auto next = map.erase(found);
    if (deleteRecord && record != nullptr) {
        // Deleting takes the record out of the session's maps; keep our place
        // by key in case `map` is one of them.
        const std::string nextCode = next != map.end() ? next->first : std::string();
        // The end is remembered separately because it has no key to search for again.
        const bool atEnd = next == map.end();
        DeleteRecord(record);
        // The search also copes with the next entry vanishing in the deletion. If A and B both
        // hold the record and C another, erasing A makes nextCode B, DeleteRecord removes B too,
        // and lower_bound gives C.
        next = atEnd ? map.end() : map.lower_bound(nextCode);
    }
    return next;
}

// --- lookups ------------------------------------------------------------------------

SessionPayload* FindSessionPayload(const SessionPayloadMap& map, const std::string& code)
{
    // Null means either that the code is absent or that its entry holds a null record; callers
    // cannot tell the two apart.
    auto found = map.find(code);
    return found != map.end() ? found->second : nullptr;
}

InstallerPayload* FindSessionData(const SessionDataMap& map, const std::string& code)
{
    auto found = map.find(code);
    return found != map.end() ? found->second.get() : nullptr;
}

// Returns the first match in code order, or `to`. As the range is given by iterators, a caller can
// resume after an earlier match. Null records are passed over.
SessionPayloadMap::const_iterator FindPayloadByFamilyAndProduct(SessionPayloadMap::const_iterator from,
                                                                SessionPayloadMap::const_iterator to,
                                                                const std::string& family,
                                                                const std::string& productName)
{
    for (; from != to; ++from)
        if (from->second != nullptr && from->second->GetFamily() == family &&
            from->second->GetProductName() == productName)
            return from;
    return to;
}

int CollectPayloads(const SessionPayloadMap& map, std::vector<SessionPayload*>& out)
{
    out.clear();
    for (const auto& [code, record] : map)
        if (record != nullptr)
            out.push_back(record);
    return static_cast<int>(out.size());
}

SessionPayload* InstallerSession::GetDriverPayload() const
{
    // Looks among the payloads taking part in the run, so the driver has session data yet no
    // record here when it is not in that map.
    return FindSessionPayload(m_sessionPayloads, m_driverCode);
}

InstallerPayload* InstallerSession::GetDriverSessionData() const
{
    return FindSessionData(m_sessionData.payloads, m_driverCode);
}

bool InstallerSession::IsDriverPayloadInstalled() const
{
    SessionPayload* driver = GetDriverPayload();
    return driver != nullptr && driver->GetPDBData() != nullptr;
}

SessionPayload* InstallerSession::FindPayloadByProduct(const std::string& family, const std::string& productName) const
{
    auto found = FindPayloadByFamilyAndProduct(m_allRecords.begin(), m_allRecords.end(), family, productName);
    return found != m_allRecords.end() ? found->second : nullptr;
}

SessionPayload* InstallerSession::FindPayloadForRelationship(const SessionPayloadMap& map,
                                                             const RelationshipRecord& relation) const
{
    // An exact code wins. Family and product name are tried only after that, and when several
    // records share them the lowest code is taken.
    if (SessionPayload* byCode = FindSessionPayload(map, relation.payloadCode))
        return byCode;
    auto found = FindPayloadByFamilyAndProduct(map.begin(), map.end(), relation.product.productFamily,
                                               relation.product.productName);
    return found != map.end() ? found->second : nullptr;
}

// An unknown code comes back unchanged. A known one yields the code of the record linked as its
// upgrader, and without such a link the latestCode of its install state.
std::string InstallerSession::GetUpgraderCode(const std::string& code) const
{
    SessionPayload* record = FindSessionPayload(m_allRecords, code);
    if (record == nullptr)
        return code;
    if (record->GetUpgradedBy() != nullptr)
        return record->GetUpgradedBy()->GetCode();
    return record->GetInstallStateRecord().latestCode;
}

void InstallerSession::SetSuiteMode()
{
    m_logger->Log(LogLevel::Debug, "Installer running in Suite mode");
    m_suiteMode = true;
}

bool InstallerSession::GetProperty(const std::string& key, std::string& value) const
{
    return LookupValue(m_properties, key, value);
}

void InstallerSession::ExpandTokens(std::string& text, bool flag) const
{
    ExpandPropertyTokens(m_properties, text, flag);
}

void InstallerSession::OrderPayloads(const SessionPayloadMap& map, std::vector<SessionPayload*>& out,
                                     bool reverse) const
{
    // Collecting first drops null entries, so the ordering works on real records only.
    std::vector<SessionPayload*> records;
    CollectPayloads(map, records);
    OrderPayloadList(records, out, reverse);
}

// --- services -----------------------------------------------------------------------

int InstallerSession::GetUnsatisfiedDependencies(std::vector<RelationshipRecord*>& out, int installerMode)
{
    // The pointers put into `out` belong to the payloads' own dependency records and are valid
    // only as long as those are. A dependency shared by two payloads is listed once for each.
    out.clear();
    for (const auto& [code, payload] : m_sessionPayloads) {
        if (payload == nullptr || payload->GetResultingInstallState() != 2)
            continue;
        for (RelationshipRecord* record : payload->GetDependencyRecords()) {
            if (record->type == kDependencyRecommended)
                continue;
            bool satisfied = false;
            for (const SessionPayload* candidate : record->candidates) {
                const int state = candidate->GetResultingInstallState();
                const PayloadInstallStateRecord& installState = candidate->GetInstallStateRecord();
                // One candidate is enough. It counts when it ends in state 2, or, in installer
                // mode 2 only, when its state is 0 and it is neither recorded nor installed. A
                // candidate in state 0 that is still recorded therefore does not count.
                if (state == 2 ||
                    (installerMode == 2 && state == 0 && !installState.recorded && !installState.installed)) {
                    satisfied = true;
                    break;
                }
            }
            // Skipped payloads are asked only when no candidate fitted, and the loop stops at the
            // first that satisfies the record. A dependency without candidates gets its chance
            // here as well.
            for (auto skipped = m_skippedPayloads.begin(); !satisfied && skipped != m_skippedPayloads.end(); ++skipped)
                satisfied = skipped->second != nullptr && skipped->second->Satisfies(*record);
            if (!satisfied)
                out.push_back(record);
        }
    }
    return static_cast<int>(out.size());
}

unsigned InstallerSession::CountDependents(PDBHandle* pdb, const std::string& code)
{
    if (SessionPayload* record = FindSessionPayload(m_sessionPayloads, code))
        return record->CountDependents(pdb);
    // The temporary lives on the stack and enters none of the session's maps, so counting leaves
    // the session unchanged.
    SessionPayload temporary(code, m_logger);
    return temporary.CountDependents(pdb);
}

PMMUtilities::DependentsCounter SessionDependentsCounter()
{
    // The session is looked up at each call instead of being captured, so the counter may outlive
    // it. After EndInstallerSession it falls back to a temporary record without a logger.
    return [](PDBHandle* pdb, const std::string& code) -> unsigned {
        if (InstallerSession* session = FindInstallerSession())
            return session->CountDependents(pdb, code);
        SessionPayload temporary(code, nullptr);
        return temporary.CountDependents(pdb);
    };
}

int InstallerSession::CopyInstalledLanguagesToConfigDB(const std::string& code, PCDHandle* pcd, PDBHandle* pdb)
{
    // `handle` and `reader` are the databases in use, whoever opened them. `pcd` and `own` tell
    // which were opened here, and just those are closed below.
    PCDHandle* handle = pcd;
    if (handle == nullptr) {
        PCDOpen(&handle);
        if (handle == nullptr)
            return kSqlOk;  // nothing to copy into
    }
    int written = kSqlOk;
    PDBHandle* own = nullptr;
    PDBHandle* reader = pdb;
    if (reader == nullptr && PDBOpen(&own) == kSqlOk)
        reader = own;
    if (reader != nullptr) {
        // Only a value actually read is copied: a database that cannot be read
        // must not wipe the languages recorded for the payload.
        const char* languages = nullptr;
        if (PDBGetPayloadValue(reader, code.c_str(), kPDBPayloadDomain, "installedLanguages", &languages) == kSqlOk)
            written =
                PCDSetDomainValue(handle, 1, code.c_str(), "installedLanguages", languages != nullptr ? languages : "");
    }
    // Closed only after the write, which still uses the text read through this handle.
    if (own != nullptr)
        PDBClose(own);
    // A handle passed in stays open for its owner. For our own, a write error takes precedence,
    // and the result of the close is reported only when the write succeeded.
    if (pcd == nullptr) {
        const int closed = PCDClose(handle);  // commits
        if (written == kSqlOk)
            written = closed;
    }
    return written;
}

bool InstallerSession::IsPayloadMediaPathValid(const SessionPayload& record) const
{
    PathCheckResult check;
    // GetMediaPath may throw for a path that cannot be resolved; that counts as an invalid path
    // and does not reach the caller.
    try {
        if (!CheckInstallPath(record.GetMediaPath(false).GetString(), check))
            return false;
    } catch (const std::exception&) {
        return false;  // no volume holds it
    }
    return check.usable && check.exists;
}

// --- languages ------------------------------------------------------------------------

void AddPayloadLanguages(const SessionPayload& record, std::set<std::string>& out)
{
    const InstallerPayload* data = record.GetSessionData();
    if (data != nullptr && !data->languageIndependent)
        out.insert(data->languages.begin(), data->languages.end());
}

// Tries three sources in turn, each only when the ones before gave nothing: the setup data's
// language list, the session's top-level payloads, the built-in default list. The result is kept
// for the life of the session, so payloads added later do not change it.
const std::set<std::string>& InstallerSession::GetSupportedLanguages()
{
    if (m_supportedLanguages)
        return *m_supportedLanguages;
    m_supportedLanguages = std::make_unique<std::set<std::string>>();
    std::set<std::string>& languages = *m_supportedLanguages;

    SetupApp* app = SetupApp::Instance();
    std::shared_ptr<PayloadSessionManager> payloads = app != nullptr ? app->GetSession() : nullptr;
    std::shared_ptr<ConfigurationData::ConfigurationDataStore> setupData;
    if (payloads && payloads->GetSetupData(setupData) && setupData) {
        std::vector<std::string> listed;
        setupData->GetLanguageList().GetValues(listed);
        languages.insert(listed.begin(), listed.end());
    }
    if (languages.empty()) {
        for (const auto& [code, payload] : m_sessionPayloads) {
            if (payload == nullptr || payload->GetRole() != kRoleTopLevel)
                continue;
            // Language packs hang below a top-level payload as extension children, so their
            // languages are gathered together with the parent's own.
            for (const SessionPayload* child : payload->GetExtensionChildren())
                if (child->IsLanguagePack())
                    AddPayloadLanguages(*child, languages);
            AddPayloadLanguages(*payload, languages);
        }
    }
    if (languages.empty()) {
        m_logger->Log(LogLevel::Debug, "No language list from payloads");
        m_logger->Log(LogLevel::Debug, "Adding the static total overall list");
        GetDefaultLanguageList(languages);
    }
    std::string joined;
    for (const std::string& language : languages)
        joined += (joined.empty() ? "" : ", ") + language;
    m_logger->Log(LogLevel::Debug, "Supported languages: " + joined);
    return languages;
}

// Lists the languages of installed language packs, in payload code order; a language offered by
// two packs appears twice. The list is built once, so a pack installed later in the run is not
// added.
const std::vector<std::string>& InstallerSession::GetLanguagePackLanguages()
{
    if (!m_languagePackLanguages) {
        m_languagePackLanguages = std::make_unique<std::vector<std::string>>();
        for (const auto& [code, data] : m_sessionData.payloads) {
            // The pack is recognised by the type of its extension parent relationship in the
            // session data, whereas whether it is installed comes from its record, which may be
            // missing.
            if (!data || !data->hasExtensionParent || !data->extensionParent ||
                data->extensionParent->type != kDependencyLangPack)
                continue;
            SessionPayload* record = FindSessionPayload(m_allRecords, code);
            if (record == nullptr || !record->IsInstalled())
                continue;
            m_languagePackLanguages->insert(m_languagePackLanguages->end(), data->languages.begin(),
                                            data->languages.end());
        }
    }
    // The fallback copy is stored in the same member, so later calls return it and do not look at
    // the packs again.
    if (m_languagePackLanguages->empty()) {
        const std::set<std::string>& supported = GetSupportedLanguages();
        m_languagePackLanguages->assign(supported.begin(), supported.end());
    }
    return *m_languagePackLanguages;
}

// Answers with the payload's own recorded languages when there are any. The set removes
// duplicates, so the count returned may be smaller than the number of entries in the source list.
int InstallerSession::GetPayloadLanguages(const std::string& code, std::set<std::string>& out)
{
    out.clear();
    if (SessionPayload* record = FindSessionPayload(m_sessionPayloads, code)) {
        std::vector<std::string> parts;
        SplitString(parts, record->GetInstalledLanguages(), ",");
        for (const std::string& part : parts)
            if (!part.empty())
                out.insert(part);
    }
    // Reached for a code outside the session payloads as well as for a payload with no recorded
    // language, so the result does not prove that the payload itself has these languages.
    if (out.empty()) {
        const std::vector<std::string>& packs = GetLanguagePackLanguages();
        out.insert(packs.begin(), packs.end());
    }
    return static_cast<int>(out.size());
}
