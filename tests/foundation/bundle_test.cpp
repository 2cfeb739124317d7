// Bundles: main bundle from the running executable, Info.plist, .strings.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "TempRoot.h"
#include "compat/Bundle.h"
#include "setup/platform/SystemFolders.h"

namespace {

// The package type and signature are four characters each, as the package test expects. The
// development region, English, is what the language tests fall back to.
const char* const kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>CFBundleExecutable</key><string>Probe</string>
  <key>CFBundleDevelopmentRegion</key><string>English</string>
  <key>CFBundlePackageType</key><string>APPL</string>
  <key>CFBundleSignature</key><string>VLMO</string>
</dict></plist>
)";

// Copies the probe program into <dir>/Probe.app/Contents/MacOS/Probe.
std::string MakeProbeBundle(const TempRoot& dir)
{
    const std::string bundle = dir / "Probe.app";
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    // copy_file creates no folders, so MacOS must exist first. A real copy gives the running
    // program a path inside the bundle.
    std::filesystem::copy_file(BUNDLE_PROBE, bundle + "/Contents/MacOS/Probe");
    dir.WriteFile("Probe.app/Contents/Info.plist", kInfoPlist);
    return bundle;
}

// Runs program in a child process with the locale variables replaced by env, and returns what it
// wrote to standard output. A program that cannot be started yields an empty string, which then
// fails the caller's comparison.
std::string RunProbe(const std::string& program, const std::vector<std::string>& env)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t child = fork();
    if (child == 0) {
        // Standard output now leads into the pipe and survives execl; the original descriptors are
        // no longer needed.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        // Cleared first, so the locale of whoever runs the tests cannot change the answer.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            unsetenv(name);
        for (const std::string& entry : env)
            putenv(const_cast<char*>(entry.c_str()));
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit skips the exit handlers and stdio buffers inherited
        // from the test program.
        _exit(127);
    }
    // The parent must drop its write end, or read would never report end of file and the loop
    // would hang.
    close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after draining the pipe: a child blocked on a full pipe would never exit. It
    // also reaps the child.
    waitpid(child, &status, 0);
    return out;
}

