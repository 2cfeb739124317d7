// Windows, popups, images, radio buttons and input captures driven by a C++
// host that links liblua5.1 and orvlua.so: the theme image provider's
// candidate names against the application's image cache, what scripts cannot
// make themselves (static images, radio groups, plain windows), the answers
// the host gets from Lua-backed popup windows and captures with the state's
// stack left as it was, and host objects that outlive their Lua state.
//
// The Lua state allocates through a quarantine: freed blocks are poisoned and
// kept until the test ends, so a write into a closed state shows as a broken
// poison (or a crash on its poisoned pointers).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "orvlua/controls/LuaControlWrapper.h"
#include "orvlua/controls/LuaControlWrapperFactory.h"
#include "orvlua/controls/LuaControls.h"
#include "orvlua/controls/LuaInputCapture.h"
#include "orvlua/controls/LuaPopupWindow.h"
#include "orvlua/controls/ThemeImageProvider.h"
#include "orvlua/core/DrawbotResources.h"
#include "outside/host/HostTest.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_utility.h"
#include "outside/host/ulm.h"

#include "tests/LuaHostState.h"

namespace {

namespace oc = orvui::controls;
namespace ou = orvui::ui;
using orvlua::ui::LuaControlWrapperBase;
using orvlua::ui::NodeP;

// A block counts as overwritten when at least one byte differs from this value, so a stray write
// of the same byte goes unnoticed.
const unsigned char kPoison = 0xDB;

// Owns each block put into it until the destructor frees them. Because malloc does not get a block
// back before then, no later allocation can land on its address, and a stale pointer keeps hitting
// poison instead of new live data.
struct Quarantine {
    std::vector<std::pair<unsigned char*, std::size_t>> freed;

    ~Quarantine()
    {
        for (auto& [p, n] : freed)
            std::free(p);
    }

    // Takes ownership of ptr, which must come from malloc. size must be the block's true size,
    // since that many bytes are overwritten here and compared again in Touched().
    void Keep(void* ptr, std::size_t size)
    {
        std::memset(ptr, kPoison, size);
        freed.emplace_back(static_cast<unsigned char*>(ptr), size);
    }

    // Freed blocks whose poison was overwritten.
    int Touched() const
    {
        // Counts blocks, not bytes: two bad bytes in one block add 1, one bad byte in each of two
        // blocks adds 2.
        int touched = 0;
        for (const auto& [p, n] : freed)
            touched += std::any_of(p, p + n, [](unsigned char c) { return c != kPoison; }) ? 1 : 0;
        return touched;
    }
};

// A lua_Alloc function; ud is the Quarantine. An nsize of 0 frees, a null ptr allocates, and
// everything else moves the block, even when it shrinks, so that stale pointers into the old place
// are caught too. When malloc fails, the old block stays untouched and null is returned, as Lua
// expects.
void* quarantineAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize)
{
    auto* q = static_cast<Quarantine*>(ud);
    if (nsize == 0) {
        // Lua may ask to free a null block, and there is nothing to keep then.
        if (ptr)
            q->Keep(ptr, osize);
        return nullptr;
    }
    void* p = std::malloc(nsize);
    if (p && ptr) {
        // Growing from 16 to 32 bytes copies 16, and shrinking from 32 to 16 also copies 16. The
        // copy has to come before Keep(), which wipes the old contents.
        std::memcpy(p, ptr, std::min(osize, nsize));
        q->Keep(ptr, osize);
    }
    return p;
}

