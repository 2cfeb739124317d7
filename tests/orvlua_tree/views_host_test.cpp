// Views from XML as the host loads them: the debugging folder before the
// application's resources, the factories the application installs, and the
// placing of the root.
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvlua/controls/LuaMultiColumnTree.h"
#include "orvlua/controls/LuaNodeFactories.h"
#include "orvlua/controls/UIResources.h"
#include "outside/host/HostTest.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_utility.h"
#include "outside/host/ulm.h"

namespace {

namespace fs = std::filesystem;
namespace ou = orvui::ui;
using orvcore::utility::AsciiToUTF16;
using orvlua::ui::NodeP;

// Loads views by name the way a host does and checks where the XML came from and which factory
// made each node. The fixture gives "app_resources" two sources, a temporary debugging folder and
// a registered "panel" resource, and RootID reports the root's identifier, which differs by
// source. The factory test calls LuaControlFactoryFunction directly and records which installed
// factories were asked. The last test covers the file name check alone and needs no fixture.
class Views : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvhost::ResetHost();
        // The process id keeps test runs going on at the same time apart. Tests within one process
        // share this path, so TearDown has to empty it for the next one.
        folder = fs::temp_directory_path() / ("orvlua_views_" + std::to_string(::getpid()));
        fs::create_directories(folder / "xml");
        orvlua::ui::SetDebugXMLResFolder("app_resources", orvcore::filesupport::Dir(folder.string()));
        app = new ulm::app::App;
        orvui::utility::ResourceManager::Named("app_resources")
            .AddResource("panel", "xml",
                         std::string("<v class=\"UI_SubView\" id=\"from-resource\" rect=\"5 6 70 80\"/>"));
    }

    void TearDown() override
    {
        delete app;
        fs::remove_all(folder);
        orvhost::ResetHost();
    }

    // The identifier of the root of the view loaded under that name.
    std::string RootID(const char* name)
    {
        // The map holds plain pointers to the nodes while root keeps them alive, so neither is
        // used after this function returns. "none" stands for no view, so no test view may use it
        // as its identifier.
        ou::NodeMap nodes;
        NodeP root = orvlua::ui::LoadViewFromXML(AsciiToUTF16(name), nodes,
                                                 ou::NodeFactoryFunction(&orvlua::ui::LuaControlFactoryFunction));
        return root ? orvcore::utility::ToStdString(root->UI_GetNodeID()) : "none";
    }

    fs::path folder;
    // Owned by the fixture: created in SetUp and deleted in TearDown.
    ulm::app::App* app = nullptr;
};

TEST_F(Views, TheDebuggingFolderComesBeforeTheResources)
{
    EXPECT_EQ(RootID("panel"), "from-resource");
    // The temporary stream is destroyed at the end of the statement, which writes out and closes
    // the file before the next load reads it.
    std::ofstream(folder / "xml" / "panel.xml") << "<v class=\"UI_SubView\" id=\"from-folder\" rect=\"1 2 3 4\"/>";
    EXPECT_EQ(RootID("panel"), "from-folder") << "read afresh at each load";
    fs::remove(folder / "xml" / "panel.xml");
    EXPECT_EQ(RootID("panel"), "from-resource") << "back to the resource";
    // The path now exists but is a directory, so a mere existence test would pick it over the
    // resource. fs::remove below also deletes an empty directory.
    fs::create_directory(folder / "xml" / "panel.xml");
    EXPECT_EQ(RootID("panel"), "from-resource") << "a folder of that name is no file";
    fs::remove(folder / "xml" / "panel.xml");

    // A host caller's path never reaches into the folder.
    std::ofstream(folder / "secret.xml") << "<v class=\"UI_SubView\" id=\"outside\"/>";
    // Joined to the xml folder, this name would lead to the file just written, so "none" shows
    // that the name was turned down and not that the file was missing.
    EXPECT_EQ(RootID("../secret"), "none");
    EXPECT_EQ(RootID("nothing"), "none") << "found nowhere: no view";
}

