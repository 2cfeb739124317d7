#pragma once
// The window run of the Bootstrapper: opens the display, builds the GTK
// window and its controller, lets the controller start the checks and the
// install, and runs the main loop until the application terminates.

class BootstrapperSession;

// The process's exit status: 0, 1 for a failed self-update, or -1 when no
// display can be opened. The session is destroyed on every road.
int runWindowApplication(BootstrapperSession& session, int argc, char** argv);
