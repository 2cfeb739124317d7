/*
 * Takes a planned silent run from its first checks to the end of the install queue.
 * CheckAndInstall drives the order, and the free functions each settle one question about the
 * session, such as the install folder, disk space or payload conflicts. They share the session's
 * property map, which early steps write and later hooks and checks read, so moving a step can
 * change what the following ones see. A failed check ends the run before the queue starts, except
 * for disk space, which only leaves a flag on the session.
 */
#include "setup/engine/SilentWorkflowInstall.h"

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "setup/engine/CustomHookLibrary.h"
#include "setup/engine/CustomHooks.h"
#include "setup/engine/DiskSpaceChecks.h"
#include "setup/engine/ExitCodes.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadChecks.h"
#include "setup/engine/PayloadPolicyNode.h"
#include "setup/engine/PreflightSimulation.h"
#include "setup/engine/QueueCallbacks.h"
#include "setup/engine/SessionBindings.h"
#include "setup/engine/SessionHelpers.h"
#include "setup/engine/SessionPayload.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/UIDriverSilentWorkflow.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/model/ScopedTimer.h"
#include "setup/platform/FileSystemPath.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/Logger.h"

namespace {

// The value starts empty and the outcome of GetProperty is not passed on, so a caller cannot tell
// a property that is not filled in from one that is empty.
std::string Property(const InstallerSession& session, const std::string& key)
{
    std::string value;
    session.GetProperty(key, value);
    return value;
}

// Falls back from product name to product family to payload code, taking the first that is not
// empty. With an empty name and the family "Fonts" the text is "Fonts"; the code appears only when
// both are empty.
std::string DependencyText(const RelationshipRecord& record)
{
    if (!record.product.productName.empty())
        return record.product.productName;
    if (!record.product.productFamily.empty())
        return record.product.productFamily;
    return record.payloadCode;
}

// The hook properties of the driver record, else the session's own.
std::map<std::string, std::string> SessionHookProperties(InstallerSession& session)
{
    std::map<std::string, std::string> properties;
    // The caller gets a separate map in both cases, so nothing done to it reaches the session's
    // own properties.
    if (SessionPayload* driver = session.GetDriverPayload())
        driver->BuildPayloadProperties(session.GetSessionProperties(), properties);
    else
        properties = session.GetSessionProperties();
    return properties;
}

}  // namespace

// Returns true when no payload is missing, which includes a session without payloads. Only
// selected records whose media source reports type 1 are tested. The loop goes on after a miss so
// that each missing payload gets its own DS011 line before the single DW045 summary.
bool CheckLocalPayloadCopies(InstallerSession& session, LogAppender* logger)
{
    bool failed = false;
    for (const auto& [code, record] : session.GetSessionPayloads()) {
        if (record == nullptr)
            continue;
        const PayloadPolicyNode* node = record->GetPolicyNode();
        const InstallerPayload* data = record->GetSessionData();
        if (node == nullptr || !node->IsSelected() || data == nullptr || data->mediaSource == nullptr)
            continue;
        if (data->mediaSource->GetMediaType() != 1)
            continue;
        // The path has to pass its limit check before the disk is asked; a path that fails it
        // counts as missing.
        const FileSystemPath path = record->GetMediaPath(true);
        if (path.CheckLimits() == 0 && path.Exists())
            continue;
        if (logger != nullptr)
            logger->LogfWithCode(LogLevel::Error, "DS011", "%s: payload not found in the local payloads folder",
                                 record->GetDescription().c_str());
        failed = true;
    }
    if (failed && logger != nullptr)
        logger->LogWithCode(LogLevel::Error, "DW045",
                            "Removable media cannot be used for silent installation; please copy payloads to the local "
                            "\"payloads\" folder to proceed");
    return !failed;
}

// Records the install folder as driverINSTALLDIR. The property is written first from the current
// INSTALLDIR, so it is set even when the session has no driver payload and the function returns
// early.
void SettleInstallDir(InstallerSession& session)
{
    std::map<std::string, std::string>& properties = session.GetSessionProperties();
    properties["driverINSTALLDIR"] = Property(session, "INSTALLDIR");
    SessionPayload* driver = session.GetDriverPayload();
    if (driver == nullptr)
        return;
    session.SetPayloadInstallDir(*driver, false);
    // INSTALLDIR is read again because setting the driver's folder may have changed it; the value
    // stored above could then be stale.
    properties["driverINSTALLDIR"] = Property(session, "INSTALLDIR");
}

