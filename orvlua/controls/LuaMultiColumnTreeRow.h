// Rows of the scriptable multi-column tree: a host row that also carries the
// script's ID text, and the small Lua value ("Orv.UI_MultiColumnTreeRow")
// that holds one counted reference to such a row.
//
// Promises:
// - A row lives while the host tree or any Lua value holds it; a row taken
//   out of its tree keeps answering "GetID" as long as a script keeps it.
// - Every push makes a new Lua value: two values for one row are distinct and
//   compare unequal; scripts tell rows apart by their IDs.
// - A row value made from a host row of another class holds no row; its
//   methods then answer nothing.
// - Pushing allocates in Lua (a memory error raises), so push only under
//   lua_pcall while C++ objects are alive (luaguard).
#ifndef ORVLUA_CONTROLS_LUAMULTICOLUMNTREEROW_H
#define ORVLUA_CONTROLS_LUAMULTICOLUMNTREEROW_H

#include <list>

#include <boost/intrusive_ptr.hpp>
#include <lua.hpp>

#include "outside/host/orvui_tree.h"

namespace orvlua {
namespace ui {

extern const char* const kOrvUI_MultiColumnTreeRowMetatable;  // "Orv.UI_MultiColumnTreeRow"

class LuaMultiColumnTreeRow : public orvui::controls::UI_MultiColumnTreeRow {
public:
    LuaMultiColumnTreeRow() : UI_MultiColumnTreeRow(true) {}
    explicit LuaMultiColumnTreeRow(const orvcore::UTF8String& id_) : UI_MultiColumnTreeRow(true), id(id_) {}

    orvcore::UTF8String id;  // the script's identifier; the tree never reads it
};

using LuaRowP = boost::intrusive_ptr<LuaMultiColumnTreeRow>;
using HostRowP = boost::intrusive_ptr<orvui::controls::UI_MultiColumnTreeRow>;
using HostRowList = std::list<HostRowP>;

// The object wrapper, constructed inside its userdata.
class LuaMultiColumnTreeRowWrapper {
public:
    explicit LuaMultiColumnTreeRowWrapper(const LuaRowP& row_) : row(row_) {}
    virtual ~LuaMultiColumnTreeRowWrapper() = default;
    LuaMultiColumnTreeRowWrapper(const LuaMultiColumnTreeRowWrapper&) = delete;
    LuaMultiColumnTreeRowWrapper& operator=(const LuaMultiColumnTreeRowWrapper&) = delete;

    static const char* GetMetatableName();
    static const luaL_Reg* GetMethods();
    static const luaL_Reg methods[];

    LuaRowP row;  // null for a host row that is not a LuaMultiColumnTreeRow
};

// Pushes a new row value for the host row (one that holds no row when the
// host row is not ours, or null). Stack: +1.
void PushRowToLua(lua_State* L, orvui::controls::UI_MultiColumnTreeRow* row);

// Pushes a table of new row values, at keys 1..n in list order. Stack: +1.
void PushRowListToLua(lua_State* L, const HostRowList& rows);

// The row held by the row value at index, null when the value holds none;
// the standard argument error for any other value.
LuaMultiColumnTreeRow* CheckRowArgument(lua_State* L, int index);

// The row value at index, or null when the value is something else (never
// raises).
LuaMultiColumnTreeRowWrapper* ToRowWrapper(lua_State* L, int index);

}  // namespace ui
}  // namespace orvlua

#endif
