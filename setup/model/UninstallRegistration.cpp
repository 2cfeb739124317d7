/*
 * Creates and removes the per-product uninstaller application and the alias that leads to it.
 * CreateUninstallerApp works in a fixed order: copy the template, fill in its property list,
 * register the application, then place the alias. The alias path written into that property list
 * is what RemoveUninstaller later reads to find the alias, so the two functions must agree on its
 * key and on how a payload code becomes a file name. The remaining functions choose the language,
 * build the paths, or ask the payload database whether the code still has a row.
 */
#include "setup/model/UninstallRegistration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <map>
#include <vector>

#include "compat/Folders.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadProxyRequirements.h"
#include "setup/platform/FileOperations.h"
#include "setup/platform/FileOperationsCore.h"
#include "setup/platform/SystemFolders.h"

namespace {

const char kUninstallFolder[] = "Uninstall";
const char kAliasFolder[] = "Velmo Installers";
const char kTemplateRelative[] = "resources/uninstall/Uninstall Product.app";
// Used against two bases: Setup's own bundle as the source, and the copied uninstaller as the
// destination.
const char kAliasTemplateRelative[] = "Contents/Resources/SetupAliasTemplate";
const char kUninstallDataRelative[] = "Contents/Resources/UninstallData.plist";
constexpr mode_t kFolderMode = 0775;

// Appends one component at a time and skips empty ones: "a//b" appends "a", finds nothing between
// the slashes, then appends "b". An empty `relative` returns the base unchanged.
FileSystemPath Join(FileSystemPath base, const std::string& relative)
{
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos)
            slash = relative.size();
        if (slash > start)
            base.Append(relative.substr(start, slash - start));
        start = slash + 1;
    }
    return base;
}

// The folder that holds the bundle; empty without a bundle (never a
// relative path, which would name a folder of the working directory).
FileSystemPath TemplateHolder(const FileSystemPath& bundle)
{
    if (bundle.GetString().empty())
        return {};
    try {
        return bundle.GetParent();
    } catch (const std::exception&) {
        return {};
    }
}

bool LStat(const FileSystemPath& path, struct stat& st)
{
    // lstat reports a link as a link, which is what lets the callers below avoid acting on its
    // target.
    return !path.GetString().empty() && ::lstat(path.GetString().c_str(), &st) == 0;
}

bool IsFolder(const FileSystemPath& path)
{
    struct stat st {};
    // A symbolic link to a folder is therefore not a folder here.
    return LStat(path, st) && S_ISDIR(st.st_mode);
}

// Removes whatever is at the path without following a link: a folder with
// its contents, anything else by itself. True when nothing is left.
bool RemoveItem(const FileSystemPath& path)
{
    struct stat st {};
    if (!LStat(path, st))
        return true;
    if (S_ISDIR(st.st_mode)) {
        fileops::RemoveTree(path.GetString());
    } else {
        ::unlink(path.GetString().c_str());
    }
    // The removal calls' own results are ignored; a second look at the path decides.
    return !LStat(path, st);
}

// The folder <base>/<relative>, its missing folders made with mode 0775;
// every step is taken without following a link that neither root nor we
// made.
bool EnsureFolder(const FileSystemPath& base, const std::string& relative, FileSystemPath& out)
{
    out = Join(base, relative);
    // Must be asked before the chain is made, because afterwards the folder exists either way.
    const bool existed = IsFolder(out);
    if (!compat::EnsureFolderChain(base.GetString(), relative, kFolderMode))
        return false;
    // An existing folder keeps its mode. A new one gets the mode set explicitly, since a process
    // umask can narrow what mkdir is given: 0775 under umask 022 becomes 0755.
    return existed || out.SetPermissions(kFolderMode);
}

std::string FirstLanguage(const std::string& languages)
{
    // "en_US,de_DE" gives "en_US"; text without a comma is returned whole.
    const std::size_t comma = languages.find(',');
    return comma == std::string::npos ? languages : languages.substr(0, comma);
}

