// The install loop: the planned payload operations of a run, one at a time.
#include "setup/engine/InstallOperationsQueue.h"
#include "setup/engine/InstallerSession.h"

bool InstallerSession::RunInstallQueue(StatusCallbackFunction* /*statusCallback*/,
                                       CancelCallbackFunction* /*cancelCallback*/) {
  return false;
}

void InstallerSession::WaitForOperation(InstallOperationsQueue& /*queue*/) {}
