// Input capture for scripts: "InputCapture" makes a capture for a control
// from the mouse event that starts it, and scripts bind Lua functions to its
// moments ("captureBegin", "captureEnd", "uiMouseEvent", "doCursor",
// "timerNotify"); "UINodeManager" hands captures to the host's node manager,
// ends them, answers whether one is active and keeps the manager's mouse
// filter nodes.
//
// Promises:
// - A capture lives while its Lua object or the node manager holds it; its
//   bound functions are released with it, in the state they were bound in.
// - The bound functions run in protected mode; an error is not reported and
//   leaves nothing on the state's stack. "doCursor" answers true exactly when
//   it is bound; the other moments answer false.
// - A capture that outlives its Lua state (the node manager still holds it)
//   calls nothing and releases nothing there.
#ifndef ORVLUA_CONTROLS_LUAINPUTCAPTURE_H
#define ORVLUA_CONTROLS_LUAINPUTCAPTURE_H

#include <lua.hpp>

#include "orvlua/core/LuaBindery.h"
#include "outside/host/orvui_ui.h"

namespace orvlua {
namespace ui {

extern const char* const kOrvLuaInputCaptureMetaTableName;  // "orvlua.InputCapture"
extern const char* const kOrvLuaInputCaptureClassName;      // "InputCapture"
extern const char* const kOrvLuaUINodeManagerLibName;       // "UINodeManager"

extern const char* const kCaptureBegin;  // "captureBegin"
extern const char* const kCaptureEnd;    // "captureEnd"
// "uiMouseEvent" is the node operations' kUiMouseEvent.
extern const char* const kDoCursor;     // "doCursor"
extern const char* const kTimerNotify;  // "timerNotify"

class LuaInputCapture : public orvui::ui::InputCapture, public orvlua::utility::LuaBindery {
public:
    // L: the state the bound functions run in.
    LuaInputCapture(const boost::intrusive_ptr<orvui::ui::UI_Node>& node, const orvui::ui::MouseEvent& start,
                    lua_State* L);

    void Begin() override;
    void End() override;
    bool DoMouseEvent(const orvui::ui::MouseEvent& event) override;
    // Keyboard events are not forwarded to Lua.
    bool DoKeyboardEvent(const orvui::ui::KeyboardEvent& event) override;
    bool DoCursor(const orvui::ui::PointF& point, unsigned char flags) override;
    bool DoTimerNotify(int timerID) override;

    // Calls the function bound under name with what the moment carries (each
    // pointer null when it carries no such value); false when nothing is
    // bound, else true for "doCursor" and false for the others.
    bool InvokeBoundFxn(const char* name, const orvui::ui::MouseEvent* event, const orvui::ui::PointF* point,
                        const unsigned char* flags, const int* timerID);
};

// The capture of the capture object at index (the standard argument error for
// another value); null once the object was collected.
LuaInputCapture* orvlua_checkInputCapture(lua_State* L, int index);

}  // namespace ui
}  // namespace orvlua

extern "C" {
int luaopen_orvlua_InputCapture(lua_State* L);
int luaopen_orvlua_UINodeManager(lua_State* L);
}

#endif