// Returns 0 for an acceptable folder, otherwise the exit code for the run. CheckInstallPath
// gathers the facts in one call, and the tests below turn the first bad one into a DW041 message
// and a code. A null logger silences the messages without changing the result.
int ValidateInstallDir(const std::string& installDir, LogAppender* logger)
{
    // Logs and hands back the code, so each test can refuse in a single return statement.
    auto refuse = [&](const char* text, int code) {
        if (logger != nullptr)
            logger->LogWithCode(LogLevel::Fatal, "DW041", text);
        return code;
    };
    PathCheckResult check;
    bool checked = false;
    try {
        checked = CheckInstallPath(installDir, check);
    } catch (const std::exception&) {
        checked = false;  // no volume holds the path
    }
    if (!checked) {
        if (logger != nullptr)
            logger->LogWithCode(LogLevel::Fatal, "DW041", "Invalid INSTALLDIR " + installDir);
        return kExitInstallDirCheckFailed;
    }
    if (logger != nullptr)
        logger->Log(LogLevel::Info, "Collected advanced path check information for INSTALLDIR");
    if (!check.usable) {
        // limitsResult is meaningful here only because the path was found unusable; it picks the
        // message, while the exit code is the same in each branch.
        switch (check.limitsResult) {
            case 2:
                return refuse("INSTALLDIR path exceeds the maximum allowable length", kExitInstallDirCheckFailed);
            case 1:
                return refuse("INSTALLDIR contains invalid characters", kExitInstallDirCheckFailed);
            case 3:
                return refuse("INSTALLDIR does not describe a full path", kExitInstallDirCheckFailed);
            default:
                return kExitInstallDirCheckFailed;
        }
    }
    if (logger != nullptr)
        logger->Log(LogLevel::Info, "INSTALLDIR is a well-formed path");
    if (check.isVolumeRoot)
        return refuse("INSTALLDIR cannot be the root path", kExitInstallDirCheckFailed);
    if (logger != nullptr)
        logger->Log(LogLevel::Info, "INSTALLDIR is not the root path");
    if (!check.localDevice)
        return refuse("INSTALLDIR is not on a local volume", kExitInstallDirCheckFailed);
    if (logger != nullptr)
        logger->Log(LogLevel::Info, "INSTALLDIR is on a local volume");
    if (!check.writable)
        return refuse("INSTALLDIR path is not on a writable volume", kExitInstallDirCheckFailed);
    if (logger != nullptr)
        logger->Log(LogLevel::Info, "INSTALLDIR is on a writable volume");
    // Comes last and has its own exit code. Since the first failure wins, a folder that is on both
    // a read-only and a case sensitive volume ends with kExitInstallDirCheckFailed, not
    // kExitUnsupportedFileSystem.
    if (check.caseSensitive)
        return refuse("INSTALLDIR is on a case sensitive volume", kExitUnsupportedFileSystem);
    if (logger != nullptr)
        logger->Log(LogLevel::Info, "INSTALLDIR is not on a case sensitive volume");
    return 0;
}

// The driver's own StartMenuProgramsSubFolder wins. An absent and an empty value count the same:
// in suite mode either one gives the suite default, and outside suite mode the result stays empty.
std::string ChooseStartMenuFolder(InstallerSession& session)
{
    std::string folder;
    if (SessionPayload* driver = session.GetDriverPayload())
        if (const InstallerPayload* data = driver->GetSessionData()) {
            auto it = data->installerProperties.find("StartMenuProgramsSubFolder");
            if (it != data->installerProperties.end())
                folder = it->second;
        }
    if (folder.empty() && session.IsSuiteMode())
        folder = "Velmo";
    return folder;
}

bool CheckCumulativeDiskSpaceWarning(InstallerSession& session, const std::vector<SessionPayload*>& ordered,
                                     LogAppender* logger)
{
    // Starts as failed, so an exception that leaves the assignment undone is treated like a failed
    // check.
    int result = 1;
    try {
        result = CheckCumulativeDiskSpace(logger, ordered);
    } catch (const std::exception& error) {
        // A volume that cannot be found makes the check fail, not the run.
        if (logger != nullptr)
            logger->LogfWithCode(LogLevel::Warn, "DW048", "Disk space could not be checked: %s", error.what());
    } catch (...) {
        if (logger != nullptr)
            logger->LogWithCode(LogLevel::Warn, "DW048", "Disk space could not be checked");
    }
    // Folds unexpected results into failure: a 2 becomes 1, and only an exact 0 passes.
    if (result != 1 && result != 0)
        result = 1;
    if (result == 0)
        return true;
    // This flag is what outlasts the call. CheckAndInstall ignores the return value, so the flag
    // is how the failure reaches the rest of the session.
    session.checkDiskSpacePerPayload = true;
    if (logger != nullptr)
        logger->LogWithCode(LogLevel::Warn, "DW048", "Disk space Requirements Check has Failed");
    return false;
}

