/*
 * Makes host controls and hands each one to Lua as a userdata that holds a wrapper. The
 * constructors read and check their Lua arguments first, while no C++ object with a destructor is
 * alive that a Lua error could skip. They then pass PushNewControl a callback that creates the
 * control. It runs that callback under the guard, lets the wrapper factory choose the metatable,
 * and leaves one value on the stack. Opening the library registers the metatables and publishes
 * the table of constructors.
 */
#include "orvlua/controls/LuaControls.h"

#include <list>
#include <set>

#include <boost/make_shared.hpp>

#include "orvlua/controls/LuaBinding.h"
#include "orvlua/controls/LuaControlWrapperFactory.h"
#include "orvlua/controls/LuaControlWrappers.h"
#include "orvlua/controls/LuaMultiColumnTree.h"
#include "orvlua/controls/LuaNodeFactories.h"
#include "orvlua/controls/LuaOverlaySubView.h"
#include "orvlua/controls/LuaPopupWindow.h"
#include "orvlua/controls/ThemeImageProvider.h"
#include "orvlua/core/DrawbotResources.h"
#include "orvlua/core/ScriptIntegers.h"
#include "outside/host/orvui_controls.h"

namespace orvlua {
namespace ui {

// luaL_register uses this string both as the key among the loaded modules and as the global name,
// so scripts depend on its spelling.
const char* const kLuaControlsLibName = "orvcontrols";

namespace {

namespace oc = orvui::controls;
namespace ou = orvui::ui;

// Pushes the wrapper of the control that make() creates (one value). The
// userdata comes first, so that a memory error raises before anything of C++
// exists; make() and the wrapper run under the guard, and a failure pops the
// userdata and is raised once they are gone.
template <class Make>
int PushNewControl(lua_State* L, Make&& make)
{
    // Repeated here because the constructors declared in the header can be called without opening
    // the library, and SetRegisteredMetatable below needs the metatables in place.
    RegisterControlMetatables(L);
    detail::WrapperBlock* block = detail::NewWrapperBlock(L); /* push userdata */
    const char* name = nullptr;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            // The counted pointer holds the new control until the wrapper exists, so a throw in
            // NewWrapperFor releases the control.
            const NodeP node = make();
            block->wrapper = detail::NewWrapperFor(node, L, name);
        },
        f);
    if (f.failed) {
        lua_pop(L, 1);
        return luaguard::raise(L, f);
    }
    // The metatable carries "__gc", so it goes on only once block->wrapper is set; name was filled
    // by NewWrapperFor.
    detail::SetRegisteredMetatable(L, name);
    return 1;
}

// Each instantiation is a plain lua_CFunction that can stand in the library table. T needs a
// default constructor, and arguments from the script are ignored.
template <class T>
int controlNew(lua_State* L)
{
    return PushNewControl(L, [] { return NodeP(new T()); });
}

int controlNewPopup(lua_State* L)
{
    return PushNewControl(L, [] { return NodeP(new oc::UI_Popup(0, false)); });
}

// Scripts cannot choose the split here: whatever they pass, the host constructor gets these fixed
// values.
int controlNewSplitterView(lua_State* L)
{
    return PushNewControl(
        L, [] { return NodeP(new oc::UI_SplitterView(oc::UI_SplitterView::kSplitHorizontal, 0.5f, 6.0f)); });
}

int controlNewPopupViewContainer(lua_State* L)
{
    return PushNewControl(L, [] { return NodeP(new ou::OS_PopupViewContainer(true)); });
}

// The optional name argument of the image constructors (empty when absent).
const char* OptionalName(lua_State* L, std::size_t& length)
{
    length = 0;
    // The argument count decides, so an explicit nil raises an argument error instead of counting
    // as absent. The pointer stays valid while the string remains at index 1.
    return lua_gettop(L) >= 1 ? luaL_checklstring(L, 1, &length) : "";
}

}  // namespace

int uiNewPopupWindow(lua_State* L)
{
    const orvlua::drawbot::SupplierProxy* proxy = orvlua::drawbot::orvlua_checkSupplier(L, 1);
    // A null proxy does not stop the call; the window is then built with a null supplier.
    const orvui::drawbot::SupplierInterface* supplier = proxy ? proxy->supplier : nullptr;
    // The window's operations run in a state that outlives a coroutine.
    lua_State* callbackState = CallbackState(L);
    // Capturing by reference works because PushNewControl runs the callback before it returns.
    return PushNewControl(L, [&] {
        boost::intrusive_ptr<LuaPopupWindow> window(new LuaPopupWindow(callbackState, supplier));
        window->UI_SetGlobalStructureRect(ou::RectI(0, 0, 100, 100));
        return NodeP(window);
    });
}

int uiNewTextEdit(lua_State* L)
{
    // Flags or an alignment the host type cannot hold make no control.
    const auto flags = utility::OptionalIntegerArgument<unsigned>(L, 1, 0);
    const auto alignment = utility::OptionalIntegerArgument<int>(L, 2, 0);
    // Returning 0 gives the script no value rather than an error, so callers see nil.
    if (!flags || !alignment)
        return 0;
    return PushNewControl(L, [&] { return NodeP(new oc::UI_TextEdit(*flags, *alignment)); });
}

