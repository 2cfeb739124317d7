#pragma once
// The one way the install loop starts a payload's work: the request for one
// payload, the factory that chooses and builds its operation (install,
// third-party install, or modify-installed, by the requested action, what
// the payload database records as installed, whether the payload is a
// third-party one and the type of its media), and the runner that completes
// the request's options and starts the operation on the worker thread. The
// runner returns as soon as the worker runs; the caller waits for it.
//
// Main thread only. Nothing here logs a failure: a refused request answers
// false or -1 and starts nothing. Exceptions of the operations'
// constructors reach the caller.
#include <map>
#include <memory>
#include <string>

class LogAppender;
class SetupApp;
class ThreadOperation;

// One payload's request: its code, the requested action (the session
// record's, 0 install, 1 repair, 2 remove, ...) and a copy of the options.
struct PayloadOperationRequest {
    PayloadOperationRequest(const std::string& code, int action, const std::map<std::string, std::string>& options)
        : payloadCode(code), action(action), options(options)
    {
    }

    std::string payloadCode;
    int action;
    std::map<std::string, std::string> options;
};

// Builds the request's operation into `out` (reset first). True exactly when
// `out` holds a new operation: false without an application object, for a
// payload the payload session or the installer session does not know, a
// proxy without its identity, a payload database that cannot be read, or an
// install from media of a type other than 0 and 1.
bool CreatePayloadOperation(SetupApp* app, const PayloadOperationRequest& request,
                            std::shared_ptr<ThreadOperation>& out);

// Builds the request (a copy of `options`; the caller's map is not changed),
// records a moved install folder for a repair that names "INSTALLDIR", sets
// "ZEB_skipRelocationDB" unless the options hold it, has the factory build
// the operation and starts it. 0 when started; -1 without an application
// object, when no operation was built or the worker could not start.
int ExecutePayloadOperation(const std::string& payloadCode, int action,
                            const std::map<std::string, std::string>& options, LogAppender* logger);

// The folder an install from fixed media (type 0) reads: the payload folder,
// or, in an extensions-only run given "extensionMediaPath", that folder
// joined with the payload folder's last two components.
std::string ResolveInstallFolder(const std::string& payloadFolder, bool extensionsOnly,
                                 const std::string* extensionMediaPath);
