// Whether the toolkit has a display to show windows on, and how the desktop
// knows the program. Both are decided before the toolkit starts.
#pragma once

#include <string>

namespace vlm::ui {

// Whether the toolkit will find somewhere to show a window. It aborts the
// process when it finds none, so this is asked before it starts: the X display
// must take a connection (xcb_connect), the Wayland socket must take a connect.
// Platforms that need no display server (offscreen, the frame buffer, VNC...)
// always pass; unknown names are left for the toolkit to judge. False with
// the reason in `why`.
bool HaveDisplay(std::string& why);

// The desktop entry's name without ".desktop" (the Wayland app id).
void SetDesktopFileName(const char* name);

}  // namespace vlm::ui
