#include "orvlua/controls/ControlMethod.h"

namespace orvlua {
namespace ui {
namespace detail {

int PushTextJob(lua_State* L)
{
    lua_pushstring(L, static_cast<const std::string*>(lua_touserdata(L, 1))->c_str());
    return 1;
}

}  // namespace detail
}  // namespace ui
}  // namespace orvlua
