/*
 * Builds trees of UI nodes from named XML resources for Lua. A name passes from the Lua entry
 * point to the loader, which gets a builder holding the XML text and runs it with a factory that
 * turns class names into nodes. That factory knows a few Lua-specific classes itself and then asks
 * the factories installed in a process-wide list, so an extra factory has to be installed before a
 * view that needs it is loaded.
 */
#include "orvlua/controls/LuaNodeFactories.h"

#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "luaguard/LuaGuard.h"
#include "orvlua/controls/LuaMultiColumnTree.h"
#include "orvlua/controls/LuaOverlaySubView.h"
#include "orvlua/controls/NodeResults.h"
#include "orvlua/controls/ThemeImageProvider.h"
#include "orvlua/controls/UIResources.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvworkspace.h"
#include "outside/host/ulm.h"

namespace orvlua {
namespace ui {

namespace {

namespace oc = orvui::controls;
namespace ou = orvui::ui;
using orvcore::UTF16String;

std::list<ou::NodeFactoryFunction>& InstalledNodeFactories()
{
    // Constructed on the first call, so a factory can be installed even during static
    // initialisation of another source file.
    static std::list<ou::NodeFactoryFunction> factories;
    return factories;
}

bool Is(const UTF16String& name, const char* text)
{
    return name == orvcore::utility::AsciiToUTF16(text);
}

// The whole file, or false when it does not open or read as a file.
bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg answers -1 when the stream cannot seek or has failed; the check keeps that from
    // becoming a huge size in the resize below.
    if (size < 0)
        return false;
    in.seekg(0, std::ios::beg);
    bytes.resize(static_cast<std::size_t>(size));
    // An empty file skips the read and counts as success, with bytes left empty.
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        return false;
    return true;
}

}  // namespace

bool IsPlainFileName(std::string_view name)
{
    // The explicit length 3 keeps the NUL in the set of refused characters; without it the view
    // would end at the backslash. "main" and "a..b" pass, "../main" does not.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void InstallNodeFactoryFxn(ou::NodeFactoryFunction factory)
{
    InstalledNodeFactories().push_back(std::move(factory));
}

NodeP LuaControlFactoryFunction(const UTF16String& className)
{
    if (Is(className, "LuaMultiColumnTree"))
        return NodeP(new LuaMultiColumnTree);
    if (Is(className, "LuaPictureButton")) {
        boost::intrusive_ptr<oc::UI_PictureButton> button(new oc::UI_PictureButton);
        InstallThemeImageSupply(*button);
        return button;
    }
    if (Is(className, "LuaStaticImage")) {
        boost::intrusive_ptr<oc::UI_StaticImage> image(new oc::UI_StaticImage);
        InstallThemeImageSupply(*image);
        return image;
    }
    if (Is(className, "LuaOverlaySubView"))
        return NodeP(new LuaOverlaySubView);
    // Asked in order of installation, and the first node wins. The names tested above never reach
    // this loop, so an installed factory cannot replace them.
    for (const ou::NodeFactoryFunction& factory : InstalledNodeFactories())
        if (NodeP node = factory(className))
            return node;
    return NodeP();
}

boost::intrusive_ptr<ou::UI_NodeBuilder> GetNodeBuilderFromResource(const UTF16String& name)
{
    const std::string file = orvcore::utility::ToStdString(orvcore::utility::UTF16to8(name));
    std::vector<unsigned char> bytes;
    bool found = false;
    const orvcore::filesupport::Dir* debug = GetDebugXMLResFolder("app_resources");
    // A name that is not plain never touches the disk here, but is still looked up in the app's
    // resources below.
    if (debug && IsPlainFileName(file)) {
        const orvcore::filesupport::Dir xml = debug->GetSubDir("xml");
        if (xml.Exists()) {
            const orvcore::filesupport::File path = xml.GetFile((file + ".xml").c_str());
            found = path.Exists() && ReadFile(path.GetFullPathUTF8(), bytes);
        }
    }
    if (!found) {
        // A read that failed midway leaves the buffer already resized, so it is emptied first.
        bytes.clear();
        if (const ulm::app::App* app = ulm::app::App::GetApp())
            app->GetAppResourceManager()->GetResource(file, "xml", bytes);  // a missing resource leaves no text
    }
    return boost::intrusive_ptr<ou::UI_NodeBuilder>(
        new ou::UI_NodeBuilder(orvcore::UTF8String(bytes.begin(), bytes.end())));
}

NodeP LoadViewFromXML(const UTF16String& name, ou::NodeMap& nodes, ou::NodeFactoryFunction factory)
{
    const boost::intrusive_ptr<ou::UI_NodeBuilder> builder = GetNodeBuilderFromResource(name);
    const orvui::drawbot::SupplierInterface* supplier = nullptr;
    if (const ulm::app::App* app = ulm::app::App::GetApp())
        if (const auto* workspace = app->GetWorkspace())
            supplier = workspace->GetSupplier();
    NodeP root = builder->Build(supplier, nodes, factory);
    if (!root)
        return root;
    const ou::RectF frame = root->UI_GetLocalRectF(true);
    // Moves the root to the origin and keeps its size: a frame at (40, 30) sized 200 by 100
    // becomes (0, 0, 200, 100).
    root->UI_SetLocalRectF(ou::RectF(0, 0, frame.width, frame.height));
    root->UI_Show(true);
    return root;
}

int LoadControlsFromXML(lua_State* L)
{
    std::size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    // The length comes from Lua, so a name with an embedded NUL is seen whole and refused.
    luaL_argcheck(L, IsPlainFileName(std::string_view(name, length)), 1, "a resource name, not a path");
    return ReturnNode(L, [&] {
        ou::NodeMap nodes;
        return LoadViewFromXML(orvcore::utility::UTF8to16(std::string_view(name, length)), nodes,
                               ou::NodeFactoryFunction(&LuaControlFactoryFunction));
    });
}

}  // namespace ui
}  // namespace orvlua
