/*
 * Fills the process-wide service table, then the session hooks, dependents counter and locators,
 * so that lower layers can call up into the engine.
 */
#include "setup/engine/SetupWiring.h"

#include <memory>

#include "setup/engine/InstalledLocation.h"
#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SessionBindings.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/UIDriverSilentWorkflow.h"
#include "setup/model/PMMUtilities.h"

void WireSetup()
{
    InstallPayloadSessionServices(SetupApp::GetServices());
    InstallKVXSessionHooks();
    PMMUtilities::SetDefaultDependentsCounter(SessionDependentsCounter());
    InstallReplacedPayloadsLookup();
    InstallInstallDirLocator();
    // The driver receives the app's address without owning it, so the app has to outlive the
    // driver.
    SetupApp::GetServices().createSilentDriver = [](SetupApp& app) -> std::shared_ptr<UIProviderInterface> {
        return std::make_shared<UIDriverSilentWorkflow>(&app);
    };
}