std::string DisplayName(const UninstallerContext& context, const std::string& code, const std::string& language)
{
    PayloadAccessorPtr payload = context.session ? context.session->GetPayload(code) : nullptr;
    ProxyStorePtr proxy = payload ? payload->GetProxy() : nullptr;
    std::string name;
    if (proxy) {
        // An entry that exists but is empty does not end the search, so en_US is still tried after
        // it. `info` is new on each pass, which keeps one language's values out of the next.
        for (const std::string& lang : {language, std::string("en_US")}) {
            std::map<std::string, std::string> info;
            ReadAddRemoveInfo(*proxy, std::string(), lang, info);
            auto it = info.find("AddRemoveInfoDisplayName");
            if (it != info.end() && !it->second.empty()) {
                name = it->second;
                break;
            }
        }
        if (name.empty()) {
            std::map<std::string, std::string> properties;
            proxy->GetInstallerProperties().GetMap(properties);
            auto it = properties.find("ProductName");
            if (it != properties.end())
                name = it->second;
        }
    }
    // Cleaned before the checks below, so that they judge the text that will really be used as the
    // file name.
    name = UninstallerComponentName(name);
    // A name that is no name of its own would make the alias the folder
    // itself or its parent.
    if (name.empty() || name == "." || name == "..")
        name = UninstallerComponentName(code);
    return name;
}

}  // namespace

bool WritePlist(const std::string& path, const compat::PlistDictionary& dictionary)
{
    return dictionary.WriteFile(path);
}

std::optional<compat::PlistDictionary> ReadPlist(const std::string& path)
{
    std::string error;
    std::optional<compat::PlistDictionary> dictionary = compat::PlistDictionary::ReadFile(path, &error);
    if (!dictionary)
        std::fprintf(stderr, "Setup: %s\n", error.c_str());
    return dictionary;
}

std::string UninstallerComponentName(const std::string& text)
{
    // Creation and removal both rely on this mapping: RemoveUninstaller compares an alias target's
    // name with its result. A change here would stop it from recognising aliases made earlier.
    std::string name = text;
    for (char& c : name) {
        if (c == '/' || c == ':' || c == '\0')
            c = '-';
    }
    return name;
}

FileSystemPath GetApplicationManagerPath()
{
    FileSystemPath path;
    // An empty path tells callers that the folder is unknown; joining onto it would give a
    // relative path instead.
    if (!ResolveFolderToken("VelmoCommon", path))
        return {};
    return Join(path, "QARN/Nimbo/core/Nimbo.app/Contents/MacOS/Nimbo");
}

FileSystemPath GetUninstallerAppPath(const std::string& name)
{
    FileSystemPath path;
    if (!ResolveFolderToken("VelmoCommon", path))
        return {};
    path.Append(kUninstallFolder);
    // The name is cleaned here, so callers pass the raw payload code. The added ".app" is what
    // RemoveUninstaller strips again before comparing.
    path.Append(UninstallerComponentName(name) + ".app");
    return path;
}

FileSystemPath GetUninstallerAliasPath(const UninstallerContext& context, const std::string& payloadCode,
                                       const std::string& language)
{
    FileSystemPath path;
    if (!ResolveFolderToken("Utilities", path))
        return {};
    path.Append(kAliasFolder);
    // The name depends on the language, so the same payload can have different alias paths. That
    // is why the chosen path is stored in the uninstaller's data and not worked out again at
    // removal.
    path.Append(DisplayName(context, payloadCode, language));
    return path;
}

