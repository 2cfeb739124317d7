/*
 * Installs, repairs and removes payloads that bring their own installer, by running outside
 * programs. The three entry functions choose a path by kind: packages go through
 * InstallApplePackage, while applications get an argument list from one of the two builders and go
 * through RunApplication. A return of 0 does not say that the program succeeded; its exit status
 * comes back in exitStatus, and TestThirdPartyReturnCode turns such a status into a verdict by
 * kind. The payload database supplies the properties where a repair or uninstall depends on what
 * was recorded for the payload.
 */
#include "setup/engine/ThirdPartyInstallers.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "compat/SystemPrograms.h"
#include "setup/model/PDB.h"
#include "setup/platform/ChildProcess.h"
#include "setup/platform/Conversions.h"
#include "setup/platform/FileSystemVolume.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/SystemInfo.h"

const char* const kPackageInstallerPath = "/usr/sbin/installer";
const char* const kCFMLauncherPath = "/System/Library/Frameworks/Carbon.framework/Versions/A/Support/LaunchCFMApp";

namespace {

// Kinds are compared whole and with case against these. In an install or repair, a kind that
// matches no branch ends in the error at the bottom of the function.
const std::string kKindCFM = "cfmApplication";
const std::string kKindPackage = "applePackage";
const std::string kKindApplication = "application";
const std::string kKindLumo = "lumoApplication";
const std::string kKindQarn = "qarn1";

void SetSucceeded(ThreadOperation* operation)
{
    operation->SetOperationStatus(OperationStatus(0, {}));
}

std::string OutputText(const std::vector<unsigned char>& output)
{
    return std::string(output.begin(), output.end());
}

// Runs an application or uninstaller in its working folder with its output
// collected: 0 when it ran (its exit status stored), 1 when it could not start.
int RunApplication(const std::vector<std::string>& argv, const std::string& workingFolder, ThreadOperation* operation,
                   int& exitStatus)
{
    for (const std::string& element : argv)
        operation->Log(LogLevel::Info, "command line arguments in order are : " + element);
    std::vector<unsigned char> output;
    bool incomplete = false;
    exitStatus = RunProcess(argv, &output, incomplete, nullptr, nullptr, workingFolder);
    if (exitStatus == kProcessStartFailed)
        return 1;
    operation->Log(LogLevel::Info, "Third party application output: " + OutputText(output));
    SetSucceeded(operation);
    return 0;
}

// The application run of an install or repair.
int InstallApplication(const FileSystemPath& program, const std::string& kind, const ThirdPartyProperties& properties,
                       const std::string& prefix, const std::string& delimiter,
                       const std::vector<std::string>& arguments, ThreadOperation* operation, int& exitStatus)
{
    std::string workingFolder;
    LookupValue(properties, "payloadDir", workingFolder);
    std::vector<std::string> argv;
    if (kind == kKindLumo)
        BuildLumoApplicationArguments(program, prefix, delimiter, arguments, argv);
    else
        BuildCommandLineArguments(program, prefix, delimiter, arguments, argv);
    operation->Log(LogLevel::Info, "Running the application : " + program.GetString());
    if (!program.Exists()) {
        operation->LogWithCode(LogLevel::Error, "DS011",
                               "Failed to locate the application at : " + program.GetString());
        return 1;
    }
    return RunApplication(argv, workingFolder, operation, exitStatus);
}

enum RecordedRead { kRecordedRead, kRecordedNoDatabase, kRecordedNoData };

// The properties recorded for the payload in the payload database (domain 5),
// with "THIRD_PARTY_QARN" = "1" ahead of them.
RecordedRead ReadRecordedProperties(const std::string& code, ThirdPartyProperties& out)
{
    out.clear();
    out.emplace("THIRD_PARTY_QARN", "1");
    PDBHandle* handle = nullptr;
    if (PDBOpen(&handle) != kSqlOk)
        return kRecordedNoDatabase;
    const char** pairs = nullptr;
    const SqlResult read = PDBGetPayloadData(handle, code.c_str(), kPDBPropertyDomain, &pairs);
    // Tracked apart from out, which already holds THIRD_PARTY_QARN and so is never empty. A failed
    // read and a payload without properties both end as kRecordedNoData.
    bool any = false;
    if (read == kSqlOk && pairs) {
        // pairs alternates name and value and ends at a null name; a null value is stored as an
        // empty string.
        for (std::size_t i = 0; pairs[i]; i += 2) {
            any = true;
            out.emplace(pairs[i], pairs[i + 1] ? pairs[i + 1] : "");
        }
    }
    PDBClose(handle);
    return any ? kRecordedRead : kRecordedNoData;
}

// Whether a recorded "setupVersion" is 0.0.76.0 or later.
bool RecordedByNewerSetup(const ThirdPartyProperties& recorded)
{
    std::string text;
    std::int32_t version[4];
    // A version that is missing or cannot be parsed counts as old.
    if (!LookupValue(recorded, "setupVersion", text) || !ParseVersionNumber(text, version))
        return false;
    const std::int32_t oldest[4] = {0, 0, 76, 0};
    for (int i = 0; i < 4; ++i)
        if (version[i] != oldest[i])
            return version[i] > oldest[i];
    return true;
}

// Percent of one block of the package installer's output, or -1.
int ParseProgressBlock(const std::string& block, bool currentFormat)
{
    // Here the number is a percentage: "installer:%42.5" has "42" between marker and dot and gives
    // 42. The last marker in the block is used, but a 100 anywhere wins. A number with no dot
    // after it gives -1, so the "4" of a "42" cut in half is not taken for progress.
    if (currentFormat) {
        if (block.find("installer:%100.") != std::string::npos)
            return 100;
        const std::string marker = "installer:%";
        const std::size_t at = block.rfind(marker);
        if (at == std::string::npos)
            return -1;
        const std::size_t start = at + marker.size();
        const std::size_t dot = block.find('.', start);
        if (dot == std::string::npos || dot == start)
            return -1;
        // Read as atoi would, but a number outside 1-100 is no progress: a
        // wrapped one could read as 100 and end the progress early.
        errno = 0;
        const long percent = std::strtol(block.substr(start, dot - start).c_str(), nullptr, 10);
        return errno == ERANGE || percent < 1 || percent > 100 ? -1 : static_cast<int>(percent);
    }
    // Here the number is a fraction: "installer:%0.4250" gives the digits "42" and so 42,
    // "installer:%0.0512" gives 5, and "installer:%1." is the end.
    if (block.find("installer:%1.") != std::string::npos)
        return 100;
    const std::string marker = "installer:%0.";
    const std::size_t at = block.rfind(marker);
    // Two digits are read but three characters must follow the marker, so a block that stops at
    // "installer:%0.42" gives -1.
    if (at == std::string::npos || block.size() - (at + marker.size()) < 3)
        return -1;
    const int percent = std::atoi(block.substr(at + marker.size(), 2).c_str());
    return percent > 0 ? percent : -1;
}

}  // namespace

