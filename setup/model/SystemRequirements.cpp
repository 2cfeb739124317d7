/*
 * Judges payloads against one snapshot of the machine: memory, display, system version and
 * processor features. The snapshot is taken first and passed down by reference, so a run measures
 * all its payloads against the same values and the checks themselves never query the system. For a
 * payload, each check reads its own rules from the payload's proxy and yields one flag, and the
 * flags together decide whether its code is reported. Rules come under a "default" and an "osx"
 * prefix and both apply: neither replaces the other. Unmet payloads are told through the log and
 * an optional list, not through the return value.
 */
#include "setup/model/SystemRequirements.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "setup/model/PayloadProxyRequirements.h"
#include "setup/platform/LogAppender.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/SystemInfo.h"

SystemRequirementFacts SystemRequirementFacts::FromSystemInfo(const SystemInfo& info)
{
    SystemRequirementFacts facts;
    facts.physicalMemory = info.GetPhysicalMemory();
    facts.displayWidth = info.GetDisplayWidth();
    facts.displayHeight = info.GetDisplayHeight();
    facts.mmx = info.HasMMX();
    facts.nx = info.HasNX();
    facts.sse = info.HasSSE();
    facts.sse2 = info.HasSSE2();
    facts.pae = info.HasPAE();
    facts.altiVec = info.HasAltiVec();
    facts.threeDNow = info.HasThreeDNOW();
    facts.is64Bit = info.Is64Bit();
    facts.isServer = info.IsServer();
    const OSVersionInfo& os = info.GetOSVersionInfo();
    // All three components are written even when zero. A missing one ranks below 0 in
    // CompareVersions, so a plain "10.6" here would fail a required "10.6.0".
    facts.osVersion = std::to_string(os.major) + "." + std::to_string(os.minor) + "." + std::to_string(os.bugfix);
    return facts;
}

SystemRequirementFacts SystemRequirementFacts::Current()
{
    return FromSystemInfo(SystemInfo());
}

