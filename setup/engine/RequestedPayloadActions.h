#pragma once
// The silent workflow's step that applies the deployment file's requested
// actions to the payload policy graph, once the payload session exists and
// the installer mode is decided: it builds the graph for the mode, selects,
// deselects or aligns each payload's node in operation order, and collects
// what the later checks need (the ordered payloads, the codes not to
// install, the payloads to check again) and the install and repair counts.
// A false result stops the run (exit code 7): a driver payload conflicting
// with installed payloads, a "donotinstall" payload that others still need,
// or requested actions that could not be applied (DW044).
#include <list>
#include <string>
#include <vector>

struct DeploymentOptions;
class InstallerSession;
class SessionPayload;
class SetupApp;

// What the step leaves for the checks and the results of the run.
struct PayloadActionPlan {
    std::vector<SessionPayload*> orderedPayloads;
    std::list<std::string> notToInstall;   // "donotinstall" codes and what depends only on them
    std::vector<SessionPayload*> recheck;  // "donotinstall" payloads the policy does not let go
    int installCount = 0;
    int repairCount = 0;
    bool actionNotSet = false;  // some requested selection failed
};

// Installed as the payload database sees it, here or under the code that
// upgraded it.
bool CountsAsInstalled(const SessionPayload& record);

// `installerMode`: 0 fresh install, 1 maintenance, 2 removal. The options
// "extensionsOnly" and "developerOnly" and the YRT-workflow flag are read
// from `app` (absent without one); messages go to the session's logger.
bool SetRequestedPayloadActions(SetupApp* app, InstallerSession* session, const DeploymentOptions& deployment,
                                int installerMode, PayloadActionPlan& plan);
