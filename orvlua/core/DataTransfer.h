// Clipboard and drag-and-drop for scripts: the modules
// "orvlua.datatransfer.OSDataTransfer" (custom data types),
// "orvlua.datatransfer.OSReceiveData" (offered data: the clipboard's, or data
// the host lends during a drop callback) and "orvlua.datatransfer.OSSendData"
// (data to put on the clipboard or to drag). Text is UTF-8 in Lua and UTF-16
// in the host.
//
// A receive-data object owns its data unless the host lent it: lent data is
// never deleted by the object, and the object stays alive (anchored) until
// the host's ReleaseReceiveData, after which it is empty and answers nothing.
// Empty objects give no result; __gc is not reachable as a method and frees
// at most once.
#ifndef ORVLUA_CORE_DATATRANSFER_H
#define ORVLUA_CORE_DATATRANSFER_H

#include <lua.hpp>

#include "outside/host/orvui_datatransfer.h"

namespace orvlua::datatransfer {

extern const char* const kReceiveDataMetatableName;  // "orvlua.datatransfer.OSReceiveData"
extern const char* const kSendDataMetatableName;     // "orvlua.datatransfer.OSSendData"

struct OSReceiveDataProxy {
    orvui::datatransfer::OS_ReceiveDataBase* data;  // null when empty
};

// Pushes a new receive-data object holding data. With out, the data is lent:
// out receives the record, the caller must call ReleaseReceiveData on it
// after its callback (the object never deletes lent data). Without out the
// object owns the data. Safe to call with C++ objects alive (nil is pushed on
// a memory error, and out is then null). Returns 1.
int PushReceiveDataToLua(lua_State* L, orvui::datatransfer::OS_ReceiveDataBase* data,
                         OSReceiveDataProxy** out = nullptr);

// Empties the record: from now on the object answers nothing and frees
// nothing. A null record is ignored.
void ReleaseReceiveData(OSReceiveDataProxy* proxy) noexcept;

// The receive-data record at index (the standard argument error otherwise).
OSReceiveDataProxy* orvlua_checkOSReceiveData(lua_State* L, int index);

}  // namespace orvlua::datatransfer

extern "C" {
int luaopen_orvlua_datatransfer_OSDataTransfer(lua_State* L);
int luaopen_orvlua_datatransfer_OSReceiveData(lua_State* L);
int luaopen_orvlua_datatransfer_OSSendData(lua_State* L);
}

#endif
