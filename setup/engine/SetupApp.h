#pragma once
// The application object of Setup: command-line options, the exit code, the
// UI driver, the payload session, the worker of the payload operation in
// progress, the run-wide flags, and the listener of the parent's control
// packets. One per process, built by main.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "setup/platform/FileSystemPath.h"
#include "setup/platform/ThreadOperation.h"

class IpcControlQueue;
class Logger;
class NamedLock;
class PayloadSessionManager;
class ThreadPayloadOperation;
class UIProviderInterface;
class UIThreadOperationManager;
class UserInterfaceMessagePrompt;
struct ThreadPayloadOperationState;

class SetupApp {
public:
    using OptionMap = std::map<std::string, std::string>;

    // The pieces of a run that other parts of Setup provide. main installs
    // them before the run; an empty one is simply absent (no driver, no
    // session).
    struct Services {
        // The silent-workflow UI driver.
        std::function<std::shared_ptr<UIProviderInterface>(SetupApp&)> createSilentDriver;
        // Builds the payload session for the installer folder (and the master
        // product identifier, empty for none).
        std::function<std::shared_ptr<PayloadSessionManager>(const FileSystemPath&, const std::string&)>
            initializeSession;
        // Updates the session's media sources; false on failure.
        std::function<bool(SetupApp&)> updateMediaSources;
        // The session's identifier ("SessionID").
        std::function<std::string(PayloadSessionManager&)> sessionIdentifier;
        // Ends the process-wide payload session.
        std::function<void()> endSession;
    };
    static Services& GetServices();

    explicit SetupApp(const FileSystemPath& installerFolder);
    ~SetupApp();
    SetupApp(const SetupApp&) = delete;
    SetupApp& operator=(const SetupApp&) = delete;

    // Null before construction and after destruction.
    static SetupApp* Instance();

    int Run(const std::vector<std::string>& arguments);
    bool ParseArguments(const std::vector<std::string>& arguments);
    bool BuildSessionProperties(std::map<std::string, std::string>& out);

    void SetExitCode(int code) { exitCode_ = code; }
    int GetExitCode() const { return exitCode_; }
    int GetUIMode() const { return uiMode_; }
    FileSystemPath GetInstallerFolder() const { return installerFolder_; }
    void SetInstallerFolder(const FileSystemPath& folder) { installerFolder_ = folder; }
    std::shared_ptr<OptionMap> GetOptions() const { return options_; }
    // The value, or one process-wide empty string when the key is absent.
    const std::string& GetOption(const std::string& key) const;
    bool HasOption(const std::string& key) const;
    std::shared_ptr<OptionMap> GetExtraSessionProperties() const { return extraSessionProperties_; }

    bool IsUpdaterWorkflow() const;
    bool IsPatchesOnly() const;
    bool IsExtensionsOnly() const;
    bool IsSimulationMode() const;
    // The run removes a product: the workflow decided so and looked up its
    // master payload (the options alone do not make an uninstall run).
    bool IsUninstallMode() const { return masterProduct.load(); }

    std::shared_ptr<PayloadSessionManager> GetSession();
    void CreateSession();
    bool RefreshMediaSources();
    bool EnsureSession();

    bool StartPayloadOperation(std::shared_ptr<ThreadOperation>& operation);
    bool QueryOperationStatus(bool& running, ThreadPayloadOperationState& state);
    bool GetPendingUIRequest(bool& pending, std::string& id, std::string& text);
    bool AnswerUIRequest(const std::string& id, int value);

    // false starts the listener of the parent's control packets, true stops
    // it (waiting until its loop has ended) and frees the control queue.
    void SetIpcListener(bool stop);
    void IpcListenerLoop();
    IpcControlQueue* GetControlQueue() const { return controlQueue_.get(); }
    bool IsIpcListenerStopped() const { return listenerStopped.load(); }

    // Run-wide flags shared with the workflow, the control queue and the
    // payload-engine callbacks (written and read from several threads).
    std::atomic<bool> cancelled{false};
    std::atomic<bool> skipProcessChecks{false};
    std::atomic<bool> lowDiskSpace{false};
    std::atomic<bool> driverLocated{true};
    std::atomic<bool> masterProduct{false};
    std::string masterProductId;
    std::atomic<bool> listenerStopped{true};
    int mediaVolumeCount = 0;
    std::atomic<bool> yrtWorkflow{false};
    std::atomic<bool> permissionAcquired{false};
    // The parent-alive test of the running listener; null until it starts.
    bool (*parentAlive)() = nullptr;

private:
    void WriteSummaryLog(Logger* logger);

    std::vector<std::string> arguments_;
    std::shared_ptr<OptionMap> options_;
    int uiMode_ = 1;
    std::shared_ptr<PayloadSessionManager> session_;
    FileSystemPath installerFolder_;
    std::shared_ptr<OptionMap> extraSessionProperties_;
    std::shared_ptr<UIProviderInterface> uiDriver_;
    std::shared_ptr<ThreadPayloadOperation> worker_;
    std::shared_ptr<UIThreadOperationManager> uiRequestManager_;
    std::shared_ptr<UIPromptList> prompts_;
    int exitCode_ = 0;
    std::unique_ptr<IpcControlQueue> controlQueue_;
    std::thread listener_;
    std::mutex listenerMutex_;
};

// The run's error log "Velmo Setup Error", placed in the installer log folder
// when it has no absolute path yet (silenced when there is no such folder).
Logger* GetRunErrorLogger();

// The file's path in the installer log folder (Library/Logs/Velmo/Installers
// of the user, or of the local domain when running as root), creating the
// folders with mode 0755.
bool GetLogFolder(const std::string& fileName, std::string& outPath);

// True when another installer holds its lock or Setup's single-instance lock
// cannot be taken; otherwise `out` holds the lock for the caller.
bool IsAnotherInstanceRunning(std::shared_ptr<NamedLock>& out);
bool IsRunningAsRoot();

// True while another process holds the parent installer's liveness lock.
bool IsParentAliveDeploy();
bool IsParentAliveUpdater();

extern const char* const kSetupLockName;  // "QAR3NSetupLock"
extern const int kDeployParentLockId;     // 36875944
extern const int kUpdaterParentLockId;    // 605704096
