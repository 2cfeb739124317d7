/*
 * Maps folder tokens and numeric folder types to real paths, and adds small services for bundles
 * and volumes. A token goes through ResolveFolderToken, which finds its domain and type in
 * kFolderTokens and passes them to FindFolderFor; that function translates the type and asks the
 * compat layer for the path. ExpandFolderTokens repeats this for the tokens in a text. User
 * folders depend on the account handed down: tokens use the console user, while FindSystemFolder
 * uses the current user of the process.
 */
#include "setup/platform/SystemFolders.h"

#include <sys/stat.h>

#include <optional>
#include <stdexcept>

#include "compat/Bundle.h"
#include "compat/ConsoleUser.h"
#include "compat/Folders.h"
#include "compat/Root.h"
#include "compat/Volumes.h"
#include "setup/platform/FileSystemVolume.h"
#include "setup/platform/TextConversions.h"

namespace {

struct FolderToken {
    const char* name;
    int domain;
    std::uint32_t type;
};

// Tokens are matched by exact, case-sensitive name. Several names may share a folder: "Common" and
// "VelmoCommon" have the same domain and type, and ResolveFolderToken tells them apart by
// appending a subfolder for the latter. A new type used here also needs a case in FolderOfType, or
// its token will not resolve.
constexpr FolderToken kFolderTokens[] = {
    {"VelmoCommon", kLocalFolderDomain, kApplicationSupportFolderType},
    {"VelmoProgramFiles", kLocalFolderDomain, kApplicationsFolderType},
    {"Common", kLocalFolderDomain, kApplicationSupportFolderType},
    {"ProgramFiles", kLocalFolderDomain, kApplicationsFolderType},
    {"SharedApplicationData", kLocalFolderDomain, kApplicationSupportFolderType},
    {"SharedDocuments", kLocalFolderDomain, kSharedUserDataFolderType},
    {"Utilities", kLocalFolderDomain, kUtilitiesFolderType},
    {"FontsFolder", kLocalFolderDomain, kFontsFolderType},
    {"Library", kLocalFolderDomain, kDomainLibraryFolderType},
    {"LibraryPreferences", kLocalFolderDomain, kPreferencesFolderType},
    {"ScriptingAdditions", kLocalFolderDomain, kScriptingAdditionsFolderType},
    {"InternetPlugins", kLocalFolderDomain, kInternetPlugInFolderType},
    {"ColorSyncProfiles", kLocalFolderDomain, kColorSyncProfilesFolderType},
    {"UserInternetPlugins", kUserFolderDomain, kInternetPlugInFolderType},
    {"UserPreferences", kUserFolderDomain, kPreferencesFolderType},
    {"UserCommon", kUserFolderDomain, kApplicationSupportFolderType},
    {"UserDocuments", kUserFolderDomain, kDocumentsFolderType},
    {"UserHome", kUserFolderDomain, kCurrentUserFolderType},
};

// kRootFolderType has no case because its meaning depends on the domain; FindFolderFor handles it
// before calling this.
std::optional<compat::Folder> FolderOfType(std::uint32_t type)
{
    switch (type) {
        case kApplicationSupportFolderType:
            return compat::Folder::ApplicationSupport;
        case kApplicationsFolderType:
            return compat::Folder::Applications;
        case kSharedUserDataFolderType:
            return compat::Folder::SharedUserData;
        case kUtilitiesFolderType:
            return compat::Folder::Utilities;
        case kFontsFolderType:
            return compat::Folder::Fonts;
        case kDomainLibraryFolderType:
            return compat::Folder::Library;
        case kPreferencesFolderType:
            return compat::Folder::Preferences;
        case kScriptingAdditionsFolderType:
            return compat::Folder::ScriptingAdditions;
        case kInternetPlugInFolderType:
            return compat::Folder::InternetPlugins;
        case kColorSyncProfilesFolderType:
            return compat::Folder::ColorSyncProfiles;
        case kDocumentsFolderType:
            return compat::Folder::Documents;
        case kCurrentUserFolderType:
            return compat::Folder::Home;
        case kLogsFolderType:
            return compat::Folder::Logs;
        case kCachesFolderType:
            return compat::Folder::Caches;
        case kDesktopFolderType:
            return compat::Folder::Desktop;
        default:
            return std::nullopt;
    }
}

// The root type means the system root in the local domain and the home folder in the user domain.
// `user` matters only for the user domain, and a domain other than these two gives false.
bool FindFolderFor(int domain, std::uint32_t type, bool create, std::string& path, const compat::UserAccount& user)
{
    if (domain == kLocalFolderDomain && type == kRootFolderType) {
        path = compat::RootFolder();
        return true;
    }
    std::optional<compat::Folder> folder =
        type == kRootFolderType ? std::optional<compat::Folder>(compat::Folder::Home) : FolderOfType(type);
    if (!folder)
        return false;
    if (domain == kLocalFolderDomain)
        return compat::FindFolder(compat::Domain::Local, *folder, create, path);
    if (domain == kUserFolderDomain)
        return compat::FindFolder(compat::Domain::User, *folder, create, path, user);
    return false;
}

}  // namespace

