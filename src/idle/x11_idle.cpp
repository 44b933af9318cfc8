#include "idle/idle.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace qv {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
struct XFreer {
    void operator()(void* p) const { XFree(p); }
};

}  // namespace

std::optional<std::chrono::milliseconds> X11IdleSource::idle_time() {
    const char* name = display_ ? display_->c_str() : std::getenv("DISPLAY");
    if (!name || !*name) return std::nullopt;
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
    if (!display) return std::nullopt;
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(display.get(), &event_base, &error_base)) return std::nullopt;
    std::unique_ptr<XScreenSaverInfo, XFreer> info(XScreenSaverAllocInfo());
    if (!info) return std::nullopt;
    if (!XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info.get())) return std::nullopt;
    const auto capped = std::min<unsigned long>(info->idle, std::numeric_limits<std::int64_t>::max());
    return std::chrono::milliseconds(static_cast<std::int64_t>(capped));
}

}  // namespace qv
