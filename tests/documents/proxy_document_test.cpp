// The payload proxy document: identity, relationships, requirement rules,
// conflicting processes, install directory, add/remove texts and the
// third-party recognition elements.
#include <gtest/gtest.h>

#include <stdexcept>

#include "setup/model/PayloadProxy.h"
#include "setup/model/PayloadProxyRequirements.h"
#include "tests/documents/DocumentsTestSupport.h"

using namespace documents_test;
using PayloadProxy::ProxyFileDataStore;

namespace {

// The families of the dependency list, in order.
std::vector<std::string> DependencyFamilies(const ProxyFileDataStore& store)
{
    // Copies the family texts in list order, so that a test can tell from them which container the
    // list was read from.
    std::vector<PayloadProxy::DependencyInfoData> items;
    GetDependencyList(store).GetItems(items);
    std::vector<std::string> families;
    for (auto& item : items)
        families.push_back(item.Family().GetText());
    return families;
}

// Holds both kinds of container with different family names. The names that come back therefore
// show which one was chosen.
const char* const kBothDependencyKinds =
    "<Requires><ProductInfo><Family>OldStyle</Family></ProductInfo></Requires>"
    "<Dependencies><ProductInfo><Family>NewStyle</Family></ProductInfo>"
    "<ProductInfo><Family>NewStyle2</Family></ProductInfo></Dependencies>";

}  // namespace

// Versions from 1 up to below 2 read Requires, versions from 2 on read Dependencies. "10.0" proves
// that the version is compared as a number, since as text it would sort before "2.0" and pick the
// old container.
TEST(ProxyDependencies, FormatVersionSelectsTheContainer)
{
    const struct {
        const char* version;
        std::vector<std::string> families;
    } cases[] = {
        {"1.0", {"OldStyle"}},
        {"1.5", {"OldStyle"}},
        {"1", {"OldStyle"}},
        {"2.0", {"NewStyle", "NewStyle2"}},
        {"2", {"NewStyle", "NewStyle2"}},
        {"10.0", {"NewStyle", "NewStyle2"}},
    };
    for (const auto& c : cases) {
        auto proxy = Proxy(kBothDependencyKinds, c.version);
        EXPECT_EQ(DependencyFamilies(*proxy), c.families) << c.version;
    }
}

// A version that is missing, empty or below 1 is an error even though both containers are present.
// There is no fallback to either of them.
TEST(ProxyDependencies, MissingOrLowFormatVersionThrows)
{
    for (const char* root : {"<PayloadInfo>", "<PayloadInfo version=\"\">", "<PayloadInfo version=\"0.9\">",
                             "<PayloadInfo version=\"-1\">"}) {
        auto proxy = LoadProxy(std::string(root) + kBothDependencyKinds + "</PayloadInfo>");
        // Written as try and catch because the message is compared too, which EXPECT_THROW alone
        // does not do.
        try {
            GetDependencyList(*proxy);
            ADD_FAILURE() << root << " did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid dependency specification in proxy file");
        }
    }
    // A store that never loaded a document has no version either, so it throws in the same way
    // instead of giving an empty list.
    ProxyFileDataStore unloaded;
    EXPECT_THROW(GetDependencyList(unloaded), std::runtime_error);
}

// Family and ProductName are child elements read with GetText, while minVersion, visible and type
// are attributes read with GetValue. All come back as the plain text of the document, so visible
// is "1" and not a bool.
TEST(ProxyDependencies, ItemFieldsAndAttributes)
{
    auto proxy = Proxy(
        "<Dependencies><ProductInfo minVersion=\"1.2.3\" visible=\"1\" type=\"Requires\">"
        "<Family>Suite</Family><ProductName>Viewer</ProductName></ProductInfo></Dependencies>");
    std::vector<PayloadProxy::DependencyInfoData> items;
    GetDependencyList(*proxy).GetItems(items);
    ASSERT_EQ(items.size(), 1u);
    std::string minVersion, visible, type;
    items[0].MinVersion().GetValue(minVersion);
    items[0].Visible().GetValue(visible);
    items[0].Type().GetValue(type);
    EXPECT_EQ(items[0].Family().GetText(), "Suite");
    EXPECT_EQ(items[0].ProductName().GetText(), "Viewer");
    EXPECT_EQ(minVersion, "1.2.3");
    EXPECT_EQ(visible, "1");
    EXPECT_EQ(type, "Requires");
}

