#pragma once
// Folder tokens ("[VelmoCommon]/x"), system folders, the main bundle and the
// small system services around them.
#include <cstdint>
#include <string>

#include "setup/platform/FileSystemPath.h"

// Folder domains and four-character folder types.
inline constexpr int kLocalFolderDomain = -32765;
inline constexpr int kUserFolderDomain = -32763;

constexpr std::uint32_t FourCharCode(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

inline constexpr std::uint32_t kApplicationSupportFolderType = FourCharCode("asup");
inline constexpr std::uint32_t kApplicationsFolderType = FourCharCode("apps");
inline constexpr std::uint32_t kSharedUserDataFolderType = FourCharCode("sdat");
inline constexpr std::uint32_t kUtilitiesFolderType = 0x757469C4u;  // 'uti' + 0xC4
inline constexpr std::uint32_t kFontsFolderType = FourCharCode("font");
inline constexpr std::uint32_t kDomainLibraryFolderType = FourCharCode("dlib");
inline constexpr std::uint32_t kPreferencesFolderType = FourCharCode("pref");
inline constexpr std::uint32_t kScriptingAdditionsFolderType = 0xC4736372u;  // 0xC4 + 'scr'
inline constexpr std::uint32_t kInternetPlugInFolderType = 0xC46E6574u;      // 0xC4 + 'net'
inline constexpr std::uint32_t kColorSyncProfilesFolderType = FourCharCode("prof");
inline constexpr std::uint32_t kDocumentsFolderType = FourCharCode("docs");
inline constexpr std::uint32_t kCurrentUserFolderType = FourCharCode("cusr");
inline constexpr std::uint32_t kRootFolderType = FourCharCode("root");  // the domain's top folder
inline constexpr std::uint32_t kLogsFolderType = FourCharCode("logs");
inline constexpr std::uint32_t kCachesFolderType = FourCharCode("cach");
inline constexpr std::uint32_t kDesktopFolderType = FourCharCode("desk");

// The folder a token names; false for an unknown token or when the folder
// cannot be given. User tokens resolve for the console user.
bool ResolveFolderToken(const std::string& token, FileSystemPath& path);

// The text with its bracketed folder tokens replaced; always true.
bool ExpandFolderTokens(const std::string& text, FileSystemPath& path);

// The system folder of a domain and type, created when missing on request.
bool FindSystemFolder(int domain, std::uint32_t folderType, bool create, std::string& path);

// The running program's bundle folder; empty when it does not run from one.
FileSystemPath GetMainBundlePath();

// The main bundle's "VELMO_LANGUAGE_ISO" of table "Localizable" ("en_US" when
// the key is missing); false without a main bundle.
bool GetLocalizedLanguage(std::string& language);

// Package type and creator codes of a bundle folder.
bool GetBundlePackageInfo(const FileSystemPath& path, std::uint32_t& type, std::uint32_t& creator);

// Tells the file manager that an item changed. Nothing on this platform listens;
// true.
bool NotifyFinderUpdate(const FileSystemPath& item);

// Unmounts the volume at the path when it is removable; always true.
bool EjectVolume(const FileSystemPath& path);

// The volume that holds the path sits on a removable device, and the path is
// not its owner's home folder.
bool IsRemovableVolumeAt(const FileSystemPath& path);

// Every ":" replaced by "/"; always true.
bool ReplaceColonsWithSlashes(const std::string& text, std::string& out);
