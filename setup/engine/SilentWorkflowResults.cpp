/*
 * Turns a finished session into result packets for the parent, a log summary and an exit code.
 * Finish sets the order: ClassifyPayloadOutcomes walks the records once, and the PayloadOutcomes
 * it returns feeds the packet text, the summary and DecideResultExitCode. The helpers take their
 * input as parameters, and Finish alone writes the exit code and install result back. The code is
 * stored before the restart notice, which reads it, and gives way to the no-error code only after
 * the post-session hook has run.
 */
#include "setup/engine/SilentWorkflowResults.h"

#include <map>
#include <string>

#include "setup/engine/CustomHookLibrary.h"
#include "setup/engine/CustomHooks.h"
#include "setup/engine/ExitCodes.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/IpcPipes.h"
#include "setup/engine/SessionPayload.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/UIDriverSilentWorkflow.h"
#include "setup/model/PayloadAction.h"
#include "setup/model/UninstallRegistration.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/Logger.h"
#include "setup/platform/SystemInfo.h"
#include "setup/platform/ThreadUtils.h"

namespace {

constexpr std::size_t kChunkLength = 4095;

// Expects classText to begin with prefix, as the defaults in PayloadOutcomes do; anything longer
// than the prefix means a code is already there and a comma is needed. "install:" takes "A" and
// becomes "install:A", then "B" makes it "install:A,B".
void AddCode(std::string& classText, const std::string& prefix, const std::string& code)
{
    if (classText.size() > prefix.size())
        classText += ",";
    classText += code;
}

// someFormat has to hold a %d and then a %s for the plural ending: a count of 1 gives "1
// component:", 3 gives "3 components:".
void LogSummaryBlock(LogAppender* logger, int count, const std::vector<std::string>& names, const char* noneText,
                     const char* someFormat)
{
    if (count == 0) {
        logger->Log(LogLevel::Info, noneText);
        return;
    }
    logger->Logf(LogLevel::Info, someFormat, count, count == 1 ? "" : "s");
    for (const std::string& name : names)
        logger->Log(LogLevel::Info, " - " + name);
}

}  // namespace

const char* OperationFailureReason(int status)
{
    switch (status) {
        case kOperationCancelled:
            return "User cancelled installation";
        case 3:
            return "Conflicts with a component already installed";
        case 4:
            return "Upgrade failed";
        case kOperationNoDiskSpace:
            return "Failed due to low disk space";
        case kOperationLanguagePackFailed:
            return "Failed due to Language Pack installation failure";
        case kOperationPatchNotRepairable:
            return "Patch already installed";
        default:
            return "Install failed";
    }
}

// A record ends in at most one class: no result means cancel, success or a hook skip goes by the
// action, and other statuses mean fail. Null records and those with no action count nowhere. The
// walk can also remove uninstallers, so a second call is more than a re-read.
PayloadOutcomes ClassifyPayloadOutcomes(InstallerSession& session, LogAppender* logger)
{
    PayloadOutcomes out;
    const std::string& driverCode = session.GetDriverCode();
    for (const auto& [code, record] : session.GetSessionPayloads()) {
        if (record == nullptr)
            continue;
        const int action = record->GetAction();
        if (action == kPayloadActionNone)
            continue;
        const OperationResult* result = record->GetOperationResult();
        // A planned action without a result is listed as cancelled, not failed. This can set
        // driverFailed while failed stays 0, and DecideResultExitCode looks at driverFailed only
        // when failed is not 0.
        if (result == nullptr) {
            AddCode(out.cancel, "cancel:", code);
            ++out.cancelled;
            if (code == driverCode)
                out.driverFailed = true;
            if (logger != nullptr)
                logger->LogWithCode(
                    LogLevel::Error, "DW049",
                    "Payload " + code + " has an action \"" + GetActionName(action) + "\" but no resultState");
            continue;
        }
        const int status = result->status;
        if (IsSuccessfulOperationStatus(status) || status == kOperationSkippedByHook) {
            if (status == kOperationSuccessRestart)
                out.restart = true;
            if (status == kOperationSuccessMessage && !result->message.empty() && logger != nullptr)
                logger->Log(LogLevel::Info, "Setup succeeded with message: " + result->message);
            switch (action) {
                case kPayloadActionInstall:
                    AddCode(out.install, "install:", code);
                    ++out.installed;
                    out.installedNames.push_back(record->GetProductName());
                    break;
                case kPayloadActionRepair:
                    AddCode(out.repair, "repair:", code);
                    ++out.repaired;
                    out.repairedNames.push_back(record->GetProductName());
                    break;
                case kPayloadActionRemove: {
                    AddCode(out.remove, "remove:", code);
                    ++out.removed;
                    out.removedNames.push_back(record->GetProductName());
                    if (!record->IsDriver() && !record->IsThirdParty()) {
                        // The uninstaller is looked up by latestCode; when that is empty, the
                        // payload's own code takes its place.
                        const std::string& latest = record->GetInstallStateRecord().latestCode;
                        RemoveUninstallerIfUnused(latest.empty() ? code : latest, true);
                    }
                    break;
                }
                // Logged but added to no class, so the counts and the result text stay as they
                // were.
                case kPayloadActionDoNotInstall:
                    if (logger != nullptr)
                        logger->LogWithCode(
                            LogLevel::Error, "DW015",
                            std::string("Bad install state \"") + GetActionName(action) + "\" for " + code);
                    break;
                default:
                    break;
            }
            continue;
        }
        // Counted here and again in failed below, so patchAlreadyInstalled never exceeds failed,
        // and equal counts mean there was no other kind of failure. DecideResultExitCode relies on
        // that.
        if (status == kOperationPatchNotRepairable)
            ++out.patchAlreadyInstalled;
        out.failures.push_back(record->GetProductName() + ": " + OperationFailureReason(status));
        if (code == driverCode)
            out.driverFailed = true;
        AddCode(out.fail, "fail:", code);
        ++out.failed;
    }
    return out;
}

