/*
 * Turns a host node into a Lua userdata whose wrapper class matches the node's class. A push first
 * makes sure the metatables exist, then creates a userdata holding null, then lets NewWrapperFor
 * choose and construct the wrapper, and last stores the pointer and attaches the metatable whose
 * name came back with it. The choice is an exact type lookup, with an ordered chain of casts for
 * subclasses the table does not list. PushWrapperOrNilJob runs the same path for a protected call
 * and answers nil where the factory would throw a C++ exception.
 */
#include "orvlua/controls/LuaControlWrapperFactory.h"

#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "orvlua/controls/LuaControlWrappers.h"
#include "orvlua/controls/LuaMultiColumnTree.h"
#include "orvlua/controls/LuaMultiColumnTreeRow.h"
#include "orvlua/controls/LuaOverlaySubView.h"
#include "orvlua/controls/LuaPopupWindow.h"
#include "outside/host/orvui_controls.h"

namespace orvlua {
namespace ui {

namespace {

namespace oc = orvui::controls;
namespace ou = orvui::ui;

// True for subclasses of Host as well, so the answer depends on which test runs first. The pointer
// form of dynamic_cast gives null on a mismatch instead of throwing.
template <class Host>
bool Is(const ou::UI_Node* node)
{
    return dynamic_cast<const Host*>(node) != nullptr;
}

// RegisterWrapper leaves its metatable on the stack. Popping it here keeps each registration
// balanced, so the long list in RegisterControlMetatables needs no more stack slots than a single
// entry does.
template <class T>
void Register(lua_State* L)
{
    RegisterWrapper<T>(L); /* push metatable */
    lua_pop(L, 1);
}

// One template argument supplies both the metatable name and the wrapper, so a wrapper cannot be
// paired with the metatable of another class. The caller owns the returned pointer until it is
// stored in a userdata block.
template <class Wrapper>
LuaControlWrapperBase* Make(const NodeP& node, lua_State* L, const char*& metatableName)
{
    metatableName = Wrapper::GetMetatableName();
    return new Wrapper(node, L);
}

using Maker = LuaControlWrapperBase* (*)(const NodeP&, lua_State*, const char*&);

// The wrapper of each tested class, for a node of exactly that class. The
// tests below run most-derived first, so a node of one of these classes
// passes its own test before any other: the table gives the same answer
// without walking the class tree at every push.
const std::unordered_map<std::type_index, Maker>& ExactMakers()
{
    // Built once, on the first call, and shared by all Lua states; it holds only types and
    // functions, nothing tied to an L. An entry must name the same wrapper as the matching test in
    // NewWrapperFor, because a hit here skips the tests.
    static const std::unordered_map<std::type_index, Maker> makers = {
        {typeid(oc::UI_StaticText), &Make<LuaStaticTextWrapper>},
        {typeid(LuaPopupWindow), &Make<LuaPopupWindowWrapper>},
        {typeid(ou::OS_Window), &Make<LuaOS_WindowWrapper>},
        {typeid(oc::UI_HotTextNumber), &Make<LuaUI_HotTextNumberWrapper>},
        {typeid(oc::UI_Knob), &Make<LuaUI_KnobWrapper>},
        {typeid(oc::UI_ScrollBar), &Make<LuaUI_ScrollBarWrapper>},
        {typeid(oc::UI_Slider), &Make<LuaUI_SliderWrapper>},
        {typeid(oc::UI_Popup), &Make<LuaUI_PopupWrapper>},
        {typeid(LuaMultiColumnTree), &Make<LuaMultiColumnTreeWrapper>},
        {typeid(oc::UI_Checkbox), &Make<LuaCheckboxWrapper>},
        {typeid(oc::UI_RadioButton), &Make<LuaRadioButtonWrapper>},
        {typeid(oc::UI_RadioGroup), &Make<LuaRadioGroupWrapper>},
        {typeid(oc::UI_SearchBox), &Make<LuaUI_SearchBoxWrapper>},
        {typeid(oc::UI_StaticImage), &Make<LuaUI_StaticImageWrapper>},
        {typeid(oc::UI_TextEdit), &Make<LuaTextEditWrapper>},
        {typeid(oc::UI_PictureButton), &Make<LuaUI_PictureButtonWrapper>},
        {typeid(oc::UI_TextButton), &Make<LuaUI_TextButtonWrapper>},
        {typeid(oc::UI_Button), &Make<LuaUI_ButtonWrapper>},
        {typeid(oc::UI_ScrollView), &Make<LuaUI_ScrollViewWrapper>},
        {typeid(oc::UI_InteractiveControlView), &Make<LuaInteractiveControlViewWrapper>},
        {typeid(oc::UI_Divider), &Make<LuaDividerWrapper>},
        {typeid(oc::UI_ControlView), &Make<LuaControlViewWrapper>},
        {typeid(oc::UI_SplitterView), &Make<LuaUI_SplitterViewWrapper>},
        {typeid(LuaOverlaySubView), &Make<LuaOverlaySubViewWrapper>},
        {typeid(ou::UI_SubView), &Make<LuaUI_SubViewWrapper>},
        {typeid(ou::UI_Node), &Make<LuaUI_NodeWrapper>},
    };
    return makers;
}

}  // namespace

namespace detail {

// The node must not be empty: typeid on a dereferenced null pointer throws std::bad_typeid.
// LuaControlWrapperFactory checks this before it calls.
LuaControlWrapperBase* NewWrapperFor(const NodeP& node, lua_State* L, const char*& name)
{
    const ou::UI_Node* n = node.get();
    const auto& exact = ExactMakers();
    auto found = exact.find(std::type_index(typeid(*n)));
    if (found != exact.end())
        return found->second(node, L, name);
    // Reached only by a node whose exact class is not in the table. For example, a host subclass
    // of UI_TextButton misses the lookup, then passes the UI_TextButton test and gets
    // LuaUI_TextButtonWrapper. A new test must stand above the tests of its base classes.
    if (Is<oc::UI_StaticText>(n))
        return Make<LuaStaticTextWrapper>(node, L, name);
    if (Is<LuaPopupWindow>(n))
        return Make<LuaPopupWindowWrapper>(node, L, name);
    if (Is<ou::OS_Window>(n))
        return Make<LuaOS_WindowWrapper>(node, L, name);
    if (Is<oc::UI_HotTextNumber>(n))
        return Make<LuaUI_HotTextNumberWrapper>(node, L, name);
    if (Is<oc::UI_Knob>(n))
        return Make<LuaUI_KnobWrapper>(node, L, name);
    if (Is<oc::UI_ScrollBar>(n))
        return Make<LuaUI_ScrollBarWrapper>(node, L, name);
    if (Is<oc::UI_Slider>(n))
        return Make<LuaUI_SliderWrapper>(node, L, name);
    if (Is<oc::UI_Popup>(n))
        return Make<LuaUI_PopupWrapper>(node, L, name);
    if (Is<LuaMultiColumnTree>(n))
        return Make<LuaMultiColumnTreeWrapper>(node, L, name);
    if (Is<oc::UI_Checkbox>(n))
        return Make<LuaCheckboxWrapper>(node, L, name);
    if (Is<oc::UI_RadioButton>(n))
        return Make<LuaRadioButtonWrapper>(node, L, name);
    if (Is<oc::UI_RadioGroup>(n))
        return Make<LuaRadioGroupWrapper>(node, L, name);
    if (Is<oc::UI_SearchBox>(n))
        return Make<LuaUI_SearchBoxWrapper>(node, L, name);
    if (Is<oc::UI_StaticImage>(n))
        return Make<LuaUI_StaticImageWrapper>(node, L, name);
    if (Is<oc::UI_TextEdit>(n))
        return Make<LuaTextEditWrapper>(node, L, name);
    // The picture and text buttons come before UI_Button; a node that also passes as a UI_Button
    // would otherwise stop there and lose the methods of its own wrapper.
    if (Is<oc::UI_PictureButton>(n))
        return Make<LuaUI_PictureButtonWrapper>(node, L, name);
    if (Is<oc::UI_TextButton>(n))
        return Make<LuaUI_TextButtonWrapper>(node, L, name);
    if (Is<oc::UI_Button>(n))
        return Make<LuaUI_ButtonWrapper>(node, L, name);
    if (Is<oc::UI_ScrollView>(n))
        return Make<LuaUI_ScrollViewWrapper>(node, L, name);
    if (Is<oc::UI_InteractiveControlView>(n))
        return Make<LuaInteractiveControlViewWrapper>(node, L, name);
    // The host's divider is a control view: tested first, or it would never
    // get its own wrapper.
    if (Is<oc::UI_Divider>(n))
        return Make<LuaDividerWrapper>(node, L, name);
    if (Is<oc::UI_ControlView>(n))
        return Make<LuaControlViewWrapper>(node, L, name);
    if (Is<oc::UI_SplitterView>(n))
        return Make<LuaUI_SplitterViewWrapper>(node, L, name);
    if (Is<LuaOverlaySubView>(n))
        return Make<LuaOverlaySubViewWrapper>(node, L, name);
    if (Is<ou::UI_SubView>(n))
        return Make<LuaUI_SubViewWrapper>(node, L, name);
    // Needs no test, since any node is a UI_Node. The function therefore returns a wrapper or
    // throws, and never answers null.
    return Make<LuaUI_NodeWrapper>(node, L, name);
}

}  // namespace detail

void RegisterControlMetatables(lua_State* L)
{
    luaL_checkstack(L, 3, "Cannot grow stack for controls metatables");
    // The registry gives nil for a name that was never registered. The value is popped before the
    // branch, so both paths leave the stack balanced.
    lua_getfield(L, LUA_REGISTRYINDEX, kOrvUINodeMetatable); /* push marker */
    const bool registered = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (registered)
        return;
    Register<LuaStaticTextWrapper>(L);
    Register<LuaPopupWindowWrapper>(L);
    Register<LuaOS_WindowWrapper>(L);
    Register<LuaUI_SearchBoxWrapper>(L);
    Register<LuaTextEditWrapper>(L);
    Register<LuaUI_ButtonWrapper>(L);
    Register<LuaUI_TextButtonWrapper>(L);
    Register<LuaUI_StaticImageWrapper>(L);
    Register<LuaUI_PictureButtonWrapper>(L);
    Register<LuaUI_NodeWrapper>(L);
    Register<LuaUI_SubViewWrapper>(L);
    Register<LuaOverlaySubViewWrapper>(L);
    Register<LuaUI_ScrollViewWrapper>(L);
    Register<LuaUI_HotTextNumberWrapper>(L);
    Register<LuaUI_KnobWrapper>(L);
    Register<LuaUI_SliderWrapper>(L);
    Register<LuaUI_ScrollBarWrapper>(L);
    Register<LuaUI_PopupWrapper>(L);
    Register<LuaMultiColumnTreeWrapper>(L);
    // Rows are object wrappers that live inside their userdata, so they have their own
    // registration and "__gc". CreateAndPushObjectWrapper attaches this metatable but does not
    // create it, so it has to be registered before a row is pushed.
    RegisterObjectWrapper<LuaMultiColumnTreeRowWrapper>(L); /* push metatable */
    lua_pop(L, 1);
    Register<LuaCheckboxWrapper>(L);
    Register<LuaRadioButtonWrapper>(L);
    Register<LuaRadioGroupWrapper>(L);
    Register<LuaInteractiveControlViewWrapper>(L);
    Register<LuaControlViewWrapper>(L);
    Register<LuaUI_SplitterViewWrapper>(L);
    Register<LuaDividerWrapper>(L);
}

LuaControlWrapperBase* LuaControlWrapperFactory(const NodeP& node, lua_State* L)
{
    if (!node)
        return nullptr;
    // Runs at every push; once the marker metatable exists it costs one registry lookup.
    RegisterControlMetatables(L);
    // The userdata precedes the wrapper because a Lua memory error raised here would skip C++
    // cleanup; at this point there is no wrapper to leak.
    detail::WrapperBlock* block = detail::NewWrapperBlock(L); /* push userdata */
    const char* name = nullptr;
    LuaControlWrapperBase* wrapper = nullptr;
    try {
        wrapper = detail::NewWrapperFor(node, L, name);
    } catch (...) {
        // Removes the userdata, so a throw leaves the stack as it was. Its block still holds null
        // and has no metatable, so no "__gc" runs for it.
        lua_pop(L, 1);
        throw;
    }
    // Ownership passes to the userdata here. The pointer is stored before the metatable is
    // attached, so "__gc" finds the wrapper as soon as it can run.
    block->wrapper = wrapper;
    detail::SetRegisteredMetatable(L, name);
    return wrapper;
}

// The argument is the address of the caller's NodeP, so that NodeP must stay alive until the
// protected call returns.
int PushWrapperOrNilJob(lua_State* L)
{
    const auto* node = static_cast<const NodeP*>(lua_touserdata(L, 1));
    bool pushed = false;
    try {
        pushed = LuaControlWrapperFactory(*node, L) != nullptr;
    } catch (...) {
        pushed = false;  // the factory pushed nothing
    }
    // Exactly one value is returned on either path. An empty node and a throwing constructor both
    // give nil, and the caller cannot tell them apart.
    if (!pushed)
        lua_pushnil(L);
    return 1;
}

}  // namespace ui
}  // namespace orvlua