// A null operation fails at once with exitStatus untouched. The qarn1 kind has no branch here and
// ends in the DW009 error like an unknown kind.
int InstallThirdPartyPayload(const FileSystemPath& program, const std::string& kind,
                             const ThirdPartyProperties& properties, const std::string& prefix,
                             const std::string& delimiter, const std::vector<std::string>& arguments,
                             ThreadOperation* operation, int& exitStatus)
{
    if (!operation)
        return 1;
    operation->Log(LogLevel::Info, "Installing third party payload");
    if (kind == kKindCFM) {
        const std::vector<std::string> argv = {compat::SystemProgramPath(kCFMLauncherPath), program.GetString()};
        operation->Log(LogLevel::Info, "Running CFM app: " + program.GetString());
        bool incomplete = false;
        exitStatus = RunProcess(argv, nullptr, incomplete);
        if (exitStatus == kProcessStartFailed || incomplete) {
            operation->Logf(LogLevel::Info, "LaunchCFMApp returned %d", exitStatus);
            if (incomplete)
                operation->Log(LogLevel::Info, "LaunchCFMApp had an i/o error");
            return 1;
        }
        SetSucceeded(operation);
        return 0;
    }
    if (kind == kKindPackage)
        return InstallApplePackage(program, properties, operation, exitStatus);
    if (kind == kKindApplication || kind == kKindLumo)
        return InstallApplication(program, kind, properties, prefix, delimiter, arguments, operation, exitStatus);
    operation->LogWithCode(LogLevel::Error, "DW009",
                           "Unsupported payload type provided to InstallThirdPartyPayload: " + kind);
    return 1;
}

