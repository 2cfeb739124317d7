#include "setup/engine/InstallOperationsQueue.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>

#include "setup/engine/DiskSwapPrompt.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/IpcPipes.h"
#include "setup/engine/PayloadOrdering.h"
#include "setup/engine/PayloadPolicyNode.h"
#include "setup/engine/QueueCallbacks.h"
#include "setup/engine/RequestedPayloadActions.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/model/PayloadAction.h"
#include "setup/model/PayloadVersions.h"
#include "setup/platform/FileSystemVolume.h"
#include "setup/platform/Logger.h"
#include "setup/platform/ThreadPayloadOperation.h"

namespace {

OperationResult MakeResult(int status, int percent)
{
    OperationResult result;
    result.running = false;
    result.percent = percent;
    result.status = status;
    return result;
}

std::uint64_t WeightOf(SessionPayload* record)
{
    const std::int64_t kb = GetPayloadOperationSize(record, true, nullptr) / 1024;
    return kb <= 0 ? 1 : static_cast<std::uint64_t>(kb);
}

}  // namespace

// --- ProgressPhase -------------------------------------------------------------

void ProgressPhase::Init()
{
    *this = ProgressPhase();
}
void ProgressPhase::Reset()
{
    *this = ProgressPhase();
}

void ProgressPhase::Begin(std::uint64_t totalWeight, double share)
{
    if (totalWeight == 0)
        return;
    total = totalWeight;
    const double s = std::min(share, 100.0);
    const double delta = (100.0 - end) / 100.0 * s;
    base = end;
    end += delta;
    scale = delta / 100.0;
    done = 0;
    percent = 0;
}

bool ProgressPhase::Set(std::uint64_t value)
{
    if (total == 0)
        return false;
    // A weight pushed in after the total was taken must not carry the phase
    // past its end.
    value = std::min(value, total);
    if (value == done)
        return false;
    percent = static_cast<double>(value) * 100.0 / static_cast<double>(total) * scale;
    done = value;
    return true;
}

// --- OperationInstruction ----------------------------------------------------------

OperationInstruction::OperationInstruction()
{
    result = MakeResult(kOperationFailed, 0);
    if (SetupApp* app = SetupApp::Instance())
        volumeCount = app->mediaVolumeCount;
}

// --- InstallOperationsQueue ----------------------------------------------------------

InstallOperationsQueue::InstallOperationsQueue(StatusCallbackFunction* statusCallback,
                                               CancelCallbackFunction* cancelCallback)
    : m_session(GetInstallerSession()), m_statusCallback(statusCallback), m_cancelCallback(cancelCallback)
{
}

bool InstallOperationsQueue::InList(SessionPayload* record) const
{
    if (record == nullptr)
        return false;
    for (SessionPayload* entry : m_list)
        if (entry == record || entry->GetCode() == record->GetCode())
            return true;
    return false;
}

void InstallOperationsQueue::StoreResult(SessionPayload* record)
{
    SessionPayload* entry = FindSessionPayload(m_session->GetSessionPayloads(), record->GetCode());
    if (entry == nullptr) {
        m_session->GetLogger()->Log(LogLevel::Debug, "Unable to get payload to set status");
        return;
    }
    entry->SetOperationResult(&result);
}

void InstallOperationsQueue::CallCancel()
{
    if (m_cancelCallback != nullptr)
        (*m_cancelCallback)(this);
}

void InstallOperationsQueue::CallCallbacks()
{
    if (m_statusCallback != nullptr)
        (*m_statusCallback)(this);
    CallCancel();
}

