// Third-party application detection: the compat registry of applications for
// a file extension, bundle information, and the identifier and version rules
// of a proxy's IsInstalled element, over fake application bundles.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "compat/Applications.h"
#include "registration_support.h"
#include "setup/model/PayloadProxy.h"
#include "setup/model/ThirdPartyDetection.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test (read by compat only).
class ScopedVariable {
public:
    // Sets the variable at once; the destructor puts the earlier state back, so objects in nested
    // scopes undo their changes in reverse order.
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid after the change.
        if (const char* old = getenv(name))
            old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedVariable()
    {
        // A variable that was not set before is removed again, not left as an empty string, since
        // the two are different states for a reader.
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    // A copy, so the destructor does not depend on the caller's pointer.
    std::string name_;
    // Empty when the variable was not set, which differs from holding an empty text.
    std::optional<std::string> old_;
};

// Builds application bundles below Root() and the proxy documents that look for them. Both are put
// together as plain text without XML escaping, so identifiers, versions and extensions must not
// contain markup characters.
class DetectionTest : public RegistrationTest {
protected:
    // A bundle whose Info.plist has the identifier, version and claimed
    // extensions; `extra` is put into the dictionary as is.
    std::string MakeApp(const std::string& relative, const std::string& identifier, const std::string& version,
                        const std::vector<std::string>& extensions, const std::string& extra = "")
    {
        const std::string bundle = Root() + "/" + relative;
        std::string types;
        // The extensions become the strings of one array in a single document type; an empty list
        // leaves that array empty.
        for (const std::string& e : extensions)
            types += "<string>" + e + "</string>";
        WriteText(bundle + "/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>" +
                      identifier +
                      "</string>"
                      "<key>CFBundleVersion</key><string>" +
                      version +
                      "</string>"
                      "<key>CFBundleDocumentTypes</key><array><dict><key>CFBundleTypeExtensions</key><array>" +
                      types + "</array></dict></array>" + extra + "</dict></plist>");
        // The full path including Root(), the form that ReadBundleInfo is given.
        return bundle;
    }

    // Wraps the given Application elements in an IsInstalled block. A document that fails to load
    // marks the test as failed, but the proxy is still returned, since EXPECT does not stop the
    // function.
    std::shared_ptr<PayloadProxy::ProxyFileDataStore> Proxy(const std::string& extension,
                                                            const std::string& applications)
    {
        auto proxy = std::make_shared<PayloadProxy::ProxyFileDataStore>();
        // An empty extension leaves the attribute out altogether instead of writing an empty one.
        const std::string attribute = extension.empty() ? "" : " forFileExtension=\"" + extension + "\"";
        EXPECT_TRUE(proxy->LoadFromString("<PayloadInfo><ThirdPartyComponent><Metadata><IsInstalled><Applications" +
                                          attribute + ">" + applications +
                                          "</Applications></IsInstalled></Metadata></ThirdPartyComponent>"
                                          "</PayloadInfo>"));
        return proxy;
    }

    // One accepted application; an empty version drops the version attribute, which is how the
    // tables express "no version given".
    static std::string Item(const std::string& identifier, const std::string& version)
    {
        return "<Application CFBundleIdentifier=\"" + identifier + "\"" +
               (version.empty() ? "" : " CFBundleVersion=\"" + version + "\"") + "/>";
    }

