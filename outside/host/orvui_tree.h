// Stand-in of the host's multi-column tree control (orvui::controls::
// UI_MultiColumnTree) and its rows.
//
// Rows are counted objects owned by the tree once appended (and by whoever
// else holds them). Visible rows are those whose ancestors are all open; they
// are laid out one per row height, in depth-first order, and drawn cell by
// cell through the draw-cell callback. The tree calls the row visibility,
// disclosure, selection, drag and drop callbacks at the matching moments; a
// test triggers them with the host-side operations (clicks, OpenRow,
// StartRowDrag, QueryDropSupport).
//
// Dragged rows travel as bytes: a magic word, the source tree's serial number
// and the rows' serial numbers. Decoding looks the tree and the rows up among
// the live ones, so bytes from elsewhere never become row pointers.
#ifndef OUTSIDE_HOST_ORVUI_TREE_H
#define OUTSIDE_HOST_ORVUI_TREE_H

#include <list>
#include <map>
#include <string>
#include <vector>

#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_datatransfer.h"

namespace orvui {
namespace controls {

class UI_MultiColumnTree;

class UI_MultiColumnTreeRow : public orvcore::utility::RefCountedObject {
public:
    explicit UI_MultiColumnTreeRow(bool flag);
    ~UI_MultiColumnTreeRow() override;
    // Detaches the children (the tree forgets them too).
    virtual void RemoveAllChildRows();
    // The view of the cell in that column (made on first request); null when
    // the row is in no tree or the column is past the tree's columns.
    boost::intrusive_ptr<ui::UI_Node> GetCellView(unsigned column) const;
    void SetCanHaveChildren(bool can) { mCanHaveChildren = can; }
    bool CanHaveChildren() const { return mCanHaveChildren; }
    UI_MultiColumnTreeRow* GetParentRow() const { return mParent; }
    const std::vector<boost::intrusive_ptr<UI_MultiColumnTreeRow>>& GetChildRows() const { return mChildren; }
    UI_MultiColumnTree* GetTree() const { return mTree; }
    bool IsOpen() const { return mOpen; }
    unsigned GetSerial() const { return mSerial; }

private:
    friend class UI_MultiColumnTree;
    unsigned mSerial;
    bool mFlag;
    bool mCanHaveChildren = false;
    bool mOpen = false;
    UI_MultiColumnTree* mTree = nullptr;
    UI_MultiColumnTreeRow* mParent = nullptr;
    std::vector<boost::intrusive_ptr<UI_MultiColumnTreeRow>> mChildren;
    mutable std::vector<boost::intrusive_ptr<ui::UI_Node>> mCells;
};

class UI_MultiColumnTree : public ui::UI_SubView {
public:
    ORVHOST_CLASS_NAME(UI_MultiColumnTree)
    using RowP = boost::intrusive_ptr<UI_MultiColumnTreeRow>;
    using RowList = std::list<RowP>;

    enum DropAction {
        kDropAction_DragEnter = 0,
        kDropAction_DragOver = 1,
        kDropAction_DragLeave = 2,
        kDropAction_Drop = 3
    };
    struct DropSupportData {
        PointF point;
        datatransfer::OS_ReceiveDataBase* data = nullptr;
        int* dropEffect = nullptr;
        UI_MultiColumnTreeRow* row = nullptr;
        int position = 0;
        bool isDropValid = false;
    };

    using DrawCellFunction = boost::function<void(drawbot::Drawbot*, RowP, unsigned, RectF)>;
    using RowVisibilityFunction = boost::function<void(RowP)>;
    using RowDisclosureFunction = boost::function<void(RowP, bool)>;
    using RowsDraggedFunction = boost::function<bool(const ui::MouseEvent&)>;
    using DropSupportFunction = boost::function<bool(DropAction, DropSupportData*)>;

    UI_MultiColumnTree(unsigned flags, float rowHeight);
    ~UI_MultiColumnTree() override;

