/*
 * Carries out one payload install or removal through the engine library and reduces the outcome to
 * a status code. InstallPayload and UninstallPayload resolve their entry by name, pass themselves
 * as the callback object and end in Finish, which weighs the engine's return value against the
 * recorded cancel. During the call the engine reports progress and asks ShouldContinue, which can
 * block its thread. The replaced-payloads lookup is shared by the whole process under its own
 * mutex and must be set before an install needs it.
 */
#include "setup/engine/ZEBPayloadBridge.h"

#include <cmath>
#include <mutex>
#include <set>

#include "setup/engine/IpcControlQueue.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/ZEBLoader.h"
#include "setup/model/PDB.h"
#include "setup/model/PMMUtilities.h"
#include "setup/platform/FileSystemPath.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/ThreadOperation.h"

namespace {

std::mutex g_lookupMutex;
ReplacedPayloadsLookup g_replacedLookup;

// Returns a copy so that the callback runs after the mutex is released; a slow lookup then does
// not hold up SetReplacedPayloadsLookup.
ReplacedPayloadsLookup CurrentLookup()
{
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    return g_replacedLookup;
}

// The engine's percent as the operation's progress: NaN and anything below
// zero is 0, the rest is truncated and held at 99 (100 means ended).
int ProgressFromPercent(double percent)
{
    // Written as a negation because every comparison with NaN is false, which sends NaN to 0 as
    // well. 42.9 becomes 42 and 99.5 becomes 99. Testing the upper bound before the cast also
    // keeps infinity and huge values out of it, where the conversion to int would be undefined.
    if (!(percent > 0.0))
        return 0;
    if (percent >= 99.0)
        return 99;
    return static_cast<int>(percent);
}

}  // namespace

void SetReplacedPayloadsLookup(ReplacedPayloadsLookup lookup)
{
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    g_replacedLookup = std::move(lookup);
}

void* LoadZEBEngineEntry(ThreadOperation* operation, const std::string& entry)
{
    // The engine is looked for beside the bundle only; a program outside a
    // bundle has no such folder, and then no engine.
    const std::string folder = ZEBLoader::DefaultLibraryFolder();
    ZEBLoader* loader = ZEBLoader::Instance();
    bool loaded = false;
    if (!folder.empty()) {
        loader->SetLibraryFolder(folder);
        // The empty alternative is refused by Locate, so only the one file name is tried. Once the
        // library is recorded, later calls just raise its use count.
        loaded = loader->LoadLibrary(kZEBEngineLibrary, "");
    }
    if (!loaded && operation)
        operation->LogfWithCode(LogLevel::Error, "DW012", "Cannot load library '%s' - File not found.",
                                kZEBEngineLibrary);
    void* address = loaded ? loader->GetSymbol(kZEBEngineLibrary, entry) : nullptr;
    // A library that was not found leaves the address null too, so that case logs both lines; a
    // missing entry logs only this one.
    if (!address && operation)
        operation->LogfWithCode(LogLevel::Error, "DW012", "Invalid library file %s. Cannot get %s API",
                                kZEBEngineLibrary, entry.c_str());
    return address;
}

ZEBSQLitePayloadController::ZEBSQLitePayloadController(ThreadOperation* operation,
                                                       UIThreadOperationManager* runArgument)
    : operation_(operation), runArgument_(runArgument)
{
}

bool ZEBSQLitePayloadController::ShouldContinue()
{
    SetupApp* app = SetupApp::Instance();
    if (!app)
        return true;
    IpcControlQueue* queue = app->GetControlQueue();
    // The main thread's cancel poll owns the queue while it runs; the engine
    // is only held back here while the parent has it paused.
    if (!queue || queue->GetState() != IpcControlQueue::Paused)
        return true;
    // A cancel that is already recorded is answered at once, without starting a wait.
    if (app->cancelled.load()) {
        cancelled_ = true;
        return false;
    }
    bool goOn = true;
    {
        IpcControlQueue::ConsumerGuard guard(*queue);
        // One packet ends one wait; only a resume (or a cancel) ends the pause.
        do {
            Packet packet = MakePacket(PKT_None);
            goOn = queue->WaitWhilePaused(packet);
        } while (goOn && queue->GetState() == IpcControlQueue::Paused);
    }
    // Kept for Finish, which needs it to tell a cancelled run from a failed one once the engine
    // has returned false.
    cancelled_ = !goOn;
    return goOn;
}

void ZEBSQLitePayloadController::OnStart()
{
    if (operation_)
        operation_->SetProgress(0);
}

void ZEBSQLitePayloadController::OnProgress(double percent)
{
    if (operation_)
        operation_->SetProgress(ProgressFromPercent(percent));
}

void ZEBSQLitePayloadController::OnEnd()
{
    if (operation_)
        operation_->SetProgress(100);
}

