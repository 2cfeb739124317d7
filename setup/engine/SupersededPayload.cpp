/*
 * Records an already upgraded payload in the database without touching its files.
 * RecordSupersededPayload runs the caller's apply on one open handle, and each return closes that
 * handle, after a commit when all went well and after a rollback otherwise.
 */
#include "setup/engine/SupersededPayload.h"

#include "setup/model/PDB.h"
#include "setup/model/PMMUtilities.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/OperationStatus.h"
#include "setup/platform/ThreadOperation.h"

void LogDatabaseFailure(ThreadOperation& operation, PDBHandle* handle, int result)
{
    // Only a statement that failed has a cause to give; a refusal (an
    // installed conflicting payload) is not a failed write.
    if (result != kSqlOk && handle != nullptr && handle->db && handle->db->LastFailureWas(result))
        operation.Log(LogLevel::Error, "Unable to write " + PDBFailureText(handle, result));
}

void RollBackAndClose(PDBHandle* handle)
{
    PDBRollback(handle);
    PDBClose(handle);
}

int RecordSupersededPayload(ThreadOperation& operation, PDBHandle* handle, const std::set<std::string>& upgrading,
                            const std::function<bool(PDBSession&, PackageManagementResult&)>& apply,
                            const std::string& work)
{
    operation.Log(LogLevel::Info, "Payload is already upgraded by:");
    for (const std::string& upgrader : upgrading)
        operation.Log(LogLevel::Info, "\t" + upgrader);
    PDBSession session{handle, true};
    PackageManagementResult result;
    if (!apply(session, result)) {
        operation.Log(LogLevel::Error, "PDB package management operations failed");
        // Logged before the rollback and close, since the cause is read from handle->db.
        LogDatabaseFailure(operation, handle, result.resultCode);
        RollBackAndClose(handle);
        return 1;
    }
    // apply can return true and still leave a non-zero resultCode. The commit is then skipped and
    // committed keeps kSqlOk, so both values are tested below.
    const SqlResult committed = result.resultCode == 0 ? PDBCommit(handle) : kSqlOk;
    if (result.resultCode == 0 && committed == kSqlOk) {
        operation.Log(LogLevel::Info, "PDB data successfully updated.  Payload was _not_ physically " + work + ".");
        PDBClose(handle);
        operation.SetStatus(100, OperationStatus(0, {}));
        return 0;
    }
    operation.Log(LogLevel::Error, "PDB data commit failed");
    // The earlier failure is the one reported: resultCode when set, otherwise the result of the
    // commit.
    LogDatabaseFailure(operation, handle, result.resultCode != 0 ? result.resultCode : committed);
    PDBRollback(handle);
    PDBClose(handle);
    return 1;
}