namespace {

// The leading decimal digits as the C library reads them (0 when none),
// held to the range of int: a component too large for it must not wrap
// around into a small one.
int LeadingNumber(const std::string& text)
{
    // strtoll itself stops at the ends of long long, so even a longer run of digits reaches the
    // clamp with the right sign and becomes INT_MAX or INT_MIN.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

std::array<int, 3> SplitVersion(const std::string& text, char separator)
{
    std::array<int, 3> parts = {INT_MIN, INT_MIN, INT_MIN};
    std::size_t start = 0;
    std::size_t next = text.find(separator);
    for (std::size_t i = 0; i < parts.size() && start < text.size(); ++i) {
        const std::size_t end = next == std::string::npos ? text.size() : next;
        parts[i] = LeadingNumber(text.substr(start, end - start));
        if (next == std::string::npos)
            break;
        start = next + 1;
        // The search skips the first character of the new component, so a separator there belongs
        // to the component: "10..5" gives 10, then ".5" read as 0, and the third part stays
        // INT_MIN.
        next = text.find(separator, next + 2);
    }
    return parts;
}

// Returns 0 when a is no newer than b and -1 when it is newer; equal and older are not told apart.
// The arrays compare component by component as numbers, so "10.6" against "10.15.7" gives 0
// because 6 is below 15, where a text comparison would say the opposite.
int CompareVersions(const std::string& a, const std::string& b, char separator)
{
    const std::array<int, 3> left = SplitVersion(a, separator);
    const std::array<int, 3> right = SplitVersion(b, separator);
    return left <= right ? 0 : -1;
}

namespace {

// Raises `maximum` to the value of each key present.
void RaiseTo(unsigned long& maximum, const std::map<std::string, unsigned long>& rules,
             std::initializer_list<const char*> keys)
{
    // A key that is absent leaves the maximum as it was. With 2048 under one key and 4096 under
    // the other, the result is 4096 in either order, so the stricter rule wins.
    for (const char* key : keys) {
        const auto it = rules.find(key);
        if (it != rules.end())
            maximum = std::max(maximum, it->second);
    }
}

bool MemoryMet(const PayloadProxy::ProxyFileDataStore& proxy, const SystemRequirementFacts& facts)
{
    MemoryRequirementMap rules;
    ReadMemoryRequirements(proxy, rules);
    unsigned long required = 0;
    unsigned long excluded = 0;
    RaiseTo(required, rules, {"default:require", "osx:require"});
    RaiseTo(excluded, rules, {"default:exclude", "osx:exclude"});
    // The two limits differ at equality: with 2048 present, a required 2048 is met but an excluded
    // 2048 fails. The values are compared as they are, so rules and facts must use the same unit.
    return !(excluded >= facts.physicalMemory || required > facts.physicalMemory);
}

bool DisplayMet(const PayloadProxy::ProxyFileDataStore& proxy, const SystemRequirementFacts& facts)
{
    // This has to come before the comparison below: the excluded sizes start at 0, and 0 >= 0
    // would fail a display of unknown size even for a payload without display rules.
    if (facts.displayWidth == 0 || facts.displayHeight == 0)
        return true;  // nobody at the console: the size is unknown
    DisplayRequirementMap rules;
    ReadDisplayRequirements(proxy, rules);
    unsigned long requiredWidth = 0, requiredHeight = 0, excludedWidth = 0, excludedHeight = 0;
    RaiseTo(requiredWidth, rules, {"default:require:width", "osx:require:width"});
    RaiseTo(requiredHeight, rules, {"default:require:height", "osx:require:height"});
    RaiseTo(excludedWidth, rules, {"default:exclude:width", "osx:exclude:width"});
    RaiseTo(excludedHeight, rules, {"default:exclude:height", "osx:exclude:height"});
    // A display exactly as large as required meets the rule, as for memory.
    return !(excludedWidth >= facts.displayWidth || excludedHeight >= facts.displayHeight ||
             requiredWidth > facts.displayWidth || requiredHeight > facts.displayHeight);
}

bool OSMet(const PayloadProxy::ProxyFileDataStore& proxy, const SystemRequirementFacts& facts)
{
    OSRequirementRules rules;
    ReadOSRequirements(proxy, rules);
    // The required version is a minimum, and an empty one is met by any system. The 64-bit and
    // server demands count only when their value is exactly 1.
    return CompareVersions(rules.requireVersion, facts.osVersion, '.') == 0 &&
           (facts.is64Bit || rules.requireNeed64Bit != 1) && (facts.isServer || rules.requireNeedServer != 1);
}

bool CPUMet(const PayloadProxy::ProxyFileDataStore& proxy, const SystemRequirementFacts& facts)
{
    CPURequirementMap rules;
    ReadCPURequirements(proxy, rules);
    const std::pair<const char*, bool> features[] = {{"MMX", facts.mmx},
                                                     {"NX", facts.nx},
                                                     {"SSE", facts.sse},
                                                     {"SSE2", facts.sse2},
                                                     {"PAE", facts.pae},
                                                     {"AltiVec", facts.altiVec},
                                                     {"ThreeDNOW", facts.threeDNow}};
    for (const auto& [name, present] : features) {
        const std::string feature = name;
        // A feature that is present can only break an exclude rule, and one that is absent only a
        // require rule, so one kind of key is looked up per feature. Without SSE2, for example,
        // "default:require:SSE2" or "osx:require:SSE2" fails the payload. The key's presence
        // decides; its value is not read.
        const char* kind = present ? "exclude:" : "require:";
        if (rules.count("default:" + std::string(kind) + feature) || rules.count("osx:" + std::string(kind) + feature))
            return false;
    }
    return true;
}

}  // namespace

// All four checks run even after one has failed, so that the caller can log each unmet kind
// separately.
PayloadRequirementResult EvaluatePayloadRequirements(const PayloadProxy::ProxyFileDataStore& proxy,
                                                     const SystemRequirementFacts& facts)
{
    PayloadRequirementResult result;
    result.memoryMet = MemoryMet(proxy, facts);
    result.displayMet = DisplayMet(proxy, facts);
    result.osMet = OSMet(proxy, facts);
    result.cpuMet = CPUMet(proxy, facts);
    return result;
}

// Both outputs are optional: logger and unmetCodes may be null. Codes are appended in the order of
// payloadCodes without clearing the list first, so a caller that reuses one keeps its earlier
// entries, and a code given twice can appear twice.
bool CheckSystemRequirements(const PayloadAccessorSource& session, const std::vector<std::string>& payloadCodes,
                             const SystemRequirementFacts& facts, LogAppender* logger,
                             std::vector<std::string>* unmetCodes)
{
    for (const std::string& code : payloadCodes) {
        // A code without an accessor or a proxy has no rules to judge. It is passed over and does
        // not appear among the unmet ones.
        const PayloadAccessorPtr accessor = session.GetPayload(code);
        const ProxyStorePtr proxy = accessor ? accessor->GetProxy() : nullptr;
        if (!proxy)
            continue;
        // Each payload is judged on its own rules only.
        const PayloadRequirementResult result = EvaluatePayloadRequirements(*proxy, facts);
        if (logger) {
            if (!result.memoryMet)
                logger->LogfWithCode(LogLevel::Warn, "DW064", "Memory requirements not met for %s", code.c_str());
            if (!result.displayMet)
                logger->LogfWithCode(LogLevel::Warn, "DW065", "Display requirements not met for %s", code.c_str());
            if (!result.osMet)
                logger->LogfWithCode(LogLevel::Warn, "DW066", "OS requirements not met for %s", code.c_str());
            if (!result.cpuMet)
                logger->LogfWithCode(LogLevel::Warn, "DW067", "CPU requirements not met for %s", code.c_str());
        }
        // One entry per payload however many of its checks failed; the log lines above tell which.
        if (unmetCodes && !result.AllMet())
            unmetCodes->push_back(code);
    }
    return false;
}

// Takes the facts afresh on each call and asks for no list of codes, so the log is the only place
// where unmet payloads show. With no logger, they go unreported.
bool CheckSystemRequirements(const PayloadAccessorSource& session, const std::vector<std::string>& payloadCodes)
{
    Logger* logger = LogFactory::GetLogger(LogFactory::GetInstanceList(), "Velmo Setup Error");
    return CheckSystemRequirements(session, payloadCodes, SystemRequirementFacts::Current(), logger);
}
