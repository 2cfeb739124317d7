/*
 * Keeps a tree of reference-counted rows, works out which are visible, and turns presses, drags
 * and drawing into callbacks. Membership rests on a row's mTree pointer, which is set and cleared
 * for a whole subtree at once. Visible order is computed afresh from the open flags, so drawing
 * and hit testing share one depth-first list. A drag carries serial numbers, which are decoded
 * through a table of live trees. AppendRow, InsertRow, RemoveRow, OpenRow and CloseRow record
 * their call before checking arguments, so refused calls are recorded too.
 */
#include "outside/host/orvui_tree.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>

namespace orvui {
namespace controls {

namespace {

// Serials start at 1, which leaves 0 free to stand for a null row in the call records. Rows and
// trees count separately, so a row and a tree may share a number.
std::atomic<unsigned> sNextRowSerial{1};
std::atomic<unsigned> sNextTreeSerial{1};

// Trees by serial, as plain pointers that own nothing. The tree's constructor adds its entry and
// the destructor erases it, so a serial found here belongs to a tree that still exists.
std::map<unsigned, UI_MultiColumnTree*>& Trees()
{
    static auto* trees = new std::map<unsigned, UI_MultiColumnTree*>;  // outlives trees released at exit
    return *trees;
}

const unsigned char kMagic[4] = {'M', 'C', 'T', '1'};

// Writes the low byte first whatever the machine's byte order: 0x0102 becomes 02 01 00 00. GetWord
// must read in the same order.
void PutWord(std::vector<unsigned char>& out, unsigned v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

// Does no bounds check: the caller must already know that four bytes exist from `at` on.
unsigned GetWord(const std::vector<unsigned char>& in, std::size_t at)
{
    unsigned v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<unsigned>(in[at + i]) << (8 * i);
    return v;
}

// Searches depth first, closed rows included, so a row that was hidden after a drag began is still
// found.
UI_MultiColumnTreeRow* FindSerial(const std::vector<UI_MultiColumnTree::RowP>& rows, unsigned serial)
{
    for (const auto& r : rows) {
        if (r->GetSerial() == serial)
            return r.get();
        if (auto* found = FindSerial(r->GetChildRows(), serial))
            return found;
    }
    return nullptr;
}

}  // namespace

UI_MultiColumnTreeRow::UI_MultiColumnTreeRow(bool flag) : mSerial(sNextRowSerial++), mFlag(flag) {}

UI_MultiColumnTreeRow::~UI_MultiColumnTreeRow() = default;

void UI_MultiColumnTreeRow::RemoveAllChildRows()
{
    // The copy keeps the children alive after mChildren is emptied, because Detach still reads
    // each one and may drop the selection's reference to it.
    auto children = mChildren;
    mChildren.clear();
    for (auto& c : children) {
        if (mTree)
            mTree->Detach(c.get());
        // AppendRow and InsertRow refuse a row that has a parent, so without this the child could
        // not be added again. Its own children stay linked beneath it.
        c->mParent = nullptr;
    }
}

boost::intrusive_ptr<ui::UI_Node> UI_MultiColumnTreeRow::GetCellView(unsigned column) const
{
    if (!mTree || column >= mTree->GetNumberOfColumns())
        return boost::intrusive_ptr<ui::UI_Node>();
    // Cells are made lazily and cached. The column is below an unsigned count here, so column + 1
    // cannot wrap to 0.
    if (mCells.size() <= column)
        mCells.resize(column + 1);
    if (!mCells[column])
        mCells[column] = new UI_StaticText;
    return mCells[column];
}

UI_MultiColumnTree::UI_MultiColumnTree(unsigned flags, float rowHeight)
    : mSerial(sNextTreeSerial++),
      mFlags(flags),
      mRowHeight(rowHeight),
      mScroll(new UI_ScrollView(0, boost::intrusive_ptr<ui::UI_SubView>(new ui::UI_SubView)))
{
    Trees()[mSerial] = this;
    ChildPushBack(mScroll);
    ClearCallLog();
}

UI_MultiColumnTree::~UI_MultiColumnTree()
{
    // The entry goes first, so no serial lookup can reach a tree being torn down. Rows held
    // elsewhere outlive the tree, and detaching clears their pointer to it.
    Trees().erase(mSerial);
    for (auto& r : mTop)
        Detach(r.get());
}

// Recurses because a removed row keeps its children, so adding it back brings in a whole subtree.
// A row and its descendants thus always name the same tree.
void UI_MultiColumnTree::Attach(UI_MultiColumnTreeRow* row)
{
    row->mTree = this;
    for (auto& c : row->mChildren)
        Attach(c.get());
}

// Clears membership and selection for the subtree but leaves the parent and sibling links to the
// caller. The caller must hold a reference to the row, since the selection may have one and the
// row is read again after that is dropped.
void UI_MultiColumnTree::Detach(UI_MultiColumnTreeRow* row)
{
    row->mTree = nullptr;
    mSelection.remove_if([row](const RowP& r) { return r.get() == row; });
    for (auto& c : row->mChildren)
        Detach(c.get());
}

int UI_MultiColumnTree::AppendRow(const RowP& row, UI_MultiColumnTreeRow* parent, bool flag)
{
    Record("AppendRow", row ? static_cast<int>(row->GetSerial()) : 0,
           parent ? static_cast<int>(parent->GetSerial()) : 0, flag);
    // Refusing a row that has a tree or a parent keeps it in one place. It also rules out cycles:
    // the parent is in this tree and the row is in none, so the parent cannot lie beneath the row.
    if (!row || row->mTree || row->mParent || (parent && (!Contains(parent) || !parent->mCanHaveChildren)))
        return -1;
    auto& siblings = parent ? parent->mChildren : mTop;
    siblings.push_back(row);
    row->mParent = parent;
    Attach(row.get());
    return static_cast<int>(siblings.size() - 1);
}

int UI_MultiColumnTree::InsertRow(const RowP& row, UI_MultiColumnTreeRow* parent, UI_MultiColumnTreeRow* before,
                                  bool flag, bool flag2)
{
    Record("InsertRow", row ? static_cast<int>(row->GetSerial()) : 0,
           parent ? static_cast<int>(parent->GetSerial()) : 0, before ? static_cast<int>(before->GetSerial()) : 0, flag,
           flag2);
    if (!row || row->mTree || row->mParent || (parent && (!Contains(parent) || !parent->mCanHaveChildren)))
        return -1;
    auto& siblings = parent ? parent->mChildren : mTop;
    // Stays at the end when `before` is null. Given siblings A and B, inserting before B answers 1
    // and moves B to 2, while a null `before` answers 2.
    auto at = siblings.end();
    if (before) {
        at = std::find_if(siblings.begin(), siblings.end(), [before](const RowP& r) { return r.get() == before; });
        if (at == siblings.end())
            return -1;
    }
    // Taken before the insertion, which may move the vector's storage and invalidate the iterator.
    int index = static_cast<int>(at - siblings.begin());
    siblings.insert(at, row);
    row->mParent = parent;
    Attach(row.get());
    return index;
}

void UI_MultiColumnTree::RemoveAllRows(bool flag)
{
    Record("RemoveAllRows", flag);
    // The copy holds the rows while they are detached, as mTop may have had the last reference.
    // The selection empties without a selection-changed notification.
    auto top = mTop;
    mTop.clear();
    for (auto& r : top)
        Detach(r.get());
    mSelection.clear();
}

void UI_MultiColumnTree::RemoveRow(const RowP& row, bool flag, bool flag2)
{
    Record("RemoveRow", row ? static_cast<int>(row->GetSerial()) : 0, flag, flag2);
    // Also turns away null and rows of another tree. A row that is removed keeps its children and
    // open flag, and the selection shrinks without a notification.
    if (!Contains(row.get()))
        return;
    RowP keep = row;
    auto& siblings = row->mParent ? row->mParent->mChildren : mTop;
    siblings.erase(std::find(siblings.begin(), siblings.end(), row));
    row->mParent = nullptr;
    Detach(row.get());
}

// The three LayoutAfter methods only record and count the call. Row positions come from
// GetVisibleRows whenever they are needed, so nothing has to be recomputed here.
void UI_MultiColumnTree::LayoutAfterAppendRow(UI_MultiColumnTreeRow* row)
{
    Record("LayoutAfterAppendRow", row ? "row" : "null");
    ++mLayouts;
}

void UI_MultiColumnTree::LayoutAfterInsertRow(UI_MultiColumnTreeRow* row, bool flag)
{
    Record("LayoutAfterInsertRow", row ? "row" : "null", flag);
    ++mLayouts;
}

void UI_MultiColumnTree::LayoutAfterRemoveRow()
{
    Record("LayoutAfterRemoveRow");
    ++mLayouts;
}

void UI_MultiColumnTree::Init(orvcore::utility::Flags<unsigned int> flags)
{
    Record("Init", flags.Get());
    mInitFlags = flags.Get();
}

void UI_MultiColumnTree::SelectRows(RowList rows, bool extend, bool notify, bool scroll)
{
    Record("SelectRows", static_cast<int>(rows.size()), extend, notify, scroll);
    // Filtering comes before the cut to one row. In single selection, a list of a foreign row and
    // then A selects A; cutting first would select nothing.
    rows.remove_if([this](const RowP& r) { return !Contains(r.get()); });
    if (!mMultiple) {
        if (rows.size() > 1)
            rows.resize(1);
        extend = false;
    }
    // A list left empty by the filter still clears the selection when not extending, and the
    // notification goes out whether or not anything changed.
    if (!extend)
        mSelection.clear();
    for (auto& r : rows)
        if (std::find(mSelection.begin(), mSelection.end(), r) == mSelection.end())
            mSelection.push_back(r);
    if (notify)
        NotifyOfSelectionChanged(mSelection);
}

void UI_MultiColumnTree::DeselectAllRows(bool notify)
{
    Record("DeselectAllRows", notify);
    mSelection.clear();
    if (notify)
        NotifyOfSelectionChanged(RowList());
}

void UI_MultiColumnTree::GetSelectedRows(RowList& rows) const
{
    rows = mSelection;
}

// An override that does not call this version leaves the notification count unchanged.
void UI_MultiColumnTree::NotifyOfSelectionChanged(RowList rows)
{
    Record("NotifyOfSelectionChanged", static_cast<int>(rows.size()));
    ++mSelectionNotifications;
}

void UI_MultiColumnTree::SetColumnWidth(unsigned column, float width)
{
    Record("SetColumnWidth", column, width);
    // Widths are stored only below the column count, and SetNumberOfColumns erases those above a
    // lower count, so raising it later brings back no old width.
    if (column < mColumns)
        mWidths[column] = width;
}

float UI_MultiColumnTree::GetColumnWidth(unsigned column) const
{
    return column < mColumns ? WidthOf(column) : 0.0f;
}

float UI_MultiColumnTree::WidthOf(unsigned column) const
{
    const auto found = mWidths.find(column);
    return found == mWidths.end() ? 100.0f : found->second;
}

bool UI_MultiColumnTree::IsRowVisible(const UI_MultiColumnTreeRow* row) const
{
    if (!Contains(row))
        return false;
    // Only ancestors matter: a closed row is itself visible if all rows above it are open.
    for (const UI_MultiColumnTreeRow* p = row->mParent; p; p = p->mParent)
        if (!p->mOpen)
            return false;
    return true;
}

void UI_MultiColumnTree::CollectVisible(const std::vector<RowP>& rows, RowList& out) const
{
    for (const auto& r : rows) {
        out.push_back(r);
        // A closed row is listed but its subtree is skipped, even where rows inside are open. With
        // A open, its child B closed and C under B, the result is A, B.
        if (r->mOpen)
            CollectVisible(r->mChildren, out);
    }
}

UI_MultiColumnTree::RowList UI_MultiColumnTree::GetVisibleRows() const
{
    RowList out;
    CollectVisible(mTop, out);
    return out;
}

// Unlike GetVisibleRows, this walks beneath closed rows too, so it can return open rows that are
// hidden.
UI_MultiColumnTree::RowList UI_MultiColumnTree::GetOpenedRows() const
{
    RowList out;
    std::function<void(const std::vector<RowP>&)> walk = [&](const std::vector<RowP>& rows) {
        for (const auto& r : rows) {
            if (r->mOpen)
                out.push_back(r);
            walk(r->mChildren);
        }
    };
    walk(mTop);
    return out;
}

// The callback gets only the row, not whether it appeared or vanished; IsRowVisible tells which.
// Both the shared pointer and the function it holds may be empty.
void UI_MultiColumnTree::ReportVisibility(UI_MultiColumnTreeRow* row)
{
    if (mVisibility && *mVisibility)
        (*mVisibility)(RowP(row));
}

void UI_MultiColumnTree::OpenRow(UI_MultiColumnTreeRow* row)
{
    Record("OpenRow", row ? static_cast<int>(row->GetSerial()) : 0);
    if (!Contains(row) || row->mOpen)
        return;
    RowP keep(row);
    // Comparing the lists from before and after finds the rows revealed, including those under
    // descendants already open. If A opens over B and C, and B is open over D, then B, D and C are
    // reported. The lists also hold references, so rows stay alive while callbacks run.
    RowList before = GetVisibleRows();
    row->mOpen = true;
    RowList after = GetVisibleRows();
    if (mDisclosure && *mDisclosure)
        (*mDisclosure)(keep, true);
    for (auto& r : after)
        if (std::find(before.begin(), before.end(), r) == before.end())
            ReportVisibility(r.get());
}

void UI_MultiColumnTree::CloseRow(UI_MultiColumnTreeRow* row)
{
    Record("CloseRow", row ? static_cast<int>(row->GetSerial()) : 0);
    if (!Contains(row) || !row->mOpen)
        return;
    RowP keep(row);
    RowList before = GetVisibleRows();
    // Set before the callbacks, which therefore see the new state. Descendants keep their own open
    // flags, so reopening this row shows them as they were.
    row->mOpen = false;
    RowList after = GetVisibleRows();
    if (mDisclosure && *mDisclosure)
        (*mDisclosure)(keep, false);
    for (auto& r : before)
        if (std::find(after.begin(), after.end(), r) == after.end())
            ReportVisibility(r.get());
}

void UI_MultiColumnTree::CloseAllTopLevelRows()
{
    // Iterates over a copy because the callbacks run by CloseRow may add or remove top-level rows.
    auto top = mTop;
    for (auto& r : top)
        CloseRow(r.get());
}

float UI_MultiColumnTree::GetOpenedRowsFirstColumnMinWidth() const
{
    // Starts at -1 to tell an empty tree, which needs 0, from one with only top-level rows, which
    // needs 16. A visible grandchild has depth 2 and needs 48.
    int deepest = -1;
    for (const auto& r : GetVisibleRows()) {
        int depth = 0;
        for (const UI_MultiColumnTreeRow* p = r->mParent; p; p = p->mParent)
            ++depth;
        deepest = std::max(deepest, depth);
    }
    return deepest < 0 ? 0.0f : 16.0f * static_cast<float>(deepest + 1);
}

void UI_MultiColumnTree::DrawCellString(drawbot::Drawbot* drawbot, const RectF& cell, const UTF16String& text,
                                        const drawbot::ColorRGBA& color, float size, float inset,
                                        const UTF16String& fontName, const UTF16String& second,
                                        drawbot::TextAlignment alignment, drawbot::TextTruncation truncation)
{
    if (!drawbot || !drawbot->GetSurface() || !drawbot->GetSupplier())
        return;
    drawbot::BrushP brush(drawbot->GetSupplier()->NewSolidBrush(color));
    drawbot::FontP font(drawbot->GetSupplier()->NewFont(fontName, 0, size));
    UTF16String shown = text;
    if (!second.empty())
        shown += orvcore::utility::AsciiToUTF16(" ") + second;
    // The inset is taken off once, not on both sides: a cell 100 wide with inset 4 leaves 96.
    float room = cell.width - inset;
    if (truncation != drawbot::kTextTruncation_None && font->GetStringWidth(shown) > room) {
        const UTF16String dots = orvcore::utility::AsciiToUTF16("...");
        // Measures with the dots included, so the shortened text and its dots fit together. If the
        // dots alone are too wide, the text is emptied and just the dots are drawn.
        while (!shown.empty() && font->GetStringWidth(shown + dots) > room)
            shown.pop_back();
        shown += dots;
    }
    // This is the anchor for the alignment passed to DrawString, not always the left edge. For a
    // cell at 10, 100 wide, with inset 4, it is 14 for left and 60 for center, which ignores the
    // inset.
    float x = alignment == drawbot::kTextAlignment_Center  ? cell.left + cell.width / 2
              : alignment == drawbot::kTextAlignment_Right ? cell.Right() - inset
                                                           : cell.left + inset;
    // For a cell at top 0, 20 high, with size 12, this gives 16 - 2 = 14.
    float baseline = cell.top + (cell.height + size) / 2 - 2;
    drawbot->GetSurface()->DrawString(shown, brush.Get(), font.Get(), PointF(x, baseline), alignment, 0, 0);
}

void UI_MultiColumnTree::SetGridLineColors(drawbot::ColorRGBA& horizontal, drawbot::ColorRGBA& vertical)
{
    mGridH = horizontal;
    mGridV = vertical;
}

void UI_MultiColumnTree::GetRowsBeingDragged(const std::vector<unsigned char>& bytes,
                                             std::vector<UI_MultiColumnTreeRow*>& rows)
{
    // Cleared first, so refused bytes give an empty result. The pointers returned own nothing.
    rows.clear();
    if (bytes.size() < 12 || std::memcmp(bytes.data(), kMagic, 4) != 0)
        return;
    unsigned count = GetWord(bytes, 8);
    // The header takes 12 bytes (magic, tree serial, count) and each row 4, so two rows need
    // exactly 20. Widening the count before multiplying keeps a huge one from wrapping where
    // size_t has 64 bits.
    if (bytes.size() != 12 + 4 * static_cast<std::size_t>(count))
        return;
    // The source may be any live tree, not just this one. Rows that have since left it are
    // skipped, so fewer may come back than were encoded.
    auto tree = Trees().find(GetWord(bytes, 4));
    if (tree == Trees().end())
        return;
    for (unsigned i = 0; i < count; ++i)
        if (auto* r = FindSerial(tree->second->mTop, GetWord(bytes, 12 + 4 * i)))
            rows.push_back(r);
}

// Rows must not be null. They are written under this tree's serial, so a row of another tree would
// not be found when decoding.
std::vector<unsigned char> UI_MultiColumnTree::EncodeRows(const RowList& rows) const
{
    std::vector<unsigned char> out(kMagic, kMagic + 4);
    PutWord(out, mSerial);
    PutWord(out, static_cast<unsigned>(rows.size()));
    for (const auto& r : rows)
        PutWord(out, r->GetSerial());
    return out;
}

void UI_MultiColumnTree::DrawBackground(drawbot::Drawbot*) const {}

bool UI_MultiColumnTree::DoRequestDrawTreeBackground(drawbot::Drawbot*, const RectF&) const
{
    return false;
}

void UI_MultiColumnTree::UI_Draw(drawbot::Drawbot* drawbot) const
{
    DrawBackground(drawbot);
    if (!mDrawCell || !*mDrawCell)
        return;
    float y = 0;
    // The visible list is a copy, so a callback that opens or closes rows does not disturb this
    // loop. Coordinates start at 0, as RowAt expects.
    for (const auto& row : GetVisibleRows()) {
        float x = 0;
        for (unsigned c = 0; c < mColumns; ++c) {
            (*mDrawCell)(drawbot, row, c, RectF(x, y, WidthOf(c), mRowHeight));
            x += WidthOf(c);
        }
        y += mRowHeight;
    }
}

UI_MultiColumnTreeRow* UI_MultiColumnTree::RowAt(const PointF& point) const
{
    // The height test also prevents a division by zero below. With rows 20 high, y = 45 gives
    // index 2 and y = 40 is already the third row; x is not considered.
    if (point.y < 0 || mRowHeight <= 0)
        return nullptr;
    auto index = static_cast<std::size_t>(std::floor(point.y / mRowHeight));
    RowList visible = GetVisibleRows();
    if (index >= visible.size())
        return nullptr;
    return std::next(visible.begin(), static_cast<long>(index))->get();
}

bool UI_MultiColumnTree::UI_DoMouseEvent(UI_Node*, const ui::MouseEvent& event)
{
    if (event.GetAction() == ui::kMouseDown) {
        if (UI_MultiColumnTreeRow* row = RowAt(event.GetPosition())) {
            // SelectRows ignores the shift extension in single selection. A plain press on one of
            // several selected rows narrows the selection to it, so a following drag carries just
            // that row.
            SelectRows(RowList{RowP(row)}, (event.GetModKey() & ui::kShiftKey) != 0, true, false);
            return true;
        }
        return false;
    }
    // The drag takes the current selection wherever the pointer is. A drop effect of 0 still
    // counts as handled; only -1 does not.
    if (event.GetAction() == ui::kMouseDrag && !mSelection.empty())
        return StartRowDrag(event) >= 0;
    return false;
}

int UI_MultiColumnTree::StartRowDrag(const ui::MouseEvent& event)
{
    if (!mAllowDragging)
        return -1;
    // Without a callback the drag goes ahead; with one, a false answer stops it before any data is
    // prepared.
    if (mDragged && *mDragged && !(*mDragged)(event))
        return -1;
    datatransfer::OS_SendData send(ui::OS_Event::GetCurrentEvent());
    send.PutData(mDraggedType, EncodeRows(mSelection));
    return send.DoDragAndDrop(datatransfer::DropEffectCopy | datatransfer::DropEffectMove);
}

bool UI_MultiColumnTree::QueryDropSupport(DropAction action, DropSupportData* data)
{
    // With no callback set, the drop is refused and `data` is left untouched.
    if (!mDrop || !*mDrop)
        return false;
    return (*mDrop)(action, data);
}

}  // namespace controls
}  // namespace orvui
