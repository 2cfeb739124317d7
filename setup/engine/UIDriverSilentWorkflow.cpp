#include "setup/engine/UIDriverSilentWorkflow.h"

#include "setup/engine/ExitCodes.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/ScopedTimer.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"

namespace {
const char* const kWorkflowLoggerName = "Velmo Setup Error";
}  // namespace

UIDriverSilentWorkflow::UIDriverSilentWorkflow(SetupApp* app) : UIDriver(app)
{
    logger_ = LogFactory::GetLogger(LogFactory::GetInstanceList(), kWorkflowLoggerName);
    std::string path;
    if (logger_ && GetLogFolder(std::string(kWorkflowLoggerName) + ".log", path)) {
        errorLogPath_ = FileSystemPath(path);
        logger_->SetLogFilePath(path);
        // Entries made before the session names the run's log are kept, to
        // be written into that log once it is chosen.
        logger_->capture = true;
    }
}

UIDriverSilentWorkflow::~UIDriverSilentWorkflow()
{
    if (logger_)
        logger_->WriteSummary();
}

bool UIDriverSilentWorkflow::ShowAlert(const std::string& title, const std::string& text)
{
    if (logger_)
        logger_->Logf(LogLevel::Error, "Alert: %s\n%s", title.c_str(), text.c_str());
    return true;
}

bool UIDriverSilentWorkflow::Run()
{
    SetupApp* app = GetApp();
    if (!app || !logger_)
        return false;
    app->SetExitCode(kExitSilentWorkflowIncomplete);
    // Declared before the run state, so that the lock it holds is released
    // before the total time is logged.
    ScopedTimer total(logger_, "Total Timer", LogLevel::Info, nullptr);
    RunState state;
    if (!Prepare(state))
        return false;
    if (!CheckAndInstall(state))
        return false;
    return Finish(state);
}
