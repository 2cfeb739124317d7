#include "setup/engine/PayloadPolicyNode.h"

#include "setup/engine/SessionPayload.h"

PayloadPolicyNode::PayloadPolicyNode(SessionPayload* payload) : m_payload(payload) {
  if (payload == nullptr) return;
  const PayloadInstallStateRecord& state = payload->GetInstallStateRecord();
  const bool installed = state.recorded || state.installed || state.latestCode != payload->GetCode();
  m_installMode = installed ? kPolicyModeRepair : kPolicyModeInstall;
}

PayloadPolicyNode::~PayloadPolicyNode() = default;
