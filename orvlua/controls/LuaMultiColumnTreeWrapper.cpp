// The Lua methods of "Orv.MultiColumnTree": rows, layout, selection, opening
// and closing, columns, cell text, colours, row dragging and dropping, and
// the binding of the tree's operations.
//
// Every method works in the three steps of the control method pattern:
// arguments first (each read at its own position), the host part under the
// guard, results pushed under lua_pcall while the C++ values they come from
// are alive. A released wrapper answers nothing (false where a boolean is
// expected); flags are false when missing.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "luaguard/LuaGuard.h"
#include "orvlua/controls/ControlMethod.h"
#include "orvlua/controls/LuaBinding.h"
#include "orvlua/controls/LuaControlWrappers.h"
#include "orvlua/controls/LuaMultiColumnTree.h"
#include "orvlua/controls/LuaMultiColumnTreeRow.h"
#include "orvlua/controls/NodeResults.h"
#include "orvlua/core/DataTransfer.h"
#include "orvlua/core/Drawbot.h"
#include "orvlua/core/DrawbotValues.h"

namespace orvlua {
namespace ui {

namespace {

namespace oc = orvui::controls;
namespace od = orvui::drawbot;
using Tree = LuaMultiColumnTree;
using orvlua::drawbot::ToFloat;

// Runs make(value) under the guard; when it answers true the value is pushed
// by Push under lua_pcall. Answers the number of results (0 or 1).
template <class T, void (*Push)(lua_State*, const T&), class Make>
int ReturnOptional(lua_State* L, Make&& make)
{
    luaL_checkstack(L, 3, "Cannot grow stack for a tree result");
    lua_pushcfunction(L, (luaguard::detail::pushJob<T, Push>)); /* push job */
    luaguard::Failure f;
    bool pushed = false;
    luaguard::guarded(
        [&] {
            T value{};
            if (make(value)) {
                luaguard::callProtected(L, &value, f); /* job -> result */
                pushed = !f.failed;
            }
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    if (!pushed) {
        lua_pop(L, 1); /* job */
        return 0;
    }
    return 1;
}

void PushRowJob(lua_State* L, const LuaRowP& row)
{
    PushRowToLua(L, row.get());
}
void PushRowsJob(lua_State* L, const HostRowList& rows)
{
    PushRowListToLua(L, rows);
}

// Runs fn(tree) under the guard; false (nothing called) on a released wrapper.
template <class Fn>
bool OnTree(lua_State* L, const LuaControlWrapperBase* wrapper, Fn&& fn)
{
    return CallOnControl<Tree>(L, wrapper, std::forward<Fn>(fn));
}

// A method of the tree (ControlMethod on the tree).
template <class Read>
int TreeMethod(lua_State* L, Read&& read)
{
    return ControlMethod<Tree>(L, std::forward<Read>(read));
}

// The tree behind a wrapper, for use inside a guard: null when released, the
// invalid-type-conversion error (thrown) for another node.
Tree* TreeOf(const LuaControlWrapperBase* wrapper)
{
    return wrapper->GetNodeOfType<Tree*>();
}

bool Flag(lua_State* L, int index)
{
    return lua_toboolean(L, index);
}

// A column counted from 1, as the host's index from 0; nothing below column
// 1, nor beyond the last column an unsigned int can name (NaN included).
std::optional<unsigned> ColumnNumber(lua_Number n)
{
    if (const auto column = utility::WholeNumber<std::uint64_t>(n, 1, std::uint64_t(UINT32_MAX) + 1))
        return static_cast<unsigned>(*column - 1);
    return std::nullopt;
}

std::optional<unsigned> ColumnArgument(lua_State* L, int index)
{
    return ColumnNumber(luaL_checknumber(L, index));
}

// A row argument, or none (null) for any value that is not a userdata.
LuaMultiColumnTreeRow* OptionalRowArgument(lua_State* L, int index)
{
    return lua_isuserdata(L, index) ? CheckRowArgument(L, index) : nullptr;
}

orvcore::UTF8String ToUTF8(const char* text)
{
    return orvcore::UTF8String(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// ---- binding ----

// BindOrvOperation(name, function): "mct" names go to the tree, the others to
// the node binder, as for any node.
int mctBindOrvOperation(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper) {
        lua_pushboolean(L, 0);
        return 1;
    }
    const char* name = luaL_checkstring(L, 2);
    const int ref = RefFunctionArgument(L, 3);
    bool bound = false;
    luaguard::Failure f;
    if (std::strncmp(name, "mct", 3) != 0) {
        luaguard::guarded(
            [&] {
                const std::string operation(name);
                bound = BindORVOperation(L, wrapper->GetNode().get(), operation, ref);  // releases ref when unbound
            },
            f);
        if (f.failed && !bound)
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
        else if (!f.failed && !bound && wrapper->GetNode())
            f.set("not enough memory");  // a node that could not take it (the reference is released)
    } else {
        luaguard::guarded(
            [&] {
                NodeP hold = wrapper->GetNode();
                if (Tree* tree = TreeOf(wrapper))
                    bound = tree->BindORVOperation(L, std::string(name), ref);
            },
            f);
        if (!bound)  // released wrapper, another node, or out of memory
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
    }
    if (f.failed)
        return luaguard::raise(L, f);
    lua_pushboolean(L, bound);
    return 1;
}

// ---- rows ----

// CreateAndAppendRow(parent row or none, flag [, id]) -> the new row
int mctCreateAndAppendRow(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    LuaMultiColumnTreeRow* parent = OptionalRowArgument(L, 2);
    const bool flag = Flag(L, 3);
    const char* id = lua_gettop(L) > 3 ? luaL_checkstring(L, 4) : "";
    return ReturnOptional<LuaRowP, PushRowJob>(L, [&](LuaRowP& out) {
        LuaRowP row(new LuaMultiColumnTreeRow(ToUTF8(id)));
        NodeP hold = wrapper->GetNode();
        LuaRowP holdParent(parent);
        Tree* tree = TreeOf(wrapper);
        if (!tree || tree->AppendRow(row, parent, flag) < 0)
            return false;
        out = row;
        return true;
    });
}

// CreateAndInsertRow(parent row or none, row to insert before or none, flag
// [, id]) -> the new row
int mctCreateAndInsertRow(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    LuaMultiColumnTreeRow* first = OptionalRowArgument(L, 2);
    LuaMultiColumnTreeRow* second = OptionalRowArgument(L, 3);
    const bool flag = Flag(L, 4);
    const char* id = lua_gettop(L) > 4 ? luaL_checkstring(L, 5) : "";
    return ReturnOptional<LuaRowP, PushRowJob>(L, [&](LuaRowP& out) {
        LuaRowP row(new LuaMultiColumnTreeRow(ToUTF8(id)));
        NodeP hold = wrapper->GetNode();
        LuaRowP holdFirst(first), holdSecond(second);
        Tree* tree = TreeOf(wrapper);
        if (!tree || tree->InsertRow(row, first, second, flag, false) < 0)
            return false;
        out = row;
        return true;
    });
}

int mctRemoveAllRows(lua_State* L)
{
    return TreeMethod(L, [](lua_State* L_) {
        const bool flag = Flag(L_, 2);
        return [flag](Tree& tree) { tree.RemoveAllRows(flag); };
    });
}

// RemoveRow(row [, first flag = true [, second flag = false]])
int mctRemoveRow(lua_State* L)
{
    return TreeMethod(L, [](lua_State* L_) {
        LuaMultiColumnTreeRow* row = CheckRowArgument(L_, 2);
        const bool first = lua_gettop(L_) > 2 ? Flag(L_, 3) : true;
        const bool second = lua_gettop(L_) > 3 ? Flag(L_, 4) : false;
        return [row, first, second](Tree& tree) { tree.RemoveRow(HostRowP(row), first, second); };
    });
}

int mctLayoutAfterAppendRow(lua_State* L)
{
    return TreeMethod(L, noArguments([](Tree& tree) { tree.LayoutAfterAppendRow(nullptr); }));
}

int mctLayoutAfterInsertRow(lua_State* L)
{
    return TreeMethod(L, noArguments([](Tree& tree) { tree.LayoutAfterInsertRow(nullptr, false); }));
}

int mctLayoutAfterRemoveRow(lua_State* L)
{
    return TreeMethod(L, noArguments([](Tree& tree) { tree.LayoutAfterRemoveRow(); }));
}

// Init([flags]): a number cut to an unsigned 32-bit value (fraction dropped,
// clamped to its range).
int mctInit(lua_State* L)
{
    return TreeMethod(L, [](lua_State* L_) {
        unsigned flags = 0;
        if (lua_gettop(L_) >= 2)
            flags = utility::ClampedNumber<unsigned>(luaL_checknumber(L_, 2));
        return [flags](Tree& tree) { tree.Init(orvcore::utility::Flags<unsigned int>(flags)); };
    });
}

// ---- selection ----

int mctSetSupportMultipleSelections(lua_State* L)
{
    return TreeMethod(L, [](lua_State* L_) {
        const bool flag = Flag(L_, 2);
        return [flag](Tree& tree) { tree.SetSupportMultipleSelections(flag); };
    });
}

// SelectRows({rows...} [, extend [, notify]]): an empty table deselects all.
// Each element is checked where it was pushed, so the flags may be left out.
int mctSelectRows(lua_State* L)
{
    return TreeMethod(L, [](lua_State* L_) {
        luaL_checktype(L_, 2, LUA_TTABLE);
        const int count = static_cast<int>(lua_objlen(L_, 2));
        luaL_checkstack(L_, 2, "Cannot grow stack for a selection");
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L_, 2, i); /* push element */
            if (!ToRowWrapper(L_, -1))
                luaL_argerror(L_, 2, lua_pushfstring(L_, "row expected at index %d", i));
            lua_pop(L_, 1);
        }
        const bool extend = Flag(L_, 3);
        const bool notify = Flag(L_, 4);
        // The rows are taken from the table under the guard (each checked
        // above; nothing allocates on the Lua side).
        return [L_, count, extend, notify](Tree& tree) {
            Tree::RowList rows;
            for (int i = 1; i <= count; ++i) {
                lua_rawgeti(L_, 2, i); /* push element */
                rows.push_back(HostRowP(ToRowWrapper(L_, -1)->row.get()));
                lua_pop(L_, 1);
            }
            if (rows.empty())
                tree.DeselectAllRows(notify);
            else
                tree.SelectRows(rows, extend, notify, true);
        };
    });
}

int mctGetSelectedRows(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    return ReturnOptional<HostRowList, PushRowsJob>(L, [&](HostRowList& out) {
        NodeP hold = wrapper->GetNode();
        Tree* tree = TreeOf(wrapper);
        if (!tree)
            return false;
        tree->GetSelectedRows(out);
        return true;
    });
}

int mctGetOpenedRows(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    return ReturnOptional<HostRowList, PushRowsJob>(L, [&](HostRowList& out) {
        NodeP hold = wrapper->GetNode();
        Tree* tree = TreeOf(wrapper);
        if (!tree)
            return false;
        out = tree->GetOpenedRows();
        return true;
    });
}

// ---- columns and rows' layout ----

// SetNumberOfColumns(count): the count's low 32 bits, as an unsigned int
// (-1 gives 4294967295); NaN and the infinities have none and make no call.
int mctSetNumberOfColumns(lua_State* L)
{
    return TreeMethod(L, [](lua_State* L_) {
        const std::optional<std::uint32_t> count = utility::Low32Bits(luaL_checknumber(L_, 2));
        return [count](Tree& tree) {
            if (count)
                tree.SetNumberOfColumns(*count);
        };
    });
}

int mctSetRowHeight(lua_State* L)
{
    return TreeMethod(L, [](lua_State* L_) {
        const float height = ToFloat(luaL_checknumber(L_, 2));
        return [height](Tree& tree) { tree.SetRowHeight(height); };
    });
}

int mctGetRowHeight(lua_State* L)
{
    return TreeMethod(L, noArguments([](Tree& tree) { return static_cast<lua_Number>(tree.GetRowHeight()); }));
}

// SetResizableColumn(column): that column alone; nothing below column 1.
int mctSetResizableColumn(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const std::optional<unsigned> column = ColumnArgument(L, 2);
    if (!column)
        return 0;
    OnTree(L, wrapper, [&](Tree& tree) { tree.SetAutoResizableColumns({*column}); });
    return 0;
}

// SetResizableColumns({columns...}): columns below 1 (or beyond what an
// unsigned int names) are left out. Each element is checked where it was
// pushed, whatever follows the table.
int mctSetResizableColumns(lua_State* L)
{
    return TreeMethod(L, [](lua_State* L_) {
        luaL_checktype(L_, 2, LUA_TTABLE);
        const int count = static_cast<int>(lua_objlen(L_, 2));
        luaL_checkstack(L_, 2, "Cannot grow stack for columns");
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L_, 2, i); /* push element */
            if (!lua_isnumber(L_, -1))
                luaL_argerror(L_, 2, lua_pushfstring(L_, "column number expected at index %d", i));
            lua_pop(L_, 1);
        }
        return [L_, count](Tree& tree) {
            std::vector<unsigned> columns;
            for (int i = 1; i <= count; ++i) {
                lua_rawgeti(L_, 2, i); /* push element (checked above) */
                const std::optional<unsigned> column = ColumnNumber(lua_tonumber(L_, -1));
                lua_pop(L_, 1);
                if (column)
                    columns.push_back(*column);
            }
            tree.SetAutoResizableColumns(columns);
        };
    });
}

int mctSetColumnWidth(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const std::optional<unsigned> column = ColumnArgument(L, 2);
    const float width = ToFloat(luaL_checknumber(L, 3));
    if (!column)
        return 0;
    OnTree(L, wrapper, [&](Tree& tree) { tree.SetColumnWidth(*column, width); });
    return 0;
}

int mctGetColumnWidth(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const std::optional<unsigned> column = ColumnArgument(L, 2);
    if (!column)
        return 0;
    float width = 0;
    if (!OnTree(L, wrapper, [&](Tree& tree) { width = tree.GetColumnWidth(*column); }))
        return 0;
    lua_pushnumber(L, width);
    return 1;
}

int mctSetDrawSpinnerBeforeColumn(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    const std::optional<unsigned> column = ColumnArgument(L, 2);
    if (!column)
        return 0;
    OnTree(L, wrapper, [&](Tree& tree) { tree.SetDrawSpinnerBeforeColumn(*column); });
    return 0;
}

int mctGetOpenedRowsFirstColumnMinWidth(lua_State* L)
{
    return TreeMethod(
        L, noArguments([](Tree& tree) { return static_cast<lua_Number>(tree.GetOpenedRowsFirstColumnMinWidth()); }));
}

// ---- opening and closing ----

int mctIsRowVisible(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    LuaMultiColumnTreeRow* row = CheckRowArgument(L, 2);
    bool visible = false;
    OnTree(L, wrapper, [&](Tree& tree) { visible = tree.IsRowVisible(row); });
    lua_pushboolean(L, visible);
    return 1;
}

template <void (oc::UI_MultiColumnTree::*Op)(oc::UI_MultiColumnTreeRow*)>
int RowOperation(lua_State* L)
{
    return TreeMethod(L, [](lua_State* L_) {
        LuaMultiColumnTreeRow* row = CheckRowArgument(L_, 2);
        return [row](Tree& tree) {
            LuaRowP hold(row);
            (tree.*Op)(row);
        };
    });
}

int mctOpenRow(lua_State* L)
{
    return RowOperation<&oc::UI_MultiColumnTree::OpenRow>(L);
}
int mctCloseRow(lua_State* L)
{
    return RowOperation<&oc::UI_MultiColumnTree::CloseRow>(L);
}

int mctCloseAllTopLevelRows(lua_State* L)
{
    return TreeMethod(L, noArguments([](Tree& tree) { tree.CloseAllTopLevelRows(); }));
}

// ---- cell text ----

// Checks that a wrapper holding a node holds a tree; the text functions do
// not need the tree itself.
void CheckTreeNode(lua_State* L, const LuaControlWrapperBase* wrapper)
{
    if (wrapper->GetNode())
        OnTree(L, wrapper, [](Tree&) {});
}

// DrawCellString(context, rect, text, colour [, size [, inset [, font name
// [, second text]]]])
int mctDrawCellString(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    CheckTreeNode(L, wrapper);
    const int top = lua_gettop(L);
    orvlua::drawbot::DrawbotProxy* proxy = orvlua::drawbot::orvlua_checkDrawbot(L, 2);
    orvcore::geom::RectT<float> rect(0, 0, 0, 0);
    orvlua::drawbot::GetRectF32FromLua(L, 3, rect);
    const char* text = luaL_checkstring(L, 4);
    od::ColorRGBA color(0, 0, 0, 1);
    orvlua::drawbot::GetColorRGBAFromLua(L, 5, color);
    const float size = top > 5 ? ToFloat(luaL_checknumber(L, 6)) : Tree::GetCellTextFontSize();
    const float inset = top > 6 ? ToFloat(luaL_checknumber(L, 7)) : Tree::GetCellTextLeftInset();
    const char* font = top < 8 ? nullptr : luaL_checkstring(L, 8);
    const char* second = top > 8 ? luaL_checkstring(L, 9) : nullptr;
    od::Drawbot* context = proxy->context;
    if (!context)  // a context kept after its callback
        return 0;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            Tree::DrawCellString(context, rect, orvcore::utility::UTF8to16(text), color, size, inset,
                                 font ? orvcore::utility::UTF8to16(font) : orvui::ui::GetFontName(0),
                                 second ? orvcore::utility::UTF8to16(second) : orvcore::utility::AsciiToUTF16(""),
                                 od::kTextAlignment_Left, static_cast<od::TextTruncation>(2));
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

// MeasureStringWidth(context, text [, size [, font name]]) -> width
int mctMeasureStringWidth(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    CheckTreeNode(L, wrapper);
    const int top = lua_gettop(L);
    orvlua::drawbot::DrawbotProxy* proxy = orvlua::drawbot::orvlua_checkDrawbot(L, 2);
    const char* text = luaL_checkstring(L, 3);
    const float size = top > 3 ? ToFloat(luaL_checknumber(L, 4)) : Tree::GetCellTextFontSize();
    const char* font = top < 5 ? nullptr : luaL_checkstring(L, 5);
    od::Drawbot* context = proxy->context;
    if (!context || !context->GetSupplier())
        return 0;
    float width = 0;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            od::FontP handle(context->GetSupplier()->NewFont(
                font ? orvcore::utility::UTF8to16(font) : orvui::ui::GetFontName(0), 0, size));
            width = handle->GetStringWidth(orvcore::utility::UTF8to16(text), -1);
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    lua_pushnumber(L, width);
    return 1;
}

// ---- look ----

int mctSetShowBorder(lua_State* L)
{
    return TreeMethod(L, [](lua_State* L_) {
        const bool flag = Flag(L_, 2);
        return [flag](Tree& tree) { tree.SetShowBorder(flag); };
    });
}

// SetGridLineColors(horizontal, vertical): opaque black until read.
int mctSetGridLineColors(lua_State* L)
{
    od::ColorRGBA horizontal(0, 0, 0, 1), vertical(0, 0, 0, 1);
    orvlua::drawbot::GetColorRGBAFromLua(L, 2, horizontal);
    orvlua::drawbot::GetColorRGBAFromLua(L, 3, vertical);
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    OnTree(L, wrapper, [&](Tree& tree) { tree.SetGridLineColors(horizontal, vertical); });
    return 0;
}

int mctSetCustomBackgroundColor(lua_State* L)
{
    return TreeMethod(L, [](lua_State* L_) {
        od::ColorRGBA color(0, 0, 0, 0);
        orvlua::drawbot::GetColorRGBAFromLua(L_, 2, color);
        return [color](Tree& tree) mutable { tree.SetCustomBackgroundColor(color); };
    });
}

int mctClearCustomBackgroundColor(lua_State* L)
{
    return TreeMethod(L, noArguments([](Tree& tree) { tree.ClearCustomBackgroundColor(); }));
}

int mctGetScrollView(lua_State* L)
{
    return ControlNodeGetter<Tree>(L, [](Tree& tree) { return tree.GetScrollView(); });
}

// ---- dragging and dropping ----

template <void (oc::UI_MultiColumnTree::*Op)(bool)>
int FlagOperation(lua_State* L)
{
    return TreeMethod(L, [](lua_State* L_) {
        const bool flag = Flag(L_, 2);
        return [flag](Tree& tree) { (tree.*Op)(flag); };
    });
}

int mctSetSupportDragOverRow(lua_State* L)
{
    return FlagOperation<&oc::UI_MultiColumnTree::SetSupportDragOverRow>(L);
}
int mctShowDragFeedback(lua_State* L)
{
    return FlagOperation<&oc::UI_MultiColumnTree::ShowDragFeedback>(L);
}
int mctSetAllowRowDragging(lua_State* L)
{
    return FlagOperation<&oc::UI_MultiColumnTree::SetAllowRowDragging>(L);
}
int mctSetAllowDropOverRows(lua_State* L)
{
    return FlagOperation<&oc::UI_MultiColumnTree::SetAllowDropOverRows>(L);
}

int mctSetRowsDraggedDataType(lua_State* L)
{
    return TreeMethod(L, [](lua_State* L_) {
        const char* type = luaL_checkstring(L_, 2);
        return [type](Tree& tree) { tree.SetRowsDraggedDataType(orvcore::utility::UTF8to16(type)); };
    });
}

// GetRowsBeingDragged(received data) -> the dragged rows the data names;
// nothing for an empty received-data object.
int mctGetRowsBeingDragged(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper)
        return 0;
    orvui::datatransfer::OS_ReceiveDataBase* data = orvlua::datatransfer::orvlua_checkOSReceiveData(L, 2)->data;
    if (!data)
        return 0;
    return ReturnOptional<HostRowList, PushRowsJob>(L, [&](HostRowList& out) {
        NodeP hold = wrapper->GetNode();
        Tree* tree = TreeOf(wrapper);
        if (!tree)
            return false;
        std::vector<unsigned char> bytes;
        data->GetData(tree->GetRowsDraggedDataType(), bytes);
        std::vector<oc::UI_MultiColumnTreeRow*> rows;
        tree->GetRowsBeingDragged(bytes, rows);
        for (oc::UI_MultiColumnTreeRow* row : rows)
            out.push_back(HostRowP(row));
        return true;
    });
}

// HasRowDragDataFlavor(received data) -> whether it holds rows of this
// tree's data type; false for anything that cannot answer.
int mctHasRowDragDataFlavor(lua_State* L)
{
    LuaControlWrapperBase* wrapper = GetControlUserData(L, 1);
    if (!wrapper) {
        lua_pushboolean(L, 0);
        return 1;
    }
    orvui::datatransfer::OS_ReceiveDataBase* data = orvlua::datatransfer::orvlua_checkOSReceiveData(L, 2)->data;
    bool available = false;
    if (data)
        OnTree(L, wrapper, [&](Tree& tree) { available = data->DataAvailable(tree.GetRowsDraggedDataType()); });
    lua_pushboolean(L, available);
    return 1;
}

}  // namespace

const luaL_Reg LuaMultiColumnTreeWrapper::methods[] = {
    {"BindOrvOperation", mctBindOrvOperation},
    {"CreateAndAppendRow", mctCreateAndAppendRow},
    {"CreateAndInsertRow", mctCreateAndInsertRow},
    {"RemoveAllRows", mctRemoveAllRows},
    {"RemoveRow", mctRemoveRow},
    {"LayoutAfterAppendRow", mctLayoutAfterAppendRow},
    {"LayoutAfterInsertRow", mctLayoutAfterInsertRow},
    {"LayoutAfterRemoveRow", mctLayoutAfterRemoveRow},
    {"Init", mctInit},
    {"SetSupportMultipleSelections", mctSetSupportMultipleSelections},
    {"SelectRows", mctSelectRows},
    {"SetNumberOfColumns", mctSetNumberOfColumns},
    {"SetRowHeight", mctSetRowHeight},
    {"SetResizableColumn", mctSetResizableColumn},
    {"SetResizableColumns", mctSetResizableColumns},
    {"GetRowHeight", mctGetRowHeight},
    {"SetColumnWidth", mctSetColumnWidth},
    {"GetColumnWidth", mctGetColumnWidth},
    {"IsRowVisible", mctIsRowVisible},
    {"GetSelectedRows", mctGetSelectedRows},
    {"GetOpenedRows", mctGetOpenedRows},
    {"OpenRow", mctOpenRow},
    {"CloseRow", mctCloseRow},
    {"CloseAllTopLevelRows", mctCloseAllTopLevelRows},
    {"SetDrawSpinnerBeforeColumn", mctSetDrawSpinnerBeforeColumn},
    {"GetOpenedRowsFirstColumnMinWidth", mctGetOpenedRowsFirstColumnMinWidth},
    {"DrawCellString", mctDrawCellString},
    {"SetShowBorder", mctSetShowBorder},
    {"SetGridLineColors", mctSetGridLineColors},
    {"SetCustomBackgroundColor", mctSetCustomBackgroundColor},
    {"ClearCustomBackgroundColor", mctClearCustomBackgroundColor},
    {"GetScrollView", mctGetScrollView},
    {"MeasureStringWidth", mctMeasureStringWidth},
    {"SetSupportDragOverRow", mctSetSupportDragOverRow},
    {"ShowDragFeedback", mctShowDragFeedback},
    {"SetAllowRowDragging", mctSetAllowRowDragging},
    {"SetRowsDraggedDataType", mctSetRowsDraggedDataType},
    {"SetAllowDropOverRows", mctSetAllowDropOverRows},
    {"GetRowsBeingDragged", mctGetRowsBeingDragged},
    {"HasRowDragDataFlavor", mctHasRowDragDataFlavor},
    {nullptr, nullptr},
};

void LuaMultiColumnTreeWrapper::RegisterMethods(lua_State* L)
{
    LuaUI_SubViewWrapper::RegisterMethods(L);
    luaL_register(L, nullptr, methods);
    luaL_checkstack(L, 2, "Cannot grow stack for controls metatables");
    // The operation names, readable as fields of any tree.
    for (const char* name : {kMCTDrawCell, kMCTRowVisibilityChanged, kMCTRowDisclosureChanged, kMCTSelectionChanged,
                             kMCTSelectedRowsBeingDragged, kMCTDropSupport}) {
        lua_pushstring(L, name);
        lua_setfield(L, -2, name);
    }
    const std::pair<const char*, int> actions[] = {{"kDropAction_DragEnter", 0},
                                                   {"kDropAction_DragOver", 1},
                                                   {"kDropAction_DragLeave", 2},
                                                   {"kDropAction_Drop", 3}};
    for (const auto& [name, value] : actions) {
        lua_pushinteger(L, value);
        lua_setfield(L, -2, name);
    }
}

}  // namespace ui
}  // namespace orvlua