// Gives each test a fresh Lua state on the quarantine allocator and checks afterwards that no node
// leaked and no freed Lua memory was written. A test may call Close() itself to see how host
// objects behave without their state; TearDown copes with that.
class HostControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes before the count, so that nodes still held by the host from earlier do
        // not end up in the baseline TearDown compares with.
        orvhost::ResetHost();
        liveBefore = orvhost::LiveNodeCount();
        L = luatest::OpenHostState(quarantineAlloc, &quarantine,
                                   "controls = require 'orvlua.orvcontrols'\n"
                                   "InputCapture = require 'orvlua.InputCapture'\n"
                                   "UINodeManager = require 'orvlua.UINodeManager'");
        // A fatal failure here skips the test body but not TearDown, which is why Close() accepts
        // a null state.
        ASSERT_NE(L, nullptr);
    }

    void TearDown() override
    {
        // The order matters: closing the state collects the wrappers and their node references,
        // the reset drops the host's own, and after both the live count can be compared. The
        // poison is checked last, to include writes made while those objects were destroyed.
        Close();
        orvhost::ResetHost();  // the node manager lets go of captures and filters
        EXPECT_EQ(orvhost::LiveNodeCount(), liveBefore) << "every node freed";
        EXPECT_EQ(quarantine.Touched(), 0) << "something wrote into freed Lua memory";
    }

    void Close()
    {
        if (L)
            lua_close(L);
        // Clearing L makes a second call harmless, so the one in TearDown does nothing after a
        // test has closed the state.
        L = nullptr;
    }

    void Run(const std::string& chunk) { luatest::RunChunk(L, chunk); }

    std::string RunError(const std::string& chunk) { return luatest::RunChunkError(L, chunk); }

    // Pushes the node through the wrapper factory into the global `name`.
    void Wrap(const char* name, const NodeP& node)
    {
        // The factory leaves the wrapper on top of the stack, and lua_setglobal pops it. When the
        // assertion fails it leaves this helper but not the calling test, which goes on without
        // the global being set.
        ASSERT_NE(orvlua::ui::LuaControlWrapperFactory(node, L), nullptr);
        lua_setglobal(L, name);
    }

    // The node behind the wrapper in the global `name`.
    template <class T>
    T* GlobalNode(const char* name)
    {
        // The userdata holds a pointer to the wrapper, which holds the node. Popping it is fine,
        // as the global still keeps it alive. The result is null for a value that is no userdata,
        // an empty wrapper or a node of another class. It carries no reference: a caller that
        // drops the global needs a NodeP of its own.
        lua_getglobal(L, name);
        auto** block = static_cast<LuaControlWrapperBase**>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        if (!block || !*block)
            return nullptr;
        return dynamic_cast<T*>((*block)->GetNode().get());
    }

    bool GlobalBool(const char* name)
    {
        // Follows Lua's truth rules: a global that was not set reads as false, the number 0 as
        // true.
        lua_getglobal(L, name);
        const bool b = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        return b;
    }

    // The state allocates from and frees into this object, so it has to outlive lua_close().
    // TearDown closes the state before the fixture's members are destroyed.
    Quarantine quarantine;
    lua_State* L = nullptr;
    long liveBefore = 0;
};

// ---- the theme image provider ----

class ThemeImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvhost::ResetHost();
        // The tests compare the complete list of lookups, so images and lookups from an earlier
        // test must be gone.
        Cache().Clear();
    }
    void TearDown() override
    {
        Cache().Clear();
        orvhost::SetIconType(0);
    }

    static orvui::utility::DrawbotImageResourceCache& Cache()
    {
        return orvui::utility::DrawbotImageResourceCache::Named("app_resources");
    }

    // An image whose width tells it apart.
    static void AddImage(const std::string& name, int width)
    {
        // The width must not be 0, because the candidate test reads 0 as "no image".
        Cache().AddImage(
            name, boost::intrusive_ptr<orvui::drawbot::ImageInterface>(
                      orvui::drawbot::ImageInterface::NewSolid(width, 1, orvui::drawbot::ColorRGBA(1, 0, 0, 1))));
    }
};

using Supply = void (uit::ImageProvider::*)(oc::UI_PictureSupplyMessage*) const;

