#include "setup/platform/Versioners.h"

#include <sys/stat.h>

#include <boost/regex.hpp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>

namespace {

std::vector<VersionerFactory>& Storage()
{
    static std::vector<VersionerFactory> factories;
    return factories;
}

template <class T>
void RegisterBuiltin()
{
    Storage().push_back(&T::Create);
    T::registered = true;
}

std::string HeadText(const std::vector<uint8_t>& head, bool withLastByte)
{
    if (head.empty())
        return {};
    size_t n = withLastByte ? head.size() : head.size() - 1;
    return std::string(reinterpret_cast<const char*>(head.data()), n);
}

// Boost gives up with an exception when a crafted head makes the search too
// costly (e.g. "VelmoFont" repeated under "Velmo.+Font.+Database"); such a
// head is simply not recognised.
bool Contains(const std::string& text, const char* pattern)
{
    try {
        return boost::regex_search(text, boost::regex(pattern));
    } catch (const std::exception&) {
        return false;
    }
}

// Searches the four-group version pattern; each group goes through atoi, so
// an empty optional group gives 0.
bool MatchVersion(const std::string& text, const char* pattern, uint32_t out[4])
{
    boost::smatch m;
    try {
        if (!boost::regex_search(text, m, boost::regex(pattern)))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint32_t>(std::atoi(m[i + 1].str().c_str()));
    return true;
}

// The common shape of the readers driven by regular expressions.
bool ReadByPattern(const std::string& path, unsigned count, const char* marker, bool markerInWholeHead,
                   const char* versionPattern, uint32_t kindValue, uint32_t version[4], uint32_t& kind)
{
    std::vector<uint8_t> head;
    if (!ReadFileHead(path, count, head) || head.empty())
        return false;
    std::string text = HeadText(head, false);
    if (marker && !Contains(markerInWholeHead ? HeadText(head, true) : text, marker))
        return false;
    uint32_t v[4];
    if (!MatchVersion(text, versionPattern, v))
        return false;
    std::memcpy(version, v, sizeof v);
    kind = kindValue;
    return true;
}

uint16_t Be16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

uint32_t DecimalDigits(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] * 1000u + b[at + 1] * 100u + b[at + 2] * 10u + b[at + 3];
}

// The size of the regular file at the path, a link followed: a font reached
// through a link has a known size too.
bool GetTargetFileSize(const std::string& path, uint64_t& size)
{
    if (GetRegularFileSize(path, size))
        return true;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

}  // namespace

std::vector<VersionerFactory>& VersionerFactories()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterBuiltin<CMapVersioner>();
        RegisterBuiltin<ColorProfileVersioner>();
        RegisterBuiltin<OTFFontVersioner>();
        RegisterBuiltin<PFBFontVersioner>();
        RegisterBuiltin<UnicodeMapVersioner>();
        RegisterBuiltin<ICUVersioner>();
        RegisterBuiltin<FontDatabaseVersioner>();
        RegisterBuiltin<JSXVersioner>();
    });
    return Storage();
}

// Any linked use of the registry fills it before main, so the flags hold
// from start-up.
[[maybe_unused]] static const bool builtinsRegistered = !VersionerFactories().empty();

bool RegisterVersionerFactory(VersionerFactory factory)
{
    // The built-in readers always come first.
    VersionerFactories().push_back(factory);
    return true;
}

bool ReadFileHead(const std::string& path, unsigned count, std::vector<uint8_t>& out)
{
    out.resize(count);
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return false;
    in.read(reinterpret_cast<char*>(out.data()), count);
    if (in.bad())
        return false;
    out.resize(static_cast<size_t>(in.gcount()));
    return true;
}

bool GetRegularFileSize(const std::string& path, uint64_t& size)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool CMapVersioner::GetVersion(const std::string& path, uint32_t version[4], uint32_t& kind)
{
    return ReadByPattern(path, 8192, "begincmap", true, R"(/CMapVersion[\s\t]+(\d+)\.(\d+)\.?(\d*)\.?(\d*)[\s\t]+def)",
                         8, version, kind);
}

bool ColorProfileVersioner::GetVersion(const std::string& path, uint32_t version[4], uint32_t& kind)
{
    if (!Contains(path, R"(\.(([iI]{1}[cC]{1}[mM]{1})|([cC]{1}[sS]{1}[fF]{1})|([iI]{1}[cC]{2})|([pP]{1}[fF]{1})))"))
        return false;
    std::vector<uint8_t> head;
    if (!ReadFileHead(path, 1024, head) || head.size() < 36)
        return false;
    // Bytes 24..35: the profile's creation date and time.
    const uint32_t hours = Be16(head, 30), minutes = Be16(head, 32), seconds = Be16(head, 34);
    version[0] = Be16(head, 24);
    version[1] = Be16(head, 26);
    version[2] = Be16(head, 28);
    version[3] = hours * 60 + minutes + (seconds + 1) / 60;
    kind = 2;
    return true;
}

