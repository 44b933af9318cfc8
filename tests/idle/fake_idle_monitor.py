#!/usr/bin/python3
"""A stand-in for GNOME's idle monitor on the test's session bus: GetIdletime answers the
milliseconds given. Usage: fake_idle_monitor.py MILLISECONDS"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

IDLE_MS = int(sys.argv[1])
XML = """<node><interface name="org.gnome.Mutter.IdleMonitor">
<method name="GetIdletime"><arg type="t" direction="out"/></method></interface></node>"""


def on_call(conn, sender, path, iface, method, params, invocation):
    invocation.return_value(GLib.Variant("(t)", (IDLE_MS,)))


def on_bus(conn, _name):
    conn.register_object("/org/gnome/Mutter/IdleMonitor/Core", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0],
                         on_call, None, None)


def on_name(_conn, _name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.gnome.Mutter.IdleMonitor", 0, on_bus, on_name, None)
GLib.MainLoop().run()