bool InstallOperationsQueue::Open()
{
    if (!m_list.empty())
        return false;
    Logger* log = m_session->GetLogger();
    SetupApp* app = SetupApp::Instance();
    const bool extensionsOnly = app != nullptr && app->IsExtensionsOnly();

    std::vector<SessionPayload*> payloads;
    CollectPayloads(m_session->GetSessionPayloads(), payloads);
    LogPayloadUnOrderedOperation unordered;
    DumpPayloadSet(log, "InstallOperationsQueue Unordered operations", payloads, &unordered, true);

    SessionPayload* driver = m_session->GetDriverPayload();
    int installs = 0;
    int removals = 0;
    for (SessionPayload* p : payloads) {
        p->SetOperationResult(nullptr);
        int a = p->GetAction();
        if (extensionsOnly) {
            if (p->obsoleted.load()) {
                if (!p->GetInstallStateRecord().installed) {
                    log->LogWithCode(
                        LogLevel::Warn, "DW016",
                        "Payload:" + p->GetDescription() + " has newer update. The patch will not be installed.");
                    p->SetAction(kPayloadActionNone);
                    a = kPayloadActionNone;
                } else {
                    log->LogWithCode(
                        LogLevel::Warn, "DW032",
                        "Payload:" + p->GetDescription() + " has newer update. The patch will be uninstalled now.");
                    p->SetAction(kPayloadActionRemove);
                    p->patchRemoval = true;
                    a = kPayloadActionRemove;
                }
            }
        } else if (a != kPayloadActionNone && p->IsExtension()) {
            SessionPayload* e = p->GetExtensionParent();
            if (e == nullptr) {
                a = kPayloadActionNone;
            } else {
                SessionPayload* grand = e->IsExtension() ? e->GetExtensionParent() : nullptr;
                // In a removal run, an extension whose parent is no longer
                // installed (its own removal failed after the parent went) is
                // removed on its own; every other run leaves it to its parent.
                const bool orphanRemoval = a == kPayloadActionRemove &&
                                           m_session->GetPolicyMode() == kPolicyModeRemove && !CountsAsInstalled(*e);
                if (!orphanRemoval && (e->GetAction() == kPayloadActionNone ||
                                       (grand != nullptr && grand->GetAction() == kPayloadActionNone)))
                    a = kPayloadActionNone;
                if (p->IsPatch()) {
                    if (e->GetAction() == kPayloadActionNone || ShouldSkipRepair(e)) {
                        p->SetAction(kPayloadActionNone);
                        a = kPayloadActionNone;
                    } else if (e->GetAction() == kPayloadActionRepair && p->GetInstallState() == 2) {
                        if (p->GetUpgradedBy() != nullptr) {
                            p->SetAction(kPayloadActionInstall);
                            a = kPayloadActionInstall;
                        } else {
                            if (p->IsMediaPresent())
                                p->reinstall = true;
                            log->LogWithCode(LogLevel::Warn, "DW031",
                                             "Payload:" + e->GetDescription() +
                                                 " has been updated and has been selected for repair. The patch " +
                                                 p->GetDescription() + " will be uninstalled now.");
                            p->patchRemoval = true;
                            p->SetAction(kPayloadActionRemove);
                            a = kPayloadActionRemove;
                        }
                    }
                }
            }
        }
        PayloadPolicyNode* node = p->GetPolicyNode();
        if (node != nullptr && node->GetInstallMode() == 2 && a != kPayloadActionRemove) {
            const bool keep = IsOptional(p) || driver == nullptr || p == driver ||
                              driver->GetAction() != kPayloadActionRemove || p->GetInstallState() != 2;
            if (!keep) {
                p->SetAction(kPayloadActionRemove);
                a = kPayloadActionRemove;
            }
        }
        if (SessionPayload* u = p->GetUpgradedBy();
            u != nullptr && a == kPayloadActionRemove && u->GetAction() == kPayloadActionRemove) {
            log->Log(LogLevel::Debug, "This payload " + p->GetDescription() + " has been updated by " +
                                          u->GetDescription() + ". Marking its action to none.");
            p->SetAction(kPayloadActionNone);
            continue;
        }
        if (a == kPayloadActionInstall || a == kPayloadActionRepair) {
            m_list.push_back(p);
            ++installs;
        } else if (a == kPayloadActionRemove) {
            m_list.push_back(p);
            if (!p->patchRemoval.load() && !p->obsoleted.load())
                ++removals;
        }
    }

    if (installs > 0 && removals > 0) {
        log->LogWithCode(LogLevel::Error, "DW015",
                         "InstallOperationsQueue: Installing and removing payloads in the same run is not supported");
        return false;
    }
    if (m_list.empty()) {
        log->LogWithCode(LogLevel::Error, "DW028", "InstallOperationsQueue: Instruction set is empty");
        return false;
    }
    std::vector<SessionPayload*> ordered;
    OrderPayloadList(m_list, ordered, removals > 0);
    m_list.swap(ordered);
    m_removalRun = removals > 0;
    DumpPayloadSet(log, "InstallOperationsQueue Ordered operations", m_list, &unordered, true);
    InitProgress(m_list, m_session->simulating.load());
    return true;
}

