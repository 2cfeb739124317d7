#include "setup/model/FourPartVersion.h"

#include <tuple>

namespace {

// Decimal digits at *p (none gives 0), wrapping at 16 bits like the stored
// field does.
std::uint16_t ReadNumber(const char*& p)
{
    std::uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        // Masking after each digit keeps value at 65535 or less, so the next multiplication cannot
        // overflow 32 bits however long the text is. For "65537", 6553 becomes 65537 and is stored
        // as 1.
        value = (value * 10u + static_cast<std::uint32_t>(*p - '0')) & 0xffffu;
        ++p;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

FourPartVersion::FourPartVersion() = default;

FourPartVersion::FourPartVersion(const char* text)
{
    if (text == nullptr)
        return;  // the framework's own version
    const char* p = text;
    std::uint16_t* fields[4] = {&major, &minor, &fix, &build};
    for (std::uint16_t* field : fields) {
        *field = ReadNumber(p);
        // At the end of the text p stays on the terminator, so the remaining fields read 0: "1.2"
        // gives 1.2.0.0.
        if (*p != '\0')
            ++p;  // exactly one separator, whatever it is
    }
}

FourPartVersion::FourPartVersion(const std::string& text) : FourPartVersion(text.c_str()) {}

FourPartVersion::FourPartVersion(std::uint16_t ma, std::uint16_t mi, std::uint16_t fx, std::uint16_t bu)
    : major{ma}, minor{mi}, fix{fx}, build{bu}
{
}

bool FourPartVersion::operator<(const FourPartVersion& o) const
{
    return std::tie(major, minor, fix, build) < std::tie(o.major, o.minor, o.fix, o.build);
}

bool FourPartVersion::operator>(const FourPartVersion& o) const
{
    return o < *this;
}

bool FourPartVersion::operator==(const FourPartVersion& o) const
{
    return major == o.major && minor == o.minor && fix == o.fix && build == o.build;
}

std::string FourPartVersion::ToString() const
{
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(fix) + "." +
           std::to_string(build);
}

const FourPartVersion& CurrentFrameworkVersion()
{
    static const FourPartVersion current;
    return current;
}

const FourPartVersion& OldestSupportedFrameworkVersion()
{
    static const FourPartVersion oldest(0, 0, 66, 0);
    return oldest;
}