bool OTFFontVersioner::GetVersion(const std::string& path, uint32_t version[4], uint32_t& kind)
{
    std::vector<uint8_t> head;
    if (!ReadFileHead(path, 8192, head) || head.size() < 6)
        return false;
    static const char* const tags[] = {"OTTO", "typ1", "true", "mor0", "\x00\x01\x00\x00"};
    bool tagged = false;
    for (const char* tag : tags)
        if (std::memcmp(head.data(), tag, 4) == 0)
            tagged = true;
    if (!tagged)
        return false;

    const uint32_t tables = Be16(head, 4);
    uint64_t headOffset = 0;
    bool found = false;
    for (uint32_t i = 0; i < tables; ++i) {
        const uint64_t record = 12 + uint64_t(i) * 16;
        if (record + 16 > head.size())
            return false;
        if (std::memcmp(&head[record], "head", 4) == 0) {
            headOffset = Be32(head, record + 8);
            found = true;
            break;
        }
    }
    if (!found || headOffset == 0)
        return false;

    if (headOffset > 8176) {
        // The offset comes from the file: check it against the real size
        // before reading that much.
        uint64_t fileSize = 0;
        if (!GetTargetFileSize(path, fileSize) || headOffset + 12 > fileSize)
            return false;
        if (!ReadFileHead(path, static_cast<unsigned>(headOffset + 12), head))
            return false;
    }
    if (headOffset + 8 > head.size())
        return false;

    const uint32_t fraction = Be16(head, headOffset + 6);
    const float thousandths = static_cast<float>(fraction) * 1000.0f / 65536.0f;
    version[0] = Be16(head, headOffset + 4);
    version[1] = static_cast<uint32_t>(thousandths + 0.5f);
    version[2] = 0;
    version[3] = 0;
    kind = 3;
    return true;
}

bool PFBFontVersioner::GetVersion(const std::string& path, uint32_t version[4], uint32_t& kind)
{
    std::vector<uint8_t> head;
    if (!ReadFileHead(path, 4096, head) || head.empty())
        return false;
    if (!Contains(path, R"(\.[pP]{1}[fF]{1}[bB]{1}\z)"))
        return false;
    uint32_t v[4];
    if (!MatchVersion(HeadText(head, false),
                      R"(/version[\s\t]+\((\d+)\.(\d+)\.?(\d*)\.?(\d*)\)[\s\t]+readonly[\s\t]+def)", v))
        return false;
    std::memcpy(version, v, sizeof v);
    kind = 4;
    return true;
}

bool UnicodeMapVersioner::GetVersion(const std::string& path, uint32_t version[4], uint32_t& kind)
{
    return ReadByPattern(path, 4096, nullptr, false, R"(##Velmo File Version: (\d+)\.(\d+)\.?(\d*)\.?(\d*))", 5,
                         version, kind);
}

bool ICUVersioner::GetVersion(const std::string& path, uint32_t version[4], uint32_t& kind)
{
    std::vector<uint8_t> head;
    if (!ReadFileHead(path, 1024, head) || head.size() <= 24)
        return false;
    // Data-information block at offset 4; the data format sits at 12.
    if (std::memcmp(&head[12], "cnvt", 4) != 0 && std::memcmp(&head[12], "CmnD", 4) != 0)
        return false;
    version[0] = DecimalDigits(head, 16);
    version[1] = DecimalDigits(head, 20);
    version[2] = 0;
    version[3] = 0;
    kind = 6;
    return true;
}

bool FontDatabaseVersioner::GetVersion(const std::string& path, uint32_t version[4], uint32_t& kind)
{
    return ReadByPattern(path, 2048, "Velmo.+Font.+Database", false, R"(version=(\d+)\.(\d+)\.?(\d*)\.?(\d*))", 7,
                         version, kind);
}

bool JSXVersioner::GetVersion(const std::string& path, uint32_t version[4], uint32_t& kind)
{
    return ReadByPattern(path, 1024, nullptr, false, R"(@@@BUILDINFO@@@.+(\d+)\.(\d+)\.(\d+)\.(\d+))", 9, version,
                         kind);
}
