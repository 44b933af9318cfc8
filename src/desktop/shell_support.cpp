#include "desktop/shell_support.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/detail.hpp"

namespace qv::desktop {

void drain_main_loop_while(std::function<void()> work) {
    std::atomic<bool> done{false};
    std::thread helper([&] {
        work();
        done.store(true);
        g_main_context_wakeup(nullptr);
    });
    while (!done.load()) g_main_context_iteration(nullptr, TRUE);
    helper.join();
}

bool drain_main_loop_until(std::chrono::steady_clock::time_point deadline, std::function<void()> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread helper([done, work = std::move(work)] {
        work();
        done->store(true);
        g_main_context_wakeup(nullptr);
    });
    // Wakes the loop now and then, so the deadline is seen while nothing else happens.
    const guint tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done->load() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    if (!done->load()) {
        helper.detach();
        return false;
    }
    helper.join();
    return true;
}

}  // namespace qv::desktop

namespace qv::desktop {

namespace {
// Labels whose page was suspended; touched on the main thread only.
std::set<std::string, std::less<>>& suspended_pages() {
    static std::set<std::string, std::less<>> pages;
    return pages;
}
}  // namespace

namespace {

// One mapping of /proc/self/smaps as far as its fields were read.
struct Mapping {
    std::uintptr_t start = 0, end = 0;
    bool eligible = false;
    std::size_t rss = 0;
};

std::size_t release_mapping(const Mapping& m) {
    if (!m.eligible || m.rss == 0) return 0;
    return ::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0 ? m.rss : 0;
}

}  // namespace

std::size_t release_file_pages() {
    std::ifstream in("/proc/self/smaps");
    std::size_t released = 0;
    std::optional<Mapping> current;
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        const bool field = colon != std::string::npos && line.find(' ') > colon;
        if (field) {
            if (!current) continue;
            const std::string_view key(line.data(), colon);
            const long kb = std::atol(line.c_str() + colon + 1);
            if (key == "Rss") current->rss = static_cast<std::size_t>(kb) * 1024;
            // Pages written or copied here (relocations) exist nowhere else: such a mapping
            // is left whole.
            if ((key == "Anonymous" || key == "Private_Dirty" || key == "Shared_Dirty" || key == "Locked") && kb != 0) {
                current->eligible = false;
            }
            continue;
        }
        // The previous mapping is let go as soon as its fields are read, while it is still
        // what they describe.
        if (current) released += release_mapping(*current);
        current.reset();
        // address perms offset dev inode path
        std::istringstream h(line);
        std::string addr, perms, off, dev, inode, path;
        h >> addr >> perms >> off >> dev >> inode;
        std::getline(h, path);
        path.erase(0, path.find_first_not_of(' '));
        const auto dash = addr.find('-');
        if (dash == std::string::npos || perms.size() < 4) continue;
        Mapping m;
        m.start = std::stoull(addr.substr(0, dash), nullptr, 16);
        m.end = std::stoull(addr.substr(dash + 1), nullptr, 16);
        // A file of the disk, mapped without write access; never a device, shared memory or
        // a file already deleted.
        m.eligible = perms[0] == 'r' && perms[1] == '-' && path.starts_with('/') && !path.starts_with("/dev/") &&
                     !path.ends_with("(deleted)") && inode != "0";
        current = m;
    }
    if (current) released += release_mapping(*current);
    return released;
}

bool suspend_page(App& app, std::string_view label) {
    if (!app.on_main_thread()) return false;
    auto& im = app.impl();
    auto w = im.window(label);
    if (!w || w->destroyed || !w->view || suspended_pages().contains(label)) return false;
    for (const auto& [other, ow] : im.windows) {
        if (other != label && !ow->destroyed) return false;
    }
    // The view goes with its page, and then the web context with WebKit's network process,
    // which would otherwise stay for the whole hidden day. The next show builds both again.
    drop_view(app, *w);
    drop_web_context(im);
    suspended_pages().emplace(label);
    // What the page held on this side (its backing store, the replies it was sent) is freed
    // as the process goes; give those pages back to the system rather than keep them for the
    // rest of a hidden day. So too the toolkit's code that showing the page ran: a hidden day
    // runs little of it, and the next show finds it in the file cache.
    // Not when a show came first: that page is loading on them.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 500,
        [](gpointer d) -> gboolean {
            if (suspended_pages().contains(*static_cast<std::string*>(d))) {
                malloc_trim(0);
                release_file_pages();
            }
            return G_SOURCE_REMOVE;
        },
        new std::string(label), [](gpointer d) { delete static_cast<std::string*>(d); });
    return true;
}

void resume_page(App& app, std::string_view label) {
    if (!app.on_main_thread()) return;
    auto it = suspended_pages().find(label);
    if (it == suspended_pages().end()) return;
    suspended_pages().erase(it);
    auto w = app.impl().window(label);
    if (!w || w->destroyed || !w->window) return;
    // The window's own page, also when it was suspended before its first load committed.
    build_view(app, *w);
    load_own_page(*w);
}

}  // namespace qv::desktop
