#!/usr/bin/env python3
"""Stand-ins for the desktop portal's Inhibit interface, the GNOME session
manager and a Secret Service that never answers (a keyring whose unlock prompt
nobody answers), on a private session bus. Every call is appended to a log
file as one line; "ready" on stdout once the names are taken.

usage: fake_session_services.py LOG portal|gnome|silent-secrets
"""
import sys

import dbus
import dbus.service
from dbus.lowlevel import HANDLER_RESULT_HANDLED, HANDLER_RESULT_NOT_YET_HANDLED
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
GNOME = "org.gnome.SessionManager"
SECRETS = "org.freedesktop.secrets"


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


def record_and_keep_silent(connection, message):
    """Takes every call made to this process (the Secret Service's name, or
    the unique name that a proxy resolves it to) and never replies."""
    if message.get_type() == 1:
        record("secrets %s.%s" % (message.get_interface(), message.get_member()))
        return HANDLER_RESULT_HANDLED
    return HANDLER_RESULT_NOT_YET_HANDLED


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = []
    if sys.argv[2] == "portal":
        keep.append(dbus.service.BusName(PORTAL, bus))
        keep.append(Portal(bus))
    elif sys.argv[2] == "silent-secrets":
        keep.append(dbus.service.BusName(SECRETS, bus))
        bus.add_message_filter(record_and_keep_silent)
    else:
        keep.append(dbus.service.BusName(GNOME, bus))
        keep.append(SessionManager(bus))
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