// Satisfies may hold several products, but only the first is reported. The values of the second
// must not overwrite F1, P1 and 1.0.
TEST(ProxyIdentity, SatisfiesReportsOnlyTheFirstProduct)
{
    auto proxy = Proxy(
        "<Satisfies><ProductInfo><Family>F1</Family><ProductName>P1</ProductName>"
        "<ProductVersion>1.0</ProductVersion></ProductInfo>"
        "<ProductInfo><Family>F2</Family><ProductName>P2</ProductName>"
        "<ProductVersion>2.0</ProductVersion></ProductInfo></Satisfies>");
    std::string family, name, version;
    ASSERT_TRUE(GetSatisfiesProductInfo(Accessor(proxy), family, name, version));
    EXPECT_EQ(family, "F1");
    EXPECT_EQ(name, "P1");
    EXPECT_EQ(version, "1.0");

    // A failed call must leave the outputs alone, both for a proxy without Satisfies and for a
    // null accessor. Joining the three strings checks them all in one comparison.
    family = name = version = "kept";
    EXPECT_FALSE(GetSatisfiesProductInfo(Accessor(Proxy("")), family, name, version));
    EXPECT_FALSE(GetSatisfiesProductInfo(nullptr, family, name, version));
    EXPECT_EQ(family + name + version, "keptkeptkept");
}

TEST(ProxyIdentity, ExtendsWithAndWithoutParentProduct)
{
    // Starts as true to show that the call sets it to false when there is no parent product.
    bool hasParent = true;
    std::string family, name, minVersion, type = "kept", code;
    EXPECT_FALSE(GetExtendsProductInfo(Accessor(Proxy("<Extends type=\"langPack\"/>")), hasParent, family, name,
                                       minVersion, type, code));
    EXPECT_FALSE(hasParent);
    // The type attribute is there with "langPack", yet the output keeps its old text. Without a
    // ParentProductInfo the call stores none of the attributes it could read.
    EXPECT_EQ(type, "kept");

    // The second ParentProductInfo must be ignored. If it were read as well, minVersion would end
    // as "9" and the family as "Other".
    auto proxy = Proxy(
        "<Extends type=\"patch\">"
        "<ParentProductInfo minVersion=\"3.1\"><Family>Suite</Family>"
        "<ProductName>Editor</ProductName><VelmoCode>{PARENT}</VelmoCode></ParentProductInfo>"
        "<ParentProductInfo minVersion=\"9\"><Family>Other</Family></ParentProductInfo>"
        "</Extends>");
    ASSERT_TRUE(GetExtendsProductInfo(Accessor(proxy), hasParent, family, name, minVersion, type, code));
    EXPECT_TRUE(hasParent);
    EXPECT_EQ(family, "Suite");
    EXPECT_EQ(name, "Editor");
    EXPECT_EQ(minVersion, "3.1");
    EXPECT_EQ(type, "patch");
    EXPECT_EQ(code, "{PARENT}");
}

