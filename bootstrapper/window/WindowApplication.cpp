/*
 * Runs the installer with a window: it sets up GTK, ties a view and a controller together, and
 * turns the controller's final result into the exit code. Without a display it reports the problem
 * and ends the session instead.
 */
#include "bootstrapper/window/WindowApplication.h"

#include <cstdio>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/support/FileLogger.h"
#include "bootstrapper/window/GtkWindowView.h"
#include "compat/Bundle.h"

int runWindowApplication(BootstrapperSession& session, int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("Unable to open the installer's window: no display can be reached.\n", stderr);
        FileLogger::fatal(session.logger(), kSetupModule, "Unable to open a window: no display can be reached.");
        BootstrapperSession::destroy();
        return BootstrapperExitCode::InternalError;
    }
    GtkWindowView view(compat::MainBundlePath() + "/Contents/Resources");
    WindowController controller(session, view);
    // The controller needs the view to be constructed, so the view learns of it only afterwards.
    // Being declared later, the controller is also destroyed first, when the loop has already
    // ended.
    view.attach(&controller);
    // The controller starts once the loop runs, as a loaded window would.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            static_cast<WindowController*>(data)->awakeFromNib();
            return G_SOURCE_REMOVE;
        },
        &controller, nullptr);
    view.runUntilTerminated();
    return controller.applicationWillTerminate();
}
