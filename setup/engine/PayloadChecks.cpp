/*
 * Runs the process and system requirement checks over the payloads selected in a list of session
 * records. The records are first reduced to the codes of selected ones, and those codes go to the
 * model's checkers. For conflicting processes, a host object answers the checker's questions from
 * the application, its payload session and the installer session. These are looked up anew on each
 * call, and where one is absent the host gives a neutral answer.
 */
#include "setup/engine/PayloadChecks.h"

#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadPolicyNode.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SessionPayload.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/PayloadConflictingProcesses.h"
#include "setup/model/SystemRequirements.h"
#include "setup/platform/Logger.h"

SessionConflictingProcessHost::SessionConflictingProcessHost(SetupApp* app, PacketSender sender)
    : ParentConflictingProcessHost(app != nullptr ? app->GetControlQueue() : nullptr, std::move(sender)), m_app(app)
{
}

bool SessionConflictingProcessHost::SkipProcessChecks()
{
    return m_app != nullptr && m_app->skipProcessChecks.load();
}

bool SessionConflictingProcessHost::GetPayloadConflicts(const std::string& payloadCode, ConflictingProcessMap& out)
{
    // The local shared pointer keeps the payload session alive while its proxies are read. Without
    // a session the answer is false and `out` stays untouched.
    std::shared_ptr<PayloadSessionManager> payloads = m_app != nullptr ? m_app->GetSession() : nullptr;
    return payloads && ReadPayloadConflictingProcesses(*payloads, payloadCode, out);
}

void SessionConflictingProcessHost::MarkBlockingNonVelmo(const std::string& payloadCode)
{
    InstallerSession* session = FindInstallerSession();
    if (session == nullptr)
        return;
    // A code without a session record is passed over, so nothing is marked for it.
    if (SessionPayload* record = FindSessionPayload(session->GetSessionPayloads(), payloadCode))
        record->conflictingProcess = true;
}

LogAppender* SessionConflictingProcessHost::GetLog()
{
    InstallerSession* session = FindInstallerSession();
    return session != nullptr ? session->GetLogger() : nullptr;
}

std::vector<std::string> CollectSelectedPayloadCodes(const std::vector<SessionPayload*>& records)
{
    // Order and duplicates are kept. Records A (selected), null, B (not selected) and C (selected)
    // give A, C.
    std::vector<std::string> codes;
    for (const SessionPayload* record : records)
        if (record != nullptr && record->GetPolicyNode() != nullptr && record->GetPolicyNode()->IsSelected())
            codes.push_back(record->GetCode());
    return codes;
}

bool CheckPayloadsConflictingProcesses(ConflictingProcessHost& host, const std::vector<SessionPayload*>& records,
                                       std::string& report, bool waitForParent, int mode)
{
    return CheckConflictingProcessesWithParent(host, CollectSelectedPayloadCodes(records), report, waitForParent, mode);
}

bool CheckPayloadsConflictingProcesses(SetupApp* app, const std::vector<SessionPayload*>& records, std::string& report,
                                       bool waitForParent, int mode)
{
    // The host lives only for this call, so nothing may keep a pointer to it afterwards.
    SessionConflictingProcessHost host(app);
    return CheckPayloadsConflictingProcesses(host, records, report, waitForParent, mode);
}

bool CheckPayloadsSystemRequirements(SetupApp* app, const std::vector<SessionPayload*>& records)
{
    // Without an application or payload session nothing is checked, and the result is false.
    std::shared_ptr<PayloadSessionManager> payloads = app != nullptr ? app->GetSession() : nullptr;
    if (!payloads)
        return false;
    return CheckSystemRequirements(*payloads, CollectSelectedPayloadCodes(records));
}
