#include "orvlua/controls/LuaPopupWindow.h"

namespace orvlua {
namespace ui {

const char* const kUI_ActivationChanged = "UI_ActivationChanged";
const char* const kOnCloseIfPopup = "OnCloseIfPopup";

namespace {

struct ActivationCall {
    const LuaPopupWindow* window;
    unsigned activation;
};

int activationJob(lua_State* L)
{
    auto* c = static_cast<ActivationCall*>(lua_touserdata(L, 1));
    if (!c->window->PushBound(kUI_ActivationChanged)) /* push function */
        return 0;
    lua_pushnumber(L, c->activation);
    lua_pcall(L, 1, 0, 0); /* an error value stays: the caller resets the top */
    return 0;
}

struct CloseCall {
    const LuaPopupWindow* window;
    bool closed = false;
};

int closeJob(lua_State* L)
{
    auto* c = static_cast<CloseCall*>(lua_touserdata(L, 1));
    if (!c->window->PushBound(kOnCloseIfPopup)) /* push function */
        return 0;
    if (lua_pcall(L, 0, 1, 0) != 0) /* function -> result or error */
        return 0;
    c->closed = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
    return 0;
}

}  // namespace

LuaPopupWindow::LuaPopupWindow(lua_State* L, const orvui::drawbot::SupplierInterface* supplier)
    : OS_PopupWindow(supplier), LuaBindery(L)
{
}

// The bindery releases the references (in name order) when the state is
// still open; the host window part goes after it.
LuaPopupWindow::~LuaPopupWindow() = default;

void LuaPopupWindow::UI_ActivationChanged(WindowActivation activation)
{
    if (!StateOpen() || bindings.find(kUI_ActivationChanged) == bindings.end())
        return;
    // The call may drop the last wrapper of this window; the host holds it
    // while it reports to it.
    ActivationCall c{this, static_cast<unsigned>(activation)};
    core::ProtectedCall(L, activationJob, &c);  // restores the stack top
}

bool LuaPopupWindow::UI_CloseIfPopup()
{
    if (!StateOpen() || bindings.find(kOnCloseIfPopup) == bindings.end())
        return false;
    CloseCall c{this};
    // The caller's stack is left as it was, result or error, rather than
    // emptied: the host may ask while a Lua function of this state runs.
    core::ProtectedCall(L, closeJob, &c);
    return c.closed;
}

}  // namespace ui
}  // namespace orvlua
