#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/starter_app.h"
#include "platform/ui/afx.h"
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
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "files:\n"
    "  ~/Documents/Harrowick/Velmora/VLMStarter.ini   the wizard's settings (the\n"
    "        documents folder as XDG names it; the temporary folder when it cannot\n"
    "        be made)\n"
    "  ~/.config/Harrowick/Velmora.conf   [Starter] url=... replaces the built-in\n"
    "        address of the file list\n"
    "\n"
    "environment:\n"
    "  DISPLAY, WAYLAND_DISPLAY   the display to show the wizard on (one is needed)\n"
    "  QT_QPA_PLATFORM            the toolkit's platform (xcb, wayland, offscreen)\n"
    "\n"
    "example:\n"
    "  vlmstarter               start the wizard on the current display\n"
    "  vlm-build-image --help   how to build an image without a display\n";

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// A Wayland client connects to $WAYLAND_DISPLAY (or a socket it was passed),
// else to wayland-0 in the runtime folder.
bool HaveWayland() {
    if (IsSet("WAYLAND_DISPLAY") || IsSet("WAYLAND_SOCKET")) {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return runtime && *runtime && stat((std::string(runtime) + "/wayland-0").c_str(), &st) == 0 &&
           S_ISSOCK(st.st_mode);
}

// Whether the toolkit will find somewhere to show the window, decided before it
// starts: it aborts the process when it finds none. Platforms that need no
// display server (offscreen, the frame buffer, VNC...) always pass; unknown
// names are left for the toolkit to judge.
bool HaveDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) {
        // The toolkit's own choice: X11, or Wayland first in a Wayland session.
        const char* session = std::getenv("XDG_SESSION_TYPE");
        const bool waylandSession = session && std::string_view(session) == "wayland";
        return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || (waylandSession && HaveWayland());
    }
    // A list of platforms to try in order, each with options after a colon.
    std::string_view list = platform;
    while (!list.empty()) {
        const std::size_t end = list.find(';');
        std::string_view name = list.substr(0, end);
        name = name.substr(0, name.find(':'));
        if (name == "xcb") {
            if (IsSet("DISPLAY")) {
                return true;
            }
        } else if (name.starts_with("wayland")) {
            if (HaveWayland()) {
                return true;
            }
        } else if (!name.empty()) {
            return true;
        }
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string_view arg = argv[1];
        if (argc == 2 && arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argc == 2 && arg == "--version") {
            std::printf("vlmstarter %s\n", VLM_VERSION);
            return 0;
        }
        std::fprintf(stderr, "vlmstarter: unexpected argument: %s\n%s", argv[1], kUsage);
        return 2;
    }
    if (!HaveDisplay()) {
        std::fputs(
            "vlmstarter: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
            "vlm-build-image builds an image without one\n",
            stderr);
        return 1;
    }
    vlm::res::Register();
    theApp();  // the one application object, before the platform looks for it
    return AfxWinMain(argc, argv);
}
