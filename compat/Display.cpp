#include "compat/Display.h"

#include <X11/Xlib.h>
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace compat {
namespace {

std::string FirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (in)
        std::getline(in, line);
    return line;
}

// "1920x1080" (a DRM mode) or "1920,1080" (a frame buffer's virtual size).
bool ParseSize(const std::string& text, unsigned& width, unsigned& height)
{
    unsigned w = 0, h = 0;
    char separator = 0;
    if (std::sscanf(text.c_str(), "%u%c%u", &w, &separator, &h) != 3)
        return false;
    if ((separator != 'x' && separator != ',') || w == 0 || h == 0)
        return false;
    width = w;
    height = h;
    return true;
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool MainDisplaySize(unsigned& width, unsigned& height)
{
    // The X server of the session (DISPLAY, read by Xlib) knows the screen the
    // user sees; without one, the kernel's view of the connected outputs.
    if (Display* display = XOpenDisplay(nullptr)) {
        const int screen = DefaultScreen(display);
        const int w = DisplayWidth(display, screen), h = DisplayHeight(display, screen);
        XCloseDisplay(display);
        if (w > 0 && h > 0) {
            width = static_cast<unsigned>(w);
            height = static_cast<unsigned>(h);
            return true;
        }
    }
    const std::string drm = "/sys/class/drm/";
    for (const std::string& name : Entries(drm)) {
        // Connectors are named card<N>-<connector>.
        if (name.find('-') == std::string::npos)
            continue;
        if (FirstLine(drm + name + "/status") != "connected")
            continue;
        if (ParseSize(FirstLine(drm + name + "/modes"), width, height))
            return true;
    }
    return ParseSize(FirstLine("/sys/class/graphics/fb0/virtual_size"), width, height);
}

}  // namespace compat
