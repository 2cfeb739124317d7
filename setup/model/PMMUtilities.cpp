/*
 * Carries out install, repair and remove requests against the payload database and answers
 * questions about which payload has upgraded which. A request enters through
 * ApplyPackageManagementData, which clears the result, checks the handle and passes it to
 * ApplyInstall or ApplyRemove; WritePayloadInstall does the install writes on their own. Writes
 * run inside a RequestScope, so a path that returns before Keep leaves none of its changes behind,
 * while committing is left to the caller. The upgrade queries read (original, upgraded) pairs and
 * walk them from older to newer codes, and the install path uses them to find the payloads it
 * replaces.
 */
#include "setup/model/PMMUtilities.h"

#include <new>

#include "setup/model/PayloadVersions.h"

// Runs before each request because the sets are added to, not replaced: without it, blocking
// payloads of an earlier request would mix with those of the next.
void PackageManagementResult::Clear()
{
    resultCode = 0;
    blockingPayloads.clear();
    furtherCodes1.clear();
    furtherCodes2.clear();
    removedCode.clear();
}

namespace PMMUtilities {

namespace {

// An empty text goes to the database functions as "no value".
const char* TextOrNull(const std::string& text)
{
    // The pointer belongs to the given text and is valid only while that text lives unchanged, so
    // a temporary may be passed only within the same full expression.
    return text.empty() ? nullptr : text.c_str();
}

// Makes one request all or nothing (see SqlWriteScope).
class RequestScope : public SqlWriteScope {
public:
    // The base is built before ready_, so readiness is asked for separately in each initialiser.
    // The test in the first keeps a handle that is not ready from being dereferenced.
    RequestScope(PDBHandle* handle, const char* savepoint)
        : SqlWriteScope(SqlHandleReady(handle) == kSqlOk ? handle->db.get() : nullptr, savepoint),
          ready_(SqlHandleReady(handle))
    {
    }
    // The handle's own failure comes first, so the caller sees why the handle was unusable and not
    // what the base reports for a null database.
    SqlResult Status() const { return ready_ != kSqlOk ? ready_ : SqlWriteScope::Status(); }

private:
    SqlResult ready_;
};

SqlResult UpgradingPayloads(PDBHandle* handle, const std::string& code, std::set<std::string>& out)
{
    const char** rows = nullptr;
    return SqlAddTexts(PDBGetDependents(handle, code.c_str(), kDependencyUpgrades, &rows), rows, out);
}

// kSqlOk with installed set when the row reads with state 2.
SqlResult IsInstalled(PDBHandle* handle, const std::string& code, bool& installed)
{
    int state = 0;
    SqlResult r = PDBGetInstallState(handle, code.c_str(), &state);
    installed = r == kSqlOk && state == kPDBInstalled;
    // A payload without a row is simply not installed, so it is no failure; other codes pass
    // through with installed left false.
    return r == kSqlNotFound ? kSqlOk : r;
}

// Writes the payload's row, values and relationships, marks it installed and then drops the rows
// it supersedes. A payload already in state 2 skips the row writes and goes straight to the state
// update. From ApplyInstall this scope lies inside "pmm_apply", so the caller can still undo it
// after Keep.
SqlResult WriteInstall(PDBHandle* handle, const PackageManagementData& request)
{
    RequestScope scope(handle, "pmm_write");
    if (scope.Status() != kSqlOk)
        return scope.Status();
    const char* code = request.payloadCode.c_str();

    PDBPayloadRow row;
    SqlResult r = PDBGetPayload(handle, code, &row);
    if (r != kSqlOk && r != kSqlNotFound)
        return r;
    const bool installed = r == kSqlOk && row.installState == kPDBInstalled;

    std::set<std::string> superseded;
    if (!installed) {
        // Has to be worked out before the writes. The change to installed records the upgrades it
        // completes, and from then on the old codes are no longer their own latest and would not
        // be found.
        if (!GetSupersededPayloads(handle, request, superseded))
            return kSqlFailed;

        // The arrays borrow the texts of the request's sets, which stay unchanged during the call.
        // The closing nullptr marks the end, also for an empty set.
        std::vector<const char*> conflicts, upgrades;
        for (const auto& c : request.conflicts)
            conflicts.push_back(c.c_str());
        conflicts.push_back(nullptr);
        for (const auto& u : request.upgrades)
            upgrades.push_back(u.c_str());
        upgrades.push_back(nullptr);
        r = PDBAddPayload(handle, code, TextOrNull(request.productFamily), TextOrNull(request.productName),
                          TextOrNull(request.version), TextOrNull(request.signature), conflicts.data(),
                          upgrades.data());
        if (r != kSqlOk)
            return r;
        for (const auto& [key, value] : request.values) {
            // An empty value arrives as null, which deletes the key's row instead of storing an
            // empty text.
            r = PDBSetPayloadValue(handle, code, kPDBPayloadDomain, key.c_str(), TextOrNull(value));
            if (r != kSqlOk)
                return r;
        }
        for (const auto& rel : request.extraRelationships) {
            r = PDBAddDependency(handle, rel.payloadCode.c_str(), rel.type, rel.otherCode.c_str());
            if (r != kSqlOk)
                return r;
        }
    }

    // PDBAddPayload leaves the row in state 0; this step makes it count as installed, and it is
    // also where a conflicting payload gets the request refused. The early return then drops the
    // new row as well.
    r = PDBUpdateInstallState(handle, code, kPDBInstalled);
    if (r != kSqlOk)
        return r;
    // A superseded row left behind does not undo the install, so these
    // results are not checked; a failure that ended the transaction is kept
    // by the handle and fails the caller's commit.
    for (const auto& old : superseded)
        PDBDeletePayload(handle, old.c_str());
    scope.Keep();
    return kSqlOk;
}

// Lists the installed payloads in conflict with the request, in both directions: those the request
// names and those whose own rows name it. A candidate that cannot be read is left out, since the
// list only explains a failure already stored in resultCode.
void CollectInstalledConflicts(PDBHandle* handle, const PackageManagementData& request, std::set<std::string>& out)
{
    std::set<std::string> candidates = request.conflicts;
    const char** rows = nullptr;
    SqlAddTexts(PDBGetDependents(handle, request.payloadCode.c_str(), kDependencyConflicts, &rows), rows, candidates);
    for (const auto& c : candidates) {
        bool installed = false;
        if (IsInstalled(handle, c, installed) == kSqlOk && installed)
            out.insert(c);
    }
}

// Serves install and repair alike. When recordCode is already installed, the row writes are
// skipped and just the replaced codes are recorded as upgraded.
bool ApplyInstall(PDBHandle* handle, const PackageManagementData& request, PackageManagementResult& result)
{
    RequestScope scope(handle, "pmm_apply");
    if ((result.resultCode = scope.Status()) != kSqlOk)
        return false;
    bool installed = false;
    IsInstalled(handle, request.recordCode, installed);

    if (!installed) {
        SqlResult r = UpgradingPayloads(handle, request.payloadCode, result.blockingPayloads);
        if (r != kSqlOk) {
            result.resultCode = r;
            return false;
        }
        if (!result.blockingPayloads.empty()) {
            result.resultCode = kSqlConflict;  // a newer payload is already there
            return false;
        }
        r = WriteInstall(handle, request);
        if (r != kSqlOk) {
            // Undone before the conflicts are collected, so that the lookup reads the database as
            // it was before this request.
            scope.Undo();
            result.resultCode = r;
            CollectInstalledConflicts(handle, request, result.blockingPayloads);
            return false;
        }
    }

    // Runs for an installed payload too. A failure here returns without Keep, which also takes
    // back the install written above.
    for (const auto& old : request.replaced) {
        SqlResult r = PDBAddUpgradedPayload(handle, old.c_str(), request.payloadCode.c_str());
        if (r != kSqlOk) {
            result.resultCode = r;
            return false;
        }
    }
    scope.Keep();
    return true;
}

// A static inside the function exists from its first use, so a counter can be registered during
// start-up of other units. It starts empty, which makes ApplyRemove fall back to
// CountInstalledDependents.
DependentsCounter& DefaultDependentsCounter()
{
    static DependentsCounter counter;
    return counter;
}

// Removes recordCode unless something still depends on payloadCode. The count comes from the
// counter passed in, else the registered one, else the database; only the last can report an
// error.
bool ApplyRemove(PDBHandle* handle, const PackageManagementData& request, PackageManagementResult& result,
                 const DependentsCounter& countDependents)
{
    result.removedCode = request.recordCode;
    // Points into result.removedCode, which must therefore stay unchanged until the last use of
    // removed.
    const char* removed = result.removedCode.c_str();

    unsigned dependents = 0;
    if (countDependents) {
        dependents = countDependents(handle, request.payloadCode);
    } else if (const DependentsCounter& registered = DefaultDependentsCounter()) {
        dependents = registered(handle, request.payloadCode);
    } else if (SqlResult r = CountInstalledDependents(handle, request.payloadCode, dependents); r != kSqlOk) {
        result.resultCode = r;
        return false;
    }
    if (dependents > 0)
        return true;  // still needed: left in place, which is what the caller asked for

    RequestScope scope(handle, "pmm_apply");
    if ((result.resultCode = scope.Status()) != kSqlOk)
        return false;
    SqlResult r = PDBUpdateInstallState(handle, removed, kPDBNotInstalled);
    if (r == kSqlOk) {
        // A row that is already gone is what the removal wants, so not found counts as success and
        // the remaining clean-up still runs.
        r = PDBDeletePayload(handle, removed);
        if (r == kSqlNotFound)
            r = kSqlOk;
    }
    if (r == kSqlOk)
        r = PDBDeleteUserActions(handle, removed);

    // Undo the upgrade records that led to the removed payload, newest first.
    std::map<std::string, std::string> upgraded;
    if (r == kSqlOk) {
        r = PDBGetUpgradedPayloads(handle, upgraded);
        if (r == kSqlNotFound)
            r = kSqlOk;
    }
    std::string current = result.removedCode;
    // Walks from the removed code back to older ones. With A upgraded to B and B to C, removing C
    // deletes the record for C, then the one for B, and stops at A, which upgraded nothing. Each
    // pass erases one map entry, so records that form a loop still come to an end.
    while (r == kSqlOk) {
        auto entry = upgraded.begin();
        while (entry != upgraded.end() && entry->second != current)
            ++entry;
        if (entry == upgraded.end())
            break;
        r = PDBDeleteUpgradedPayload(handle, current.c_str());
        current = entry->first;
        upgraded.erase(entry);
    }

    result.resultCode = r;
    if (r != kSqlOk)
        return false;
    scope.Keep();
    return true;
}

}  // namespace

// recordCode copies the member because the parameter has already been moved from. This relies on
// payloadCode being declared before recordCode, as members are initialised in declaration order.
PackageManagementData::PackageManagementData(std::string caller, std::string code, std::int32_t act)
    : callerText(std::move(caller)), payloadCode(std::move(code)), recordCode(payloadCode), action(act)
{
}

void SetDefaultDependentsCounter(DependentsCounter counter)
{
    DefaultDependentsCounter() = std::move(counter);
}

// Counts installed payloads that require, critically need or recommend the code. The set spans all
// three types, so a payload related by two of them counts once.
SqlResult CountInstalledDependents(PDBHandle* handle, const std::string& code, unsigned& count)
{
    count = 0;
    std::set<std::string> dependents;
    for (int type : {kDependencyRequired, kDependencyCritical, kDependencyRecommended}) {
        const char** rows = nullptr;
        SqlResult r = SqlAddTexts(PDBGetDependents(handle, code.c_str(), type, &rows), rows, dependents);
        if (r != kSqlOk)
            return r;
    }
    for (const auto& d : dependents) {
        bool installed = false;
        SqlResult r = IsInstalled(handle, d, installed);
        if (r != kSqlOk)
            return r;
        if (installed)
            ++count;
    }
    return kSqlOk;
}

bool RemoveProductUserActions(PDBHandle* handle, const std::string& productCode)
{
    return PDBDeleteUserActions(handle, TextOrNull(productCode)) == kSqlOk;
}

bool RecordUserAction(PDBHandle* handle, const std::string& productCode, const std::string& actor)
{
    return PDBAddUserAction(handle, TextOrNull(productCode), TextOrNull(actor)) == kSqlOk;
}

// Having no upgrade records is a normal state and gives true.
bool GetUpgradedPayloadMap(PDBHandle* handle, std::map<std::string, std::string>& out)
{
    SqlResult r = PDBGetUpgradedPayloads(handle, out);
    return r == kSqlOk || r == kSqlNotFound;
}

bool GetUpgradingPayloads(PDBHandle* handle, const std::string& code, std::set<std::string>& out)
{
    out.clear();
    return UpgradingPayloads(handle, code, out) == kSqlOk;
}

// Follows the pairs from code to its last upgrader. With (A,B) and (B,C), A gives C and true.
// False means the answer is not certain, though out is still set: for (A,B) and (A,C) it is C, the
// last match, and for the loop (A,B) and (B,A) it is B.
bool FollowUpgradeChain(const std::string& code, std::string& out,
                        const std::vector<std::pair<std::string, std::string>>& upgradedPairs)
{
    std::string current = code;
    std::set<std::string> visited{code};
    for (;;) {
        const std::string* next = nullptr;
        int found = 0;
        for (const auto& [original, upgrader] : upgradedPairs) {
            if (original == current) {
                next = &upgrader;
                ++found;
            }
        }
        if (next == nullptr) {
            out = current;
            return true;
        }
        // The set starts with the code itself, so a chain leading back to its start is caught as
        // well.
        if (!visited.insert(*next).second) {
            out = current;  // the records loop: stop before going round again
            return false;
        }
        current = *next;
        if (found > 1) {
            out = current;
            return false;
        }
    }
}

bool FollowUpgradeChain(const std::string& code, std::string& out, const char* const* upgradedPairs)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    if (upgradedPairs != nullptr) {
        // Either half being null ends the flat list, so an incomplete last pair is ignored. A null
        // list gives the code itself and true.
        for (const char* const* p = upgradedPairs; p[0] != nullptr && p[1] != nullptr; p += 2)
            pairs.emplace_back(p[0], p[1]);
    }
    return FollowUpgradeChain(code, out, pairs);
}

