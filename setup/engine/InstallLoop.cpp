// The install loop: the planned payload operations of a run, one payload at
// a time in queue order, with deferral behind conflicting processes, caching
// runs for multi-volume media, the per-payload session keys, the hooks
// around each operation and the bookkeeping after it. The payload and
// product-configuration databases are kept under a preserved copy for each
// turn, so a run that dies (or a turn left by an exception) in the middle of
// a payload has them rolled back when the next run starts.
#include <exception>
#include <memory>
#include <string>

#include "setup/engine/DiskSpaceChecks.h"
#include "setup/engine/InstallOperationsQueue.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/IpcPipes.h"
#include "setup/engine/PayloadChecks.h"
#include "setup/engine/PayloadOperationFactory.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/UpdaterInventory.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PayloadAction.h"
#include "setup/model/PreservedFile.h"
#include "setup/model/ScopedTimer.h"
#include "setup/platform/Logger.h"
#include "setup/platform/SystemFolders.h"
#include "setup/platform/ThreadUtils.h"

namespace {

// The loop writes the queue's current weight under this key before each operation.
const char* const kEstimatedSizeKey = "AddRemoveInfoEstimatedSize";

// Stores a fresh result, so percent and the other fields fall back to their defaults and nothing
// of an earlier result is kept.
void StoreStatus(SessionPayload& payload, int status)
{
    OperationResult result;
    result.status = status;
    payload.SetOperationResult(&result);
}

FileSystemPath CommonFile(const char* folder, const char* file)
{
    FileSystemPath path;
    ResolveFolderToken("VelmoCommon", path);
    path.Append(folder).Append(file);
    return path;
}

void LogCompletion(Logger* log, int status)
{
    if (log != nullptr)
        log->Logf(LogLevel::Info,
                  "*=*=*=*=*=*=*=*=*=*=*=*=*=*=*=* Operation complete. Setting status: %d "
                  "=*=*=*=*=*=*=*=*=*=*=*=*=*",
                  status);
}

// The queue's state for a payload whose operation never ran (nothing to
// start, or the start failed): recorded as the payload's result without
// asking a worker, whose last state belongs to an earlier payload.
void StoreWithoutWorker(InstallOperationsQueue& queue, Logger* log, int status)
{
    // The worker's fields are replaced as a whole and marked as ended at 100 percent, so nothing
    // of the earlier payload's result shows through.
    queue.result = OperationResult();
    queue.result.status = status;
    queue.result.percent = 100;
    queue.result.running = false;
    LogCompletion(log, status);
    if (queue.current != nullptr)
        queue.current->SetOperationResult(&queue.result);
}

}  // namespace

// Keeps the calling thread in a loop until the worker has ended, refreshing the progress and
// running the callbacks on that thread. The final state is then stored as the current payload's
// result, which the bookkeeping and the post-payload hook read afterwards.
void InstallerSession::WaitForOperation(InstallOperationsQueue& queue)
{
    for (;;) {
        queue.UpdateProgress();
        queue.CallCallbacks();
        if (queue.IsOperationFinished())
            break;
        // The worker's end wakes this turn; the span only bounds a turn in which
        // nothing happens.
        ThreadUtils::RunLoop(1);
    }
    // Once the worker has ended, its published state is final; the last look
    // above was taken after that end.
    LogCompletion(m_logger, queue.result.status);
    if (queue.current != nullptr)
        queue.current->SetOperationResult(&queue.result);
}