// Each case runs one of the provider's four entry points and compares every name it asked the
// cache for, in order. With an empty cache the whole chain shows: pressed with dark icons asks for
// play_P_D, play_R_D, play_N_D, play_N and play. Repeated names belong to the expected list, so
// leaving out a duplicate lookup would fail the test.
TEST_F(ThemeImages, CandidatesAreTriedInOrderUntilTheCacheHasOne)
{
    const Supply all = &uit::ImageProvider::ProvideImage;
    const Supply noRollover = &uit::ImageProvider::ProvideImage_NoRollover;
    const Supply noDark = &uit::ImageProvider::ProvideImage_NoDark;
    const Supply neither = &uit::ImageProvider::ProvideImage_NoDark_NoRollover;
    struct Case {
        const char* what;
        Supply supply;
        unsigned flags;
        int iconType;
        // The position gives the width: with {"play", "play_N", "play_P"} a hit on play_P answers
        // width 3, which shows that the image came from that name and not from a fallback.
        std::vector<std::string> images;  // in the cache, widths 1, 2, ...
        std::vector<std::string> lookups;
        int width;  // of the image answered; 0: none
    };
    const std::vector<Case> cases = {
        {"pressed, dark icons", all, 1, 1, {}, {"play_P_D", "play_R_D", "play_N_D", "play_N", "play"}, 0},
        {"pressed without dark", noDark, 1, 1, {}, {"play_P", "play_R", "play_N", "play_N", "play"}, 0},
        {"pressed without rollover keeps the rollover fallback",
         noRollover,
         1,
         0,
         {},
         {"play_P", "play_R", "play_N", "play_N", "play"},
         0},
        {"normal and pressed: normal first, then the pressed fallback",
         all,
         5,
         0,
         {},
         {"play_N", "play_R", "play_N", "play_N", "play"},
         0},
        {"rollover", all, 2, 0, {}, {"play_R", "play_N", "play_N", "play"}, 0},
        {"rollover not allowed", noRollover, 2, 0, {}, {"play_N", "play_N", "play_N", "play"}, 0},
        {"rollover, neither allowed, dark icons", neither, 2, 1, {}, {"play_N", "play_N", "play_N", "play"}, 0},
        {"no flags", all, 0, 0, {}, {"play_N", "play_N", "play_N", "play"}, 0},
        {"icon type other than 1 adds no dark suffix", all, 4, 2, {}, {"play_N", "play_N", "play_N", "play"}, 0},
        {"first found wins", all, 1, 1, {"play_R_D", "play"}, {"play_P_D", "play_R_D"}, 1},
        {"the plain normal image after the dark one",
         all,
         4,
         1,
         {"play_N", "play"},
         {"play_N_D", "play_N_D", "play_N"},
         1},
        {"the bare name last", noDark, 2, 0, {"play"}, {"play_R", "play_N", "play_N", "play"}, 1},
        {"the state's own image", noDark, 1, 0, {"play", "play_N", "play_P"}, {"play_P"}, 3},
    };
    // The provider looks nothing up while no App exists, so this one has to live through all the
    // cases.
    ulm::app::App app;
    for (const Case& c : cases) {
        // Empties the images and the recorded lookups of the case before.
        Cache().Clear();
        orvhost::SetIconType(c.iconType);
        for (std::size_t i = 0; i < c.images.size(); ++i)
            AddImage(c.images[i], static_cast<int>(i + 1));
        boost::intrusive_ptr<oc::UI_PictureButton> button(new oc::UI_PictureButton());
        button->SetImageBaseName(orvcore::UTF8String(reinterpret_cast<const unsigned char*>("play")));
        oc::UI_PictureSupplyMessage message(button.get(), c.flags);
        (uit::ImageProvider::GetInstance()->*c.supply)(&message);
        EXPECT_EQ(Cache().GetLookups(), c.lookups) << c.what;
        EXPECT_EQ(message.GetImage() ? message.GetImage()->GetWidth() : 0, c.width) << c.what;
    }
}