    // Adds the row as the last child of the parent (top level for null);
    // answers its position among its siblings, or -1 when the row is null or
    // in a tree already, or the parent is not in this tree or cannot have
    // children.
    int AppendRow(const RowP& row, UI_MultiColumnTreeRow* parent, bool flag);
    // Inserts the row under `parent` (top level for null) before `before`
    // (the end for null); -1 as AppendRow, or when `before` is not a child of
    // that parent.
    int InsertRow(const RowP& row, UI_MultiColumnTreeRow* parent, UI_MultiColumnTreeRow* before, bool flag, bool flag2);
    virtual void RemoveAllRows(bool flag);
    // Removes the row and its children from the tree (and the selection).
    void RemoveRow(const RowP& row, bool flag, bool flag2);
    void LayoutAfterAppendRow(UI_MultiColumnTreeRow* row);
    void LayoutAfterInsertRow(UI_MultiColumnTreeRow* row, bool flag);
    void LayoutAfterRemoveRow();
    int GetLayoutCount() const { return mLayouts; }
    virtual void Init(orvcore::utility::Flags<unsigned int> flags);
    unsigned GetInitFlags() const { return mInitFlags; }

    void SetSupportMultipleSelections(bool v)
    {
        Record("SetSupportMultipleSelections", v);
        mMultiple = v;
    }
    // Selects the rows (only the first without multiple selection); with
    // `extend` the selection grows, else it is replaced. With `notify` the
    // selection-changed notification follows.
    void SelectRows(RowList rows, bool extend, bool notify, bool scroll);
    void DeselectAllRows(bool notify);
    void GetSelectedRows(RowList& rows) const;
    virtual void NotifyOfSelectionChanged(RowList rows);
    int GetSelectionNotifications() const { return mSelectionNotifications; }

    void SetNumberOfColumns(unsigned n)
    {
        Record("SetNumberOfColumns", n);
        // Widths are kept only for the columns given one, so a count near
        // 2^32 (a script's -1) costs nothing until each column is set.
        mColumns = n;
        mWidths.erase(mWidths.lower_bound(n), mWidths.end());
    }
    unsigned GetNumberOfColumns() const { return mColumns; }
    void SetRowHeight(float h)
    {
        Record("SetRowHeight", h);
        mRowHeight = h;
    }
    float GetRowHeight() const { return mRowHeight; }
    void SetAutoResizableColumns(const std::vector<unsigned>& columns)
    {
        std::string list;
        for (unsigned c : columns)
            list += (list.empty() ? "" : " ") + std::to_string(c);
        Record("SetAutoResizableColumns", list);
        mResizable = columns;
    }
    const std::vector<unsigned>& GetAutoResizableColumns() const { return mResizable; }
    // Columns past the last have no width (0).
    void SetColumnWidth(unsigned column, float width);
    float GetColumnWidth(unsigned column) const;

    bool IsRowVisible(const UI_MultiColumnTreeRow* row) const;
    RowList GetOpenedRows() const;
    // Opening or closing a row tells the disclosure callback, then the
    // visibility callback for every row that appeared or disappeared.
    void OpenRow(UI_MultiColumnTreeRow* row);
    void CloseRow(UI_MultiColumnTreeRow* row);
    void CloseAllTopLevelRows();
    RowList GetVisibleRows() const;
    const std::vector<RowP>& GetTopLevelRows() const { return mTop; }
    void SetDrawSpinnerBeforeColumn(unsigned column)
    {
        Record("SetDrawSpinnerBeforeColumn", column);
        mSpinnerColumn = column;
    }
    unsigned GetDrawSpinnerBeforeColumn() const { return mSpinnerColumn; }
    // The first column's width the visible rows need: 16 per level of depth.
    float GetOpenedRowsFirstColumnMinWidth() const;

    // Draws the text in the cell with the supplier's font of that name and
    // size; `second` follows the text; too long a text is cut to fit and
    // ends with "..." unless truncation is kTextTruncation_None.
    static void DrawCellString(drawbot::Drawbot* drawbot, const RectF& cell, const UTF16String& text,
                               const drawbot::ColorRGBA& color, float size, float inset, const UTF16String& fontName,
                               const UTF16String& second, drawbot::TextAlignment alignment,
                               drawbot::TextTruncation truncation);
    static float GetCellTextFontSize() { return 12.0f; }
    static float GetCellTextLeftInset() { return 4.0f; }

    void SetShowBorder(bool v)
    {
        Record("SetShowBorder", v);
        mBorder = v;
    }
    bool GetShowBorder() const { return mBorder; }
    void SetGridLineColors(drawbot::ColorRGBA& horizontal, drawbot::ColorRGBA& vertical);
    std::pair<drawbot::ColorRGBA, drawbot::ColorRGBA> GetGridLineColors() const { return {mGridH, mGridV}; }
    boost::intrusive_ptr<UI_ScrollView> GetScrollView() const { return mScroll; }