bool CreateUninstallerApp(const UninstallerContext& context, const std::string& payloadCode,
                          const std::string& language)
{
    const FileSystemPath holder = TemplateHolder(context.setupBundle);
    if (payloadCode.empty() || holder.GetString().empty())
        return false;
    const FileSystemPath source = Join(holder, kTemplateRelative);
    const FileSystemPath app = GetUninstallerAppPath(payloadCode);
    const FileSystemPath alias = GetUninstallerAliasPath(context, payloadCode, language);
    // Every path is checked before the disk is touched, so a missing template leaves an older
    // uninstaller in place.
    if (app.GetString().empty() || alias.GetString().empty() || !IsFolder(source))
        return false;

    bool result;
    try {
        FileSystemPath uninstallFolder;
        // With the Uninstall folder present only an older copy has to go; without it there can be
        // no older copy, and the folder is made instead.
        if (IsFolder(app.GetParent())) {
            result = RemoveItem(app);
        } else {
            // The maker's common folder itself may be missing on a fresh machine.
            const FileSystemPath common = app.GetParent().GetParent();
            // The base is the parent of the common folder, so that both levels can be made: for
            // /X/Common the base is /X and the relative part "Common/Uninstall".
            result = EnsureFolder(common.GetParent(), common.GetBaseName() + "/" + kUninstallFolder, uninstallFolder);
        }
    } catch (const std::exception&) {
        return false;
    }
    if (!CopyFileSystemItem(source, app))
        return false;

    const FileSystemPath data = Join(app, kUninstallDataRelative);
    struct stat st {};
    // A template without this file is left as copied, and no property list is written for it.
    if (LStat(data, st)) {
        // The payload code goes to the started program in the last argument, unchanged and not in
        // its file-name form.
        const std::vector<std::string> arguments = {"--appletID=ZUX_UI", "--appletVersion=1.0", "--mode=Uninstall",
                                                    "--mediaSignature=" + payloadCode};
        std::optional<compat::PlistDictionary> read = ReadPlist(data.GetString());
        compat::PlistDictionary dictionary;
        if (read) {
            dictionary = std::move(*read);
            // Only entries the template already has are replaced, with "appPath" deciding for
            // "aliasPath" as well. All other entries of the template are kept.
            if (dictionary.GetString("appPath")) {
                dictionary.SetString("appPath", GetApplicationManagerPath().GetString());
                dictionary.SetString("aliasPath", alias.GetString());
            }
            if (dictionary.GetStringArray("arguments"))
                dictionary.SetStringArray("arguments", arguments);
        } else {
            // A template whose data cannot be read still gets an uninstaller that
            // can start the removal.
            dictionary.SetString("appPath", GetApplicationManagerPath().GetString());
            // RemoveUninstaller reads this entry to find the alias; without it the alias would
            // stay behind.
            dictionary.SetString("aliasPath", alias.GetString());
            dictionary.SetStringArray("arguments", arguments);
        }
        result = WritePlist(data.GetString(), dictionary);
    }
    if (!result)
        return false;

    // Comes after the property list is written, so the application is registered in its finished
    // form.
    app.RegisterWithLaunchServices();
    try {
        FileSystemPath aliasFolder;
        // The alias's grandparent is the Utilities folder, which serves as the base; only the
        // folder beneath it is named for creation.
        if (!EnsureFolder(alias.GetParent().GetParent(), kAliasFolder, aliasFolder))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // Only a file (or link) of ours is replaced; a folder someone put there stays.
    if (LStat(alias, st)) {
        if (S_ISDIR(st.st_mode) || !alias.Remove())
            return false;
    }
    const FileSystemPath aliasTemplate = Join(context.setupBundle, kAliasTemplateRelative);
    // Without a bundle the joined path would be relative to the working directory, so the empty
    // case is ruled out before asking whether the file exists.
    const bool haveTemplate = !context.setupBundle.GetString().empty() && aliasTemplate.Exists();
    if (!alias.CreateAliasFile(app, haveTemplate ? &aliasTemplate : nullptr))
        return false;
    // The alias is complete at this point; the rest only puts the alias template into the
    // uninstaller.
    if (!haveTemplate)
        return true;
    const FileSystemPath copy = Join(app, kAliasTemplateRelative);
    // Clears whatever the copied application holds at this path, so that the copy below starts
    // from a free name.
    RemoveItem(copy);
    try {
        if (!copy.GetParent().CreateDirectories(0755, true))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    return aliasTemplate.CopyFile(copy);
}

bool CreateSessionUninstaller(const UninstallerContext& context, const std::string& payloadCode,
                              const std::string& language)
{
    std::string chosen = language;
    // Both conditions are needed: a located driver without recorded languages would otherwise
    // replace the caller's language with empty text.
    if (context.driverLocated && !context.driverInstalledLanguages.empty())
        chosen = FirstLanguage(context.driverInstalledLanguages);
    return CreateUninstallerApp(context, payloadCode, chosen);
}

bool RemoveUninstaller(const std::string& payloadCode)
{
    const FileSystemPath app = GetUninstallerAppPath(payloadCode);
    struct stat st {};
    if (app.GetString().empty())
        return false;
    // Nothing to remove counts as success, and no alias is looked for, because its path is known
    // only from the application's data.
    if (!LStat(app, st))
        return true;
    // A link or plain file in the application's place is not searched for data; RemoveItem at the
    // end just unlinks it.
    if (S_ISDIR(st.st_mode)) {
        // Has to happen before the application is removed: the alias path is stored inside it, and
        // the alias has to be resolved to it.
        std::optional<compat::PlistDictionary> data = ReadPlist(Join(app, kUninstallDataRelative).GetString());
        std::optional<std::string> aliasPath = data ? data->GetString("aliasPath") : std::nullopt;
        if (aliasPath && !aliasPath->empty()) {
            const FileSystemPath alias(*aliasPath);
            FileSystemPath target;
            // Only an alias that still names this uninstaller goes; one that now
            // points at another product's is kept.
            if (alias.ResolveAlias(target)) {
                // The target "<code>.app" becomes "<code>", which can then be compared with the
                // cleaned payload code.
                target.ReplaceExtension("");
                std::string name;
                try {
                    // If this throws, `name` stays empty and does not match a non-empty code, so
                    // the alias is kept.
                    name = target.GetBaseName();
                } catch (const std::exception&) {
                }
                if (name == UninstallerComponentName(payloadCode) && alias.Exists())
                    alias.Remove();
            }
        }
    }
    // Only the application decides the result; an alias that was kept or could not be removed does
    // not turn it false.
    return RemoveItem(app);
}

bool RemoveUninstallerIfUnused(const std::string& payloadCode, bool onlyWhenNotInstalled)
{
    if (onlyWhenNotInstalled) {
        PDBHandle* pdb = nullptr;
        if (PDBOpen(&pdb) != kSqlOk || pdb == nullptr) {
            // A failed open may still have set the handle, so it is closed on this way out too.
            if (pdb != nullptr)
                PDBClose(pdb);
            return false;
        }
        PDBPayloadRow row;
        const SqlResult r = PDBGetPayload(pdb, payloadCode.c_str(), &row);
        PDBClose(pdb);
        // Only a definite "not found" allows removal. A found row and a failed query both keep the
        // uninstaller.
        if (r != kSqlNotFound)
            return false;
    }
    return RemoveUninstaller(payloadCode);
}

bool IsPayloadInPDB(const std::string& payloadCode)
{
    PDBHandle* pdb = nullptr;
    // A database that is absent or does not open gives the same false as a missing row.
    if (PDBOpenIfExists(&pdb) != kSqlOk || pdb == nullptr) {
        if (pdb != nullptr)
            PDBClose(pdb);
        return false;
    }
    PDBPayloadRow row;
    // A query error counts as not present here, whereas RemoveUninstallerIfUnused treats one as a
    // reason to keep the uninstaller. False from this function is therefore no proof that the row
    // is missing.
    const bool found = PDBGetPayload(pdb, payloadCode.c_str(), &row) == kSqlOk;
    PDBClose(pdb);
    return found;
}
