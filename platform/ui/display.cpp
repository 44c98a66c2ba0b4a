#include "platform/ui/display.h"

#include <sys/stat.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vlm::ui {
namespace {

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

}  // namespace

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

void SetDesktopFileName(const char* name) {
    QGuiApplication::setDesktopFileName(QString::fromUtf8(name));
}

}  // namespace vlm::ui
