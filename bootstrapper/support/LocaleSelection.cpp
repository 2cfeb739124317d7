/*
 * Maps language tags, as a user's preferences spell them, to the locale names that dictionaries
 * exist for. preferredLocale fetches the user's list, preferredLocaleAmong walks it in order of
 * preference, and canonicalLocale tries ever looser forms of each tag against one alias table. A
 * tag without a match leaves the output untouched, so the walk can go on to the next, and en_US is
 * the last resort.
 */
#include "bootstrapper/support/LocaleSelection.h"

#include "compat/PreferredLanguages.h"

#include <cctype>
#include <initializer_list>
#include <map>

namespace {

const std::map<std::string, std::string>& localeAliasMap()
{
    // Built once, on the first call; the language makes that initialisation thread-safe, and the
    // map is only read afterwards.
    static const std::map<std::string, std::string> aliases = [] {
        struct Locale {
            const char* name;
            std::initializer_list<const char*> spellings;
        };
        const Locale locales[] = {
            {"cs_CZ", {"cs", "cs-cz", "cs_cz"}},
            {"da_DK", {"da", "da-dk", "da_dk"}},
            {"de_DE", {"de", "de-de", "de_de"}},
            {"el_GR", {"el", "el-gr", "el_gr"}},
            {"en_US", {"en", "en-us", "en_us"}},
            {"en_GB", {"en-gb", "en_gb"}},
            {"es_ES", {"es", "es-es", "es_es"}},
            {"es_LA", {"es-la", "es_la"}},
            {"es_NA", {"es-na", "es_na"}},
            {"fi_FI", {"fi", "fi-fi", "fi_fi"}},
            {"fr_FR", {"fr", "fr-fr", "fr_fr"}},
            {"fr_CA", {"fr-ca", "fr_ca"}},
            {"hu_HU", {"hu", "hu-hu", "hu_hu"}},
            {"it_IT", {"it", "it-it", "it_it"}},
            {"ja_JP", {"ja", "ja-jp", "ja_jp"}},
            {"ko_KR", {"ko", "ko-kr", "ko_kr"}},
            {"nb_NO", {"nb", "nb-no", "nb_no"}},
            {"nl_NL", {"nl", "nl-nl", "nl_nl"}},
            {"pl_PL", {"pl", "pl-pl", "pl_pl"}},
            {"pt_BR", {"pt", "pt-br", "pt_br"}},
            {"ro_RO", {"ro", "ro-ro", "ro_ro"}},
            {"ru_RU", {"ru", "ru-ru", "ru_ru"}},
            {"sv_SE", {"sv", "sv-se", "sv_se"}},
            {"tr_TR", {"tr", "tr-tr", "tr_tr"}},
            {"uk_UA", {"uk", "uk-ua", "uk_ua"}},
            {"zh_CN", {"zh", "zh-cn", "zh_cn", "zh-Hans"}},
            // Hong Kong takes the traditional Chinese dictionary.
            {"zh_TW", {"zh-hk", "zh_HK", "zh-Hant", "zh-tw", "zh_tw"}},
        };
        std::map<std::string, std::string> map;
        for (const auto& locale : locales) {
            // The canonical name is a key as well, so "de_DE" maps to itself without lower-casing.
            // emplace keeps the first entry of a key, so a spelling listed under two locales would
            // belong to the earlier one.
            map.emplace(locale.name, locale.name);
            for (const char* spelling : locale.spellings)
                map.emplace(spelling, locale.name);
        }
        return map;
    }();
    return aliases;
}

// Keys match exactly, including case and the choice of hyphen or underscore. `locale` is written
// only on a hit.
bool lookUp(const std::string& spelling, std::string& locale)
{
    const auto& aliases = localeAliasMap();
    auto it = aliases.find(spelling);
    if (it == aliases.end())
        return false;
    locale = it->second;
    return true;
}

}  // namespace

bool canonicalLocale(const std::string& spelling, std::string& locale)
{
    // The uncut spelling must be tried first: "zh-Hant" finds zh_TW here, while its 5-character
    // cut "zh-Ha" is no key and would end at "zh", which is zh_CN.
    if (lookUp(spelling, locale))
        return true;
    std::string candidate = spelling;
    // Drops whatever follows language and region: "en-GB-oxendict" becomes "en-GB", which matches
    // after lower-casing as "en-gb" and gives en_GB.
    if (candidate.size() > 5) {
        candidate.resize(5);
        if (lookUp(candidate, locale))
            return true;
    }
    // The cast to unsigned char is required, since tolower is undefined for negative values other
    // than EOF and char may be signed.
    for (char& c : candidate)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lookUp(candidate, locale))
        return true;
    // Falls back to the language's default region: "de-AT" fails as "de-at", then "de" gives
    // de_DE. Shorter candidates, the empty one included, have been tried in full already.
    if (candidate.size() > 2) {
        candidate.resize(2);
        if (lookUp(candidate, locale))
            return true;
    }
    return false;
}

bool preferredLocaleAmong(const std::vector<std::string>& languages, std::string& locale)
{
    // An unrecognised language is passed over rather than ending the search: for "ar-SA" followed
    // by "fr-CH" the result is fr_FR. An empty list goes straight to the default.
    for (const auto& language : languages)
        if (canonicalLocale(language, locale))
            return true;
    locale = "en_US";
    return true;
}

bool preferredLocale(std::string& locale)
{
    return preferredLocaleAmong(compat::preferredLanguages(), locale);
}
