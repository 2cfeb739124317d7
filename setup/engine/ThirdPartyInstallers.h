#pragma once

// Running the own programs of third-party payloads: the payload's installer
// application (generic or "lumo" arguments), an Apple package through the
// system package installer (its progress parsed from the output), an old
// Carbon application through the Carbon launcher, and the payload's
// uninstaller; then the test of an exit status against the payload's success
// codes.
//
// Every run stores the child's exit status (or the process runner's code:
// 71 not started, 129 a signal) in the caller's out argument, so the caller's
// return-code test sees what the program answered. A program's working
// folder is set in the child only; this process never changes its own.
// All logging, and the success status, go through the operation.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "setup/platform/FileSystemPath.h"
#include "setup/platform/ThreadOperation.h"

using ThirdPartyProperties = std::map<std::string, std::string>;
using ThirdPartySuccessRanges = std::vector<std::pair<int, int>>;

// The fixed paths of the two system programs (found through
// compat::SystemProgramPath).
extern const char* const kPackageInstallerPath;  // "/usr/sbin/installer"
extern const char* const kCFMLauncherPath;       // ".../Carbon.framework/Versions/A/Support/LaunchCFMApp"

// What a removal needs of the modify-installed third-party operation that
// runs it: the uninstaller description, its lookup, and the record of the
// uninstaller that was run.
class ThirdPartyUninstallOperation : public ThreadOperation {
public:
    // The payload's uninstaller description ("UninstallerType", "path").
    virtual const ThirdPartyProperties& GetUninstallerProperties() = 0;
    // Where the uninstaller lies now (it may have been cached).
    virtual FileSystemPath LocateUninstaller() = 0;
    // The uninstaller this removal ran.
    virtual void SetUninstallerRun(const FileSystemPath& uninstaller) = 0;
};

// 0 when the installer ran (its exit status in `exitStatus`, to be tested
// with TestThirdPartyReturnCode), 1 when it did not or could not run. Kinds:
// "cfmApplication", "applePackage", "application", "lumoApplication".
// "payloadDir" of the properties is the application's working folder.
int InstallThirdPartyPayload(const FileSystemPath& program, const std::string& kind,
                             const ThirdPartyProperties& properties, const std::string& prefix,
                             const std::string& delimiter, const std::vector<std::string>& arguments,
                             ThreadOperation* operation, int& exitStatus);

// As the install; "applePackage" installs again with the properties recorded
// for the payload, "qarn1" is only recorded for old versions.
int RepairThirdPartyPayload(const FileSystemPath& program, const std::string& payloadCode, const std::string& kind,
                            const ThirdPartyProperties& properties, const std::string& prefix,
                            const std::string& delimiter, const std::vector<std::string>& arguments,
                            ThreadOperation* operation, int& exitStatus);

// Runs the payload's uninstaller when it names one; an Apple package without
// one is left for the user (a warning, success). A missing uninstaller counts
// as already uninstalled.
int UninstallThirdPartyPayload(const std::string& payloadCode, const std::string& kind, const std::string& prefix,
                               const std::string& delimiter, const std::vector<std::string>& arguments,
                               ThirdPartyUninstallOperation* operation, int& exitStatus);

// "/usr/sbin/installer -pkg <package> -target <volume of INSTALLDIR>
// -verboseR". Fails (DW006) when the installer could not run or never
// printed its 100 percent line.
int InstallApplePackage(const FileSystemPath& package, const ThirdPartyProperties& properties,
                        ThreadOperation* operation, int& exitStatus);

// Output callback of the package installer's run (`context`: the operation,
// or null): the percent a block of output reports, or -1; 100 ends the
// parsing. The block is logged and the percent reported on the operation.
// Systems from 10.6 on print "installer:%42.5", older ones "installer:%0.42".
int ParseInstallerProgress(const std::string& block, void* context);

// The program, then prefix + name, with delimiter + value when the value is
// not empty, one element per name. Always true.
bool BuildCommandLineArguments(const FileSystemPath& program, const std::string& prefix, const std::string& delimiter,
                               const std::vector<std::string>& arguments, std::vector<std::string>& out);
// The program, then "-silent", "-eulaAccepted" and the value of "lumoAppPath"
// for those names that the list holds; prefix and delimiter are not used.
// Always true.
bool BuildLumoApplicationArguments(const FileSystemPath& program, const std::string& prefix,
                                   const std::string& delimiter, const std::vector<std::string>& arguments,
                                   std::vector<std::string>& out);

// Whether a run's exit status is accepted for the kind, with the status code
// the run then counts as (callers take 0, 5 and 7 as success).
bool TestThirdPartyReturnCode(int exitStatus, const ThirdPartySuccessRanges& ranges, const std::string& kind,
                              int& status);

// Expands the "[key]" tokens of every entry in place; false when an
// expansion fails (the later entries stay as they were).
bool ExpandPropertyTokensInList(const ThirdPartyProperties& properties, std::vector<std::string>& arguments);
