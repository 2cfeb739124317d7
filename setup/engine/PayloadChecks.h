#pragma once
// The machine checks the workflow and the install loop run over the
// payloads whose policy node is selected: programs that must not run while
// they are installed (reported to the parent installer, which may be waited
// for) and their system requirements.
#include <string>
#include <vector>

#include "setup/engine/ConflictingProcessParent.h"

class SessionPayload;
class SetupApp;

// The conflicting-process checks as a run asks them: the proxies of the
// application's payload session, its skip option, the installer session's
// records for the blocking "NonVelmo" mark, and the parent through the
// application's control queue (and the pipe channel, unless a sender is
// given).
class SessionConflictingProcessHost : public ParentConflictingProcessHost {
public:
    explicit SessionConflictingProcessHost(SetupApp* app, PacketSender sender = {});

    bool SkipProcessChecks() override;
    bool GetPayloadConflicts(const std::string& payloadCode, ConflictingProcessMap& out) override;
    // Sets the conflicting-process flag of the session's record.
    void MarkBlockingNonVelmo(const std::string& payloadCode) override;
    LogAppender* GetLog() override;

private:
    SetupApp* m_app;
};

// The codes of the records whose node exists and is selected, in order.
std::vector<std::string> CollectSelectedPayloadCodes(const std::vector<SessionPayload*>& records);

// True when blocking conflicts remain (or the parent cancelled the wait).
bool CheckPayloadsConflictingProcesses(SetupApp* app, const std::vector<SessionPayload*>& records, std::string& report,
                                       bool waitForParent, int mode);
bool CheckPayloadsConflictingProcesses(ConflictingProcessHost& host, const std::vector<SessionPayload*>& records,
                                       std::string& report, bool waitForParent, int mode);

// Logs every unmet requirement of the selected payloads (DW064 to DW067).
// Unmet rules only warn: the result is false, as the run must not stop on
// them.
bool CheckPayloadsSystemRequirements(SetupApp* app, const std::vector<SessionPayload*>& records);