// A bundle is recognised from the path text alone: the program must sit directly in
// <name>.app/Contents/MacOS, but its name need not match the bundle's. Any other shape gives an
// empty string.
TEST(Bundle, ExecutableToBundleFolder)
{
    const struct {
        const char* exe;
        const char* bundle;
    } cases[] = {
        {"/opt/ZUX/Setup.app/Contents/MacOS/Setup", "/opt/ZUX/Setup.app"},
        {"/x/A.app/Contents/MacOS/Other", "/x/A.app"},
        {"/usr/bin/setup", ""},
        {"/x/A.app/Contents/Setup", ""},
        {"/x/A.app/Other/MacOS/Setup", ""},
        {"/Contents/MacOS/Setup", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compat::BundleOfExecutable(c.exe), c.bundle) << c.exe;
}

TEST(Bundle, ProgramOutsideABundleHasNone)
{
    EXPECT_EQ(GetMainBundlePath().GetString(), "");  // this test runs as a plain program
    std::string language = "unchanged";
    EXPECT_FALSE(GetLocalizedLanguage(language));
    // On failure the output argument keeps its old value.
    EXPECT_EQ(language, "unchanged");
    // "/foundation_test" has 16 characters, so this holds when the path ends with it: in
    // "/b/foundation_test", 18 long, it is found at 2.
    EXPECT_EQ(compat::ExecutablePath().find("/foundation_test"), compat::ExecutablePath().size() - 16);
}

TEST(Bundle, MainBundleAndLanguageOfARunningProgram)
{
    TempRoot dir;
    const std::string bundle = MakeProbeBundle(dir);
    const std::string program = bundle + "/Contents/MacOS/Probe";

    // No strings at all: the default language.
    EXPECT_EQ(RunProbe(program, {}), "bundle=" + bundle + "\nlanguage=en_US\nfound=1\n");

    // English answers en_US and de answers de_DE, so the printed language shows which table was
    // used; fr_FR lacks the key on purpose.
    dir.WriteFile("Probe.app/Contents/Resources/English.lproj/Localizable.strings",
                  "/* default */\n\"VELMO_LANGUAGE_ISO\" = \"en_US\";\n");
    dir.WriteFile("Probe.app/Contents/Resources/de.lproj/Localizable.strings",
                  "\"VELMO_LANGUAGE_ISO\" = \"de_DE\"; // German\n");
    dir.WriteFile("Probe.app/Contents/Resources/fr_FR.lproj/Localizable.strings", "\"OTHER\" = \"x\";\n");

    // LANGUAGE is a list tried in order and counts even with LANG=C: "ja:de" skips ja, which has
    // no folder, and takes de. LC_ALL outranks LANG, so en_GB leads to the English table and
    // prints en_US, not de_DE.
    const struct {
        std::vector<std::string> env;
        const char* language;
    } cases[] = {
        {{}, "en_US"},
        {{"LANG=de_DE.UTF-8"}, "de_DE"},
        {{"LANGUAGE=ja:de", "LANG=C"}, "de_DE"},
        {{"LC_ALL=en_GB.UTF-8", "LANG=de_DE.UTF-8"}, "en_US"},
        // French has the table but not the key: the development region answers.
        {{"LANG=fr_FR.UTF-8"}, "en_US"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunProbe(program, c.env), "bundle=" + bundle + "\nlanguage=" + c.language + "\nfound=1\n")
            << (c.env.empty() ? "" : c.env.front());
    }
}

TEST(Bundle, StringsFileForms)
{
    TempRoot dir;
    // A bare word stands for itself as key and value. The surrogate pair D83D DE00 combines to
    // 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in UTF-8. The UTF-16 data contains zero
    // bytes, so its length is given explicitly: a 2-byte mark plus 8 units of 2 bytes makes 18. An
    // empty file is valid and has no entries.
    const struct {
        const char* name;
        std::string data;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"plain", "\"a\" = \"b\";\n\"c\"=\"d\" ;", {{"a", "b"}, {"c", "d"}}},
        {"comments", "// line\n/* block\n*/ \"k\" /* in */ = \"v\"; // end", {{"k", "v"}}},
        {"escapes",
         R"("e" = "q\"uote\\back\nline\ttab\U00e9\U00E8";)",
         {{"e", "q\"uote\\back\nline\ttab\xC3\xA9\xC3\xA8"}}},
        {"surrogates", R"("s" = "\UD83D\UDE00";)", {{"s", "\xF0\x9F\x98\x80"}}},
        {"unquoted", "key = value_1;\nself;", {{"key", "value_1"}, {"self", "self"}}},
        {"bom8", "\xEF\xBB\xBF\"k\" = \"\xC3\xA4\";", {{"k", "\xC3\xA4"}}},
        {"utf16le", std::string("\xFF\xFE\"\0k\0\"\0=\0\"\0\xE4\0\"\0;\0", 18), {{"k", "\xC3\xA4"}}},
        {"utf16be", std::string("\xFE\xFF\0\"\0k\0\"\0=\0\"\0\xE4\0\"\0;", 18), {{"k", "\xC3\xA4"}}},
        {"xmlplist",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>x</key><string>y</string></dict></plist>",
         {{"x", "y"}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        dir.WriteFile(c.name, c.data);
        // A successful read replaces the map's contents, so the stale entry must be gone.
        std::map<std::string, std::string> strings{{"stale", "entry"}};
        ASSERT_TRUE(compat::ReadStringsFile(dir / c.name, strings)) << c.name;
        EXPECT_EQ(strings, c.expected) << c.name;
    }
}

TEST(Bundle, MalformedStringsFilesAreRefusedWhole)
{
    TempRoot dir;
    // Several cases begin with a complete or nearly complete entry, to show that nothing read
    // before the error is handed over. The odd UTF-16 data has 5 bytes: the mark, one full unit
    // and half of another.
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"nosemicolon", "\"a\" = \"b\""},
        {"unterminated", "\"a\" = \"b;"},
        {"opencomment", "\"a\" = \"b\"; /* never closed"},
        {"noequals", "\"a\" \"b\";"},
        {"badescape", R"("a" = "\UZZZZ";)"},
        {"lonesurrogate", R"("a" = "\UD800";)"},
        {"oddutf16", std::string("\xFF\xFE\"\0k", 5)},
        {"brokenplist", "<plist><dict><key>x</key>"},
    };
    for (const auto& c : cases) {
        dir.WriteFile(c.name, c.data);
        std::map<std::string, std::string> strings{{"kept", "as is"}};
        EXPECT_FALSE(compat::ReadStringsFile(dir / c.name, strings)) << c.name;
        // The entry put in beforehand is still the only one, so a refused file adds nothing.
        EXPECT_EQ(strings.size(), 1u) << c.name;
    }
    std::map<std::string, std::string> strings;
    // A missing file is a failure, unlike an empty one.
    EXPECT_FALSE(compat::ReadStringsFile(dir / "missing", strings));
}

