// The library's own multi-column tree, made by "NewMultiColumnTree" of
// "orvcontrols" and by views loaded from XML (class "LuaMultiColumnTree"):
// the host tree (flags 1, rows 18 units high) whose cell drawing, row
// visibility and disclosure, selection, row dragging and drop support call
// Lua functions bound by operation name, and whose background a script may
// colour.
//
// - LuaBindableNode keeps one Lua function per operation name.
// - LuaOrvNode<T> routes T's drawing, mouse and size notifications to the
//   functions bound as "uiDraw", "uiMouseEvent" and "uiSizeChanged" (bindings
//   made in C++; scripts bind those names through the node binder).
// - LuaMultiColumnTree installs the host callback of each "mct" operation on
//   the first binding of that name; the callback stays for the tree's life.
//
// Promises:
// - Every call into Lua is protected, runs in the state the function was
//   bound for (its callback state), and leaves that state's stack as it found
//   it; nothing is called once that state is closed.
// - A function that raises counts as false: no drawing suppressed, no drag
//   started, no drop accepted, drop data unwritten. Only "uiMouseEvent"
//   (then handled) and "uiSizeChanged" (then the host's own handling
//   skipped) treat an error as their own outcome.
// - A replaced binding's registry reference is released; the tree releases
//   the rest when it goes, while their state is still open.
// - Rows reach Lua as new row values (LuaMultiColumnTreeRow.h).
#ifndef ORVLUA_CONTROLS_LUAMULTICOLUMNTREE_H
#define ORVLUA_CONTROLS_LUAMULTICOLUMNTREE_H

#include <map>
#include <string>
#include <vector>

#include <lua.hpp>

#include "orvlua/controls/LuaBinding.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_tree.h"

namespace orvlua {
namespace ui {

// Operation names of the tree.
extern const char* const kMCTDrawCell;                  // "mctDrawCell"
extern const char* const kMCTRowVisibilityChanged;      // "mctRowVisibilityChanged"
extern const char* const kMCTRowDisclosureChanged;      // "mctRowDisclosureChanged"
extern const char* const kMCTSelectionChanged;          // "mctSelectionChanged"
extern const char* const kMCTSelectedRowsBeingDragged;  // "mctSelectedRowsBeingDragged"
extern const char* const kMCTDropSupport;               // "mctDropSupport"

class LuaBindableNode {
public:
    LuaBindableNode() = default;
    // Releases the references still bound, where their state is open.
    virtual ~LuaBindableNode();
    LuaBindableNode(const LuaBindableNode&) = delete;
    LuaBindableNode& operator=(const LuaBindableNode&) = delete;

    // Binds the function referenced by ref (in L's registry; calls go to
    // CallbackState(L)) to name, releasing the function it replaces. Answers
    // true. Throws only on memory (then nothing is bound and ref stays the
    // caller's).
    virtual bool BindORVOperation(lua_State* L, const std::string& name, int ref);

    // The registry reference bound to name, 0 when none.
    int GetORVBoundFunctionIndex(const std::string& name) const;
    // The state the function of name is called in, null when none.
    lua_State* GetORVBoundLuaState(const std::string& name) const;
    // The entry bound to name, null when none.
    const LuaFunctionEntry* GetORVBoundEntry(const std::string& name) const;

private:
    std::map<std::string, std::vector<LuaFunctionEntry>> boundFunctions;
};

namespace detail {
// The hooks of LuaOrvNode, shared by every instance. Each answers whether a
// function was bound and called; `handled` is the truth of its result,
// `failed` whether it raised.
bool CallBoundDraw(const LuaBindableNode& node, orvui::drawbot::Drawbot* drawbot, bool& handled);
bool CallBoundMouseEvent(const LuaBindableNode& node, const orvui::ui::MouseEvent& event, bool& failed);
bool CallBoundSizeChanged(const LuaBindableNode& node, const orvui::ui::RectF& rect, bool& failed);
}  // namespace detail

template <class T>
class LuaOrvNode : public T, public LuaBindableNode {
public:
    template <class... A>
    explicit LuaOrvNode(A&&... args) : T(std::forward<A>(args)...)
    {
    }

    // "uiDraw": a function that answers true replaces the host's drawing.
    void UI_Draw(orvui::drawbot::Drawbot* drawbot) const override
    {
        bool handled = false;
        if (detail::CallBoundDraw(*this, drawbot, handled) && handled)
            return;
        T::UI_Draw(drawbot);
    }

    // "uiMouseEvent": the function's result is not read; one that raises
    // counts as having handled the event.
    bool UI_DoMouseEvent(orvui::ui::UI_Node* node, const orvui::ui::MouseEvent& event) override
    {
        bool failed = false;
        if (detail::CallBoundMouseEvent(*this, event, failed) && failed)
            return true;
        return T::UI_DoMouseEvent(node, event);
    }

    // "uiSizeChanged": one that raises skips the host's own handling.
    void UI_SizeChanged(const orvui::ui::RectF& rect) override
    {
        bool failed = false;
        if (detail::CallBoundSizeChanged(*this, rect, failed) && failed)
            return;
        T::UI_SizeChanged(rect);
    }
};

class LuaMultiColumnTree : public LuaOrvNode<orvui::controls::UI_MultiColumnTree> {
public:
    using Tree = orvui::controls::UI_MultiColumnTree;

    LuaMultiColumnTree() : LuaOrvNode<Tree>(1u, 18.0f) {}
    const char* UI_GetClassName() const override { return "LuaMultiColumnTree"; }

    // Paints the custom colour over the local rectangle, unless the host's
    // own background request drew or no colour is set.
    void DrawBackground(orvui::drawbot::Drawbot* drawbot) const override;
    // "mctSelectionChanged" first, then the host's own handling.
    void NotifyOfSelectionChanged(RowList rows) override;
    // Installs the host callback of an "mct" name on its first binding.
    bool BindORVOperation(lua_State* L, const std::string& name, int ref) override;

    void SetCustomBackgroundColor(orvui::drawbot::ColorRGBA& color);
    void ClearCustomBackgroundColor();
    bool HasCustomBackgroundColor() const { return hasCustomBackgroundColor; }

    // The host callbacks.
    void OnDrawCellOfRow(orvui::drawbot::Drawbot* drawbot, RowP row, unsigned column, orvui::ui::RectF cell);
    void OnRowVisibilityChanged(RowP row);
    void OnRowDisclosureChanged(RowP row, bool open);
    bool OnSelectedRowsBeingDragged(const orvui::ui::MouseEvent& event);
    bool OnDropSupport(DropAction action, DropSupportData* data);

private:
    orvui::drawbot::ColorRGBA customBackgroundColor{0, 0, 0, 0};
    bool hasCustomBackgroundColor = false;
};

}  // namespace ui
}  // namespace orvlua

#endif