// The message carries just a control, and the provider has to find the image name from the
// control's class. The cache stays empty, so a control with a name runs through all its
// candidates, and one without a name must not cause a single lookup.
TEST_F(ThemeImages, TheNameComesFromTheControlsClass)
{
    ulm::app::App app;
    auto name = [](const char* text) { return orvcore::UTF8String(reinterpret_cast<const unsigned char*>(text)); };
    boost::intrusive_ptr<oc::UI_PictureTextButton> textButton(new oc::UI_PictureTextButton());
    textButton->SetImageBaseName(name("Tool.PNG"));
    boost::intrusive_ptr<oc::UI_StaticImage> still(new oc::UI_StaticImage());
    still->SetImageName(name("logo"));
    boost::intrusive_ptr<oc::UI_StaticImage> unnamed(new oc::UI_StaticImage());
    boost::intrusive_ptr<oc::UI_Checkbox> box(new oc::UI_Checkbox());
    struct Case {
        const oc::UI_ControlView* control;
        std::vector<std::string> lookups;
    };
    const std::vector<Case> cases = {
        {textButton.get(), {"Tool.PNG_N", "Tool.PNG_N", "Tool.PNG_N", "Tool.PNG"}},  // nothing changed in the name
        {still.get(), {"logo_N", "logo_N", "logo_N", "logo"}},
        {unnamed.get(), {}},  // no name: no lookup
        {box.get(), {}},      // no picture control
    };
    for (const Case& c : cases) {
        Cache().Clear();
        oc::UI_PictureSupplyMessage message(c.control, 4);
        uit::ImageProvider::GetInstance()->ProvideImage(&message);
        EXPECT_EQ(Cache().GetLookups(), c.lookups);
        EXPECT_FALSE(message.GetImage());
    }
}

TEST_F(ThemeImages, WithoutAnApplicationNothingIsFound)
{
    ASSERT_EQ(ulm::app::App::GetApp(), nullptr);
    // play_N is the first candidate for this message, so a miss can come only from the absent App
    // and not from an empty cache.
    AddImage("play_N", 4);
    boost::intrusive_ptr<oc::UI_PictureButton> button(new oc::UI_PictureButton());
    button->SetImageBaseName(orvcore::UTF8String(reinterpret_cast<const unsigned char*>("play")));
    oc::UI_PictureSupplyMessage message(button.get(), 4);
    uit::ImageProvider::GetInstance()->ProvideImage(&message);
    EXPECT_FALSE(message.GetImage());
    EXPECT_TRUE(Cache().GetLookups().empty());
    EXPECT_EQ(uit::ImageProvider::GetInstance(), uit::ImageProvider::GetInstance());
}

// ---- images and radio buttons that scripts cannot make ----

