/*
 * Loads and calls a payload's custom-action library, and turns its answer into a go, skip or fail
 * decision for the install loop. InstallerSession::RunCustomAction builds the property map and
 * picks the stage and the rollback flag, then hands both to RunCustomHook. That function checks
 * the payload code, settles which library file to load, passes the properties as a table and
 * returns the library's number. The working copy on disk is the state the stages share: it is made
 * at the system check of a run whose mode is not 2, later calls load it, and a mode 2 run may
 * delete it at the end. An exception on the way becomes kCustomHookLoadFailed, so callers only
 * have a number to test.
 */
#include "setup/engine/CustomHooks.h"

#include <exception>
#include <filesystem>

#include "setup/engine/CustomHookLibrary.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/SessionHelpers.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadAction.h"
#include "setup/model/ScopedTimer.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/Logger.h"

namespace {

void LogTo(LogAppender* logger, int level, const std::string& text)
{
    // A null logger drops the text, so callers in this file need no test of their own.
    if (logger != nullptr)
        logger->Log(level, text);
}

// The payload's folder on the media (or in the cache), whose file
// "customaction.data" is the library; empty when the session has no record.
FileSystemPath PayloadFolderOf(const std::string& code, const std::map<std::string, std::string>& properties)
{
    // A missing session, record or media path gives an empty path, which MakeWorkingCopy takes as
    // nothing to copy.
    InstallerSession* session = FindInstallerSession();
    if (session == nullptr)
        return FileSystemPath();
    SessionPayload* record = FindSessionPayload(session->GetAllRecords(), code);
    if (record == nullptr)
        return FileSystemPath();
    const FileSystemPath media = record->GetMediaPath(true);
    if (media.GetString().empty())
        return FileSystemPath();
    FileSystemPath folder = media.GetParent();
    // When the recorded media folder is gone, the same folder name is looked for under the current
    // install source. With a recorded folder "/old/payloads/X" and an installSourcePath of "/new",
    // the result is "/new/payloads/X". That path is not tested here, so the caller has to check
    // that it exists.
    if (!folder.Exists()) {
        auto source = properties.find("installSourcePath");
        if (source != properties.end()) {
            FileSystemPath moved(source->second);
            moved.Append("payloads").Append(folder.GetBaseName());
            folder = moved;
        }
    }
    return folder;
}

// The working copy made at the system check, from the payload's folder.
// False when there is nothing to copy from.
bool MakeWorkingCopy(const std::string& code, const std::map<std::string, std::string>& properties, LogAppender* logger,
                     FileSystemPath& libraryPath)
{
    const FileSystemPath folder = PayloadFolderOf(code, properties);
    if (folder.GetString().empty() || !folder.Exists())
        return false;
    FileSystemPath source = folder;
    source.Append(kCustomHookLibraryName);
    const FileSystemPath uninstallFolder = GetCommonUninstallFolder();
    // The error-code overload reports a failure without throwing. The code is not read: the copy
    // is tried whatever happened here.
    std::error_code error;
    std::filesystem::create_directories(uninstallFolder.GetString(), error);
    FileSystemPath copy;
    if (!CopyCustomHookLibrary(source, uninstallFolder, code, copy)) {
        // A payload without a library has nothing to copy; any other failure
        // leaves no copy either, so no hook runs.
        if (source.Exists())
            LogTo(logger, LogLevel::Warn, "Unable to copy the custom action library of payload " + code);
    }
    // Without a reported copy the usual path is handed back, and the Exists test in RunCustomHook
    // then decides whether a hook runs. True therefore means that a payload folder was found, not
    // that a copy was made.
    libraryPath = copy.GetString().empty() ? GetPayloadUninstallDataPath(code) : copy;
    return true;
}

// A removal deletes the working copy once the payload no longer needs it.
void CleanUpWorkingCopy(const std::string& code, int stage, const FileSystemPath& workingCopy)
{
    // The master product keeps its copy through the post-payload stage, because its post-session
    // hook still has to load it. The other payloads lose theirs right after their post-payload
    // call.
    SetupApp* app = SetupApp::Instance();
    const bool master = app != nullptr && app->masterProduct.load() && app->masterProductId == code;
    if (master) {
        if (stage != kHookStagePostSession)
            return;
        PDBHandle* pdb = nullptr;
        // A failed open may still hand back a handle, which has to be closed. Without a readable
        // database nothing proves that the payload is gone, so the copy stays.
        if (PDBOpen(&pdb) != kSqlOk || pdb == nullptr) {
            if (pdb != nullptr)
                PDBClose(pdb);
            return;
        }
        PDBPayloadRow row;
        const SqlResult r = PDBGetPayload(pdb, code.c_str(), &row);
        PDBClose(pdb);
        // Only a clear "not found" deletes the copy. A row that is still there, or a read error,
        // keeps it for a later removal.
        if (r == kSqlNotFound)
            FileSystemPath(workingCopy).Remove();
    } else if (stage == kHookStagePostPayload) {
        FileSystemPath(workingCopy).Remove();
    }
}

}  // namespace

const char* CustomHookStageTimerPrefix(int stage)
{
    switch (stage) {
        case kHookStageSystemCheck:
            return "System check :";
        case kHookStagePrePayload:
            return "Pre payload :";
        case kHookStagePostPayload:
            return "Post payload :";
        case kHookStagePreSession:
            return "Pre session :";
        case kHookStagePostSession:
            return "Post session :";
        default:
            // Empty text and not null, because RunCustomHook builds a std::string from the result
            // and a null pointer is not allowed there.
            return "";
    }
}

