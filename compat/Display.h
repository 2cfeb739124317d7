#pragma once
// The size of the main display.

namespace compat {

// Width and height in pixels of the main display: the default screen of the
// session's X server when one answers, else the first connected display of
// the kernel's DRM connectors, else the first frame buffer. False when the
// machine shows no display, as a headless one does.
bool MainDisplaySize(unsigned& width, unsigned& height);

}  // namespace compat