// The identity properties are found by name, so neither their position nor other properties around
// them may change the result.
TEST(ProxyIdentity, PayloadProductInfoLooksTheKeysUp)
{
    const std::string identity =
        "<Property name=\"VelmoCode\">{CODE}</Property>"
        "<Property name=\"ProductName\">Viewer</Property>"
        "<Property name=\"ProductVersion\">5.0</Property>";
    // Other properties sort before, between and after the identity keys, as in
    // real proxies.
    const std::string others =
        "<Property name=\"AMTConfigPath\">x</Property>"
        "<Property name=\"ProcessorFamily\">x64</Property>"
        "<Property name=\"payloadType\">core</Property>";
    // The creation date sits in BuildInfo, apart from the installer properties, and comes back as
    // the fourth output.
    const std::string created =
        "<BuildInfo><Property name=\"Created\">2009-01-01</Property>"
        "</BuildInfo>";
    // The two failing cases each lack one of the required values: Created in the first,
    // ProductVersion in the second. The other values being present does not make up for it.
    const struct {
        const char* label;
        std::string body;
        bool expected;
    } cases[] = {
        {"exactly the identity keys", created + "<InstallerProperties>" + identity + "</InstallerProperties>", true},
        {"with other properties", created + "<InstallerProperties>" + others + identity + "</InstallerProperties>",
         true},
        {"no Created",
         "<BuildInfo><Property name=\"TargetName\">T</Property></BuildInfo>"
         "<InstallerProperties>" +
             identity + "</InstallerProperties>",
         false},
        {"no ProductVersion",
         created + "<InstallerProperties>"
                   "<Property name=\"VelmoCode\">{CODE}</Property>"
                   "<Property name=\"ProductName\">Viewer</Property>"
                   "</InstallerProperties>",
         false},
    };
    for (const auto& c : cases) {
        std::string code, name, version, stamp;
        EXPECT_EQ(GetPayloadProductInfo(Accessor(Proxy(c.body)), code, name, version, stamp), c.expected) << c.label;
        // The outputs are compared only after a success. What they hold after a failure is left
        // open here.
        if (c.expected) {
            EXPECT_EQ(code, "{CODE}");
            EXPECT_EQ(name, "Viewer");
            EXPECT_EQ(version, "5.0");
            EXPECT_EQ(stamp, "2009-01-01");
        }
    }
    std::string a, b, c, d;
    EXPECT_FALSE(GetPayloadProductInfo(nullptr, a, b, c, d));
}

TEST(ProxyIdentity, LanguageIndependentFlag)
{
    // The attribute is read as a number, and any value other than 0 sets the flag, so "7" counts.
    // The word "true" is not a number and leaves the flag as it was.
    const struct {
        const char* attribute;
        bool initial;
        bool expected;
    } cases[] = {
        {"languageIndependent=\"1\"", false, true},
        {"languageIndependent=\"7\"", false, true},
        {"languageIndependent=\"true\"", false, false},
        {"languageIndependent=\"0\"", false, false},
        {"", false, false},
        {"languageIndependent=\"0\"", true, true},  // never cleared
    };
    for (const auto& c : cases) {
        auto proxy = Proxy(std::string("<Languages ") + c.attribute + "><Language>en_US</Language></Languages>");
        bool flag = c.initial;
        // The call returns true in every case, even when the attribute is absent. The answer is in
        // the flag, not in the result.
        EXPECT_TRUE(ReadLanguageIndependent(*proxy, flag));
        EXPECT_EQ(flag, c.expected) << c.attribute;
    }
}

// Reads one sample of each simple element, so a wrong element or attribute name in an accessor
// shows up as an empty text or a list of the wrong length.
TEST(ProxyIdentity, SimpleElementsOfTheRoot)
{
    auto proxy = Proxy(
        "<BuildInfo><Property name=\"TargetName\">Viewer5</Property></BuildInfo>"
        "<Languages><Language>en_US</Language><Language>de_DE</Language></Languages>"
        "<ProtectedContent compression=\"1\"/>"
        "<ValidationResults>ok</ValidationResults>"
        "<InstallDestinationMetadata><Destination><Root>[INSTALLDIR]</Root>"
        "<TotalSize>1024</TotalSize><MaxPathComponent>88</MaxPathComponent></Destination>"
        "</InstallDestinationMetadata>"
        "<UIParent><UIParentProductInfo><Family>Suite</Family><ProductName>Shell</ProductName>"
        "</UIParentProductInfo></UIParent>");
    // Properties come back as a map from the name attribute to the text, so the order in the
    // document does not matter.
    std::map<std::string, std::string> build;
    proxy->GetBuildInfo().GetMap(build);
    EXPECT_EQ(build["TargetName"], "Viewer5");

    std::vector<std::string> languages;
    proxy->GetLanguageList().GetValues(languages);
    EXPECT_EQ(languages, (std::vector<std::string>{"en_US", "de_DE"}));

    std::string compression;
    proxy->GetCompressionInfo().Compression().GetValue(compression);
    EXPECT_EQ(compression, "1");
    EXPECT_EQ(proxy->GetValidationResults().GetText(), "ok");

    std::vector<PayloadProxy::InstallDestinationMetadata> destinations;
    proxy->GetDestinationList().GetItems(destinations);
    // Stops the test here when the list is empty, because the next lines use its first item.
    ASSERT_EQ(destinations.size(), 1u);
    EXPECT_EQ(destinations[0].Root().GetText(), "[INSTALLDIR]");
    EXPECT_EQ(destinations[0].TotalSize().GetText(), "1024");
    EXPECT_EQ(destinations[0].MaxPathComponent().GetText(), "88");

    std::vector<PayloadProxy::UIParentInfoData> parents;
    proxy->GetUIParentList().GetItems(parents);
    ASSERT_EQ(parents.size(), 1u);
    EXPECT_EQ(parents[0].ProductName().GetText(), "Shell");

    // The version is an attribute of the root. The value "2.0" comes from the default argument of
    // the Proxy helper, not from the text above.
    std::string version;
    proxy->GetVersion().GetValue(version);
    EXPECT_EQ(version, "2.0");
}

