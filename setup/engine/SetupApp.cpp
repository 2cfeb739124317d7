/*
 * Drives one installer run from the command line to an exit code. Run parses the options, has a UI
 * driver made through the Services hooks, checks prerequisites and lets the driver work, with
 * exitCode_ as the gate between stages; it then logs, writes the summary and tells the parent
 * process the result. The session is built on first request and shared from then on. Payload
 * operations run on a worker thread, while a second thread turns packets from the parent, or the
 * loss of that parent, into entries on the control queue. The atomic flags listenerStopped and
 * cancelled link that listener to the rest.
 */
#include "setup/engine/SetupApp.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "compat/FolderFiles.h"
#include "compat/WritableFile.h"
#include "setup/engine/ExitCodes.h"
#include "setup/engine/IpcControlQueue.h"
#include "setup/engine/IpcPipes.h"
#include "setup/engine/UIRequests.h"
#include "setup/engine/ZEBLoader.h"
#include "setup/model/PCD.h"
#include "setup/model/PDB.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"
#include "setup/platform/NamedLock.h"
#include "setup/platform/SystemFolders.h"
#include "setup/platform/ThreadPayloadOperation.h"

const char* const kSetupLockName = "QAR3NSetupLock";
const int kDeployParentLockId = 36875944;
const int kUpdaterParentLockId = 605704096;

namespace {

SetupApp* g_app = nullptr;
// GetOption returns a reference, so a missing key needs a string that outlives the call.
const std::string kEmptyOption;
const char* const kErrorLoggerName = "Velmo Setup Error";

}  // namespace

// It belongs in the installer log folder: a run that never built its session
// has not placed it there, and under its bare name it would land in whatever
// folder the parent started Setup from.
Logger* GetRunErrorLogger()
{
    Logger* logger = LogFactory::GetLogger(LogFactory::GetInstanceList(), kErrorLoggerName);
    if (!logger)
        return nullptr;
    const std::string current = logger->GetLogFilePath();
    // An absolute path counts as already placed, so repeated calls leave it alone. When the log
    // folder cannot be had, the maximum level drops to 0 rather than leaving a relative path in
    // use.
    if (current.empty() || current[0] != '/') {
        std::string path;
        if (GetLogFolder(std::string(kErrorLoggerName) + ".log", path))
            logger->SetLogFilePath(path);
        else
            logger->SetMaxLevel(0);
    }
    return logger;
}

namespace {

Logger* ErrorLogger()
{
    return GetRunErrorLogger();
}

// The loop stops at the end of the shorter text, so both ends must be reached for a match:
// "update" against "updater" stops at 6 with 'r' left over and fails. The casts matter because
// tolower is undefined for negative char values.
bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

// "1", "-3", "0" and the like; false for anything that is not a whole number.
bool ParseInteger(const std::string& text, long& out)
{
    if (text.empty())
        return false;
    // strtol reports overflow only through errno and does not clear it on success, so an old error
    // would otherwise reject a good number. The end pointer catches trailing text: "12x" stops at
    // 'x' and is refused.
    errno = 0;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0' && end != text.c_str();
}

}  // namespace

SetupApp::Services& SetupApp::GetServices()
{
    // One set of hooks for the whole process, made on first use. Callers here test a hook before
    // calling it, since it may be empty.
    static Services services;
    return services;
}

SetupApp::SetupApp(const FileSystemPath& installerFolder)
    : installerFolder_(installerFolder), extraSessionProperties_(std::make_shared<OptionMap>())
{
    g_app = this;
}

SetupApp::~SetupApp()
{
    // The listener thread uses this object, so it is joined before any member goes. The session is
    // released next, while the instance pointer is still in place.
    SetIpcListener(true);
    session_.reset();
    // A newer app may have taken over the pointer; only the app it still names clears it.
    if (g_app == this)
        g_app = nullptr;
}

SetupApp* SetupApp::Instance()
{
    return g_app;
}

