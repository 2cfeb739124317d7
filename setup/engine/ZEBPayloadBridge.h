#pragma once
// The bridge to the payload engine for payloads of the suite's own type: the
// controllers the engine calls back while it installs, repairs or removes a
// payload, and the calls into the engine library. A controller lives for one
// engine call on the operation's worker thread; it turns the engine's answer
// into the operation's final status (0 succeeded, 1 cancelled, 2 failed).
// Nothing here throws.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "setup/engine/ZEBController.h"

class FileSystemPath;
class ThreadOperation;
class UIThreadOperationManager;

class ZEBSQLitePayloadController : public ZEBController {
public:
    // `runArgument` is handed on from the operation's DoOperation; kept, not read.
    ZEBSQLitePayloadController(ThreadOperation* operation, UIThreadOperationManager* runArgument);
    ~ZEBSQLitePayloadController() override = default;
    ZEBSQLitePayloadController(const ZEBSQLitePayloadController&) = delete;
    ZEBSQLitePayloadController& operator=(const ZEBSQLitePayloadController&) = delete;

    // True unless the parent paused the run and then cancelled it. While the
    // control queue stays paused this waits (on the engine's thread).
    bool ShouldContinue() override;
    void OnStart() override;
    // Clamped to 0..99 (NaN counts as 0): 100 comes only from OnEnd.
    void OnProgress(double percent) override;
    void OnEnd() override;
    void OnResult(int code) override;
    void OnPermissionAcquired() override;

    bool IsCancelled() const { return cancelled_; }

protected:
    // Status 0 on success, else 1 when a cancel was recorded, else 2; logs
    // the outcome at debug level, sets the final status and returns 0 or 1.
    int Finish(bool succeeded, const char* name, int& status);

    ThreadOperation* operation_;
    UIThreadOperationManager* runArgument_;
    bool cancelled_ = false;
};

class ZEBSQLitePayloadInstaller : public ZEBSQLitePayloadController {
public:
    ZEBSQLitePayloadInstaller(const FileSystemPath& mediaPath, const std::map<std::string, std::string>& properties,
                              ThreadOperation* operation, UIThreadOperationManager* runArgument);
    ~ZEBSQLitePayloadInstaller() override = default;

    // Installs or repairs through the engine: 0 on success, 1 otherwise;
    // `status` gets the operation's final status code.
    int InstallPayload(int& status);
    // The installed payloads this payload replaces and nothing has upgraded
    // yet, in ascending code order; the count placed in `list`.
    std::size_t CollectUpgradedPayloads(std::vector<std::string>& list);

private:
    const FileSystemPath* mediaPath_;
    const std::map<std::string, std::string>* properties_;
};

class ZEBSQLitePayloadUninstaller : public ZEBSQLitePayloadController {
public:
    ZEBSQLitePayloadUninstaller(const std::string& payloadCode, const std::map<std::string, std::string>& properties,
                                ThreadOperation* operation, UIThreadOperationManager* runArgument);
    ~ZEBSQLitePayloadUninstaller() override = default;

    // Removes through the engine: 0 on success, 1 otherwise; `status` gets
    // the operation's final status code.
    int UninstallPayload(int& status);

private:
    std::string payloadCode_;
    const std::map<std::string, std::string>* properties_;
};

// The engine's entry of that name, loaded from "resources/libraries" beside
// the program's bundle; null (with "DW012" error lines on the operation)
// when the library or the entry is missing.
void* LoadZEBEngineEntry(ThreadOperation* operation, const std::string& entry);

// What the bridge needs of the installer session: the codes of the installed
// payloads that the session record of `code` replaces. False when the session
// has no record for the code. The session registers it on the main thread
// before any payload operation starts; unset, no payload replaces another.
using ReplacedPayloadsLookup = std::function<bool(const std::string& code, std::vector<std::string>& replaced)>;
void SetReplacedPayloadsLookup(ReplacedPayloadsLookup lookup);
