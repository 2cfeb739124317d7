#include "setup/platform/SystemInfo.h"

#include <unistd.h>

#include <limits>

#include "compat/ConsoleUser.h"
#include "compat/Display.h"
#include "compat/SystemFacts.h"

namespace {

std::uint16_t Clamp16(unsigned value)
{
    return value > std::numeric_limits<std::uint16_t>::max() ? std::numeric_limits<std::uint16_t>::max()
                                                             : static_cast<std::uint16_t>(value);
}

}  // namespace

OSVersionInfo ReadOSVersionInfo()
{
    OSVersionInfo info;
    unsigned major = 0, minor = 0, bugfix = 0;
    if (compat::ProductVersionNumbers(major, minor, bugfix)) {
        info.major = Clamp16(major);
        info.minor = Clamp16(minor);
        info.bugfix = Clamp16(bugfix);
        info.version =
            std::to_string(info.major) + "." + std::to_string(info.minor) + "." + std::to_string(info.bugfix);
    }
    info.is64Bit = compat::Is64BitMachine() ? 1 : 0;
    info.isServer = compat::IsServerSystem() ? 1 : 0;
    return info;
}

std::uint32_t SaturateMemory(std::uint64_t bytes)
{
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(bytes > kMax ? kMax : bytes);
}

SystemInfo::SystemInfo() : os_(ReadOSVersionInfo())
{
    ProbeSystemInfo(*this);
}

void ProbeSystemInfo(SystemInfo& info)
{
    info.displayWidth_ = 0;
    info.displayHeight_ = 0;
    if (compat::ConsoleUser()) {
        unsigned width = 0, height = 0;
        if (compat::MainDisplaySize(width, height)) {
            info.displayWidth_ = width;
            info.displayHeight_ = height;
        }
    }
    info.physicalMemory_ = SaturateMemory(compat::PhysicalMemory());
    if (compat::IsIntelProcessor()) {
        info.mmx_ = 1;
        info.sse_ = 1;
        info.sse2_ = 1;
        info.pae_ = 1;
    }
    // No-execute and 3DNow! are never reported; AltiVec belongs to PowerPC
    // processors, which this layer does not describe.
}

bool Is64BitSystem()
{
    return SystemInfo().Is64Bit();
}

bool IsEffectiveUserRoot()
{
    return geteuid() == 0;
}

bool PlatformTypePredicate(const std::string&)
{
    return false;
}

bool IsSystemRestartPending()
{
    return false;
}
