// System requirement rules judged against injected machine facts.
#include <gtest/gtest.h>

#include <climits>

#include "compat/SystemFacts.h"
#include "setup/model/SystemRequirements.h"
#include "tests/documents/DocumentsTestSupport.h"

using namespace documents_test;

namespace {

// An Intel Mac of the time: 512 MiB, 1280 x 800, 10.5.8, 32-bit client.
SystemRequirementFacts IntelMachine()
{
    // Facts not set here keep their defaults. The cases below count on a 32-bit client without
    // AltiVec or NX, so a changed default for one of those would flip their results.
    SystemRequirementFacts facts;
    // 512 * 1024 * 1024 bytes. The memory rules sit right around it: 536870912 tests equality,
    // 536870913 is one byte more than the machine has, and 268435456 is half of it.
    facts.physicalMemory = 536870912;
    facts.displayWidth = 1280;
    facts.displayHeight = 800;
    facts.mmx = facts.sse = facts.sse2 = facts.pae = true;
    facts.osVersion = "10.5.8";
    return facts;
}

// An empty rules text still writes the SystemRequirements element, which is a different input from
// Proxy(""), where the element is absent.
ProxyStorePtr WithRequirements(const std::string& rules)
{
    return Proxy("<SystemRequirements>" + rules + "</SystemRequirements>");
}

// The rule comes in as finished XML, so one helper serves both Require and Exclude. "Default" and
// "OSX" rules count on this machine, while "Win32" rules are passed over.
std::string Memory(const std::string& platform, const std::string& rule)
{
    return "<Memory><System><" + platform + ">" + rule + "</" + platform + "></System></Memory>";
}

// The platform element sits directly under Display, without the System level that Memory has.
// Width and Height are both written, so a case that is about one of them must choose a harmless
// number for the other.
std::string Display(const std::string& platform, const std::string& kind, unsigned width, unsigned height)
{
    return "<Display><" + platform + "><" + kind + "><Width>" + std::to_string(width) + "</Width><Height>" +
           std::to_string(height) + "</Height></" + kind + "></" + platform + "></Display>";
}

// Writes a Require rule for the Macintosh platform. The case with an Exclude rule therefore spells
// out its own XML.
std::string OS(const std::string& require)
{
    return "<OS><Macintosh><Require>" + require + "</Require></Macintosh></OS>";
}

// The feature is an empty element: its name carries the whole rule and there is no value to read.
std::string CPU(const std::string& platform, const std::string& kind, const std::string& feature)
{
    return "<CPU><" + platform + "><" + kind + "><" + feature + "/></" + kind + "></" + platform + "></CPU>";
}

}  // namespace

// Three parts are kept and a fourth is dropped. A part is read by its leading digits, so "10b"
// gives 10 and "a" gives 0.
TEST(SystemRequirementsVersions, SplitVersion)
{
    // Marks a part that the text does not have, which keeps "10.5" apart from "10.5.0". It is also
    // the value at which a number too small for an int is held, as the last row shows.
    const int kMissing = INT_MIN;
    const struct {
        const char* text;
        std::array<int, 3> parts;
    } cases[] = {
        {"10.5.8", {10, 5, 8}},
        {"10.5", {10, 5, kMissing}},
        {"10.5.8.1", {10, 5, 8}},
        {"", {kMissing, kMissing, kMissing}},
        {"10", {10, kMissing, kMissing}},
        {"10.5.", {10, 5, kMissing}},
        {"10..5", {10, 0, kMissing}},  // a doubled separator does not split
        {"a.b", {0, 0, kMissing}},
        {"10b.5x", {10, 5, kMissing}},
        // Too large for an int: held at the largest one, not wrapped around.
        {"10.4294967306", {10, INT_MAX, kMissing}},
        {"99999999999999999999999.-99999999999", {INT_MAX, INT_MIN, kMissing}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitVersion(c.text), c.parts) << c.text;
    // The separator is the optional second argument. The rows above leave it out and split at
    // dots.
    EXPECT_EQ(SplitVersion("10-6-1", '-'), (std::array<int, 3>{10, 6, 1}));
}

// A result of -1 means the first version is newer. 0 covers both equal and older, as "9.9.9"
// against "10.0.0" shows, so it must not be read as equality. Parts compare as numbers, which puts
// 10.10 above 10.9. A missing third part on the left gives 0, but one missing on the right gives
// -1.
TEST(SystemRequirementsVersions, CompareVersions)
{
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"10.5", "10.5.8", 0},     {"10.6", "10.5.8", -1},
        {"10.5.9", "10.5.8", -1},  {"10.5.8", "10.5.8", 0},
        {"10.5.8.1", "10.5.8", 0}, {"", "10.5.8", 0},
        {"9.9.9", "10.0.0", 0},    {"10.10", "10.9", -1},
        {"10.5.8", "10.5", -1},    {"10.4294967306", "10.11.2", -1},
    };
    // The last row guards the clamp: 4294967306 is 2^32 + 10, so a wrapped value would read as
    // 10.10, older than 10.11.2, and give 0 instead of -1.
    for (const auto& c : cases)
        EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// A row breaks at most one category, so the other three flags show that a failure does not spill