// A map holds one upgrader per original, so a fork cannot arise here. A loop still yields the last
// code reached before repeating, and the caller is not told.
std::string FollowUpgradeChain(const std::map<std::string, std::string>& upgraded, const std::string& code)
{
    std::vector<std::pair<std::string, std::string>> pairs(upgraded.begin(), upgraded.end());
    std::string out = code;
    FollowUpgradeChain(code, out, pairs);
    return out;
}

bool GetLatestUpgrade(PDBHandle* handle, const std::string& code, std::string& out)
{
    out = code;
    if (code.empty())
        return false;
    const char** pairs = nullptr;
    if (PDBGetUpgradedPayloads(handle, &pairs) != kSqlOk)
        return true;  // nothing recorded (or nothing readable): the code is its own latest
    return FollowUpgradeChain(code, out, pairs);
}

// Keeps the codes that are their own latest. Codes whose chain forks or loops are left out,
// because GetLatestUpgrade returns false for them.
bool GetNotUpgradedPayloads(PDBHandle* handle, const std::set<std::string>& codes, std::set<std::string>& out)
{
    out.clear();
    for (const auto& code : codes) {
        std::string latest;
        if (GetLatestUpgrade(handle, code, latest) && latest == code)
            out.insert(code);
    }
    return true;
}

