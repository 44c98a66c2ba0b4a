// A log-off inhibitor of the desktop session, held while long work runs: the
// desktop portal's Inhibit interface, or where no portal answers the GNOME
// session manager's. The X session manager's request (commitDataRequest) is
// answered apart from this (CFrameWnd::OnQueryEndSession).
#pragma once

#include <string>

#include "platform/ui/win_types.h"

namespace vlm::ui {

// Asks the session to refuse log-off, naming window (may be 0) and reason.
// Does not wait for the answer; without a session bus nothing happens. A
// second call while one is held does nothing.
void HoldLogoutInhibitor(HWND window, const std::string& reason);
// Gives the inhibitor back (also one whose answer is still on its way).
void ReleaseLogoutInhibitor();

}  // namespace vlm::ui
