// Setup.xml, the deployment file and the action words.
#include <gtest/gtest.h>

#include <unistd.h>

#include "setup/model/ConfigurationData.h"
#include "setup/model/DeploymentFile.h"
#include "setup/model/PayloadAction.h"
#include "tests/documents/DocumentsTestSupport.h"

using namespace documents_test;

namespace {

// Flattened copy of one volume, so the tests can compare plain strings. The locations stay in
// document order, which lets a test compare the whole list in one go.
struct VolumeView {
    std::string name;
    std::vector<std::pair<std::string, std::string>> locations;  // folder, text
};

// Walks the store's volume list and copies each volume with its payload locations. It also runs on
// a store that was never loaded, so GetItems has to succeed there and give an empty list.
std::vector<VolumeView> ReadVolumes(const ConfigurationData::ConfigurationDataStore& store)
{
    std::vector<ConfigurationData::VolumeInfo> volumes;
    EXPECT_TRUE(store.GetMediaVolumes().GetItems(volumes));
    std::vector<VolumeView> views;
    for (auto& volume : volumes) {
        VolumeView view;
        view.name = volume.GetName().GetText();
        std::vector<ConfigurationData::PayloadLocation> locations;
        // The result is not checked here. A volume without a Payloads element simply ends up with
        // no locations.
        volume.GetPayloadLocations().GetItems(locations);
        for (const auto& location : locations) {
            // Declared inside the loop so that each location starts with an empty folder. A
            // payload without the attribute then shows "" and not the folder of the payload before
            // it.
            std::string folder;
            location.GetFolder().GetValue(folder);
            view.locations.emplace_back(folder, location.GetText());
        }
        views.push_back(view);
    }
    return views;
}

}  // namespace

// The input has two Media elements, and only the volumes of the first may appear. Reading both
// would give three volumes instead of two.
TEST(SetupXml, TwoVolumesTheFirstWithoutPayloads)
{
    TempDir dir;
    // The third payload has neither a folder nor text of its own, only a Name child. It must still
    // be listed, as a pair of empty strings, and the child's text must not turn up as the
    // payload's text.
    const std::string path = dir.Write("Setup.xml",
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<Setup><Media>"
                                       "<Volume><Name>Disc 1</Name></Volume>"
                                       "<Volume><Name>Disc 2</Name><Payloads>"
                                       "<Payload folder=\"Viewer5\">/payloads/Viewer5</Payload>"
                                       "<Payload folder=\"Editor5\"></Payload>"
                                       "<Payload><Name>NotAVolumeName</Name></Payload>"
                                       "</Payloads></Volume>"
                                       "</Media>"
                                       "<Media><Volume><Name>Ignored</Name></Volume></Media></Setup>");
    ConfigurationData::ConfigurationDataStore store;
    ASSERT_TRUE(store.LoadFromFile(path));
    const std::vector<VolumeView> volumes = ReadVolumes(store);
    // An ASSERT, because the lines below index both volumes and would read past the end of a
    // shorter vector.
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].name, "Disc 1");
    EXPECT_TRUE(volumes[0].locations.empty());
    EXPECT_EQ(volumes[1].name, "Disc 2");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Viewer5", "/payloads/Viewer5"}, {"Editor5", ""}, {"", ""}};
    EXPECT_EQ(volumes[1].locations, expected);
}

// The volume name is taken from a direct child only. A search through all descendants would find
// the payload's Name and report "Disc" where an empty name is expected.
TEST(SetupXml, NameUnderPayloadIsNotTheVolumeName)
{
    ConfigurationData::ConfigurationDataStore store;
    ASSERT_TRUE(
        store.LoadFromString("<Setup><Media><Volume><Payloads><Payload folder=\"A\"><Name>Disc</Name></Payload>"
                             "</Payloads></Volume></Media></Setup>"));
    const std::vector<VolumeView> volumes = ReadVolumes(store);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].name, "");
    ASSERT_EQ(volumes[0].locations.size(), 1u);
    EXPECT_EQ(volumes[0].locations[0].first, "A");
}

