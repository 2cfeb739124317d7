#include "setup/model/PayloadConflictingProcesses.h"

#include "setup/model/PayloadProxyRequirements.h"

bool ReadPayloadConflictingProcesses(const PayloadProxySource& session,
                                     const std::string& payloadCode, ConflictingProcessMap& out) {
  out.clear();
  const ProxyStorePtr proxy = session.GetPayloadProxy(payloadCode);
  if (!proxy)
    return false;
  return ReadConflictingProcesses(*proxy, kProxyPlatformName, out);
}