TEST_F(HostControls, StaticImageGetsItsNameFromLuaAndItsPictureFromTheTheme)
{
    ulm::app::App app;
    auto& cache = orvui::utility::DrawbotImageResourceCache::Named("app_resources");
    // ThemeImages uses the same named cache, so it is emptied here and again at the end of the
    // test.
    cache.Clear();
    cache.AddImage("logo_N",
                   boost::intrusive_ptr<orvui::drawbot::ImageInterface>(
                       orvui::drawbot::ImageInterface::NewSolid(6, 4, orvui::drawbot::ColorRGBA(0, 0, 1, 1))));
    // Scripts have no constructor for static images, so the test publishes the C function as a
    // global itself.
    lua_pushcfunction(L, orvlua::ui::uiNewStaticImage);
    lua_setglobal(L, "NewStaticImage");
    Run("image = NewStaticImage('unused')\n"
        "assert(getmetatable(image) == debug.getregistry().orvUI_StaticImage)\n"
        "assert(select('#', image:SetImageName('logo')) == 0)");
    auto* still = GlobalNode<oc::UI_StaticImage>("image");
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(orvcore::utility::ToStdString(still->GetImageName()), "logo");
    ASSERT_TRUE(still->HasImageSupplyFunction());
    // The name set from Lua is "logo", so the theme asks for logo_N first and finds the image 6
    // wide.
    auto picture = still->RequestImage(4);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetWidth(), 6);

    // The picture covers 6 by 4 of an 8 by 8 canvas: pixel (2, 2) lies inside and turns blue, (7,
    // 7) lies outside and stays transparent.
    still->UI_SetLocalRectF(ou::RectF(0, 0, 6, 4));
    orvhost::Canvas canvas(8, 8);
    still->DispatchDraw(canvas.GetDrawbot());
    EXPECT_GT(canvas.Pixel(2, 2).blue, 0.9f);
    EXPECT_EQ(canvas.Pixel(7, 7).alpha, 0.0f);

    EXPECT_NE(RunError("image:SetImageName({})"), "");
    // A number is accepted because Lua converts it to a string, while a table raises an error.
    Run("image:SetImageName(7)");
    EXPECT_EQ(orvcore::utility::ToStdString(still->GetImageName()), "7");
    cache.Clear();
}

TEST_F(HostControls, RadioGroupAnswersItsSelectedButtonAsANewRadioButtonWrapper)
{
    boost::intrusive_ptr<oc::UI_RadioGroup> group(new oc::UI_RadioGroup());
    std::vector<boost::intrusive_ptr<oc::UI_RadioButton>> buttons;
    for (int i = 0; i < 3; ++i) {
        buttons.emplace_back(new oc::UI_RadioButton());
        group->ChildPushBack(buttons.back());
    }
    Wrap("group", group);
    // select('#') counts the results, which tells "no value" from a returned nil.
    Run("assert(getmetatable(group) == debug.getregistry().orvRadioGroup)\n"
        "assert(select('#', group:GetSelectedRadioButton()) == 0, 'nothing selected: no value at all')");
    buttons[1]->SetValue(oc::kRadioOn);
    // Both wrappers lead to the same node: a label set through a is read back through b.
    Run("a = group:GetSelectedRadioButton(); b = group:GetSelectedRadioButton()\n"
        "assert(getmetatable(a) == debug.getregistry().orvRadioButton)\n"
        "assert(not rawequal(a, b), 'a new wrapper per call')\n"
        "assert(a:GetValue() == true)\n"
        "a:SetLabelText('Second'); assert(b:GetLabelText() == 'Second', 'label methods, one node')");
    EXPECT_EQ(GlobalNode<oc::UI_RadioButton>("a"), buttons[1].get());
    EXPECT_EQ(orvcore::utility::ToStdString(buttons[1]->GetLabelText()), "Second");
    EXPECT_EQ(GlobalNode<oc::UI_RadioButton>("b"), buttons[1].get());
    Run("a:SetValue(false)");
    EXPECT_EQ(buttons[1]->GetValue(), oc::kRadioOff);
    Run("assert(select('#', group:GetSelectedRadioButton()) == 0)");

    // Another class through the group's method: the conversion error, no value.
    Wrap("box", boost::intrusive_ptr<oc::UI_Checkbox>(new oc::UI_Checkbox()));
    // The method is taken from the group's metatable, since box:GetSelectedRadioButton() would not
    // find it on a checkbox.
    EXPECT_NE(RunError("debug.getregistry().orvRadioGroup.GetSelectedRadioButton(box)").find("Invalid type conversion"),
              std::string::npos);
    // A released group answers nothing.
    Run("group:Release(); assert(select('#', group:GetSelectedRadioButton()) == 0)");
}

