#include <poll.h>
#include <unistd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include <wayland-client.h>

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"
#include "idle/idle.hpp"

namespace qv {

using Steady = std::chrono::steady_clock;

struct WaylandIdleSource::Watch {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    ext_idle_notifier_v1* ext_notifier = nullptr;
    ext_idle_notification_v1* ext_notification = nullptr;
    org_kde_kwin_idle* kde_idle = nullptr;
    org_kde_kwin_idle_timeout* kde_timeout = nullptr;
    int stop_fd = -1;
    std::thread thread;

    std::mutex mutex;  // guards what the thread writes below
    bool alive = true;
    bool idle = false;
    Steady::time_point idle_since{};

    ~Watch() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(stop_fd, &one, sizeof one);
            thread.join();
        }
        if (ext_notification) ext_idle_notification_v1_destroy(ext_notification);
        if (ext_notifier) ext_idle_notifier_v1_destroy(ext_notifier);
        if (kde_timeout) org_kde_kwin_idle_timeout_release(kde_timeout);
        if (kde_idle) org_kde_kwin_idle_destroy(kde_idle);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) wl_display_disconnect(display);
        if (stop_fd >= 0) ::close(stop_fd);
    }

    void went_idle() {
        std::lock_guard lock(mutex);
        idle = true;
        // The compositor saw no input for one step before it said so.
        idle_since = Steady::now() - kStep;
    }
    void resumed() {
        std::lock_guard lock(mutex);
        idle = false;
    }
    void lost() {
        std::lock_guard lock(mutex);
        alive = false;
    }

    void run() {
        const int fd = wl_display_get_fd(display);
        for (;;) {
            while (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0) return lost();
            }
            if (wl_display_flush(display) < 0 && errno != EAGAIN) {
                wl_display_cancel_read(display);
                return lost();
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                wl_display_cancel_read(display);
                if (errno == EINTR) continue;
                return lost();
            }
            if (fds[1].revents != 0) {
                wl_display_cancel_read(display);
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                if (wl_display_read_events(display) < 0) return lost();
            } else {
                wl_display_cancel_read(display);
                if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return lost();
            }
            if (wl_display_dispatch_pending(display) < 0) return lost();
        }
    }
};

namespace {

using Watch = WaylandIdleSource::Watch;

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* w = static_cast<Watch*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !w->seat) {
        w->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 && !w->ext_notifier) {
        w->ext_notifier =
            static_cast<ext_idle_notifier_v1*>(wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0 && !w->kde_idle) {
        w->kde_idle =
            static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
    }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener{on_global, on_global_remove};

void ext_idled(void* data, ext_idle_notification_v1*) { static_cast<Watch*>(data)->went_idle(); }
void ext_resumed(void* data, ext_idle_notification_v1*) { static_cast<Watch*>(data)->resumed(); }
const ext_idle_notification_v1_listener kExtListener{ext_idled, ext_resumed};

void kde_idle(void* data, org_kde_kwin_idle_timeout*) { static_cast<Watch*>(data)->went_idle(); }
void kde_resumed(void* data, org_kde_kwin_idle_timeout*) { static_cast<Watch*>(data)->resumed(); }
const org_kde_kwin_idle_timeout_listener kKdeListener{kde_idle, kde_resumed};

enum class Start : std::uint8_t { Running, Unreachable, Unsupported };

// The query runs on the background loop, so a compositor that has stopped answering may cost
// it this much per attempt and no more.
constexpr std::chrono::milliseconds kStartLimit{1000};

std::chrono::milliseconds left_until(Steady::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()),
                    std::chrono::milliseconds{0});
}

