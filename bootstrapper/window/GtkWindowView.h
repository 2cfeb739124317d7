#pragma once
// The Bootstrapper's window on GTK 3: the status lines (each optionally led
// by the bundle's "Error.png" or "Warning.png"), the link to the log
// analyser, the progress bar, the four buttons, the cancel question shown
// beside the window and the modal yes/no question. Every WindowView call may
// come from any thread: calls made off the main thread are queued to the main
// loop and run there in the order they were made, so widgets are only ever
// touched on the main thread. The accessors read the widgets and belong to
// the main thread.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bootstrapper/WindowController.h"

class GtkWindowView : public WindowView {
public:
    // Builds the window (not yet shown); the icons come from the given
    // resources folder. gtk_init must have succeeded.
    explicit GtkWindowView(const std::string& resourcesFolder);
    ~GtkWindowView() override;
    GtkWindowView(const GtkWindowView&) = delete;
    GtkWindowView& operator=(const GtkWindowView&) = delete;

    // The controller that buttons, the close box and the cancel question's
    // answer go to.
    void attach(WindowController* controller) { controller_ = controller; }

    void showStatus(const std::vector<StatusLine>& lines) override;
    void showHyperlink(bool shown) override;
    void showLayout(const WindowLayout& layout) override;
    void setProgress(double value) override;
    void setButtonTitle(Button button, const std::string& title) override;
    void setTitle(const std::string& title) override;
    void setHyperlink(const std::string& text, const std::string& address) override;
    void showWindow() override;
    void askCancel(const std::string& title, const std::string& question, const std::string& yes,
                   const std::string& no) override;
    // Main thread only: runs the question's own loop until it is answered.
    bool askYesNo(const std::string& title, const std::string& question, const std::string& yes,
                  const std::string& no) override;
    void terminate() override;

    // Runs the main loop until the application terminates.
    void runUntilTerminated();
    bool isTerminated() const { return terminated_; }

    // What the window shows (main thread).
    struct Question {
        std::string title, text, yes, no;
    };
    std::vector<StatusLine> shownStatus() const;
    bool isHyperlinkVisible() const;
    std::string hyperlinkText() const;
    std::string hyperlinkAddress() const { return hyperlinkAddress_; }
    bool isProgressVisible() const;
    double progressValue() const;
    bool isButtonVisible(Button button) const;
    bool isButtonEnabled(Button button) const;
    bool hasFocus(Button button) const;
    bool isProgressFocused() const;
    std::string buttonTitle(Button button) const;
    std::string windowTitle() const;
    bool isWindowVisible() const;
    // The open question, if one is shown (the cancel question or the modal one).
    bool questionShown() const { return question_ != nullptr; }
    Question shownQuestion() const;
    GtkWidget* window() const { return window_; }
    GtkWidget* questionDialog() const { return question_; }
    GtkWidget* button(Button button) const { return buttons_[button]; }

private:
    // Runs the call on the main thread: at once when called there, else queued.
    void onMainThread(std::function<void()> call);
    GtkWidget* makeQuestion(const std::string& title, const std::string& question, const std::string& yes,
                            const std::string& no);
    void clicked(Button button);

    std::string resourcesFolder_;
    std::thread::id mainThread_ = std::this_thread::get_id();
    WindowController* controller_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkWidget* statusBox_ = nullptr;
    GtkWidget* link_ = nullptr;
    GtkWidget* progress_ = nullptr;
    GtkWidget* buttons_[4] = {};
    GtkWidget* question_ = nullptr;
    GdkPixbuf* icons_[3] = {};  // none, error, warning
    std::string hyperlinkAddress_;
    GMainLoop* loop_ = nullptr;
    bool terminated_ = false;
    // Cleared when the view goes, so calls still queued then do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
