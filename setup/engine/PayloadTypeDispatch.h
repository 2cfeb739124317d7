#pragma once
// Install, repair and removal of a payload by its type. Payload operations
// hand a payload's property map here; a payload of the suite's own type
// ("payloadType" exactly "SQLite") goes to the payload engine through the
// bridge, with the property map completed as the engine expects it and
// dumped to the operation's log. Any other type is not handled here (result
// 1, nothing runs): third-party payloads are run by their own operations
// through ThirdPartyInstallers.h.
//
// Every function runs on the operation's worker thread and answers 0 when
// the engine reported success and 1 otherwise (refused, failed or
// cancelled); the operation's final status comes from the bridge. Nothing
// here throws, and no payload-database handle is held while the engine runs.
#include <map>
#include <string>

class ThreadOperation;
class UIThreadOperationManager;

using PayloadPropertyMap = std::map<std::string, std::string>;

// The payload type the engine handles.
extern const char* const kEnginePayloadType;  // "SQLite"

// Install through the engine when the map's "payloadType" is "SQLite".
// The one interface of the install operations: the payload's folder travels
// in the map as "mediaPath".
int InstallPayloadByType(const PayloadPropertyMap& properties, ThreadOperation* operation,
                         UIThreadOperationManager* runArgument);

// Repair of an installed payload, whatever its recorded type: the recorded
// properties (CarryOverProperties) with the caller's over them, except that a
// recorded "INSTALLDIR" stays; "installMode" = "Reinstall", "velmoCode" =
// the code.
int ReinstallPayloadByType(const std::string& payloadCode, const std::string& sessionID,
                           const PayloadPropertyMap& properties, ThreadOperation* operation,
                           UIThreadOperationManager* runArgument);

// Removal when the payload database records the payload's "payloadType" as
// "SQLite": the recorded properties with the caller's over them (the
// caller's "INSTALLDIR" wins).
int UninstallPayloadByType(const std::string& payloadCode, const std::string& sessionID,
                           const PayloadPropertyMap& properties, ThreadOperation* operation,
                           UIThreadOperationManager* runArgument);

// The two calls into the bridge. The install works on a copy of the map: an
// absent "mediaPath" is added empty and "UninstallDBTemplatePath" is set to
// "resources/uninstall/Uninstall.db" beside the program's bundle.
int InstallEnginePayload(const PayloadPropertyMap& properties, ThreadOperation* operation,
                         UIThreadOperationManager* runArgument);
int UninstallEnginePayload(const std::string& payloadCode, const PayloadPropertyMap& properties,
                           ThreadOperation* operation, UIThreadOperationManager* runArgument);

// One debug (level 5) entry per property in key order, "%-32s = %s".
void DumpPayloadProperties(const PayloadPropertyMap& properties, ThreadOperation* operation);
