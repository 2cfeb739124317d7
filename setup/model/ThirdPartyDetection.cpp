/*
 * Decides whether one of a payload's accepted applications is present by matching two lists: the
 * bundles the system offers for a file extension, and the identifier and version items in the
 * payload's proxy. IsThirdPartyInstalled drives the work: it reads the extension, gets candidate
 * paths with a throwaway file, turns each path into a string map and compares the maps with the
 * items. The answer travels in `found`, not in the return value, so a failed query and an absent
 * product look the same to the caller. No state is kept between calls.
 */
#include "setup/model/ThirdPartyDetection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <exception>
#include <optional>

#include "compat/Applications.h"
#include "compat/PropertyList.h"
#include "compat/WritableFile.h"
#include "setup/model/PayloadProxyRequirements.h"
#include "setup/platform/FileOperations.h"

namespace {

// A missing key reads as empty text, so a bundle without CFBundleVersion simply fails against a
// non-empty accepted version.
std::string Value(const BundleInfo& info, const char* key)
{
    auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
}

std::string AttributeText(const XmlAttribute& attribute)
{
    std::string text;
    attribute.GetValue(text);
    return text;
}

}  // namespace

bool BundleVersionMatches(const std::string& bundleVersion, const std::string& acceptedVersion)
{
    const std::size_t n = acceptedVersion.size();
    // A bundle version shorter than the accepted text fails here too, since compare uses only the
    // characters that exist: "9" does not equal "9.1". Past this line bundleVersion has at least n
    // characters.
    if (bundleVersion.compare(0, n, acceptedVersion) != 0)
        return false;
    // An empty accepted version matches everything. Leaving here also keeps the indexes n - 1 and
    // n below in range.
    if (n == 0 || bundleVersion.size() == n)
        return true;
    // A component is a run of digits or a run of letters: the cut must not
    // fall inside one.
    const auto last = static_cast<unsigned char>(acceptedVersion[n - 1]);
    // Both characters are cast because the ctype functions are undefined for negative char values.
    const auto next = static_cast<unsigned char>(bundleVersion[n]);
    if (std::isdigit(last) && std::isdigit(next))
        return false;
    // Accepted "9b" takes "9b2" (letter, then digit) but not "9beta", where the cut would fall
    // between "b" and "e".
    if (std::isalpha(last) && std::isalpha(next))
        return false;
    return true;
}

bool GetApplicationsForFileExtension(const std::string& extension, std::vector<FileSystemPath>& out)
{
    // The extension becomes part of a file name: it must not reach outside
    // the probe folder.
    if (extension.empty() || extension.find('/') != std::string::npos || extension.find('\0') != std::string::npos)
        return false;
    FileSystemPath folder;
    if (!CreateTemporaryDirectory(folder))
        return false;
    FileSystemPath probe = folder;
    probe.Append("test." + extension);
    bool result = false;
    // O_EXCL refuses a name that already exists. The descriptor is closed at once because only the
    // file's path is needed for the query.
    const int fd = compat::OpenForWriting(probe.GetString(), O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        ::close(fd);
        for (const std::string& application : compat::ApplicationsForFile(probe.GetString()))
            out.emplace_back(application);
        // Having made the probe is enough for true, even when no application was appended to
        // `out`.
        result = true;
        probe.Remove();
    }
    // Reached whether or not the probe could be made; the probe goes before the folder that holds
    // it.
    folder.RemoveDirectory();
    return result;
}

bool ReadBundleInfo(const FileSystemPath& bundle, BundleInfo& out)
{
    out.clear();
    struct stat st {};
    // stat follows links, so a symbolic link to a bundle folder is accepted as well.
    if (bundle.GetString().empty() || ::stat(bundle.GetString().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    std::optional<compat::PlistDictionary> info =
        compat::PlistDictionary::ReadFile(bundle.GetString() + "/Contents/Info.plist");
    if (!info)
        return false;
    out = info->Strings();
    out.emplace("ApplicationBundlePath", bundle.GetString());
    return true;
}

bool IsThirdPartyInstalled(PayloadProxy::ThirdPartyComponent& component, bool& found, FileSystemPath& folder,
                           bool versionRequired)
{
    found = false;
    PayloadProxy::ThirdPartyMetadata metadata = component.Metadata();
    PayloadProxy::ThirdPartyIsInstalled isInstalled = metadata.IsInstalled();
    std::string extension;
    if (!ReadForFileExtension(isInstalled, extension) || extension.empty())
        return true;

    std::vector<FileSystemPath> applications;
    if (!GetApplicationsForFileExtension(extension, applications))
        return true;
    std::vector<BundleInfo> bundles;
    for (const FileSystemPath& application : applications) {
        BundleInfo info;
        if (ReadBundleInfo(application, info))
            bundles.push_back(std::move(info));
    }
    if (bundles.empty())
        return true;

    std::vector<PayloadProxy::OSXThirdPartyIsInstalledApplicationInfo> items;
    isInstalled.GetApplicationList().GetItems(items);
    // Items are the outer loop, so the earliest item in the list with a match wins, and the order
    // of the bundles only decides between matches for that same item.
    for (const auto& item : items) {
        const std::string identifier = AttributeText(item.CFBundleIdentifier());
        const std::string version = AttributeText(item.CFBundleVersion());
        for (const BundleInfo& bundle : bundles) {
            if (Value(bundle, "CFBundleIdentifier") != identifier)
                continue;
            if (version.empty()) {
                if (versionRequired)
                    continue;
                // `folder` keeps the caller's value here, so `found` alone does not mean that a
                // folder was given.
                found = true;
                return true;
            }
            if (!BundleVersionMatches(Value(bundle, "CFBundleVersion"), version))
                continue;
            found = true;
            auto path = bundle.find("ApplicationBundlePath");
            if (path != bundle.end()) {
                try {
                    // When the parent cannot be formed the product still counts as found and
                    // `folder` stays as it was.
                    folder = FileSystemPath(path->second).GetParent();
                } catch (const std::exception&) {
                }
            }
            return true;
        }
    }
    return true;
}

bool ProbeThirdPartyInstalled(PayloadProxy::ThirdPartyComponent& component, bool& found)
{
    FileSystemPath folder;
    if (!IsThirdPartyInstalled(component, found, folder, false))
        found = false;
    return true;
}
