// The manifest "setup.xml" among the bundle's resources: requirements, the
// core package with the application-manager program it installs, and the
// further packages.
#include <sys/stat.h>

#include <cstdlib>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/support/FileLogger.h"
#include "bootstrapper/support/VLXML.h"

namespace {

constexpr const char* kSetupInfo = "//setup_info";
constexpr const char* kOsVersion = "//setup_info/checks/os_version";
constexpr const char* kScreen = "//setup_info/checks/scr_res";
constexpr const char* kCore = "//setup_info/package_core";
constexpr const char* kPackages = "//setup_info/package_info/zpmx_location";

// As C's atol reads it; absent gives nothing.
std::optional<long> Number(const std::map<std::string, std::string>& values, const char* name)
{
    const auto it = values.find(name);
    if (it == values.end())
        return std::nullopt;
    return std::atol(it->second.c_str());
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
            for (int i = 0; i < count; ++i) {
                const auto values = xml.getMapFromNode(xml.getNodeAtIndexFromNodeList(list, i));
                session.setRequiredOsVersion(Number(values, "major").value_or(0), Number(values, "minor").value_or(0),
                                             Number(values, "service_pack").value_or(0));
            }
            xml.releaseNodeList(list);
        }
    }
    if (xml.nodeExistsXQuery(kScreen)) {
        const auto values = xml.getMapFromNode(xml.getNodeForXQuery(kScreen));
        session.setRequiredScreen(Number(values, "horizontal"), Number(values, "vertical"));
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
