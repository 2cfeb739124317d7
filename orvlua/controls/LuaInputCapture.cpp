#include "orvlua/controls/LuaInputCapture.h"

#include <cstring>
#include <memory>

#include "orvlua/controls/EventConversion.h"
#include "orvlua/controls/LuaControlWrapper.h"
#include "orvlua/core/DrawbotValues.h"
#include "orvlua/core/LuaUtilities.h"

namespace orvlua {
namespace ui {

const char* const kOrvLuaInputCaptureMetaTableName = "orvlua.InputCapture";
const char* const kOrvLuaInputCaptureClassName = "InputCapture";
const char* const kOrvLuaUINodeManagerLibName = "UINodeManager";

const char* const kCaptureBegin = "captureBegin";
const char* const kCaptureEnd = "captureEnd";
const char* const kDoCursor = "doCursor";
const char* const kTimerNotify = "timerNotify";

namespace {

namespace ou = orvui::ui;

// The same name as the node operation of mouse events.
const char* const kCaptureMouseEvent = "uiMouseEvent";

// The userdata block of a capture object: one counted reference, taken and
// dropped by hand (the block is plain Lua memory).
struct CaptureBlock {
    LuaInputCapture* capture;  // null once collected
};

struct BoundCall {
    const LuaInputCapture* capture;
    const char* name;
    const ou::MouseEvent* event;
    const ou::PointF* point;
    const unsigned char* flags;
    const int* timerID;
};

int boundCallJob(lua_State* L)
{
    const auto* c = static_cast<const BoundCall*>(lua_touserdata(L, 1));
    if (!c->capture->PushBound(c->name)) /* push function */
        return 0;
    int argc = 0;
    if (std::strcmp(c->name, kCaptureMouseEvent) == 0 && c->event) {
        PushMouseEventToLua(L, *c->event);
        argc = 1;
    } else if (std::strcmp(c->name, kTimerNotify) == 0 && c->timerID) {
        lua_pushnumber(L, *c->timerID);
        argc = 1;
    } else if (std::strcmp(c->name, kDoCursor) == 0 && c->point && c->flags) {
        orvlua::drawbot::PushPointF32ToLua(L, *c->point);
        lua_pushnumber(L, *c->flags);
        argc = 2;
    }
    lua_pcall(L, argc, 0, 0); /* an error value stays: the caller resets the top */
    return 0;
}

// ---- the capture object ----

int lua_newInputCapture(lua_State* L)
{
    const LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    // The event table is read at its own position: an extra argument (nil
    // included) must not hide it.
    lua_settop(L, 2);
    luaL_checktype(L, 2, LUA_TTABLE);
    // A control without its node would hand the host a capture of nothing.
    if (!wrapper || !wrapper->GetNode())
        return 0;
    auto* block = static_cast<CaptureBlock*>(lua_newuserdata(L, sizeof(CaptureBlock))); /* push capture object */
    block->capture = nullptr;
    luaL_getmetatable(L, kOrvLuaInputCaptureMetaTableName); /* push metatable */
    lua_setmetatable(L, -2);                                /* pop it */
    lua_State* callbackState = CallbackState(L);
    luaguard::Failure f;
    {
        std::unique_ptr<ou::MouseEvent> event;
        // Raises the standard errors for a bad table, with nothing held yet.
        if (!GetMouseEventFromLua(L, 2, event))
            return 0;
        luaguard::guarded(
            [&] {
                auto* capture = new LuaInputCapture(wrapper->GetNode(), *event, callbackState);
                intrusive_ptr_add_ref(capture);
                block->capture = capture;
            },
            f);
    }
    if (f.failed)
        return luaguard::raise(L, f);
    return 1;
}

// __gc: drops the object's reference (the capture goes when nobody else
// holds it).
int inputCaptureGC(lua_State* L)
{
    auto* block = static_cast<CaptureBlock*>(luaL_checkudata(L, 1, kOrvLuaInputCaptureMetaTableName));
    LuaInputCapture* capture = block->capture;
    block->capture = nullptr;
    if (capture)
        intrusive_ptr_release(capture);
    return 0;
}

int inputCapture2string(lua_State* L)
{
    luaL_checkudata(L, 1, kOrvLuaInputCaptureMetaTableName);
    lua_pushfstring(L, "InputCapture(%p)", lua_touserdata(L, 1));
    return 1;
}

// BindOrvOperation(name, function)
int lua_bindOrvOperation(lua_State* L)
{
    LuaInputCapture* capture = orvlua_checkInputCapture(L, 1);
    if (!capture)
        return 0;
    const char* name = luaL_checklstring(L, 2, nullptr);
    luaL_checktype(L, 3, LUA_TFUNCTION);
    // The function is taken from its own position, not from the top.
    capture->Bind(L, name, 3);
    return 0;
}

// ---- the node manager ----

int BeginInputCapture(lua_State* L)
{
    LuaInputCapture* capture = orvlua_checkInputCapture(L, 1);
    if (!capture)
        return 0;
    luaguard::Failure f;
    luaguard::guarded(
        [&] { ou::UI_NodeManager::Get(false)->BeginInputCapture(boost::intrusive_ptr<ou::InputCapture>(capture)); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

int EndInputCapture(lua_State* L)
{
    const bool flag = lua_toboolean(L, 1) != 0;
    luaguard::Failure f;
    luaguard::guarded([&] { ou::UI_NodeManager::Get(false)->EndInputCapture(flag); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

int HasInputCapture(lua_State* L)
{
    bool has = false;
    luaguard::Failure f;
    luaguard::guarded([&] { has = static_cast<bool>(ou::UI_NodeManager::Get(false)->GetInputCapture()); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    lua_pushboolean(L, has);
    return 1;
}

// The node of the control at index 1, or null for a released one.
template <class Fn>
int WithFilterNode(lua_State* L, Fn&& fn)
{
    const LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper || !wrapper->GetNode())
        return 0;  // a released control has no node to filter with
    luaguard::Failure f;
    luaguard::guarded([&] { fn(ou::UI_NodeManager::Get(false), wrapper->GetNode().get()); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

int AddMouseEventFilterNode(lua_State* L)
{
    return WithFilterNode(L, [](ou::UI_NodeManager* m, ou::UI_Node* n) { m->AddMouseEventFilterNode(n); });
}

int RemoveMouseEventFilterNode(lua_State* L)
{
    return WithFilterNode(L, [](ou::UI_NodeManager* m, ou::UI_Node* n) { m->RemoveMouseEventFilterNode(n); });
}

const luaL_Reg kCaptureMethods[] = {
    {"__gc", inputCaptureGC},
    {"__tostring", inputCapture2string},
    {"BindOrvOperation", lua_bindOrvOperation},
    {nullptr, nullptr},
};

const luaL_Reg kCaptureLibrary[] = {
    {"newInputCapture", lua_newInputCapture},
    {nullptr, nullptr},
};

const luaL_Reg kNodeManagerLibrary[] = {
    {"BeginInputCapture", BeginInputCapture},
    {"EndInputCapture", EndInputCapture},
    {"HasInputCapture", HasInputCapture},
    {"AddMouseEventFilterNode", AddMouseEventFilterNode},
    {"RemoveMouseEventFilterNode", RemoveMouseEventFilterNode},
    {nullptr, nullptr},
};

}  // namespace

// ---- LuaInputCapture ----

LuaInputCapture::LuaInputCapture(const boost::intrusive_ptr<ou::UI_Node>& node, const ou::MouseEvent& start,
                                 lua_State* L)
    : InputCapture(node, start), LuaBindery(L)
{
}

bool LuaInputCapture::InvokeBoundFxn(const char* name, const ou::MouseEvent* event, const ou::PointF* point,
                                     const unsigned char* flags, const int* timerID)
{
    if (!StateOpen() || bindings.find(name) == bindings.end())
        return false;
    // The call may drop the script's reference; the host holds the capture
    // while it calls it.
    BoundCall c{this, name, event, point, flags, timerID};
    core::ProtectedCall(L, boundCallJob, &c);  // restores the stack top
    return std::strcmp(name, kDoCursor) == 0;
}

void LuaInputCapture::Begin()
{
    InvokeBoundFxn(kCaptureBegin, nullptr, nullptr, nullptr, nullptr);
}

void LuaInputCapture::End()
{
    InvokeBoundFxn(kCaptureEnd, nullptr, nullptr, nullptr, nullptr);
}

bool LuaInputCapture::DoMouseEvent(const ou::MouseEvent& event)
{
    return InvokeBoundFxn(kCaptureMouseEvent, &event, nullptr, nullptr, nullptr);
}

bool LuaInputCapture::DoKeyboardEvent(const ou::KeyboardEvent&)
{
    return false;
}

bool LuaInputCapture::DoCursor(const ou::PointF& point, unsigned char flags)
{
    return InvokeBoundFxn(kDoCursor, nullptr, &point, &flags, nullptr);
}

bool LuaInputCapture::DoTimerNotify(int timerID)
{
    return InvokeBoundFxn(kTimerNotify, nullptr, nullptr, nullptr, &timerID);
}

LuaInputCapture* orvlua_checkInputCapture(lua_State* L, int index)
{
    return static_cast<CaptureBlock*>(luaL_checkudata(L, index, kOrvLuaInputCaptureMetaTableName))->capture;
}

}  // namespace ui
}  // namespace orvlua

extern "C" int luaopen_orvlua_InputCapture(lua_State* L)
{
    using namespace orvlua::ui;
    luaL_checkstack(L, 3, "Cannot grow stack for the input capture library");
    RememberMainThread(L);
    orvlua::utility::RegisterMethodMetatable(L, kOrvLuaInputCaptureMetaTableName, kCaptureMethods,
                                             "Cannot grow stack for the input capture library");
    luaL_register(L, kOrvLuaInputCaptureClassName, kCaptureLibrary); /* push library table */
    for (const char* name : {kCaptureBegin, kCaptureEnd, kCaptureMouseEvent, kDoCursor, kTimerNotify}) {
        lua_pushstring(L, name);
        lua_setfield(L, -2, name);
    }
    return 1;
}

extern "C" int luaopen_orvlua_UINodeManager(lua_State* L)
{
    orvlua::ui::RememberMainThread(L);
    luaL_register(L, orvlua::ui::kOrvLuaUINodeManagerLibName, orvlua::ui::kNodeManagerLibrary);
    return 1;
}
