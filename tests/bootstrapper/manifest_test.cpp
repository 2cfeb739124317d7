// The XML helper over libxml2, the manifest reader and the session's binding
// of the package-install library.
#include <gtest/gtest.h>

#include "bootstrapper/BootstrapperSession.h"
#include "bootstrapper/support/FileLogger.h"
#include "bootstrapper/support/VLXML.h"
#include "tests/bootstrapper/BootTestSupport.h"

using namespace boottest;

namespace {

// Gives the XML, manifest and library tests a private root and a logger at Trace level, under a
// suite name of their own through the aliases below. No session is made here: a test that needs
// one creates it, sets the launch path from a bundle and then parses or loads. Failures are
// checked twice, by return value and by the line they leave in the log.
class BootstrapperInProcess : public ::testing::Test {
protected:
    void SetUp() override { FileLogger::setLevel(FileLogger::instance(), FileLogger::Trace, nullptr); }
    void TearDown() override
    {
        // The XML tests never make a session; destroying then just answers false, so this suits
        // them as well.
        BootstrapperSession::destroy();
        FileLogger::shutdown();
    }
    std::vector<std::string> log() const { return root.log(); }

    // The private root is declared first because the variable below is initialised from its path,
    // and it is removed last.
    PrivateRoot root;
    ScopedEnv rootEnv{"ZCOMPAT_ROOT", root.root};
    ScopedEnv console{"ZCOMPAT_CONSOLE_USER", std::string()};
};

using XmlHelper = BootstrapperInProcess;

TEST_F(XmlHelper, AnswersQueriesNodesAndMaps)
{
    const std::string path = root.root + "/doc.xml";
    // The repeated x shows what the map does with duplicates, and the two p elements what the
    // lists do with several matches.
    WriteText(path, "<setup_info><a><x>1</x><x>2</x><y>three</y></a><p>one</p><p>two</p></setup_info>");
    VLXML xml;
    ASSERT_TRUE(xml.initWithXMLPath(path.c_str()));
    // An object holds one document for its lifetime: a second load is refused and logged, and the
    // queries below still answer from the first.
    EXPECT_FALSE(xml.initWithXMLPath(path.c_str()));  // the first document stays
    EXPECT_TRUE(xml.nodeExistsXQuery("//setup_info/a"));
    EXPECT_FALSE(xml.nodeExistsXQuery("//setup_info/none"));
    // An expression that isn't valid XPath counts as no match, so a caller can't tell the two
    // apart by this answer.
    EXPECT_FALSE(xml.nodeExistsXQuery("//[broken"));

    const auto map = xml.getMapFromNode(xml.getNodeForXQuery("//setup_info/a"));
    // Of two children with the same name the first one counts: x is 1, and the later 2 is dropped.
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"x", "1"}, {"y", "three"}}));

    int count = 0;
    // The list belongs to the caller until it is handed to releaseNodeList, and the number of
    // nodes comes back through the pointer.
    VLNodeList list = xml.getNodeListForXQuery("//p", &count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 2);
    // Indexes start at 0, so two nodes allow 0 and 1. Both 2 and -1 give null and a log line
    // instead of reading outside the list.
    EXPECT_NE(xml.getNodeAtIndexFromNodeList(list, 1), nullptr);
    EXPECT_EQ(xml.getNodeAtIndexFromNodeList(list, 2), nullptr);
    EXPECT_EQ(xml.getNodeAtIndexFromNodeList(list, -1), nullptr);
    xml.releaseNodeList(list);
    // No match gives a null list, so there is nothing to release here.
    EXPECT_EQ(xml.getNodeListForXQuery("//none", &count), nullptr);

    // Values are added behind what the vector already holds, so a caller that uses one vector
    // again has to clear it first.
    std::vector<std::string> values{"kept"};
    EXPECT_TRUE(xml.stringValueListForXQuery("//p", values, &count));
    EXPECT_EQ(values, (std::vector<std::string>{"kept", "one", "two"}));

    EXPECT_EQ(xml.getNodeForXQuery("//none"), nullptr);
    // The log is read after the last query because this is a copy of the lines written so far.
    const auto lines = log();
    EXPECT_TRUE(Contains(lines, "[FATAL] ZPM - Error Description : XML is already initialized"));
    EXPECT_TRUE(Contains(lines, "[FATAL] ZPM - Error in getNodeAtIndexFromNodeList invalid index 2"));
    EXPECT_TRUE(Contains(lines, "[FATAL] ZPM - Error in getNodeAtIndexFromNodeList invalid index -1"));
    EXPECT_TRUE(Contains(lines, "[FATAL] ZPM - Error in getNodeForXQuery //none"));
}