// Package and qarn1 repairs rest on the recorded properties; an application is run again just as
// in an install, with the caller's properties. There is no CFM branch, so that kind ends in the
// DW010 error.
int RepairThirdPartyPayload(const FileSystemPath& program, const std::string& payloadCode, const std::string& kind,
                            const ThirdPartyProperties& properties, const std::string& prefix,
                            const std::string& delimiter, const std::vector<std::string>& arguments,
                            ThreadOperation* operation, int& exitStatus)
{
    if (!operation)
        return 1;
    operation->Log(LogLevel::Info, "Repairing third party payload");
    if (kind == kKindQarn) {
        ThirdPartyProperties recorded;
        switch (ReadRecordedProperties(payloadCode, recorded)) {
            case kRecordedNoDatabase:
                operation->LogWithCode(LogLevel::Error, "DB001",
                                       "Unable to access install properties for repair operation.");
                return 1;
            case kRecordedNoData:
                operation->LogWithCode(LogLevel::Error, "DB008",
                                       "Unable to read install properties for repair operation.");
                return 1;
            case kRecordedRead:
                break;
        }
        // The newer record is the failing case. An older or unversioned one returns success with a
        // warning, without running anything or writing exitStatus.
        if (RecordedByNewerSetup(recorded)) {
            operation->LogWithCode(LogLevel::Error, "DW010", "RepairThirdPartyPayload is not supported");
            return 1;
        }
        SetSucceeded(operation);
        operation->LogWithCode(LogLevel::Warn, "DW010",
                               "Physically repairing payloads installed with Setup versions 0.0.75.0 and earlier "
                               "is not supported on Mac.");
        return 0;
    }
    if (kind == kKindPackage) {
        ThirdPartyProperties recorded;
        if (ReadRecordedProperties(payloadCode, recorded) != kRecordedRead)
            return 1;
        // Passes the recorded properties, not the caller's, so that INSTALLDIR, and with it the
        // target volume, is the one on record for the payload.
        return InstallApplePackage(program, recorded, operation, exitStatus);
    }
    if (kind == kKindApplication || kind == kKindLumo)
        return InstallApplication(program, kind, properties, prefix, delimiter, arguments, operation, exitStatus);
    operation->LogWithCode(LogLevel::Error, "DW010",
                           "Attempt made to repair third party payload type that doesn't support repair, failing.");
    return 1;
}

