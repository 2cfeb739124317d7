/*
 * Runs payload installs and removals through the bridge as a test would see them from outside, and
 * gathers what they did. A test makes a temporary folder, writes media into it, wraps an install
 * or a removal in a body and hands that to a Worker. The Worker starts its thread at once, and
 * Wait turns the operation's result and the thread's state into an Outcome. The log category links
 * the pieces: UseLogFile has to be called with the category the Worker gets, and before the Worker
 * is made, if its log is to reach the file from the start.
 */
#pragma once
// The engine-bridge tests' pieces: a private compat root, payload media
// folders written by the test, and payload operations run on a real worker
// thread whose log goes to a file the test reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "setup/engine/ZEBPayloadBridge.h"
#include "setup/platform/FileSystemPath.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"
#include "setup/platform/ThreadPayloadOperation.h"

namespace bridgetest {

using Properties = std::map<std::string, std::string>;

// Returns an empty string on failure. mkdtemp replaces the X characters in place, so the pattern
// has to be a writable array, and the result is copied into a string before that array goes away.
inline std::string MakeTempFolder()
{
    char pattern[] = "/tmp/engine-bridge-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made)
        return {};
    // mkdtemp creates the folder for its owner alone; this lets other users read and enter it.
    chmod(made, 0755);
    return made;
}

// Deletes nothing outside the folders MakeTempFolder names. The prefix test also turns away the
// empty string that a failed MakeTempFolder returns.
inline void RemoveTree(const std::string& path)
{
    if (path.rfind("/tmp/engine-bridge-", 0) != 0)
        return;
    const std::string command = "/bin/rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) {
    }
}

// Builds the path from the root down and skips empty parts, so doubled slashes do no harm. A path
// without a leading slash is still taken from the root: "a/b" makes /a and /a/b. Folders that
// exist already count as success.
inline bool MakeFolders(const std::string& path)
{
    std::string walked;
    std::istringstream in(path);
    std::string part;
    while (std::getline(in, part, '/')) {
        if (part.empty())
            continue;
        walked += "/" + part;
        if (mkdir(walked.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Expects a path with a slash, since what precedes the last one is created as the folder:
// "/tmp/x/files/a" makes /tmp/x/files first.
inline bool WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    if (!MakeFolders(path.substr(0, path.rfind('/'))))
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checked after close, so that an error while flushing is noticed as well. chmod then sets the
    // exact mode, which the umask would otherwise trim.
    return out.good() && chmod(path.c_str(), mode) == 0;
}

// A missing file reads as empty text; use Exists to tell the two apart.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
inline bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The mask keeps the set-user, set-group and sticky bits along with the permissions. A missing
// path gives 0.
inline mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A payload media folder: payload.zeb with the given lines after the
// header, and files/<relative> for each file.
struct PayloadFile {
    std::string relative;
    std::string content;
    mode_t mode = 0644;
};

inline bool WritePayload(const std::string& media, const std::vector<std::string>& lines,
                         const std::vector<PayloadFile>& files)
{
    std::string descriptor = "ZEBPayload 1\n";
    for (const auto& line : lines)
        descriptor += line + "\n";
    if (!WriteFile(media + "/payload.zeb", descriptor))
        return false;
    // Made separately so that the folder is there even when the payload lists no files.
    if (!MakeFolders(media + "/files"))
        return false;
    for (const auto& f : files)
        if (!WriteFile(media + "/files/" + f.relative, f.content, f.mode))
            return false;
    return true;
}

// An operation whose work is the test's.
class BridgeOperation : public ThreadOperation {
public:
    explicit BridgeOperation(std::function<int(BridgeOperation&, UIThreadOperationManager*)> body)
        : body_(std::move(body))
    {
    }
    int DoOperation(UIThreadOperationManager* manager, UIPromptList*) override { return body_(*this, manager); }
    std::string GetName() override { return "BridgeOperation"; }
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>&) override { return false; }
    bool UpdatePayloadDatabase(PDBSession&, PackageManagementResult&) override { return false; }

private:
    std::function<int(BridgeOperation&, UIThreadOperationManager*)> body_;
};

// The starting values are what a timed-out Wait returns, so check finished before reading the
// rest.
struct Outcome {
    bool finished = false;
    int result = -1;
    int status = -1;
    int progress = -1;
    std::vector<std::string> errors;
};

// One payload operation on its own worker thread, logging at every level to
// the category's logger.
class Worker {
public:
    Worker(std::function<int(BridgeOperation&, UIThreadOperationManager*)> body, const std::string& category)
        : operation_(std::make_shared<BridgeOperation>(std::move(body))),
          thread_(std::make_shared<ThreadPayloadOperation>(operation_, nullptr, nullptr, category))
    {
        // Raised before Start, or the first lines of the operation could be filtered out.
        if (Logger* logger = thread_->GetLogger())
            logger->SetMaxLevel(LogLevel::Debug);
        thread_->Start();
    }
    ~Worker() { Wait(); }

    bool Running() { return thread_->IsRunning(); }
    int Progress()
    {
        ThreadPayloadOperationState state;
        thread_->GetStatus(state);
        return state.progress;
    }
    // Polls every 10 ms until the thread ends or the time is up. The operation's result is read
    // after the thread has stopped, and a timeout leaves it unread. Calling Wait again is possible
    // and reads the state anew.
    Outcome Wait(int timeoutMs = 15000)
    {
        Outcome outcome;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (thread_->IsRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (thread_->IsRunning())
            return outcome;
        ThreadPayloadOperationState state;
        thread_->GetStatus(state);
        outcome.finished = true;
        outcome.result = operation_->GetResult();
        outcome.status = state.status.GetCode();
        outcome.progress = state.progress;
        outcome.errors = state.errors;
        return outcome;
    }

private:
    // Must stay declared before thread_: members are initialised in this order, and thread_ is
    // built from operation_.
    std::shared_ptr<BridgeOperation> operation_;
    std::shared_ptr<ThreadPayloadOperation> thread_;
};

// The body of an install or repair through the bridge.
inline std::function<int(BridgeOperation&, UIThreadOperationManager*)> InstallBody(Properties properties)
{
    // Captures the properties by copy, because the body runs later on the worker thread, when the
    // caller's own may be gone.
    return [properties](BridgeOperation& operation, UIThreadOperationManager* manager) {
        const FileSystemPath media(properties.count("mediaPath") ? properties.at("mediaPath") : std::string());
        ZEBSQLitePayloadInstaller installer(media, properties, &operation, manager);
        int status = -1;
        // The status output is dropped; the return value becomes the operation's result and
        // reaches the test through Outcome.
        return installer.InstallPayload(status);
    };
}

inline std::function<int(BridgeOperation&, UIThreadOperationManager*)> RemoveBody(std::string code,
                                                                                  Properties properties)
{
    return [code, properties](BridgeOperation& operation, UIThreadOperationManager* manager) {
        ZEBSQLitePayloadUninstaller uninstaller(code, properties, &operation, manager);
        int status = -1;
        return uninstaller.UninstallPayload(status);
    };
}

// A log file for one category, read back by the test.
inline std::string UseLogFile(const std::string& category, const std::string& path)
{
    // The path is returned even when there is no logger, so it does not prove that logging was set
    // up.
    Logger* logger = LogFactory::GetLogger(LogFactory::GetInstanceList(), category);
    if (logger) {
        logger->SetLogFilePath(path);
        logger->SetMaxLevel(LogLevel::Debug);
    }
    return path;
}

}  // namespace bridgetest