TEST_F(XmlHelper, QueriesBeforeLoadingAndUnreadableFilesFail)
{
    VLXML xml;
    // Without a document, queries answer as if nothing matched, and the map of a null node is
    // empty. The log line is what tells this from a real miss.
    EXPECT_FALSE(xml.nodeExistsXQuery("//a"));
    EXPECT_EQ(xml.getNodeForXQuery("//a"), nullptr);
    EXPECT_TRUE(xml.getMapFromNode(nullptr).empty());
    EXPECT_FALSE(xml.initWithXMLPath((root.root + "/missing.xml").c_str()));
    const std::string broken = root.root + "/broken.xml";
    // The a element is never closed, so the file can be read but not parsed. It is given to the
    // same object as the missing file, which shows that a failed load leaves the object free for
    // another try and that each failure has its own message.
    WriteText(broken, "<setup_info><a></setup_info>");
    EXPECT_FALSE(xml.initWithXMLPath(broken.c_str()));
    const auto lines = log();
    EXPECT_TRUE(Contains(lines, "[FATAL] ZPM - Error Description : XML Not initialized"));
    EXPECT_TRUE(Contains(lines, "[FATAL] ZPM - ERROR invalid xml file path. Could not read data from path"));
    EXPECT_TRUE(Contains(lines, "[FATAL] ZPM - Error in initWithXMLPath " + broken));
}

