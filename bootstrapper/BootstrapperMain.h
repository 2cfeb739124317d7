#pragma once
// The Bootstrapper's entry: the command line and its four roads (early exit,
// privileged re-run for a self-update, the window run, the silent run that
// installs the core packages and runs Setup, returning Setup's exit status).

class BootstrapperSession;

// 0, -8 (bad arguments), -9 (a named file is missing) or -10 (a silent run
// without root rights); fills the session's silent flag, action and the
// three kept arguments.
int parseCommandLine(BootstrapperSession& session, int argc, char** argv);

int bootstrapperMain(int argc, char** argv);
