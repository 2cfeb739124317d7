#pragma once
// Judges payloads' system-requirement rules against the machine: memory,
// display size, operating-system version (with 64-bit and server
// conditions) and processor features. Unmet rules are logged as warnings.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "setup/model/PayloadAccessor.h"

class LogAppender;
class SystemInfo;

// The machine as the rules see it.
struct SystemRequirementFacts {
    std::uint64_t physicalMemory = 0;  // bytes
    std::uint32_t displayWidth = 0;    // 0 x 0: no display known
    std::uint32_t displayHeight = 0;
    bool mmx = false;
    bool nx = false;
    bool sse = false;
    bool sse2 = false;
    bool pae = false;
    bool altiVec = false;
    bool threeDNow = false;
    bool is64Bit = false;
    bool isServer = false;
    std::string osVersion;  // major.minor.bugfix

    static SystemRequirementFacts FromSystemInfo(const SystemInfo& info);
    // Queries the machine now.
    static SystemRequirementFacts Current();
};

struct PayloadRequirementResult {
    bool memoryMet = true;
    bool displayMet = true;
    bool osMet = true;
    bool cpuMet = true;
    bool AllMet() const { return memoryMet && displayMet && osMet && cpuMet; }
};

// Three components; a missing one is the smallest int. Each component is the
// C library's reading of its leading digits, held to the range of int; a
// separator right after another one does not split.
std::array<int, 3> SplitVersion(const std::string& text, char separator = '.');
// 0 when a <= b over three components, -1 otherwise.
int CompareVersions(const std::string& a, const std::string& b, char separator = '.');

// The four checks of one payload's rules.
PayloadRequirementResult EvaluatePayloadRequirements(const PayloadProxy::ProxyFileDataStore& proxy,
                                                     const SystemRequirementFacts& facts);

// Checks every payload code that the session knows (others are skipped) and
// logs each unmet check with its code ("DW064" memory, "DW065" display,
// "DW066" operating system, "DW067" processor) on `logger` (null: nothing is
// logged). The result is always false: unmet rules warn and never stop the
// run.
// `unmetCodes`, when given, receives the codes with some unmet check.
bool CheckSystemRequirements(const PayloadAccessorSource& session, const std::vector<std::string>& payloadCodes,
                             const SystemRequirementFacts& facts, LogAppender* logger,
                             std::vector<std::string>* unmetCodes = nullptr);
// The same with the machine's facts and the logger "Velmo Setup Error".
bool CheckSystemRequirements(const PayloadAccessorSource& session, const std::vector<std::string>& payloadCodes);