TEST_F(HostControls, RadioButtonIsOnOnlyForTheHostsOnValue)
{
    boost::intrusive_ptr<oc::UI_RadioButton> button(new oc::UI_RadioButton());
    Wrap("radio", button);
    // A script cannot tell mixed from off: both read as false.
    const std::pair<oc::RadioValue, bool> cases[] = {
        {oc::kRadioOff, false}, {oc::kRadioOn, true}, {oc::kRadioMixed, false}};
    for (const auto& [value, on] : cases) {
        button->SetValue(value);
        Run("value = radio:GetValue()");
        EXPECT_EQ(GlobalBool("value"), on) << value;
    }
}

// ---- windows ----

TEST_F(HostControls, PlainWindowHasTheWindowMethodsButNoPopupBindings)
{
    boost::intrusive_ptr<ou::OS_Window> window(new ou::OS_Window());
    boost::intrusive_ptr<ou::OS_Window> owner(new ou::OS_Window());
    Wrap("window", window);
    Wrap("owner", owner);
    Run("assert(getmetatable(window) == debug.getregistry().orvOS_Window)\n"
        "assert(window.BindPopupWindowOperation == nil and window.kOnCloseIfPopup == nil)\n"
        "window:UI_SetGlobalStructureRect{left = 5, top = 6, width = 70, height = 80}\n"
        "window:SetOwner(owner)\n"
        "window:UI_Activate()");
    // The last two numbers are width and height, so 70 and 80 arrive unchanged and are not turned
    // into the right and bottom edges 75 and 86.
    EXPECT_EQ(window->UI_GetGlobalStructureRect(), ou::RectI(5, 6, 70, 80));
    EXPECT_EQ(window->GetOwner(), static_cast<ou::UI_Window*>(owner.get()));
    EXPECT_TRUE(window->IsActive());
    // Activating one window deactivates the other, which the log shows as code 2.
    Run("owner:UI_Activate()");
    EXPECT_FALSE(window->IsActive());
    EXPECT_NE(std::find(window->CallLog().begin(), window->CallLog().end(), "UI_ActivationChanged(2)"),
              window->CallLog().end());
    // A released owner counts as none.
    Run("owner:Release(); window:SetOwner(owner)");
    // The earlier owner is cleared, not kept, when the new one turns out to be released.
    EXPECT_EQ(window->GetOwner(), nullptr);
}

TEST_F(HostControls, PopupWindowAnswersTheHostAndLeavesTheStackAsItWas)
{
    orvhost::Canvas canvas(4, 4);
    orvlua::drawbot::PushSupplierToLua(L, canvas.GetSupplier());
    lua_setglobal(L, "supplier");
    // The bound function reads the global answer when it is called, so most cases below change the
    // reply by an assignment and need no new binding.
    Run("popup = controls.NewPopupWindow(supplier)\n"
        "answer = nil\n"
        "popup:BindPopupWindowOperation(popup.kOnCloseIfPopup, function() return answer end)\n"
        "popup:BindPopupWindowOperation(popup.kUI_ActivationChanged, function(code)\n"
        "  codes = (codes or '') .. code; if code == 2 then error('deactivated') end end)");
    auto* window = GlobalNode<orvlua::ui::LuaPopupWindow>("popup");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->UI_GetDrawSupplier(), canvas.GetSupplier());
    EXPECT_EQ(window->UI_GetGlobalStructureRect(), ou::RectI(0, 0, 100, 100));

    // The host calls while values lie on the state's stack.
    lua_pushinteger(L, 1);
    lua_pushstring(L, "two");
    lua_pushnil(L);
    const int top = lua_gettop(L);
    struct Case {
        const char* answer;
        bool closed;
    };
    // Nothing but the boolean true closes the window: 1 and 'yes' count as true in Lua but not
    // here. An error counts as false, and of several results the first decides.
    const Case cases[] = {
        {"answer = true", true},
        {"answer = 1", false},
        {"answer = 'yes'", false},
        {"answer = nil", false},
        {"answer = false", false},
        {"answer = setmetatable({}, {__call = true})", false},
        {"popup:BindPopupWindowOperation('OnCloseIfPopup', function() error('no') end)", false},
        {"popup:BindPopupWindowOperation('OnCloseIfPopup', function() return true, 1, 2 end)", true},
    };
    for (const Case& c : cases) {
        Run(c.answer);
        // Makes sure the chunk itself left the stack level, so that a difference after the call is
        // the window's doing.
        ASSERT_EQ(lua_gettop(L), top);
        EXPECT_EQ(window->UI_CloseIfPopup(), c.closed) << c.answer;
        EXPECT_EQ(lua_gettop(L), top) << c.answer;
    }
    // Code 2 makes the function fail after it has appended to codes, so the string still ends up
    // as '012'.
    for (int code : {0, 1, 2})
        window->UI_ActivationChanged(static_cast<ou::UI_Node::WindowActivation>(code));
    EXPECT_EQ(lua_gettop(L), top) << "the failed activation function's error was popped";
    lua_settop(L, 0);
    Run("assert(codes == '012', codes)");
    // The host's own handling is not called: the window stays shown, its
    // activation is not logged.
    EXPECT_TRUE(window->UI_IsShown());
    EXPECT_EQ(std::count(window->CallLog().begin(), window->CallLog().end(), "UI_CloseIfPopup()"), 0);
}