// True with an empty set means the payload replaces nothing; false means it could not be decided,
// and WriteInstall then gives up before writing.
bool GetSupersededPayloads(PDBHandle* handle, const PackageManagementData& request, std::set<std::string>& out)
{
    out.clear();
    std::string latest;
    if (!GetLatestUpgrade(handle, request.payloadCode, latest))
        return false;
    if (latest != request.payloadCode)
        return true;  // this payload has itself been upgraded: it replaces nothing
    std::set<std::string> upgrading;
    if (UpgradingPayloads(handle, request.payloadCode, upgrading) != kSqlOk)
        return false;
    if (!upgrading.empty())
        return true;
    std::set<std::string> notUpgraded;
    GetNotUpgradedPayloads(handle, request.upgrades, notUpgraded);
    for (const auto& code : notUpgraded) {
        int state = 0;
        SqlResult r = PDBGetInstallState(handle, code.c_str(), &state);
        // Having a row is enough, whatever its state, so a row left in state 0 is also cleared
        // away by the install.
        if (r == kSqlOk)
            out.insert(code);
        else if (r != kSqlNotFound)
            return false;
    }
    return true;
}

bool WritePayloadInstall(PDBHandle* handle, const PackageManagementData& request)
{
    try {
        return WriteInstall(handle, request) == kSqlOk;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Unlike FollowUpgradeChain, this takes every branch: with (A,B) and (A,C), both B and C are
// looked at. If A has gone and only C is installed, the result is C. True with an empty set means
// nothing stands for the code.
bool GetInstalledEquivalents(PDBHandle* handle, const std::string& code, std::set<std::string>& out)
{
    out.clear();
    if (code.empty())
        return false;
    bool installed = false;
    if (IsInstalled(handle, code, installed) == kSqlOk && installed)
        out.insert(code);
    const char** pairs = nullptr;
    if (PDBGetUpgradedPayloads(handle, &pairs) != kSqlOk)
        return true;
    // Every payload up the chain of upgrades that starts at the code stands
    // for it while it is installed; a chain that loops is walked once.
    std::set<std::string> visited{code};
    std::vector<std::string> pending{code};
    while (!pending.empty()) {
        const std::string current = pending.back();
        pending.pop_back();
        for (const char** p = pairs; p[0] != nullptr && p[1] != nullptr; p += 2) {
            // Codes are marked as visited when queued, so one reached by two routes is checked
            // once.
            if (current != p[0] || !visited.insert(p[1]).second)
                continue;
            pending.emplace_back(p[1]);
            if (IsInstalled(handle, p[1], installed) == kSqlOk && installed)
                out.insert(p[1]);
        }
    }
    return true;
}

bool GetInstalledEquivalents(PDBSession& session, const std::string& code, std::set<std::string>& out)
{
    return GetInstalledEquivalents(session.handle, code, out);
}

// False comes with the cause in resultCode. True on a removal can also mean that the payload was
// kept for its dependents.
bool ApplyPackageManagementData(PDBHandle* handle, const PackageManagementData& request,
                                PackageManagementResult& result, const DependentsCounter& countDependents)
{
    result.Clear();
    try {
        if ((result.resultCode = SqlHandleReady(handle)) != kSqlOk)
            return false;
        switch (request.action) {
            case kInstall:
            case kRepair:
                return ApplyInstall(handle, request, result);
            case kRemove:
                return ApplyRemove(handle, request, result, countDependents);
            default:
                result.resultCode = kSqlInvalidArgument;
                return false;
        }
    } catch (const std::exception&) {
        // A code set before the exception is more precise, so the general failure is used only
        // when none was stored. Scopes open at the throw have been left by now without Keep.
        if (result.resultCode == kSqlOk)
            result.resultCode = kSqlFailed;
        return false;
    }
}

bool ApplyPackageManagementData(PDBSession& session, const std::shared_ptr<PackageManagementData>& request,
                                PackageManagementResult& result, const DependentsCounter& countDependents)
{
    if (!request) {
        result.Clear();
        result.resultCode = kSqlInvalidArgument;
        return false;
    }
    return ApplyPackageManagementData(session.handle, *request, result, countDependents);
}

}  // namespace PMMUtilities
