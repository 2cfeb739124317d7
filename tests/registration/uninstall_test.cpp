// Uninstall registration: the uninstaller copied from the installer's
// resources with its "UninstallData", the alias in the Utilities folder, and
// their removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "compat/PropertyList.h"
#include "registration_support.h"
#include "setup/model/PDB.h"
#include "setup/model/UninstallRegistration.h"

namespace {

namespace fs = std::filesystem;

const char kDriver[] = "{DRIVER-1}";

// appPath and arguments hold values that registration has to overwrite, while Vendor shows that
// the other keys survive. There is no aliasPath, so one found in the copy was added by
// registration.
const char kTemplateData[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>appPath</key><string>placeholder</string>
  <key>arguments</key><array><string>--old</string></array>
  <key>Vendor</key><string>kept</string>
</dict>
</plist>
)";

// The payload session as the registration sees it.
class Session : public PayloadAccessorSource {
public:
    // A failed assertion leaves only this function: the code stays out of the map and the calling
    // test goes on with the failure recorded. Adding a code again replaces its accessor.
    void Add(const std::string& code, const std::string& body)
    {
        auto proxy = std::make_shared<PayloadProxy::ProxyFileDataStore>();
        ASSERT_TRUE(proxy->LoadFromString("<PayloadInfo version=\"2\">" + body + "</PayloadInfo>"));
        payloads_[code] = std::make_shared<PayloadAccessor>(proxy, PayloadMediaSource());
    }
    // A code that was not added gives null, which the {UNKNOWN} case of AliasName depends on.
    PayloadAccessorPtr GetPayload(const std::string& code) const override
    {
        auto it = payloads_.find(code);
        return it == payloads_.end() ? nullptr : it->second;
    }
    // Refuses every payload, so the map changes through Add alone.
    bool AddPayload(const std::string&, const PayloadAccessorPtr&) override { return false; }

private:
    std::map<std::string, PayloadAccessorPtr> payloads_;
};

// The values are spliced in as raw XML, so pass whole Value elements or an empty string. The
// product name is there in either case, as the fallback for a payload without a display name.
std::string DisplayNames(const std::string& values)
{
    return "<AddRemoveInfo><DisplayName>" + values +
           "</DisplayName></AddRemoveInfo>"
           "<InstallerProperties><Property name=\"ProductName\">Quill Suite</Property></InstallerProperties>";
}

// Lays out a media folder under the root, with Setup.app and the resources folder side by side.
// gtest builds a new fixture object for each test, so a test may change context_, the session or
// the template without affecting the next one.
class UninstallTest : public RegistrationTest {
protected:
    void SetUp() override
    {
        RegistrationTest::SetUp();
        // After a skip the base class has made no root, and Root() would go through a null
        // pointer.
        if (IsSkipped())
            return;
        context_.setupBundle = FileSystemPath(Root() + "/media/Setup.app");
        // Registration reads this same session object, so payloads that a test adds later are
        // found too.
        context_.session = proxies_;
        WriteText(Template() + "/Contents/MacOS/Uninstall Product", "#!/bin/sh\n");
        WriteText(Template() + "/Contents/Resources/UninstallData.plist", kTemplateData);
        // Lies in Setup's bundle and not in the template, yet the first test expects it inside the
        // copied app: registration has to bring it over.
        WriteText(Root() + "/media/Setup.app/Contents/Resources/SetupAliasTemplate", "alias icon");
        // The two names differ so that the alias on disk tells which language was used.
        proxies_->Add(kDriver, DisplayNames("<Value lang=\"en_US\">Quill</Value><Value lang=\"fr_FR\">Plume</Value>"));
    }

    std::string Template() const { return Root() + "/media/resources/uninstall/Uninstall Product.app"; }
    std::string Common() const { return Root() + "/Library/Application Support/Velmo"; }
    std::string App(const std::string& name) const { return Common() + "/Uninstall/" + name + ".app"; }
    std::string Installers() const { return Root() + "/Applications/Utilities/Velmo Installers"; }
    std::string Data(const std::string& name) const { return App(name) + "/Contents/Resources/UninstallData.plist"; }
    // Returns a marker where read_symlink would throw, so a missing alias shows up as a plain
    // mismatch.
    std::string LinkTarget(const std::string& path) const
    {
        return IsLink(path) ? fs::read_symlink(path).string() : std::string("<no link>");
    }

