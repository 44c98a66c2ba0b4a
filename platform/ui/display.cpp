#include "platform/ui/display.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace vlm::ui {
namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The X server of $DISPLAY takes a connection (libxcb reads DISPLAY and the
// authority file as the toolkit's xcb platform does).
bool CanOpenX(std::string& why) {
    if (!IsSet("DISPLAY")) {
        why = "DISPLAY is not set";
        return false;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!opened) {
        why = std::string("the X display ") + std::getenv("DISPLAY") + " cannot be opened";
    }
    return opened;
}

// A Wayland client connects to $WAYLAND_DISPLAY (a path, or a name in the
// runtime folder; wayland-0 when unset), or uses a socket it was passed.
bool CanConnectWayland(std::string& why) {
    if (IsSet("WAYLAND_SOCKET")) {
        return true;  // already connected by the parent: connecting again would take it over
    }
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const std::string name = display && *display ? display : "wayland-0";
    std::string path = name;
    if (name.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) {
            why = "XDG_RUNTIME_DIR, where the Wayland display would be, is not set";
            return false;
        }
        path = std::string(runtime) + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool fits = path.size() < sizeof address.sun_path;
    if (fits) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    }
    const bool connected =
        fd >= 0 && fits && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    if (!connected) {
        why = "the Wayland display " + path + " cannot be connected to";
    }
    return connected;
}

}  // namespace

bool HaveDisplay(std::string& why) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) {
        // The toolkit's own choice: X11, or Wayland first in a Wayland session.
        const char* session = std::getenv("XDG_SESSION_TYPE");
        const bool waylandSession = session && std::string_view(session) == "wayland";
        if ((waylandSession || IsSet("WAYLAND_DISPLAY")) && CanConnectWayland(why)) {
            return true;
        }
        if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
            why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
            return false;
        }
        return CanOpenX(why);
    }
    // A list of platforms to try in order, each with options after a colon.
    std::string_view list = platform;
    while (!list.empty()) {
        const std::size_t end = list.find(';');
        std::string_view name = list.substr(0, end);
        name = name.substr(0, name.find(':'));
        if (name == "xcb") {
            if (CanOpenX(why)) {
                return true;
            }
        } else if (name.starts_with("wayland")) {
            if (CanConnectWayland(why)) {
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
