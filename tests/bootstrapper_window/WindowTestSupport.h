#pragma once
// Fixtures of the window tests: one private X server (Xvfb) for the test
// program with GTK opened on it, waits that run the main loop until a
// condition holds, and screenshots of the window for a person to look at.
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bootstrapper/window/GtkWindowView.h"
#include "compat/Notifications.h"
#include "tests/bootstrapper/BootTestSupport.h"
#include "tests/bootstrapper_support/TestChild.h"

namespace windowtest {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";

// The X server of this test program, started on first use on a display
// number of its own choosing, and GTK opened on it. Empty reason: ready.
class PrivateDisplay {
public:
    static PrivateDisplay& instance()
    {
        static PrivateDisplay display;
        return display;
    }
    // Why there is no display: "" when there is one.
    const std::string& unavailable() const { return unavailable_; }
    const std::string& name() const { return name_; }

private:
    PrivateDisplay()
    {
        if (access(kXvfb, X_OK) != 0) {
            unavailable_ = "no X server for the window tests: Xvfb is not installed (Debian package xvfb)";
            return;
        }
        server_.emplace(std::vector<std::string>{kXvfb, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten",
                                                 "tcp", "-noreset"});
        const auto number = server_->readLine(std::chrono::seconds(20));
        if (!number) {
            unavailable_ = "Xvfb is installed but did not start";
            return;
        }
        name_ = ":" + *number;
        setenv("DISPLAY", name_.c_str(), 1);
        // No accessibility bus runs under the tests' private session bus.
        setenv("NO_AT_BRIDGE", "1", 1);
        if (!gtk_init_check(nullptr, nullptr))
            unavailable_ = "GTK cannot open the display " + name_;
    }
    std::optional<TestChild> server_;
    std::string name_;
    std::string unavailable_;
};

// Xvfb missing is a skip; Xvfb present but unusable is a failure.
#define REQUIRE_DISPLAY()                                                              \
    do {                                                                               \
        const std::string& why = windowtest::PrivateDisplay::instance().unavailable(); \
        if (!why.empty()) {                                                            \
            if (access(windowtest::kXvfb, X_OK) != 0)                                  \
                GTEST_SKIP() << why;                                                   \
            FAIL() << why;                                                             \
        }                                                                              \
    } while (0)

// Runs the main loop until the condition holds; false at the limit.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        compat::RunLoopFor(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs what is pending on the main loop (queued view calls, redraws).
inline void Settle()
{
    for (int round = 0; round < 3; ++round) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        gdk_display_sync(gdk_display_get_default());
    }
}

// Draws the window, with the open question over its middle, into
// <results>/<name>.png. Answers the file's path ("" when it could not be written).
inline std::string Screenshot(const GtkWindowView& view, const std::string& name)
{
    Settle();
    std::filesystem::create_directories(SCREENSHOT_DIR);
    GtkWidget* window = view.window();
    const int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
    int fullWidth = width, fullHeight = height;
    GtkWidget* question = view.questionDialog();
    int qWidth = 0, qHeight = 0;
    if (question) {
        qWidth = gtk_widget_get_allocated_width(question);
        qHeight = gtk_widget_get_allocated_height(question);
        fullWidth = std::max(fullWidth, qWidth);
        fullHeight = std::max(fullHeight, qHeight);
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, fullWidth, fullHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_save(cr);
    cairo_translate(cr, (fullWidth - width) / 2.0, (fullHeight - height) / 2.0);
    gtk_widget_draw(window, cr);
    cairo_restore(cr);
    if (question) {
        // The question's frame, so it stands out from the window.
        cairo_translate(cr, (fullWidth - qWidth) / 2.0, (fullHeight - qHeight) / 2.0);
        gtk_widget_draw(question, cr);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        cairo_set_line_width(cr, 2);
        cairo_rectangle(cr, 1, 1, qWidth - 2, qHeight - 2);
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    const std::string path = std::string(SCREENSHOT_DIR) + "/" + name + ".png";
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok ? path : std::string();
}

// Copies the staged bundle's resources (icons, dictionaries) into a test's media.
inline void CopyStagedResources(const boottest::Media& media)
{
    const std::filesystem::path from = std::string(STAGED_MEDIA) + "/Bootstrapper.app/Contents/Resources";
    const std::filesystem::path to = media.bundle + "/Contents/Resources";
    for (const char* name : {"Error.png", "Warning.png", "Dictionary"})
        std::filesystem::copy(
            from / name, to / name,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace windowtest