// Adds to messages without clearing it, so the caller can collect several kinds of problem in one
// list. anyResult becomes true as soon as one record carries an operation result, even if that
// result blocks nothing. When two payloads list each other as blocking, both lines are added.
void AppendPreflightConflicts(InstallerSession& session, std::vector<std::string>& messages, bool& anyResult)
{
    anyResult = false;
    const SessionPayloadMap& all = session.GetAllRecords();
    for (const auto& [code, record] : session.GetSessionPayloads()) {
        if (record == nullptr)
            continue;
        const OperationResult* result = record->GetOperationResult();
        if (result == nullptr)
            continue;
        anyResult = true;
        for (const std::string& other : result->packageManagement.blockingPayloads) {
            // The blocking payload is looked up among all records, and its bare code is printed
            // when no record is found.
            const SessionPayload* otherRecord = FindSessionPayload(all, other);
            messages.push_back(record->GetProductName() + " cannot be installed alongside " +
                               (otherRecord != nullptr ? otherRecord->GetProductName() : other));
        }
    }
}

// Returns the number of messages added; null records are skipped and not counted.
int AppendUnmetDependencies(InstallerSession& session, int installerMode, std::vector<std::string>& messages)
{
    std::vector<RelationshipRecord*> unmet;
    session.GetUnsatisfiedDependencies(unmet, installerMode);
    int count = 0;
    for (const RelationshipRecord* record : unmet) {
        if (record == nullptr)
            continue;
        const std::string owner = record->owner != nullptr ? record->owner->GetProductName() : std::string();
        messages.push_back(owner + " depends on " + DependencyText(*record) + " to be installed.");
        ++count;
    }
    return count;
}