// A missing option and one given without a value both read as empty; HasOption tells them apart.
// The reference points into the option map, so it must not be kept across another ParseArguments.
const std::string& SetupApp::GetOption(const std::string& key) const
{
    if (!options_)
        return kEmptyOption;
    auto found = options_->find(key);
    return found == options_->end() ? kEmptyOption : found->second;
}

bool SetupApp::HasOption(const std::string& key) const
{
    return options_ && options_->count(key) != 0;
}

bool SetupApp::IsUpdaterWorkflow() const
{
    return HasOption("workflow") && EqualsIgnoringCase(GetOption("workflow"), "updater");
}
bool SetupApp::IsPatchesOnly() const
{
    return HasOption("patchesOnly") && GetOption("patchesOnly") == "1";
}
bool SetupApp::IsExtensionsOnly() const
{
    return HasOption("extensionsOnly") && GetOption("extensionsOnly") == "1";
}
// Presence alone counts, unlike the two options above that need "1": even simulationMode=0 turns
// it on.
bool SetupApp::IsSimulationMode() const
{
    return HasOption("simulationMode");
}

bool SetupApp::ParseArguments(const std::vector<std::string>& arguments)
{
    options_ = std::make_shared<OptionMap>();
    for (const std::string& argument : arguments) {
        if (argument.compare(0, 2, "--") != 0)
            continue;
        const size_t equals = argument.find('=', 2);
        // For "--mode=silent" the equals sign is at 6, so the key is the 4 characters from 2,
        // "mode", and the value starts at 7. Without an equals sign the rest is the key and the
        // value is empty.
        std::string key = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        std::string value = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
        // emplace keeps the first value when an option is repeated.
        options_->emplace(std::move(key), std::move(value));
    }
    if (!HasOption("deploymentFile")) {
        FileSystemPath deployment = installerFolder_;
        deployment.Append("deploy");
        deployment.Append(GetOption("uninstall") == "1" ? "remove.xml" : "install.xml");
        // The default is stored only when the file exists, so HasOption("deploymentFile") stays
        // false otherwise and Run writes no summary.
        if (deployment.Exists())
            (*options_)["deploymentFile"] = deployment.GetString();
    }
    if (HasOption("overrideFile"))
        extraSessionProperties_->emplace("overrideFile", GetOption("overrideFile"));
    if (!HasOption("mode"))
        return true;
    const std::string& mode = GetOption("mode");
    if (mode == "terminal" || mode == "Terminal") {
        uiMode_ = 0;
        return true;
    }
    if (mode == "silent" || mode == "Silent") {
        uiMode_ = 1;
        return true;
    }
    return false;
}

