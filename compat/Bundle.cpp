/*
 * Finds the bundle the program runs from, reads string values out of property lists, and chooses
 * and loads localised text. The path of the executable leads to the bundle folder, and the other
 * functions take such a folder and look below its Contents. LocalizedString ties most of it
 * together: PreferredLocalization picks a language folder, ReadStringsFile brings the table to
 * UTF-8 and hands it to the property-list reader or to StringsParser, and the key is looked up in
 * the result. Nothing is cached, so each call reads the files again.
 */
#include "compat/Bundle.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "compat/PreferredLanguages.h"
#include "compat/PropertyList.h"
#include "compat/TextEncoding.h"
#include "compat/WholeFile.h"

namespace compat {
namespace {

bool ReadWholeFile(const std::string& path, std::string& data)
{
    return ReadRegularFile(path, data);
}

bool IsFolder(const std::string& path)
{
    // stat follows links, so a link to a folder counts as a folder.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path above the last slash: "/a/b" gives "/a", "/a" gives "/", and a name without a slash
// gives an empty string, which ends the climb in BundleOfExecutable.
std::string Parent(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// UTF-16 (with a byte-order mark) to UTF-8; false on unpaired surrogates.
bool Utf16ToUtf8(const std::string& data, bool bigEndian, std::string& out)
{
    // An odd byte count cannot be whole 16-bit units.
    if (data.size() % 2 != 0)
        return false;
    out.clear();
    auto unit = [&](std::size_t i) -> std::uint32_t {
        auto a = static_cast<std::uint8_t>(data[i]), b = static_cast<std::uint8_t>(data[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    // Starts at 2 to step over the byte-order mark, which the caller has already checked.
    for (std::size_t i = 2; i < data.size(); i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The low half occupies bytes i+2 and i+3, so both must exist before they are read.
            if (i + 3 >= data.size())
                return false;
            std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // Each half carries ten bits: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra step of i below skips the low half.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
        appendUtf8(out, u);
    }
    return true;
}

// The old-style text form: "key" = "value"; with /* */ and // comments.
class StringsParser {
public:
    explicit StringsParser(const std::string& text) : m_text(text) {}

    // Entries go into a local map that is swapped in at the end, so a syntax error anywhere leaves
    // `out` as it was. When a key occurs twice, the later entry wins.
    bool Parse(std::map<std::string, std::string>& out)
    {
        std::map<std::string, std::string> result;
        for (;;) {
            // Fails only on a block comment that is not closed; reaching the end of the text is a
            // success and is tested separately.
            if (!SkipSpace())
                return false;
            if (m_pos >= m_text.size())
                break;
            std::string key, value;
            if (!Token(key) || !SkipSpace())
                return false;
            if (Peek() == ';') {  // "key"; stands for "key" = "key";
                ++m_pos;
                result[key] = key;
                continue;
            }
            if (Peek() != '=')
                return false;
            ++m_pos;
            if (!SkipSpace() || !Token(value) || !SkipSpace() || Peek() != ';')
                return false;
            ++m_pos;
            result[key] = value;
        }
        out.swap(result);
        return true;
    }

private:
    // The NUL returned at the end matches none of the characters the callers test for, so
    // truncated text fails in the normal checks without separate bounds tests.
    char Peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }

    // Skips any mix of blanks and comments, and may leave the position at the end of the text.
    bool SkipSpace()
    {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                ++m_pos;
            } else if (m_text.compare(m_pos, 2, "//") == 0) {
                std::size_t end = m_text.find('\n', m_pos);
                // A line comment on the last line may lack its newline and then runs to the end of
                // the text.
                m_pos = end == std::string::npos ? m_text.size() : end + 1;
            } else if (m_text.compare(m_pos, 2, "/*") == 0) {
                std::size_t end = m_text.find("*/", m_pos + 2);
                if (end == std::string::npos)
                    return false;
                m_pos = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // Characters allowed in a token without quotes. The slash is among them, so a//b is read as
    // one word; comments are recognised only where SkipSpace runs, between tokens.
    static bool IsWordChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '$' || c == ':' || c == '/' || c == '-';
    }

    // The value of one hexadecimal digit, or -1 for anything else, including the NUL that Peek
    // gives at the end.
    static int Hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Reads one key or value, quoted or bare. An empty quoted string is a valid token, but an
    // empty bare word is a failure, which is what rejects stray punctuation.
    bool Token(std::string& out)
    {
        out.clear();
        if (Peek() != '"') {
            while (m_pos < m_text.size() && IsWordChar(m_text[m_pos]))
                out.push_back(m_text[m_pos++]);
            return !out.empty();
        }
        ++m_pos;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (m_pos >= m_text.size())
                return false;
            char e = m_text[m_pos++];
            switch (e) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 'a':
                    out.push_back('\a');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'v':
                    out.push_back('\v');
                    break;
                case 'U':
                case 'u': {
                    std::uint32_t cp = 0;
                    // Exactly four digits are required; a shorter escape makes the whole file fail
                    // to parse.
                    for (int i = 0; i < 4; ++i) {
                        int h = Hex(Peek());
                        if (h < 0)
                            return false;
                        cp = cp * 16 + static_cast<std::uint32_t>(h);
                        ++m_pos;
                    }
                    // Characters beyond U+FFFF are written as two escapes in a row: \UD83D\UDE00
                    // is joined into U+1F600. A half without its partner is refused, since it has
                    // no valid UTF-8 form.
                    if (cp >= 0xD800 && cp <= 0xDBFF && m_text.compare(m_pos, 2, "\\U") == 0) {
                        std::size_t save = m_pos;
                        m_pos += 2;
                        std::uint32_t low = 0;
                        bool ok = true;
                        for (int i = 0; i < 4 && ok; ++i) {
                            int h = Hex(Peek());
                            ok = h >= 0;
                            low = low * 16 + static_cast<std::uint32_t>(h < 0 ? 0 : h);
                            if (ok)
                                ++m_pos;
                        }
                        if (ok && low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            m_pos = save;
                            return false;
                        }
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        return false;
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {  // up to three octal digits
                        unsigned value = static_cast<unsigned>(e - '0');
                        // With the digit already read this makes three at most: \101 gives 1, 8,
                        // 65, which is "A". Three digits can reach 511, so the value is cut to one
                        // byte below.
                        for (int i = 0; i < 2 && Peek() >= '0' && Peek() <= '7'; ++i) {
                            value = value * 8 + static_cast<unsigned>(m_text[m_pos++] - '0');
                        }
                        out.push_back(static_cast<char>(value & 0xFF));
                    } else {
                        out.push_back(e);  // \" \\ \' and anything else stand for themselves
                    }
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    // Held by reference, so the text must outlive the parser.
    const std::string& m_text;
    // Index of the next unread character. It must not pass the size of the text, because
    // std::string::compare throws for a start beyond the end.
    std::size_t m_pos = 0;
};

// Replaces `out` only when the data parses as a dictionary.
bool ReadPlistDictionary(const std::string& data, std::map<std::string, std::string>& out)
{
    std::optional<PlistDictionary> dictionary = PlistDictionary::Parse(data);
    if (!dictionary)
        return false;
    out = dictionary->Strings();
    return true;
}

// Tells the two property-list forms from the old-style text: the binary form starts with "bplist",
// the XML form with "<" after optional blanks. No old-style entry can begin with "<", as it is
// neither a quote nor a word character.
bool IsPlistData(const std::string& data)
{
    if (data.compare(0, 6, "bplist") == 0)
        return true;
    std::size_t start = data.find_first_not_of(" \t\r\n");
    return start != std::string::npos && data.compare(start, 1, "<") == 0;
}

// Cuts a code at its first separator: "pt_BR" gives "pt" and "zh-Hans" gives "zh". A code without
// one is returned whole.
std::string LanguageOf(const std::string& code)
{
    std::size_t cut = code.find_first_of("_-");
    return cut == std::string::npos ? code : code.substr(0, cut);
}

// Folder names older bundles use for their localisations.
std::string LegacyLanguageName(const std::string& language)
{
    static const std::pair<const char*, const char*> kNames[] = {
        {"en", "English"}, {"de", "German"},  {"fr", "French"},    {"ja", "Japanese"},
        {"es", "Spanish"}, {"it", "Italian"}, {"nl", "Dutch"},     {"sv", "Swedish"},
        {"da", "Danish"},  {"fi", "Finnish"}, {"no", "Norwegian"}, {"pt", "Portuguese"},
    };
    for (const auto& [code, name] : kNames) {
        if (language == code)
            return name;
    }
    // An empty name means there is no older form; the `has` test in PreferredLocalization rejects
    // it.
    return {};
}

}  // namespace

std::string ExecutablePath()
{
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        // readlink neither ends the text with a NUL nor reports truncation, so a completely filled
        // buffer may hold a cut path. Only a length below the buffer size is trusted; otherwise
        // the buffer doubles from 256 up to 65536 bytes before giving up.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        if (buffer.size() >= (1u << 16))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

// Climbs three levels and checks the two fixed names on the way:
// "/Applications/X.app/Contents/MacOS/X" gives "/Applications/X.app". The ".app" suffix itself is
// not required.
std::string BundleOfExecutable(const std::string& executable)
{
    const std::string macos = Parent(executable);
    if (BaseName(macos) != "MacOS")
        return {};
    const std::string contents = Parent(macos);
    if (BaseName(contents) != "Contents")
        return {};
    const std::string bundle = Parent(contents);
    // "Contents/MacOS/X" and "/Contents/MacOS/X" have the right folders but no bundle folder above
    // them.
    if (bundle.empty() || bundle == "/")
        return {};
    return bundle;
}

std::string MainBundlePath()
{
    return BundleOfExecutable(ExecutablePath());
}

// An unreadable or empty file, data that is no dictionary and an absent key all give the same
// empty answer, so callers cannot tell them apart.
std::optional<std::string> PlistFileString(const std::string& path, const std::string& key)
{
    std::string data;
    if (!ReadWholeFile(path, data) || data.empty())
        return std::nullopt;
    std::map<std::string, std::string> values;
    if (!ReadPlistDictionary(data, values))
        return std::nullopt;
    auto it = values.find(key);
    if (it == values.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> InfoString(const std::string& bundle, const std::string& key)
{
    return PlistFileString(bundle + "/Contents/Info.plist", key);
}

std::optional<std::string> ForeignInfoString(const std::string& bundle, const std::string& key, std::size_t maxSize)
{
    std::string data;
    // This reader, unlike the one behind InfoString, takes the size limit and refuses links, so it
    // must stay in place for bundles another user controls.
    if (!ReadPlainFileNoFollow(bundle + "/Contents/Info.plist", data, maxSize) || data.empty())
        return std::nullopt;
    std::optional<PlistDictionary> dictionary = PlistDictionary::Parse(data);
    if (!dictionary)
        return std::nullopt;
    return dictionary->GetString(key);
}

bool PackageInfo(const std::string& bundle, std::string& type, std::string& creator)
{
    if (!IsFolder(bundle))
        return false;
    std::string data;
    if (ReadWholeFile(bundle + "/Contents/PkgInfo", data) && data.size() >= 8) {
        type = data.substr(0, 4);
        creator = data.substr(4, 4);
        return true;
    }
    std::optional<std::string> packageType = InfoString(bundle, "CFBundlePackageType");
    if (!packageType)
        return false;
    std::optional<std::string> signature = InfoString(bundle, "CFBundleSignature");
    type = *packageType;
    // A missing signature is not a failure: it gets the customary code for an unknown creator.
    creator = signature ? *signature : "????";
    return true;
}

std::vector<std::string> Localizations(const std::string& bundle)
{
    std::vector<std::string> names;
    DIR* dir = opendir((bundle + "/Contents/Resources").c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        static const std::string kSuffix = ".lproj";
        // The strict size test leaves out an entry named just ".lproj", which would give an empty
        // language name.
        if (name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
            names.push_back(name.substr(0, name.size() - kSuffix.size()));
        }
    }
    closedir(dir);
    // readdir returns entries in no fixed order; sorting makes the "first one" choices in
    // PreferredLocalization repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string PreferredLocalization(const std::string& bundle)
{
    const std::vector<std::string> available = Localizations(bundle);
    if (available.empty())
        return {};
    auto has = [&](const std::string& name) {
        return !name.empty() && std::find(available.begin(), available.end(), name) != available.end();
    };
    // All forms of one language are tried before the next language, so a loose match for the
    // user's first choice beats an exact match for the second. With "de_AT" wanted and "English"
    // and "German" present, "de_AT" and "de" fail and "German" is returned.
    for (const std::string& wanted : preferredLanguages()) {
        if (has(wanted))
            return wanted;
        const std::string language = LanguageOf(wanted);
        if (has(language))
            return language;
        if (has(LegacyLanguageName(language)))
            return LegacyLanguageName(language);
        // Last resort for this language: any regional variant, so "pt" or "pt_PT" accepts a bundle
        // that has only "pt_BR".
        for (const std::string& name : available) {
            if (LanguageOf(name) == language)
                return name;
        }
    }
    if (std::optional<std::string> region = InfoString(bundle, "CFBundleDevelopmentRegion")) {
        if (has(*region))
            return *region;
        if (has(LanguageOf(*region)))
            return LanguageOf(*region);
        if (has(LegacyLanguageName(LanguageOf(*region))))
            return LegacyLanguageName(LanguageOf(*region));
    }
    for (const char* fallback : {"en", "English", "en_US"}) {
        if (has(fallback))
            return fallback;
    }
    // The list is known to be non-empty here because of the early return above.
    return available.front();
}

bool ReadStringsFile(const std::string& path, std::map<std::string, std::string>& out)
{
    std::string data;
    if (!ReadWholeFile(path, data))
        return false;
    // The byte-order mark decides the encoding, and conversion comes first so that the format test
    // and both parsers below see UTF-8. Without a mark the bytes are passed on unchanged.
    if (data.size() >= 2 && static_cast<std::uint8_t>(data[0]) == 0xFF && static_cast<std::uint8_t>(data[1]) == 0xFE) {
        std::string text;
        if (!Utf16ToUtf8(data, false, text))
            return false;
        data.swap(text);
    } else if (data.size() >= 2 && static_cast<std::uint8_t>(data[0]) == 0xFE &&
               static_cast<std::uint8_t>(data[1]) == 0xFF) {
        std::string text;
        if (!Utf16ToUtf8(data, true, text))
            return false;
        data.swap(text);
    } else if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        // The mark has to go, since neither the property-list test nor the token reader would
        // accept it as a first character.
        data.erase(0, 3);
    }
    if (IsPlistData(data))
        return ReadPlistDictionary(data, out);
    return StringsParser(data).Parse(out);
}

std::optional<std::string> LocalizedString(const std::string& bundle, const std::string& table, const std::string& key)
{
    const std::string resources = bundle + "/Contents/Resources";
    // Folders to try, most specific first. A missing table or a key absent from it moves the
    // search to the next folder, so a partly translated table is filled in from the development
    // region.
    std::vector<std::string> folders;
    const std::string preferred = PreferredLocalization(bundle);
    if (!preferred.empty())
        folders.push_back(resources + "/" + preferred + ".lproj");
    if (std::optional<std::string> region = InfoString(bundle, "CFBundleDevelopmentRegion")) {
        folders.push_back(resources + "/" + *region + ".lproj");
    }
    // Tables lying directly in Resources belong to no language and come last.
    folders.push_back(resources);
    for (const std::string& folder : folders) {
        std::map<std::string, std::string> strings;
        if (!ReadStringsFile(folder + "/" + table + ".strings", strings))
            continue;
        auto it = strings.find(key);
        if (it != strings.end())
            return it->second;
    }
    return std::nullopt;
}

}  // namespace compat
