#include "orvlua/controls/LuaMultiColumnTreeRow.h"

#include <cstdint>
#include <cstring>

#include "luaguard/LuaGuard.h"
#include "orvlua/controls/LuaControlWrapper.h"
#include "orvlua/controls/NodeResults.h"
#include "orvlua/core/ScriptIntegers.h"

namespace orvlua {
namespace ui {

const char* const kOrvUI_MultiColumnTreeRowMetatable = "Orv.UI_MultiColumnTreeRow";

const char* LuaMultiColumnTreeRowWrapper::GetMetatableName()
{
    return kOrvUI_MultiColumnTreeRowMetatable;
}
const luaL_Reg* LuaMultiColumnTreeRowWrapper::GetMethods()
{
    return methods;
}

void PushRowToLua(lua_State* L, orvui::controls::UI_MultiColumnTreeRow* row)
{
    // A plain pointer until the wrapper takes its reference: a memory error
    // raised before then leaves no count behind.
    LuaMultiColumnTreeRow* ours = dynamic_cast<LuaMultiColumnTreeRow*>(row);
    CreateAndPushObjectWrapper<LuaMultiColumnTreeRowWrapper>(L, ours);
}

void PushRowListToLua(lua_State* L, const HostRowList& rows)
{
    luaL_checkstack(L, 2, "Cannot grow stack for a table of rows");
    lua_createtable(L, static_cast<int>(rows.size()), 0); /* push table */
    int i = 0;
    for (const HostRowP& row : rows) {
        PushRowToLua(L, row.get()); /* push row */
        lua_rawseti(L, -2, ++i);    /* pops it */
    }
}

LuaMultiColumnTreeRowWrapper* ToRowWrapper(lua_State* L, int index)
{
    void* p = lua_touserdata(L, index);
    if (!p || lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) /* push metatable */
        return nullptr;
    lua_getfield(L, LUA_REGISTRYINDEX, kOrvUI_MultiColumnTreeRowMetatable); /* push row metatable */
    const bool row = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    if (!row)
        return nullptr;
    auto* block = static_cast<ObjectWrapperBlock<LuaMultiColumnTreeRowWrapper>*>(p);
    return block->destroyed ? nullptr : &block->object;
}

LuaMultiColumnTreeRow* CheckRowArgument(lua_State* L, int index)
{
    LuaMultiColumnTreeRowWrapper* wrapper = CheckObjectWrapper<LuaMultiColumnTreeRowWrapper>(L, index);
    return wrapper ? wrapper->row.get() : nullptr;
}

namespace {

// GetCellView(column): the view of the cell, counted from 1; nothing below
// column 1 or where the row has no view.
int mctRowGetCellView(lua_State* L)
{
    LuaMultiColumnTreeRow* row = CheckRowArgument(L, 1);
    const auto column = utility::IntegerArgument<std::uint64_t>(L, 2, 1, std::uint64_t(0xFFFFFFFFu) + 1);
    if (!row || !column)
        return 0;
    return ReturnNode(L, [&] {
        LuaRowP hold(row);
        return row->GetCellView(static_cast<unsigned>(*column - 1));
    });
}

// SetID(text): the text up to its first zero byte.
int mctRowSetID(lua_State* L)
{
    LuaMultiColumnTreeRow* row = CheckRowArgument(L, 1);
    const char* text = luaL_checkstring(L, 2);
    if (!row)
        return 0;
    return luaguard::guardedOrRaise(L, [&] {
        LuaRowP hold(row);
        row->id.assign(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
    });
}

int mctRowGetID(lua_State* L)
{
    LuaMultiColumnTreeRow* row = CheckRowArgument(L, 1);
    if (!row)
        return 0;
    // The value at 1 holds the row for as long as this call runs.
    lua_pushlstring(L, reinterpret_cast<const char*>(row->id.data()), row->id.size());
    return 1;
}

// SetCanHaveChildren(flag): a missing flag is false.
int mctRowSetCanHaveChildren(lua_State* L)
{
    LuaMultiColumnTreeRow* row = CheckRowArgument(L, 1);
    const bool flag = lua_toboolean(L, 2);
    if (!row)
        return 0;
    return luaguard::guardedOrRaise(L, [&] {
        LuaRowP hold(row);
        row->SetCanHaveChildren(flag);
    });
}

}  // namespace

const luaL_Reg LuaMultiColumnTreeRowWrapper::methods[] = {
    {"GetCellView", mctRowGetCellView},
    {"SetID", mctRowSetID},
    {"GetID", mctRowGetID},
    {"SetCanHaveChildren", mctRowSetCanHaveChildren},
    {nullptr, nullptr},
};

}  // namespace ui
}  // namespace orvlua
