// Third-party payload proxies: the family mark, package name and kind, the
// installer's arguments and success ranges per action, the capabilities,
// the metadata properties, and the Upgrades/Conflicts code lists.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "setup/model/ThirdPartyProxy.h"
#include "tests/documents/DocumentsTestSupport.h"

using namespace documents_test;
using Ranges = std::vector<std::pair<int, int>>;
using Texts = std::vector<std::string>;

namespace {

// Keeps the order of the families, which the first-family rule depends on. An empty list still
// writes a Satisfies element without entries, so it can be told from a body that lacks the
// element.
std::string Satisfies(const std::vector<std::string>& families)
{
    std::string text = "<Satisfies>";
    for (const std::string& family : families)
        text += "<ProductInfo><Family>" + family + "</Family><ProductName>P</ProductName></ProductInfo>";
    return text + "</Satisfies>";
}

}  // namespace

// Two answers are checked: the return value says whether a first family was found, the flag
// whether it is exactly "NonVelmoPayload". "Suite" in first place gives true with a false flag,
// even when the mark follows it. The comparison respects case.
TEST(ThirdPartyProxy, OnlyTheFirstSatisfiesFamilyMarksAThirdPartyPayload)
{
    const struct {
        std::string body;
        bool result;
        bool thirdParty;
    } cases[] = {
        {Satisfies({"NonVelmoPayload"}), true, true},
        {Satisfies({"NonVelmoPayload", "Suite"}), true, true},
        {Satisfies({"Suite", "NonVelmoPayload"}), true, false},
        {Satisfies({"nonvelmopayload"}), true, false},
        {Satisfies({}), false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of what is expected, so a call that leaves the flag untouched
        // fails the row.
        bool thirdParty = !c.thirdParty;
        EXPECT_EQ(CheckNonVelmoPayload(Proxy(c.body), thirdParty), c.result) << c.body;
        EXPECT_EQ(thirdParty, c.thirdParty) << c.body;
    }
    // A null proxy is accepted: the call returns false and also clears the flag, which starts as
    // true to prove it.
    bool thirdParty = true;
    EXPECT_FALSE(CheckNonVelmoPayload(nullptr, thirdParty));
    EXPECT_FALSE(thirdParty);
}

TEST(ThirdPartyProxy, NameAndTypeAreTrueOnlyWhenPresent)
{
    auto proxy = Proxy(
        "<ThirdPartyComponent><Metadata><Name>Flash Tool</Name><Type>applePackage</Type>"
        "</Metadata></ThirdPartyComponent>");
    PayloadProxy::ThirdPartyComponent component = proxy->GetThirdPartyComponent();
    std::string name, type;
    EXPECT_TRUE(GetThirdPartyName(component, name));
    EXPECT_TRUE(GetThirdPartyType(component, type));
    EXPECT_EQ(name, "Flash Tool");
    EXPECT_EQ(type, "applePackage");

    // Covers two kinds of absence: Name is there but empty, Type is missing altogether. Both must
    // return false.
    auto bare = Proxy("<ThirdPartyComponent><Metadata><Name></Name></Metadata></ThirdPartyComponent>");
    PayloadProxy::ThirdPartyComponent empty = bare->GetThirdPartyComponent();
    // Old text in the outputs shows that a failed lookup clears them instead of leaving the
    // previous payload's values behind.
    name = "stale";
    type = "stale";
    EXPECT_FALSE(GetThirdPartyName(empty, name));
    EXPECT_FALSE(GetThirdPartyType(empty, type));
    EXPECT_EQ(name, "");
    EXPECT_EQ(type, "");
}

// A range becomes a pair of lower and upper bound, so a single code such as 3010 is written with
// the same number twice. Negative bounds are kept. Action numbers outside the three known ones,
// here 3 and -1, are not an error: they return true with an empty list.
TEST(ThirdPartyProxy, SuccessRangesPerAction)
{
    auto proxy = Proxy(
        "<ThirdPartyComponent><SuccessCodes>"
        "<Install><Range lowerBound=\"0\" upperBound=\"0\"/><Range lowerBound=\"3010\" "
        "upperBound=\"3010\"/></Install>"
        "<Uninstall><Range lowerBound=\"-2\" upperBound=\"7\"/></Uninstall>"
        "</SuccessCodes></ThirdPartyComponent>");
    PayloadProxy::ThirdPartyComponent component = proxy->GetThirdPartyComponent();
    const struct {
        int action;
        Ranges ranges;
    } cases[] = {
        {kThirdPartyInstall, {{0, 0}, {3010, 3010}}},
        {kThirdPartyRepair, {}},  // no Repair element: nothing listed, every code accepted
        {kThirdPartyUninstall, {{-2, 7}}},
        {3, {}},
        {-1, {}},
    };
    for (const auto& c : cases) {
        // The seeded pair must disappear, because the call replaces the list and does not append
        // to it.
        Ranges ranges{{99, 99}};
        EXPECT_TRUE(GetThirdPartySuccessRanges(component, c.action, ranges)) << c.action;
        EXPECT_EQ(ranges, c.ranges) << c.action;
    }
}

// The bad ranges are, in turn: lower above upper, no lower bound, no upper bound, text after the
// number, and a number too large for an int. The valid 0 to 0 range before them must be dropped
// too. The false return matters, since an action without ranges also gives an empty list but
// returns true.
TEST(ThirdPartyProxy, ABadRangeEmptiesTheWholeList)
{
    for (const char* bad :
         {"<Range lowerBound=\"5\" upperBound=\"2\"/>", "<Range upperBound=\"2\"/>", "<Range lowerBound=\"1\"/>",
          "<Range lowerBound=\"1x\" upperBound=\"2\"/>", "<Range lowerBound=\"0\" upperBound=\"99999999999\"/>"}) {
        auto proxy = Proxy(std::string("<ThirdPartyComponent><SuccessCodes><Install>"
                                       "<Range lowerBound=\"0\" upperBound=\"0\"/>") +
                           bad + "</Install></SuccessCodes></ThirdPartyComponent>");
        PayloadProxy::ThirdPartyComponent component = proxy->GetThirdPartyComponent();
        Ranges ranges;
        EXPECT_FALSE(GetThirdPartySuccessRanges(component, kThirdPartyInstall, ranges)) << bad;
        EXPECT_TRUE(ranges.empty()) << bad;
    }
}

// The result is a flat list in which a name is followed by its value, so its length is even.
// Tracing Install: "-x" and "1" are taken, the nameless "2" is skipped, "-y" gets an empty value,
// the second "-x" is kept with "3", and the Other element is ignored.
TEST(ThirdPartyProxy, ArgumentsKeepOrderAndRepeatsAndSkipNamelessItems)
{
    auto proxy = Proxy(
        "<ThirdPartyComponent><Arguments prefix=\"--\" delimiter=\"=\">"
        "<Install><Argument name=\"-x\">1</Argument><Argument>2</Argument>"
        "<Argument name=\"-y\"/><Argument name=\"-x\">3</Argument><Other name=\"-z\">4</Other>"
        "</Install>"
        "<Uninstall><Argument name=\"quiet\"/></Uninstall>"
        "</Arguments></ThirdPartyComponent>");
    PayloadProxy::ThirdPartyComponent component = proxy->GetThirdPartyComponent();
    const struct {
        int action;
        Texts arguments;
    } cases[] = {
        {kThirdPartyInstall, {"-x", "1", "-y", "", "-x", "3"}},
        {kThirdPartyRepair, {}},
        {kThirdPartyUninstall, {"quiet", ""}},
        {7, {}},
    };
    // Prefix and delimiter belong to the Arguments element, so they come back for an action
    // without arguments and even for the unknown action 7. They are handed over separately; the
    // names in the list do not carry the prefix.
    for (const auto& c : cases) {
        std::string prefix, delimiter;
        Texts arguments{"stale"};
        EXPECT_TRUE(GetThirdPartyArguments(component, c.action, prefix, delimiter, arguments));
        EXPECT_EQ(prefix, "--");
        EXPECT_EQ(delimiter, "=");
        EXPECT_EQ(arguments, c.arguments) << c.action;
    }

    // Absent attributes give empty texts (no blank default).
    auto bare = Proxy("<ThirdPartyComponent><Arguments><Install/></Arguments></ThirdPartyComponent>");
    PayloadProxy::ThirdPartyComponent plain = bare->GetThirdPartyComponent();
    // Seeded with other text so that an absent attribute is seen to overwrite the output with an
    // empty one.
    std::string prefix = "x", delimiter = "y";
    Texts arguments;
    EXPECT_TRUE(GetThirdPartyArguments(plain, kThirdPartyInstall, prefix, delimiter, arguments));
    EXPECT_EQ(prefix, "");
    EXPECT_EQ(delimiter, "");
    EXPECT_TRUE(arguments.empty());
}

// Texts are keyed by language. When a language appears twice the first text wins, so en_US stays
// "Repair it" and "second" is dropped.
TEST(ThirdPartyProxy, CapabilitiesTextsAndFlags)
{
    auto proxy = Proxy(
        "<ThirdPartyComponent><Capabilities>"
        "<Repair isRepairable=\"1\"><Value lang=\"en_US\">Repair it</Value>"
        "<Value lang=\"de_DE\">Reparieren</Value><Value lang=\"en_US\">second</Value></Repair>"
        "<Uninstall isUninstallable=\"true\"><Value lang=\"en_US\">Remove</Value></Uninstall>"
        "</Capabilities></ThirdPartyComponent>");
    PayloadProxy::ThirdPartyComponent component = proxy->GetThirdPartyComponent();
    PayloadProxy::ThirdPartyCapabilities capabilities(component);

    // The wrappers are built in a chain: component, then capabilities, then the part for one
    // action.
    PayloadProxy::ThirdPartyCapabilitiesRepair repair(capabilities);
    EXPECT_TRUE(repair.IsRepairable());
    std::map<std::string, std::string> texts;
    repair.GetTexts().GetMap(texts);
    EXPECT_EQ(texts, (std::map<std::string, std::string>{{"de_DE", "Reparieren"}, {"en_US", "Repair it"}}));

    // Only the number 1 counts.
    PayloadProxy::ThirdPartyCapabilitiesUninstall uninstall(capabilities);
    EXPECT_FALSE(uninstall.IsUninstallable());
    // Reuses the filled map on purpose. The de_DE entry from Repair must be gone afterwards, so
    // GetMap replaces the content; the Install part, which is absent here, then empties it.
    uninstall.GetTexts().GetMap(texts);
    EXPECT_EQ(texts, (std::map<std::string, std::string>{{"en_US", "Remove"}}));

    PayloadProxy::ThirdPartyCapabilitiesInstall install(capabilities);
    install.GetTexts().GetMap(texts);
    EXPECT_TRUE(texts.empty());

    // Without a ThirdPartyComponent element the whole chain can still be built, and its flags
    // answer false.
    auto bare = Proxy("");
    PayloadProxy::ThirdPartyComponent none = bare->GetThirdPartyComponent();
    PayloadProxy::ThirdPartyCapabilities noCapabilities(none);
    EXPECT_FALSE(PayloadProxy::ThirdPartyCapabilitiesRepair(noCapabilities).IsRepairable());
    EXPECT_FALSE(PayloadProxy::ThirdPartyCapabilitiesUninstall(noCapabilities).IsUninstallable());
}

// Values come back as written. The bracketed [Applications] part is not turned into a folder at
// this level.
TEST(ThirdPartyProxy, MetadataProperties)
{
    auto proxy = Proxy(
        "<ThirdPartyComponent><Metadata><Properties>"
        "<Property name=\"UninstallerType\">application</Property>"
        "<Property name=\"path\">[Applications]/Tool/Uninstall.app</Property>"
        "</Properties></Metadata></ThirdPartyComponent>");
    PayloadProxy::ThirdPartyComponent component = proxy->GetThirdPartyComponent();
    PayloadProxy::ThirdPartyMetadata metadata = component.Metadata();
    std::map<std::string, std::string> properties;
    metadata.GetProperties().GetMap(properties);
    EXPECT_EQ(properties, (std::map<std::string, std::string>{{"UninstallerType", "application"},
                                                              {"path", "[Applications]/Tool/Uninstall.app"}}));
}

// The repeated {A} collapses in the set, and elements other than VelmoCode, such as the one
// holding {D}, are ignored.
TEST(ThirdPartyProxy, UpgradesAndConflictsCollectDistinctCodes)
{
    auto proxy = Proxy(
        "<Upgrades><VelmoCode>{A}</VelmoCode><VelmoCode>{B}</VelmoCode><VelmoCode>{A}</VelmoCode>"
        "</Upgrades><Conflicts><VelmoCode>{C}</VelmoCode><Other>{D}</Other></Conflicts>");
    // The entry already in conflicts must survive: CollectListValues adds to the set it is given,
    // unlike GetMap, which starts afresh.
    std::set<std::string> upgrades, conflicts{"{kept}"};
    EXPECT_TRUE(CollectListValues(ProxyUpgradesList(*proxy), upgrades));
    EXPECT_TRUE(CollectListValues(ProxyConflictsList(*proxy), conflicts));
    EXPECT_EQ(upgrades, (std::set<std::string>{"{A}", "{B}"}));
    EXPECT_EQ(conflicts, (std::set<std::string>{"{C}", "{kept}"}));

    auto bare = Proxy("");
    std::set<std::string> none;
    // The return value for an absent list is left open here; the test holds just that nothing is
    // added.
    CollectListValues(ProxyUpgradesList(*bare), none);
    CollectListValues(ProxyConflictsList(*bare), none);
    EXPECT_TRUE(none.empty());
}
