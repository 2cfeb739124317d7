// Choice of the dictionary locale from the user's preferred languages.

#include "bootstrapper/support/LocaleSelection.h"

#include <gtest/gtest.h>

#include "DictionaryTestSupport.h"

using dicttest::EnvGuard;

TEST(LocaleSelection, CanonicalLocaleOfSpellings)
{
    struct Case {
        const char* spelling;
        const char* locale;  // nullptr: not recognised
    };
    // A spelling with a locale of its own keeps it, as en-GB and fr-CA do. Otherwise the language
    // decides, so de-CH gives de_DE and es-MX gives es_ES. An encoding suffix is ignored.
    const Case cases[] = {
        {"en", "en_US"},      {"en-GB", "en_GB"},    {"en_GB", "en_GB"},      {"de-CH", "de_DE"},
        {"zh-Hans", "zh_CN"}, {"zh-Hant", "zh_TW"},  {"zh-Hant-TW", "zh_CN"}, {"zh_HK", "zh_TW"},
        {"zh-HK", "zh_TW"},   {"zh-TW", "zh_TW"},    {"pt-PT", "pt_BR"},      {"es-MX", "es_ES"},
        {"es-419", "es_ES"},  {"es_LA", "es_LA"},    {"es-NA", "es_NA"},      {"fr-CA", "fr_CA"},
        {"English", "en_US"}, {"Japanese", "ja_JP"}, {"DE", "de_DE"},         {"nb-NO", "nb_NO"},
        {"no", nullptr},      {"sr", nullptr},       {"he", nullptr},         {"", nullptr},
        {"e", nullptr},       {"cs_CZ", "cs_CZ"},    {"uk-UA", "uk_UA"},      {"en_US.UTF-8", "en_US"},
    };
    for (const auto& c : cases) {
        // The marker shows that an unrecognised spelling leaves the output as it was, which lets a
        // caller try the next language with the same string.
        std::string locale = "unchanged";
        const bool found = canonicalLocale(c.spelling, locale);
        EXPECT_EQ(found, c.locale != nullptr) << c.spelling;
        EXPECT_EQ(locale, c.locale ? c.locale : "unchanged") << c.spelling;
    }
}

TEST(LocaleSelection, EveryLocaleNameIsItsOwnSpelling)
{
    // Results can be passed in again without changing. A new locale belongs in this list too.
    for (const char* name : {"cs_CZ", "da_DK", "de_DE", "el_GR", "en_US", "en_GB", "es_ES", "es_LA", "es_NA",
                             "fi_FI", "fr_FR", "fr_CA", "hu_HU", "it_IT", "ja_JP", "ko_KR", "nb_NO", "nl_NL",
                             "pl_PL", "pt_BR", "ro_RO", "ru_RU", "sv_SE", "tr_TR", "uk_UA", "zh_CN", "zh_TW"}) {
        std::string locale;
        EXPECT_TRUE(canonicalLocale(name, locale)) << name;
        EXPECT_EQ(locale, name);
    }
}

TEST(LocaleSelection, FirstRecognisedPreferenceWins)
{
    struct Case {
        std::vector<std::string> languages;
        const char* locale;
    };
    // The order of the user's list decides: "sr" is not recognised, so "fr" wins over the later
    // "de".
    const Case cases[] = {
        {{"sr", "fr", "de"}, "fr_FR"},
        {{"sr", "he"}, "en_US"},
        {{}, "en_US"},
        {{"ja-JP", "en"}, "ja_JP"},
    };
    for (const auto& c : cases) {
        std::string locale;
        // The answer is true even when nothing matches, because en_US then fills in.
        EXPECT_TRUE(preferredLocaleAmong(c.languages, locale));
        EXPECT_EQ(locale, c.locale);
    }
}

TEST(LocaleSelection, PreferredLocaleFromTheEnvironment)
{
    // These two outrank LANG, so they are cleared for all three blocks.
    EnvGuard all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
    {
        // "sr" and "he" are passed over and de_AT falls to de_DE, so LANG is never needed.
        EnvGuard language("LANGUAGE", "sr:he:de_AT"), lang("LANG", "fr_FR.UTF-8");
        std::string locale;
        EXPECT_TRUE(preferredLocale(locale));
        EXPECT_EQ(locale, "de_DE");
    }
    {
        EnvGuard language("LANGUAGE", nullptr), lang("LANG", "pt_PT.UTF-8");
        std::string locale;
        EXPECT_TRUE(preferredLocale(locale));
        EXPECT_EQ(locale, "pt_BR");
    }
    {
        // C names no language, which leaves an empty list and therefore en_US.
        EnvGuard language("LANGUAGE", nullptr), lang("LANG", "C.UTF-8");
        std::string locale;
        EXPECT_TRUE(preferredLocale(locale));
        EXPECT_EQ(locale, "en_US");
    }
}