// Reading from a store without a document must work like reading empty elements and must not
// crash. What was in an output map beforehand is removed.
TEST(ProxyIdentity, StoreWithoutDocumentReadsEmpty)
{
    ProxyFileDataStore store;
    std::map<std::string, std::string> map{{"stale", "x"}};
    store.GetInstallerProperties().GetMap(map);
    EXPECT_TRUE(map.empty());
    ConflictingProcessMap processes;
    // An absent process list is a success with no entries, while absent memory rules a few lines
    // down count as a failure. Callers cannot treat the two results alike.
    EXPECT_TRUE(ReadConflictingProcesses(store, "OSX", processes));
    EXPECT_TRUE(processes.empty());
    MemoryRequirementMap memory;
    EXPECT_FALSE(ReadMemoryRequirements(store, memory));
    // The root element is never closed, so the text is not well formed and the load has to fail.
    EXPECT_FALSE(store.LoadFromString("<PayloadInfo>"));
}

// ---------------------------------------------------------------------------
// Requirement rules

TEST(ProxyRequirements, MemoryFirstItemPerPlatform)
{
    // Only the first item of a platform counts, so the second Default with 999 is skipped. "12abc"
    // is not a number as a whole and gives 0, not 12.
    auto proxy = Proxy(
        "<SystemRequirements><Memory><System>"
        "<Default><Require>536870912</Require><Exclude>1024</Exclude></Default>"
        "<Default><Require>999</Require></Default>"
        "<OSX><Require>12abc</Require></OSX>"
        "</System></Memory></SystemRequirements>");
    MemoryRequirementMap rules{{"stale", 1}};
    ASSERT_TRUE(ReadMemoryRequirements(*proxy, rules));
    // Keys are the platform in lower case followed by the rule. OSX has no Exclude element, but
    // its key is still there with 0, and there is no win32 key because that platform does not
    // appear at all.
    EXPECT_EQ(rules,
              (MemoryRequirementMap{
                  {"default:require", 536870912}, {"default:exclude", 1024}, {"osx:require", 0}, {"osx:exclude", 0}}));
    // The call fails without a Memory element and empties the map all the same, so no rules of an
    // earlier proxy remain.
    EXPECT_FALSE(ReadMemoryRequirements(*Proxy("<SystemRequirements/>"), rules));
    EXPECT_TRUE(rules.empty());
}

// A Require with only a width still gets a height entry, with 0. Where the whole Exclude is
// missing, as for Win32, no exclude keys are made, which differs from the memory rules.
TEST(ProxyRequirements, DisplayWidthWithoutHeight)
{
    auto proxy = Proxy(
        "<SystemRequirements><Display>"
        "<OSX><Require><Width>1024</Width></Require><Exclude><Width>640</Width>"
        "<Height>480</Height></Exclude></OSX>"
        "<Win32><Require><Width>1</Width><Height>2</Height></Require></Win32>"
        "</Display></SystemRequirements>");
    DisplayRequirementMap rules;
    ASSERT_TRUE(ReadDisplayRequirements(*proxy, rules));
    EXPECT_EQ(rules, (DisplayRequirementMap{{"osx:require:width", 1024},
                                            {"osx:require:height", 0},
                                            {"osx:exclude:width", 640},
                                            {"osx:exclude:height", 480},
                                            {"win32:require:width", 1},
                                            {"win32:require:height", 2}}));
}