    // Cuts Root() off by its length alone, so the paths passed in must lie below it.
    std::vector<std::string> Paths(const std::vector<FileSystemPath>& paths)
    {
        std::vector<std::string> out;
        for (const FileSystemPath& p : paths)
            out.push_back(p.GetString().substr(Root().size()));
        return out;
    }
};

TEST_F(DetectionTest, RegistryFindsBundlesClaimingTheExtension)
{
    // With root as console user, /root/Applications is searched as well, below the fake root.
    ScopedVariable console("ZCOMPAT_CONSOLE_USER", "root");
    // Capitals on purpose: the search for "qdoc" must find this bundle too.
    MakeApp("Applications/Zeta.app", "z", "1", {"QDOC"});
    MakeApp("Applications/Vendor/Tools/Alpha.app", "a", "1", {"txt", "qdoc"});
    MakeApp("Applications/Other.app", "o", "1", {"txt"});
    // The wildcard claims any extension, so this bundle turns up in each accepted search of this
    // test.
    MakeApp("Applications/Any.app", "any", "1", {"*"});
    // An Info.plist that cannot be parsed must drop only its own bundle from the result, not end
    // the search.
    WriteText(Root() + "/Applications/Broken.app/Contents/Info.plist", "garbage");
    // This folder has a valid Info.plist that claims the extension, but its name does not end in
    // .app, so it must not be listed.
    MakeApp("Applications/NotABundle/Info", "n", "1", {"qdoc"});
    MakeApp("root/Applications/Mine.app", "m", "1", {"qdoc"});

    std::vector<FileSystemPath> found;
    ASSERT_TRUE(GetApplicationsForFileExtension("qdoc", found));
    // The order is part of the check: bundles of /Applications come sorted by path, including one
    // two folders down, and those of the console user follow.
    EXPECT_EQ(Paths(found), (std::vector<std::string>{"/Applications/Any.app", "/Applications/Vendor/Tools/Alpha.app",
                                                      "/Applications/Zeta.app", "/root/Applications/Mine.app"}));
    {
        ScopedVariable nobody("ZCOMPAT_CONSOLE_USER", "");
        found.clear();
        ASSERT_TRUE(GetApplicationsForFileExtension("qdoc", found));
        // Without a console user Mine.app drops out, leaving three of the four.
        EXPECT_EQ(found.size(), 3u);
    }
    found.clear();
    ASSERT_TRUE(GetApplicationsForFileExtension("unclaimed", found));
    EXPECT_EQ(Paths(found), std::vector<std::string>{"/Applications/Any.app"});

    // Extensions that are empty or hold a slash or a zero byte are refused. The explicit length 3
    // is needed, since the text would otherwise end at the zero byte.
    for (const std::string& bad :
         {std::string(""), std::string("../qdoc"), std::string("a/b"), std::string("q\0d", 3)}) {
        found.clear();
        // False means that the extension was refused; a valid extension that nothing claims gives
        // true and an empty list.
        EXPECT_FALSE(GetApplicationsForFileExtension(bad, found)) << bad;
        EXPECT_TRUE(found.empty());
        // The layer below refuses them as well: without that, Any.app with its wildcard could
        // appear here.
        EXPECT_TRUE(compat::ApplicationsForExtension(bad).empty());
    }
    EXPECT_TRUE(compat::ApplicationsForFile(Root() + "/noextension").empty());
}

// The probe file and its folder are gone after every call.
TEST_F(DetectionTest, ProbeLeavesNothingBehind)
{
    // The process number makes the name unique among running tests, so a file found later can only
    // come from this one.
    const std::string extension = "probe" + std::to_string(getpid());
    std::vector<FileSystemPath> found;
    ASSERT_TRUE(GetApplicationsForFileExtension(extension, found));
    // No bundle was made in this test, so the call succeeds with nothing found.
    EXPECT_TRUE(found.empty());
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        if (entry.path().filename().string().rfind(".tempdir", 0) == 0) {
            // Only this test's own probe file is looked for, so a folder with the same prefix from
            // another process does not fail the test.
            EXPECT_FALSE(fs::exists(entry.path() / ("test." + extension))) << entry.path();
        }
    }
}

