// File dialogs, layout dialogs, undo, track views and the console panel of
// the stand-in host.
#include <sstream>

#include <gtest/gtest.h>

#include "outside/host/HostTest.h"
#include "outside/host/orvkolmlyo.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_dialogs.h"
#include "outside/host/orvundo.h"
#include "outside/host/orvworkspace.h"
#include "outside/host/ulm.h"

using orvcore::utility::ToStdString;
using orvcore::utility::UTF8to16;

namespace {

TEST(FileDialogs, AnswersRecordsAndSingleChoice)
{
    orvhost::ResetHost();
    using namespace orvui::dialogs;
    std::vector<FileDialogFilterInfo> filters{{UTF8to16("Text"), UTF8to16("txt"), UTF8to16("txt")}};
    // An answer holds the result, the chosen paths and the dialog actions. Two equal ones are
    // queued so that both dialogs are offered the same two files.
    orvhost::QueueModalAnswer(orvhost::kFileOpen, {1, {"/d/a.txt", "/d/b.txt"}, {}});
    orvhost::QueueModalAnswer(orvhost::kFileOpen, {1, {"/d/a.txt", "/d/b.txt"}, {}});
    // The flags 5 here and 4 below differ in the lowest bit alone, which decides whether both
    // files are kept or just one.
    OS_FileOpenDialog several(nullptr, filters, 0, 5);
    several.SetTitle(UTF8to16("Open"));
    several.SetInitialDirectory(UTF8to16("/d"));
    EXPECT_EQ(several.DoModal(), 1);
    ASSERT_EQ(several.GetFiles().size(), 2u);
    EXPECT_EQ(several.GetFiles()[1].GetFullPathUTF8(), "/d/b.txt");
    OS_FileOpenDialog one(nullptr, filters, 0, 4);
    EXPECT_EQ(one.DoModal(), 1);
    EXPECT_EQ(one.GetFiles().size(), 1u);  // one file only without the multiple flag
    EXPECT_EQ(one.DoModal(), 0);           // nothing queued: cancelled
    // A cancelled run also drops the file chosen in the run before, so a stale choice cannot be
    // mistaken for a new one.
    EXPECT_TRUE(one.GetFiles().empty());

    OS_FileSaveAsDialog save(nullptr, filters, 0, UTF8to16("Untitled.txt"), 2);
    // Answers are queued by kind of dialog, so this one waits for the save dialog and cannot be
    // taken by an open dialog.
    orvhost::QueueModalAnswer(orvhost::kFileSaveAs, {1, {"/d/new.txt"}, {}});
    EXPECT_EQ(save.DoModal(), 1);
    EXPECT_EQ(save.GetFile().GetFullPathUTF8(), "/d/new.txt");
    auto calls = orvhost::ModalCalls(orvhost::kFileOpen);
    // One call came from the first dialog and two from the second: the cancelled run is recorded
    // as well.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"open", "title Open", "folder /d", "flags 5", "no parent", "filter Text|txt"}));
    EXPECT_EQ(orvhost::ModalCalls(orvhost::kFileSaveAs)[0].args.back(), "name Untitled.txt");
}

// Writes each callback into log, so that the tests can check which ones came and in what order.
struct Dialog : orvkolmlyo::UI_Lyo {
    using UI_Lyo::UI_Lyo;
    std::vector<std::string> log;
    // Set by the test from the result of ParseLyoScript. It must be set before Run, because do_ok
    // goes through it, and it must not be used once the root has been released.
    orvkolmlyo::UI_ORVLyoRoot* root = nullptr;
    bool InitControls() override
    {
        log.push_back("init");
        return true;
    }
    // Forwards to InitControls, so that whichever of the two is called leaves the same init entry.
    void Initialize() override { InitControls(); }
    // Logs the action before acting on it, so do_ok still shows up in the log although it closes
    // the dialog.
    void HandleActionCallback(const std::string& action, const std::string& value) override
    {
        log.push_back(action + "=" + value);
        if (action == "do_ok")
            root->GetTopNode()->EndOK();
    }
};

TEST(LayoutDialogs, ParseRunAndClose)
{
    orvhost::ResetHost();
    Dialog dialog(nullptr, nullptr);
    std::istringstream text(R"(<dialog title="Settings"><node class="UI_SubView" id="content">
        <node class="UI_Checkbox" id="check"/></node></dialog>)");
    orvkolmlyo::PropertySheet model, view;
    // The handler passes each action on to the override above. It refers to dialog by reference,
    // so dialog has to outlive the runs.
    dialog.SetActionHandler([&](const std::string& a, const std::string& v) { dialog.HandleActionCallback(a, v); });
    dialog.root = dialog.ParseLyoScript(text, model, view);
    ASSERT_NE(dialog.root, nullptr);
    ASSERT_NE(dialog.root->GetLayout(), nullptr);
    // The single init entry shows that the controls were set up once, during parsing and before
    // Run.
    EXPECT_EQ(dialog.log, (std::vector<std::string>{"init"}));
    EXPECT_NE(dynamic_cast<orvui::controls::UI_Checkbox*>(dialog.GetUINodePtr("check")), nullptr);
    EXPECT_EQ(dialog.GetUINodePtr("missing"), nullptr);
    EXPECT_EQ(ToStdString(dialog.root->GetTopNode()->GetTitle()), "Settings");
    dialog.root->GetLayout()->evaluate();
    // Exactly one evaluation after one explicit call means that parsing did not evaluate the
    // layout itself.
    EXPECT_EQ(dialog.root->GetLayout()->GetEvaluationCount(), 1);

    // The three actions are delivered in order until one ends the dialog: do_ok calls EndOK, so
    // after=x never arrives. The OK comes from that call, as the queued result is 0.
    orvhost::QueueModalAnswer(orvhost::kLyoDialog, {0, {}, {{"pick", "2"}, {"do_ok", ""}, {"after", "x"}}});
    dialog.root->Run();
    EXPECT_EQ(dialog.log, (std::vector<std::string>{"init", "pick=2", "do_ok="}));
    EXPECT_TRUE(dialog.root->GetTopNode()->EndedWithOK());
    EXPECT_EQ(orvhost::ModalCalls(orvhost::kLyoDialog)[0].args,
              (std::vector<std::string>{"title Settings", "check", "content"}));
    orvkolmlyo::UI_Lyo::Release(dialog.root);
    // After the release the ids no longer resolve, so node pointers must not be kept beyond it.
    EXPECT_EQ(dialog.GetUINodePtr("check"), nullptr);

    // Unanswered, the dialog is cancelled; text that is no dialog parses to nothing.
    std::istringstream again("<dialog/>");
    // The same dialog object can parse again after a release. A dialog element without a child
    // node gives a root whose layout is null.
    dialog.root = dialog.ParseLyoScript(again, model, view);
    ASSERT_NE(dialog.root, nullptr);
    EXPECT_EQ(dialog.root->GetLayout(), nullptr);
    dialog.root->Run();
    EXPECT_TRUE(dialog.root->GetTopNode()->IsEnded());
    EXPECT_FALSE(dialog.root->GetTopNode()->EndedWithOK());
    orvkolmlyo::UI_Lyo::Release(dialog.root);
    std::istringstream broken("<dialog");
    EXPECT_EQ(dialog.ParseLyoScript(broken, model, view), nullptr);
}

TEST(Undo, ActionsUndoOnceAndRestorersRunNewestFirst)
{
    // Logs the calls that really reach the action, which separates them from the requests turned
    // down because of the action's state.
    struct Counted : orvundo::Action {
        std::vector<std::string>* log;
        Counted(std::vector<std::string>* l) : Action(false, true, UTF8to16("Edit")), log(l) {}
        void UndoSelf() override { log->push_back("undo"); }
        void RedoSelf() override { log->push_back("redo"); }
    };
    std::vector<std::string> log;
    orvundo::UndoStack stack;
    stack.Push(std::make_unique<Counted>(&log));
    EXPECT_TRUE(stack.Undo());
    // Refused because the one pushed action is already undone. The log checked below has no second
    // entry, so UndoSelf was not reached again.
    EXPECT_FALSE(stack.Undo());
    EXPECT_TRUE(stack.Redo());
    EXPECT_FALSE(stack.Redo());
    EXPECT_EQ(log, (std::vector<std::string>{"undo", "redo"}));
    Counted direct(&log);
    direct.Redo();  // not undone: nothing to redo
    EXPECT_EQ(log.size(), 2u);
    // The description given to the constructor was just Edit; the word Undo is put in front of it.
    EXPECT_EQ(ToStdString(direct.GetUndoDescription()), "Undo Edit");

    struct Restorer : orvundo::StateRestorer {
        std::vector<std::string>* log;
        std::string name;
        Restorer(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
        void RestoreState() override { log->push_back(name); }
    };
    log.clear();
    stack.AddStateRestorer(std::make_unique<Restorer>(&log, "first"));
    stack.AddStateRestorer(std::make_unique<Restorer>(&log, "second"));
    // Running the newest first means that where two restorers cover the same state, the oldest
    // saved one is applied last and stays.
    stack.RestoreStates();
    EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));
}

