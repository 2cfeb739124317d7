#pragma once
// Readers that turn a proxy's requirement, process, install-directory and
// add/remove elements into plain maps and records. They only collect what the
// document says; nothing here judges the machine.
#include <map>
#include <string>

#include "setup/model/PayloadProxy.h"
#include "setup/platform/ConflictingProcesses.h"  // ConflictingProcessMap

// Keys "default:require", "osx:exclude", "win32:require", ... -> number.
using MemoryRequirementMap = std::map<std::string, unsigned long>;
// Keys "default:require:width", "osx:exclude:height", ... -> number.
using DisplayRequirementMap = std::map<std::string, unsigned long>;
// Keys "default:require:" + feature, ... -> feature.
using CPURequirementMap = std::map<std::string, std::string>;

struct OSRequirementRules {
    std::string requireVersion;
    int requireNeed64Bit = 0;
    int requireNeedServer = 0;
    std::string excludeVersion;
    int excludeOnly64Bit = 0;
    int excludeOnlyServer = 0;
};

// The platform whose entries this program reads.
inline constexpr const char* kProxyPlatformName = "OSX";

// First item of each platform; numbers read as 0 when missing. True when some
// platform had an item.
bool ReadMemoryRequirements(const PayloadProxy::ProxyFileDataStore& store, MemoryRequirementMap& out);
bool ReadDisplayRequirements(const PayloadProxy::ProxyFileDataStore& store, DisplayRequirementMap& out);
// Every feature of every item; true when the map is not empty.
bool ReadCPURequirements(const PayloadProxy::ProxyFileDataStore& store, CPURequirementMap& out);
// Fields whose text is missing or not a number keep the caller's values.
bool ReadOSRequirements(const PayloadProxy::ProxyFileDataStore& store, OSRequirementRules& out);
// The "Process" items of the platform, a later item of one name replacing an
// earlier one. Always true.
bool ReadConflictingProcesses(const PayloadProxy::ProxyFileDataStore& store, const std::string& platform,
                              ConflictingProcessMap& out);
// The item named like the platform, else the last "Default" item; false with
// neither.
bool ReadInstallDir(const PayloadProxy::ProxyFileDataStore& store, const std::string& platform, std::string& directory,
                    std::string& folderName, bool& fixed);
// Fills "AddRemoveInfo" + name for each text found in the language, and
// "AddRemoveInfoDriverVelmoCode"; returns how many entries it set or counted.
int ReadAddRemoveInfo(const PayloadProxy::ProxyFileDataStore& store, const std::string& driverPayloadCode,
                      const std::string& language, std::map<std::string, std::string>& out);
// The text of the `valueElementName` child of `element` for the language
// (exact match of "lang").
bool ReadLanguageValue(const XmlBackedObject& element, const std::string& valueElementName, const std::string& language,
                       std::string& out);
// The "forFileExtension" attribute of IsInstalled/Applications.
bool ReadForFileExtension(PayloadProxy::ThirdPartyIsInstalled& isInstalled, std::string& out);
