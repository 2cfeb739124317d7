/*
 * Builds one fixed GTK window and translates between it and a controller: display requests become
 * widget changes, while clicks, the close box and the cancel answer become controller calls. The
 * display requests and terminate pass through onMainThread, which runs them at once or queues
 * them, so their lambdas capture arguments by value. Both kinds of question share question_, which
 * allows one dialog at a time. The controller must be attached before user input can have an
 * effect, and runUntilTerminated then blocks until terminate is accepted. The const accessors read
 * state back from the widgets rather than from a separate model.
 */
#include "bootstrapper/window/GtkWindowView.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace {

// The window's grey (126/255) and the questions' lighter grey (186/255).
constexpr const char* kStyle =
    "window.bootstrapper { background-color: rgb(126, 126, 126); }\n"
    "messagedialog.bootstrapper-alert, messagedialog.bootstrapper-alert .dialog-action-area"
    " { background-color: rgb(186, 186, 186); }\n";

// Indexed by StatusLine::icon, in step with icons_; 0 means no icon, so its slot is null and the
// constructor's loading loop starts at 1.
const char* kIconFiles[3] = {nullptr, "Error.png", "Warning.png"};

void InstallStyle()
{
    // The provider is attached to the whole screen, not to one window, so a second view must not
    // add it again.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen's style context holds its own reference, so this only gives up the one from
    // creation.
    g_object_unref(provider);
}

// Returns a snapshot of the container's children in their packing order. Callers can destroy the
// widgets while walking it, as showStatus does. Freeing the list leaves the widgets alone, since
// the container owns them.
std::vector<GtkWidget*> Children(GtkWidget* container)
{
    std::vector<GtkWidget*> result;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* item = list; item; item = item->next)
        result.push_back(GTK_WIDGET(item->data));
    g_list_free(list);
    return result;
}

// GTK returns null for a label or title that was never set, and building a std::string from null
// is undefined, so null becomes an empty string.
std::string Text(const char* text)
{
    return text ? text : "";
}

}  // namespace

GtkWindowView::GtkWindowView(const std::string& resourcesFolder) : resourcesFolder_(resourcesFolder)
{
    InstallStyle();
    for (int icon = 1; icon <= 2; ++icon) {
        const std::string path = resourcesFolder_ + "/" + kIconFiles[icon];
        // A missing or unreadable picture leaves null here, which is not an error: showStatus then
        // shows the line's text without an icon.
        icons_[icon] = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    }

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_style_context_add_class(gtk_widget_get_style_context(window_), "bootstrapper");
    gtk_window_set_default_size(GTK_WINDOW(window_), 560, 280);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_container_set_border_width(GTK_CONTAINER(window_), 18);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_add(GTK_CONTAINER(window_), column);

    statusBox_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_vexpand(statusBox_, TRUE);
    gtk_box_pack_start(GTK_BOX(column), statusBox_, TRUE, TRUE, 0);

    link_ = gtk_label_new(nullptr);
    gtk_label_set_selectable(GTK_LABEL(link_), TRUE);
    gtk_widget_set_halign(link_, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(column), link_, FALSE, FALSE, 0);

    progress_ = gtk_progress_bar_new();
    // A progress bar does not accept focus by default; without this, the ProgressFocus case in
    // showLayout could not give it the focus.
    gtk_widget_set_can_focus(progress_, TRUE);
    gtk_box_pack_start(GTK_BOX(column), progress_, FALSE, FALSE, 0);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(row, GTK_ALIGN_END);
    gtk_box_pack_end(GTK_BOX(column), row, FALSE, FALSE, 0);
    for (int b = StartButton; b <= CancelButton; ++b) {
        buttons_[b] = gtk_button_new();
        gtk_widget_set_size_request(buttons_[b], 96, -1);
        gtk_box_pack_start(GTK_BOX(row), buttons_[b], FALSE, FALSE, 0);
        // One handler serves all the buttons, so each widget carries its own index, which the
        // handler reads back and passes to clicked.
        g_object_set_data(G_OBJECT(buttons_[b]), "view-button", GINT_TO_POINTER(b));
        g_signal_connect(buttons_[b], "clicked", G_CALLBACK(+[](GtkButton* widget, gpointer self) {
                             const int which = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "view-button"));
                             static_cast<GtkWindowView*>(self)->clicked(static_cast<Button>(which));
                         }),
                         this);
    }
    // Closing the window is up to the controller; the application ends
    // with its last window.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* view = static_cast<GtkWindowView*>(self);
                         // With no controller attached, the close box goes straight on to
                         // terminate. Otherwise the controller is asked here first, and terminate
                         // then asks it separately whether the application may end.
                         if (!view->controller_ || view->controller_->windowShouldClose()) {
                             if (WindowController::applicationShouldTerminateAfterLastWindowClosed())
                                 view->terminate();
                         }
                         // TRUE stops GTK from destroying the window itself, so window_ stays
                         // valid after a refused close and until the destructor runs.
                         return TRUE;
                     }),
                     this);
    // Only the containers are shown. The link, the progress bar and the buttons stay hidden until
    // showHyperlink or showLayout turns them on, so gtk_widget_show_all on the window would reveal
    // too much.
    gtk_widget_show(column);
    gtk_widget_show(statusBox_);
    gtk_widget_show(row);
}

