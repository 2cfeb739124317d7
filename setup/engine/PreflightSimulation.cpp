#include "setup/engine/PreflightSimulation.h"

#include <memory>
#include <string>

#include "setup/engine/InstallOperationsQueue.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/SessionPayload.h"
#include "setup/model/PCD.h"
#include "setup/model/PDB.h"
#include "setup/model/PreservedFile.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/Logger.h"
#include "setup/platform/SystemFolders.h"

namespace {

bool IsSimulationOnly(const InstallerSession& session)
{
    std::string value;
    return session.GetProperty("simulationMode", value) && value == "1";
}

// Walks the queue's pass with the database open; the caller owns the
// transaction's end.
void SimulatePass(InstallOperationsQueue& queue, InstallerSession& session, PDBHandle* pdb)
{
    while (SessionPayload* payload = queue.Next(true)) {
        OperationInstruction instruction;
        instruction.current = payload;
        if (session.ApplyPayloadPackageData(*payload, pdb, instruction.result))
            instruction.result.status = kOperationSuccess;
        // Replaces whatever the queue set while handing the payload out.
        payload->SetOperationResult(&instruction.result);
    }
}

}  // namespace

int SimulatePayloadOperations(InstallerSession* session)
{
    if (session == nullptr)
        return 0;
    FileSystemPath common;
    ExpandFolderTokens("[VelmoCommon]", common);
    FileSystemPath pdbPath = common;
    pdbPath.Append(kPDBFolder).Append(kPDBFileName);
    FileSystemPath pcdPath = common;
    pcdPath.Append(kPCDFolder).Append(kPCDFileName);
    // Declared in this order so the configuration copy goes first.
    PreservedFile keptPdb(pdbPath, true);
    PreservedFile keptPcd(pcdPath, true);

    session->simulating = true;
    InstallOperationsQueue queue(nullptr, nullptr);
    if (!queue.Open())
        return 0;
    PDBHandle* pdb = nullptr;
    if (PDBOpen(&pdb) != kSqlOk || pdb == nullptr) {
        if (pdb != nullptr)
            PDBClose(pdb);
        return 0;
    }
    try {
        SimulatePass(queue, *session, pdb);
    } catch (...) {
        PDBRollback(pdb);
        PDBClose(pdb);
        return 0;
    }
    if (IsSimulationOnly(*session)) {
        // The simulated records are the run's only outcome: one that cannot
        // be kept is said so (the close then drops it).
        const SqlResult committed = PDBCommit(pdb);
        if (committed != kSqlOk && session->GetLogger() != nullptr)
            session->GetLogger()->Log(LogLevel::Error,
                                      "Unable to keep the simulated records: " + PDBFailureText(pdb, committed));
    } else {
        PDBRollback(pdb);
    }
    PDBClose(pdb);
    return 0;
}

bool DropSimulatedResults(InstallerSession* session)
{
    if (session == nullptr || IsSimulationOnly(*session))
        return false;
    for (auto& [code, record] : session->GetAllRecords()) {
        if (record == nullptr)
            continue;
        record->SetOperationResult(nullptr);
        record->ClearFailedDependencies();
    }
    return true;
}