// Unlike the memory rules, every Require item adds its features. SSE2 occurs in both items but
// gives one key, so the two lists of two features become three entries.
TEST(ProxyRequirements, ProcessorFeaturesFromEveryItem)
{
    auto proxy = Proxy(
        "<SystemRequirements><CPU>"
        "<OSX><Require><SSE2/><PAE/></Require><Require><SSE2/><MMX/></Require></OSX>"
        "<Default><Exclude><AltiVec/></Exclude></Default>"
        "</CPU></SystemRequirements>");
    CPURequirementMap rules;
    ASSERT_TRUE(ReadCPURequirements(*proxy, rules));
    // The name of the element serves as the last part of the key and as the value, with its case
    // kept. Only the platform and the rule are in lower case.
    EXPECT_EQ(rules, (CPURequirementMap{{"osx:require:SSE2", "SSE2"},
                                        {"osx:require:PAE", "PAE"},
                                        {"osx:require:MMX", "MMX"},
                                        {"default:exclude:AltiVec", "AltiVec"}}));
    EXPECT_FALSE(ReadCPURequirements(*Proxy(""), rules));
}

TEST(ProxyRequirements, OperatingSystemRules)
{
    // Need64Bit holds a text that is no number, and the Exclude part has no OnlyServer element.
    // Both cases must leave the field of the caller as it is.
    auto proxy = Proxy(
        "<SystemRequirements><OS><Macintosh>"
        "<Require><Version>10.5.8</Version><Need64Bit>x</Need64Bit><NeedServer>1</NeedServer>"
        "</Require>"
        "<Exclude><Version>10.4</Version><Only64Bit>1</Only64Bit></Exclude>"
        "</Macintosh></OS></SystemRequirements>");
    OSRequirementRules rules;
    rules.requireNeed64Bit = 7;  // a field whose text is not a number keeps this
    // Stands for an element that is absent. The odd starting values 7 and 3 make it visible that
    // the call did not write 0 into these fields.
    rules.excludeOnlyServer = 3;
    ASSERT_TRUE(ReadOSRequirements(*proxy, rules));
    EXPECT_EQ(rules.requireVersion, "10.5.8");
    EXPECT_EQ(rules.requireNeed64Bit, 7);
    EXPECT_EQ(rules.requireNeedServer, 1);
    EXPECT_EQ(rules.excludeVersion, "10.4");
    EXPECT_EQ(rules.excludeOnly64Bit, 1);
    EXPECT_EQ(rules.excludeOnlyServer, 3);

    OSRequirementRules none;
    // Without an OS element the call reports failure and the version text stays empty.
    EXPECT_FALSE(ReadOSRequirements(*Proxy(""), none));
    EXPECT_TRUE(none.requireVersion.empty());
}

// ---------------------------------------------------------------------------
// Processes, install directory, add/remove texts, third party

TEST(ProxyProcesses, LaterItemWinsAndOnlyOneMeansBlocking)
{
    // Viewer is listed twice and the later entry replaces the earlier one entirely, so it ends as
    // not blocking but NonVelmo. "true" does not count as blocking, and "nonvelmo" in lower case
    // is not recognised as the type.
    auto proxy = Proxy(
        "<ConflictingProcesses><OSX>"
        "<Process blocking=\"1\">Viewer</Process>"
        "<Process blocking=\"0\" processType=\"NonVelmo\">Viewer</Process>"
        "<Process blocking=\"true\">Editor</Process>"
        "<Process blocking=\"1\" processType=\"nonvelmo\">Helper</Process>"
        "</OSX><Win32><Process blocking=\"1\">Other.exe</Process></Win32>"
        "</ConflictingProcesses>");
    ConflictingProcessMap processes{{"stale", {}}};
    ASSERT_TRUE(ReadConflictingProcesses(*proxy, kProxyPlatformName, processes));
    // Viewer, Editor and Helper. The duplicate shares one entry, the Win32 program is left out,
    // and the stale entry is gone.
    ASSERT_EQ(processes.size(), 3u);
    EXPECT_FALSE(processes["Viewer"].blocking);
    EXPECT_TRUE(processes["Viewer"].nonVelmo);
    EXPECT_FALSE(processes["Editor"].blocking);
    EXPECT_TRUE(processes["Helper"].blocking);
    EXPECT_FALSE(processes["Helper"].nonVelmo);
}