TEST_F(HostControls, BindingsBelongToThePopupWindowNotToItsWrappers)
{
    orvhost::Canvas canvas(4, 4);
    orvlua::drawbot::PushSupplierToLua(L, canvas.GetSupplier());
    lua_setglobal(L, "supplier");
    Run("popup = controls.NewPopupWindow(supplier)\n"
        "popup:BindPopupWindowOperation('OnCloseIfPopup', function() return true end)");
    // This reference keeps the popup window alive once its first wrapper is collected.
    NodeP node(GlobalNode<orvlua::ui::LuaPopupWindow>("popup"));
    ASSERT_TRUE(node);
    Wrap("second", node);
    // In Lua 5.1 the first full collection runs a userdata's finalizer and a later one frees its
    // memory, hence two calls.
    Run("assert(getmetatable(second) == debug.getregistry().orvLuaPopupWindow)\n"
        "popup = nil; collectgarbage(); collectgarbage()");
    auto* window = static_cast<orvlua::ui::LuaPopupWindow*>(node.get());
    EXPECT_TRUE(window->UI_CloseIfPopup()) << "the first wrapper's binding outlived it";
    Run("second:BindPopupWindowOperation('OnCloseIfPopup', function() return false end)");
    EXPECT_FALSE(window->UI_CloseIfPopup());
    // Binding the same name again replaced the entry instead of adding a second one.
    EXPECT_EQ(window->bindings.size(), 1u);
    Run("second = nil; collectgarbage(); collectgarbage()");
}

// ---- host objects that outlive their Lua state ----

TEST_F(HostControls, PopupWindowKeptByTheHostCallsNothingOnceTheStateIsClosed)
{
    orvhost::Canvas canvas(4, 4);
    orvlua::drawbot::PushSupplierToLua(L, canvas.GetSupplier());
    lua_setglobal(L, "supplier");
    Run("popup = controls.NewPopupWindow(supplier)\n"
        "for _, name in ipairs {'OnCloseIfPopup', 'UI_ActivationChanged', 'Other'} do\n"
        "  popup:BindPopupWindowOperation(name, function() return true end)\n"
        "end");
    NodeP held(GlobalNode<orvlua::ui::LuaPopupWindow>("popup"));
    ASSERT_TRUE(held);
    auto* window = static_cast<orvlua::ui::LuaPopupWindow*>(held.get());
    // Shows that the binding works while the state is open, so the false after Close() comes from
    // the closing.
    EXPECT_TRUE(window->UI_CloseIfPopup());
    EXPECT_EQ(window->bindings.size(), 3u);
    Close();
    EXPECT_FALSE(window->UI_CloseIfPopup());
    window->UI_ActivationChanged(ou::UI_Node::ACTIVATED);
    held.reset();  // the destructor releases nothing into the closed state
    // TearDown checks this as well; here it covers the popup window's destructor before the host
    // is reset.
    EXPECT_EQ(quarantine.Touched(), 0);
}

