#pragma once
// The silent workflow: Setup's only user-interface driver. `Run` performs a
// whole non-interactive deployment on the main thread (single instance,
// credentials, deployment file, install source, payload session, actions,
// checks, preflight, install loop, results) and reports its outcome only
// through the application's exit code. It runs in three stages that share
// one `RunState`; each stage returns false when the run stops there, with
// the exit code and messages already set.
#include <memory>
#include <string>

#include "setup/engine/RequestedPayloadActions.h"
#include "setup/engine/UIRequests.h"
#include "setup/model/DeploymentFile.h"
#include "setup/platform/FileSystemPath.h"

class InstallerSession;
class LogAppender;
class Logger;
class NamedLock;

class UIDriverSilentWorkflow : public UIDriver {
public:
    // Installer modes, logged as numbers.
    enum InstallerMode { kModeUndetermined = -1, kModeFreshInstall = 0, kModeMaintenance = 1, kModeRemoval = 2 };

    // Run-local state shared by the stages of one `Run`.
    struct RunState {
        bool proceed = true;                      // a failed early step clears it
        std::shared_ptr<NamedLock> instanceLock;  // released when Run returns
        InstallerSession* session = nullptr;      // once the payload session exists
        PayloadActionPlan plan;                   // ordered payloads, not-to-install, recheck, counts
        bool parentAttached = false;
        bool installResult = false;  // the install loop's result (true when simulated)
    };

    explicit UIDriverSilentWorkflow(SetupApp* app);
    ~UIDriverSilentWorkflow() override;

    bool Run() override;
    // Logs "Alert: %s\n%s" at level 2 and answers true.
    bool ShowAlert(const std::string& title, const std::string& text) override;

private:
    // From the single-instance check to the pipe listener.
    bool Prepare(RunState& state);
    // Local copies, install folder, processes, requirements, disk space,
    // hooks, preflight simulation, uninstaller, the install loop.
    bool CheckAndInstall(RunState& state);
    // Outcome per payload, result packets, summary, exit code, restart
    // notice and the post-session hook; answers the install result.
    bool Finish(RunState& state);

    Logger* logger_ = nullptr;  // "Velmo Setup Error", not owned
    DeploymentOptions deployment_;
    bool installDirFixed_ = false;
    int installerMode_ = kModeUndetermined;
    bool driverNamed_ = false;
    FileSystemPath errorLogPath_;
};

// Compares the dependencies that the local media database records for the
// payloads of the install source's suite with those the source's own media
// database ("Media_db.db" in `mediaFolder`) gives, for payloads the payload
// database knows and the suite does not own alone; logs "DW051" with both
// lists for each payload whose dependencies changed. Adds 2 to the result
// per such payload; never stops the sync that follows.
int PreCheckMediaDBSync(const FileSystemPath& mediaFolder, LogAppender* logger);
