// Reads a window's _NET_WM_STATE atoms, as a window manager would see them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <set>
#include <string>

namespace qv::desktop::test {

std::set<std::string> net_wm_state(GtkWidget* win) {
    GdkWindow* gw = gtk_widget_get_window(win);
    Display* dpy = GDK_WINDOW_XDISPLAY(gw);
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::set<std::string> out;
    if (XGetWindowProperty(dpy, GDK_WINDOW_XID(gw), XInternAtom(dpy, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &n, &after, &data) == Success &&
        data) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < n; ++i) {
            char* name = XGetAtomName(dpy, atoms[i]);
            out.insert(name);
            XFree(name);
        }
        XFree(data);
    }
    return out;
}

}  // namespace qv::desktop::test