GtkWindowView::~GtkWindowView()
{
    *alive_ = false;
    // The question goes first: it is destroyed along with its parent, so destroying window_ before
    // it would leave question_ pointing at a dead widget.
    if (question_)
        gtk_widget_destroy(question_);
    gtk_widget_destroy(window_);
    for (GdkPixbuf* icon : icons_)
        if (icon)
            g_object_unref(icon);
}

void GtkWindowView::onMainThread(std::function<void()> call)
{
    // mainThread_ is the thread that constructed the view. A call made there runs immediately, and
    // so ahead of calls from other threads that are still queued.
    if (std::this_thread::get_id() == mainThread_) {
        call();
        return;
    }
    // Always queued, even where another thread could take the main context
    // for a moment: widgets belong to the main thread.
    struct Queued {
        // A shared copy of the flag, so it can still be read after the view is gone. The captured
        // this in the call is used only if the flag is still true.
        std::shared_ptr<bool> alive;
        std::function<void()> call;
    };
    GSource* source = g_idle_source_new();
    // Idle sources normally run at a lower priority than GTK's redrawing; the default priority
    // keeps queued updates from waiting behind it. Sources of equal priority run in the order they
    // were attached, which preserves the order of calls.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* queued = static_cast<Queued*>(data);
            if (*queued->alive)
                queued->call();
            return G_SOURCE_REMOVE;
        },
        new Queued{alive_, std::move(call)}, [](gpointer data) { delete static_cast<Queued*>(data); });
    g_source_attach(source, g_main_context_default());
    // The main context holds its own reference from attaching, so the source lives on until it has
    // run.
    g_source_unref(source);
}

void GtkWindowView::showStatus(const std::vector<StatusLine>& lines)
{
    onMainThread([this, lines] {
        // Each call replaces the whole list, so an empty vector clears the area.
        for (GtkWidget* child : Children(statusBox_))
            gtk_widget_destroy(child);
        for (const StatusLine& line : lines) {
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
            // The range check guards the array index, and the null check covers a picture that
            // failed to load. In either case the row holds just its label.
            if (line.icon >= 1 && line.icon <= 2 && icons_[line.icon]) {
                GtkWidget* image = gtk_image_new_from_pixbuf(icons_[line.icon]);
                // The pixbuf does not tell which icon it is, so the number is stored on the image
                // for shownStatus to read back.
                g_object_set_data(G_OBJECT(image), "view-icon", GINT_TO_POINTER(line.icon));
                gtk_widget_set_valign(image, GTK_ALIGN_START);
                gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
            }
            GtkWidget* label = gtk_label_new(line.text.c_str());
            // Wrapping together with the limit of 60 characters keeps a long message from widening
            // the window, which the user cannot resize. The label fills its row, so the zero
            // xalign is what puts its text at the left edge.
            gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
            gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
            gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
            gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(statusBox_), row, FALSE, FALSE, 0);
            gtk_widget_show_all(row);
        }
    });
}

void GtkWindowView::showHyperlink(bool shown)
{
    onMainThread([this, shown] { gtk_widget_set_visible(link_, shown); });
}

void GtkWindowView::setHyperlink(const std::string& text, const std::string& address)
{
    onMainThread([this, text, address] {
        // Kept separately because the label receives the address only as part of its markup;
        // hyperlinkAddress returns this copy.
        hyperlinkAddress_ = address;
        gchar* markup =
            g_markup_printf_escaped("<a href=\"%s\"><span foreground=\"#0000FF\" underline=\"single\">%s</span></a>",
                                    address.c_str(), text.c_str());
        gtk_label_set_markup(GTK_LABEL(link_), markup);
        g_free(markup);
    });
}