int SetupApp::Run(const std::vector<std::string>& arguments)
{
    std::cout << "Begin Velmo Setup" << std::endl;
    try {
        arguments_ = arguments;
        if (!ParseArguments(arguments_))
            exitCode_ = kExitParseFailed;
        // An empty value or a whole number equal to 0 lets the run go on. Anything else, such as
        // "1" or "abc", returns 0 here and skips all the closing steps below, including the exit
        // code packet.
        if (HasOption("ExitWorkflow") && !GetOption("ExitWorkflow").empty()) {
            long value = 0;
            if (!ParseInteger(GetOption("ExitWorkflow"), value) || value != 0)
                return 0;
        }
        if (exitCode_ == 0) {
            std::cout << "UI mode: ";
            if (uiMode_ == 1) {
                if (GetServices().createSilentDriver)
                    uiDriver_ = GetServices().createSilentDriver(*this);
                std::cout << "Silent";
            } else {
                std::cout << "Unknown";
                exitCode_ = kExitUnknownUIMode;
            }
            std::cout << std::endl;
        }
        if (exitCode_ == 0)
            exitCode_ = CheckSystemPrerequisites(dynamic_cast<UIDriver*>(uiDriver_.get()));
        if (exitCode_ == 0) {
            // The cast gives null both when no driver was made and when the object is not a
            // UIDriver; either way the run ends with an error code instead of a silent success.
            if (auto* driver = dynamic_cast<UIDriver*>(uiDriver_.get()))
                driver->Run();
            else
                exitCode_ = kExitUIWorkflowInitFailed;
        }
    } catch (const std::runtime_error& error) {
        if (Logger* logger = ErrorLogger())
            logger->LogWithCode(LogLevel::Error, "DW013", error.what());
        // A failure must never be reported as success.
        if (exitCode_ == 0)
            exitCode_ = kExitUnexpected;
    } catch (...) {
        exitCode_ = kExitUnexpected;
    }
    // The driver goes before the session ends and the libraries are unloaded, so its destructor
    // still runs with both in place.
    uiDriver_.reset();

    const std::string text = GetExitCodeMessage(exitCode_);
    if (exitCode_ == 0)
        std::cout << "End Velmo Setup.  Exit code: " << 0 << std::endl;
    else
        std::cout << "Error : " << text << "\nExit Code: " << exitCode_ << std::endl;
    Logger* logger = ErrorLogger();
    if (logger)
        logger->Logf(LogLevel::Info, "Exit Code: %d - %s", exitCode_, text.c_str());

    // SetIpcListener(true) sets this flag, so a run whose listener was stopped leaves the summary
    // alone.
    if (!listenerStopped.load() && HasOption("deploymentFile"))
        WriteSummaryLog(logger);
    if (GetServices().endSession)
        GetServices().endSession();
    ZEBLoader::UnloadAll();
    Send_IPC_Packet(MakePacket(PKT_ExitCode, std::to_string(exitCode_).c_str()));
    PCDCacheEndRun();
    // SQLite needs its connections closed before it is shut down, so the idle ones go first and
    // sqlite3_shutdown comes last.
    SqlCloseIdleConnections();
    sqlite3_shutdown();
    return exitCode_;
}

void SetupApp::WriteSummaryLog(Logger* logger)
{
    const char* const kName = "Summary.log";
    std::string folder;
    std::string path;
    // Resolving the path may throw; the summary is then skipped and the exit code stays as it is.
    try {
        const FileSystemPath parent = FileSystemPath(GetOption("deploymentFile")).MakeAbsolute().GetParent();
        folder = parent.GetString();
        FileSystemPath summary = parent;
        summary.Append(kName);
        path = summary.GetString();
    } catch (const std::exception&) {
        return;
    }
    // Only an existing regular file with one name is rewritten; none is
    // created. The folder may belong to the user while this run is root: a
    // link must never be followed, nor a second name that user gave a file
    // of root's written through.
    const compat::FolderFd dir(folder);
    if (!dir.IsOpen())
        return;
    int fd = -1;
    switch (compat::OpenPlainFile(dir.Get(), kName, O_WRONLY, fd)) {
        case compat::Entry::kPlain:
            break;
        case compat::Entry::kLink:
        case compat::Entry::kPlanted:
            if (logger)
                logger->Logf(LogLevel::Warn, "Found %s at %s, where Setup writes its summary; it is left alone",
                             compat::DescribeEntry(dir.Get(), kName).c_str(), path.c_str());
            return;
        case compat::Entry::kAbsent:
        case compat::Entry::kUnusable:
            return;
    }
    // The file is emptied only after OpenPlainFile has accepted it; O_TRUNC in the open flags
    // would have cut the contents before that verdict.
    if (ftruncate(fd, 0) != 0) {
        close(fd);
        return;
    }
    // The summary block starts with its own line end.
    std::string content = "Exit Code: " + std::to_string(exitCode_);
    if (logger)
        logger->AppendSummary(content);
    int error = 0;
    const bool written = compat::WriteAll(fd, content.data(), content.size());
    // errno is saved at once because close may overwrite it. close can itself report a failed
    // write, so its result counts too, but the first error is the one kept for the log.
    if (!written)
        error = errno;
    const bool closed = close(fd) == 0;
    if (!closed && error == 0)
        error = errno;
    // The parent reads this file for the outcome: a short or failed write is
    // not a summary, and it must be told in the log.
    if ((!written || !closed) && logger)
        logger->Logf(LogLevel::Error, "Summary.log could not be %s: %s (%s)", written ? "closed" : "written",
                     path.c_str(), std::strerror(error));
}