    std::shared_ptr<Session> proxies_ = std::make_shared<Session>();
    UninstallerContext context_;
};

TEST_F(UninstallTest, RegistrationWritesTheDataAndTheAlias)
{
    ASSERT_TRUE(CreateUninstallerApp(context_, kDriver, "en_US"));

    EXPECT_EQ(ReadFile(App(kDriver) + "/Contents/MacOS/Uninstall Product"), "#!/bin/sh\n");
    auto data = compat::PlistDictionary::ReadFile(Data(kDriver));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetString("appPath"), Common() + "/QARN/Nimbo/core/Nimbo.app/Contents/MacOS/Nimbo");
    EXPECT_EQ(data->GetString("aliasPath"), Installers() + "/Quill");
    // The whole list is compared: the template's "--old" must be gone, and the signature is the
    // payload code itself.
    EXPECT_EQ(data->GetStringArray("arguments"),
              (std::vector<std::string>{"--appletID=ZUX_UI", "--appletVersion=1.0", "--mode=Uninstall",
                                        "--mediaSignature={DRIVER-1}"}));
    EXPECT_EQ(data->GetString("Vendor"), "kept");

    EXPECT_EQ(LinkTarget(Installers() + "/Quill"), App(kDriver));
    // With the common umask of 022, a plain mkdir asking for 0775 would leave 0755, so the group's
    // write bit shows that the mode does not depend on the umask.
    EXPECT_EQ(ModeOf(Installers()), 0775u);
    EXPECT_EQ(ModeOf(Common() + "/Uninstall"), 0775u);
    EXPECT_EQ(ReadFile(App(kDriver) + "/Contents/Resources/SetupAliasTemplate"), "alias icon");
}

// A second registration replaces the whole copy and the alias.
TEST_F(UninstallTest, SecondRegistrationReplacesTheCopy)
{
    ASSERT_TRUE(CreateUninstallerApp(context_, kDriver, "en_US"));
    // This file is in no template, so it would survive only if the new copy were laid over the old
    // one.
    WriteText(App(kDriver) + "/Contents/stale", "old");
    ASSERT_TRUE(CreateUninstallerApp(context_, kDriver, "fr_FR"));
    EXPECT_FALSE(fs::exists(App(kDriver) + "/Contents/stale"));
    // The code is unchanged, so the app path stays the same; only the language moves the alias
    // from Quill to Plume, and the recorded aliasPath has to follow.
    EXPECT_EQ(LinkTarget(Installers() + "/Plume"), App(kDriver));
    EXPECT_EQ(compat::PlistDictionary::ReadFile(Data(kDriver))->GetString("aliasPath"), Installers() + "/Plume");
}

// The name the alias takes.
TEST_F(UninstallTest, AliasName)
{
    proxies_->Add("{EN}", DisplayNames("<Value lang=\"en_US\">English Only</Value>"));
    proxies_->Add("{NONE}", DisplayNames(""));
    proxies_->Add("{SLASH}", DisplayNames("<Value lang=\"en_US\">A/B:C</Value>"));
    // Written out in full to leave out the product name. ".." has no separator to replace and
    // would name the parent folder, so with no other name to take, the code is used.
    proxies_->Add("{DOTS}",
                  "<AddRemoveInfo><DisplayName><Value lang=\"en_US\">..</Value></DisplayName></AddRemoveInfo>");
    struct Case {
        const char* code;
        const char* language;
        std::string name;
    } cases[] = {
        {kDriver, "fr_FR", "Plume"},
        {"{EN}", "ja_JP", "English Only"},    // missing in the language: English
        {"{NONE}", "en_US", "Quill Suite"},   // no display name: the product name
        {"{SLASH}", "en_US", "A-B-C"},        // one path component
        {"{DOTS}", "en_US", "{DOTS}"},        // not a name: the code
        {"{UNKNOWN}", "en_US", "{UNKNOWN}"},  // not in the session: the code
        {"a/b", "en_US", "a-b"},
    };
    for (const Case& c : cases) {
        // Nothing is registered in this test: the path is worked out from the session and the
        // language alone.
        EXPECT_EQ(GetUninstallerAliasPath(context_, c.code, c.language).GetString(), Installers() + "/" + c.name)
            << c.code;
    }
    // Each slash and colon becomes a hyphen. The dots can stay, because without separators around
    // them they are just part of one file name.
    EXPECT_EQ(GetUninstallerAppPath("x/../y:z").GetString(), Common() + "/Uninstall/x-..-y-z.app");
}

