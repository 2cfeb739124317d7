#pragma once
// Whether a third-party application is already on the machine, and where: the
// payload's proxy names, under Metadata/IsInstalled, a file extension and the
// applications (bundle identifier and version) that count as the product. The
// applications that can open a file with that extension are asked for, their
// bundle information read, and the accepted ones looked for. Every failure of
// the system queries counts as "not found"; nothing here logs or throws.
#include <map>
#include <string>
#include <vector>

#include "setup/model/PayloadProxy.h"
#include "setup/platform/FileSystemPath.h"

// Every string entry of a bundle's Info.plist, plus "ApplicationBundlePath"
// (the bundle's path) unless the dictionary has that key itself.
using BundleInfo = std::map<std::string, std::string>;

// `found` tells whether an accepted application is installed; `folder` (the
// folder that holds the found bundle) is written only when an item with a
// version matched. Items without a version match by identifier alone, and
// only when no version is required. Always true.
bool IsThirdPartyInstalled(PayloadProxy::ThirdPartyComponent& component, bool& found, FileSystemPath& folder,
                           bool versionRequired);

// IsThirdPartyInstalled without a version requirement and without a folder.
// Always true.
bool ProbeThirdPartyInstalled(PayloadProxy::ThirdPartyComponent& component, bool& found);

// Whether a bundle's version is accepted by an item's version: the item's
// text is a prefix of the bundle's that ends at a component boundary ("9"
// accepts "9", "9.1" and "9b2", not "91.3").
bool BundleVersionMatches(const std::string& bundleVersion, const std::string& acceptedVersion);

// The application bundles that can open a file with the extension, in the
// registry's order. Asked for an empty probe file "test.<extension>" made in
// a new temporary folder, which is removed again on every way out. False
// when the extension is empty or holds "/" or a NUL, or the probe file cannot
// be made.
bool GetApplicationsForFileExtension(const std::string& extension, std::vector<FileSystemPath>& out);

// `out` is cleared and filled from the bundle's Contents/Info.plist; false
// when the bundle is not a folder or has no readable Info dictionary.
bool ReadBundleInfo(const FileSystemPath& bundle, BundleInfo& out);