SessionPayload* InstallOperationsQueue::Next(bool simulate)
{
    Logger* log = m_session->GetLogger();
    for (;;) {
        if (index + 1 >= count)
            return nullptr;
        ++index;
        SessionPayload* p = m_list[static_cast<size_t>(index)];
        log->Log(LogLevel::Debug, "Creating instruction for payload " + p->GetDescription());
        CallCancel();

        if (!simulate && p->GetAction() != kPayloadActionRemove && !(cancelled && !p->cached.load()))
            UpdateMediaInfo(p);

        if (cancelled) {
            log->Log(LogLevel::Debug, "User exited workflow.");
            log->Log(LogLevel::Debug, "Marking payload " + p->GetDescription() + " as cancelled");
            result = MakeResult(kOperationCancelled, 100);
            log->Log(LogLevel::Debug, "Status object");
            if (SessionPayload* entry = FindSessionPayload(m_session->GetSessionPayloads(), p->GetCode())) {
                entry->SetOperationResult(&result);
                log->LogWithCode(LogLevel::Error, "DW001", "Set payload cancelled status");
            } else {
                log->Log(LogLevel::Debug, "Unable to get payload to set status");
            }
            current = p;
            return p;
        }

        if (ShouldSkipRepair(p)) {
            log->LogWithCode(LogLevel::Warn, "DW034",
                             "Warning: " + p->GetDescription() +
                                 " will not be repaired, due to updated patch of the payload and one of the "
                                 "top level payload is being installed.");
            result = MakeResult(kOperationSuccess, 100);
            StoreResult(p);
            AdvanceProgress(p, 100);
            continue;
        }

        bool parentSkipped = false;
        if (p->IsExtension()) {
            if (p->IsPatch() && p->GetAction() == kPayloadActionRepair) {
                log->LogWithCode(LogLevel::Warn, "DW035",
                                 "Patcher: " + p->GetDescription() +
                                     " has already been applied. Patchers cannot be repaired/reinstalled, "
                                     "skipping this patcher");
                const OperationResult patchResult = MakeResult(kOperationPatchNotRepairable, 0);
                p->SetOperationResult(&patchResult);
                return p;
            }
            SessionPayload* e = p->GetExtensionParent();
            if (p->GetAction() != kPayloadActionRemove && e != nullptr) {
                const bool inList = InList(e);
                const OperationResult* er = e->GetOperationResult();
                if (!(inList && er != nullptr && IsSuccessfulOperationStatus(er->status))) {
                    const bool skipped = inList && er != nullptr && er->status == kOperationSkippedByHook;
                    bool installed = false;
                    try {
                        auto& records = m_session->GetInstalledRecords();
                        auto found = records.find(e->GetCode());
                        installed = found != records.end() && found->second && found->second->installState == 2;
                    } catch (const std::exception&) {
                        log->Log(LogLevel::Info,
                                 "Exception occurred while checking the install state of parentPayload ");
                    }
                    if (!installed) {
                        if (skipped) {
                            log->Log(LogLevel::Info, "Payload " + p->GetCode() +
                                                         " cannot be installed due to dependent operation skipped as "
                                                         "requested by Custom Action.");
                            parentSkipped = true;
                        } else {
                            log->Log(LogLevel::Info, "Payload " + p->GetCode() +
                                                         " cannot be installed due to dependent operation failure.");
                            p->RecordFailedDependency(e, 4);
                        }
                    }
                }
            }
        }

        SessionPayload* driver = m_session->GetDriverPayload();
        if (driver != nullptr) {
            const std::vector<SessionPayload*>& related =
                m_removalRun ? driver->GetDependents() : driver->GetDependsOn();
            std::vector<SessionPayload*> kept;
            for (SessionPayload* q : related)
                if (InList(q))
                    kept.push_back(q);
            DumpPayloadSet(log, "Dependent operations for DRIVER " + driver->GetDescription(), kept, nullptr, false);
            for (SessionPayload* q : kept) {
                log->Log(LogLevel::Debug, "Checking operation result for " + q->GetDescription());
                const OperationResult* qr = q->GetOperationResult();
                if (qr == nullptr || IsSuccessfulOperationStatus(qr->status))
                    continue;
                log->Log(LogLevel::Debug, "Recording dependent operation failure for payload: " + p->GetDescription());
                try {
                    p->SetDependentOperationFailure(q, driver);
                } catch (const std::exception&) {
                    log->LogWithCode(
                        LogLevel::Error, "DW013",
                        "Failed to set dependent operation failure.  Inserting automatically created failure result.");
                    const OperationResult failed = MakeResult(kOperationFailed, 100);
                    p->SetOperationResult(&failed);
                }
            }
        }

        if (!p->CanAttemptOperation()) {
            log->LogWithCode(LogLevel::Warn, "DW036", "Payload cannot be installed due to dependent operation failure");
            result.status = kOperationDependencyFailed;
            StoreResult(p);
            if (index == listSize - 1)
                finished = true;
            current = p;
            return p;
        }

        const OperationResult* dr = driver != nullptr ? driver->GetOperationResult() : nullptr;
        if (p->GetAction() != kPayloadActionRemove && dr != nullptr && !IsSuccessfulOperationStatus(dr->status)) {
            log->Log(LogLevel::Debug, "Payload cannot be installed due to driver payload failure");
            result.status = kOperationDriverFailed;
            StoreResult(p);
        } else if (parentSkipped) {
            log->LogWithCode(LogLevel::Warn, "DW029",
                             "Payload " + p->GetCode() +
                                 " cannot be installed due to dependent operation skipped as requested by "
                                 "custom action");
            result.status = kOperationSkippedByHook;
            StoreResult(p);
        } else {
            log->Log(LogLevel::Debug, "Operation can be attempted");
        }
        current = p;
        return p;
    }
}