bool FindSystemFolder(int domain, std::uint32_t folderType, bool create, std::string& path)
{
    return FindFolderFor(domain, folderType, create, path, compat::CurrentUser());
}

// Resolving a token is not a pure lookup: the folder is requested with create set, so it may be
// made on disk. `path` is assigned only once the folder has been found.
bool ResolveFolderToken(const std::string& token, FileSystemPath& path)
{
    for (const FolderToken& entry : kFolderTokens) {
        if (token != entry.name)
            continue;
        std::string text;
        if (entry.domain == kUserFolderDomain) {
            // The console user's folder, created for that user (made, then handed
            // over), without switching this process's user.
            if (!FindFolderFor(entry.domain, entry.type, true, text, compat::ConsoleOrCurrentUser()))
                return false;
        } else if (!FindSystemFolder(entry.domain, entry.type, true, text)) {
            return false;
        }
        path = FileSystemPath(text);
        if (token == "VelmoCommon")
            path.Append("Velmo");
        return true;
    }
    return false;
}

// Each pass replaces the first token and searches again from the start, so tokens inside an
// inserted path are expanded too. The limit of 32 passes ends the loop even if a replacement keeps
// bringing in new tokens.
bool ExpandFolderTokens(const std::string& text, FileSystemPath& path)
{
    std::string result = text;
    for (int pass = 0; pass < 32; ++pass) {
        const std::size_t open = result.find('[');
        if (open == std::string::npos)
            break;
        const std::size_t close = result.find(']');
        // The search for "]" starts at the beginning of the text, so a stray "]" before the first
        // "[" ends the expansion and leaves the rest as it is.
        if (close == std::string::npos || close < open)
            break;
        FileSystemPath folder;
        // An unknown token stays, and so does everything after it.
        if (!ResolveFolderToken(result.substr(open + 1, close - open - 1), folder))
            break;
        // Both brackets go with the token: in "[VelmoCommon]/x" open is 0 and close is 12, so the
        // name has 11 characters and 13 are replaced.
        result.replace(open, close - open + 1, folder.GetString());
    }
    path = FileSystemPath(result);
    return true;
}

FileSystemPath GetMainBundlePath()
{
    return FileSystemPath(compat::MainBundlePath());
}

bool GetLocalizedLanguage(std::string& language)
{
    const std::string bundle = compat::MainBundlePath();
    if (bundle.empty())
        return false;
    std::optional<std::string> value = compat::LocalizedString(bundle, "Localizable", "VELMO_LANGUAGE_ISO");
    // The fallback covers only a missing key; a key with an empty value gives an empty language.
    // Without a main bundle `language` keeps its old value.
    language = value ? *value : "en_US";
    return true;
}

bool GetBundlePackageInfo(const FileSystemPath& path, std::uint32_t& type, std::uint32_t& creator)
{
    (void)CreateCFString(path.GetString());
    std::string typeText, creatorText;
    if (!compat::PackageInfo(path.GetString(), typeText, creatorText))
        return false;
    // A code is exactly four bytes, and the packing below reads indexes 0 to 3. Both lengths are
    // checked before either output is written.
    if (typeText.size() != 4 || creatorText.size() != 4)
        return false;
    // Packs the first byte highest, as FourCharCode does: "APPL" gives 0x4150504C. The cast to
    // uint8_t keeps a byte above 0x7F from being sign-extended over the other bytes.
    auto code = [](const std::string& text) {
        return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
               (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
    };
    type = code(typeText);
    creator = code(creatorText);
    return true;
}

bool NotifyFinderUpdate(const FileSystemPath& item)
{
    // No file manager listens for change events here; the item must exist, as a
    // reference to it would have to.
    return item.Exists();
}

bool EjectVolume(const FileSystemPath& path)
{
    // The result of the eject is not passed on, so true does not tell the caller that a volume was
    // unmounted.
    compat::EjectRemovable(path.GetString());
    return true;
}

bool IsRemovableVolumeAt(const FileSystemPath& path)
{
    if (!compat::IsRemovableDevice(path.GetString()))
        return false;
    // A home folder on a removable disk is not offered as removable media.
    struct stat st {};
    // lstat does not follow a link at the path, so the owner is that of the link itself. If the
    // owner cannot be found out, the device's answer stands.
    if (lstat(path.GetString().c_str(), &st) != 0)
        return true;
    std::optional<compat::UserAccount> owner = compat::LookupUser(st.st_uid);
    if (!owner)
        return true;
    // The account carries two home paths, and a match with either one rules the path out. An
    // exception while comparing one counts as no match, so the other is still tried.
    for (const std::string& home : {owner->homeFolder, owner->home}) {
        if (home.empty())
            continue;
        try {
            if (FileSystemPath(home).Equals(path))
                return false;
        } catch (const std::exception&) {
        }
    }
    return true;
}

bool ReplaceColonsWithSlashes(const std::string& text, std::string& out)
{
    // Works on a copy of the same length, so "a:b" becomes "a/b" and existing slashes stay.
    out = text;
    for (char& c : out) {
        if (c == ':')
            c = '/';
    }
    return true;
}