TEST(TrackViews, CoordinatesOverlaysAndTrackers)
{
    using namespace ulm::trackview;
    // The first rectangle is the view's place in local coordinates, the second the range of data
    // it shows: x from 0 to 1000 and y from 0 to 50.
    TrackView view(RectF(10, 20, 200, 100), RectF(0, 0, 1000, 50));
    // Worked through: x is 10 + 500 / 1000 * 200 = 110 and y is 20 + 25 / 50 * 100 = 70. The point
    // is converted in place.
    PointF p(500, 25);
    view.DataToLocal(p);
    EXPECT_EQ(p, PointF(110, 70));
    // The view's offset is added to the origin but not to the size: the width is 100 * 200 / 1000
    // = 20 and the height 10 * 100 / 50 = 20. Data y 0 lands on the top edge, so the axis is not
    // flipped.
    RectF r(0, 0, 100, 10);
    view.DataToLocal(r);
    EXPECT_EQ(r, RectF(10, 20, 20, 20));
    EXPECT_NE(dynamic_cast<ORVPlatformView*>(view.GetPlatformView()), nullptr);

    // Logs each phase with the x it received, and its own destruction, which shows when the view
    // lets go of the tracker.
    struct Log : Tracker {
        std::vector<std::string>* log;
        Log(TrackView* v, std::vector<std::string>* l) : Tracker(v, true, true), log(l) {}
        ~Log() override { log->push_back("deleted"); }
        void BeginTracking(unsigned, const PointF& at, bool) override
        {
            log->push_back("begin " + std::to_string(int(at.x)));
        }
        void ContinueTracking(unsigned, const PointF& at) override
        {
            log->push_back("move " + std::to_string(int(at.x)));
        }
        void EndTracking(unsigned, const PointF& at, bool) override
        {
            log->push_back("end " + std::to_string(int(at.x)));
        }
    };
    // Accepts a double click just when the modifiers equal 1, and gives the view a new tracker,
    // with its ownership, for each drag.
    struct Layer : Overlay {
        std::vector<std::string>* log;
        TrackView* view;
        Layer(std::vector<std::string>* l, TrackView* v) : Overlay(0, 0), log(l), view(v) {}
        bool DoDoubleClick(unsigned mods, const PointF&) override { return mods == 1; }
        std::unique_ptr<Tracker> DoAcquireTracker(const PointF&, bool, DragDropInterface*) override
        {
            return std::make_unique<Log>(view, log);
        }
    };
    std::vector<std::string> log;
    // The layer lives on the stack and the view gets its address, so it has to be removed from the
    // view before it goes out of scope.
    Layer layer(&log, &view);
    view.AddOverlay(&layer);
    EXPECT_TRUE(view.DoubleClick(1, PointF()));
    EXPECT_FALSE(view.DoubleClick(0, PointF()));
    // Three steps from 0 to 30 are 10 apart: the moves come at 10 and 20, and the last step at 30
    // arrives as the end. The tracker is gone before Drag returns.
    EXPECT_TRUE(view.Drag(0, PointF(0, 0), PointF(30, 0), 3));
    EXPECT_EQ(log, (std::vector<std::string>{"begin 0", "move 10", "move 20", "end 30", "deleted"}));
    view.RemoveOverlay(&layer);
    // With no overlay left to supply a tracker, the drag is not handled.
    EXPECT_FALSE(view.Drag(0, PointF(0, 0), PointF(30, 0), 3));
}

TEST(Console, PostsWhileThePanelExists)
{
    using orvworkspace::sharedui::ConsolePanel;
    // The panel is a single shared instance, so an earlier one is removed first to start from the
    // state without a panel.
    ConsolePanel::Destroy();
    EXPECT_EQ(ConsolePanel::GetInstance(), nullptr);
    // 8 is the length of the text without its terminator. The two posts are joined as they are;
    // the line break comes from the second one alone.
    ConsolePanel::Create()->Out().PostBuffer("ERROR: x", 8);
    ConsolePanel::GetInstance()->PostBuffer(std::string("\n"));
    EXPECT_EQ(ConsolePanel::GetInstance()->GetText(), "ERROR: x\n");
    ConsolePanel::Destroy();
}

}  // namespace
