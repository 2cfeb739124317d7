#pragma once

// Facts about the machine, gathered anew for each SystemInfo.

#include <cstdint>
#include <string>

struct OSVersionInfo {
    // major.minor.bugfix, or "1.0.0" when the version could not be read.
    std::string version = "1.0.0";
    std::uint8_t is64Bit = 0;
    std::uint8_t isServer = 0;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t bugfix = 0;
};

class SystemInfo {
public:
    SystemInfo();

    std::uint32_t GetDisplayWidth() const { return displayWidth_; }
    std::uint32_t GetDisplayHeight() const { return displayHeight_; }
    // Bytes, saturated at the largest 32-bit value.
    std::uint32_t GetPhysicalMemory() const { return physicalMemory_; }
    bool HasMMX() const { return mmx_ != 0; }
    bool HasSSE() const { return sse_ != 0; }
    bool HasSSE2() const { return sse2_ != 0; }
    bool HasNX() const { return nx_ != 0; }
    bool HasPAE() const { return pae_ != 0; }
    bool HasThreeDNOW() const { return threeDNOW_ != 0; }
    bool HasAltiVec() const { return altiVec_ != 0; }
    const OSVersionInfo& GetOSVersionInfo() const { return os_; }
    const std::string& GetVersionText() const { return os_.version; }
    bool Is64Bit() const { return os_.is64Bit != 0; }
    bool IsServer() const { return os_.isServer != 0; }

private:
    friend void ProbeSystemInfo(SystemInfo& info);

    std::uint32_t displayWidth_ = 0;
    std::uint32_t displayHeight_ = 0;
    std::uint32_t physicalMemory_ = 0;
    std::uint8_t mmx_ = 0;
    std::uint8_t sse_ = 0;
    std::uint8_t sse2_ = 0;
    std::uint8_t nx_ = 0;
    std::uint8_t pae_ = 0;
    std::uint8_t threeDNOW_ = 0;
    std::uint8_t altiVec_ = 0;
    OSVersionInfo os_;
};

// Reads the operating-system version facts.
OSVersionInfo ReadOSVersionInfo();

// Fills display size (0 x 0 with nobody at the console), memory and the
// processor-feature flags.
void ProbeSystemInfo(SystemInfo& info);

// A 64-bit byte count as the 32-bit field holds it.
std::uint32_t SaturateMemory(std::uint64_t bytes);

bool Is64BitSystem();
bool IsEffectiveUserRoot();
// Platform hooks with nothing to say on this platform: both false.
bool PlatformTypePredicate(const std::string& type);
bool IsSystemRestartPending();
