"""A VTE terminal for tests (the widget of GNOME Terminal, with its paste key Ctrl+Shift+V): one
GTK 3 window whose program writes every byte it gets to <output file>.
    python3 vte_terminal.py <window name> <output file>"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import Gdk, GLib, Gtk, Vte  # noqa: E402


def paste_key(terminal, event):
    mods = event.state & (Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK)
    both = Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK
    if mods == both and Gdk.keyval_to_lower(event.keyval) == Gdk.KEY_v:
        terminal.paste_clipboard()
        return True
    return False


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: vte_terminal.py <window name> <output file>")
    title, output = sys.argv[1], sys.argv[2]
    window = Gtk.Window(title=title)
    window.connect("destroy", Gtk.main_quit)
    terminal = Vte.Terminal()
    terminal.connect("child-exited", lambda *_: Gtk.main_quit())
    terminal.connect("key-press-event", paste_key)
    terminal.spawn_async(Vte.PtyFlags.DEFAULT, None,
                         ["/bin/sh", "-c", 'stty raw -echo; exec cat > "$0"', output], None,
                         GLib.SpawnFlags.DEFAULT, None, None, -1, None, None)
    window.add(terminal)
    window.show_all()
    terminal.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    main()