bool InstallOperationsQueue::ShouldSkipRepair(SessionPayload* record)
{
    if (record == nullptr)
        return false;
    if (!record->CanRepair())
        return true;
    if (record->GetPolicyNode() == nullptr || record->GetAction() != kPayloadActionRepair ||
        record->GetInstallState() != 2 || record->IsLanguagePack())
        return false;
    std::set<std::string> languages;
    m_session->GetPayloadLanguages(record->GetCode(), languages);
    std::string language;
    m_session->GetProperty("installLanguage", language);
    if (languages.count(language) == 0 && !record->IsThirdParty()) {
        std::string folder;
        return !record->GetInstalledInstallDir(folder) || folder.empty();
    }
    return false;
}

void InstallOperationsQueue::UpdateMediaInfo(SessionPayload* record)
{
    auto& properties = m_session->GetSessionProperties();
    const InstallerPayload* data = record->GetSessionData();
    const PayloadMediaSource* source = data != nullptr ? data->mediaSource : nullptr;
    if (source == nullptr) {
        properties["mediaType"] = "0";
        properties["mediaVolumeIndex"] = "1";
        properties["mediaPath"] = "";
        properties["mediaName"] = "";
        return;
    }
    const std::string name = source->GetMediaName();
    bool changed = false;
    if (name != mediumName) {
        payloadsOnMedium = 0;
        if (mediumNumber <= volumeCount) {
            ++mediumNumber;
            changed = true;
        }
    } else {
        ++payloadsOnMedium;
    }
    // Only a run with a parent to answer (its status callback) asks for disks.
    if (m_statusCallback != nullptr)
        PromptDiskSwap(*m_session, DiskSwapQueueState{cancelled, ejectPath}, *record);
    const std::string path = record->GetMediaPath(true).GetPathString();
    if (changed && name != mediumName)
        ejectPath = path;
    properties["mediaPath"] = path;
    properties["mediaName"] = name;
    mediumName = name;
}