TEST_F(UninstallTest, SessionUninstallerUsesTheDriversFirstLanguage)
{
    context_.driverLocated = true;
    // The first entry is French, so the alias is Plume although the call passes en_US.
    context_.driverInstalledLanguages = "fr_FR,en_US";
    ASSERT_TRUE(CreateSessionUninstaller(context_, kDriver, "en_US"));
    EXPECT_TRUE(IsLink(Installers() + "/Plume"));

    // The list still starts with fr_FR, but without a located driver it does not count and the
    // language argument decides, giving Quill.
    context_.driverLocated = false;
    ASSERT_TRUE(CreateSessionUninstaller(context_, kDriver, "en_US"));
    EXPECT_TRUE(IsLink(Installers() + "/Quill"));
}

// A template whose data cannot be read still yields an uninstaller that can
// start the removal; a readable one without "appPath" keeps its own.
TEST_F(UninstallTest, UnreadableDataGetsAllThreeKeys)
{
    WriteText(Template() + "/Contents/Resources/UninstallData.plist", "this is not a property list");
    ASSERT_TRUE(CreateUninstallerApp(context_, kDriver, "en_US"));
    auto data = compat::PlistDictionary::ReadFile(Data(kDriver));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetString("appPath"), Common() + "/QARN/Nimbo/core/Nimbo.app/Contents/MacOS/Nimbo");
    EXPECT_EQ(data->GetString("aliasPath"), Installers() + "/Quill");
    // Checked first because the next line dereferences the result.
    ASSERT_TRUE(data->GetStringArray("arguments"));
    EXPECT_EQ(data->GetStringArray("arguments")->back(), "--mediaSignature={DRIVER-1}");

    // This one parses but has no appPath. Neither path is added then, while the empty arguments
    // array is still replaced by the full four entries.
    WriteText(Template() + "/Contents/Resources/UninstallData.plist",
              "<plist version=\"1.0\"><dict><key>arguments</key><array/></dict></plist>");
    // Registers over the copy made above, whose data has both paths, so the checks below would
    // also catch old data being carried over.
    ASSERT_TRUE(CreateUninstallerApp(context_, kDriver, "en_US"));
    data = compat::PlistDictionary::ReadFile(Data(kDriver));
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->GetString("appPath"));
    EXPECT_FALSE(data->GetString("aliasPath"));
    EXPECT_EQ(data->GetStringArray("arguments")->size(), 4u);
}

// On a fresh machine the maker's common folder is made on the way.
TEST_F(UninstallTest, FreshMachine)
{
    fs::remove_all(Common());
    ASSERT_TRUE(CreateUninstallerApp(context_, kDriver, "en_US"));
    EXPECT_TRUE(fs::exists(Data(kDriver)));
    EXPECT_EQ(ModeOf(Common() + "/Uninstall"), 0775u);
}

// The template is taken only beside Setup's bundle: one in another folder
// (an install source, the working folder) is never used.
TEST_F(UninstallTest, NoTemplateBesideTheBundleNoUninstaller)
{
    const struct {
        const char* name;
        std::string bundle;
    } cases[] = {
        {"bundle elsewhere", Root() + "/elsewhere/Setup.app"},
        {"no bundle", ""},
    };
    fs::create_directories(Root() + "/elsewhere");
    // An empty bundle path could turn the template path into the relative resources/uninstall,
    // which from this folder leads to the real template. The second case must fail all the same.
    ASSERT_EQ(chdir((Root() + "/media").c_str()), 0) << "where a relative template path would find one";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        context_.setupBundle = FileSystemPath(c.bundle);
        EXPECT_FALSE(CreateUninstallerApp(context_, kDriver, "en_US"));
        EXPECT_FALSE(fs::exists(App(kDriver)));
        EXPECT_FALSE(fs::exists(Installers() + "/Quill"));
    }
    // The bundle is the right one again, so the missing template is the only reason left to fail.
    context_.setupBundle = FileSystemPath(Root() + "/media/Setup.app");
    fs::remove_all(Template());
    EXPECT_FALSE(CreateUninstallerApp(context_, kDriver, "en_US"));
    EXPECT_FALSE(fs::exists(App(kDriver)));
    EXPECT_FALSE(CreateUninstallerApp(context_, "", "en_US"));
}

// A folder at the alias path is not ours: it stays and the registration
// fails, leaving the copied uninstaller.
TEST_F(UninstallTest, FolderAtTheAliasPathIsKept)
{
    // Takes the exact path the English alias would get, and has content so that a recursive delete
    // would be noticed.
    fs::create_directories(Installers() + "/Quill/inside");
    // Callers cannot read false as "nothing was written": the app is on disk although its alias
    // could not be made.
    EXPECT_FALSE(CreateUninstallerApp(context_, kDriver, "en_US"));
    EXPECT_TRUE(fs::is_directory(Installers() + "/Quill/inside"));
    EXPECT_TRUE(fs::exists(Data(kDriver)));
}

