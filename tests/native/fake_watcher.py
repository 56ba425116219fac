#!/usr/bin/python3
"""A minimal StatusNotifierWatcher and host for tests: owns org.kde.StatusNotifierWatcher on the
session bus, accepts the first item that registers, writes its menu labels to OUT as JSON and
clicks the item labelled CLICK through com.canonical.dbusmenu.

usage: fake_watcher.py OUT CLICK
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

OUT, CLICK = sys.argv[1], sys.argv[2]
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

loop = GLib.MainLoop()
items = []


def write(result):
    with open(OUT + ".tmp", "w") as f:
        json.dump(result, f)
    import os
    os.replace(OUT + ".tmp", OUT)


def inspect(bus, sender, path):
    props = bus.call_sync(sender, path, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), None,
                          Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    menu_path = props["Menu"]
    layout = bus.call_sync(sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE,
                           5000, None).unpack()[1]
    labels, target = [], None
    for child in layout[2]:
        cid, cprops, _ = child
        label = cprops.get("label", "").replace("_", "")
        labels.append(label)
        if label == CLICK:
            target = cid
    write({"id": props.get("Id"), "status": props.get("Status"), "labels": labels})
    if target is not None:
        bus.call_sync(sender, menu_path, "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (target, "clicked", GLib.Variant("i", 0), 0)), None,
                      Gio.DBusCallFlags.NONE, 5000, None)


def on_call(bus, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        item_path = service if service.startswith("/") else "/StatusNotifierItem"
        item_sender = sender if service.startswith("/") else service
        items.append(item_sender + item_path)
        invocation.return_value(None)
        bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                        "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))
        GLib.idle_add(lambda: inspect(bus, item_sender, item_path) and False)
    else:
        invocation.return_value(None)


def on_get(bus, sender, path, iface, prop):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[prop]


def on_bus(bus, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)


def on_name(bus, name):
    write({"ready": True})


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *a: loop.quit())
GLib.timeout_add_seconds(60, loop.quit)
loop.run()