bool InstallOperationsQueue::IsPushedBack(SessionPayload* record) const
{
    if (record == nullptr)
        return false;
    for (size_t i = static_cast<size_t>(std::max(count, 0)); i < m_list.size(); ++i)
        if (m_list[i]->GetCode() == record->GetCode())
            return true;
    return false;
}

void InstallOperationsQueue::Push(SessionPayload* record, bool thisPass)
{
    if (record == nullptr)
        return;
    bool inserted = false;
    if (record->IsPatch() && record->reinstall.load()) {
        SessionPayload* parent = record->GetExtensionParent();
        for (size_t i = 0; parent != nullptr && i + 1 < m_list.size(); ++i)
            if (m_list[i] == parent) {
                m_list.insert(m_list.begin() + static_cast<std::ptrdiff_t>(i) + 1, record);
                inserted = true;
                break;
            }
    }
    if (!inserted)
        m_list.push_back(record);
    listSize = static_cast<int>(m_list.size());
    if (thisPass)
        ++count;
    m_session->GetLogger()->Logf(LogLevel::Info, "Pushed the payload %s into the operation queue",
                                 record->GetDescription().c_str());
}

bool InstallOperationsQueue::RestartWithPushedBack()
{
    if (index >= listSize)
        return false;
    if (index >= 0)
        m_list.erase(m_list.begin(), m_list.begin() + index + 1);
    InitProgress(m_list, true);
    return true;
}

// --- progress ------------------------------------------------------------------------

void InstallOperationsQueue::InitProgress(const std::vector<SessionPayload*>& list, bool keepWeights)
{
    index = -1;
    count = listSize = static_cast<int>(list.size());
    if (keepWeights)
        return;
    overallPercent = 0;
    totalWeight = currentWeight = doneWeight = 0;
    for (SessionPayload* record : list) {
        std::uint64_t w = WeightOf(record);
        if (record->reinstall.load())
            w *= 2;
        totalWeight += w;
    }
    phase.Reset();
    phase.Begin(totalWeight, 100);
}

void InstallOperationsQueue::AdvanceProgress(SessionPayload* record, int percent)
{
    if (totalWeight == 0 || record == nullptr)
        return;
    doneWeight += currentWeight;
    const std::int64_t kb = std::max<std::int64_t>(GetPayloadOperationSize(record, true, nullptr) / 1024, 0);
    const std::uint64_t w = static_cast<std::uint64_t>(kb) * static_cast<std::uint64_t>(std::max(percent, 0)) / 100;
    currentWeight = std::max<std::uint64_t>(w, 1);
}

void InstallOperationsQueue::UpdateProgress()
{
    SetupApp* app = SetupApp::Instance();
    if (app == nullptr)
        return;
    bool running = false;
    ThreadPayloadOperationState state;
    const bool answered = app->QueryOperationStatus(running, state);
    result.running = running;
    if (!answered)
        return;
    result.percent = state.progress;
    result.status = state.status.GetCode();
    if (count <= 0 || overallPercent >= 100.0)
        return;  // the bar is full for good
    if (!m_list.empty() && current == m_list.back() && result.percent == 100) {
        overallPercent = 100.0;
        phase.Set(totalWeight);
        return;
    }
    const std::uint64_t value =
        static_cast<std::uint64_t>(std::max(result.percent, 0)) * currentWeight / 100 + doneWeight;
    if (phase.Set(value)) {
        // Only the last payload's 100 fills the bar; weights pushed in after the
        // total was taken must neither fill it early nor move it back.
        const double next = std::min(phase.base + phase.percent, 99.99);
        overallPercent = std::max(overallPercent, next);
    }
}

void InstallOperationsQueue::SendProgressPacket(std::uint32_t status)
{
    Packet packet = MakePacket(PKT_Status);
    packet.errorCode = 0;
    packet.param = 0;
    packet.status = status;
    packet.value1 = result.percent;
    packet.value2 = overallPercent;
    if (current != nullptr)
        SetPacketText(packet, current->GetCode().c_str());
    else
        packet.status = STATUS_WorkflowProgress;
    Send_IPC_Packet(packet);
    std::printf("\r%.2f%%", overallPercent);
    std::fflush(stdout);
}