TEST_F(HostControls, CaptureKeptByTheNodeManagerCallsNothingOnceTheStateIsClosed)
{
    // Both callbacks would run Lua code if they were called late, and captureEnd would even set a
    // global. The manager's reference keeps the capture alive when the state closes.
    Run("box = controls.NewCheckbox()\n"
        "capture = InputCapture.newInputCapture(box, orvlua_CreateNewORVUIMouseEvent(0, 0, 1, 2, 3, 0, 0, 0))\n"
        "capture:BindOrvOperation('doCursor', function() return true end)\n"
        "capture:BindOrvOperation('captureEnd', function() ended = true end)\n"
        "UINodeManager.BeginInputCapture(capture)");
    auto* manager = ou::UI_NodeManager::Get(false);
    ASSERT_TRUE(manager->GetInputCapture());
    EXPECT_TRUE(manager->DispatchCursor(nullptr, ou::PointF(1, 1), 0));
    Close();
    EXPECT_FALSE(manager->DispatchCursor(nullptr, ou::PointF(1, 1), 0)) << "no call into the closed state";
    manager->EndInputCapture(false);  // End and the last reference, after the state
    EXPECT_FALSE(manager->GetInputCapture());
    EXPECT_EQ(quarantine.Touched(), 0);
}

TEST_F(HostControls, CaptureCallbacksLeaveTheStackAsItWas)
{
    // Each callback records its name before it raises an error, so the test sees both that it ran
    // and what the host makes of its failure. captureBegin runs as part of this chunk, which must
    // not fail because of it.
    Run("box = controls.NewCheckbox()\n"
        "capture = InputCapture.newInputCapture(box, orvlua_CreateNewORVUIMouseEvent(0, 0, 1, 2, 3, 0, 0, 0))\n"
        "for _, name in ipairs {'captureBegin', 'uiMouseEvent', 'doCursor', 'timerNotify', 'captureEnd'} do\n"
        "  capture:BindOrvOperation(name, function(...) calls = (calls or '') .. name .. ';'; error(name) end)\n"
        "end\n"
        "UINodeManager.BeginInputCapture(capture)");
    auto* manager = ou::UI_NodeManager::Get(false);
    lua_pushstring(L, "kept");
    const int top = lua_gettop(L);
    EXPECT_FALSE(manager->DispatchMouseEvent(nullptr, ou::MouseEvent(0, 0, 1, ou::PointF(4, 5), 0)));
    EXPECT_TRUE(manager->DispatchCursor(nullptr, ou::PointF(4, 5), 3))
        << "a bound doCursor answers true even when it fails";
    EXPECT_FALSE(manager->DispatchCaptureTimer(7));
    // No keyboard operation is bound, so the event is refused and adds nothing to calls.
    EXPECT_FALSE(manager->DispatchKeyboardEvent(nullptr, ou::KeyboardEvent(0, {'a'}, ou::KeyCode(65), 0, false)));
    manager->EndInputCapture(true);
    EXPECT_TRUE(manager->GetLastEndInputCaptureFlag());
    EXPECT_EQ(lua_gettop(L), top) << "error values were popped";
    lua_settop(L, 0);
    // The flag is still true from the host's EndInputCapture(true), so the false read afterwards
    // must come from this script call.
    Run("assert(calls == 'captureBegin;uiMouseEvent;doCursor;timerNotify;captureEnd;', calls)\n"
        "UINodeManager.EndInputCapture()");
    EXPECT_FALSE(manager->GetLastEndInputCaptureFlag()) << "no argument passes false";
}

}  // namespace
