// The real agent on a real X11 desktop from Debian: openbox with a tint2 panel whose system
// tray is XEmbed only (no status-notifier host on the bus), on a small 1280x600 screen.
#include <fcntl.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "harness.hpp"
#include "seeded_store.hpp"
// After the test headers: Xlib's macros clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace qv::e2e {
namespace {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A program of the desktop, ended with the test.
class Program {
public:
    explicit Program(const std::string& path, std::vector<std::string> args = {})
        : pid_(Agent::spawn_program(path, std::move(args))) {}
    ~Program() {
        ::kill(pid_, SIGTERM);
        if (!Agent::wait_exit(pid_, 3s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

private:
    pid_t pid_;
};

// What the X server knows, over a connection of its own.
class X {
public:
    X() : d_(XOpenDisplay(nullptr)) {
        if (!d_) throw std::runtime_error("no X display");
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~X() { XCloseDisplay(d_); }
    X(const X&) = delete;
    X& operator=(const X&) = delete;
    Display* display() const { return d_; }

    std::optional<long> cardinal(Window w, const char* name) const {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<long> out;
        if (XGetWindowProperty(d_, w, XInternAtom(d_, name, False), 0, 4, False, XA_CARDINAL, &type, &format, &n,
                               &after, &data) == Success &&
            data && n >= 1 && format == 32) {
            out = reinterpret_cast<long*>(data)[0];
        }
        if (data) XFree(data);
        return out;
    }
    // The work area openbox publishes from the panel's strut.
    std::optional<Rect> work_area() const {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<Rect> out;
        if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_WORKAREA", False), 0, 4, False,
                               XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
            data && n >= 4) {
            auto* v = reinterpret_cast<long*>(data);
            out = Rect{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
        }
        if (data) XFree(data);
        return out;
    }
    Rect rect(Window w) const {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, w, &a);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }
    // The colour shown at a point of the screen, as 0xRRGGBB.
    unsigned long pixel(int x, int y) const {
        XImage* img = XGetImage(d_, DefaultRootWindow(d_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0;
        const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
        XDestroyImage(img);
        return p;
    }
    bool viewable(Window w) const {
        XWindowAttributes a{};
        return XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
    }
    // The agent's status icon: a small window of its process embedded in the panel's tray.
    std::optional<Rect> icon_of(pid_t pid) const {
        std::optional<Rect> out;
        walk(DefaultRootWindow(d_), 0, [&](Window w, int depth) {
            if (out || depth < 2 || cardinal(w, "_NET_WM_PID") != pid || !viewable(w)) return;
            const Rect r = rect(w);
            if (r.width > 0 && r.width < 100) out = r;
        });
        return out;
    }
    std::optional<Rect> wait_icon(pid_t pid, std::chrono::milliseconds timeout) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (auto r = icon_of(pid)) return r;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

private:
    template <typename F>
    void walk(Window w, int depth, const F& f) const {
        f(w, depth);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d_, w, &root, &parent, &children, &n)) return;
        for (unsigned i = 0; i < n; ++i) walk(children[i], depth + 1, f);
        if (children) XFree(children);
    }
    Display* d_;
};

// Every top-level window that comes on screen (mapped, and not shaped to nothing), with the
// size it had at that moment, in the order the X server reported them; and each later size
// change while it shows.
class MapRecorder {
public:
    struct Seen {
        Window window;
        bool map;  // else a size change
        int width, height;
    };
    MapRecorder() {
        Display* d = x_.display();
        int error = 0;
        if (!XShapeQueryExtension(d, &shape_event_, &error)) throw std::runtime_error("no SHAPE extension");
        XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
        // The windows already there, as they are now: nothing of the agent's changes before the
        // test acts. From here on only events, which carry the state of their moment; a query
        // made while reading an event would answer for a later moment.
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                XShapeSelectInput(d, children[i], ShapeNotifyMask);
                XWindowAttributes a;
                if (!XGetWindowAttributes(d, children[i], &a)) continue;
                auto& st = windows_[children[i]];
                st = State{a.width, a.height, a.map_state != IsUnmapped, shaped_to_nothing(children[i])};
                st.shows = st.mapped && !st.empty;
            }
            if (children) XFree(children);
        }
        XSync(d, False);
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    struct State {
        int width = 0, height = 0;
        bool mapped = false, empty = false, shows = false;
    };
    bool shaped_to_nothing(Window w) {
        Bool bounding = False, clip = False;
        int bx = 0, by = 0, cx = 0, cy = 0;
        unsigned bw = 0, bh = 0, cw = 0, ch = 0;
        XShapeQueryExtents(x_.display(), w, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
        return bounding && (bw == 0 || bh == 0);
    }
    void update(Window w, State& st) {
        const bool shows = st.mapped && !st.empty;
        if (shows && !st.shows) seen_.push_back({w, true, st.width, st.height});
        st.shows = shows;
    }
    void run(const std::stop_token& stop) {
        Display* d = x_.display();
        auto& windows = windows_;
        while (!stop.stop_requested()) {
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                std::lock_guard lock(mutex_);
                if (ev.type == CreateNotify) {
                    auto& st = windows[ev.xcreatewindow.window];
                    // A shape set before the selection took hold sends nothing: read it now. The
                    // popover's unseen map follows its shape at once; unshaping it waits for
                    // its page, far longer than this read.
                    XShapeSelectInput(d, ev.xcreatewindow.window, ShapeNotifyMask);
                    st = State{ev.xcreatewindow.width, ev.xcreatewindow.height, false,
                               shaped_to_nothing(ev.xcreatewindow.window)};
                } else if (ev.type == ConfigureNotify) {
                    auto& st = windows[ev.xconfigure.window];
                    if (st.width != ev.xconfigure.width || st.height != ev.xconfigure.height) {
                        st.width = ev.xconfigure.width;
                        st.height = ev.xconfigure.height;
                        if (st.shows) seen_.push_back({ev.xconfigure.window, false, st.width, st.height});
                    }
                } else if (ev.type == MapNotify) {
                    auto& st = windows[ev.xmap.window];
                    st.mapped = true;
                    update(ev.xmap.window, st);
                } else if (ev.type == UnmapNotify) {
                    auto& st = windows[ev.xunmap.window];
                    st.mapped = st.shows = false;
                } else if (ev.type == shape_event_ + ShapeNotify) {
                    const auto& sn = reinterpret_cast<const XShapeEvent&>(ev);
                    if (sn.kind != ShapeBounding) continue;
                    auto& st = windows[sn.window];
                    st.empty = sn.shaped && (sn.width == 0 || sn.height == 0);
                    update(sn.window, st);
                }
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    X x_;
    int shape_event_ = 0;
    std::map<Window, State> windows_;  // the recorder thread's, once it runs
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::jthread thread_;
};

// The agent's stderr goes to a file while it is alive.
class StderrCapture {
public:
    StderrCapture() : path_(make_temp_dir("qv-e2e-stderr") / "stderr") {
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Back to the test's own stderr; what the children wrote stays readable.
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    ~StderrCapture() {
        restore();
        std::error_code ec;
        std::filesystem::remove_all(path_.parent_path(), ec);
    }
    std::string text() const { return run_text("cat '" + path_.string() + "'"); }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

bool teal(unsigned long p) {
    const int r = int(p >> 16) & 0xFF, g = int(p >> 8) & 0xFF, b = int(p) & 0xFF;
    return std::abs(r - 0x0E) < 40 && std::abs(g - 0x7C) < 40 && std::abs(b - 0x7B) < 40;
}

void click(int x, int y, int times = 1) {
    const std::string cmd = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " +
                            std::to_string(times) + " --delay 90 1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

bool wait_visible_is(Agent& agent, bool want, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (agent.window("main").value("visible", !want) == want) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        wm_ = std::make_unique<Program>("/usr/bin/openbox", std::vector<std::string>{"--sm-disable"});
    }
    void TearDown() override { wm_.reset(); }

    std::unique_ptr<Program> panel() {
        return std::make_unique<Program>("/usr/bin/tint2", std::vector<std::string>{"-c", "/etc/xdg/tint2/tint2rc"});
    }

    std::unique_ptr<Program> wm_;
};

// At login the agent often starts before the panel: its icon docks once the tray comes, and
// a click on it opens the popover.
TEST_F(Desktop, ATrayStartedAfterTheAgentGetsTheIcon) {
    X x;
    Home home;
    seed_enrollment(home);
    StderrCapture log;
    Agent agent(home);
    log.restore();
    agent.connect();
    std::this_thread::sleep_for(5s);
    EXPECT_FALSE(x.icon_of(agent.pid()));
    const auto started = std::chrono::steady_clock::now();
    auto tint2 = panel();
    const auto icon = x.wait_icon(agent.pid(), 10s);
    ASSERT_TRUE(icon) << "the icon did not dock in a tray started after the agent";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_FALSE(agent.window("main").value("visible", true));
    click(icon->x + icon->width / 2, icon->y + icon->height / 2);
    EXPECT_TRUE(wait_visible_is(agent, true)) << "a click on the icon did not open the popover";
    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(15s), 0);
    EXPECT_EQ(log.text().find("CRITICAL"), std::string::npos) << log.text();
}

// At scale 2 the panel's slot is smaller than the bitmap chosen for the scale: the icon is
// drawn to the slot, its rounded corners inside it, rather than cut at its edges.
TEST_F(Desktop, AtScale2TheIconFitsItsSlot) {
    X x;
    auto tint2 = panel();
    Home home;
    seed_enrollment(home);
    setenv("GDK_SCALE", "2", 1);
    Agent agent(home);
    unsetenv("GDK_SCALE");
    agent.connect();
    const auto icon = x.wait_icon(agent.pid(), 10s);
    ASSERT_TRUE(icon);
    bool fits = false;
    for (int i = 0; i < 40 && !fits; ++i) {
        std::this_thread::sleep_for(100ms);
        fits = !teal(x.pixel(icon->x + 1, icon->y + 1)) && !teal(x.pixel(icon->x + icon->width - 2, icon->y + 1)) &&
               teal(x.pixel(icon->x + 3, icon->y + icon->height / 2));
    }
    EXPECT_TRUE(fits) << icon->width << "x" << icon->height << " corner " << std::hex
                      << x.pixel(icon->x + 1, icon->y + 1) << " edge "
                      << x.pixel(icon->x + 3, icon->y + icon->height / 2);
    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(15s), 0);
}

// A double click is one toggle: it opens the popover, and another one closes it.
TEST_F(Desktop, ADoubleClickOnTheIconTogglesOnce) {
    X x;
    auto tint2 = panel();
    Home home;
    seed_enrollment(home);
    Agent agent(home);
    agent.connect();
    const auto icon = x.wait_icon(agent.pid(), 10s);
    ASSERT_TRUE(icon);
    const int cx = icon->x + icon->width / 2, cy = icon->y + icon->height / 2;
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open);
        click(cx, cy, 2);
        EXPECT_TRUE(wait_visible_is(agent, open));
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(agent.window("main").value("visible", !open), open);
    }
    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(15s), 0);
}

#ifndef QV_E2E_PLACEHOLDER_UI
// The popover's X window as the recorder saw it: the first mapped window 340 pixels wide.
std::optional<Window> popover_window(const std::vector<MapRecorder::Seen>& seen) {
    for (const auto& s : seen) {
        if (s.map && s.width == 340) return s.window;
    }
    return std::nullopt;
}

// The first show after the hidden page was given back: the window maps at the height it
// keeps, with no frame at a height measured in the hidden page.
TEST_F(Desktop, AfterTheGiveBackThePopoverMapsAtItsSettledHeight) {
    X x;
    auto tint2 = panel();
    Home home;
    seed_enrollment(home);
    setenv("QV_TEST_POPOVER_SUSPEND_MS", "300", 1);
    Agent agent(home);
    unsetenv("QV_TEST_POPOVER_SUSPEND_MS");
    agent.connect();
    const auto icon = x.wait_icon(agent.pid(), 10s);
    ASSERT_TRUE(icon);
    const int cx = icon->x + icon->width / 2, cy = icon->y + icon->height / 2;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Hidden long enough for the page to be given back.
        std::this_thread::sleep_for(1500ms);
        MapRecorder recorder;
        click(cx, cy);
        ASSERT_TRUE(wait_visible_is(agent, true));
        ASSERT_TRUE(agent.wait_eval("main", "return !!document.querySelector('.header .headline')", true));
        std::this_thread::sleep_for(1500ms);
        const auto seen = recorder.seen();
        const auto popover = popover_window(seen);
        ASSERT_TRUE(popover) << "the popover was not seen on screen";
        int mapped = -1, settled = -1;
        std::string trace;
        for (const auto& s : seen) {
            if (s.window != *popover) continue;
            if (s.map && mapped < 0) mapped = s.height;
            settled = s.height;
            trace += fmt::format(" {} {}", s.map ? "map" : "size", s.height);
        }
        EXPECT_EQ(mapped, settled) << "the popover mapped at one height and then took another:" << trace;
        const auto page = agent.value_of(
            "main", "return Math.ceil(document.querySelector('.window').getBoundingClientRect().height)");
        EXPECT_EQ(page, settled) << trace;
        click(cx, cy);
        ASSERT_TRUE(wait_visible_is(agent, false));
    }
    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(15s), 0);
}

// On a screen shorter than the panel, the enrolled popover stays inside the work area and its
// page scrolls: the last row takes a real click. The row reads the entry again at each show.
TEST_F(Desktop, OnAShortScreenThePopoverStaysInsideAndItsLastRowWorks) {
    X x;
    auto tint2 = panel();
    Home home;
    seed_enrollment(home);
    Agent agent(home);
    agent.connect();
    const auto icon = x.wait_icon(agent.pid(), 10s);
    ASSERT_TRUE(icon);
    const auto work = x.work_area();
    ASSERT_TRUE(work);
    ASSERT_LT(work->height, 600) << "the panel's strut is not in the work area";
    click(icon->x + icon->width / 2, icon->y + icon->height / 2);
    ASSERT_TRUE(wait_visible_is(agent, true));
    ASSERT_TRUE(agent.wait_eval("main", "return !!document.querySelector('.switch')", true));
    std::this_thread::sleep_for(1s);
    const auto w = agent.window("main");
    const double top = w.value("y", -1.0), height = w.value("height", 0.0);
    EXPECT_GE(top, work->y) << w.dump();
    EXPECT_LE(top + height, work->y + work->height) << w.dump();
    // Taller than the window: the page scrolls inside it.
    EXPECT_EQ(
        agent.value_of("main", "const m = document.querySelector('.window'); return m.scrollHeight > m.clientHeight"),
        true);

    const auto at =
        agent.value_of("main",
                       "const s = document.querySelector('.switch'); s.scrollIntoView({block: 'center'}); "
                       "const r = s.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]");
    ASSERT_TRUE(at.is_array()) << at.dump();
    const auto entry = home.root / ".config/autostart/Quenlor Varez.desktop";
    ASSERT_FALSE(std::filesystem::exists(entry));
    click(int(w.value("x", 0.0) + at[0].get<double>()), int(top + at[1].get<double>()));
    EXPECT_TRUE(
        agent.wait_eval("main", "return document.querySelector('.switch').getAttribute('aria-checked')", "true"));
    EXPECT_TRUE(std::filesystem::exists(entry)) << "the click did not reach the switch";

    // Turned off behind the agent's back: the next show reads it again.
    std::filesystem::remove(entry);
    agent.request({{"op", "hide_popover"}});
    ASSERT_TRUE(wait_visible_is(agent, false));
    ASSERT_TRUE(agent.wait_eval("main", "return document.visibilityState", "hidden", 5s));
    agent.request({{"op", "show_popover"}});
    ASSERT_TRUE(wait_visible_is(agent, true));
    EXPECT_TRUE(
        agent.wait_eval("main", "return document.querySelector('.switch').getAttribute('aria-checked')", "false", 5s));
    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(15s), 0);
}
#endif

}  // namespace
}  // namespace qv::e2e