TEST_F(Views, TheRootIsPlacedAtTheOriginAndShown)
{
    ou::NodeMap nodes;
    orvui::utility::ResourceManager::Named("app_resources")
        .AddResource("hidden", "xml",
                     std::string("<v class=\"UI_SubView\" id=\"root\" rect=\"5 6 70 80\" hidden=\"1\">"
                                 "<v class=\"LuaMultiColumnTree\" id=\"tree\"/></v>"));
    NodeP root = orvlua::ui::LoadViewFromXML(AsciiToUTF16("hidden"), nodes,
                                             ou::NodeFactoryFunction(&orvlua::ui::LuaControlFactoryFunction));
    ASSERT_TRUE(root);
    // The rect attribute reads left, top, width, height: "5 6 70 80" keeps its size of 70 by 80,
    // while 5 and 6 give way to 0. The root is shown despite hidden="1".
    const ou::RectF frame = root->UI_GetLocalRectF(true);
    EXPECT_EQ(frame.left, 0);
    EXPECT_EQ(frame.top, 0);
    EXPECT_EQ(frame.width, 70);
    EXPECT_EQ(frame.height, 80);
    EXPECT_TRUE(root->UI_IsShown());
    // One entry each for the root and its child, keyed by identifier.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_NE(dynamic_cast<orvlua::ui::LuaMultiColumnTree*>(nodes[orvcore::utility::ToUTF8String("tree")]), nullptr);
}

TEST_F(Views, InstalledFactoriesAreAskedInOrderForTheOtherClassesOnly)
{
    std::vector<std::string> asked;
    // Builds a factory that notes each request before looking at the name, so asked also lists the
    // factories that declined. An empty node means declined.
    auto factory = [&asked](const char* who, const char* makes) {
        return ou::NodeFactoryFunction([&asked, who, makes](const orvcore::UTF16String& name) {
            asked.push_back(who + (":" + orvcore::utility::ToStdString(name)));
            NodeP node;
            if (name == AsciiToUTF16(makes)) {
                node.reset(new ou::UI_SubView);
                node->UI_SetNodeID(orvcore::utility::ToUTF8String(who));
            }
            return node;
        });
    };
    // The list is the process's: these stay installed for the rest of the run.
    orvlua::ui::InstallNodeFactoryFxn(factory("first", "Custom"));
    orvlua::ui::InstallNodeFactoryFxn(factory("second", "Custom"));
    orvlua::ui::InstallNodeFactoryFxn(factory("third", "luaPictureButton"));

    NodeP node = orvlua::ui::LuaControlFactoryFunction(AsciiToUTF16("Custom"));
    ASSERT_TRUE(node);
    EXPECT_EQ(orvcore::utility::ToStdString(node->UI_GetNodeID()), "first");
    // The second factory could make "Custom" too, but the search ends with the first node
    // returned, so it is not asked.
    EXPECT_EQ(asked, (std::vector<std::string>{"first:Custom"}));

    asked.clear();
    // With a lower-case l this is not the library's LuaPictureButton, so the installed factories
    // get their turn: the first two decline and the third makes it.
    node = orvlua::ui::LuaControlFactoryFunction(AsciiToUTF16("luaPictureButton"));
    ASSERT_TRUE(node);
    EXPECT_EQ(orvcore::utility::ToStdString(node->UI_GetNodeID()), "third") << "names are case-sensitive";

    // The name asked for and the class reported can differ: LuaPictureButton and LuaStaticImage
    // yield the host's own UI_PictureButton and UI_StaticImage.
    struct Case {
        const char* name;
        const char* cls;
    } own[] = {{"LuaMultiColumnTree", "LuaMultiColumnTree"},
               {"LuaPictureButton", "UI_PictureButton"},
               {"LuaStaticImage", "UI_StaticImage"},
               {"LuaOverlaySubView", "LuaOverlaySubView"}};
    asked.clear();
    for (const Case& c : own) {
        node = orvlua::ui::LuaControlFactoryFunction(AsciiToUTF16(c.name));
        ASSERT_TRUE(node) << c.name;
        EXPECT_STREQ(node->UI_GetClassName(), c.cls);
    }
    EXPECT_TRUE(asked.empty()) << "never asked for the library's own classes";

    asked.clear();
    EXPECT_FALSE(orvlua::ui::LuaControlFactoryFunction(AsciiToUTF16("Unknown")));
    // The count of three holds only while no other test in this process installs a factory.
    EXPECT_EQ(asked.size(), 3u) << "every factory asked";
}

TEST(ResourceNames, OnlyPlainFileNamesPass)
{
    // Dots are accepted inside or at the start of a name: "..x" passes because only the exact
    // names "." and ".." are refused.
    for (const char* good : {"panel", "panel.v2", "a b", "..x"})
        EXPECT_TRUE(orvlua::ui::IsPlainFileName(good)) << good;
    // The explicit length of 3 keeps the embedded zero byte. Built from the bare literal, the
    // string would end after "a" and be an acceptable name.
    for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                            std::string("x/y"), std::string("x\\y"), std::string("/abs"), std::string("a\0b", 3)})
        EXPECT_FALSE(orvlua::ui::IsPlainFileName(bad)) << bad;
}

}  // namespace