// Works in order: qarn1 is refused, with an error that depends on what its record gave; then comes
// an uninstaller application described in the operation's properties; then packages. The
// description is tested before the package kind, so a package with its own uninstaller application
// has that run instead of the request to remove it separately.
int UninstallThirdPartyPayload(const std::string& payloadCode, const std::string& kind, const std::string& prefix,
                               const std::string& delimiter, const std::vector<std::string>& arguments,
                               ThirdPartyUninstallOperation* operation, int& exitStatus)
{
    if (!operation)
        return 1;
    if (kind == kKindQarn) {
        ThirdPartyProperties recorded;
        switch (ReadRecordedProperties(payloadCode, recorded)) {
            case kRecordedNoDatabase:
                operation->LogWithCode(LogLevel::Error, "DB001",
                                       "Unable to access properties for uninstall operation.");
                return 1;
            case kRecordedNoData:
                operation->LogWithCode(LogLevel::Error, "DB008", "Unable to read properties for uninstall operation.");
                return 1;
            case kRecordedRead:
                break;
        }
        operation->LogWithCode(LogLevel::Error, "DW011", "UninstallThirdPartyPayload is not supported");
        return 1;
    }

    const ThirdPartyProperties& description = operation->GetUninstallerProperties();
    std::string type;
    if (LookupValue(description, "UninstallerType", type) && type == "application" && description.count("path")) {
        const FileSystemPath uninstaller = operation->LocateUninstaller();
        // Returns 0 without writing exitStatus or the operation's status, so both keep the values
        // they had before the call.
        if (!uninstaller.Exists()) {
            operation->LogWithCode(LogLevel::Warn, "DW011",
                                   "Could not locate uninstall application " + uninstaller.GetString() +
                                       ". Assuming already uninstalled.");
            return 0;
        }
        std::vector<std::string> argv;
        if (kind == kKindLumo)
            BuildLumoApplicationArguments(uninstaller, prefix, delimiter, arguments, argv);
        else
            BuildCommandLineArguments(uninstaller, prefix, delimiter, arguments, argv);
        std::string workingFolder;
        // A parent folder that cannot be found does not stop the uninstall: workingFolder stays
        // empty and the uninstaller is still run.
        try {
            workingFolder = uninstaller.GetParent().GetString();
        } catch (const std::exception&) {
        }
        const int result = RunApplication(argv, workingFolder, operation, exitStatus);
        operation->SetUninstallerRun(uninstaller);
        return result;
    }

    if (kind != kKindPackage) {
        operation->LogfWithCode(LogLevel::Error, "DW011",
                                "%s : Uninstallation of third party payload is not supported; failing...",
                                payloadCode.c_str());
        return 1;
    }

    std::string name;
    PDBHandle* handle = nullptr;
    // Only the wording of the warning depends on this lookup. When the database or the row cannot
    // be read, name stays empty and the uninstall still ends as a success. The row's text is put
    // into name before PDBClose, so the row is not needed once the handle is gone.
    if (PDBOpen(&handle) == kSqlOk) {
        PDBPayloadRow row;
        if (PDBGetPayload(handle, payloadCode.c_str(), &row) == kSqlOk)
            name = std::string(row.productName ? row.productName : "") + " " + (row.version ? row.version : "");
        PDBClose(handle);
    }
    operation->LogfWithCode(LogLevel::Warn, "DW011",
                            "Please uninstall %s separately. Uninstallation of %s Apple Package (pkg) is not "
                            "supported at the moment.",
                            name.c_str(), name.c_str());
    // No program was run, so a 0 is supplied: TestThirdPartyReturnCode accepts no other value for
    // this kind.
    exitStatus = 0;
    SetSucceeded(operation);
    return 0;
}

// INSTALLDIR is not handed to the installer as a folder; it only decides the volume. A folder on a
// disk mounted at "/Volumes/Data" gives that path as the target. Without INSTALLDIR nothing is
// run.
int InstallApplePackage(const FileSystemPath& package, const ThirdPartyProperties& properties,
                        ThreadOperation* operation, int& exitStatus)
{
    if (!operation)
        return 1;
    if (!package.Exists()) {
        operation->LogWithCode(LogLevel::Error, "DS011", "Apple package does not exist at: " + package.GetString());
        return 1;
    }
    operation->Log(LogLevel::Info, "Running Apple Package : " + package.GetString());
    std::string installDir;
    if (!LookupValue(properties, "INSTALLDIR", installDir)) {
        operation->LogWithCode(LogLevel::Error, "DW008",
                               "Failed to get installation directory from the Property map. Unable to proceed "
                               "with the Apple Package Installation");
        return 1;
    }
    // No volume for the folder throws: the operation fails with it.
    const FileSystemVolume volume{FileSystemPath(installDir)};
    // -verboseR makes the installer print its progress in a form meant for programs, which
    // ParseInstallerProgress looks for. Without it the operation would have no progress to show.
    const std::vector<std::string> argv = {compat::SystemProgramPath(kPackageInstallerPath),
                                           "-pkg",
                                           package.GetString(),
                                           "-target",
                                           volume.GetMountPoint().GetString(),
                                           "-verboseR"};
    bool incomplete = false;
    exitStatus = RunProcess(argv, nullptr, incomplete, ParseInstallerProgress, operation);
    if (exitStatus == kProcessStartFailed || incomplete) {
        operation->LogWithCode(LogLevel::Error, "DW006", "Apple Package failed to install successfully.");
        return 1;
    }
    SetSucceeded(operation);
    return 0;
}

