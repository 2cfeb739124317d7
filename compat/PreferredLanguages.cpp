/*
 * Gathers language names from environment variables into one list, where a repeated name keeps its
 * earliest place.
 */
#include "compat/PreferredLanguages.h"

#include <algorithm>
#include <string_view>

#include "compat/Env.h"

namespace compat {
namespace {

std::string languageOfLocaleName(std::string_view name)
{
    // Cut before the comparison, so that "C.UTF-8" becomes "C" and is dropped too.
    auto cut = name.find_first_of(".@");
    if (cut != std::string_view::npos)
        name = name.substr(0, cut);
    if (name == "C" || name == "POSIX")
        return {};
    return std::string(name);
}

void addUnique(std::vector<std::string>& out, std::string lang)
{
    if (lang.empty())
        return;
    if (std::find(out.begin(), out.end(), lang) == out.end())
        out.push_back(std::move(lang));
}

}  // namespace

std::vector<std::string> preferredLanguages()
{
    std::vector<std::string> out;
    if (const std::optional<std::string> list = GetEnv("LANGUAGE")) {
        std::string_view rest(*list);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            // With no colon left, substr takes the whole rest. The empty piece in "de::en" is
            // skipped by addUnique.
            addUnique(out, languageOfLocaleName(rest.substr(0, colon)));
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::optional<std::string> value = GetEnv(var);
        // The first non-empty variable decides even if it adds nothing: LC_ALL=C hides LANG=de_DE.
        if (value && !value->empty()) {
            addUnique(out, languageOfLocaleName(*value));
            break;
        }
    }
    return out;
}

}  // namespace compat