    void SetSupportDragOverRow(bool v) { mDragOverRow = v; }
    void ShowDragFeedback(bool v) { mDragFeedback = v; }
    void SetAllowRowDragging(bool v) { mAllowDragging = v; }
    bool GetAllowRowDragging() const { return mAllowDragging; }
    void SetRowsDraggedDataType(const UTF16String& type) { mDraggedType = type; }
    UTF16String GetRowsDraggedDataType() const { return mDraggedType; }
    void SetAllowDropOverRows(bool v) { mAllowDrop = v; }
    bool GetAllowDropOverRows() const { return mAllowDrop; }
    // Decodes dragged-row bytes into rows of a live tree (none for foreign bytes).
    virtual void GetRowsBeingDragged(const std::vector<unsigned char>& bytes,
                                     std::vector<UI_MultiColumnTreeRow*>& rows);
    std::vector<unsigned char> EncodeRows(const RowList& rows) const;

    void SetDrawCellOfRowCallback(const boost::shared_ptr<DrawCellFunction>& fn) { mDrawCell = fn; }
    void SetRowVisibilityChangedCallback(const boost::shared_ptr<RowVisibilityFunction>& fn) { mVisibility = fn; }
    void SetRowDisclosureChangedCallback(const boost::shared_ptr<RowDisclosureFunction>& fn) { mDisclosure = fn; }
    void SetSelectedRowsBeingDraggedCallback(const boost::shared_ptr<RowsDraggedFunction>& fn) { mDragged = fn; }
    void SetDropSupportCallback(const boost::shared_ptr<DropSupportFunction>& fn) { mDrop = fn; }

    virtual void DrawBackground(drawbot::Drawbot* drawbot) const;
    // True when the request drew the background; the stand-in draws none.
    virtual bool DoRequestDrawTreeBackground(drawbot::Drawbot* drawbot, const RectF& rect) const;
    // Background, then every visible cell through the draw-cell callback.
    void UI_Draw(drawbot::Drawbot* drawbot) const override;
    // A press selects the row under the point; a drag with rows selected
    // starts a row drag.
    bool UI_DoMouseEvent(UI_Node* node, const ui::MouseEvent& event) override;

    // The host side of drags and drops. StartRowDrag asks the rows-being-
    // dragged callback and, when it agrees and dragging is allowed, drags the
    // selected rows (answers the drop effect; -1 when no drag started).
    int StartRowDrag(const ui::MouseEvent& event);
    // Asks the drop-support callback; false without one.
    bool QueryDropSupport(DropAction action, DropSupportData* data);
    // The visible row at a local point; null past the rows.
    UI_MultiColumnTreeRow* RowAt(const PointF& point) const;
    unsigned GetSerial() const { return mSerial; }

private:
    friend class UI_MultiColumnTreeRow;
    bool Contains(const UI_MultiColumnTreeRow* row) const { return row && row->mTree == this; }
    void Attach(UI_MultiColumnTreeRow* row);
    void Detach(UI_MultiColumnTreeRow* row);
    void CollectVisible(const std::vector<RowP>& rows, RowList& out) const;
    void ReportVisibility(UI_MultiColumnTreeRow* row);

    unsigned mSerial;
    unsigned mFlags;
    unsigned mInitFlags = 0;
    float mRowHeight;
    unsigned mColumns = 1;
    std::map<unsigned, float> mWidths;  // the columns given a width; others are 100 wide
    float WidthOf(unsigned column) const;
    std::vector<unsigned> mResizable;
    std::vector<RowP> mTop;
    RowList mSelection;
    bool mMultiple = false;
    unsigned mSpinnerColumn = 0;
    bool mBorder = false;
    drawbot::ColorRGBA mGridH, mGridV;
    boost::intrusive_ptr<UI_ScrollView> mScroll;
    bool mDragOverRow = false, mDragFeedback = false, mAllowDragging = false, mAllowDrop = false;
    UTF16String mDraggedType;
    int mLayouts = 0;
    int mSelectionNotifications = 0;
    boost::shared_ptr<DrawCellFunction> mDrawCell;
    boost::shared_ptr<RowVisibilityFunction> mVisibility;
    boost::shared_ptr<RowDisclosureFunction> mDisclosure;
    boost::shared_ptr<RowsDraggedFunction> mDragged;
    boost::shared_ptr<DropSupportFunction> mDrop;
};

}  // namespace controls
}  // namespace orvui

#endif
