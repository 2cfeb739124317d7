#pragma once
// The bundle that holds code loaded into this process, found by its
// identifier, as CFBundleGetBundleWithIdentifier finds a loaded framework:
// every library the process has loaded (and the program itself) is looked
// up in the folders around it for X.framework (Info.plist in Resources/,
// also under Versions/Current/), X.app or X.bundle (Contents/Info.plist)
// whose CFBundleIdentifier is the one asked for.
#include <string>

namespace compat {

// The bundle folder; empty when no loaded code lies in such a bundle.
std::string LoadedBundleWithIdentifier(const std::string& identifier);

}  // namespace compat