TEST(Bundle, PackageInfoFromPkgInfoOrInfoPlist)
{
    TempRoot dir;
    dir.WriteFile("A.app/Contents/Info.plist", kInfoPlist);
    dir.WriteFile("B.app/Contents/Info.plist", kInfoPlist);
    // B has both sources with different codes, which shows that PkgInfo wins over Info.plist: BNDL
    // and abcd, not APPL and VLMO.
    dir.WriteFile("B.app/Contents/PkgInfo", "BNDLabcd");
    dir.MakeDirs("Plain");
    // Three bytes cannot hold two four-character codes, and there is no Info.plist to fall back
    // on.
    dir.WriteFile("Odd.app/Contents/PkgInfo", "APP");

    std::uint32_t type = 0, creator = 0;
    ASSERT_TRUE(GetBundlePackageInfo(FileSystemPath(dir / "A.app"), type, creator));
    EXPECT_EQ(type, FourCharCode("APPL"));
    EXPECT_EQ(creator, FourCharCode("VLMO"));
    ASSERT_TRUE(GetBundlePackageInfo(FileSystemPath(dir / "B.app"), type, creator));
    EXPECT_EQ(type, FourCharCode("BNDL"));
    EXPECT_EQ(creator, FourCharCode("abcd"));
    EXPECT_FALSE(GetBundlePackageInfo(FileSystemPath(dir / "Plain"), type, creator));
    EXPECT_FALSE(GetBundlePackageInfo(FileSystemPath(dir / "Odd.app"), type, creator));
    EXPECT_FALSE(GetBundlePackageInfo(FileSystemPath(dir / "missing.app"), type, creator));
    // C0 80 is an overlong encoding and so not valid UTF-8; such a path raises an error instead of
    // counting as a bundle without information.
    EXPECT_THROW(GetBundlePackageInfo(FileSystemPath(dir / "\xC0\x80.app"), type, creator), std::runtime_error);

    EXPECT_EQ(compat::InfoString(dir / "A.app", "CFBundleExecutable").value_or(""), "Probe");
    // A missing key and a folder without Info.plist both give no value.
    EXPECT_FALSE(compat::InfoString(dir / "A.app", "Missing").has_value());
    EXPECT_FALSE(compat::InfoString(dir / "Plain", "CFBundleExecutable").has_value());
}

TEST(Bundle, LocalizationChoice)
{
    TempRoot dir;
    dir.WriteFile("A.app/Contents/Info.plist", kInfoPlist);
    for (const char* lang : {"English", "de", "pt_BR", "ja"})
        dir.MakeDirs(std::string("A.app/Contents/Resources/") + lang + ".lproj");
    const std::string bundle = dir / "A.app";
    // The folders were made in another order; the expected list is sorted by byte value, capitals
    // first.
    EXPECT_EQ(compat::Localizations(bundle), (std::vector<std::string>{"English", "de", "ja", "pt_BR"}));
    // Without an exact match, another form of the same language is taken: de_AT gives de, and
    // pt_PT gives pt_BR ahead of the ja listed after it. LANGUAGE goes before LANG, so "ko:ja"
    // yields ja despite de_DE. With no match at all, the development region English is chosen.
    const struct {
        const char* language;
        const char* lang;
        const char* chosen;
    } cases[] = {
        {nullptr, nullptr, "English"}, {nullptr, "de_AT.UTF-8", "de"},      {"pt_PT:ja", nullptr, "pt_BR"},
        {"ko:ja", "de_DE", "ja"},      {nullptr, "en_US.UTF-8", "English"}, {nullptr, "ko_KR", "English"},
        {nullptr, "C", "English"},
    };
    for (const auto& c : cases) {
        // A null value unsets the variable. LC_ALL and LC_MESSAGES are cleared so that the
        // surrounding environment cannot override LANG; all four are restored after each case.
        ScopedEnv a("LANGUAGE", c.language), b("LANG", c.lang), d("LC_ALL", nullptr), e("LC_MESSAGES", nullptr);
        EXPECT_EQ(compat::PreferredLocalization(bundle), c.chosen)
            << (c.language ? c.language : "") << "/" << (c.lang ? c.lang : "");
    }
}

}  // namespace
