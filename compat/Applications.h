#pragma once
// The registry of applications that can open a kind of file, as the desktop
// would answer it: application bundles (X.app holding Contents/Info.plist)
// found in the Applications folder under the compat root and its sub-folders,
// then in the console user's Applications folder, whose Info.plist lists the
// file's extension in CFBundleDocumentTypes / CFBundleTypeExtensions
// (compared without regard to case; "*" claims every extension).
#include <string>
#include <vector>

namespace compat {

// The bundles claiming the extension (given without the leading "."), local
// ones first, each folder's bundles in name order. An empty extension, or one
// holding "/" or a NUL, is claimed by nobody.
std::vector<std::string> ApplicationsForExtension(const std::string& extension);

// The bundles claiming the extension of the file's name (the text after the
// last "." of its last component); none when the name has no extension.
std::vector<std::string> ApplicationsForFile(const std::string& path);

}  // namespace compat
