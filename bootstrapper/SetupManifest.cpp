// The manifest "setup.xml" among the bundle's resources: requirements, the
// core package with the application-manager program it installs, and the
// further packages.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/support/FileLogger.h"
#include "bootstrapper/support/VLXML.h"

namespace {

constexpr const char* kSetupInfo = "//setup_info";
constexpr const char* kOsVersion = "//setup_info/checks/os_version";
constexpr const char* kScreen = "//setup_info/checks/scr_res";
constexpr const char* kCore = "//setup_info/package_core";
constexpr const char* kPackages = "//setup_info/package_info/zpmx_location";

// A number read as C's atol reads it (leading blanks, a sign, the digits up
// to the first other character; no digits read as 0), except that a number
// too large for a long is reported instead of being undefined.
struct ManifestNumber {
    bool present = false;
    bool fits = true;
    long value = 0;
};

ManifestNumber Number(const std::map<std::string, std::string>& values, const char* name)
{
    ManifestNumber number;
    const auto it = values.find(name);
    if (it == values.end())
        return number;
    number.present = true;
    errno = 0;
    number.value = std::strtol(it->second.c_str(), nullptr, 10);
    number.fits = errno != ERANGE;
    return number;
}

std::optional<long> Present(const ManifestNumber& number)
{
    return number.present ? std::optional<long>(number.value) : std::nullopt;
}

bool FitsScreen(const ManifestNumber& number)
{
    return number.fits && number.value >= 0 && number.value <= std::numeric_limits<std::int32_t>::max();
}

// Sets the required version from one "os_version" element; false when the
// manifest asks for a version that cannot be compared.
bool ReadOsVersion(BootstrapperSession& session, const std::map<std::string, std::string>& values)
{
    const ManifestNumber major = Number(values, "major");
    const ManifestNumber minor = Number(values, "minor");
    const ManifestNumber servicePack = Number(values, "service_pack");
    return major.fits && minor.fits && servicePack.fits &&
           session.setRequiredOsVersion(major.value, minor.value, servicePack.value);
}

int ReadManifest(BootstrapperSession& session, VLXML& xml, FileLogger* log)
{
    if (!xml.nodeExistsXQuery(kSetupInfo)) {
        FileLogger::fatal(log, kSetupModule, "%s tag not found in setup manifest", kSetupInfo);
        return BootstrapperExitCode::ManifestParseError;
    }
    int count = 0;
    if (xml.nodeExistsXQuery(kOsVersion)) {
        if (VLNodeList list = xml.getNodeListForXQuery(kOsVersion, &count)) {
            bool usable = true;
            for (int i = 0; i < count && usable; ++i)
                usable = ReadOsVersion(session, xml.getMapFromNode(xml.getNodeAtIndexFromNodeList(list, i)));
            xml.releaseNodeList(list);
            if (!usable) {
                FileLogger::fatal(log, kSetupModule, "Version out of range in %s tag in setup manifest", kOsVersion);
                return BootstrapperExitCode::ManifestParseError;
            }
        }
    }
    if (xml.nodeExistsXQuery(kScreen)) {
        const auto values = xml.getMapFromNode(xml.getNodeForXQuery(kScreen));
        const ManifestNumber width = Number(values, "horizontal");
        const ManifestNumber height = Number(values, "vertical");
        // Kept in 32 bits: a larger or negative size would wrap into one that
        // every screen passes.
        if (!FitsScreen(width) || !FitsScreen(height)) {
            FileLogger::fatal(log, kSetupModule, "Screen size out of range in %s tag in setup manifest", kScreen);
            return BootstrapperExitCode::ManifestParseError;
        }
        session.setRequiredScreen(Present(width), Present(height));
    }
    if (xml.nodeExistsXQuery(kCore)) {
        const auto values = xml.getMapFromNode(xml.getNodeForXQuery(kCore));
        for (const char* name : {"zpmx_location", "target_location", "executable"}) {
            if (!values.count(name)) {
                FileLogger::fatal(log, kSetupModule, "%s not found in %s tag", name, kCore);
                return BootstrapperExitCode::ManifestParseError;
            }
        }
        session.setCorePackage(values.at("zpmx_location"), values.at("target_location"), values.at("executable"));
    } else if (!session.isSelfUpdate()) {
        FileLogger::fatal(log, kSetupModule, "%s tag not found in setup manifest", kCore);
        return BootstrapperExitCode::ManifestParseError;
    }
    if (xml.nodeExistsXQuery(kPackages)) {
        std::vector<std::string> packages;
        if (!xml.stringValueListForXQuery(kPackages, packages, &count)) {
            FileLogger::fatal(log, kSetupModule, "Error parsing %s tag in setup manifest", kPackages);
            return BootstrapperExitCode::ManifestParseError;
        }
        for (const std::string& package : packages)
            session.packageList().push_back(package);
        FileLogger::info(log, kSetupModule, "Found %d packages in setup manifest", count);
    } else {
        FileLogger::info(log, kSetupModule, "%s tag not found in setup manifest", kPackages);
    }
    // Package paths are written relative to the launch folder, joined as is.
    const std::string launch = session.launchFolder().value_or("");
    for (std::string& package : session.packageList())
        package = launch + package;
    return 0;
}

}  // namespace

int parseSetupManifest(BootstrapperSession& session)
{
    FileLogger* log = session.logger();
    const std::string path = session.bundlePath() + "/Contents/Resources/setup.xml";
    struct stat st {};
    if (session.bundlePath().empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        FileLogger::fatal(log, kSetupModule, "Setup.xml does not exist");
        return BootstrapperExitCode::FileMissing;
    }
    VLXML xml;
    if (!xml.initWithXMLPath(path.c_str())) {
        FileLogger::fatal(log, kSetupModule, "Could not initialize VLXML object");
        return BootstrapperExitCode::ManifestParseError;
    }
    return ReadManifest(session, xml, log);  // the document is released with xml
}
