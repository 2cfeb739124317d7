#pragma once
// The model's uninstall registration, KVX import and third-party detection
// bound to the running application and its payload session: the context the
// registration reads, the hooks the KVX import asks, and the installed test
// of a session payload.
#include <string>

#include "setup/model/PayloadAccessor.h"
#include "setup/model/UninstallRegistration.h"

class SetupApp;

// The installer folder and session of the application, Setup's own bundle,
// the driver-location flag and the installed languages of the session's
// driver payload (from the payload database). Empty fields without an
// application.
UninstallerContext MakeUninstallerContext(SetupApp* app);

// The registration functions with the application in place of the context.
FileSystemPath GetUninstallerAliasPath(SetupApp* app, const std::string& payloadCode, const std::string& language);
bool CreateUninstallerApp(SetupApp* app, const std::string& payloadCode, const std::string& language);
bool CreateSessionUninstaller(SetupApp* app, const std::string& payloadCode, const std::string& language);

// Points the KVX import at the process-wide payload session's driver payload
// code and at the installer session's 64-bit test and token expansion.
void InstallKVXSessionHooks();

// The model's probe, with the application the callers hold (not read).
bool ProbeThirdPartyInstalled(PayloadProxy::ThirdPartyComponent& component, SetupApp* app, bool& installed);

// `installed` is cleared; false without an application, a code, an accessor
// or its proxy; otherwise `installed` is the answer of the proxy's
// installed-application rules (ProbeThirdPartyInstalled) and the result true.
bool IsThirdPartyPayloadInstalled(SetupApp* app, const std::string& payloadCode, const PayloadAccessorPtr& accessor,
                                  bool& installed);

// Points the payload-engine bridge at the installer session's records: the
// installed payloads a payload replaces are the installed records its record
// upgrades. Answers only while an installer session exists.
void InstallReplacedPayloadsLookup();
