#pragma once
// The policy node of one session payload record: the install mode the
// planning works in for that payload (install, repair or remove). The node is
// owned by its record and never outlives it. The policy graph that selects
// and constrains nodes builds on this class.
class SessionPayload;

// Install modes of a node (and of a whole run's planning).
enum PolicyInstallMode : int {
  kPolicyModeInstall = 0,
  kPolicyModeRepair = 1,  // already installed, install run
  kPolicyModeRemove = 2,
};

class PayloadPolicyNode {
 public:
  // Starts in repair mode when the record's install-state record says the
  // payload is installed (recorded, installed, or standing under another
  // code), else in install mode.
  explicit PayloadPolicyNode(SessionPayload* payload);
  ~PayloadPolicyNode();
  PayloadPolicyNode(const PayloadPolicyNode&) = delete;
  PayloadPolicyNode& operator=(const PayloadPolicyNode&) = delete;

  SessionPayload* GetPayload() const { return m_payload; }
  int GetInstallMode() const { return m_installMode; }
  void SetInstallMode(int mode) { m_installMode = mode; }

 private:
  SessionPayload* m_payload;
  int m_installMode = kPolicyModeInstall;
};