void GtkWindowView::showLayout(const WindowLayout& layout)
{
    onMainThread([this, layout] {
        gtk_widget_set_visible(progress_, layout.progressBar);
        gtk_widget_set_visible(buttons_[StartButton], layout.start);
        gtk_widget_set_visible(buttons_[QuitButton], layout.quit);
        gtk_widget_set_visible(buttons_[RetryButton], layout.retry);
        gtk_widget_set_visible(buttons_[CancelButton], layout.cancel);
        gtk_widget_set_sensitive(buttons_[CancelButton], layout.cancelEnabled);
        // Focus is set after visibility, because GTK drops the focus of a widget that gets hidden.
        // For Unchanged the pointer stays null and no focus is requested.
        GtkWidget* focus = nullptr;
        switch (layout.focus) {
            case WindowLayout::StartFocus:
                focus = buttons_[StartButton];
                break;
            case WindowLayout::QuitFocus:
                focus = buttons_[QuitButton];
                break;
            case WindowLayout::RetryFocus:
                focus = buttons_[RetryButton];
                break;
            case WindowLayout::ProgressFocus:
                focus = progress_;
                break;
            case WindowLayout::Unchanged:
                break;
        }
        if (focus)
            gtk_window_set_focus(GTK_WINDOW(window_), focus);
    });
}

void GtkWindowView::setProgress(double value)
{
    onMainThread([this, value] {
        // Values arrive as percentages while GTK wants a fraction: 42.5 becomes 0.425, and 150 is
        // clamped to 100 and becomes 1.0. progressValue multiplies by 100 again.
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), std::clamp(value, 0.0, 100.0) / 100.0);
    });
}

void GtkWindowView::setButtonTitle(Button button, const std::string& title)
{
    onMainThread([this, button, title] {
        // The title is shown as written: no mnemonic markers are left in it.
        gtk_button_set_use_underline(GTK_BUTTON(buttons_[button]), FALSE);
        gtk_button_set_label(GTK_BUTTON(buttons_[button]), title.c_str());
    });
}

void GtkWindowView::setTitle(const std::string& title)
{
    onMainThread([this, title] { gtk_window_set_title(GTK_WINDOW(window_), title.c_str()); });
}

void GtkWindowView::showWindow()
{
    onMainThread([this] {
        // Showing just the window respects the children's own visibility, as set by showLayout and
        // showHyperlink. Presenting it also raises a window that is already open.
        gtk_widget_show(window_);
        gtk_window_present(GTK_WINDOW(window_));
    });
}

// Builds the dialog for both askCancel and askYesNo without showing it. The caller stores it in
// question_, shows or runs it, and destroys it.
GtkWidget* GtkWindowView::makeQuestion(const std::string& title, const std::string& question, const std::string& yes,
                                       const std::string& no)
{
    GtkWidget* dialog =
        gtk_message_dialog_new(GTK_WINDOW(window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(dialog), "bootstrapper-alert");
    // Plain labels: the texts carry no mnemonic markers any more. Escape
    // (the Cancel button's key) answers No.
    GtkWidget* noButton = gtk_button_new_with_label(no.c_str());
    // Action widgets added by hand are not shown by the dialog, so each button has to be made
    // visible explicitly.
    gtk_widget_show(noButton);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), noButton, GTK_RESPONSE_NO);
    GtkWidget* yesButton = gtk_button_new_with_label(yes.c_str());
    gtk_widget_show(yesButton);
    // GTK can make a widget the default only if this flag is set, so it must come before the
    // default response is chosen.
    gtk_widget_set_can_default(yesButton, TRUE);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), yesButton, GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    return dialog;
}

void GtkWindowView::askCancel(const std::string& title, const std::string& question, const std::string& yes,
                              const std::string& no)
{
    onMainThread([this, title, question, yes, no] {
        // While either kind of question is open, a further request is dropped and its caller gets
        // no answer for it.
        if (question_)
            return;
        question_ = makeQuestion(title, question, yes, no);
        g_signal_connect(question_, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer self) {
                             auto* view = static_cast<GtkWindowView*>(self);
                             // The dialog is destroyed and question_ cleared before the controller
                             // hears the answer, so the controller may ask a new question from
                             // within that call.
                             gtk_widget_destroy(GTK_WIDGET(dialog));
                             view->question_ = nullptr;
                             // 1 is the default button (Yes); anything else is No.
                             if (view->controller_)
                                 view->controller_->alertSheetDidEnd(response == GTK_RESPONSE_YES ? 1 : 0);
                         }),
                         this);
        gtk_widget_show(question_);
    });
}

bool GtkWindowView::askYesNo(const std::string& title, const std::string& question, const std::string& yes,
                             const std::string& no)
{
    // Another open question counts as an answer of No, without anything being shown. This method
    // returns a value, so unlike the display calls it cannot be queued.
    if (question_)
        return false;
    question_ = makeQuestion(title, question, yes, no);
    // This runs a nested main loop, so queued updates and timers keep running while the question
    // is open. question_ is already set, which makes an askCancel arriving meanwhile a no-op.
    const gint response = gtk_dialog_run(GTK_DIALOG(question_));
    gtk_widget_destroy(question_);
    question_ = nullptr;
    // Closing the dialog or pressing Escape yields a different response code, so everything except
    // the Yes button returns false.
    return response == GTK_RESPONSE_YES;
}

