/*
 * Gives scripts userdata objects that each hold one pointer to a host clipboard or drag object. A
 * method checks the userdata's type, returns no value if the pointer is null, reads its arguments,
 * and then makes the host call under luaguard, raising a recorded failure as a Lua error only
 * after the guarded part has ended. Objects made by scripts own their host object and delete it on
 * collection. Data lent by the host comes in through PushReceiveDataToLua and must be taken back
 * with ReleaseReceiveData before the host's data goes away.
 */
#include "orvlua/core/DataTransfer.h"

#include <string>
#include <string_view>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/Anchors.h"
#include "orvlua/core/LuaUtilities.h"
#include "orvlua/core/ScriptIntegers.h"

namespace orvlua::datatransfer {

const char* const kReceiveDataMetatableName = "orvlua.datatransfer.OSReceiveData";
const char* const kSendDataMetatableName = "orvlua.datatransfer.OSSendData";

namespace {

using orvcore::UTF16String;
using orvui::datatransfer::OS_ReceiveDataBase;
using orvui::datatransfer::OS_SendData;

const char* const kDataTransferMetatableName = "orvlua.datatransfer.OSDataTransfer";

// The pointer is also null between the creation of the userdata and the success of the host call
// that fills it.
struct OSSendDataProxy {
    OS_SendData* data;  // owned; null once released
};

// The explicit length carries embedded zero bytes through. Callers convert inside their guarded
// function, since building the UTF-16 string can throw.
UTF16String toUTF16(const char* text, std::size_t length)
{
    return orvcore::utility::UTF8to16(std::string_view(text, length));
}

// Pushes UTF-16 text as UTF-8. Called once the host's objects are gone.
void pushText(lua_State* L, const std::string& utf8)
{
    lua_pushlstring(L, utf8.data(), utf8.size());
}

// Runs fn (which fills a std::string) under the guard and pushes the text.
template <class Fn>
int returnText(lua_State* L, Fn&& fn)
{
    return luaguard::returnBuilt<std::string, pushText>(L, [&] { return fn(); });
}

// Makes sure the metatable exists. Stack: unchanged.
void ensureMetatable(lua_State* L, const char* name, const luaL_Reg* methods)
{
    utility::EnsureMethodMetatable(L, name, methods, "Cannot grow stack for data transfer");
}

// ---- receive data ----

OS_ReceiveDataBase* receiveData(lua_State* L)
{
    // Raises for a value of another type, but gives null for an emptied object, which the callers
    // answer with no result.
    return orvlua_checkOSReceiveData(L, 1)->data;
}

int receiveGC(lua_State* L)
{
    OSReceiveDataProxy* p = orvlua_checkOSReceiveData(L, 1);
    OS_ReceiveDataBase* data = p->data;
    // Cleared before the delete, so a second run deletes null, which does nothing. Lent data was
    // already cleared by ReleaseReceiveData and is therefore not deleted here.
    p->data = nullptr;
    delete data;
    return 0;
}

int receiveToString(lua_State* L)
{
    // Unlike the data methods, this one also answers for an empty object, printing its null
    // pointer.
    lua_pushfstring(L, "OSReceiveData(%p)", static_cast<void*>(orvlua_checkOSReceiveData(L, 1)->data));
    return 1;
}

int receiveDataAvailable(lua_State* L)
{
    OS_ReceiveDataBase* data = receiveData(L);
    // Tested before the arguments are read: an empty object returns nothing even when the type
    // argument is missing or wrong.
    if (!data)
        return 0;
    std::size_t n = 0;
    // An argument error leaves the function by a Lua error, so it has to come before the guarded
    // part. The pointer stays valid during the host call because the string remains on the stack
    // as argument 2.
    const char* type = luaL_checklstring(L, 2, &n);
    bool available = false;
    luaguard::Failure f;
    luaguard::guarded([&] { available = data->DataAvailable(toUTF16(type, n)); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    // A script can tell the cases apart: false means the type is not offered, no value means the
    // object is empty.
    lua_pushboolean(L, available);
    return 1;
}

int receiveGetAsString(lua_State* L)
{
    OS_ReceiveDataBase* data = receiveData(L);
    if (!data)
        return 0;
    std::size_t n = 0;
    const char* type = luaL_checklstring(L, 2, &n);
    return returnText(L, [&] { return orvcore::utility::ToStdString(data->GetAsString(toUTF16(type, n))); });
}

int receiveGetAsText(lua_State* L)
{
    OS_ReceiveDataBase* data = receiveData(L);
    if (!data)
        return 0;
    return returnText(L, [&] { return orvcore::utility::ToStdString(data->GetAsText()); });
}

const luaL_Reg kReceiveMethods[] = {
    {"__gc", receiveGC},
    {"__tostring", receiveToString},
    {"DataAvailable", receiveDataAvailable},
    {"GetAsString", receiveGetAsString},
    {"GetAsText", receiveGetAsText},
    {nullptr, nullptr},
};

// Has the signature of a C function so that PushReceiveDataToLua can run it through lua_cpcall;
// other callers use it directly.
int ensureReceiveMetatable(lua_State* L)
{
    ensureMetatable(L, kReceiveDataMetatableName, kReceiveMethods);
    return 0;
}

int newClipboardReceiveData(lua_State* L)
{
    ensureReceiveMetatable(L);
    // The userdata and its metatable come before the host object. A Lua memory error in these
    // steps then finds no host object to leak, and once the pointer is stored, __gc is already in
    // place to delete it.
    auto* p = static_cast<OSReceiveDataProxy*>(lua_newuserdata(L, sizeof(OSReceiveDataProxy))); /* push object */
    p->data = nullptr;
    luaL_getmetatable(L, kReceiveDataMetatableName);
    lua_setmetatable(L, -2);
    luaguard::Failure f;
    // If this fails, data stays null and the abandoned userdata is collected without deleting
    // anything.
    luaguard::guarded([&] { p->data = orvui::datatransfer::NewClipboardReceiveData(); }, f);
    return f.failed ? luaguard::raise(L, f) : 1;
}

// ---- send data ----

OSSendDataProxy* checkSend(lua_State* L)
{
    return static_cast<OSSendDataProxy*>(luaL_checkudata(L, 1, kSendDataMetatableName));
}

// Serves both Release and __gc. A script may free the host object early; the later collection then
// finds null and does nothing.
int sendRelease(lua_State* L)
{
    OSSendDataProxy* p = checkSend(L);
    OS_SendData* data = p->data;
    p->data = nullptr;
    delete data;
    return 0;
}

int sendToString(lua_State* L)
{
    lua_pushfstring(L, "OSSendData(%p)", static_cast<void*>(checkSend(L)->data));
    return 1;
}

int sendPutText(lua_State* L)
{
    OS_SendData* data = checkSend(L)->data;
    if (!data)
        return 0;
    std::size_t n = 0;
    const char* text = luaL_checklstring(L, 2, &n);
    luaguard::Failure f;
    luaguard::guarded([&] { data->PutText(toUTF16(text, n)); }, f);
    return f.failed ? luaguard::raise(L, f) : 0;
}

int sendPutAsString(lua_State* L)
{
    OS_SendData* data = checkSend(L)->data;
    if (!data)
        return 0;
    // Both strings are checked before the guarded call, so a bad second text raises before the
    // host object has been changed.
    std::size_t typeLength = 0, textLength = 0;
    const char* type = luaL_checklstring(L, 2, &typeLength);
    const char* text = luaL_checklstring(L, 3, &textLength);
    luaguard::Failure f;
    luaguard::guarded([&] { data->PutAsString(toUTF16(type, typeLength), toUTF16(text, textLength)); }, f);
    return f.failed ? luaguard::raise(L, f) : 0;
}

int sendDoDragAndDrop(lua_State* L)
{
    OS_SendData* data = checkSend(L)->data;
    if (!data)
        return 0;
    // A sum of effect bits that no int holds starts no drag.
    const std::optional<int> allowed = utility::IntegerArgument<int>(L, 2);
    // Returns no value here, whereas a drag that ran returns a number, even if that number is 0.
    if (!allowed)
        return 0;
    int effect = 0;
    luaguard::Failure f;
    luaguard::guarded([&] { effect = data->DoDragAndDrop(*allowed); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    lua_pushinteger(L, effect);
    return 1;
}

int sendPutOnClipboard(lua_State* L)
{
    OS_SendData* data = checkSend(L)->data;
    if (!data)
        return 0;
    luaguard::Failure f;
    luaguard::guarded([&] { data->PutOnClipboard(); }, f);
    return f.failed ? luaguard::raise(L, f) : 0;
}

const luaL_Reg kSendMethods[] = {
    {"__gc", sendRelease},
    {"__tostring", sendToString},
    {"Release", sendRelease},
    {"PutText", sendPutText},
    {"PutAsString", sendPutAsString},
    {"DoDragAndDrop", sendDoDragAndDrop},
    {"PutOnClipboard", sendPutOnClipboard},
    {nullptr, nullptr},
};

// Pushes a new send-data object filled by make().
template <class Make>
int pushSendData(lua_State* L, Make&& make)
{
    // Follows the same order as newClipboardReceiveData: an empty object with its metatable first,
    // then make() under the guard, so that the result has an owner as soon as it is stored.
    ensureMetatable(L, kSendDataMetatableName, kSendMethods);
    auto* p = static_cast<OSSendDataProxy*>(lua_newuserdata(L, sizeof(OSSendDataProxy))); /* push object */
    p->data = nullptr;
    luaL_getmetatable(L, kSendDataMetatableName);
    lua_setmetatable(L, -2);
    luaguard::Failure f;
    luaguard::guarded([&] { p->data = make(); }, f);
    return f.failed ? luaguard::raise(L, f) : 1;
}

// Meant for the mouse event that starts a drag: the send data carries the
// application's current event.
int newSendData(lua_State* L)
{
    // The current event is fetched inside the guarded function, so a failure there also becomes a
    // Lua error.
    return pushSendData(L, [] { return new OS_SendData(orvui::ui::OS_Event::GetCurrentEvent()); });
}

int newClipboardSendData(lua_State* L)
{
    return pushSendData(L, [] { return orvui::datatransfer::NewClipboardSendData(); });
}

// ---- data types ----

int registerCustomDataType(lua_State* L)
{
    // This is a plain library function with no object in front, so the type name is argument 1 and
    // not 2 as in the methods.
    std::size_t n = 0;
    const char* type = luaL_checklstring(L, 1, &n);
    luaguard::Failure f;
    luaguard::guarded([&] { orvui::datatransfer::RegisterCustomDataType(toUTF16(type, n)); }, f);
    return f.failed ? luaguard::raise(L, f) : 0;
}

const luaL_Reg kNoMethods[] = {{nullptr, nullptr}};

const luaL_Reg kDataTransferFunctions[] = {{"RegisterCustomDataType", registerCustomDataType}, {nullptr, nullptr}};
const luaL_Reg kReceiveFunctions[] = {{"NewClipboardReceiveData", newClipboardReceiveData}, {nullptr, nullptr}};
const luaL_Reg kSendFunctions[] = {
    {"NewSendData", newSendData}, {"NewClipboardSendData", newClipboardSendData}, {nullptr, nullptr}};

struct DropEffect {
    const char* name;
    int value;
};

// The values are separate bits and can be added for DoDragAndDrop: copy or move is 1 + 4 = 5.
const DropEffect kDropEffects[] = {
    {"DropEffectNone", 0}, {"DropEffectCopy", 1}, {"DropEffectMove", 4}, {"DropEffectLink", 8}};

}  // namespace

// Exactly one value is pushed on every path, the object or nil. On nil, data has been stored
// nowhere, so no Lua object will free it.
int PushReceiveDataToLua(lua_State* L, OS_ReceiveDataBase* data, OSReceiveDataProxy** out)
{
    if (out)
        *out = nullptr;
    void* block = nullptr;
    // Creating the metatable can run out of memory. The protected call keeps that error from
    // unwinding through the host's frames; block then stays null and the nil branch below takes
    // over.
    if (lua_cpcall(L, ensureReceiveMetatable, nullptr) != 0)
        lua_pop(L, 1); /* error message */
    else
        block = anchors::NewUserdataProtected(L, sizeof(OSReceiveDataProxy), kReceiveDataMetatableName, out != nullptr);
    if (!block) {
        lua_pushnil(L);
        return 1;
    }
    auto* p = static_cast<OSReceiveDataProxy*>(block);
    // From here the object's __gc deletes data unless ReleaseReceiveData clears the pointer first,
    // which is why a lender must call it.
    p->data = data;
    if (out)
        *out = p;
    return 1;
}

void ReleaseReceiveData(OSReceiveDataProxy* proxy) noexcept
{
    if (!proxy)
        return;
    // The pointer has to be cleared before the anchor goes: once unanchored, the userdata may be
    // collected, and its __gc would delete the host's data.
    proxy->data = nullptr;
    // No lua_State is at hand here, so the anchor is given to DropLater with the record as its
    // key.
    anchors::DropLater(proxy);
}

OSReceiveDataProxy* orvlua_checkOSReceiveData(lua_State* L, int index)
{
    // Raises a Lua error on a mismatch, so call it only where such an error may leave the calling
    // function.
    return static_cast<OSReceiveDataProxy*>(luaL_checkudata(L, index, kReceiveDataMetatableName));
}

}  // namespace orvlua::datatransfer

using namespace orvlua::datatransfer;

extern "C" int luaopen_orvlua_datatransfer_OSDataTransfer(lua_State* L)
{
    ensureMetatable(L, kDataTransferMetatableName, kNoMethods);
    luaL_register(L, "OSDataTransfer", kDataTransferFunctions);
    return 1;
}

extern "C" int luaopen_orvlua_datatransfer_OSReceiveData(lua_State* L)
{
    // The metatable is also ensured wherever an object is created, because the host can push
    // receive data before a script has loaded this module.
    ensureReceiveMetatable(L);
    luaL_register(L, "OSReceiveData", kReceiveFunctions);
    return 1;
}

extern "C" int luaopen_orvlua_datatransfer_OSSendData(lua_State* L)
{
    ensureMetatable(L, kSendDataMetatableName, kSendMethods);
    luaL_register(L, "OSSendData", kSendFunctions);
    for (const DropEffect& e : kDropEffects) {
        lua_pushinteger(L, e.value);
        // The number lies on top of the library table, hence index -2; setting the field pops it
        // and leaves the library on top to be returned.
        lua_setfield(L, -2, e.name);
    }
    return 1;
}