// One store goes through three states: never loaded, loaded without a Media element, and asked to
// load a file that is not there. The first two give an empty volume list, only the last is a
// failure.
TEST(SetupXml, MissingMediaAndUnloadedStoreGiveNoVolumes)
{
    ConfigurationData::ConfigurationDataStore store;
    EXPECT_TRUE(ReadVolumes(store).empty());
    ASSERT_TRUE(store.LoadFromString("<Setup><Other/></Setup>"));
    EXPECT_TRUE(ReadVolumes(store).empty());
    TempDir dir;
    EXPECT_FALSE(store.LoadFromFile(dir.Path() + "/absent.xml"));
}

// Maps words to action numbers. Whatever is not one of the known words gives 4, the same number as
// "none": an unknown word, the empty string, a null pointer, and "install " with its trailing
// space, so the text is not trimmed before the comparison.
TEST(PayloadActions, WordsMatchWithoutRegardToCase)
{
    const struct {
        const char* word;
        int action;
    } cases[] = {{"install", 0},      {"Repair", 1},    {"REMOVE", 2}, {"DoNotInstall", 3}, {"none", 4},
                 {"configDBonly", 5}, {"reinstall", 4}, {"", 4},       {"install ", 4},     {nullptr, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(PayloadActionFromText(c.word), c.action) << (c.word ? c.word : "(null)");
    // The way back from number to word gives lower case names. Numbers outside the table, here 6
    // and -1, give "install", although an unknown word maps to 4, so the two directions do not
    // mirror each other for bad input.
    EXPECT_STREQ(GetActionName(1), "repair");
    EXPECT_STREQ(GetActionName(5), "configdbonly");
    EXPECT_STREQ(GetActionName(6), "install");
    EXPECT_STREQ(GetActionName(-1), "install");
}

// ---------------------------------------------------------------------------
// Deployment options

class DeploymentFileTest : public ::testing::Test {
protected:
    // Passes the fixture's own log and options, so a test can fill the options beforehand and look
    // at both afterwards. Calling it twice in one test keeps adding to the same objects.
    bool Load(const std::map<std::string, std::string>& setupOptions)
    {
        return LoadDeploymentOptions(setupOptions, &log, options);
    }
    // Joins the entries as one "level text" line each, used as the message when an expectation
    // fails.
    std::string LoggedText() const
    {
        std::string all;
        for (const auto& [level, text] : log.entries)
            all += std::to_string(level) + " " + text + "\n";
        return all;
    }

    // GoogleTest builds a new fixture for each TEST_F, so every test starts with an empty folder,
    // log and options. The folder is deleted along with the fixture.
    TempDir dir;
    RecordingLog log;
    DeploymentOptions options;
};

// Without a deploymentFile option the load succeeds with a single request whose payload code is
// empty. The setup options alone decide its action and the properties.
TEST_F(DeploymentFileTest, WithoutFileOneRequestForEveryPayload)
{
    // An empty mediaSignature is not passed on as a property, while "SIG" is. The uninstall key
    // selects removal even when its value is "0" or empty.
    const struct {
        std::map<std::string, std::string> setupOptions;
        int action;
        std::map<std::string, std::string> properties;
    } cases[] = {
        {{}, kPayloadActionInstall, {}},
        {{{"uninstall", "0"}}, kPayloadActionRemove, {}},  // the key counts, not its value
        {{{"mediaSignature", ""}}, kPayloadActionInstall, {}},
        {{{"mediaSignature", "SIG"}, {"uninstall", ""}}, kPayloadActionRemove, {{"mediaSignature", "SIG"}}},
    };
    for (const auto& c : cases) {
        // New objects for each case, since requests are appended to the options and would
        // otherwise add up from one case to the next.
        DeploymentOptions fresh;
        RecordingLog freshLog;
        ASSERT_TRUE(LoadDeploymentOptions(c.setupOptions, &freshLog, fresh));
        ASSERT_EQ(fresh.payloadActions.size(), 1u);
        EXPECT_EQ(fresh.payloadActions[0].payloadCode, "");
        EXPECT_EQ(fresh.payloadActions[0].action, c.action);
        EXPECT_EQ(fresh.properties, c.properties);
        ASSERT_EQ(freshLog.entries.size(), 1u);
        EXPECT_EQ(freshLog.entries[0], std::make_pair(4, std::string("deploymentFile option not given")));
    }
}

TEST_F(DeploymentFileTest, PropertiesAndEveryActionWord)
{
    // Covers the odd entries as well. The second INSTALLDIR loses to the first, the property
    // without a name is dropped, and the second Payloads element is not read.
    const std::string path = dir.Write("install.xml",
                                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<Deployment>"
                                       "<Properties>"
                                       "<Property name=\"INSTALLDIR\">/Applications/Velmo</Property>"
                                       "<Property name=\"installLanguage\">de_DE</Property>"
                                       "<Property name=\"INSTALLDIR\">/second</Property>"
                                       "<Property>nameless</Property>"
                                       "</Properties>"
                                       "<Payloads>"
                                       "<Payload velmoCode=\"{A}\"><Action>install</Action></Payload>"
                                       "<Payload velmoCode=\"{B}\"><Action>Repair</Action></Payload>"
                                       "<Payload velmoCode=\"{C}\"><Action>remove</Action></Payload>"
                                       "<Payload velmoCode=\"{D}\"><Action>donotinstall</Action></Payload>"
                                       "<Payload velmoCode=\"{E}\"><Action>none</Action></Payload>"
                                       "<Payload velmoCode=\"{F}\"><Action>ConfigDBOnly</Action></Payload>"
                                       "<Payload velmoCode=\"{G}\"><Action>reinstall</Action></Payload>"
                                       "<Payload velmoCode=\"{H}\"/>"
                                       "<Payload><Action>remove</Action></Payload>"
                                       "</Payloads>"
                                       "<Payloads><Payload velmoCode=\"{IGNORED}\"/></Payloads>"
                                       "</Deployment>");
    // Must be gone after the load: the properties are replaced by those of the file, unlike the
    // requests, which are appended.
    options.properties["stale"] = "x";
    ASSERT_TRUE(Load({{"deploymentFile", path}})) << LoggedText();
    EXPECT_EQ(options.properties, (std::map<std::string, std::string>{{"INSTALLDIR", "/Applications/Velmo"},
                                                                      {"installLanguage", "de_DE"}}));
    // {G} has an unknown word and {H} no Action at all, and both become 4. The payload without a
    // velmoCode still yields a request, with an empty code and action 2.
    const std::vector<std::pair<std::string, int>> expected = {
        {"{A}", 0}, {"{B}", 1}, {"{C}", 2}, {"{D}", 3}, {"{E}", 4}, {"{F}", 5}, {"{G}", 4}, {"{H}", 4}, {"", 2}};
    std::vector<std::pair<std::string, int>> actual;
    for (const auto& request : options.payloadActions)
        actual.emplace_back(request.payloadCode, request.action);
    EXPECT_EQ(actual, expected);
    EXPECT_TRUE(log.entries.empty()) << LoggedText();
}

// A request that is already in the options stays in front, and those from the file follow it.
TEST_F(DeploymentFileTest, RequestsAreAppended)
{
    options.payloadActions.push_back({"{EARLIER}", kPayloadActionRepair});
    const std::string path = dir.Write("d.xml",
                                       "<Deployment><Payloads><Payload velmoCode=\"{A}\"><Action>remove</Action>"
                                       "</Payload></Payloads></Deployment>");
    ASSERT_TRUE(Load({{"deploymentFile", path}}));
    ASSERT_EQ(options.payloadActions.size(), 2u);
    EXPECT_EQ(options.payloadActions[0].payloadCode, "{EARLIER}");
    EXPECT_EQ(options.payloadActions[1].payloadCode, "{A}");
}

// A false result does not mean the options are unchanged. The properties of the file are already
// stored when the load fails for lack of requests, and nothing is logged about it.
TEST_F(DeploymentFileTest, PropertiesWithoutPayloadsLoadButFail)
{
    const std::string path = dir.Write("d.xml",
                                       "<Deployment><Properties><Property name=\"uninstall\">1</Property></Properties>"
                                       "</Deployment>");
    EXPECT_FALSE(Load({{"deploymentFile", path}}));
    EXPECT_EQ(options.properties["uninstall"], "1");
    EXPECT_TRUE(options.payloadActions.empty());
    EXPECT_TRUE(log.entries.empty()) << LoggedText();
}

TEST_F(DeploymentFileTest, RootElementNameIsNotChecked)
{
    const std::string path = dir.Write("d.xml",
                                       "<Anything><Payloads><Payload velmoCode=\"{A}\"><Action>install</Action>"
                                       "</Payload></Payloads></Anything>");
    ASSERT_TRUE(Load({{"deploymentFile", path}}));
    ASSERT_EQ(options.payloadActions.size(), 1u);
    EXPECT_EQ(options.payloadActions[0].payloadCode, "{A}");
}

TEST_F(DeploymentFileTest, MissingAndMalformedFiles)
{
    const std::string missing = dir.Path() + "/absent.xml";
    EXPECT_FALSE(Load({{"deploymentFile", missing}}));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0], std::make_pair(2, "DF012: Deployment file does not exist: " + missing));

    // Each step expects exactly one entry, so the log has to be emptied in between.
    log.entries.clear();
    // Not well formed, because Payloads is still open when Deployment is closed. The file exists,
    // so the message differs from the one for a missing file.
    const std::string broken = dir.Write("broken.xml", "<Deployment><Payloads></Deployment>");
    EXPECT_FALSE(Load({{"deploymentFile", broken}}));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0], std::make_pair(2, "DW039: Unable to load deployment file: " + broken));

    log.entries.clear();
    // The byte 0xFF cannot occur in UTF-8, so this path is not valid text in that encoding. The
    // log entry matters here: a deployment without payloads returns false too, but without
    // logging.
    const std::string badName = dir.Write("bad\xff.xml", "<Deployment/>");
    EXPECT_FALSE(Load({{"deploymentFile", badName}}));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].second.substr(0, 7), "DW039: ");
    EXPECT_TRUE(options.payloadActions.empty());
}

TEST_F(DeploymentFileTest, RelativePathAgainstWorkingDirectory)
{
    dir.Write("relative.xml",
              "<Deployment><Payloads><Payload velmoCode=\"{R}\"/></Payloads>"
              "</Deployment>");
    // The working directory belongs to the whole process, so it is saved here and put back before
    // the results are judged. Otherwise later tests would run in a folder that has been deleted.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    const bool loaded = Load({{"deploymentFile", "relative.xml"}});
    // Separate options for the second load, so that the count of one request below speaks for the
    // first load alone.
    DeploymentOptions elsewhere;
    ASSERT_EQ(chdir("/"), 0);
    // The same relative name must fail once the directory has changed, which shows that it is
    // resolved at the time of the call. Passing nullptr also shows that a log is optional.
    const bool loadedElsewhere = LoadDeploymentOptions({{"deploymentFile", "relative.xml"}}, nullptr, elsewhere);
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_TRUE(loaded) << LoggedText();
    ASSERT_EQ(options.payloadActions.size(), 1u);
    EXPECT_EQ(options.payloadActions[0].payloadCode, "{R}");
    EXPECT_FALSE(loadedElsewhere);
}