// over. Limits are inclusive both ways: memory equal to Require passes, memory equal to Exclude
// fails. The display rows fail by one pixel in one direction, such as 1281 x 600 on width while
// 800 covers the height.
TEST(SystemRequirementsEvaluation, RulesAgainstAnIntelMachine)
{
    const struct {
        const char* label;
        std::string rules;
        // The rows fill these four by position and they share one type, so reordering them would
        // compile and silently change what the rows expect.
        bool memory, display, os, cpu;
    } cases[] = {
        {"no rules", "", true, true, true, true},
        {"memory required equal", Memory("Default", "<Require>536870912</Require>"), true, true, true, true},
        {"memory required above", Memory("OSX", "<Require>536870913</Require>"), false, true, true, true},
        {"memory excluded equal", Memory("Default", "<Exclude>536870912</Exclude>"), false, true, true, true},
        {"memory excluded below", Memory("OSX", "<Exclude>268435456</Exclude>"), true, true, true, true},
        {"memory of the other platform", Memory("Win32", "<Require>999999999999</Require>"), true, true, true, true},
        {"display required equal", Display("Default", "Require", 1280, 800), true, true, true, true},
        {"display required wider", Display("OSX", "Require", 1281, 600), true, false, true, true},
        {"display required taller", Display("Default", "Require", 1024, 801), true, false, true, true},
        {"display excluded equal", Display("OSX", "Exclude", 1280, 0), true, false, true, true},
        {"display excluded smaller", Display("OSX", "Exclude", 1024, 768), true, true, true, true},
        {"display of the other platform", Display("Win32", "Require", 4000, 4000), true, true, true, true},
        {"os older required", OS("<Version>10.5</Version>"), true, true, true, true},
        {"os newer required", OS("<Version>10.6</Version>"), true, true, false, true},
        {"os newer bugfix required", OS("<Version>10.5.9</Version>"), true, true, false, true},
        {"os 64-bit required", OS("<Need64Bit>1</Need64Bit>"), true, true, false, true},
        {"os 64-bit 2 is not 1", OS("<Need64Bit>2</Need64Bit>"), true, true, true, true},
        {"os server required", OS("<NeedServer>1</NeedServer>"), true, true, false, true},
        {"os exclude has no effect",
         "<OS><Macintosh><Exclude><Version>10.5</Version><Only64Bit>1</Only64Bit></Exclude>"
         "</Macintosh></OS>",
         true, true, true, true},
        {"cpu AltiVec required", CPU("Default", "Require", "AltiVec"), true, true, true, false},
        {"cpu SSE2 excluded", CPU("OSX", "Exclude", "SSE2"), true, true, true, false},
        {"cpu NX required", CPU("Default", "Require", "NX"), true, true, true, false},
        {"cpu SSE required", CPU("OSX", "Require", "SSE"), true, true, true, true},
        {"cpu ThreeDNOW excluded", CPU("Default", "Exclude", "ThreeDNOW"), true, true, true, true},
        {"cpu unknown feature", CPU("Default", "Require", "AVX512"), true, true, true, true},
        {"cpu other platform", CPU("Win32", "Require", "AltiVec"), true, true, true, true},
    };
    const SystemRequirementFacts machine = IntelMachine();
    for (const auto& c : cases) {
        auto proxy = WithRequirements(c.rules);
        const PayloadRequirementResult result = EvaluatePayloadRequirements(*proxy, machine);
        EXPECT_EQ(result.memoryMet, c.memory) << c.label;
        EXPECT_EQ(result.displayMet, c.display) << c.label;
        EXPECT_EQ(result.osMet, c.os) << c.label;
        EXPECT_EQ(result.cpuMet, c.cpu) << c.label;
        // Derived from the row's four flags, so a category left out of AllMet shows up in the row
        // that breaks just that one.
        EXPECT_EQ(result.AllMet(), c.memory && c.display && c.os && c.cpu) << c.label;
    }
}

// One set of rules is judged again and again while the facts change step by step. Later checks
// build on the facts set earlier, so the order of the steps matters.
TEST(SystemRequirementsEvaluation, MachineSpecificFacts)
{
    SystemRequirementFacts machine = IntelMachine();
    auto proxy = WithRequirements(Display("OSX", "Require", 1024, 768) +
                                  OS("<Need64Bit>1</Need64Bit><NeedServer>1</NeedServer>") +
                                  CPU("Default", "Require", "AltiVec"));
    // Nobody at the console: no display rule is tested.
    machine.displayWidth = machine.displayHeight = 0;
    EXPECT_TRUE(EvaluatePayloadRequirements(*proxy, machine).displayMet);
    // One unknown dimension is enough to skip the display rule: a width of 1000 is under the
    // required 1024 and the rule still counts as met.
    machine.displayWidth = 1000;
    machine.displayHeight = 0;
    EXPECT_TRUE(EvaluatePayloadRequirements(*proxy, machine).displayMet);
    // Both dimensions are known now, so 1000 x 700 is held against 1024 x 768 and fails.
    machine.displayHeight = 700;
    EXPECT_FALSE(EvaluatePayloadRequirements(*proxy, machine).displayMet);

    // The payload asks for 64-bit and server together. Meeting the first alone is not enough; the
    // rule passes once isServer is set as well.
    machine.is64Bit = true;
    EXPECT_FALSE(EvaluatePayloadRequirements(*proxy, machine).osMet);
    machine.isServer = true;
    EXPECT_TRUE(EvaluatePayloadRequirements(*proxy, machine).osMet);

    machine.altiVec = true;
    EXPECT_TRUE(EvaluatePayloadRequirements(*proxy, machine).cpuMet);
}

