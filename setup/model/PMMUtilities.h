// Package-management bookkeeping: turns the outcome of one payload operation
// into the rows of the payload database, and answers the upgrade questions
// the session asks about installed payloads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "setup/model/PDB.h"

// What ApplyPackageManagementData reports back.
struct PackageManagementResult {
    int resultCode = 0;  // SqlResult of the step that failed, 0 otherwise
    std::set<std::string> blockingPayloads;
    std::set<std::string> furtherCodes1;  // kept for the session engine
    std::set<std::string> furtherCodes2;  // kept for the session engine
    std::string removedCode;

    void Clear();
};

namespace PMMUtilities {

enum Action : std::int32_t {
    kInstall = 0,
    kRepair = 1,
    kRemove = 2,
};

struct Relationship {
    std::string payloadCode;
    std::string otherCode;
    int type = 0;
};

// One payload operation's request to the payload database.
struct PackageManagementData {
    PackageManagementData(std::string callerText, std::string payloadCode, std::int32_t action);

    std::string callerText;  // the session identifier; not read here
    std::string payloadCode;
    std::string recordCode;  // the code whose row is tested and removed
    std::int32_t action = kInstall;
    std::string productFamily;
    std::string productName;
    std::string version;
    std::string signature;
    std::set<std::string> upgrades;   // written as Upgrades relationships
    std::set<std::string> replaced;   // recorded as upgraded by this payload
    std::set<std::string> conflicts;  // written as Conflicts relationships
    std::vector<Relationship> extraRelationships;
    std::map<std::string, std::string> values;  // domain 0; an empty value deletes the key
};

// Counts the installed payloads that depend on a payload. The session
// supplies its own; without one the database's Required, Critical and
// Recommended relationships of installed payloads are counted.
using DependentsCounter = std::function<unsigned(PDBHandle*, const std::string&)>;

// The counter a removal uses when its caller passes none; the session engine
// registers its own at start-up. An empty one (the start value) leaves the
// database's count below.
void SetDefaultDependentsCounter(DependentsCounter counter);

// Installed payloads (state 2) whose Required, Critical or Recommended
// relationship names the code.
SqlResult CountInstalledDependents(PDBHandle* handle, const std::string& code, unsigned& count);

bool RemoveProductUserActions(PDBHandle* handle, const std::string& productCode);
bool RecordUserAction(PDBHandle* handle, const std::string& productCode, const std::string& actor);

// Original code -> the code that upgraded it; for an original listed twice
// the first row wins. False only when the table cannot be read.
bool GetUpgradedPayloadMap(PDBHandle* handle, std::map<std::string, std::string>& out);
// The payloads that declare they upgrade the code (none is not a failure).
bool GetUpgradingPayloads(PDBHandle* handle, const std::string& code, std::set<std::string>& out);

// Follows the (original, upgraded) pairs from code to the last upgrade. False
// when a step found more than one upgrade (it moves to the last one listed
// and stops there) or when the chain comes back on itself (it stops before
// repeating a code). out is where it stopped.
bool FollowUpgradeChain(const std::string& code, std::string& out,
                        const std::vector<std::pair<std::string, std::string>>& upgradedPairs);
// The same over a flat (original, upgraded) array as PDBGetUpgradedPayloads
// hands it out.
bool FollowUpgradeChain(const std::string& code, std::string& out, const char* const* upgradedPairs);
// The end of the chain over a map of original -> upgraded (the code itself
// when nothing upgraded it).
std::string FollowUpgradeChain(const std::map<std::string, std::string>& upgraded, const std::string& code);

bool GetLatestUpgrade(PDBHandle* handle, const std::string& code, std::string& out);
// The codes that nothing recorded has upgraded.
bool GetNotUpgradedPayloads(PDBHandle* handle, const std::set<std::string>& codes, std::set<std::string>& out);
// The installed payloads that the request's payload replaces and whose rows
// go once it is installed.
bool GetSupersededPayloads(PDBHandle* handle, const PackageManagementData& request, std::set<std::string>& out);
// Writes an install or repair: the payload's row, relationships and values,
// its install state and the removal of what it supersedes. All or nothing.
bool WritePayloadInstall(PDBHandle* handle, const PackageManagementData& request);
// The installed payloads that stand for the code: the code itself when
// installed, and every installed payload on its chain of recorded upgrades.
bool GetInstalledEquivalents(PDBHandle* handle, const std::string& code, std::set<std::string>& out);
bool GetInstalledEquivalents(PDBSession& session, const std::string& code, std::set<std::string>& out);

// Applies one request inside the handle's transaction; a request that fails
// leaves the database as it was before the request. True when the request
// was handled (also when a removal is skipped because installed payloads
// still depend on the payload); false when an install or repair is refused,
// any of its database steps fails, or the action is unknown (the failing
// code in result.resultCode, the payloads in the way in blockingPayloads).
bool ApplyPackageManagementData(PDBHandle* handle, const PackageManagementData& request,
                                PackageManagementResult& result, const DependentsCounter& countDependents = {});
bool ApplyPackageManagementData(PDBSession& session, const std::shared_ptr<PackageManagementData>& request,
                                PackageManagementResult& result, const DependentsCounter& countDependents = {});

}  // namespace PMMUtilities