// Connects to the compositor's socket the way libwayland names it, but with a bounded wait for
// a listener that does not accept.
wl_display* connect_within(const std::optional<std::string>& given, Steady::time_point deadline) {
    std::string name;
    if (given) {
        name = *given;
    } else if (const char* env = std::getenv("WAYLAND_DISPLAY")) {
        name = env;
    } else {
        name = "wayland-0";
    }
    if (name.empty()) return nullptr;
    std::string path = name;
    if (name.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return nullptr;
        path = std::string(runtime) + "/" + name;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return nullptr;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    const auto limit = left_until(deadline);
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    // A full accept queue makes connect wait for the send timeout.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return nullptr;
    }
    const timeval none{};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    return wl_display_connect_to_fd(fd);  // closes fd when it fails
}

// wl_display_roundtrip with a deadline.
bool roundtrip_within(wl_display* display, Steady::time_point deadline) {
    bool done = false;
    static const wl_callback_listener kDone{[](void* data, wl_callback* callback, std::uint32_t) {
        *static_cast<bool*>(data) = true;
        wl_callback_destroy(callback);
    }};
    wl_callback* sync = wl_display_sync(display);
    if (!sync) return false;
    wl_callback_add_listener(sync, &kDone, &done);
    const int fd = wl_display_get_fd(display);
    bool ok = true;
    while (!done && ok) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) {
                ok = false;
                break;
            }
        }
        if (!ok) break;
        if (done) {
            wl_display_cancel_read(display);
            break;
        }
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            ok = false;
            break;
        }
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left_until(deadline).count()));
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR) continue;
            ok = false;
            break;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) ok = false;
    }
    if (!done) wl_callback_destroy(sync);
    return done;
}

Start start_watch(std::unique_ptr<Watch>& out, const std::optional<std::string>& name) {
    auto w = std::make_unique<Watch>();
    const auto deadline = Steady::now() + kStartLimit;
    w->display = connect_within(name, deadline);
    if (!w->display) return Start::Unreachable;
    w->registry = wl_display_get_registry(w->display);
    wl_registry_add_listener(w->registry, &kRegistryListener, w.get());
    if (!roundtrip_within(w->display, deadline)) return Start::Unreachable;
    if (!w->seat || (!w->ext_notifier && !w->kde_idle)) return Start::Unsupported;
    const auto step = static_cast<std::uint32_t>(WaylandIdleSource::kStep.count());
    if (w->ext_notifier) {
        w->ext_notification = ext_idle_notifier_v1_get_idle_notification(w->ext_notifier, step, w->seat);
        ext_idle_notification_v1_add_listener(w->ext_notification, &kExtListener, w.get());
    } else {
        w->kde_timeout = org_kde_kwin_idle_get_idle_timeout(w->kde_idle, w->seat, step);
        org_kde_kwin_idle_timeout_add_listener(w->kde_timeout, &kKdeListener, w.get());
    }
    if (!roundtrip_within(w->display, deadline)) return Start::Unreachable;
    w->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w->stop_fd < 0) return Start::Unreachable;
    Watch* raw = w.get();
    try {
        w->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error&) {
        // No thread to be had now: idle time is unknown until a later query starts one.
        return Start::Unreachable;
    }
    out = std::move(w);
    return Start::Running;
}

}  // namespace

WaylandIdleSource::WaylandIdleSource(std::optional<std::string> display) : display_(std::move(display)) {}

WaylandIdleSource::~WaylandIdleSource() = default;

std::optional<std::chrono::milliseconds> WaylandIdleSource::idle_time() {
    std::lock_guard lock(mutex_);
    if (unsupported_) return std::nullopt;
    if (watch_) {
        std::lock_guard state(watch_->mutex);
        if (!watch_->alive) {
            // Tried again at the next query.
        } else if (!watch_->idle) {
            return std::chrono::milliseconds{0};
        } else {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - watch_->idle_since);
        }
    }
    watch_.reset();
    switch (start_watch(watch_, display_)) {
    case Start::Running: return std::chrono::milliseconds{0};
    case Start::Unsupported: unsupported_ = true; break;
    case Start::Unreachable: break;
    }
    return std::nullopt;
}

}  // namespace qv