// The Default rule of 100 bytes would pass by itself. The OSX rule, one byte over the machine's
// memory, has to decide.
TEST(SystemRequirementsEvaluation, LargestRuleOfBothPlatformsCounts)
{
    auto proxy = WithRequirements(
        "<Memory><System><Default><Require>100</Require></Default>"
        "<OSX><Require>536870913</Require></OSX></System></Memory>");
    EXPECT_FALSE(EvaluatePayloadRequirements(*proxy, IntelMachine()).memoryMet);
    // The roles are swapped here: Default holds the larger width, 1300 against 1280, so the
    // platform-specific rule does not simply replace the default one. The two rules also stand in
    // separate Display elements, not in a shared one.
    proxy = WithRequirements(Display("Default", "Require", 1300, 10) + Display("OSX", "Require", 10, 10));
    EXPECT_FALSE(EvaluatePayloadRequirements(*proxy, IntelMachine()).displayMet);
}

// The check returns false here and also in the next test, where every rule is met. The outcome
// therefore has to be read from the unmet list and the log, not from the return value.
TEST(SystemRequirementsCheck, EachPayloadJudgedOnItsOwnRules)
{
    FakeSession session;
    // Fails twice, on memory (1 GiB against 512 MiB) and on display. That gives two log lines but
    // a single entry in the unmet list.
    session.Add("{BIG}", WithRequirements(Memory("Default", "<Require>1073741824</Require>") +
                                          Display("OSX", "Require", 1920, 1200)));
    // Has no SystemRequirements element. Like {UNKNOWN}, which is never added to the session, it
    // must leave no trace in the list or the log.
    session.Add("{PLAIN}", Proxy(""));
    session.Add("{OLDOS}", WithRequirements(OS("<Version>10.6</Version>") + CPU("OSX", "Require", "AltiVec")));
    RecordingLog log;
    std::vector<std::string> unmet;
    EXPECT_FALSE(
        CheckSystemRequirements(session, {"{BIG}", "{PLAIN}", "{UNKNOWN}", "{OLDOS}"}, IntelMachine(), &log, &unmet));
    EXPECT_EQ(unmet, (std::vector<std::string>{"{BIG}", "{OLDOS}"}));
    // Compared in order: payloads as they were passed in, and within a payload memory, display,
    // OS, then CPU.
    const std::vector<std::pair<int, std::string>> expected = {
        {3, "DW064: Memory requirements not met for {BIG}"},
        {3, "DW065: Display requirements not met for {BIG}"},
        {3, "DW066: OS requirements not met for {OLDOS}"},
        {3, "DW067: CPU requirements not met for {OLDOS}"},
    };
    EXPECT_EQ(log.entries, expected);
}

TEST(SystemRequirementsCheck, NothingLoggedWhenEveryRuleIsMet)
{
    FakeSession session;
    session.Add("{A}", WithRequirements(Memory("OSX", "<Require>1024</Require>") + OS("<Version>10.4.11</Version>") +
                                        CPU("OSX", "Require", "SSE2")));
    RecordingLog log;
    // The unmet list is left out, so callers that want just the log may omit it.
    EXPECT_FALSE(CheckSystemRequirements(session, {"{A}"}, IntelMachine(), &log));
    EXPECT_TRUE(log.entries.empty());
    // With no payloads to judge, a null log is accepted.
    EXPECT_FALSE(CheckSystemRequirements(session, {}, IntelMachine(), nullptr));
}

// Reads the real machine, so no fixed numbers can be expected. The facts are compared with what
// the compat layer reports, and the version check is skipped when that lookup fails.
TEST(SystemRequirementsFacts, CurrentMachineVersionIsTheSystemVersion)
{
    unsigned major = 0, minor = 0, bugfix = 0;
    const SystemRequirementFacts facts = SystemRequirementFacts::Current();
    if (compat::ProductVersionNumbers(major, minor, bugfix)) {
        EXPECT_EQ(facts.osVersion, std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(bugfix));
    }
    EXPECT_GT(facts.physicalMemory, 0u);
    EXPECT_EQ(facts.is64Bit, compat::Is64BitMachine());
}