TEST(ProxyInstallDir, PlatformItemThenLastDefault)
{
    // The item for the platform wins even with Default items before and after it. Without one, the
    // last Default is used, so /d2 beats /d1. With neither, nothing is found.
    const struct {
        const char* label;
        const char* items;
        bool found;
        const char* directory;
        const char* folder;
        bool fixed;
    } cases[] = {
        {"exact match wins",
         "<Platform name=\"Default\" folderName=\"D1\">/d1</Platform>"
         "<Platform name=\"OSX\" folderName=\"Viewer\" isFixed=\"10\">/Applications</Platform>"
         "<Platform name=\"Default\">/d2</Platform>",
         true, "/Applications", "Viewer", true},
        {"last default",
         "<Platform name=\"Default\">/d1</Platform>"
         "<Platform name=\"Win32\">C:</Platform>"
         "<Platform name=\"Default\" isFixed=\"true\">/d2</Platform>",
         true, "/d2", "", false},
        {"neither", "<Platform name=\"Win32\">C:</Platform>", false, "", "", false},
    };
    for (const auto& c : cases) {
        auto proxy = Proxy(std::string("<InstallDir>") + c.items + "</InstallDir>");
        // The outputs start with values that no case expects as they are. Even when nothing is
        // found, the strings must end up empty and the flag false.
        std::string directory = "stale", folder = "stale";
        bool fixed = true;
        EXPECT_EQ(ReadInstallDir(*proxy, kProxyPlatformName, directory, folder, fixed), c.found) << c.label;
        EXPECT_EQ(directory, c.directory) << c.label;
        EXPECT_EQ(folder, c.folder) << c.label;
        // isFixed follows the number rule: "10" means fixed, while "true" and a missing attribute
        // do not.
        EXPECT_EQ(fixed, c.fixed) << c.label;
    }
}

TEST(ProxyAddRemove, LanguageDependentTexts)
{
    // DisplayName has two texts for en_US, and the first one is taken. DisplayVersion is given for
    // "en_us" only, which does not match because the language is compared with regard to case.
    auto proxy = Proxy(
        "<AddRemoveInfo>"
        "<DisplayName><Value lang=\"en_US\">Viewer</Value><Value lang=\"de_DE\">Betrachter</Value>"
        "<Value lang=\"en_US\">Second</Value></DisplayName>"
        "<DisplayVersion><Value lang=\"en_us\">5.0</Value></DisplayVersion>"
        "<SupportURL><Value lang=\"en_US\">http://example.invalid</Value></SupportURL>"
        "</AddRemoveInfo>");
    // An entry that is already in the map is not overwritten, so {EARLIER} stays although {DRIVER}
    // is passed in.
    std::map<std::string, std::string> texts{{"AddRemoveInfoDriverVelmoCode", "{EARLIER}"}};
    // The count is 3: the display name, the support URL and the driver code. The driver code
    // counts even though its earlier value was kept.
    EXPECT_EQ(ReadAddRemoveInfo(*proxy, "{DRIVER}", "en_US", texts), 3);
    EXPECT_EQ(texts, (std::map<std::string, std::string>{{"AddRemoveInfoDisplayName", "Viewer"},
                                                         {"AddRemoveInfoSupportURL", "http://example.invalid"},
                                                         {"AddRemoveInfoDriverVelmoCode", "{EARLIER}"}}));

    std::map<std::string, std::string> german;
    // Only DisplayName has a German text, and an empty driver code adds nothing, so the count is
    // 1.
    EXPECT_EQ(ReadAddRemoveInfo(*proxy, "", "de_DE", german), 1);
    EXPECT_EQ(german["AddRemoveInfoDisplayName"], "Betrachter");

    std::map<std::string, std::string> none;
    // With an empty language no text matches, which leaves the driver code as the single entry.
    EXPECT_EQ(ReadAddRemoveInfo(*proxy, "{DRIVER}", "", none), 1);
    EXPECT_EQ(none, (std::map<std::string, std::string>{{"AddRemoveInfoDriverVelmoCode", "{DRIVER}"}}));
    // The map still holds the driver code of the call before, yet the result is 0. The number
    // tells what this call contributed, not the size of the map.
    EXPECT_EQ(ReadAddRemoveInfo(*proxy, "", "", none), 0);

    std::string text;
    // Both an empty element name and an element that is not in the document give false.
    EXPECT_FALSE(ReadLanguageValue(proxy->GetAddRemoveInfo(), "", "en_US", text));
    EXPECT_FALSE(ReadLanguageValue(proxy->GetAddRemoveInfo(), "Comments", "en_US", text));
}

