#pragma once
// Shared by the desktop tests that need a display: one App over the embedded pages, a main
// loop pumped by the test itself, and script evaluation in a window's page.

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/context/config.hpp"
#include "desktop/app.hpp"

namespace qv::desktop::test {

inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(1000);
    }
    return true;
}

inline void pump_for(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pump_until([&] { return std::chrono::steady_clock::now() > end; }, ms + 1000);
}

// The app every test of a binary shares (WebKit's helper processes start once).
inline App& shared_app(std::function<void(AppConfig&)> adjust = {}) {
    // Never destroyed: the toolkit is gone by the time static objects are.
    static App* app = [&] {
        auto ctx = app::build_generated_context(app::embedded_assets());
        auto cfg = app::desktop_config(ctx);
        cfg.windows.clear();  // tests create the windows they need
        if (adjust) adjust(cfg);
        auto made = App::create(std::move(cfg));
        if (!made) {
            ADD_FAILURE() << made.error();
            std::abort();
        }
        return made->release();
    }();
    return *app;
}

inline std::expected<Json, std::string> eval(const Window& w, const std::string& body, int timeout_ms = 15000) {
    std::optional<std::expected<Json, std::string>> out;
    w.eval_async(body, [&](std::expected<Json, std::string> r) { out = std::move(r); });
    if (!pump_until([&] { return out.has_value(); }, timeout_ms)) {
        return std::unexpected("the script did not finish");
    }
    return *out;
}

// Waits until the window's page has loaded and its script has run.
inline bool wait_ready(const Window& w) {
    auto* view = static_cast<WebKitWebView*>(w.native_web_view());
    if (!pump_until([&] { return view && !webkit_web_view_is_loading(view); })) return false;
    return pump_until([&] {
        auto r = eval(w, "return typeof window.__qv_dispatch__;");
        return r && *r == "function";
    });
}

// Posts one bridge message from the page and answers the reply envelope, read as the page
// reads it (JSON text or an object).
inline std::expected<Json, std::string> post(const Window& w, const Json& msg) {
    return eval(w, "const msg = " + msg.dump() +
                       "; const r = await window.webkit.messageHandlers.qv.postMessage(msg);"
                       " return typeof r === 'string' ? JSON.parse(r) : r;");
}

}  // namespace qv::desktop::test