TEST_F(XmlHelper, ExternalEntitiesAreNeverRead)
{
    const std::string secret = root.root + "/secret.txt";
    // The file has to exist with known text: if the entity were expanded, the text would turn up
    // in the value below.
    WriteText(secret, "SECRET-TEXT");
    const std::string path = root.root + "/entity.xml";
    WriteText(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE setup_info [<!ENTITY e SYSTEM \"file://" + secret +
                        "\">]>\n<setup_info><v>&e;</v></setup_info>\n");
    VLXML xml;
    // Refusing the document and loading it without the entity's text both count as correct. Just
    // when it loads does v have to be found, and then its value must not hold the text.
    if (xml.initWithXMLPath(path.c_str())) {
        std::vector<std::string> values;
        int count = 0;
        ASSERT_TRUE(xml.stringValueListForXQuery("//v", values, &count));
        for (const auto& value : values)
            EXPECT_EQ(value.find("SECRET"), std::string::npos) << value;
    }
}

// One manifest and what reading it should give. The fields behind the return code are compared
// only when that code is 0, so the failing cases fill them with zeros and empty values.
struct ManifestCase {
    const char* name;
    std::string manifest;
    BootstrapperAction action;
    int rc;
    // The version as one number: major times 10000 plus minor times 100 plus service pack. Version
    // 10.5.8 becomes 100000 + 500 + 8 = 100508, and a missing part counts as 0. Minor and service
    // pack therefore have two digits each.
    long osVersion;
    const char* osText;
    // 0 stands for a size the manifest doesn't give.
    int width, height;
    std::vector<std::string> packages;  // below the launch folder
    bool core;
};

using ManifestReader = BootstrapperInProcess;

TEST_F(ManifestReader, ReadsRequirementsAndPackages)
{
    // Has the three elements a core package needs. The case without an executable shows that
    // leaving one out fails the install with -11.
    const std::string core =
        "<package_core><zpmx_location>/packages/core.zpkg</zpmx_location><target_location>Nimbo</target_location>"
        "<executable>Nimbo</executable></package_core>";
    // A manifest with the core package and one "os_version" of these parts.
    auto withVersion = [&](const std::string& parts) {
        // The valid core package comes along so that a refusal can be due to the version alone.
        return "<setup_info><checks><os_version>" + parts + "</os_version></checks>" + core + "</setup_info>";
    };
    // As above, for the screen size.
    auto withScreen = [&](const std::string& sizes) {
        return "<setup_info><checks><scr_res>" + sizes + "</scr_res></checks>" + core + "</setup_info>";
    };
    // The limits follow from signed 32-bit numbers. 214748.36.47 gives 2147480000 + 3600 + 47 =
    // 2147483647, the largest value, and service pack 48 is one too many. Minor 100 would make
    // 10.100 into 110000, the number of 11.0, and service pack 100 would make 100100, the number
    // of 10.1. Width 4294968096 is 2^32 + 800 and would shrink to 800. Text is read as atol does
    // it, so " 10x" is 10. A missing core package fails an install but not an update.
    const ManifestCase cases[] = {
        {"core only",
         "<setup_info>" + core + "</setup_info>",
         ActionInstall,
         0,
         0,
         "",
         0,
         0,
         {"/packages/core.zpkg"},
         true},
        {"all values",
         "<setup_info><checks><os_version><major>10</major><minor>5</minor><service_pack>8</service_pack>"
         "</os_version><scr_res><horizontal>1024</horizontal><vertical>768</vertical></scr_res></checks>" +
             core +
             "<package_info><zpmx_location>/packages/a.zpkg</zpmx_location></package_info>"
             "<package_info><zpmx_location>b.zpkg</zpmx_location></package_info></setup_info>",
         ActionInstall,
         0,
         100508,
         "10.5.8",
         1024,
         768,
         {"/packages/core.zpkg", "/packages/a.zpkg", "b.zpkg"},
         true},
        {"no service pack, no vertical, numbers read as atol",
         "<setup_info><checks><os_version><major> 10x</major><minor>6</minor></os_version>"
         "<scr_res><horizontal>800</horizontal></scr_res></checks>" +
             core + "</setup_info>",
         ActionInstall,
         0,
         100600,
         "10.6.0",
         800,
         0,
         {"/packages/core.zpkg"},
         true},
        {"last os_version wins",
         "<setup_info><checks><os_version><major>10</major><minor>4</minor></os_version></checks>"
         "<checks><os_version><major>10</major><minor>7</minor></os_version></checks>" +
             core + "</setup_info>",
         ActionInstall,
         0,
         100700,
         "10.7.0",
         0,
         0,
         {"/packages/core.zpkg"},
         true},
        {"core without executable",
         "<setup_info><package_core><zpmx_location>/c</zpmx_location><target_location>N</target_location>"
         "</package_core></setup_info>",
         ActionInstall,
         -11,
         0,
         "",
         0,
         0,
         {},
         false},
        {"no core in an install", "<setup_info></setup_info>", ActionInstall, -11, 0, "", 0, 0, {}, false},
        {"no core in an update",
         "<setup_info><package_info><zpmx_location>/p1</zpmx_location></package_info>"
         "<package_info><zpmx_location>/p2</zpmx_location></package_info></setup_info>",
         ActionUpdate,
         0,
         0,
         "",
         0,
         0,
         {"/p1", "/p2"},
         false},
        {"wrong root", "<other>" + core + "</other>", ActionInstall, -11, 0, "", 0, 0, {}, false},
        {"largest version that fits",
         withVersion("<major>214748</major><minor>36</minor><service_pack>47</service_pack>"),
         ActionInstall,
         0,
         2147483647,
         "214748.36.47",
         0,
         0,
         {"/packages/core.zpkg"},
         true},
        // Versions the number cannot stand for: each would wrap or spill into
        // the next part and be passed by systems it was meant to refuse.
        {"version beyond 32 bits", withVersion("<major>214749</major>"), ActionInstall, -11, 0, "", 0, 0, {}, false},
        {"version one past the largest",
         withVersion("<major>214748</major><minor>36</minor><service_pack>48</service_pack>"),
         ActionInstall,
         -11,
         0,
         "",
         0,
         0,
         {},
         false},
        {"major beyond a long",
         withVersion("<major>99999999999999999999</major>"),
         ActionInstall,
         -11,
         0,
         "",
         0,
         0,
         {},
         false},
        {"negative major",
         withVersion("<major>-10</major><minor>5</minor>"),
         ActionInstall,
         -11,
         0,
         "",
         0,
         0,
         {},
         false},
        {"minor spilling into the major",
         withVersion("<major>10</major><minor>100</minor>"),
         ActionInstall,
         -11,
         0,
         "",
         0,
         0,
         {},
         false},
        {"service pack spilling into the minor",
         withVersion("<major>10</major><service_pack>100</service_pack>"),
         ActionInstall,
         -11,
         0,
         "",
         0,
         0,
         {},
         false},
        {"a later os_version out of range",
         "<setup_info><checks><os_version><major>10</major><minor>4</minor></os_version></checks>"
         "<checks><os_version><major>4294977296</major></os_version></checks>" +
             core + "</setup_info>",
         ActionInstall,
         -11,
         0,
         "",
         0,
         0,
         {},
         false},
        {"not XML", "<setup_info>", ActionInstall, -11, 0, "", 0, 0, {}, false},
        {"largest screen that fits",
         withScreen("<horizontal>2147483647</horizontal><vertical>0</vertical>"),
         ActionInstall,
         0,
         0,
         "",
         2147483647,
         0,
         {"/packages/core.zpkg"},
         true},
        // Sizes that would wrap into one every screen passes.
        {"screen width beyond 32 bits",
         withScreen("<horizontal>4294968096</horizontal>"),
         ActionInstall,
         -11,
         0,
         "",
         0,
         0,
         {},
         false},
        {"screen height one past the largest",
         withScreen("<vertical>2147483648</vertical>"),
         ActionInstall,
         -11,
         0,
         "",
         0,
         0,
         {},
         false},
        {"negative screen width",
         withScreen("<horizontal>-1024</horizontal>"),
         ActionInstall,
         -11,
         0,
         "",
         0,
         0,
         {},
         false},
        {"screen height beyond a long",
         withScreen("<vertical>99999999999999999999</vertical>"),
         ActionInstall,
         -11,
         0,
         "",
         0,
         0,
         {},
         false},
    };
    for (const ManifestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new launch folder for each case, so no manifest or package path of the case before is
        // left.
        Media media;
        media.WriteManifest(c.manifest);
        BootstrapperSession* session = BootstrapperSession::instance();
        // The action has to be set before parsing, because it decides whether a missing core
        // package is an error.
        session->setAction(c.action);
        ASSERT_TRUE(session->setLaunchPathFromBundle(media.bundle));
        // The cases share one log, so the length before the parse marks where this case's lines
        // begin.
        const std::size_t logged = log().size();
        EXPECT_EQ(parseSetupManifest(*session), c.rc);
        const std::vector<std::string> lines = log();
        // Looks only at lines added since the mark. The smaller of the two lengths keeps the start
        // inside the vector even if the log has become shorter.
        const bool outOfRange =
            Contains({lines.begin() + static_cast<std::ptrdiff_t>(std::min(logged, lines.size())), lines.end()},
                     "[FATAL] Setup - Version out of range in //setup_info/checks/os_version tag in setup manifest");
        // Expects the message exactly when a case fails and its manifest mentions os_version. That
        // works because no such case in the table fails for another reason; a new case that does
        // would need this condition changed. The screen check below relies on the same rule.
        EXPECT_EQ(outOfRange, c.rc != 0 && c.manifest.find("os_version") != std::string::npos);
        const bool screenOutOfRange =
            Contains({lines.begin() + static_cast<std::ptrdiff_t>(std::min(logged, lines.size())), lines.end()},
                     "[FATAL] Setup - Screen size out of range in //setup_info/checks/scr_res tag in setup manifest");
        EXPECT_EQ(screenOutOfRange, c.rc != 0 && c.manifest.find("scr_res") != std::string::npos);
        if (c.rc == 0) {
            EXPECT_EQ(session->requiredOsVersion(), c.osVersion);
            EXPECT_EQ(session->requiredOsVersionText(), c.osText);
            EXPECT_EQ(session->requiredScreenWidth(), c.width);
            EXPECT_EQ(session->requiredScreenHeight(), c.height);
            std::vector<std::string> expected;
            // The package path is put straight behind the launch folder, with no separator added.
            // "/packages/a.zpkg" brings its own slash, while "b.zpkg" runs on from the folder's
            // name.
            for (const auto& p : c.packages)
                expected.push_back(media.launch + p);
            EXPECT_EQ(session->packageList(), expected);
            EXPECT_EQ(session->corePackage().has_value(), c.core);
        }
        // The session is a single shared object. Without this, the action and requirements of one
        // case would carry over into the next.
        BootstrapperSession::destroy();
        FileLogger::setLevel(FileLogger::instance(), FileLogger::Trace, nullptr);
    }
}

TEST_F(ManifestReader, MissingManifestAndBundle)
{
    Media media;
    std::filesystem::remove(media.bundle + "/Contents/Resources/setup.xml");
    BootstrapperSession* session = BootstrapperSession::instance();
    ASSERT_TRUE(session->setLaunchPathFromBundle(media.bundle));
    // A missing manifest is -9, unlike the -11 for one that is there but can't be used.
    EXPECT_EQ(parseSetupManifest(*session), -9);
    EXPECT_TRUE(Contains(log(), "[FATAL] Setup - Setup.xml does not exist"));
    EXPECT_FALSE(session->setLaunchPathFromBundle(""));
}

using LibraryBinding = BootstrapperInProcess;

TEST_F(LibraryBinding, BindsTheLibraryAndCreatesItsObjectOnce)
{
    Media media;
    BootstrapperSession* session = BootstrapperSession::instance();
    ASSERT_TRUE(session->setLaunchPathFromBundle(media.bundle));
    // Both calls need the bound library, and answer -1 instead of calling through unset entries.
    EXPECT_EQ(session->createLibraryObject(), -1);  // nothing bound yet
    EXPECT_EQ(session->installPackage("/x"), -1);
    ASSERT_TRUE(loadPackageInstallLibrary(*session));
    // Loading again while the library is bound succeeds, so a caller needn't check first.
    ASSERT_TRUE(loadPackageInstallLibrary(*session));
    EXPECT_EQ(session->createLibraryObject(), 0);
    EXPECT_EQ(session->createLibraryObject(), 0);
    EXPECT_EQ(session->targetLocation(), root.target);
    // The second creation above also answered 0, but the library saw one "create 1" and one
    // "path". The target location is thus asked for once, as part of making the object, and kept
    // in the session.
    EXPECT_EQ(media.libraryCalls(), (std::vector<std::string>{"create 1", "path"}));
    EXPECT_TRUE(BootstrapperSession::destroy());
    // The first call destroyed the session and this one finds none. TearDown calls it once more,
    // which is harmless for the same reason.
    EXPECT_FALSE(BootstrapperSession::destroy());
    // Ending the session hands the object back to the library, as the last call it records.
    EXPECT_EQ(media.libraryCalls().back(), "free");
}

TEST_F(LibraryBinding, LibraryTextIsChecked)
{
    // The limit is 1023 characters, since the end mark takes the last of 1024 places. A slash and
    // 1023 letters make 1024 and are refused; a slash and 1022 letters just fit. No path at all is
    // refused too.
    const struct {
        std::string path;
        int rc;
    } cases[] = {
        {"null", -1},
        {"/" + std::string(1023, 'a'), -1},  // 1024 characters do not fit
        {"/" + std::string(1022, 'a'), 0},
    };
    for (const auto& c : cases) {
        Media media;
        // Has to be in place before the object is made, because that is when the library is asked
        // for its path.
        media.SetFaults("path=" + c.path + "\n");
        BootstrapperSession* session = BootstrapperSession::instance();
        ASSERT_TRUE(session->setLaunchPathFromBundle(media.bundle));
        ASSERT_TRUE(loadPackageInstallLibrary(*session));
        EXPECT_EQ(session->createLibraryObject(), c.rc) << c.path.size();
        // A refused path leaves the target unset, not cut short or empty.
        EXPECT_EQ(session->targetLocation().has_value(), c.rc == 0);
        BootstrapperSession::destroy();
    }
}

TEST_F(LibraryBinding, LibraryLackingAnEntryIsClosedAgain)
{
    Media media;
    // Takes the place of the complete library. It can be opened, but a function the session needs
    // isn't in it.
    entrytest::CopyFile(PARTIAL_LIBRARY, media.dylibs + "/VelmoZPM.dylib", 0755);
    BootstrapperSession* session = BootstrapperSession::instance();
    ASSERT_TRUE(session->setLaunchPathFromBundle(media.bundle));
    EXPECT_FALSE(loadPackageInstallLibrary(*session));
    // One missing function undoes the binding as a whole: the session counts as not loaded, and
    // making the object fails as it does before any load.
    EXPECT_FALSE(session->isLibraryLoaded());
    EXPECT_EQ(session->createLibraryObject(), -1);
    EXPECT_TRUE(Contains(log(), "[FATAL] Setup - Unable to locate zpm_postInstallPackages function."));

    // Now the file itself is gone, so opening it fails and the message carries the loader's own
    // text. The session accepts this second try after the first failure.
    std::filesystem::remove(media.dylibs + "/VelmoZPM.dylib");
    EXPECT_FALSE(loadPackageInstallLibrary(*session));
    EXPECT_TRUE(Contains(log(), "[FATAL] Setup - Unable to load VelmoZPM.dylib. dlerror() = "));
}

}  // namespace