// Each entry goes in with emplace, so the first value for a key wins: pairs from the payload
// database can add keys but never replace the ones set before them. Asking for the session here
// may create it.
bool SetupApp::BuildSessionProperties(std::map<std::string, std::string>& out)
{
    out.clear();
    std::shared_ptr<PayloadSessionManager> session = GetSession();
    std::string sessionId;
    if (session && GetServices().sessionIdentifier)
        sessionId = GetServices().sessionIdentifier(*session);
    out.emplace("SessionID", sessionId);
    out.emplace("setupVersion", "5.0.12.0");
    out.emplace("installSourcePath", installerFolder_.GetString());
    out.emplace("platform", "OSX");
    // operator[] adds an empty entry when no override file was given, so the key is present in the
    // output either way.
    out.emplace("overrideFile", (*extraSessionProperties_)["overrideFile"]);
    std::string language;
    if (GetLocalizedLanguage(language))
        out.emplace("defaultLanguage", language);
    PDBHandle* pdb = nullptr;
    if (!sessionId.empty() && PDBOpen(&pdb) == 0 && pdb) {
        const char** pairs = nullptr;
        if (PDBGetPayloadData(pdb, sessionId.c_str(), kPDBPayloadDomain, &pairs) == 0 && pairs) {
            // The array is flat and ends with null: {"a", "1", "b", "2", null} gives a=1 and b=2,
            // and a last key without a value is dropped. The texts are copied into the map before
            // the database is closed.
            for (size_t i = 0; pairs[i] && pairs[i + 1]; i += 2)
                out.emplace(pairs[i], pairs[i + 1]);
        }
        PDBClose(pdb);
    }
    return true;
}

// A failed creation leaves session_ null, so the next call tries again.
std::shared_ptr<PayloadSessionManager> SetupApp::GetSession()
{
    if (!session_)
        CreateSession();
    return session_;
}

void SetupApp::CreateSession()
{
    if (!GetServices().initializeSession)
        return;
    // session_ must be set before RefreshMediaSources, which gives up without it. If the refresh
    // fails the session is dropped again, so GetSession does not hand out one without its media
    // sources.
    session_ =
        GetServices().initializeSession(installerFolder_, masterProduct.load() ? masterProductId : std::string());
    if (session_ && !RefreshMediaSources())
        session_.reset();
}

bool SetupApp::RefreshMediaSources()
{
    if (!session_)
        return false;
    // A master product run needs no refresh, so a missing updateMediaSources hook is a failure
    // only for other runs.
    if (masterProduct.load())
        return true;
    return GetServices().updateMediaSources ? GetServices().updateMediaSources(*this) : false;
}

bool SetupApp::EnsureSession()
{
    if (worker_ && worker_->IsRunning())
        return false;
    GetSession();
    return false;
}

// One worker runs at a time. A refused call leaves the caller's pointer untouched; once the worker
// is built the pointer is emptied, even if Start then fails. The worker gets raw pointers to the
// request manager and the prompt list, which this object keeps.
bool SetupApp::StartPayloadOperation(std::shared_ptr<ThreadOperation>& operation)
{
    if (worker_ && worker_->IsRunning())
        return false;
    if (!operation)
        return false;
    prompts_ = std::make_shared<UIPromptList>();
    worker_ =
        std::make_shared<ThreadPayloadOperation>(operation, uiRequestManager_.get(), prompts_.get(), kErrorLoggerName);
    operation.reset();
    worker_->SetUIRequestManager(uiRequestManager_.get());
    return worker_->Start();
}

bool SetupApp::QueryOperationStatus(bool& running, ThreadPayloadOperationState& state)
{
    if (!worker_)
        return false;
    // Running first: a worker seen ended has published its final state, so
    // the state read after that look is the final one.
    running = worker_->IsRunning();
    return worker_->GetStatus(state);
}

