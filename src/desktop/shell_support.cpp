#include "desktop/shell_support.hpp"

#include <malloc.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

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
    // rest of a hidden day.
    g_timeout_add(
        500,
        [](gpointer) -> gboolean {
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    return true;
}

bool resume_page(App& app, std::string_view label) {
    if (!app.on_main_thread()) return false;
    auto it = suspended_pages().find(label);
    if (it == suspended_pages().end()) return false;
    suspended_pages().erase(it);
    auto w = app.impl().window(label);
    if (!w || w->destroyed || !w->window) return false;
    // The window's own page, also when it was suspended before its first load committed.
    build_view(app, *w);
    load_own_page(*w);
    return true;
}

}  // namespace qv::desktop
