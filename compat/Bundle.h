#pragma once
// Application bundles laid out as on the target: X.app/Contents/MacOS/X,
// Contents/Info.plist, Contents/Resources/<lang>.lproj/<table>.strings.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace compat {

// The running program's executable (/proc/self/exe); empty when unreadable.
std::string ExecutablePath();

// The bundle folder of an executable that sits at X.app/Contents/MacOS/<name>;
// empty when it does not.
std::string BundleOfExecutable(const std::string& executable);

// The running program's bundle; empty when it does not run from a bundle.
std::string MainBundlePath();

// A string value of the property-list dictionary in the file at `path`.
std::optional<std::string> PlistFileString(const std::string& path, const std::string& key);

// A string value of the bundle's Contents/Info.plist.
std::optional<std::string> InfoString(const std::string& bundle, const std::string& key);

// The same for a bundle that may be another user's: Info.plist is read only
// when it is a regular file (a link there is not followed, a FIFO not
// waited on) of at most `maxSize` bytes.
std::optional<std::string> ForeignInfoString(const std::string& bundle, const std::string& key, std::size_t maxSize);

// Package type and creator codes: Contents/PkgInfo (8 bytes), else the
// Info.plist keys CFBundlePackageType and CFBundleSignature.
bool PackageInfo(const std::string& bundle, std::string& type, std::string& creator);

// The <lang> names of Contents/Resources/<lang>.lproj folders.
std::vector<std::string> Localizations(const std::string& bundle);

// The bundle's localisation for the user: the first of the user's preferred
// languages (compat/PreferredLanguages.h) that the bundle has, else its
// development region, else English, else the first one it has; empty when it
// has none.
std::string PreferredLocalization(const std::string& bundle);

// Reads a .strings file ("key" = "value"; lines, comments, UTF-8 or UTF-16
// with a byte-order mark, or a property-list dictionary). False when the file
// cannot be read or parsed.
bool ReadStringsFile(const std::string& path, std::map<std::string, std::string>& out);

// The value of a key in <table>.strings of the bundle's preferred
// localisation (then its development region, then Resources/ itself).
std::optional<std::string> LocalizedString(const std::string& bundle, const std::string& table, const std::string& key);

}  // namespace compat