TEST_F(DetectionTest, BundleInformation)
{
    const std::string app = MakeApp("Applications/Quill.app", "x.y.quill", "3.0", {"q"},
                                    "<key>LSMinimumSystemVersion</key><string>10.5</string>"
                                    "<key>NSNumber</key><integer>4</integer><key>Flag</key><true/>");
    // Starts with an entry that is not in the bundle; it must be gone afterwards, because a read
    // replaces the map instead of adding to it.
    BundleInfo info{{"stale", "value"}};
    ASSERT_TRUE(ReadBundleInfo(app, info));
    // Only text values are taken over: the integer, the flag and the array of document types are
    // left out, and the bundle's own path is added.
    EXPECT_EQ(info, (BundleInfo{{"ApplicationBundlePath", app},
                                {"CFBundleIdentifier", "x.y.quill"},
                                {"CFBundleVersion", "3.0"},
                                {"LSMinimumSystemVersion", "10.5"}}));

    // The dictionary's own entry wins over the added path.
    const std::string own = MakeApp("Applications/Own.app", "o", "1", {},
                                    "<key>ApplicationBundlePath</key>"
                                    "<string>/declared</string>");
    ASSERT_TRUE(ReadBundleInfo(own, info));
    EXPECT_EQ(info["ApplicationBundlePath"], "/declared");

    fs::create_directories(Root() + "/Applications/Empty.app/Contents");
    // A bundle folder without Info.plist fails, and the entries of the previous read are cleared,
    // so a caller cannot mistake them for this bundle's.
    EXPECT_FALSE(ReadBundleInfo(Root() + "/Applications/Empty.app", info));
    EXPECT_TRUE(info.empty());
    // The path must name the bundle folder; its Info.plist given directly is refused.
    EXPECT_FALSE(ReadBundleInfo(app + "/Contents/Info.plist", info));
    EXPECT_FALSE(ReadBundleInfo(Root() + "/Applications/Missing.app", info));
}

