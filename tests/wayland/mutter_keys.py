"""Taps keys through Mutter's own RemoteDesktop API, which asks no consent: how the tests answer
GNOME's remote-desktop dialog (Space turns on "Allow remote interaction", three Tabs reach
Share, Return presses it; Escape cancels it):
    python3 mutter_keys.py KEY...
KEY is one of the names below, or names joined by "+" (Alt_L+Tab), held down in that order and
let go in the reverse one. Exits 0 once every key was tapped."""
import sys

from gi.repository import Gio, GLib

MUTTER = "org.gnome.Mutter.RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"
KEYSYMS = {"Shift_L": 0xFFE1, "Alt_L": 0xFFE9, "space": 0x20, "Tab": 0xFF09, "Return": 0xFF0D,
           "Escape": 0xFF1B, "q": 0x71}


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    (path,) = bus.call_sync(MUTTER, "/org/gnome/Mutter/RemoteDesktop", MUTTER, "CreateSession",
                            None, GLib.VariantType("(o)"), Gio.DBusCallFlags.NONE, -1,
                            None).unpack()

    def session(method, args=None):
        bus.call_sync(MUTTER, path, SESSION, method, args, None, Gio.DBusCallFlags.NONE, -1, None)

    session("Start")
    # The first key event of a new session is dropped.
    keys = ["Shift_L"] + sys.argv[1:]
    for key in keys:
        syms = [KEYSYMS.get(name) for name in key.split("+")]
        if None in syms:
            sys.exit(f"no keysym in {key}")
        for sym, pressed in [(s, True) for s in syms] + [(s, False) for s in reversed(syms)]:
            session("NotifyKeyboardKeysym", GLib.Variant("(ub)", (sym, pressed)))
            GLib.usleep(30000)
        GLib.usleep(400000)
    session("Stop")


if __name__ == "__main__":
    main()
