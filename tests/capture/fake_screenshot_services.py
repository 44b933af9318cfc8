#!/usr/bin/python3
"""Stand-ins for GNOME Shell's screenshot interface and the desktop screenshot portal on the
test's session bus. Each writes a PNG of one colour; the portal answers through a Request
object's Response signal as the real one does. Usage: fake_screenshot_services.py DIR"""
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

OUT_DIR = sys.argv[1]

SHELL_XML = """<node><interface name="org.gnome.Shell.Screenshot">
<method name="Screenshot"><arg type="b" direction="in"/><arg type="b" direction="in"/>
<arg type="s" direction="in"/><arg type="b" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>"""
PORTAL_XML = """<node><interface name="org.freedesktop.portal.Screenshot">
<method name="Screenshot"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
<arg type="o" direction="out"/></method></interface></node>"""


def write_png(path, width, height, rgb):
    pix = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, width, height)
    pix.fill((rgb[0] << 24) | (rgb[1] << 16) | (rgb[2] << 8) | 0xFF)
    pix.savev(path, "png", [], [])


def on_shell(conn, sender, path, iface, method, params, invocation):
    _cursor, _flash, filename = params.unpack()
    write_png(filename, 1000, 500, (0, 160, 80))
    invocation.return_value(GLib.Variant("(bs)", (True, filename)))


def on_portal(conn, sender, path, iface, method, params, invocation):
    _parent, options = params.unpack()
    token = options["handle_token"]
    handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
    invocation.return_value(GLib.Variant("(o)", (handle,)))
    filename = OUT_DIR + "/Screenshot.png"
    write_png(filename, 700, 300, (250, 200, 0))

    def respond():
        results = {"uri": GLib.Variant("s", "file://" + filename)}
        conn.emit_signal(None, handle, "org.freedesktop.portal.Request", "Response",
                         GLib.Variant("(ua{sv})", (0, results)))
        return False

    GLib.timeout_add(50, respond)


def on_bus(conn, _name):
    conn.register_object("/org/gnome/Shell/Screenshot", Gio.DBusNodeInfo.new_for_xml(SHELL_XML).interfaces[0],
                         on_shell, None, None)
    conn.register_object("/org/freedesktop/portal/desktop", Gio.DBusNodeInfo.new_for_xml(PORTAL_XML).interfaces[0],
                         on_portal, None, None)


def on_name(_conn, name):
    if name == "org.freedesktop.portal.Desktop":
        print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.gnome.Shell.Screenshot", 0, on_bus, None, None)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", 0, None, on_name, None)
GLib.MainLoop().run()
