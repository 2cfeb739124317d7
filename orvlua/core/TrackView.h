// The module "orvTrackView": track-view handles for scripts, to convert a
// host track view's data coordinates to its local ones and to redraw it.
//
// A handle is a userdata holding a plain pointer to a track view; the
// library never owns the view. Handles made by the scope AcquireTrackViewProxy
// are valid only while the scope lives: its end clears the handle, and every
// method of a cleared handle returns nothing. Handles made by
// newProxyFromTrackView are never cleared; the host must not let them
// outlive their view.
#ifndef ORVLUA_CORE_TRACKVIEW_H
#define ORVLUA_CORE_TRACKVIEW_H

#include <lua.hpp>

#include "orvlua/core/HostCalls.h"
#include "outside/host/ulm.h"

namespace orvlua::trackview {

extern const char* const kTrackViewMetatableName;  // "orvlua.orvTrackView"

// Lends a track view to scripts for the scope's life. The constructor pushes
// a new handle (nil when the state is out of memory) and sets argCount to 1;
// it never raises, so host code may construct it with C++ objects alive. The
// handle stays alive, anchored, until the destructor clears and releases it.
class AcquireTrackViewProxy {
public:
    AcquireTrackViewProxy(lua_State* L, ::ulm::trackview::TrackView* view, int& argCount);
    ~AcquireTrackViewProxy();
    AcquireTrackViewProxy(const AcquireTrackViewProxy&) = delete;
    AcquireTrackViewProxy& operator=(const AcquireTrackViewProxy&) = delete;

    ::ulm::trackview::TrackView* GetTrackView() const { return handle ? *handle : nullptr; }
    // Pushes the handle again (nil once it is gone). Never raises. Stack: +1.
    void PushHandle() const;

private:
    lua_State* L;
    ::ulm::trackview::TrackView** handle;  // the pointer slot inside the anchored userdata
    core::StateToken token;
};

// The handle's pointer slot at index; the standard argument error when the
// value there is not a track-view handle.
::ulm::trackview::TrackView** orvlua_checkTrackView(lua_State* L, int index);

struct TrackView {
    // The same as requiring "orvluaTrackView".
    static int InitLua(lua_State* L);
};

}  // namespace orvlua::trackview

extern "C" {
int luaopen_orvluaTrackView(lua_State* L);
// Pushes a handle that is never cleared; slot, when given, receives the
// address of its pointer slot. Returns 1.
int newProxyFromTrackView(lua_State* L, ::ulm::trackview::TrackView* view, ::ulm::trackview::TrackView*** slot);
}

#endif
