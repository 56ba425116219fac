#!/usr/bin/python3
"""A RemoteDesktop portal that ends while its consent dialog would be open, for the typer's
wait: owns org.freedesktop.portal.Desktop on the session bus, answers the requests before STAGE
as a portal does (a Response on each request object) and exits without answering STAGE's, as a
crashed portal would. Writes "ready" to READY once it owns its name.

usage: ending_portal.py STAGE READY     STAGE: CreateSession, SelectDevices or Start
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

STAGE, READY = sys.argv[1], sys.argv[2]
XML = """<node><interface name="org.freedesktop.portal.RemoteDesktop">
<method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
<method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
<arg type="o" direction="out"/></method>
<method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
</interface></node>"""

loop = GLib.MainLoop()


def request_path(sender, options):
    token = options["handle_token"]
    return "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)


def on_call(bus, sender, path, interface, method, params, invocation):
    options = params.unpack()[-1]
    request = request_path(sender, options)
    invocation.return_value(GLib.Variant("(o)", (request,)))
    if method == STAGE:
        bus.flush_sync(None)
        loop.quit()  # the dialog is up and the portal goes
        return
    results = {}
    if method == "CreateSession":
        results["session_handle"] = GLib.Variant(
            "s", "/org/freedesktop/portal/desktop/session/%s/%s"
            % (sender[1:].replace(".", "_"), options["session_handle_token"]))
    bus.emit_signal(sender, request, "org.freedesktop.portal.Request", "Response",
                    GLib.Variant("(ua{sv})", (0, results)))


def on_bus(bus, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object("/org/freedesktop/portal/desktop", node.interfaces[0], on_call)


def on_name(bus, name):
    with open(READY, "w") as f:
        f.write("ready")


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *a: loop.quit())
loop.run()
