#pragma once
// The step an install and a repair share when an installed payload already
// upgrades the one they were asked for: its files are left alone and only
// its package-management data is recorded, committed whole or not at all.
#include <functional>
#include <set>
#include <string>

struct PDBHandle;
struct PDBSession;
struct PackageManagementResult;
class ThreadOperation;

// Logs at error level which file a failed write of the operation's records
// was on and why (nothing for a refusal that no statement gave).
void LogDatabaseFailure(ThreadOperation& operation, PDBHandle* handle, int result);

// Rolls back what the handle has not committed, then closes it: closing
// alone would commit a failed step's writes.
void RollBackAndClose(PDBHandle* handle);

// Logs the upgraders, writes through `apply` on the open `handle` and
// commits. Takes and closes the handle. 0, with the operation's status set
// to success, when recorded; 1 with nothing kept. `work` names what was not
// done ("installed", "repaired") in the log.
int RecordSupersededPayload(ThreadOperation& operation, PDBHandle* handle, const std::set<std::string>& upgrading,
                            const std::function<bool(PDBSession&, PackageManagementResult&)>& apply,
                            const std::string& work);