// Returns true once the run has got as far as the install queue, even if the queue then fails; the
// outcome itself is in state.installResult. False means a check stopped the run earlier.
bool UIDriverSilentWorkflow::CheckAndInstall(RunState& state)
{
    SetupApp* app = GetApp();
    InstallerSession* session = state.session;
    if (app == nullptr || session == nullptr)
        return false;
    std::map<std::string, std::string>& properties = session->GetSessionProperties();
    const std::vector<SessionPayload*>& ordered = state.plan.orderedPayloads;

    // Process-check switch.
    const bool skipProcessChecks = app->HasOption("skipProcessChecks") && app->GetOption("skipProcessChecks") == "1";
    // Only the exact value "1" switches the checks off. The app's flag is raised here but never
    // lowered, and it carries the choice to code outside this method.
    if (skipProcessChecks)
        app->skipProcessChecks = true;

    // Local copies of removable-media payloads.
    if (!state.parentAttached && installerMode_ != kModeRemoval && !CheckLocalPayloadCopies(*session, logger_)) {
        // Reached only by installs without an attached parent, since an attached parent or a
        // removal skips the media check.
        app->SetExitCode(kExitMediaSwapRequired);
        return false;
    }

    // The install folder, validated when something is installed or repaired.
    SettleInstallDir(*session);
    // Read only after SettleInstallDir, which can change the property, so that the folder
    // validated is the one the session will use.
    const std::string installDir = Property(*session, "INSTALLDIR");
    // A plan that only removes payloads has both counts at 0 and skips validation, so a folder
    // that would be refused for an install does not block an uninstall.
    if (state.plan.installCount > 0 || state.plan.repairCount > 0) {
        const int code = ValidateInstallDir(installDir, logger_);
        if (code != 0) {
            app->SetExitCode(code);
            return false;
        }
    }
    logger_->Log(LogLevel::Info, "INSTALLDIR passed path basic path validation: " + installDir);

    properties["StartMenuProgramsSubFolder"] = ChooseStartMenuFolder(*session);

    // Conflicting processes.
    if (!skipProcessChecks) {
        std::string report;
        // Mode 0 applies only to an attached parent that is not removing. An attached removal and
        // a standalone install both use 2.
        const int mode = state.parentAttached && installerMode_ != kModeRemoval ? 0 : 2;
        // True means the run must stop, the opposite sense of CheckLocalPayloadCopies; the system
        // requirements check below works the same way.
        if (CheckPayloadsConflictingProcesses(app, ordered, report, state.parentAttached, mode)) {
            // The cancelled flag is read after the check, so a cancellation raised meanwhile is
            // reported as such and not as a process conflict.
            app->SetExitCode(app->cancelled.load() ? kExitUserCancelled : kExitConflictingProcesses);
            logger_->LogfWithCode(LogLevel::Error, "DW046", "Following Conflicting processes were running - \n %s",
                                  report.c_str());
            return false;
        }
        // The check can let the run continue and still fill the report; the processes are then
        // logged as a warning only.
        if (!report.empty())
            logger_->LogfWithCode(LogLevel::Warn, "DW046", "Following Conflicting processes were running - \n %s",
                                  report.c_str());
    }

    // System requirements.
    if (CheckPayloadsSystemRequirements(app, ordered)) {
        app->SetExitCode(kExitSystemRequirementsFailed);
        logger_->LogWithCode(LogLevel::Error, "DW047", "System Requirements Check has Failed");
        return false;
    }

    // Disk space: a warning only.
    if (installerMode_ != kModeRemoval)
        CheckCumulativeDiskSpaceWarning(*session, ordered, logger_);

    // System-check hooks.
    for (SessionPayload* record : ordered) {
        if (record == nullptr)
            continue;
        // Built afresh for each record, so one payload's properties do not leak into the next
        // one's hook.
        std::map<std::string, std::string> hookProperties;
        record->BuildPayloadProperties(properties, hookProperties);
        RunCustomHook(record->GetCode(), record->GetAction(), hookProperties, logger_, kHookStageSystemCheck, 0);
    }

    // Preflight simulation, conflicts and dependencies.
    {
        // Copied into the session before the simulation, because the decision to skip the install
        // queue further down reads the property, not the option.
        if (app->HasOption("simulationMode"))
            properties["simulationMode"] = app->GetOption("simulationMode");
        // Lives until the end of this block, so the measured time also covers the conflict and
        // dependency checks.
        ScopedTimer timer(logger_, "SimulatePayloadOperations", LogLevel::Debug, nullptr);
        SimulatePayloadOperations(session);

        std::vector<std::string> messages;
        bool anyResult = false;
        AppendPreflightConflicts(*session, messages, anyResult);
        AppendUnmetDependencies(*session, installerMode_, messages);
        // Conflicts and unmet dependencies share this list, so a single entry of either kind halts
        // the run.
        if (!messages.empty()) {
            logger_->LogWithCode(LogLevel::Error, "DW020", "Found payload conflicts and errors:");
            for (const std::string& message : messages)
                logger_->LogWithCode(LogLevel::Error, "DW020", " - " + message);
            logger_->LogWithCode(LogLevel::Fatal, "DW020",
                                 "Conflicts were found in the selected payloads. Halting installation.");
            return false;
        }
        // Logs only: a removal with a named driver and no operation result still continues to the
        // steps below.
        if (!anyResult && installerMode_ == kModeRemoval && driverNamed_)
            logger_->LogWithCode(
                LogLevel::Error, "DW039",
                "The specified payloads in deployment file are already uninstalled.\nPlease specify any "
                "other relevant payload actions besides the driver.");
        else
            logger_->Log(LogLevel::Info, "Payloads passed preflight validation.");
        // The simulated results have served; the real run starts without them.
        DropSimulatedResults(session);

        // Switches off the payloads the plan set aside. Codes without a record or a policy node
        // are passed over.
        for (const std::string& code : state.plan.notToInstall)
            if (SessionPayload* record = FindSessionPayload(session->GetAllRecords(), code))
                if (PayloadPolicyNode* node = record->GetPolicyNode())
                    node->SetAction(false, false);
        // Emptied once applied, so later users of the plan do not find these entries again.
        state.plan.notToInstall.clear();
        state.plan.recheck.clear();
    }

    // Driver language and uninstaller.
    properties["mediaSignature"] = session->GetDriverCode();
    // Removal and extensions-only runs skip both steps. A session without a driver payload skips
    // just the language test and still asks for an uninstaller.
    if (installerMode_ != kModeRemoval && !app->IsExtensionsOnly()) {
        const std::string& language = session->GetInstallLanguage();
        SessionPayload* driver = session->GetDriverPayload();
        if (driver != nullptr && !driver->SupportsLanguage(language)) {
            logger_->LogfWithCode(LogLevel::Error, "DW042",
                                  "The Driver payload %s does not support the chosen install language : %s",
                                  session->GetDriverCode().c_str(), Property(*session, "installLanguage").c_str());
            return false;
        }
        if (!CreateSessionUninstaller(app, session->GetDriverCode(), language)) {
            logger_->LogfWithCode(LogLevel::Error, "DW042", "ARP Entry couldn't be created for language : %s",
                                  language.c_str());
            return false;
        }
    }

    // Pre-session hook.
    logger_->Log(LogLevel::Info, "Call PreSession Custom Hook");
    // Runs after the checks and the uninstaller step and before the queue, so the hook sees the
    // properties written so far, including mediaSignature.
    RunCustomHook(session->GetDriverCode(), installerMode_, SessionHookProperties(*session), logger_,
                  kHookStagePreSession, 0);

    // The install loop, skipped in simulation mode.
    StatusCallbackFunction statusCallback;
    // Both callbacks live in this stack frame and are passed by address, so those addresses are
    // valid only while this method runs.
    CancelCallbackFunction cancelCallback;
    if (Property(*session, "simulationMode") == "1")
        state.installResult = true;
    else
        state.installResult = session->RunInstallQueue(&statusCallback, &cancelCallback);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    // Reached whether the queue succeeded, failed or was skipped, so the driver data update does
    // not depend on installResult.
    session->UpdateDriverDataInPDB(false);
    return true;
}
