#pragma once
// Choice of the dictionary locale from the user's preferred languages.

#include <string>
#include <vector>

// True with the locale name ("de_DE", ...) when the spelling is one that a
// dictionary exists for: as written, cut to 5 characters, lower-cased, or
// cut to its language's 2 characters.
bool canonicalLocale(const std::string& spelling, std::string& locale);

// The first recognised locale of the list, else "en_US".
bool preferredLocaleAmong(const std::vector<std::string>& languages, std::string& locale);

// The locale of the user's preferred languages, else "en_US". Always true.
bool preferredLocale(std::string& locale);
