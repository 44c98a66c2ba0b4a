// A log-off inhibitor of the desktop session, held while long work runs: the
// desktop portal's Inhibit interface (only a portal already running: starting
// one may wake the keyring), or the GNOME session manager's where the portal
// refuses, is absent or does not answer in time. The X session manager's
// request (commitDataRequest) is answered apart from this
// (CFrameWnd::OnQueryEndSession).
#pragma once

#include <string>

#include "platform/message/win_types.h"

namespace vlm::ui {

// Asks the session to refuse log-off, naming window (may be 0) and reason.
// Does not wait for the answers (they come through the event loop); without a
// session bus nothing happens. A second call while one is held does nothing.
void HoldLogoutInhibitor(HWND window, const std::string& reason);
// Gives the inhibitor back (also one whose grant is still on its way: it is
// given back when it arrives).
void ReleaseLogoutInhibitor();

// Before the toolkit starts: names the session bus for the whole process and
// what it starts, the user bus in the runtime folder where there is one, else
// none. Without an address libdbus autolaunches a bus through X11 when asked
// for one (the toolkit's accessibility bridge does), and that bus daemon
// outlives the program. An address already set stays as it is.
void PinSessionBusAddress();

}  // namespace vlm::ui
