/*
 * Handles the command line, then starts the wizard. Help and version requests are answered before
 * the display is probed, so they also work on a machine without one. With no arguments the order
 * is display check, desktop name, resources, application object, and then control passes to
 * AfxWinMain, whose result is the exit status. Before that point the status is 0 for help or
 * version, 1 for no display and 2 for a wrong argument.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/starter_app.h"
#include "platform/ui/afx.h"
#include "platform/ui/display.h"
#include "res/res.h"

namespace {

constexpr const char* kUsage =
    "usage: vlmstarter [--help | --version]\n"
    "\n"
    "The Velmora download starter: a wizard that builds the game's installer image\n"
    "in a folder of your choice, fetching only the pieces that are not on disk yet,\n"
    "and can start the installer at the end. It takes no other arguments; every\n"
    "choice is made in the wizard and kept for the next start.\n"
    "\n"
    "options:\n"
    "  --help, -h  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "files:\n"
    "  ~/Documents/Harrowick/Velmora/VLMStarter.ini   the wizard's settings (the\n"
    "        documents folder as XDG names it; the temporary folder when it cannot\n"
    "        be made)\n"
    "  $XDG_CONFIG_HOME/Harrowick/Velmora.conf   (~/.config/... when XDG_CONFIG_HOME\n"
    "        is not set) [Starter] url=... replaces the built-in address of the\n"
    "        file list\n"
    "\n"
    "environment:\n"
    "  DISPLAY, WAYLAND_DISPLAY   the display to show the wizard on (one is needed)\n"
    "  QT_QPA_PLATFORM            the toolkit's platform (xcb, wayland, offscreen)\n"
    "\n"
    "example:\n"
    "  vlmstarter               start the wizard on the current display\n"
    "  vlm-build-image --help   how to build an image without a display\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string_view arg = argv[1];
        // Each option counts only when it stands alone; "--help extra" falls through to the error
        // below.
        if (argc == 2 && (arg == "--help" || arg == "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argc == 2 && arg == "--version") {
            std::printf("vlmstarter %s\n", VLM_VERSION);
            return 0;
        }
        // The first argument that is none of the two, or the one after them.
        const bool known = arg == "--help" || arg == "-h" || arg == "--version";
        // Names the argument at fault: "--help extra" reports "extra" (index 2), while "extra
        // --help" reports "extra" (index 1). A lone known option has already returned.
        std::fprintf(stderr,
                     "vlmstarter: unexpected argument: %s\n(vlmstarter --help tells more)\n",
                     argv[known && argc > 2 ? 2 : 1]);
        return 2;
    }
    std::string why;
    if (!vlm::ui::HaveDisplay(why)) {
        std::fprintf(stderr,
                     "vlmstarter: no display (%s); vlm-build-image builds an image without one\n",
                     why.c_str());
        return 1;
    }
    // The desktop entry's name: Wayland compositors find its icon and name by it.
    vlm::ui::SetDesktopFileName("com.harrowick.VelmoraStarter");
    // Resources are registered before the application starts, because start-up loads its title and
    // messages from them by number.
    vlm::res::Register();
    theApp();  // the one application object, before the platform looks for it
    return AfxWinMain(argc, argv);
}
