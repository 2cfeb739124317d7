/*
 * Resolves a payload code to its accessor and then its proxy, from which the shared reader fills
 * the map.
 */
#include "setup/model/PayloadConflictingProcesses.h"

#include "setup/model/PayloadProxyRequirements.h"

bool ReadPayloadConflictingProcesses(const PayloadAccessorSource& session, const std::string& payloadCode,
                                     ConflictingProcessMap& out)
{
    // Cleared before the lookup so that a failure leaves no earlier payload's entries.
    out.clear();
    const PayloadAccessorPtr accessor = session.GetPayload(payloadCode);
    const ProxyStorePtr proxy = accessor ? accessor->GetProxy() : nullptr;
    if (!proxy)
        return false;
    return ReadConflictingProcesses(*proxy, kProxyPlatformName, out);
}
