#pragma once
// The user's preferred languages, most preferred first.

#include <string>
#include <vector>

namespace compat {

// Linux keeps the preference in the environment: the colon-separated LANGUAGE
// list first, then the locale that decides message texts (the first set of
// LC_ALL, LC_MESSAGES, LANG). Codeset and modifier are cut off ("de_DE.UTF-8"
// -> "de_DE"); the C/POSIX locale names no language and is left out.
std::vector<std::string> preferredLanguages();

}  // namespace compat
