#include "orvlua/core/FileUtils.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/LuaUtilities.h"
#include "outside/host/orvcore.h"

namespace orvlua::filesupport {

const boost::posix_time::ptime kEpochTime(boost::gregorian::date(1970, 1, 1));

namespace {

const char* const kLibName = "FileUtils";
const char* const kMetatableName = "orvlua.filesupport.FileUtils";
// mkstemp wants exactly six trailing X's; with fewer it refuses every name.
const char* const kLockTestPattern = "glim_text.XXXXXX";

struct Bytes {
    const char* data;
    std::size_t size;
};

Bytes checkPath(lua_State* L, int index)
{
    Bytes b;
    b.data = luaL_checklstring(L, index, &b.size);
    return b;
}

orvcore::UTF16String toUTF16(const Bytes& path)
{
    return orvcore::utility::UTF8to16(std::string_view(path.data, path.size));
}

// Runs a yes-or-no question under the guard and answers it.
template <class Ask>
int answer(lua_State* L, Ask&& ask)
{
    bool yes = false;
    luaguard::Failure f;
    luaguard::guarded([&] { yes = ask(); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    lua_pushboolean(L, yes);
    return 1;
}

int lua_DirIsLocked(lua_State* L)
{
    const Bytes path = checkPath(L, 1);
    return answer(L, [&] { return DirIsLocked(path.data, path.size); });
}

int lua_FileIsReadOnly(lua_State* L)
{
    const Bytes path = checkPath(L, 1);
    return answer(L, [&] { return orvcore::filesupport::File(toUTF16(path)).IsReadOnly(); });
}

int lua_DirExists(lua_State* L)
{
    const Bytes path = checkPath(L, 1);
    return answer(L, [&] { return orvcore::filesupport::Dir(toUTF16(path)).Exists(); });
}

int lua_FileExists(lua_State* L)
{
    const Bytes path = checkPath(L, 1);
    return answer(L, [&] { return orvcore::filesupport::File(toUTF16(path)).Exists(); });
}

// Microseconds since kEpochTime, as decimal text: a Lua number would lose
// precision. Nothing for a file without a modification time.
int lua_FileModifiedTime(lua_State* L)
{
    const Bytes path = checkPath(L, -1);
    bool known = false;
    std::int64_t micros = 0;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            const boost::posix_time::ptime modified = orvcore::filesupport::File(toUTF16(path)).Modified();
            if (modified.is_special())
                return;
            micros = (modified - kEpochTime).total_microseconds();
            known = true;
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    if (!known)
        return 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(micros));
    lua_pushstring(L, text);
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"DirIsLocked", lua_DirIsLocked}, {"FileIsReadOnly", lua_FileIsReadOnly},     {"DirExists", lua_DirExists},
    {"FileExists", lua_FileExists},   {"FileModifiedTime", lua_FileModifiedTime}, {nullptr, nullptr},
};

}  // namespace

bool DirIsLocked(const char* path, std::size_t length)
{
    // A path with a zero byte inside names no folder the system could reach.
    if (std::memchr(path, '\0', length) != nullptr)
        return true;
    std::string pattern(path, length);
    if (pattern.empty() || pattern.back() != '/')
        pattern += '/';
    pattern += kLockTestPattern;
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return true;
    ::close(fd);
    ::unlink(pattern.c_str());
    return false;
}

const luaL_Reg kNoMethods[] = {{nullptr, nullptr}};

}  // namespace orvlua::filesupport

extern "C" int luaopen_orvlua_filesupport_FileUtils(lua_State* L)
{
    orvlua::utility::RegisterMethodMetatable(L, orvlua::filesupport::kMetatableName, orvlua::filesupport::kNoMethods,
                                             "Cannot grow stack for file utilities");
    luaL_register(L, orvlua::filesupport::kLibName, orvlua::filesupport::kFunctions);
    return 1;
}