// Two products sharing one driver keep the uninstaller until the last one is
// gone; the alias goes with it.
TEST_F(UninstallTest, SharedUninstallerStaysWhileRecorded)
{
    ASSERT_TRUE(CreateUninstallerApp(context_, kDriver, "en_US"));
    // The database row stands for the product that still needs the uninstaller.
    AddInstalledPayload(kDriver);
    EXPECT_TRUE(IsPayloadInPDB(kDriver));
    EXPECT_FALSE(IsPayloadInPDB("{OTHER}"));

    // With true the database is asked first, and a recorded code keeps both the app and its alias.
    EXPECT_FALSE(RemoveUninstallerIfUnused(kDriver, true));
    EXPECT_TRUE(fs::exists(App(kDriver)));
    EXPECT_TRUE(IsLink(Installers() + "/Quill"));

    // Deleting the row is the only change before the same call is made again, so the row alone
    // decides the result.
    PDBHandle* pdb = nullptr;
    ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
    ASSERT_EQ(PDBDeletePayload(pdb, kDriver), kSqlOk);
    ASSERT_EQ(PDBClose(pdb), kSqlOk);
    EXPECT_TRUE(RemoveUninstallerIfUnused(kDriver, true));
    EXPECT_FALSE(fs::exists(App(kDriver)));
    EXPECT_FALSE(IsLink(Installers() + "/Quill"));
    EXPECT_TRUE(RemoveUninstaller(kDriver));  // nothing left to remove
}

TEST_F(UninstallTest, RemovalWithoutTheFlagIgnoresTheDatabase)
{
    ASSERT_TRUE(CreateUninstallerApp(context_, kDriver, "en_US"));
    // The same kind of row blocks the removal in the test above; passing false leaves it out of
    // the decision.
    AddInstalledPayload(kDriver);
    EXPECT_TRUE(RemoveUninstallerIfUnused(kDriver, false));
    EXPECT_FALSE(fs::exists(App(kDriver)));
}

// An alias that now points at another product's uninstaller stays.
TEST_F(UninstallTest, AliasOfAnotherProductIsKept)
{
    // Both drivers have the same display name, so both want the alias Quill and the second
    // registration takes the link over.
    proxies_->Add("{DRIVER-2}", DisplayNames("<Value lang=\"en_US\">Quill</Value>"));
    ASSERT_TRUE(CreateUninstallerApp(context_, kDriver, "en_US"));
    ASSERT_TRUE(CreateUninstallerApp(context_, "{DRIVER-2}", "en_US"));
    ASSERT_EQ(LinkTarget(Installers() + "/Quill"), App("{DRIVER-2}"));

    // Keeping the alias is no failure: the first driver's app is gone and the result is still
    // true.
    EXPECT_TRUE(RemoveUninstaller(kDriver));
    EXPECT_FALSE(fs::exists(App(kDriver)));
    EXPECT_EQ(LinkTarget(Installers() + "/Quill"), App("{DRIVER-2}"));
}

// Removal deletes links as links: neither a linked uninstaller nor a link
// inside one takes its target with it.
TEST_F(UninstallTest, RemovalNeverFollowsLinks)
{
    const std::string elsewhere = Root() + "/elsewhere";
    WriteText(elsewhere + "/precious", "keep");
    // No registration has run yet in this test, and symlink does not make missing parent folders.
    fs::create_directories(Common() + "/Uninstall");
    ASSERT_EQ(symlink(elsewhere.c_str(), App("{LINKED}").c_str()), 0);
    EXPECT_TRUE(RemoveUninstaller("{LINKED}"));
    // IsLink does not follow the path, so false means that the link itself is gone and not merely
    // its target.
    EXPECT_FALSE(IsLink(App("{LINKED}")));
    EXPECT_EQ(ReadFile(elsewhere + "/precious"), "keep");

    ASSERT_TRUE(CreateUninstallerApp(context_, kDriver, "en_US"));
    // Now the app is a real folder that is deleted recursively; a walk that stepped through this
    // link would reach the file outside.
    ASSERT_EQ(symlink(elsewhere.c_str(), (App(kDriver) + "/Contents/link").c_str()), 0);
    EXPECT_TRUE(RemoveUninstaller(kDriver));
    EXPECT_EQ(ReadFile(elsewhere + "/precious"), "keep");
}

}  // namespace