// RunProcess gets this as a callback for the installer's output, with the operation as context. An
// exception ends as -1, the same value as a block without progress, so none passes into the code
// that reads the output. A null context is allowed: the percentage is still worked out, with no
// log line or progress update. Otherwise context must be a ThreadOperation pointer, as it is cast
// back unchecked.
int ParseInstallerProgress(const std::string& block, void* context)
{
    try {
        // Output format by system version: 10.6 and later print the current one.
        const OSVersionInfo os = ReadOSVersionInfo();
        // The major number is tested on its own because the minor starts again after 10: 11.0
        // prints the current format although 0 is less than 6, while 10.5 does not.
        const bool currentFormat = os.major > 10 || (os.major == 10 && os.minor >= 6);
        const int percent = ParseProgressBlock(block, currentFormat);
        if (auto* operation = static_cast<ThreadOperation*>(context)) {
            operation->Log(LogLevel::Info, block);
            if (percent >= 0 && percent <= 100)
                operation->SetProgress(percent);
        }
        return percent;
    } catch (...) {
        return -1;
    }
}

// arguments is a flat list of name, value, name, value; a last name without a partner gets an
// empty value. With prefix "-" and delimiter "=", the list "mode", "full", "quiet" adds
// "-mode=full" and "-quiet". A pair becomes one argument even when the delimiter is a space, and
// out is appended to, not cleared.
bool BuildCommandLineArguments(const FileSystemPath& program, const std::string& prefix, const std::string& delimiter,
                               const std::vector<std::string>& arguments, std::vector<std::string>& out)
{
    out.push_back(program.GetString());
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string value = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
        out.push_back(prefix + arguments[i] + (value.empty() ? std::string() : delimiter + value));
    }
    return true;
}

bool BuildLumoApplicationArguments(const FileSystemPath& program, const std::string&, const std::string&,
                                   const std::vector<std::string>& arguments, std::vector<std::string>& out)
{
    // The map drops order and repeats: a name given twice keeps its last value, and the order of
    // the output is fixed below. Names other than the three tested are ignored.
    std::map<std::string, std::string> named;
    for (std::size_t i = 0; i < arguments.size(); i += 2)
        named[arguments[i]] = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
    out.push_back(program.GetString());
    // Presence alone counts; the value given with silent or eulaAccepted is not read.
    if (named.count("silent"))
        out.push_back("-silent");
    if (named.count("eulaAccepted"))
        out.push_back("-eulaAccepted");
    if (auto it = named.find("lumoAppPath"); it != named.end())
        out.push_back(it->second);
    return true;
}

// Returns whether the exit status is acceptable, and sets status to a finer result that stays 0
// unless the kind's branch changes it. CFM and lumo applications are judged by ranges; the qarn1,
// package and plain application branches return before ranges is looked at.
bool TestThirdPartyReturnCode(int exitStatus, const ThirdPartySuccessRanges& ranges, const std::string& kind,
                              int& status)
{
    status = 0;
    // Unsigned, so that a negative exit status such as -1 becomes 4294967295 and fails the limit
    // of 7 instead of slipping under it.
    const auto code = static_cast<std::uint32_t>(exitStatus);
    if (kind == kKindQarn) {
        if (code > 7)
            return false;
        status = exitStatus;
        return true;
    }
    if (kind == kKindPackage)
        return code == 0;
    if (kind == kKindApplication) {
        // A plain application is accepted whatever it returned: 0 and 1 give status 0, while 5
        // gives status 2.
        status = code <= 1 ? 0 : 2;
        return true;
    }
    if (ranges.empty())
        return true;
    // Both ends belong to the range and are compared unsigned like code, so a range of -2 to -1
    // accepts an exit status of -1.
    for (const auto& [lower, upper] : ranges)
        if (static_cast<std::uint32_t>(lower) <= code && code <= static_cast<std::uint32_t>(upper))
            return true;
    return false;
}

// Entries are changed in place. After a false return the ones before the failing entry are already
// expanded and those after it are not, so the list is neither the old nor the new one.
bool ExpandPropertyTokensInList(const ThirdPartyProperties& properties, std::vector<std::string>& arguments)
{
    for (std::string& entry : arguments) {
        try {
            ExpandPropertyTokens(properties, entry);
        } catch (...) {
            return false;
        }
    }
    return true;
}
