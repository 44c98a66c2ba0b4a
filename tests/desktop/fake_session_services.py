#!/usr/bin/env python3
"""Stand-ins for the desktop portal's Inhibit interface, the GNOME session
manager and a Secret Service that never answers (a keyring whose unlock prompt
nobody answers), on a private session bus. Every call is appended to a log
file and to stdout as one line; "ready" on stdout once the names are taken.

The portal answers as the real one does: Inhibit returns the Request's path,
made of the caller's name and its handle_token, and the answer comes later as
the Request's Response signal.

usage: fake_session_services.py LOG MODE
  portal           the portal alone; it grants (Response 0)
  portal-refusing  the portal refuses as its gtk back-end does (Response 2,
                   the Request gone) and the session manager grants
  portal-late      the portal grants only once the session manager is asked
                   (a portal that answers late), and the session manager grants
  gnome            the session manager alone
  silent-secrets   a Secret Service that takes every call and never replies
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
REQUEST = "org.freedesktop.portal.Request"


def record(line):
    with open(sys.argv[1], "a", encoding="utf-8") as log:
        log.write(line + "\n")
    print(line, flush=True)  # for a test that waits for it


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method(REQUEST)
    def Close(self):
        record("portal-release " + self.path)
        self.remove_from_connection()

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    def answer(self, code):
        record("portal-response %d %s" % (code, self.path))
        self.Response(dbus.UInt32(code), dbus.Dictionary({}, signature="sv"))
        if code != 0:
            self.remove_from_connection()  # as the real one: nothing left to close
        return False


class Portal(dbus.service.Object):
    def __init__(self, bus, mode):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.mode = mode
        self.count = 0
        self.late = []

    @dbus.service.method("org.freedesktop.portal.Inhibit", in_signature="sua{sv}",
                         out_signature="o", sender_keyword="sender")
    def Inhibit(self, window, flags, options, sender):
        self.count += 1
        token = options.get("handle_token", "t%d" % self.count)
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path)
        record("portal-inhibit flags=%d reason=%s handle=%s"
               % (flags, options.get("reason", ""), path))
        if self.mode == "portal-late":
            self.late.append(request)
        else:
            GLib.idle_add(request.answer, 0 if self.mode == "portal" else 2)
        return dbus.ObjectPath(path)

    def answer_late(self):
        for request in self.late:
            GLib.idle_add(request.answer, 0)
        self.late = []


class SessionManager(dbus.service.Object):
    def __init__(self, bus, portal):
        super().__init__(bus, "/org/gnome/SessionManager")
        self.count = 0
        self.portal = portal

    @dbus.service.method(GNOME, in_signature="susu", out_signature="u")
    def Inhibit(self, app_id, toplevel_xid, reason, flags):
        self.count += 1
        record("gnome-inhibit flags=%d app=%s reason=%s cookie=%d"
               % (flags, app_id, reason, self.count))
        if self.portal is not None:
            self.portal.answer_late()
        return dbus.UInt32(self.count)

    @dbus.service.method(GNOME, in_signature="u")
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
    mode = sys.argv[2]
    keep = []
    portal = None
    if mode.startswith("portal"):
        keep.append(dbus.service.BusName(PORTAL, bus))
        portal = Portal(bus, mode)
        keep.append(portal)
    if mode in ("gnome", "portal-refusing", "portal-late"):
        keep.append(dbus.service.BusName(GNOME, bus))
        keep.append(SessionManager(bus, portal))
    if mode == "silent-secrets":
        keep.append(dbus.service.BusName(SECRETS, bus))
        bus.add_message_filter(record_and_keep_silent)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
