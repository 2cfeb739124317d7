#pragma once
// The conflicting processes that a payload's proxy lists, handed to the
// process checks. The session engine completes the host with the option,
// the session's payload marks and the channel to the parent.
#include <string>

#include "setup/model/PayloadAccessor.h"
#include "setup/platform/ConflictingProcesses.h"

// The proxy's "OSX" entries for the payload; false when the session does not
// know the code.
bool ReadPayloadConflictingProcesses(const PayloadAccessorSource& session, const std::string& payloadCode,
                                     ConflictingProcessMap& out);

class ProxyConflictingProcessHost : public ConflictingProcessHost {
public:
    // `session` must outlive the host.
    explicit ProxyConflictingProcessHost(const PayloadAccessorSource& session) : m_session(session) {}

    bool GetPayloadConflicts(const std::string& payloadCode, ConflictingProcessMap& out) override
    {
        return ReadPayloadConflictingProcesses(m_session, payloadCode, out);
    }

private:
    const PayloadAccessorSource& m_session;
};
