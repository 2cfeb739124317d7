/*
 * Collects the paths of loaded objects from the dynamic linker, then climbs from each one through
 * its parent folders until a folder's plist carries the wanted identifier. The first path that
 * matches wins, and along one path the innermost bundle does. No result is kept between calls, so
 * each call lists the objects again.
 */
#include "compat/LoadedBundle.h"

#include <link.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "compat/Bundle.h"

namespace compat {
namespace {

bool EndsWith(const std::string& s, const std::string& tail)
{
    // The strict ">" means a folder path that is nothing but ".app" does not count as a bundle.
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::optional<std::string> IdentifierOf(const std::string& bundle)
{
    static const char* const kKey = "CFBundleIdentifier";
    if (EndsWith(bundle, ".framework")) {
        if (auto id = PlistFileString(bundle + "/Resources/Info.plist", kKey))
            return id;
        return PlistFileString(bundle + "/Versions/Current/Resources/Info.plist", kKey);
    }
    if (EndsWith(bundle, ".app") || EndsWith(bundle, ".bundle"))
        return InfoString(bundle, kKey);
    return std::nullopt;
}

// Libraries opened by a relative path carry that path: made absolute here.
int CollectPath(dl_phdr_info* info, size_t, void* data)
{
    const char* name = info->dlpi_name;
    // The main program is listed with an empty name, which is why the caller adds ExecutablePath()
    // itself. Returning 0 continues the iteration.
    if (name == nullptr || name[0] == '\0')
        return 0;
    auto* paths = static_cast<std::vector<std::string>*>(data);
    if (name[0] == '/') {
        paths->push_back(name);
    } else if (char* absolute = realpath(name, nullptr)) {
        paths->push_back(absolute);
        std::free(absolute);
    }
    return 0;
}

}  // namespace

std::string LoadedBundleWithIdentifier(const std::string& identifier)
{
    std::vector<std::string> paths;
    dl_iterate_phdr(CollectPath, &paths);
    paths.push_back(ExecutablePath());
    for (const std::string& path : paths) {
        std::string folder = path;
        // "/a/X.app/Contents/x" tries "/a/X.app/Contents", "/a/X.app", then "/a"; "/" itself is
        // not tried.
        for (std::size_t slash = folder.find_last_of('/'); slash != std::string::npos && slash > 0;
             slash = folder.find_last_of('/')) {
            folder.resize(slash);
            std::optional<std::string> id = IdentifierOf(folder);
            if (id && *id == identifier)
                return folder;
        }
    }
    return {};
}

}  // namespace compat