// The accepted text must start the bundle's version and end at a boundary: the end, a punctuation
// mark, or a change between digit and letter. So 9 accepts 9.1 and 9b2 but not 91.3, and 2.1b does
// not accept 2.1beta, where a letter follows a letter. An empty accepted text matches any version,
// and a longer one than the bundle's matches none.
TEST(BundleVersion, PrefixEndsAtAComponentBoundary)
{
    struct Case {
        const char* bundle;
        const char* accepted;
        bool matches;
    } cases[] = {
        {"9", "9", true},       {"9.1", "9", true},         {"91.3", "9", false},   {"9.0.2", "9.0", true},
        {"9.01", "9.0", false}, {"9.0", "9.0.2", false},    {"9b2", "9", true},     {"9.", "9.", true},
        {"2.1.3", "2.1", true}, {"2.0", "2.1", false},      {"10.2", "1", false},   {"", "9", false},
        {"anything", "", true}, {"2.1beta", "2.1b", false}, {"2.1-b", "2.1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BundleVersionMatches(c.bundle, c.accepted), c.matches) << c.bundle << " / " << c.accepted;
}

// The identifier and version rules, over a fixed set of bundles claiming
// "qdoc" in this order: Old.app, Vendor/Tool.app, Nine.app.
TEST_F(DetectionTest, AcceptedApplications)
{
    // Without a console user only the three bundles below can be found, which keeps their order
    // fixed.
    ScopedVariable nobody("ZCOMPAT_CONSOLE_USER", "");
    MakeApp("Applications/Old.app", "x.y.tool", "2.0", {"qdoc"});
    MakeApp("Applications/Vendor/Tool.app", "x.y.tool", "2.1.3", {"qdoc"});
    MakeApp("Applications/Nine.app", "n.n", "91.3", {"qdoc"});
    const std::string unchanged = "/unchanged";
    // Items are tried in turn, and for each the bundles in order. Accepting "2" stops at Old.app
    // with 2.0, although Tool.app with 2.1.3 fits too. With "3" followed by "2.1", the first item
    // fits no bundle and the second finds Tool.app.
    struct Case {
        const char* name;
        std::string items;
        bool versionRequired;
        bool found;
        std::string folder;  // relative to the root; "/unchanged" when not written
    } cases[] = {
        {"version prefix", Item("x.y.tool", "2.1"), true, true, "/Applications/Vendor"},
        {"first bundle in order", Item("x.y.tool", "2"), true, true, "/Applications"},
        {"no bundle of that version", Item("x.y.tool", "2.2"), true, false, unchanged},
        {"prefix inside a component", Item("n.n", "9"), true, false, unchanged},
        {"whole component", Item("n.n", "91"), true, true, "/Applications"},
        {"unknown identifier", Item("a.b.c", "2.1"), false, false, unchanged},
        {"no version, version required", Item("x.y.tool", ""), true, false, unchanged},
        {"no version, none required", Item("x.y.tool", ""), false, true, unchanged},
        {"first matching item wins", Item("a.b.c", "1") + Item("n.n", "91") + Item("x.y.tool", "2.1"), true, true,
         "/Applications"},
        {"later item after a failing one", Item("x.y.tool", "3") + Item("x.y.tool", "2.1"), true, true,
         "/Applications/Vendor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto proxy = Proxy("qdoc", c.items);
        auto component = proxy->GetThirdPartyComponent();
        // Set to the opposite of what is expected, so the check below proves that the call wrote
        // it.
        bool found = !c.found;
        // A marker path that no bundle has: if it is still there afterwards, the call did not
        // write the folder.
        FileSystemPath folder(Root() + unchanged);
        // True in each row, even when nothing is found; the answer itself is in found. An item
        // without a version can count as found when none is required, but then no folder is
        // reported.
        EXPECT_TRUE(IsThirdPartyInstalled(component, found, folder, c.versionRequired));
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(folder.GetString(), Root() + c.folder);
    }

    // Probing needs no version.
    auto proxy = Proxy("qdoc", Item("x.y.tool", ""));
    auto component = proxy->GetThirdPartyComponent();
    bool found = false;
    EXPECT_TRUE(ProbeThirdPartyInstalled(component, found));
    EXPECT_TRUE(found);
}

TEST_F(DetectionTest, NothingToLookFor)
{
    // This installed bundle has the identifier that the rows ask for, so a negative answer comes
    // from the missing or unusable search data, not from a missing application.
    MakeApp("Applications/Tool.app", "x.y.tool", "1.0", {"qdoc"});
    struct Case {
        const char* name;
        std::string proxy;
    } cases[] = {
        {"no IsInstalled", "<PayloadInfo><ThirdPartyComponent><Metadata/></ThirdPartyComponent></PayloadInfo>"},
        {"no extension", "<PayloadInfo><ThirdPartyComponent><Metadata><IsInstalled><Applications>" +
                             Item("x.y.tool", "") +
                             "</Applications></IsInstalled></Metadata></ThirdPartyComponent>"
                             "</PayloadInfo>"},
        {"unclaimed extension",
         "<PayloadInfo><ThirdPartyComponent><Metadata><IsInstalled>"
         "<Applications forFileExtension=\"none\">" +
             Item("x.y.tool", "") +
             "</Applications></IsInstalled></Metadata>"
             "</ThirdPartyComponent></PayloadInfo>"},
        {"extension with a slash",
         "<PayloadInfo><ThirdPartyComponent><Metadata><IsInstalled>"
         "<Applications forFileExtension=\"../qdoc\">" +
             Item("x.y.tool", "") +
             "</Applications></IsInstalled></Metadata>"
             "</ThirdPartyComponent></PayloadInfo>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each row, so nothing from the previous document can remain.
        PayloadProxy::ProxyFileDataStore proxy;
        ASSERT_TRUE(proxy.LoadFromString(c.proxy));
        auto component = proxy.GetThirdPartyComponent();
        // Starts as true, so the call must actively set it to false.
        bool found = true;
        // Having nothing to look for is an answer, not a failure. Even the extension with a slash,
        // which the registry lookup refuses with false, ends here as true with nothing found.
        EXPECT_TRUE(ProbeThirdPartyInstalled(component, found));
        EXPECT_FALSE(found);
    }
}

}  // namespace