int RunCustomHook(const std::string& code, int action, const std::map<std::string, std::string>& properties,
                  LogAppender* logger, int stage, int rollbackFlag)
{
    if (SetupApp::Instance() == nullptr)
        return 0;
    int result = 0;
    try {
        // The working copy's name comes from the code: a code that is no single
        // path component has none, and runs no hook.
        if (!IsSinglePathComponent(code)) {
            LogTo(logger, LogLevel::Error, "Custom action not run: invalid payload code " + code);
            return kCustomHookLoadFailed;
        }
        const FileSystemPath workingCopy = GetPayloadUninstallDataPath(code);
        const int mode = CustomHookActionMode(action);
        FileSystemPath libraryPath;
        // Only MakeWorkingCopy can turn this false. When no copy is made in this call, the Exists
        // test below decides alone, and a missing library leaves the result at 0.
        bool haveLibrary = true;
        if (mode != 2 && stage == kHookStageSystemCheck)
            haveLibrary = MakeWorkingCopy(code, properties, logger, libraryPath);
        else
            libraryPath = workingCopy;

        if (haveLibrary && libraryPath.Exists()) {
            const std::string prefix = CustomHookStageTimerPrefix(stage);
            ScopedTimer timer(logger, prefix + code, LogLevel::Info, nullptr);
            CustomHookPropertyTable table = BuildHookPropertyArray(properties);
            LogTo(logger, LogLevel::Debug, "BEGIN Custom Action ");
            {
                // The call object is given the table, so the inner block ends its life before
                // FreeHookPropertyArray releases the table.
                CustomHookCall call(code, libraryPath.GetString(), mode, stage, rollbackFlag, table, logger);
                result = RunCustomHookLibrary(call);
            }
            LogTo(logger, LogLevel::Info, "Custom action return code: " + std::to_string(result));
            LogTo(logger, LogLevel::Debug, "END Custom Action ");
            FreeHookPropertyArray(table);
        }

        // This also runs when no library was found or the hook returned an error. A rollback call
        // keeps the copy, since it follows an operation that did not succeed.
        if (mode == 2 && rollbackFlag == 0)
            CleanUpWorkingCopy(code, stage, workingCopy);
    } catch (const std::exception&) {
        LogTo(logger, LogLevel::Error, "Exception caught in Custom Action for payload " + code);
        result = kCustomHookLoadFailed;
    }
    return result;
}

// False comes only from the pre-payload phase and means that the operation must not run; the
// payload's result has then already been stored. The post-payload phase ignores what the hook
// returns, and a phase that is neither of the two does nothing and returns true.
bool InstallerSession::RunCustomAction(SessionPayload& payload, int phase)
{
    const int action = payload.GetAction();
    const std::string actionName = GetActionName(action);
    std::map<std::string, std::string> properties;
    if (phase == kHookStagePrePayload) {
        if (m_logger != nullptr)
            m_logger->Log(LogLevel::Info,
                          "Calling the custom action code for pre-" + actionName + " for payload " + payload.GetCode());
        payload.BuildPayloadProperties(m_properties, properties);
        const int result = RunCustomHook(payload.GetCode(), action, properties, m_logger, kHookStagePrePayload, 0);
        if (m_logger != nullptr)
            m_logger->Logf(LogLevel::Debug, "Custom action code for pre- %s for payload %s returned : %d",
                           actionName.c_str(), payload.GetDescription().c_str(), result);
        // 0 lets the operation run and 5 skips the payload. Any other number fails it, so a
        // library that could not be loaded (65535) stops its payload just as a hook's own error
        // does.
        if (result == kCustomHookContinue)
            return true;
        OperationResult outcome;
        outcome.percent = 100;
        if (result == kCustomHookSkipPayload) {
            if (m_logger != nullptr)
                m_logger->LogWithCode(LogLevel::Warn, "DW029",
                                      "Custom Action for payload " + payload.GetDescription() +
                                          " wants to skip this payload. Skipping this payload.");
            outcome.status = kOperationSkippedByHook;
        } else {
            if (m_logger != nullptr)
                m_logger->LogWithCode(
                    LogLevel::Error, "DW030",
                    "Custom Action for payload " + payload.GetDescription() + " returned error. Failing this payload.");
            outcome.status = kOperationFailed;
        }
        payload.SetOperationResult(&outcome);
        return false;
    }
    if (phase == kHookStagePostPayload) {
        payload.BuildPayloadProperties(m_properties, properties);
        const OperationResult* outcome = payload.GetOperationResult();
        // A payload without a stored result counts as failed and takes the rollback branch.
        if (outcome != nullptr && IsSuccessfulOperationStatus(outcome->status)) {
            if (m_logger != nullptr)
                m_logger->Log(LogLevel::Info, "Calling the custom action code for post-" + actionName +
                                                  " for payload " + payload.GetDescription());
            RunCustomHook(payload.GetCode(), action, properties, m_logger, kHookStagePostPayload, 0);
        } else {
            if (m_logger != nullptr)
                m_logger->Log(LogLevel::Info, "Calling the ROLLBACK custom action code for pre-" + actionName +
                                                  " for payload " + payload.GetDescription());
            // The rollback repeats the pre-payload stage with the flag set to 1, so the library
            // can tell it from the first call and undo what it did then.
            RunCustomHook(payload.GetCode(), action, properties, m_logger, kHookStagePrePayload, 1);
        }
    }
    return true;
}
