/*
 * Answers which application bundles claim a file extension by walking folders on disk, with
 * nothing cached between calls. A file name is reduced to its extension, the extension is
 * lower-cased once, and Search walks the local Applications folder and then the console user's,
 * appending to one shared result list. Each .app folder it meets is judged by Claims, which parses
 * Info.plist and passes the document types one by one to TypeClaims. Folders and property lists
 * that cannot be read count as claiming nothing, so callers get a shorter list and no error.
 */
#include "compat/Applications.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include <plist/plist.h>

#include "compat/ConsoleUser.h"
#include "compat/Folders.h"
#include "compat/Root.h"
#include "compat/WholeFile.h"

namespace compat {
namespace {

// Folders below an Applications folder that are searched for bundles; deep
// enough for "Applications/Vendor/Product/X.app", shallow enough that a
// looping tree costs nothing.
constexpr int kMaxSearchDepth = 4;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    // The strict size test means a name that is nothing but the suffix does not match: a folder
    // called just ".app" is searched as an ordinary folder.
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<std::string> StringOf(plist_t node)
{
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    char* text = nullptr;
    // libplist hands out an allocated copy here, so it is freed once the std::string holds the
    // text.
    plist_get_string_val(node, &text);
    if (text == nullptr)
        return std::nullopt;
    std::string value(text);
    std::free(text);
    return value;
}

// Whether one CFBundleDocumentTypes entry lists the (lower-case) extension.
bool TypeClaims(plist_t type, const std::string& extension)
{
    if (type == nullptr || plist_get_node_type(type) != PLIST_DICT)
        return false;
    plist_t extensions = plist_dict_get_item(type, "CFBundleTypeExtensions");
    if (extensions == nullptr || plist_get_node_type(extensions) != PLIST_ARRAY)
        return false;
    const uint32_t count = plist_array_get_size(extensions);
    for (uint32_t i = 0; i < count; ++i) {
        std::optional<std::string> claimed = StringOf(plist_array_get_item(extensions, i));
        if (claimed && (*claimed == "*" || Lower(*claimed) == extension))
            return true;
    }
    return false;
}

// Whether the bundle's Info.plist lists the (lower-case) extension.
bool Claims(const std::string& bundle, const std::string& extension)
{
    std::string data;
    if (!ReadRegularFile(bundle + "/Contents/Info.plist", data) || data.empty())
        return false;
    // Stays null when the data does not parse, which is how a broken Info.plist is noticed below.
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    if (root == nullptr)
        return false;
    bool claims = false;
    plist_t types =
        plist_get_node_type(root) == PLIST_DICT ? plist_dict_get_item(root, "CFBundleDocumentTypes") : nullptr;
    if (types != nullptr && plist_get_node_type(types) == PLIST_ARRAY) {
        const uint32_t count = plist_array_get_size(types);
        // Stops through the flag instead of returning, so that plist_free is still reached;
        // `types` belongs to `root` and must not be freed by itself.
        for (uint32_t i = 0; i < count && !claims; ++i)
            claims = TypeClaims(plist_array_get_item(types, i), extension);
    }
    plist_free(root);
    return claims;
}

// Depth-first walk; the starting folder has depth 1, so folders at depth 4 are still listed but
// their plain sub-folders are not entered. A bundle is not searched for further bundles inside it.
void Search(const std::string& folder, const std::string& extension, int depth, std::vector<std::string>& out)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    // The names are collected and the folder closed before recursing, so one descriptor at most is
    // open for the walk, and sorting removes the arbitrary order of readdir.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (EndsWith(name, ".app")) {
            // A linked bundle counts, as the desktop would show it.
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && Claims(path, extension))
                out.push_back(path);
        } else if (depth < kMaxSearchDepth && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // lstat above keeps linked plain folders out of the walk, unlike linked bundles.
            Search(path, extension, depth + 1, out);
        }
    }
}

}  // namespace

std::vector<std::string> ApplicationsForExtension(const std::string& extension)
{
    std::vector<std::string> out;
    if (extension.empty() || extension.find('/') != std::string::npos || extension.find('\0') != std::string::npos)
        return out;
    const std::string wanted = Lower(extension);
    std::string local;
    if (FindFolder(Domain::Local, Folder::Applications, false, local))
        Search(local, wanted, 1, out);
    if (std::optional<UserAccount> user = ConsoleUser()) {
        std::string mine;
        // When both domains resolve to the same path, the second search is skipped so that its
        // bundles are not listed twice.
        if (FindFolder(Domain::User, Folder::Applications, false, mine, *user) && mine != local)
            Search(mine, wanted, 1, out);
    }
    return out;
}

std::vector<std::string> ApplicationsForFile(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // "a.tar.gz" gives "gz" and ".profile" gives "profile", while "name." and "name" give no
    // extension.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size())
        return {};
    return ApplicationsForExtension(name.substr(dot + 1));
}

}  // namespace compat
