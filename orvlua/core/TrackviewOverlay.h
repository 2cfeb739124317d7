// Track-view objects written in Lua: LuaBackedOverlay, a layer over a track
// view that draws through its Lua object's "doImageRect", hears of its track
// view through "setTrackView", and answers double clicks, context menus and
// the start of a drag through functions bound by operation name; and
// LuaBackedTracker, which follows one drag through its bound functions. The
// modules "orvTrackviewOverlay" and "Tracker" give scripts the constants,
// "BindOrvOperation" and "NewTracker".
//
// Ownership: the host makes and destroys overlays. A tracker belongs to its
// script object until an overlay's "DoAcquireTracker" hands it to the
// framework; the hand-over clears the script object, so the framework's
// deletion at the end of the drag leaves nothing pointing at the tracker, and
// a tracker cannot be handed over twice. A tracker never handed over is
// deleted with its script object. Every call into Lua is protected and leaves
// the stack as it was; once the state has closed nothing calls it.
#ifndef ORVLUA_CORE_TRACKVIEWOVERLAY_H
#define ORVLUA_CORE_TRACKVIEWOVERLAY_H

#include <memory>

#include <lua.hpp>

#include "orvlua/core/HostCalls.h"
#include "orvlua/core/LuaBindery.h"
#include "orvlua/core/TrackView.h"
#include "outside/host/ulm.h"

namespace orvlua::trackview {

extern const char* const kOverlayMetatableName;  // "orvlua.Overlay"
extern const char* const kTrackerMetatableName;  // "orvlua.Tracker"

using PointF = ::ulm::trackview::PointF;
using RectF = ::ulm::trackview::RectF;

class LuaBackedTracker : public ::ulm::trackview::Tracker, public utility::LuaBindery {
public:
    LuaBackedTracker(lua_State* L, ::ulm::trackview::TrackView* view);
    ~LuaBackedTracker() override;

    void BeginTracking(unsigned modifiers, const PointF& point, bool flag) override;
    void ContinueTracking(unsigned modifiers, const PointF& point) override;
    void EndTracking(unsigned modifiers, const PointF& point, bool flag) override;
    bool DoCursor(unsigned modifiers, const PointF& point) override;

private:
    core::StateToken token;
};

class LuaBackedOverlay : public ::ulm::trackview::Overlay, public utility::LuaBindery {
public:
    // Takes over objectRef, the registry reference of the overlay's Lua
    // object (a table).
    LuaBackedOverlay(lua_State* L, int objectRef, int layerType, int state);
    ~LuaBackedOverlay() override;

    void DoImageRect(const RectF& rect, orvui::drawbot::Drawbot* drawbot,
                     const ::ulm::trackview::Theme* theme) const override;
    bool DoDoubleClick(unsigned modifiers, const PointF& point) override;
    bool DoContextMenu(const PointF& point, orvui::ui::UI_Node* node) override;
    std::unique_ptr<::ulm::trackview::Tracker> DoAcquireTracker(const PointF& point, bool flag,
                                                                ::ulm::trackview::DragDropInterface* dnd) override;

    // Tells the Lua object of its track view (null: none). A new view gets a
    // new handle and clears the old one.
    void SetTrackView(::ulm::trackview::TrackView* view);

    // Pushes the overlay's script object (metatable "orvlua.Overlay"), the
    // same one on every call; the overlay clears it when it is destroyed, so
    // a script that keeps it reaches nothing. Never raises: nil when out of
    // memory. Returns 1.
    int PushToLua(lua_State* caller);

    // The same as requiring "orvluaTrackviewOverlay".
    static int InitLua(lua_State* L);

private:
    int objectRef;
    std::unique_ptr<AcquireTrackViewProxy> trackViewScope;
    core::StateToken token;
    ::ulm::trackview::Overlay** scriptSlot = nullptr;  // the anchored script object's pointer slot
};

struct Tracker {
    // Registers the library "Tracker" and the metatable "orvlua.Tracker";
    // leaves the library on the stack.
    static int InitLua(lua_State* L);
};

// The tracker of the tracker object at index (null once handed over or
// collected); null when the value is not a userdata, the argument error for
// a userdata of another kind.
LuaBackedTracker* orvlua_checkTracker(lua_State* L, int index);

}  // namespace orvlua::trackview

// The overlay of the overlay object at index, as orvlua_checkTracker.
::ulm::trackview::Overlay* orvlua_checkOverlay(lua_State* L, int index);

extern "C" int luaopen_orvluaTrackviewOverlay(lua_State* L);

#endif
