#pragma once
// Operating-system and machine facts.
#include <cstdint>
#include <string>

namespace compat {

// The default product version when the compat root has no SystemVersion.plist.
inline constexpr const char* kDefaultProductVersion = "10.6.8";

// ProductVersion of <root>/System/Library/CoreServices/SystemVersion.plist,
// else the default.
std::string ProductVersion();

// The product version split into numbers; missing parts are 0. False when the
// version text does not start with a number.
bool ProductVersionNumbers(unsigned& major, unsigned& minor, unsigned& bugfix);

// <root>/System/Library/CoreServices/ServerVersion.plist exists.
bool IsServerSystem();

// Physical memory in bytes; 0 when unknown.
std::uint64_t PhysicalMemory();

// The machine runs a 64-bit kernel.
bool Is64BitMachine();

// The processor is an Intel-architecture one (x86 or x86-64).
bool IsIntelProcessor();

}  // namespace compat