std::string JoinResultText(const PayloadOutcomes& outcomes)
{
    return outcomes.install + "{|}" + outcomes.repair + "{|}" + outcomes.remove + "{|}" + outcomes.cancel + "{|}" +
           outcomes.fail;
}

// A chunk shorter than 4095 characters marks the end, hence the empty tail after a longer text
// that divides evenly. 5000 characters give 4095 and 905; 8190 give 4095, 4095 and 0; an empty
// text gives one empty chunk. Joined in order, the chunks restore the text.
std::vector<std::string> SplitResultText(const std::string& text)
{
    std::vector<std::string> chunks;
    std::size_t position = 0;
    for (;;) {
        // After a full chunk that used up the text, position equals text.size() and the empty
        // chunk is made here.
        std::string chunk = position < text.size() ? text.substr(position, kChunkLength) : std::string();
        const bool last = chunk.size() < kChunkLength || text.size() == kChunkLength;
        chunks.push_back(std::move(chunk));
        if (last)
            break;
        position += kChunkLength;
    }
    return chunks;
}

void PauseAfterResultPacket()
{
    ThreadUtils::RunLoopWholeSpan(1);
}

// An empty pause is allowed and sends the packets back to back. No pause follows the end packet.
void SendResultPackets(bool permissionAcquired, const std::string& resultText, const std::function<void()>& pause)
{
    Send_IPC_Packet(MakePacket(PKT_PermissionNotice, permissionAcquired ? "ACQUIRED_PERMISSION=1" : ""));
    if (pause)
        pause();
    for (const std::string& chunk : SplitResultText(resultText)) {
        Send_IPC_Packet(MakePacket(PKT_ResultChunk, chunk.c_str()));
        if (pause)
            pause();
    }
    Send_IPC_Packet(MakePacket(PKT_ResultEnd));
}

void LogResultSummary(LogAppender* logger, const PayloadOutcomes& outcomes)
{
    if (logger == nullptr)
        return;
    LogSummaryBlock(logger, outcomes.installed, outcomes.installedNames, "Total components installed: 0",
                    "Successfully installed %d component%s:");
    LogSummaryBlock(logger, outcomes.repaired, outcomes.repairedNames, "Total components repaired: 0",
                    "Successfully repaired %d component%s:");
    LogSummaryBlock(logger, outcomes.removed, outcomes.removedNames, "Total components removed: 0",
                    "Successfully removed %d component%s:");
}

