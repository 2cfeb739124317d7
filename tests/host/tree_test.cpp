// The multi-column tree of the stand-in: rows, opening and closing with their
// callbacks, selection, cell drawing and the drag and drop of rows.
#include <gtest/gtest.h>

#include "outside/host/HostTest.h"
#include "outside/host/orvui_tree.h"

using namespace orvui::controls;
using Row = UI_MultiColumnTreeRow;
using RowP = UI_MultiColumnTree::RowP;
using boost::intrusive_ptr;

namespace {

// Makes a row that belongs to no tree yet. By default it refuses children, so a test has to ask
// for a parent row explicitly.
RowP NewRow(bool canHaveChildren = false)
{
    RowP r(new Row(true));
    r->SetCanHaveChildren(canHaveChildren);
    return r;
}

TEST(Tree, AppendInsertAndRemoveRows)
{
    intrusive_ptr<UI_MultiColumnTree> tree(new UI_MultiColumnTree(1, 18.0f));
    RowP a = NewRow(true), b = NewRow(), c = NewRow(), d = NewRow();
    EXPECT_EQ(tree->AppendRow(a, nullptr, false), 0);
    EXPECT_EQ(tree->AppendRow(b, nullptr, false), 1);
    EXPECT_EQ(tree->AppendRow(b, nullptr, false), -1);  // in the tree already
    EXPECT_EQ(tree->AppendRow(c, b.get(), false), -1);  // b cannot have children
    EXPECT_EQ(tree->AppendRow(c, a.get(), false), 0);
    // The row named as third argument is the one to insert before: d takes index 1 and b moves on
    // to 2.
    EXPECT_EQ(tree->InsertRow(d, nullptr, b.get(), false, false), 1);
    EXPECT_EQ(tree->InsertRow(NewRow(), a.get(), b.get(), false, false), -1);  // b is no child of a
    EXPECT_EQ(tree->GetTopLevelRows(), (std::vector<RowP>{a, d, b}));
    EXPECT_EQ(c->GetParentRow(), a.get());

    tree->SetNumberOfColumns(2);
    EXPECT_TRUE(c->GetCellView(1));
    // A repeated request gives the same view, so a cell view is made once for its row and column
    // and then kept.
    EXPECT_EQ(c->GetCellView(1), c->GetCellView(1));
    EXPECT_FALSE(c->GetCellView(2));

    tree->SelectRows({a, c}, false, false, false);
    // Removing a takes its child c along, so both lose their tree and their cell views. The
    // pointers held by the test keep the rows themselves alive.
    tree->RemoveRow(a, true, false);
    UI_MultiColumnTree::RowList selected;
    tree->GetSelectedRows(selected);
    EXPECT_TRUE(selected.empty());  // the removed rows left the selection
    EXPECT_EQ(a->GetTree(), nullptr);
    EXPECT_EQ(c->GetTree(), nullptr);
    EXPECT_FALSE(c->GetCellView(0));
    // d and b are the top-level rows left, so a returns at the end, at index 2, not at its former
    // place.
    EXPECT_EQ(tree->AppendRow(a, nullptr, false), 2);  // a removed row can come back

    // Rows outliving their tree forget it.
    tree.reset();
    EXPECT_EQ(b->GetTree(), nullptr);
}

TEST(Tree, OpeningAndClosingCallBackInOrder)
{
    intrusive_ptr<UI_MultiColumnTree> tree(new UI_MultiColumnTree(1, 18.0f));
    // a holds a1, which holds a11, while b stands beside a. Two levels below a are needed to see
    // how an opened row behaves inside a closed one.
    RowP a = NewRow(true), a1 = NewRow(true), a11 = NewRow(), b = NewRow();
    tree->AppendRow(a, nullptr, false);
    tree->AppendRow(a1, a.get(), false);
    tree->AppendRow(a11, a1.get(), false);
    tree->AppendRow(b, nullptr, false);
    std::vector<std::string> log;
    auto name = [&](const RowP& r) { return r == a ? "a" : r == a1 ? "a1" : r == a11 ? "a11" : "b"; };
    tree->SetRowDisclosureChangedCallback(boost::make_shared<UI_MultiColumnTree::RowDisclosureFunction>(
        [&](RowP r, bool open) { log.push_back(std::string(open ? "open " : "close ") + name(r)); }));
    tree->SetRowVisibilityChangedCallback(boost::make_shared<UI_MultiColumnTree::RowVisibilityFunction>(
        [&](RowP r) { log.push_back(std::string("visible? ") + name(r)); }));

    EXPECT_FALSE(tree->IsRowVisible(a1.get()));
    tree->OpenRow(a1.get());  // opening a hidden row shows nothing yet
    // Because a1 was opened beforehand, opening a brings both a1 and a11 into view, and each gets
    // a visibility call after the "open a" entry.
    tree->OpenRow(a.get());
    EXPECT_TRUE(tree->IsRowVisible(a11.get()));
    EXPECT_FLOAT_EQ(tree->GetOpenedRowsFirstColumnMinWidth(), 48.0f);
    // Closing a hides both rows below it and reports them again, but a1 keeps its own open state.
    // It is therefore still listed as opened while a and b are the visible rows.
    tree->CloseAllTopLevelRows();
    EXPECT_EQ(log, (std::vector<std::string>{"open a1", "open a", "visible? a1", "visible? a11", "close a",
                                             "visible? a1", "visible? a11"}));
    EXPECT_EQ(tree->GetOpenedRows(), (UI_MultiColumnTree::RowList{a1}));
    EXPECT_EQ(tree->GetVisibleRows(), (UI_MultiColumnTree::RowList{a, b}));
}

TEST(Tree, SelectionRulesAndNotification)
{
    // Records the size of the selection at each notification, which shows both that a notification
    // came and what it carried.
    struct Tree : UI_MultiColumnTree {
        Tree() : UI_MultiColumnTree(1, 10.0f) {}
        std::vector<std::size_t> sizes;
        void NotifyOfSelectionChanged(RowList rows) override { sizes.push_back(rows.size()); }
    };
    intrusive_ptr<Tree> tree(new Tree);
    RowP a = NewRow(), b = NewRow(), stranger = NewRow();
    tree->AppendRow(a, nullptr, false);
    tree->AppendRow(b, nullptr, false);
    tree->SelectRows({a, b}, false, true, false);  // one row only without multiple selection
    tree->SetSupportMultipleSelections(true);
    // The first flag adds to the selection instead of replacing it: one row was kept from the call
    // before, b joins it, and the notification carries 2. The second flag asks for that
    // notification.
    tree->SelectRows({b}, true, true, false);
    tree->SelectRows({stranger}, true, false, false);  // not in the tree
    // Clearing the selection also notifies, with an empty list; this is the 0 that ends the
    // recorded sizes.
    tree->DeselectAllRows(true);
    EXPECT_EQ(tree->sizes, (std::vector<std::size_t>{1, 2, 0}));
    // A click on the second row selects it.
    tree->UI_SetLocalRectF(orvui::ui::RectF(0, 0, 100, 100));
    // Rows in this tree are 10 high, so y 15 falls in the second one, which spans 10 to 20.
    orvui::ui::UI_NodeManager::Get()->DispatchMouseEvent(
        tree.get(), orvui::ui::MouseEvent(orvui::ui::kMouseDown, 0, 1, orvui::ui::PointF(5, 15), 0));
    UI_MultiColumnTree::RowList selected;
    tree->GetSelectedRows(selected);
    EXPECT_EQ(selected, (UI_MultiColumnTree::RowList{b}));
}

TEST(Tree, CellsAreDrawnThroughTheCallbackAndTextIsCut)
{
    intrusive_ptr<UI_MultiColumnTree> tree(new UI_MultiColumnTree(1, 18.0f));
    tree->SetNumberOfColumns(2);
    tree->SetColumnWidth(1, 50);
    tree->SetColumnWidth(5, 50);  // no such column
    // Setting the width of a missing column was ignored rather than adding a column, so reading it
    // back gives 0.
    EXPECT_EQ(tree->GetColumnWidth(5), 0.0f);
    tree->AppendRow(NewRow(), nullptr, false);
    tree->AppendRow(NewRow(), nullptr, false);
    std::vector<std::string> cells;
    tree->SetDrawCellOfRowCallback(boost::make_shared<UI_MultiColumnTree::DrawCellFunction>(
        [&](orvui::drawbot::Drawbot* d, RowP, unsigned column, orvui::ui::RectF r) {
            // Notes the column with the left, top and width of its cell, so the order of drawing
            // and the layout can be checked together.
            cells.push_back(std::to_string(column) + "@" + std::to_string(int(r.left)) + "," +
                            std::to_string(int(r.top)) + "," + std::to_string(int(r.width)));
            UI_MultiColumnTree::DrawCellString(
                d, r, orvcore::utility::UTF8to16("abcdefghijklmnop"), orvui::drawbot::ColorRGBA(0, 0, 0, 1), 12, 4,
                orvcore::utility::UTF8to16("Sans"), {}, orvui::drawbot::kTextAlignment_Left,
                orvui::drawbot::kTextTruncation_Middle);
        }));
    orvhost::Canvas canvas(200, 50);
    tree->DispatchDraw(canvas.GetDrawbot());
    // Drawing goes row by row and, within a row, column by column. Column 1 starts at 100, after
    // the width of column 0, and the second row starts at 18, one row height down.
    EXPECT_EQ(cells, (std::vector<std::string>{"0@0,0,100", "1@100,0,50", "0@0,18,100", "1@100,18,50"}));
    // 50 wide less the inset 4 holds 7 units of 6: "abcd..." (4 letters and the dots).
    bool cut = false;
    // Comparing the found position with 0 matches the start of a journal line, so the rest of the
    // drawing arguments does not matter.
    for (const auto& line : canvas.GetJournal())
        cut = cut || line.find("DrawString(\"abcd...\"") == 0;
    EXPECT_TRUE(cut);
}

TEST(Tree, RowsDraggedFromOneTreeAreFoundByAnother)
{
    orvhost::ResetHost();
    intrusive_ptr<UI_MultiColumnTree> source(new UI_MultiColumnTree(1, 18.0f)),
        target(new UI_MultiColumnTree(1, 18.0f));
    RowP a = NewRow(), b = NewRow();
    source->AppendRow(a, nullptr, false);
    source->AppendRow(b, nullptr, false);
    source->SetSupportMultipleSelections(true);
    // Selected in the opposite order to that in the tree, so the check after the drop can tell
    // which order the dragged data keeps.
    source->SelectRows({b, a}, false, false, false);
    auto type = orvcore::utility::UTF8to16("com.example.rows");
    source->SetRowsDraggedDataType(type);
    orvui::ui::MouseEvent drag(orvui::ui::kMouseDrag, 0, 1, orvui::ui::PointF(1, 1), 0);
    EXPECT_EQ(source->StartRowDrag(drag), -1);  // dragging not allowed yet
    source->SetAllowRowDragging(true);
    // Captured by reference, so the installed callback can refuse the first drag and accept the
    // next.
    bool agree = false;
    source->SetSelectedRowsBeingDraggedCallback(boost::make_shared<UI_MultiColumnTree::RowsDraggedFunction>(
        [&](const orvui::ui::MouseEvent&) { return agree; }));
    // Permission on the tree is not enough: the callback can still refuse, with the same -1.
    EXPECT_EQ(source->StartRowDrag(drag), -1);
    agree = true;
    // Stands for the user's drop. The effect queued here comes back as the result of the drag.
    orvhost::QueueModalAnswer(orvhost::kDragAndDrop, {orvui::datatransfer::DropEffectMove, {}, {}});
    EXPECT_EQ(source->StartRowDrag(drag), orvui::datatransfer::DropEffectMove);

    // The test owns the received data. The support data below borrows it through a plain pointer,
    // so this owner has to outlive those calls.
    std::unique_ptr<orvui::datatransfer::OS_ReceiveDataBase> dropped(orvhost::NewLastDragReceiveData());
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(dropped->GetData(type, bytes));
    std::vector<Row*> rows;
    // The receiving tree holds neither row, yet it finds them: the bytes identify the source tree
    // as well as its rows. The order is that of the selection.
    target->GetRowsBeingDragged(bytes, rows);
    EXPECT_EQ(rows, (std::vector<Row*>{b.get(), a.get()}));

    // Bytes that name no live tree or row give no rows.
    source->RemoveRow(a, true, false);
    // The bytes still name a, and a is still alive in the test, but it is no longer in the source
    // tree and is left out. The list is filled afresh, so its earlier two entries do not remain.
    target->GetRowsBeingDragged(bytes, rows);
    EXPECT_EQ(rows, (std::vector<Row*>{b.get()}));
    // One missing byte spoils the whole block: even b, which was found a moment ago, is not
    // returned.
    bytes.resize(bytes.size() - 1);
    target->GetRowsBeingDragged(bytes, rows);
    EXPECT_TRUE(rows.empty());

    // The drop is offered to the drop-support callback.
    int effect = 0;
    UI_MultiColumnTree::DropSupportData data;
    data.data = dropped.get();
    // The callback writes its chosen effect through this pointer, so the result lands in the local
    // variable.
    data.dropEffect = &effect;
    // With no callback installed the tree does not support drops, and the answer is false.
    EXPECT_FALSE(target->QueryDropSupport(UI_MultiColumnTree::kDropAction_DragOver, &data));
    // Returning true says that the callback dealt with the request; whether the drop is valid is
    // told apart in the data, and here holds for the Drop action alone.
    target->SetDropSupportCallback(boost::make_shared<UI_MultiColumnTree::DropSupportFunction>(
        [](UI_MultiColumnTree::DropAction action, UI_MultiColumnTree::DropSupportData* d) {
            d->isDropValid = action == UI_MultiColumnTree::kDropAction_Drop;
            *d->dropEffect = 2;
            return true;
        }));
    EXPECT_TRUE(target->QueryDropSupport(UI_MultiColumnTree::kDropAction_Drop, &data));
    EXPECT_TRUE(data.isDropValid);
    EXPECT_EQ(effect, 2);
}

}  // namespace