// --- dump appenders ------------------------------------------------------------------

std::string LogPayloadUnOrderedOperation::Append(SessionPayload* record)
{
    std::string text = std::string(" with operation ") + GetActionName(record->GetAction());
    if (record->configDbOnly.load())
        text += std::string(" but marked for ") + "configdbonly";
    return text;
}

std::string LogPayloadApendOrderedOperation::Append(SessionPayload* record)
{
    const std::string key =
        std::to_string(record->GetDependsOn().size()) + "," + std::to_string(record->GetDependents().size());
    if (key != m_key) {
        ++m_group;
        m_key = key;
    }
    return std::to_string(m_group) + " (" + m_key + ")";
}

// --- sizes -----------------------------------------------------------------------------

std::int64_t GetPayloadOperationSize(SessionPayload* record, bool sizeOnly, DiskSpaceRequirements* requirements)
{
    if (record == nullptr)
        return 0;
    std::string logVolume;
    if (auto* logger = dynamic_cast<Logger*>(record->GetLogger())) {
        try {
            logVolume = FileSystemVolume(FileSystemPath(logger->GetLogFilePath())).GetMountPoint().GetPathString();
        } catch (const std::exception&) {
        }
    }
    InstallerPayload* data = record->GetSessionData();
    if (data == nullptr)
        return 0;
    if (!data->diskSpace.resolved) {
        InstallerSession* session = FindInstallerSession();
        std::string kept;
        if (session != nullptr) {
            session->GetProperty("INSTALLDIR", kept);
            // The roots hold the payload's own INSTALLDIR token.
            session->SetPayloadInstallDir(*record, true);
        }
        ResolveDiskSpaceRequirements(data->diskSpace);
        if (session != nullptr)
            session->GetSessionProperties()["INSTALLDIR"] = kept;
    }
    const int action = record->GetAction();
    const bool installed = record->GetInstallState() == 2;
    std::int64_t total = 0;
    for (const DiskSpaceRequirement& entry : data->diskSpace.entries) {
        const std::int64_t b = static_cast<std::int64_t>(std::min<std::uint64_t>(entry.bytes, INT64_MAX / 2));
        std::int64_t s = 0;
        std::int64_t o = 1024;
        if (sizeOnly || action == kPayloadActionRepair || (action == kPayloadActionInstall && !installed)) {
            s = b;
            o = std::clamp<std::int64_t>(b / 100, 1024, 1048576);
        } else if (action == kPayloadActionRemove && installed) {
            s = -b;
            o = std::clamp<std::int64_t>(b / 100, 1024, 1048576);
        }
        if (requirements != nullptr) {
            if (s > 0)
                requirements->Add(entry);
            // Without a log file there is no volume to charge the overhead to.
            if (!logVolume.empty())
                requirements->Add(DiskSpaceRequirement(logVolume, "", static_cast<std::uint64_t>(o)));
        }
        total += s + o;
    }
    return total;
}

void ResolveDiskSpaceRequirements(DiskSpaceRequirements& requirements)
{
    if (requirements.resolved)
        return;
    requirements.resolved = true;
    InstallerSession* session = FindInstallerSession();
    DiskSpaceRequirements resolved;
    resolved.resolved = true;
    for (const DiskSpaceRequirement& entry : requirements.entries) {
        std::string expanded = entry.volume;
        if (session != nullptr)
            session->ExpandTokens(expanded, true);
        std::string mount;
        try {
            mount = FileSystemVolume(FileSystemPath(expanded)).GetMountPoint().GetPathString();
        } catch (const std::exception&) {
        }
        if (mount.empty()) {
            if (session != nullptr)
                session->GetLogger()->LogWithCode(LogLevel::Warn, "DS011", "Invalid root path " + expanded);
            continue;
        }
        resolved.Add(DiskSpaceRequirement(mount, expanded + "/" + entry.deepestPath, entry.bytes));
    }
    requirements = std::move(resolved);
}