int uiNewScrollView(lua_State* L)
{
    const auto flags = utility::OptionalIntegerArgument<unsigned>(L, 1, 0);
    // The wrapper belongs to the userdata at index 2, which stays on the stack and so cannot be
    // collected during the call.
    const LuaControlWrapperBase* content = lua_gettop(L) > 1 ? GetControlUserData(L, 2) : nullptr;
    if (!flags)
        return 0;  // flags the host type cannot hold make no control
    return PushNewControl(L, [&] {
        // Stays null when no content is given, when its control has no node, or when the node is
        // not a UI_SubView, since dynamic_cast then yields null.
        boost::intrusive_ptr<ou::UI_SubView> view;
        if (content)
            view.reset(dynamic_cast<ou::UI_SubView*>(content->GetNode().get()));
        return NodeP(new oc::UI_ScrollView(*flags, view));
    });
}

int uiNewSearchBox(lua_State* L)
{
    const int count = lua_gettop(L);
    // Lua truth applies: 0 and "" count as true, only nil and false as false.
    const bool flag = count >= 1 && lua_toboolean(L, 1);
    const bool history = count >= 2 && lua_toboolean(L, 2);
    return PushNewControl(L, [&] {
        boost::intrusive_ptr<oc::UI_SearchBox> box(new oc::UI_SearchBox(flag, history));
        if (history) {
            // The history is a list, which keeps order and duplicates; the saved searches are a
            // set, sorted and without duplicates. Both start empty.
            box->SetSearchHistory(boost::make_shared<std::list<orvcore::UTF16String>>());
            box->SetSearchToolTip();
            box->SetSavedSearches(boost::make_shared<std::set<orvcore::UTF16String>>());
            box->SetSearchToolTip();
        }
        return NodeP(box);
    });
}

int uiNewPictureButton(lua_State* L)
{
    std::size_t length;
    const char* name = OptionalName(L, length);
    return PushNewControl(L, [&] {
        boost::intrusive_ptr<oc::UI_PictureButton> button(new oc::UI_PictureButton());
        // The length is passed along, so "a\0b" arrives as 3 bytes, while the SetImageBaseName
        // method stops at the first zero byte and passes "a".
        button->SetImageBaseName(orvcore::UTF8String(reinterpret_cast<const unsigned char*>(name), length));
        InstallThemeImageSupply(*button);
        return NodeP(button);
    });
}

int uiNewStaticImage(lua_State* L)
{
    std::size_t length;
    const char* name = OptionalName(L, length);
    return PushNewControl(L, [&] {
        boost::intrusive_ptr<oc::UI_StaticImage> image(new oc::UI_StaticImage());
        // As with the picture button, the explicit length keeps a zero byte from ending the name.
        image->SetImageName(orvcore::UTF8String(reinterpret_cast<const unsigned char*>(name), length));
        InstallThemeImageSupply(*image);
        return NodeP(image);
    });
}

namespace {

// The keys are the case-sensitive names scripts call, and luaL_register stops at the null pair.
// Classes whose constructors need arguments have their own function instead of controlNew.
const luaL_Reg kControlsLibrary[] = {
    {"LoadControlsFromXml", LoadControlsFromXML},
    {"NewCheckbox", controlNew<oc::UI_Checkbox>},
    {"NewRadioButton", controlNew<oc::UI_RadioButton>},
    {"NewPictureButton", uiNewPictureButton},
    {"NewSearchBox", uiNewSearchBox},
    {"NewMultiColumnTree", controlNew<LuaMultiColumnTree>},
    {"NewHotTextNumber", controlNew<oc::UI_HotTextNumber>},
    {"NewKnob", controlNew<oc::UI_Knob>},
    {"NewStaticText", controlNew<oc::UI_StaticText>},
    {"NewTextButton", controlNew<oc::UI_TextButton>},
    {"NewSubView", controlNew<ou::UI_SubView>},
    {"NewOverlaySubView", controlNew<LuaOverlaySubView>},
    {"NewPopupViewContainer", controlNewPopupViewContainer},
    {"NewScrollView", uiNewScrollView},
    {"NewPopup", controlNewPopup},
    {"NewSplitterView", controlNewSplitterView},
    {"NewPopupWindow", uiNewPopupWindow},
    {"NewTextEdit", uiNewTextEdit},
    {"NewDivider", controlNew<oc::UI_Divider>},
    {nullptr, nullptr},
};

}  // namespace

int luaopen_LuaControls(lua_State* L)
{
    luaL_checkstack(L, 3, "Cannot grow stack for controls metatables");
    RememberMainThread(L);
    RegisterControlMetatables(L);
    InitOrvControls(L);
    // A later opening answers the same table (the one among the loaded
    // modules), never whatever the caller had on top.
    luaL_register(L, kLuaControlsLibName, kControlsLibrary);
    // The table is on top, left there by luaL_register. A later opening rewrites the listed
    // entries but keeps other fields a script has added.
    return 1;
}

}  // namespace ui
}  // namespace orvlua
