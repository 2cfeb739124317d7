/*
 * Puts absolute macOS paths under the root that RootFolder works out from ZCOMPAT_ROOT on each
 * call; an unset, empty or relative value falls back to "/".
 */
#include "compat/Root.h"

#include "compat/Env.h"

namespace compat {

std::string RootFolder()
{
    std::optional<std::string> root = GetEnv("ZCOMPAT_ROOT");
    if (!root || root->empty() || (*root)[0] != '/')
        return "/";
    std::string text = *root;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool RootIsSystemRoot()
{
    return RootFolder() == "/";
}

std::string UnderRoot(std::string_view absolutePath)
{
    std::string root = RootFolder();
    std::string_view rest = absolutePath;
    // Strips leading slashes so the join has exactly one: "//Library" under "/r" gives
    // "/r/Library".
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    if (root == "/")
        return "/" + std::string(rest);
    if (rest.empty())
        return root;
    return root + "/" + std::string(rest);
}

}  // namespace compat