// Without a request manager this succeeds and leaves the outputs untouched, so the caller must set
// pending beforehand.
bool SetupApp::GetPendingUIRequest(bool& pending, std::string& id, std::string& text)
{
    if (!uiRequestManager_)
        return true;
    return uiRequestManager_->GetPendingRequest(pending, id, text);
}

bool SetupApp::AnswerUIRequest(const std::string& id, int value)
{
    if (!uiRequestManager_)
        return true;
    return uiRequestManager_->AnswerRequest(id, value);
}

// Passing true stops the listener and false starts it. Stopping joins the thread, so it must not
// be called from the listener itself.
void SetupApp::SetIpcListener(bool stop)
{
    if (stop) {
        listenerStopped = true;
        // The loop sees the flag within one poll; the queue goes only after
        // the thread has left it.
        if (listener_.joinable())
            listener_.join();
        std::lock_guard<std::mutex> lock(listenerMutex_);
        controlQueue_.reset();
        return;
    }
    // The queue marks a started listener. A loop that ended on a cancel keeps its queue, so
    // starting again needs a stop first.
    if (controlQueue_)
        return;
    if (listener_.joinable())
        listener_.join();
    // The parent check, the queue and the cleared flag must all be ready before the thread starts:
    // the loop uses the first two unguarded and would leave at once on a set flag.
    parentAlive = IsUpdaterWorkflow() ? &IsParentAliveUpdater : &IsParentAliveDeploy;
    controlQueue_ = std::make_unique<IpcControlQueue>(&cancelled);
    listenerStopped = false;
    listener_ = std::thread([this] { IpcListenerLoop(); });
}

void SetupApp::IpcListenerLoop()
{
    // Held for the whole loop, so the queue cannot be reset under a Push.
    std::lock_guard<std::mutex> lock(listenerMutex_);
    while (!listenerStopped.load()) {
        Packet packet = MakePacket(PKT_None);
        if (Read_IPC_Packet(packet) == PKT_None) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (listenerStopped.load())
                break;
            // The parent is checked only when no packet is waiting. Once it is gone, a cancel
            // packet is made up in its place, so an orphaned run is cancelled just as if the
            // parent had asked.
            if (parentAlive && parentAlive())
                continue;
            packet = MakePacket(PKT_Cancel);
        }
        controlQueue_->Push(packet);
        if (packet.id == PKT_Cancel)
            break;
    }
}

// Root logs under the local domain's library folder and other users under their own. Missing
// levels are created one at a time, giving Logs/Velmo/Installers below it. The file itself is not
// created, and outPath is set only on success.
bool GetLogFolder(const std::string& fileName, std::string& outPath)
{
    std::string library;
    const int domain = geteuid() == 0 ? kLocalFolderDomain : kUserFolderDomain;
    if (!FindSystemFolder(domain, kDomainLibraryFolderType, true, library))
        return false;
    FileSystemPath folder(library);
    for (const char* part : {"Logs", "Velmo", "Installers"}) {
        folder.Append(part);
        if (!folder.Exists() && !folder.CreateDirectory(0755, false))
            return false;
    }
    FileSystemPath file = folder;
    file.Append(fileName);
    outPath = file.GetString();
    return true;
}

// More than a query: a false answer means this process has just taken the setup lock, handed back
// in out. The other two locks are only tested, and before that, so a refusal on their account
// takes nothing.
bool IsAnotherInstanceRunning(std::shared_ptr<NamedLock>& out)
{
    if (NamedLock::IsLockedElsewhere("QARNBootstrapperLock"))
        return true;
    if (NamedLock::IsLockedElsewhere("QARNSetupLock"))
        return true;
    return !NamedLock::TryCreate(kSetupLockName, out);
}

bool IsRunningAsRoot()
{
    return geteuid() == 0;
}

// The parent counts as alive while another process holds the lock with this id; the listener loop
// polls this to notice its end.
bool IsParentAliveDeploy()
{
    return UnNamedLock::IsLockedElsewhere(kDeployParentLockId);
}
bool IsParentAliveUpdater()
{
    return UnNamedLock::IsLockedElsewhere(kUpdaterParentLockId);
}
