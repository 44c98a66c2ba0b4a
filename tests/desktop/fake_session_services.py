#!/usr/bin/env python3
"""Stand-ins for the desktop portal's Inhibit interface and the GNOME session
manager on a private session bus. Every inhibit and release is appended to a
log file as one line; "ready" on stdout once the names are taken.

usage: fake_session_services.py LOG portal|gnome
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
GNOME = "org.gnome.SessionManager"


def record(line):
    with open(sys.argv[1], "a", encoding="utf-8") as log:
        log.write(line + "\n")


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method("org.freedesktop.portal.Request")
    def Close(self):
        record("portal-release " + self.path)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.count = 0

    @dbus.service.method("org.freedesktop.portal.Inhibit", in_signature="sua{sv}",
                         out_signature="o")
    def Inhibit(self, window, flags, options):
        self.count += 1
        path = "/org/freedesktop/portal/desktop/request/1_1/t%d" % self.count
        Request(self.bus, path)
        record("portal-inhibit flags=%d reason=%s handle=%s"
               % (flags, options.get("reason", ""), path))
        return dbus.ObjectPath(path)


class SessionManager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/gnome/SessionManager")
        self.count = 0

    @dbus.service.method("org.gnome.SessionManager", in_signature="susu", out_signature="u")
    def Inhibit(self, app_id, toplevel_xid, reason, flags):
        self.count += 1
        record("gnome-inhibit flags=%d app=%s reason=%s cookie=%d"
               % (flags, app_id, reason, self.count))
        return dbus.UInt32(self.count)

    @dbus.service.method("org.gnome.SessionManager", in_signature="u")
    def Uninhibit(self, cookie):
        record("gnome-release cookie=%d" % cookie)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = []
    if sys.argv[2] == "portal":
        keep.append(dbus.service.BusName(PORTAL, bus))
        keep.append(Portal(bus))
    else:
        keep.append(dbus.service.BusName(GNOME, bus))
        keep.append(SessionManager(bus))
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