void ZEBSQLitePayloadController::OnResult(int code)
{
    // Only a cancel is taken from the code. Success comes from the entry's return value, so 0 and
    // 2 change nothing here.
    if (code == kZEBResultCancelled)
        cancelled_ = true;
}

void ZEBSQLitePayloadController::OnPermissionAcquired()
{
    if (SetupApp* app = SetupApp::Instance())
        app->permissionAcquired = true;
}

// Success is tested first, so a run that completed despite a recorded cancel still gives status 0
// and returns 0. A false result with a cancel gives status 1, without one status 2, and both
// return 1.
int ZEBSQLitePayloadController::Finish(bool succeeded, const char* name, int& status)
{
    if (succeeded) {
        status = 0;
        if (operation_)
            operation_->Logf(LogLevel::Debug, "%s succeeded.", name);
    } else if (cancelled_) {
        status = 1;
        if (operation_)
            operation_->Logf(LogLevel::Debug, "%s was cancelled.", name);
    } else {
        status = 2;
        if (operation_)
            operation_->Logf(LogLevel::Debug, "%s failed.", name);
    }
    if (operation_)
        operation_->SetStatus(100, OperationStatus(status, {}));
    return succeeded ? 0 : 1;
}

// Only the addresses of the media path and the properties are kept, so the caller's objects must
// outlive this one.
ZEBSQLitePayloadInstaller::ZEBSQLitePayloadInstaller(const FileSystemPath& mediaPath,
                                                     const std::map<std::string, std::string>& properties,
                                                     ThreadOperation* operation, UIThreadOperationManager* runArgument)
    : ZEBSQLitePayloadController(operation, runArgument), mediaPath_(&mediaPath), properties_(&properties)
{
}

std::size_t ZEBSQLitePayloadInstaller::CollectUpgradedPayloads(std::vector<std::string>& list)
{
    list.clear();
    auto found = properties_->find("velmoCode");
    // Without the property an empty code is passed to the lookup, which decides whether any record
    // matches.
    const std::string code = found == properties_->end() ? std::string() : found->second;
    ReplacedPayloadsLookup lookup = CurrentLookup();
    std::vector<std::string> replaced;
    if (!lookup || !lookup(code, replaced))
        return 0;
    // Opened only after the lookup has answered. If opening fails the list stays empty and the
    // install goes on as if nothing were replaced.
    PDBHandle* handle = nullptr;
    if (PDBOpen(&handle) != kSqlOk)
        return 0;
    // The sets drop duplicates and sort: "B", "A", "B" becomes "A", "B". The list is filled from
    // such a set, which gives it ascending order.
    const std::set<std::string> codes(replaced.begin(), replaced.end());
    std::set<std::string> notUpgraded;
    PMMUtilities::GetNotUpgradedPayloads(handle, codes, notUpgraded);
    list.assign(notUpgraded.begin(), notUpgraded.end());
    PDBClose(handle);
    return list.size();
}

int ZEBSQLitePayloadInstaller::InstallPayload(int& status)
{
    status = 2;
    // The looked-up address carries no type, so this cast must match the signature the engine
    // exports under that name.
    auto entry = reinterpret_cast<ZEBEngineDoPayloadOperationFunc>(LoadZEBEngineEntry(operation_, kZEBInstallEntry));
    std::vector<std::string> upgraded;
    CollectUpgradedPayloads(upgraded);
    bool succeeded = false;
    if (entry) {
        try {
            succeeded = entry(this, operation_, mediaPath_, properties_, &upgraded);
        } catch (...) {
            // An engine that throws has failed; nothing crosses back to Setup.
            succeeded = false;
        }
    }
    return Finish(succeeded, "InstallPayload", status);
}

// The payload code is copied, but the properties are held by address and must outlive this object.
ZEBSQLitePayloadUninstaller::ZEBSQLitePayloadUninstaller(const std::string& payloadCode,
                                                         const std::map<std::string, std::string>& properties,
                                                         ThreadOperation* operation,
                                                         UIThreadOperationManager* runArgument)
    : ZEBSQLitePayloadController(operation, runArgument), payloadCode_(payloadCode), properties_(&properties)
{
}

int ZEBSQLitePayloadUninstaller::UninstallPayload(int& status)
{
    status = 2;
    // The removal entry has its own signature: it takes the payload code in place of a media path
    // and no list of upgraded payloads.
    auto entry = reinterpret_cast<ZEBEngineDoPayloadOperation2Func>(LoadZEBEngineEntry(operation_, kZEBUninstallEntry));
    bool succeeded = false;
    if (entry) {
        try {
            succeeded = entry(this, operation_, &payloadCode_, properties_);
        } catch (...) {
            // As with installing, an exception from the engine counts as a failure, and Finish
            // still sets the final status.
            succeeded = false;
        }
    }
    return Finish(succeeded, "UninstallPayload", status);
}
