// The application shell and the workspace of the stand-in host: the App
// singleton, activation messages, the command chain, alerts, tab creators
// and panels.
#include <stdexcept>

#include <gtest/gtest.h>

#include "outside/host/HostTest.h"
#include "outside/host/orvworkspace.h"
#include "outside/host/ulm.h"

using namespace orvworkspace::workspace;
using orvcore::utility::AsciiToUTF16;
using orvcore::utility::ToUTF8String;

namespace {

// Listener that keeps the status of each activation message in the order received. In these tests
// 0 arrives for SetActive(true) and 1 for SetActive(false).
struct Activation : ulm::messaging::Listener<ulm::app::AppActivationMessage> {
    std::vector<int> seen;
    void ListenToMessage(const ulm::app::AppActivationMessage& m) override { seen.push_back(m.GetActivateStatus()); }
};

TEST(App, OneAtATimeAndGoneWhenDestroyed)
{
    // Fails at once if an earlier test left an application object alive, since the rest depends on
    // there being none.
    ASSERT_EQ(ulm::app::App::GetApp(), nullptr);
    {
        ulm::app::App app;
        EXPECT_EQ(ulm::app::App::GetApp(), &app);
        // The second constructor has to throw without touching the registered instance, which the
        // next line checks.
        EXPECT_THROW(ulm::app::App second, std::logic_error);
        EXPECT_EQ(ulm::app::App::GetApp(), &app);
        EXPECT_NE(app.GetWorkspace(), nullptr);
        EXPECT_NE(app.GetWorkspace()->GetMainTopLevelWindow(), nullptr);
        // Compares addresses: the application uses the shared manager of that name, not one of its
        // own.
        EXPECT_EQ(app.GetAppResourceManager(), &orvui::utility::ResourceManager::Named("app_resources"));
        app.GetAppSettings().NewSubList("RecentDirs")->SetStringValue("OpenDocPath", AsciiToUTF16("/tmp"));
        orvcore::UTF16String path;
        // Looking the sub-list up by name must reach the same list that NewSubList returned, or
        // the value would not be found.
        EXPECT_TRUE(app.GetAppSettings().GetSubList("RecentDirs")->GetStringValue("OpenDocPath", path));
    }
    EXPECT_EQ(ulm::app::App::GetApp(), nullptr);
}

TEST(App, ActivationReachesListenersThatStillListen)
{
    ulm::app::App app;
    Activation first, second;
    first.ListenTo(app.GetAppActivationNotifier());
    {
        Activation gone;
        gone.ListenTo(app.GetAppActivationNotifier());
        EXPECT_EQ(app.GetAppActivationNotifier().ListenerCount(), 2u);
    }
    // Leaving the block destroyed one listener, and its destructor took it off the notifier's
    // list.
    EXPECT_EQ(app.GetAppActivationNotifier().ListenerCount(), 1u);
    second.ListenTo(app.GetAppActivationNotifier());
    app.SetActive(true);
    // Stopping between the two messages is why second sees only the 0 while first sees 0 and 1.
    second.StopListening();
    app.SetActive(false);
    EXPECT_EQ(first.seen, (std::vector<int>{0, 1}));
    EXPECT_EQ(second.seen, (std::vector<int>{0}));
}

TEST(App, ListenerOutlivingItsBroadcasterIsSafe)
{
    // Declared outside the block so that the application and its notifier are destroyed first. The
    // notifier then has to remove itself from the listener's list, or the listener would keep a
    // pointer to a dead object.
    Activation listener;
    {
        ulm::app::App app;
        listener.ListenTo(app.GetAppActivationNotifier());
        EXPECT_EQ(listener.GetBroadcasters().size(), 1u);
    }
    EXPECT_TRUE(listener.GetBroadcasters().empty());
}

// Command handler for a single command number. It logs each request before deciding, so the log
// also shows the ones it turned down.
struct Attachment : ulm::uisupport::UnifiedDispatchCmdAttachment {
    int handles;
    std::vector<std::string>* log;
    Attachment(int h, std::vector<std::string>* l) : handles(h), log(l) {}
    bool UnifiedDispatch(int command, EnableOuts* outs) override
    {
        // A null outs means the command is to be carried out; otherwise the caller only asks for
        // its state.
        log->push_back((outs ? "enable " : "handle ") + std::to_string(command));
        // Returning false passes the command on to the next attachment.
        if (command != handles)
            return false;
        if (outs) {
            outs->enabled = true;
            outs->checked = true;
            outs->text = AsciiToUTF16("Renamed");
        }
        return true;
    }
};

TEST(App, CommandsGoThroughAttachmentsInOrder)
{
    ulm::app::App app;
    std::vector<std::string> log;
    app.AddAttachment(new Attachment(7, &log));
    app.AddAttachment(new Attachment(8, &log));
    EXPECT_TRUE(ulm::uisupport::CommandHandlerBase::CallCommandChain(8));
    // The first entry is the attachment for 7, which declined, and the second is the one for 8,
    // which took the command.
    EXPECT_EQ(log, (std::vector<std::string>{"handle 8", "handle 8"}));
    log.clear();
    bool enabled = false, checked = false;
    orvcore::UTF16String text = AsciiToUTF16("Old");
    EXPECT_TRUE(app.CommandEnabled(7, enabled, checked, text));
    EXPECT_TRUE(enabled && checked);
    EXPECT_EQ(orvcore::utility::ToStdString(text), "Renamed");
    // Only enabled and text are reset; checked keeps its true from the query before and is not
    // looked at again.
    enabled = false;
    text = AsciiToUTF16("Old");
    // No attachment takes 9, so the query fails and the caller's text stays as it was.
    EXPECT_FALSE(app.CommandEnabled(9, enabled, checked, text));
    EXPECT_EQ(orvcore::utility::ToStdString(text), "Old");
    // The state queries for 7 and 9 are not entered as called commands, so 8 is still the last.
    EXPECT_EQ(ulm::uisupport::CommandHandlerBase::GetCalledCommands().back(), 8);
}

TEST(Alerts, QueuedAnswersAndRecordedCalls)
{
    // The queued answers and the recorded calls are shared by the whole process, so earlier tests'
    // entries are cleared first.
    orvhost::ResetHost();
    using ulm::uisupport::Alert;
    orvhost::QueueModalAnswer(orvhost::kAlert, orvhost::ModalAnswer{Alert::ResponseYes, {}, {}});
    EXPECT_EQ(Alert::Show(Alert::TypeYesNo, Alert::IconNote, AsciiToUTF16("Save?"), AsciiToUTF16("Now"), nullptr),
              Alert::ResponseYes);
    // Nothing queued: the alert is cancelled.
    EXPECT_EQ(Alert::Show(Alert::TypeYesNo, Alert::IconStop, AsciiToUTF16("Again?"), AsciiToUTF16(""), nullptr),
              Alert::ResponseCancel);
    // Recorded in the same list as Show; the first argument tells which function was called.
    Alert::ShowCaution(AsciiToUTF16("Careful"), AsciiToUTF16("Really"), nullptr);
    auto calls = orvhost::ModalCalls(orvhost::kAlert);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].answered);
    // The arguments are kept as text in call order, with type and icon as numbers and a null
    // parent as "no parent".
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"Show", "4", "4", "Save?", "Now", "no parent"}));
    EXPECT_FALSE(calls[1].answered);
    EXPECT_EQ(calls[2].args[0], "ShowCaution");
    // Three alerts were shown but only the first found an answer, and that one was used up.
    EXPECT_EQ(orvhost::PendingModalAnswers(orvhost::kAlert), 0u);
}