// False means that the queue could not be created or opened. Failed, skipped or cancelled payloads
// do not change the return value; their outcome is in each payload's own operation result.
bool InstallerSession::RunInstallQueue(StatusCallbackFunction* statusCallback, CancelCallbackFunction* cancelCallback)
{
    simulating = false;
    SetupApp* app = SetupApp::Instance();
    const bool extensionsOnly = app != nullptr && app->IsExtensionsOnly();
    const std::string extensionMediaPath = app != nullptr ? app->GetOption("extensionMediaPath") : std::string();
    const bool uninstallRun = app != nullptr && app->IsUninstallMode();
    Logger* log = m_logger;

    bool result = false;
    std::unique_ptr<InstallOperationsQueue> queue;
    try {
        queue = std::make_unique<InstallOperationsQueue>(statusCallback, cancelCallback);
        if (!queue->Open()) {
            if (log != nullptr)
                log->LogWithCode(LogLevel::Fatal, "DW028", "Unable to open operation queue");
            return false;
        }
        if (log != nullptr)
            log->Log(LogLevel::Debug, "Opened installation queue");
        result = true;
        const FileSystemPath pdbFile = CommonFile("tesk", "pdb.db");
        const FileSystemPath pcdFile = CommonFile("Velmo PCD", "pcd.db");

        // Both counts tell whether payloads are waiting for a second pass, which decides if a
        // cancelled run may end at once.
        int deferredCount = 0;
        int cachedCount = 0;
        bool stop = false;
        bool driverDataPending = true;
        bool lowDiskSpace = false;
        bool laterPass = false;

        for (;;) {
            // A turn changes both only through SQLite (PutBack syncs its own rename).
            PreservedFile preservedPdb(pdbFile, true, PreservedFile::ChangedBy::kSqlite);
            PreservedFile preservedPcd(pcdFile, true, PreservedFile::ChangedBy::kSqlite);

            SessionPayload* payload = queue->Next(false);
            // A removal is not checked for space. One payload that does not fit sets lowDiskSpace
            // for the rest of the run, so the payloads after it are not started either.
            if (checkDiskSpacePerPayload.load() && payload != nullptr && payload->GetAction() != kPayloadActionRemove &&
                !CheckPayloadDiskSpace(log, payload)) {
                StoreStatus(*payload, kOperationNoDiskSpace);
                if (app != nullptr)
                    app->lowDiskSpace = true;
                lowDiskSpace = true;
            }
            if (queue->cancelled || lowDiskSpace) {
                // With nothing deferred or cached the run can end here. Otherwise it goes on with
                // stop set, so that the waiting payloads get a final status and the cached ones
                // are taken out of the cache.
                if (deferredCount == 0 && cachedCount == 0)
                    break;
                stop = true;
            }
            if (payload == nullptr) {
                if (queue->listSize <= queue->count)
                    break;  // nothing pushed back
                // The first pass is over and the payloads pushed back form the next one. The
                // conflicting processes are checked once more before it starts, unless the run is
                // already stopping, and a true answer stops it.
                queue->RestartWithPushedBack();
                payload = queue->Next(false);
                if (!stop && !queue->GetList().empty()) {
                    if (log != nullptr)
                        log->Log(LogLevel::Info, "Waiting for UI to respond for cached payloads");
                    std::string report;
                    const bool parentAttached = app != nullptr && !app->IsIpcListenerStopped();
                    stop = app != nullptr &&
                           CheckPayloadsConflictingProcesses(app, queue->GetList(), report, parentAttached, 2);
                }
                // From now on payloads are neither deferred nor cached, even if processes still
                // block them. Without this the same payload could be pushed back again and again.
                laterPass = true;
                if (payload == nullptr)
                    continue;
            }

            const OperationResult* current = payload->GetOperationResult();
            // A payload without a result has not been judged yet and counts as good.
            int status = current != nullptr ? current->status : kOperationSuccess;
            bool skip = false;
            if (stop) {
                // A payload that already failed keeps its own status. One that was good so far,
                // such as a cached one, now gets the reason for the stop.
                if (IsSuccessfulOperationStatus(status))
                    status = lowDiskSpace ? kOperationNoDiskSpace : kOperationCancelled;
                skip = true;
            } else {
                skip = !IsSuccessfulOperationStatus(status);
            }
            const std::string& description = payload->GetDescription();
            // A skipped payload that is cached does not leave here: it still needs a run that
            // removes it from the cache.
            if (skip && !payload->cached.load()) {
                StoreStatus(*payload, status);
                if (log != nullptr)
                    log->Log(LogLevel::Info, "Skipping payload " + description + " as payload is not cached");
                continue;
            }

            // The keys this payload's operation reads.
            if (extensionsOnly && !extensionMediaPath.empty())
                m_properties["mediaPath"] = extensionMediaPath;
            if (payload->IsExtension()) {
                if (SessionPayload* parent = payload->GetExtensionParent())
                    m_properties["parentVelmoCode"] = parent->GetCode();
            } else {
                m_properties.erase("parentVelmoCode");
            }
            // m_properties outlives the turn, so the key has to be erased for a payload that is no
            // patch; otherwise an earlier patch would still show here.
            if (payload->IsPatch())
                m_properties["patchPayload"] = "1";
            else
                m_properties.erase("patchPayload");
            std::string family;
            if (const InstallerPayload* data = payload->GetSessionData()) {
                const auto found = data->buildInfo.find("ProcessorFamily");
                if (found != data->buildInfo.end())
                    family = found->second;
            }
            // Written even when empty, so the value of the payload before it cannot remain.
            m_properties["ProcessorFamily"] = family;
            // Both keys start each turn unset. The branches below set them again, and cachingRun
            // depends on that.
            m_properties.erase("cachePayload");
            m_properties.erase("installFromCache");
            SetPayloadInstallDir(*payload, true);

            // The share of the payload's progress that this turn stands for. A payload installed
            // in one go counts 100; one that is cached first counts 80 for the caching and 20 for
            // the later install, which makes 100 again.
            int weight = 100;
            if (skip) {
                // "2" marks the removal from the cache, while "1" further down marks an install
                // out of it.
                m_properties["installFromCache"] = "2";
                if (log != nullptr)
                    log->Log(LogLevel::Info, "Removing payload " + description + " from cache location.");
                Send_IPC_Packet(MakePacket(PKT_CacheNotice));
                weight = 20;
            } else if (uninstallRun || laterPass) {
                weight = 100;
            } else if (queue->IsPushedBack(payload->GetExtensionParent()) || payload->HasBlockingProcesses()) {
                if (!payload->cached.load() && payload->ShouldCache()) {
                    m_properties["cachePayload"] = "1";
                    if (log != nullptr)
                        log->Log(LogLevel::Info, "Caching payload " + description);
                    weight = 80;
                } else {
                    // Stored as a success so that the second pass does not take the deferred
                    // payload for a failed one and skip it.
                    StoreStatus(*payload, kOperationSuccess);
                    queue->Push(payload, false);
                    ++deferredCount;
                    if (log != nullptr)
                        log->Log(LogLevel::Info,
                                 "Deferring payload " + description + " because conflicting processes are running.");
                    continue;
                }
            }
            // Reached in the later pass by a payload cached before. Dropping cachePayload makes
            // the turn a real install, with hooks and records.
            if ((weight == 100 || weight == 80) && payload->cached.load()) {
                m_properties["installFromCache"] = "1";
                m_properties.erase("cachePayload");
                if (log != nullptr)
                    log->Log(LogLevel::Info, "Installing payload " + description + " from cache location.");
                weight = 20;
            }
            // Read only now, because the block above may have erased the key.
            const bool cachingRun = m_properties.count("cachePayload") != 0;

            queue->AdvanceProgress(payload, weight);
            m_properties[kEstimatedSizeKey] = std::to_string(queue->currentWeight);
            queue->SendProgressPacket(STATUS_Progress);
            if (log != nullptr)
                log->SetPayloadHeader(description);

            // Hooks belong to the real operation, so neither a caching run nor a cache removal
            // calls them. When the hook says no, RunCustomAction has already stored the payload's
            // result, and the turn ends without an operation.
            if (!skip && !cachingRun && !RunCustomAction(*payload, 1))
                continue;

            bool ran = true;
            {
                ScopedTimer timer(log, "Payload Operation :" + payload->GetCode(), 4, nullptr);
                // No worker is started for such a payload, but ran stays true, so its outcome is
                // recorded and its post-payload hook runs as after a real operation.
                if (payload->configDbOnly.load()) {
                    StoreWithoutWorker(*queue, log, kOperationSuccess);
                } else {
                    // Reset before the start, so nothing of the previous payload's result is left
                    // when the wait begins.
                    queue->result = OperationResult();
                    queue->result.running = true;
                    if (ExecutePayloadOperation(payload->GetCode(), payload->GetAction(), m_properties, log) == 0) {
                        WaitForOperation(*queue);
                    } else {
                        // Nothing ran: a failure, and nothing to record.
                        if (log != nullptr)
                            log->LogWithCode(LogLevel::Error, "DW013",
                                             "Unable to start the operation of payload " + description);
                        StoreWithoutWorker(*queue, log, kOperationFailed);
                        ran = false;
                    }
                }
            }

            if (!cachingRun) {
                if (!skip && ran) {
                    // A payload whose records could not be kept has failed; what
                    // its operation itself committed goes back with the turn's copy.
                    if (!RecordPayloadOutcome(*payload, driverDataPending) && !preservedPdb.PutBack() && log != nullptr)
                        log->Log(LogLevel::Error, "Unable to put back " + pdbFile.GetString() +
                                                      " as it was before payload " + description);
                    UpdateUpdaterInventory(this, *payload);
                    // Has to follow RecordPayloadOutcome: the stored result decides whether this
                    // is the post-payload hook or the rollback call.
                    RunCustomAction(*payload, 2);
                } else if (skip) {
                    // The run that emptied the cache has left its own result on the payload, so
                    // the saved status is put back. A cancelled payload stays cancelled even
                    // though its cache was removed without error.
                    StoreStatus(*payload, status);
                } else {
                    // The pre-payload hook ran: it gets its roll-back call.
                    RunCustomAction(*payload, 2);
                }
            } else {
                const OperationResult* cachedResult = payload->GetOperationResult();
                // A cached payload comes back in the next pass to be installed. One whose caching
                // failed is not pushed back and keeps the failed result.
                if (cachedResult != nullptr && IsSuccessfulOperationStatus(cachedResult->status)) {
                    ++cachedCount;
                    payload->cached = true;
                    queue->Push(payload, false);
                }
            }

            // The turn just done was the first half of a reinstall. The payload is queued again as
            // an install, and the flag is cleared so that this happens once.
            if (payload->reinstall.load()) {
                payload->SetAction(kPayloadActionInstall);
                queue->Push(payload, true);
                payload->reinstall = false;
            }
        }

        // No payload follows that could prompt for a disk, so a volume still recorded for ejection
        // is let go here.
        if (!queue->ejectPath.empty())
            EjectVolume(FileSystemPath(queue->ejectPath));
        if (log != nullptr) {
            log->SetPayloadHeader("");
            log->Log(LogLevel::Info, "No operation.  We're done:");
        }
        queue->finished = true;
        result = true;
    } catch (const std::exception& error) {
        if (log != nullptr)
            log->LogWithCode(LogLevel::Error, "DW013", std::string("error creating instructions: ") + error.what());
    }
    // Reached after a normal end and after an exception alike, so the queue is gone before the
    // caller goes on.
    queue.reset();
    return result;
}