void GtkWindowView::terminate()
{
    onMainThread([this] {
        // Once termination has been accepted, the controller is not asked again. A refusal changes
        // nothing, so a later call asks anew.
        if (terminated_ || (controller_ && !controller_->applicationShouldTerminate()))
            return;
        terminated_ = true;
        // Hidden rather than destroyed, because the accessors and the destructor still use
        // window_.
        gtk_widget_hide(window_);
        if (loop_)
            g_main_loop_quit(loop_);
    });
}

void GtkWindowView::runUntilTerminated()
{
    // Termination may be accepted before the loop exists, when terminate has no loop to quit;
    // starting one now would then block with nothing left to end it.
    if (terminated_)
        return;
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
}

void GtkWindowView::clicked(Button button)
{
    if (!controller_)
        return;
    switch (button) {
        case StartButton:
            controller_->installButtonClick();
            break;
        case QuitButton:
            controller_->quitButtonClick();
            break;
        case RetryButton:
            controller_->retryButtonClick();
            break;
        case CancelButton:
            controller_->cancelButtonClick();
            break;
    }
}

std::vector<StatusLine> GtkWindowView::shownStatus() const
{
    std::vector<StatusLine> lines;
    // Reverses showStatus: each row gives one line, its image supplying the stored icon number and
    // its label the text. A row without an image keeps the icon value a new StatusLine starts
    // with.
    for (GtkWidget* row : Children(statusBox_)) {
        StatusLine line;
        for (GtkWidget* part : Children(row)) {
            if (GTK_IS_IMAGE(part) && gtk_image_get_storage_type(GTK_IMAGE(part)) == GTK_IMAGE_PIXBUF)
                line.icon = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(part), "view-icon"));
            else if (GTK_IS_LABEL(part))
                line.text = Text(gtk_label_get_text(GTK_LABEL(part)));
        }
        lines.push_back(line);
    }
    return lines;
}

bool GtkWindowView::isHyperlinkVisible() const
{
    return gtk_widget_get_visible(link_);
}

std::string GtkWindowView::hyperlinkText() const
{
    return Text(gtk_label_get_text(GTK_LABEL(link_)));
}

bool GtkWindowView::isProgressVisible() const
{
    return gtk_widget_get_visible(progress_);
}

double GtkWindowView::progressValue() const
{
    return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress_)) * 100.0;
}

bool GtkWindowView::isButtonVisible(Button button) const
{
    // This is the button's own flag, not whether it is on screen: it can be true while the window
    // is still hidden.
    return gtk_widget_get_visible(buttons_[button]);
}

bool GtkWindowView::isButtonEnabled(Button button) const
{
    return gtk_widget_get_sensitive(buttons_[button]);
}

bool GtkWindowView::hasFocus(Button button) const
{
    // Compares with the focus widget remembered by this window, so it can be true even when
    // another window is active.
    return gtk_window_get_focus(GTK_WINDOW(window_)) == buttons_[button];
}

bool GtkWindowView::isProgressFocused() const
{
    return gtk_window_get_focus(GTK_WINDOW(window_)) == progress_;
}

std::string GtkWindowView::buttonTitle(Button button) const
{
    return Text(gtk_button_get_label(GTK_BUTTON(buttons_[button])));
}

std::string GtkWindowView::windowTitle() const
{
    return Text(gtk_window_get_title(GTK_WINDOW(window_)));
}

bool GtkWindowView::isWindowVisible() const
{
    return gtk_widget_get_visible(window_);
}

GtkWindowView::Question GtkWindowView::shownQuestion() const
{
    Question shown;
    if (!question_)
        return shown;
    shown.title = Text(gtk_window_get_title(GTK_WINDOW(question_)));
    gchar* text = nullptr;
    // g_object_get hands back a copy of the string, which has to be freed here; both Text and
    // g_free accept null.
    g_object_get(question_, "secondary-text", &text, nullptr);
    shown.text = Text(text);
    g_free(text);
    auto label = [this](gint response) {
        // Buttons are found by the response code makeQuestion gave them, so this works for both
        // kinds of question and does not depend on button order.
        GtkWidget* widget = gtk_dialog_get_widget_for_response(GTK_DIALOG(question_), response);
        return widget ? Text(gtk_button_get_label(GTK_BUTTON(widget))) : std::string();
    };
    shown.yes = label(GTK_RESPONSE_YES);
    shown.no = label(GTK_RESPONSE_NO);
    return shown;
}
