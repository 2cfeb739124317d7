// The registration, KVX and detection functions bound to the application
// object: the installed test of a third-party session payload, and the
// uninstaller made from the application's installer folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "registration_support.h"
#include "setup/engine/SessionBindings.h"
#include "setup/engine/SetupApp.h"
#include "setup/model/KVXConfiguration.h"

namespace {

namespace fs = std::filesystem;

// Checks the functions that take the application object, over fake applications and folders below
// the fixture's Root(). Proxy text is parsed into a payload accessor, and the installed test is
// asked both through the application and directly on the proxy's component, where the answers must
// agree. The uninstaller test checks return values as well as the files and links that must not
// appear. The session hooks are shared state, so the test that installs them also resets them.
PayloadAccessorPtr Accessor(const std::string& proxyText)
{
    auto proxy = std::make_shared<PayloadProxy::ProxyFileDataStore>();
    EXPECT_TRUE(proxy->LoadFromString(proxyText));
    return std::make_shared<PayloadAccessor>(proxy, PayloadMediaSource());
}

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class BindingsTest : public RegistrationTest {};

TEST_F(BindingsTest, ThirdPartyPayloadInstalled)
{
    SetupApp app(FileSystemPath(Root() + "/media"));
    WriteText(Root() + "/Applications/Viewer.app/Contents/Info.plist",
              "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>v.iew</string>"
              "<key>CFBundleVersion</key><string>4.2</string><key>CFBundleDocumentTypes</key><array><dict>"
              "<key>CFBundleTypeExtensions</key><array><string>vdoc</string></array></dict></array></dict></plist>");
    // Only the identifier varies. The accepted version "4" covers the installed 4.2, so the row
    // for "o.ther" fails on its identifier alone.
    auto proxy = [](const std::string& identifier) {
        return "<PayloadInfo><ThirdPartyComponent><Metadata><IsInstalled><Applications forFileExtension=\"vdoc\">"
               "<Application CFBundleIdentifier=\"" +
               identifier +
               "\" CFBundleVersion=\"4\"/>"
               "</Applications></IsInstalled></Metadata></ThirdPartyComponent></PayloadInfo>";
    };
    struct Case {
        const char* name;
        SetupApp* app;
        std::string code;
        PayloadAccessorPtr accessor;
        // result says whether the question could be answered, installed is the answer; "not
        // installed" is therefore true and false.
        bool result, installed;
    } cases[] = {
        {"installed", &app, "{TP}", Accessor(proxy("v.iew")), true, true},
        {"not installed", &app, "{TP}", Accessor(proxy("o.ther")), true, false},
        {"no application", nullptr, "{TP}", Accessor(proxy("v.iew")), false, false},
        {"no code", &app, "", Accessor(proxy("v.iew")), false, false},
        {"no accessor", &app, "{TP}", nullptr, false, false},
        {"no proxy", &app, "{TP}", std::make_shared<PayloadAccessor>(nullptr, PayloadMediaSource()), false, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a call that leaves it unwritten is
        // caught; the failing rows must set it to false as well.
        bool installed = !c.installed;
        EXPECT_EQ(IsThirdPartyPayloadInstalled(c.app, c.code, c.accessor, installed), c.result) << c.name;
        EXPECT_EQ(installed, c.installed) << c.name;
        // Rows that fail may hold a null accessor or a null proxy, so the component is fetched
        // only for the others.
        if (c.result) {
            auto component = c.accessor->GetProxy()->GetThirdPartyComponent();
            bool probed = !c.installed;
            EXPECT_TRUE(ProbeThirdPartyInstalled(component, &app, probed));
            EXPECT_EQ(probed, c.installed) << c.name;
        }
    }
}

// The template is never taken from the installer folder (which the
// workflow points at the install source): this test program has no bundle,
// so a template there makes no uninstaller and no alias.
TEST_F(BindingsTest, UninstallerTemplateIsNotTakenFromTheInstallerFolder)
{
    SetupApp app(FileSystemPath(Root() + "/media"));
    // A complete-looking template at this place, so the refusals below cannot be put down to an
    // absent file.
    WriteText(Root() + "/media/resources/uninstall/Uninstall Product.app/Contents/Resources/UninstallData.plist",
              "<plist version=\"1.0\"><dict><key>appPath</key><string/></dict></plist>");
    const UninstallerContext context = MakeUninstallerContext(&app);
    // With no bundle around the test program, the context has no setup bundle to take a template
    // from.
    EXPECT_EQ(context.setupBundle.GetString(), "");
    EXPECT_FALSE(context.session);
    EXPECT_TRUE(context.driverInstalledLanguages.empty());

    EXPECT_FALSE(CreateSessionUninstaller(&app, "{PRODUCT}", "en_US"));
    // Neither the alias nor the uninstaller itself may be left behind by the refused call.
    EXPECT_FALSE(IsLink(Root() + "/Applications/Utilities/Velmo Installers/{PRODUCT}"));
    EXPECT_FALSE(std::filesystem::exists(Root() + "/Library/Application Support/Velmo/Uninstall/{PRODUCT}.app"));
    // The alias path is worked out from the names alone, so it is available although no
    // uninstaller exists.
    EXPECT_EQ(GetUninstallerAliasPath(&app, "{PRODUCT}", "en_US").GetString(),
              Root() + "/Applications/Utilities/Velmo Installers/{PRODUCT}");
    EXPECT_FALSE(CreateUninstallerApp(nullptr, "{PRODUCT}", "en_US"));
}

TEST_F(BindingsTest, KVXHooksWithoutASession)
{
    InstallKVXSessionHooks();
    KVXSessionHooks& hooks = GetKVXSessionHooks();
    // An ASSERT, because the hook is called on the next line and must be set by then.
    ASSERT_TRUE(hooks.driverPayloadCode);
    EXPECT_EQ(hooks.driverPayloadCode(), "");
    // The reference leads to the shared hooks, so this assignment clears them for the tests that
    // follow in the same process.
    hooks = KVXSessionHooks();
}

}  // namespace
