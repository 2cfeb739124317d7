#pragma once
// The worker-thread operation for a payload of the suite's own type that the
// payload database already lists as installed: an install request only
// brings its payload-database records up to date, a repair runs the payload
// engine again (or only updates the database when a newer payload has
// upgraded it), a removal runs the engine's removal unless installed payloads
// still depend on it. Also the carrying over of a payload's recorded
// properties into the map the engine gets, and the key sets behind it.
//
// Every way to success sets a success status; a failure that wrote to the
// payload database rolls back before the handle is closed (closing commits).
// Payload-database handles are opened one at a time and never held while
// the engine runs.
#include <map>
#include <memory>
#include <set>
#include <string>

#include "setup/platform/FileSystemPath.h"
#include "setup/platform/ThreadOperation.h"

class ModifyInstalledPayloadOperation : public ThreadOperation {
public:
    // `payloadFolder` is the payload's copy in this session's install source
    // (it may not exist), made absolute here. `skipRelocation` and
    // `overrideFile` are kept for the bookkeeping; no step here reads them.
    ModifyInstalledPayloadOperation(const std::string& payloadCode, const std::string& sessionID, int action,
                                    const std::string& payloadFolder, const std::string& overrideFile,
                                    const std::map<std::string, std::string>& options, bool skipRelocation);

    // 0 success, 1 failure. `manager` is handed on to the engine's controller.
    int DoOperation(UIThreadOperationManager* manager, UIPromptList* prompts) override;
    std::string GetName() override;  // "PayloadUninstaller"
    // "Unable to uninstall" (12, 0, 2); always true.
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>& prompt) override;
    // The request (session, code, action) applied to the open database;
    // false when the session is not open.
    bool UpdatePayloadDatabase(PDBSession& session, PackageManagementResult& result) override;

    const std::string& GetPayloadCode() const { return payloadCode_; }
    int GetAction() const { return action_; }
    const FileSystemPath& GetPayloadFolder() const { return payloadFolder_; }
    bool GetSkipRelocation() const { return skipRelocation_; }
    const std::string& GetOverrideFile() const { return overrideFile_; }

private:
    int Repair(UIThreadOperationManager* manager, const std::string& effectiveCode);
    int RecordInstall();

    bool skipRelocation_;
    std::string overrideFile_;
    std::string payloadCode_;
    std::string sessionID_;
    int action_;
    FileSystemPath payloadFolder_;
    std::map<std::string, std::string> options_;
};

// "removeUserPrefs", "UILanguageSelected": read from the payload's most
// recent session.
void GetSessionValueKeys(std::set<std::string>& out);
// The recorded properties that survive into the engine's map (also what the
// install bookkeeping stores).
void GetCarriedPropertyKeys(std::set<std::string>& out);

// The payload's recorded properties that GetCarriedPropertyKeys names: its
// domain-0 values, then the session values of its most recent session (a
// payload value wins). False for an empty code or session identifier, a
// payload database that cannot be opened or read, or a payload without a
// recorded "mostRecentSessionID"; `out` is then left empty.
bool CarryOverProperties(const std::string& payloadCode, const std::string& sessionID,
                         std::map<std::string, std::string>& out);