TEST(ProxyThirdParty, RawConflictsAndInstalledApplications)
{
    // The two applications carry different attributes: the first a version, the second a bundle
    // path. Each value is read below from the item that has it.
    auto proxy = Proxy(
        "<ThirdPartyComponent><Metadata><Name>Tool</Name><Type>applePackage</Type>"
        "<RawConflicts><ProductCode>{A}</ProductCode><ProductCode>{B}</ProductCode></RawConflicts>"
        "<IsInstalled><Applications forFileExtension=\"tool\">"
        "<Application CFBundleIdentifier=\"x.y.tool\" CFBundleVersion=\"2.1\"/>"
        "<Application CFBundleIdentifier=\"x.y.other\" ApplicationBundlePath=\"/A/B.app\"/>"
        "</Applications></IsInstalled></Metadata></ThirdPartyComponent>");
    PayloadProxy::ThirdPartyComponent component = proxy->GetThirdPartyComponent();
    PayloadProxy::ThirdPartyMetadata metadata = component.Metadata();
    EXPECT_EQ(metadata.Name().GetText(), "Tool");
    EXPECT_EQ(metadata.Type().GetText(), "applePackage");

    std::vector<std::string> codes;
    metadata.RawConflicts().GetValues(codes);
    // The codes come back in document order and as written, with their braces.
    EXPECT_EQ(codes, (std::vector<std::string>{"{A}", "{B}"}));

    PayloadProxy::ThirdPartyIsInstalled isInstalled = metadata.IsInstalled();
    std::string extension;
    // The extension is an attribute of the Applications element, but it is asked for through its
    // parent, IsInstalled.
    ASSERT_TRUE(ReadForFileExtension(isInstalled, extension));
    EXPECT_EQ(extension, "tool");

    std::vector<PayloadProxy::OSXThirdPartyIsInstalledApplicationInfo> applications;
    isInstalled.GetApplicationList().GetItems(applications);
    // Needed before the items are used by index, since both are read below.
    ASSERT_EQ(applications.size(), 2u);
    std::string id, version, path;
    applications[0].CFBundleIdentifier().GetValue(id);
    applications[0].CFBundleVersion().GetValue(version);
    applications[1].ApplicationBundlePath().GetValue(path);
    EXPECT_EQ(id, "x.y.tool");
    EXPECT_EQ(version, "2.1");
    EXPECT_EQ(path, "/A/B.app");

    // An element that is missing gives an empty object, not an error. The whole chain from the
    // component down to IsInstalled can therefore be followed on a proxy that has none of it.
    auto emptyProxy = Proxy("");
    PayloadProxy::ThirdPartyComponent missing = emptyProxy->GetThirdPartyComponent();
    PayloadProxy::ThirdPartyMetadata emptyMetadata = missing.Metadata();
    PayloadProxy::ThirdPartyIsInstalled emptyIsInstalled = emptyMetadata.IsInstalled();
    extension = "stale";
    // Succeeds even without an Applications element and replaces the old text with an empty one. A
    // caller has to look at the text to learn whether an extension was given.
    EXPECT_TRUE(ReadForFileExtension(emptyIsInstalled, extension));
    EXPECT_EQ(extension, "");
}