// Starts from the code and result already set, which stand when nothing failed and nothing was
// cancelled. The cancel is applied last so that it wins over any failure.
ResultExitDecision DecideResultExitCode(const PayloadOutcomes& outcomes, const ResultExitInputs& inputs,
                                        LogAppender* logger)
{
    ResultExitDecision decision{inputs.exitCode, inputs.installResult};
    if (outcomes.failed != 0) {
        if (logger != nullptr) {
            logger->LogWithCode(LogLevel::Error, "DW050", "The following payload errors were found during install:");
            for (const std::string& failure : outcomes.failures)
                logger->LogWithCode(LogLevel::Error, "DW050", " - " + failure);
        }
        if (!outcomes.driverFailed)
            decision.exitCode = inputs.lowDiskSpace ? kExitLowDiskSpaceErrors : kExitSilentWorkflowErrors;
        else
            decision.exitCode = inputs.lowDiskSpace ? kExitLowDiskSpaceFailed : kExitSilentWorkflowIncomplete;
        decision.installResult = false;
        // payloadCount covers the whole session, records without an action included. With 3
        // payloads, 3 patches already installed give kExitPatchAlreadyApplied and a false result.
        // 2 such failures and no others give a true result, while the exit code stays the one
        // chosen above until Finish replaces it. 2 such failures and 1 other leave the result
        // false.
        if (inputs.patchesOnly) {
            if (outcomes.patchAlreadyInstalled == inputs.payloadCount)
                decision.exitCode = kExitPatchAlreadyApplied;
            else if (outcomes.failed < inputs.payloadCount && outcomes.failed == outcomes.patchAlreadyInstalled)
                decision.installResult = true;
        }
    }
    if (inputs.cancelled) {
        if (logger != nullptr)
            logger->LogWithCode(LogLevel::Error, "DW001", "User cancelled the operation");
        decision.exitCode = kExitUserCancelled;
        decision.installResult = false;
    }
    return decision;
}

// The packet and the log lines have different conditions: a run that failed outright still logs
// the lines but sends no packet. The system is asked about a pending restart only when no
// operation needed one.
bool AnnounceRestart(bool restartNeeded, bool installResult, int exitCode, LogAppender* logger)
{
    if (!restartNeeded && !IsSystemRestartPending())
        return false;
    if (installResult || exitCode == kExitSilentWorkflowErrors)
        Send_IPC_Packet(MakePacket(PKT_RestartNotice));
    if (logger != nullptr) {
        const std::string rule(42, '>');
        logger->Log(LogLevel::Info, rule);
        logger->Log(LogLevel::Info, "Restarting your computer is recommended:");
        logger->Log(LogLevel::Info, "In order to complete the installation, please restart the computer");
        logger->Log(LogLevel::Info, rule);
    }
    return true;
}

bool UIDriverSilentWorkflow::Finish(RunState& state)
{
    SetupApp* app = GetApp();
    InstallerSession* session = state.session;
    if (app == nullptr || session == nullptr)
        return false;

    const PayloadOutcomes outcomes = ClassifyPayloadOutcomes(*session, logger_);
    // Each packet is followed by a full second for the parent to read it: a
    // fixed cost of two seconds or more per run.
    SendResultPackets(app->permissionAcquired.load(), JoinResultText(outcomes), PauseAfterResultPacket);
    LogResultSummary(logger_, outcomes);

    ResultExitInputs inputs;
    inputs.exitCode = app->GetExitCode();
    inputs.installResult = state.installResult;
    inputs.payloadCount = static_cast<int>(session->GetSessionPayloads().size());
    inputs.lowDiskSpace = app->lowDiskSpace.load();
    inputs.patchesOnly = app->IsPatchesOnly();
    inputs.cancelled = app->cancelled.load();
    const ResultExitDecision decision = DecideResultExitCode(outcomes, inputs, logger_);
    app->SetExitCode(decision.exitCode);
    state.installResult = decision.installResult;

    AnnounceRestart(outcomes.restart, state.installResult, app->GetExitCode(), logger_);

    if (logger_ != nullptr)
        logger_->Log(LogLevel::Info, "Call PostSession Custom Hook");
    std::map<std::string, std::string> properties;
    if (SessionPayload* driver = session->GetDriverPayload())
        driver->BuildPayloadProperties(session->GetSessionProperties(), properties);
    else
        properties = session->GetSessionProperties();
    RunCustomHook(session->GetDriverCode(), installerMode_, properties, logger_, kHookStagePostSession,
                  state.installResult ? 0 : 1);

    // A patch run where 1 of 3 patches was already installed gets here with a true result but an
    // error code from DecideResultExitCode, and this is what makes it end as a success.
    if (state.installResult)
        app->SetExitCode(kExitNoError);
    return state.installResult;
}
