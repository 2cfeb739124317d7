#pragma once
// The re-run of the Bootstrapper with administrator rights, for a self-update
// started without them. The right is asked for and the run made through
// compat's privileged-run layer, as Setup's own re-run does.

// The privileged run's exit status; 1 when waiting for it failed or it ended
// by a signal; -10 when no privileged run could be started (refused or
// cancelled right, or the start failed). Arguments beginning "-psn_" are not
// passed on.
int relaunchWithAdminRights(int argc, char** argv);
