#pragma once
// An X11 system tray as a panel offers it: a window that owns the tray selection and embeds
// each icon that asks to dock, 8 pixels in from its own corner at 24 x 24. Include it after
// the test headers: Xlib's macros (None, Status) clash with their names.
#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace qv::test {

class XembedTray {
public:
    static constexpr int kInset = 8, kIcon = 24;

    XembedTray(int x, int y) {
        // An icon may be gone before it is embedded: as a panel does, go on.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) throw std::runtime_error("no X display");
        const Window root = DefaultRootWindow(dpy_);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = 0x303030;
        win_ = XCreateWindow(dpy_, root, x, y, 120, 40, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &attrs);
        XMapWindow(dpy_, win_);
        const Atom selection = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_S0", False);
        opcode_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
        xembed_ = XInternAtom(dpy_, "_XEMBED", False);
        XSetSelectionOwner(dpy_, selection, win_, CurrentTime);
        if (XGetSelectionOwner(dpy_, selection) != win_) throw std::runtime_error("the tray selection is taken");
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = root;
        ev.xclient.message_type = XInternAtom(dpy_, "MANAGER", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = CurrentTime;
        ev.xclient.data.l[1] = static_cast<long>(selection);
        ev.xclient.data.l[2] = static_cast<long>(win_);
        XSendEvent(dpy_, root, False, StructureNotifyMask, &ev);
        XSync(dpy_, False);
        // From here on only the thread uses the connection.
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~XembedTray() {
        thread_.request_stop();
        thread_.join();
        XCloseDisplay(dpy_);
    }
    XembedTray(const XembedTray&) = delete;
    XembedTray& operator=(const XembedTray&) = delete;

    // How many icons asked to dock so far.
    int docks() const { return docks_.load(); }
    bool wait_docked(std::chrono::milliseconds timeout, int at_least = 1) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (docks_.load() >= at_least && docked_.load() != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The docked icon's rectangle on the screen as the X server has it (the icon sizes itself),
    // read over a connection of its own.
    std::array<int, 4> icon_rect() const {
        Display* d = XOpenDisplay(nullptr);
        int x = 0, y = 0, gx = 0, gy = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        Window child = 0, root = 0;
        XTranslateCoordinates(d, docked_.load(), DefaultRootWindow(d), 0, 0, &x, &y, &child);
        XGetGeometry(d, docked_.load(), &root, &gx, &gy, &w, &h, &border, &depth);
        XCloseDisplay(d);
        return {x, y, static_cast<int>(w), static_cast<int>(h)};
    }
    // Whether the last docked icon shows in the tray now.
    bool icon_viewable() const {
        if (docked_.load() == 0) return false;
        Display* d = XOpenDisplay(nullptr);
        XWindowAttributes attrs{};
        const bool viewable = XGetWindowAttributes(d, docked_.load(), &attrs) && attrs.map_state == IsViewable;
        XCloseDisplay(d);
        return viewable;
    }

private:
    void run(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                // SYSTEM_TRAY_REQUEST_DOCK names the icon's window.
                if (ev.type == ClientMessage && ev.xclient.message_type == opcode_ && ev.xclient.data.l[1] == 0) {
                    dock(static_cast<Window>(ev.xclient.data.l[2]));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void dock(Window icon) {
        XReparentWindow(dpy_, icon, win_, kInset, kInset);
        XResizeWindow(dpy_, icon, kIcon, kIcon);
        XMapWindow(dpy_, icon);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = icon;
        ev.xclient.message_type = xembed_;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = CurrentTime;
        ev.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
        ev.xclient.data.l[3] = static_cast<long>(win_);
        ev.xclient.data.l[4] = 0;  // protocol version
        XSendEvent(dpy_, icon, False, NoEventMask, &ev);
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(dpy_, icon, &attrs) && attrs.map_state == IsViewable) docked_.store(icon);
        docks_.fetch_add(1);
    }

    Display* dpy_ = nullptr;
    Window win_ = 0;
    Atom opcode_ = 0, xembed_ = 0;
    std::atomic<Window> docked_{0};
    std::atomic<int> docks_{0};
    std::jthread thread_;
};

}  // namespace qv::test
