"""Presses keys through the RemoteDesktop portal, as a second client beside the one under test:
    python3 portal_keys.py CODE:STATE|until:FILE...
CODE is a Linux input event code, STATE 1 (down) or 0 (up); until:FILE waits (60 s at most) for
FILE to exist before the events after it, so that keys can be held. Exits 0 once every event was
sent."""
import os
import sys

from gi.repository import Gio, GLib

PORTAL = ("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
IFACE = "org.freedesktop.portal.RemoteDesktop"


def request(bus, loop, method, args, token):
    sender = bus.get_unique_name()[1:].replace(".", "_")
    path = f"/org/freedesktop/portal/desktop/request/{sender}/{token}"
    answer = {}

    def on_response(_bus, _sender, _path, _iface, _signal, params):
        answer["code"], answer["results"] = params.unpack()
        loop.quit()

    sub = bus.signal_subscribe(PORTAL[0], "org.freedesktop.portal.Request", "Response", path,
                               None, Gio.DBusSignalFlags.NONE, on_response)
    bus.call_sync(PORTAL[0], PORTAL[1], IFACE, method, args, None, Gio.DBusCallFlags.NONE, -1,
                  None)
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    bus.signal_unsubscribe(sub)
    if answer.get("code") != 0:
        sys.exit(f"{method}: {answer}")
    return answer["results"]


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()
    tok = lambda name: {"handle_token": GLib.Variant("s", name)}
    created = request(bus, loop, "CreateSession", GLib.Variant(
        "(a{sv})", ({**tok("keys1"), "session_handle_token": GLib.Variant("s", "keys")},)),
        "keys1")
    session = created["session_handle"]
    request(bus, loop, "SelectDevices", GLib.Variant(
        "(oa{sv})", (session, {**tok("keys2"), "types": GLib.Variant("u", 1)})), "keys2")
    request(bus, loop, "Start", GLib.Variant("(osa{sv})", (session, "", tok("keys3"))), "keys3")
    events = [(42, 1), (42, 0)]  # the first event of a session is dropped
    events += [tuple(arg.split(":", 1)) for arg in sys.argv[1:]]
    for code, state in events:
        if code == "until":
            waited = 0
            while not os.path.exists(state) and waited < 3000:
                GLib.usleep(20000)
                waited += 1
            continue
        code, state = int(code), int(state)
        bus.call_sync(PORTAL[0], PORTAL[1], IFACE, "NotifyKeyboardKeycode",
                      GLib.Variant("(oa{sv}iu)", (session, {}, code, state)), None,
                      Gio.DBusCallFlags.NONE, -1, None)
        GLib.usleep(20000)


if __name__ == "__main__":
    main()