// Creator that counts the panels it makes. The count is kept through a pointer because
// CreateTabPanel is const and the workspace takes over the creator.
struct Creator : TabCreator {
    int* made;
    Creator(const char* type, int* m) : TabCreator(ToUTF8String(type)), made(m) {}
    TabPanel* CreateTabPanel(Workspace* w, WorkspaceFrame* f) const override
    {
        ++*made;
        return new TabPanel(w, f, true, GetTypeName(), AsciiToUTF16("Panel"), nullptr, true);
    }
};

TEST(Workspace, CreatorsPanelsAndLookUps)
{
    Workspace ws;
    int madeA = 0, madeB = 0;
    ws.RegisterTabCreator(new Creator("a", &madeA));
    ws.RegisterTabCreator(new Creator("a", &madeB));  // replaces the first
    EXPECT_EQ(ws.GetCreatorCount(), 1u);
    TabPanel* p = WorkspaceUtils::CreateOrReanimateTab(ws, ToUTF8String("a"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(madeA, 0);
    // Only the second creator was asked, which shows that the replacement took effect.
    EXPECT_EQ(madeB, 1);
    // The panel of this type already exists, so it is returned again and the creator is not
    // called.
    EXPECT_EQ(WorkspaceUtils::CreateOrReanimateTab(ws, ToUTF8String("a")), p);
    EXPECT_EQ(madeB, 1);

    bool exists = false;
    EXPECT_TRUE(WorkspaceUtils::TabIsShown(ws, ToUTF8String("a"), exists));
    EXPECT_TRUE(exists);
    // Hiding keeps the panel: it is no longer shown but still exists. For an unknown type both
    // answers are false.
    WorkspaceUtils::ToggleTabState(ws, ToUTF8String("a"), false);
    EXPECT_FALSE(WorkspaceUtils::TabIsShown(ws, ToUTF8String("a"), exists));
    EXPECT_TRUE(exists);
    EXPECT_FALSE(WorkspaceUtils::TabIsShown(ws, ToUTF8String("none"), exists));
    EXPECT_FALSE(exists);

    // Taken now because p must not be used after CloseTab below.
    unsigned id = p->GetID();
    EXPECT_EQ(WorkspaceUtils::FindTabFromTabPanelID(ws, id), p);
    int index = -1;
    EXPECT_EQ(WorkspaceUtils::FindFirstTabOfType(ws, ToUTF8String("a"), &index), p);
    EXPECT_EQ(index, 0);
    // CreateTab makes a new panel even when one of the type is open, unlike CreateOrReanimateTab.
    TabPanel* second = ws.CreateTab(ToUTF8String("a"));
    EXPECT_NE(second->GetID(), id);
    ws.CloseTab(p);
    EXPECT_EQ(WorkspaceUtils::FindTabFromTabPanelID(ws, id), nullptr);
    // With the first panel closed, the second becomes the first of its type. The index pointer may
    // be null.
    EXPECT_EQ(WorkspaceUtils::FindFirstTabOfType(ws, ToUTF8String("a"), nullptr), second);
    ws.UnregisterTabCreator(ToUTF8String("a"));
    EXPECT_EQ(ws.FindCreator(ToUTF8String("a")), nullptr);
    EXPECT_EQ(ws.CreateTab(ToUTF8String("a")), nullptr);
}

TEST(Workspace, ToolsTabActivatesToolsAndReportsChanges)
{
    Workspace ws;
    boost::intrusive_ptr<orvworkspace::sharedui::ToolsTab> tab(
        new orvworkspace::sharedui::ToolsTab(nullptr, &ws, ws.GetDefaultFrame(), true, ToUTF8String("tools"),
                                             AsciiToUTF16("Tools"), nullptr, true, nullptr));
    orvworkspace::sharedui::ToolMap map;
    std::vector<int> reported;
    for (int id : {3, 5}) {
        boost::intrusive_ptr<orvworkspace::sharedui::Tool> tool(
            new orvworkspace::sharedui::Tool(id, AsciiToUTF16("t"), ToUTF8String("tool_icon")));
        boost::intrusive_ptr<orvworkspace::sharedui::ToolPictureButton> button(
            new orvworkspace::sharedui::ToolPictureButton(id, tool, nullptr, nullptr, true));
        // The handler reads the active tool when it is called, so it shows that the tab is updated
        // before listeners are told. It holds the tab by plain pointer, which adds no reference
        // from a button's handler back to the tab that holds the button.
        button->NotifyWhenChanged(boost::make_shared<orvui::ui::MessageFunction>(
            [&, t = tab.get()](orvui::ui::MessageT<orvui::ui::UI_Node>*) {
                reported.push_back(t->GetActiveToolID());
            }));
        map.AddButtonToToolTab(tab.get(), button);
    }
    EXPECT_EQ(tab->ChildSize(), 2u);
    // Buttons stand side by side, each 32 wide, so the second starts at x 32.
    EXPECT_EQ(tab->ChildGet(1)->UI_GetLocalRectF(true), orvui::ui::RectF(32, 0, 32, 32));
    // Activation from code is reported just like a click: it gives the 3 in the list below.
    map.GetToolButtonFromToolID(3)->ActivateButton();
    // The user clicks tool 5.
    auto* five = map.GetToolButtonFromToolID(5);
    orvui::ui::UI_NodeManager::Get()->DispatchMouseEvent(five,
                                                         orvui::ui::MouseEvent(orvui::ui::kMouseDown, 0, 1, {1, 1}, 0));
    orvui::ui::UI_NodeManager::Get()->DispatchMouseEvent(five,
                                                         orvui::ui::MouseEvent(orvui::ui::kMouseUp, 0, 1, {1, 1}, 0));
    // Pressing and releasing the mouse together give one report, not two.
    EXPECT_EQ(reported, (std::vector<int>{3, 5}));
    EXPECT_EQ(tab->GetActiveToolID(), 5);
    EXPECT_EQ(tab->GetPreviouslyActiveToolID(), 3);
    // Only one tool is active at a time, so choosing 5 switched the button of 3 off.
    EXPECT_EQ(map.GetToolButtonFromToolID(3)->GetValue(), orvui::controls::kButtonOff);
    EXPECT_EQ(map.GetToolButtonFromToolID(7), nullptr);
}

}  // namespace
