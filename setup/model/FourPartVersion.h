// Version numbers of payloads and of the installer framework, and the product
// identity that carries one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

class FourPartVersion {
public:
    // The framework's own version, 5.0.12.0.
    FourPartVersion();
    // Reads up to four decimal numbers, each followed by exactly one separator
    // character of any kind: "1.2.3.4" and "1-2-3-4" are the same, "1..2" is
    // 1.0.2.0, "" is 0.0.0.0. Numbers wrap at 16 bits. A null text gives the
    // framework's own version.
    explicit FourPartVersion(const char* text);
    explicit FourPartVersion(const std::string& text);
    FourPartVersion(std::uint16_t major, std::uint16_t minor, std::uint16_t fix, std::uint16_t build);

    bool operator<(const FourPartVersion& other) const;
    bool operator>(const FourPartVersion& other) const;
    bool operator==(const FourPartVersion& other) const;
    bool operator!=(const FourPartVersion& other) const { return !(*this == other); }
    bool operator<=(const FourPartVersion& other) const { return !(*this > other); }
    bool operator>=(const FourPartVersion& other) const { return !(*this < other); }

    // "major.minor.fix.build".
    std::string ToString() const;

    std::uint16_t major = 5;
    std::uint16_t minor = 0;
    std::uint16_t fix = 12;
    std::uint16_t build = 0;
};

// The framework version that this program is (5.0.12.0) and the oldest one
// whose proxy documents it still reads (0.0.66.0).
const FourPartVersion& CurrentFrameworkVersion();
const FourPartVersion& OldestSupportedFrameworkVersion();

// A product as payloads name it: family, name and a version (a minimum
// version where a relationship names it).
struct ProductVersionInfo {
    std::string productFamily;
    std::string productName;
    FourPartVersion version;  // 5.0.12.0 unless given

    ProductVersionInfo() = default;
    ProductVersionInfo(std::string family, std::string name, FourPartVersion v)
        : productFamily(std::move(family)), productName(std::move(name)), version(v)
    {
    }
};
