// Windows, the private scheme, the command bridge and events, in real web views under Xvfb.

#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/context/assets.hpp"
#include "base/command_args.hpp"
#include "desktop/dialogs.hpp"
#include "desktop/harness.hpp"
#include "desktop/serve.hpp"

namespace qv::desktop::test {
// In x11_state.cpp: Xlib's macros do not mix with the test framework's names.
std::set<std::string> net_wm_state(GtkWidget* win);

namespace {

std::atomic<int> echo_calls{0};
std::atomic<int> stops_seen{0};

const std::map<std::string, Command, std::less<>>& commands() {
    static const std::map<std::string, Command, std::less<>> table = {
        {"echo",
         {RunsOn::main,
          [](const Json& args, const CommandContext& c) -> CommandResult {
              ++echo_calls;
              return Json{{"args", args}, {"window", c.window}};
          }}},
        {"bytes",
         {RunsOn::task,
          [](const Json&, const CommandContext&) -> CommandResult {
              std::vector<std::uint8_t> b = {0, 1, 2, 127, 128, 254, 255};
              return Json{{"body", bytes_value(b)}};
          }}},
        {"ordered",
         {RunsOn::main,
          [](const Json&, const CommandContext&) -> CommandResult {
              return Json{
                  {"zulu", 1}, {"alpha", 2}, {"mike", {{"yankee", 1}, {"bravo", 2}, {"xray", 3}}}, {"delta", 4}};
          }}},
        {"fails",
         {RunsOn::main,
          [](const Json&, const CommandContext&) -> CommandResult { return std::unexpected("That did not work."); }}},
        {"throws",
         {RunsOn::main, [](const Json&, const CommandContext&) -> CommandResult { throw std::runtime_error("boom"); }}},
        {"slow",
         {RunsOn::task,
          [](const Json&, const CommandContext&) -> CommandResult {
              std::this_thread::sleep_for(std::chrono::milliseconds(400));
              return Json("late");
          }}},
        // Waits for its stop, up to a limit well past the test's own waits.
        {"stoppable", Command{RunsOn::task,
                              [](const Json&, const CommandContext& c) -> CommandResult {
                                  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                                  while (!c.stop.stop_requested() && std::chrono::steady_clock::now() < end)
                                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                  if (!c.stop.stop_requested()) return Json("finished");
                                  ++stops_seen;
                                  return std::unexpected("stopped");
                              },
                              {},
                              true}},
        {"typed",
         {RunsOn::main,
          [](const Json& args, const CommandContext&) -> CommandResult {
              CommandArgs a(args, "typed");
              auto day = a.i64("dayStartMs");
              if (!day) return std::unexpected(day.error());
              static constexpr std::string_view periods[] = {"week", "month"};
              auto period = a.word("period", periods);
              if (!period) return std::unexpected(period.error());
              auto id = a.uuid("id");
              if (!id) return std::unexpected(id.error());
              return Json{{"day", *day}, {"period", *period}, {"id", *id}};
          }}},
    };
    return table;
}

class WebView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        App& app = shared_app();
        app.set_commands([](std::string_view name) -> const Command* {
            auto it = commands().find(name);
            return it == commands().end() ? nullptr : &it->second;
        });
    }

    static Window window(const std::string& label, const std::string& url = "index.html") {
        App& app = shared_app();
        if (auto w = app.find_window(label)) return *w;
        WindowOptions o;
        o.label = label;
        o.url = url;
        o.width = 400;
        o.height = 300;
        o.visible = false;
        auto w = app.create_window(o);
        EXPECT_TRUE(w) << (w ? "" : w.error());
        EXPECT_TRUE(wait_ready(*w));
        return *w;
    }
};

// --- the private scheme -----------------------------------------------------------------

struct Fetched {
    int status = 0;
    std::string type, csp, sha256;
    std::size_t length = 0;
};

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
    gchar* h = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
    std::string out(h);
    g_free(h);
    return out;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A document of the app origin without a policy of its own, so its fetches reach the scheme.
Window probe_window() {
    App& app = shared_app();
    if (auto w = app.find_window("probe")) return *w;
    WindowOptions o;
    o.label = "probe";
    o.visible = false;
    auto w = app.create_window(o);
    auto* view = static_cast<WebKitWebView*>(w->native_web_view());
    pump_until([&] { return !webkit_web_view_is_loading(view); });
    webkit_web_view_load_html(view, "<!doctype html><p>probe</p>", "qv://app/probe-page");
    pump_until([&] { return !webkit_web_view_is_loading(view); });
    return *w;
}

Fetched fetch(const Window& w, const std::string& path) {
    auto r = eval(w, "const r = await fetch(" + Json(path).dump() +
                         ");"
                         "const b = new Uint8Array(await r.arrayBuffer());"
                         "const d = new Uint8Array(await crypto.subtle.digest('SHA-256', b));"
                         "return {status: r.status, type: r.headers.get('content-type'),"
                         " csp: r.headers.get('content-security-policy'), length: b.length,"
                         " sha256: Array.from(d, x => x.toString(16).padStart(2, '0')).join('')};");
    EXPECT_TRUE(r) << (r ? "" : r.error()) << " for " << path;
    if (!r || !r->is_object()) return {};
    Fetched f;
    f.status = (*r)["status"].get<int>();
    f.type = (*r)["type"].is_string() ? (*r)["type"].get<std::string>() : "";
    f.csp = (*r)["csp"].is_string() ? (*r)["csp"].get<std::string>() : "";
    f.length = (*r)["length"].get<std::size_t>();
    f.sha256 = (*r)["sha256"].get<std::string>();
    return f;
}

TEST_F(WebView, EveryAssetKeyIsServedWithItsExactBytesTypeAndPolicy) {
    const auto probe = probe_window();
    const std::filesystem::path dir = QV_TEST_ASSETS_DIR;
    const auto keys = app::embedded_assets().keys();
    ASSERT_FALSE(keys.empty());
    for (const auto& key : keys) {
        const auto file = read_file(dir / key.substr(1));
        const auto f = fetch(probe, key);
        EXPECT_EQ(f.status, 200) << key;
        EXPECT_EQ(f.length, file.size()) << key;
        EXPECT_EQ(f.sha256, sha256_hex(file)) << key;
        EXPECT_EQ(f.type, content_type_for(key)) << key;
        EXPECT_EQ(f.csp, app::content_security_policy()) << key;
    }
}

TEST_F(WebView, RootViewQueryAndUnknownPathsAnswerThePageShell) {
    const auto probe = probe_window();
    const auto shell = read_file(std::filesystem::path(QV_TEST_ASSETS_DIR) / "index.html");
    for (const char* path : {"/", "/index.html?view=today", "/index.html?view=owner", "/assets/index-misspelt.js",
                             "/no/such/folder/", "/index"}) {
        const auto f = fetch(probe, path);
        EXPECT_EQ(f.status, 200) << path;
        EXPECT_EQ(f.sha256, sha256_hex(shell)) << path;
        EXPECT_EQ(f.type, "text/html") << path;
        EXPECT_EQ(f.csp, app::content_security_policy()) << path;
    }
}

TEST_F(WebView, PageShellLoadsUnderItsPolicyWhichRefusesInlineScript) {
    const auto w = window("policy", "index.html?view=today");
    auto* view = static_cast<WebKitWebView*>(w.native_web_view());
    EXPECT_STREQ(webkit_web_view_get_uri(view), "qv://app/index.html?view=today");
    // The module script ran (it installed the dispatch function) but an injected inline
    // script and eval are refused by the policy.
    auto r = eval(w,
                  "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                  "document.head.appendChild(s);"
                  "let evaluated = false; try { eval('1'); evaluated = true; } catch (e) {}"
                  "return {inline: window.__inline === 1, evaluated, secure: window.isSecureContext};");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["inline"], false);
    EXPECT_EQ((*r)["evaluated"], false);
    EXPECT_EQ((*r)["secure"], true);
}

// A real TCP listener on 127.0.0.1 that counts the connections it is offered.
class LocalListener {
public:
    LocalListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "no listener";
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~LocalListener() {
        if (fd_ >= 0) close(fd_);
    }
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;
    int port() const { return port_; }
    // Takes the waiting connections and answers how many came so far.
    int accepted() {
        for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;) {
            close(c);
            ++count_;
        }
        return count_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    int count_ = 0;
};

TEST_F(WebView, UnderThePolicyWebAssemblyCompilesAndNoNetworkConnectionIsMade) {
    LocalListener listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
    const std::string ws = "ws://127.0.0.1:" + std::to_string(listener.port()) + "/";
    const auto w = window("policy", "index.html?view=today");
    auto r = eval(w,
                  "const wasm = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);"
                  "let compiled = false; try { await WebAssembly.compile(wasm); compiled = true; }"
                  " catch (e) {}"
                  "let fetched = 'refused'; try { await fetch(" +
                      Json(url).dump() +
                      "); fetched = 'ok'; }"
                      " catch (e) {}"
                      "const socket = await new Promise((done) => { try {"
                      " const s = new WebSocket(" +
                      Json(ws).dump() +
                      ");"
                      " s.onopen = () => done('open'); s.onerror = () => done('refused');"
                      " } catch (e) { done('refused'); } });"
                      "const image = await new Promise((done) => { const i = new Image();"
                      " i.onload = () => done('loaded'); i.onerror = () => done('refused');"
                      " i.src = " +
                      Json(url + "pixel.png").dump() +
                      "; });"
                      "return {compiled, fetched, socket, image};");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Json{{"compiled", true}, {"fetched", "refused"}, {"socket", "refused"}, {"image", "refused"}}));
    pump_for(300);
    EXPECT_EQ(listener.accepted(), 0) << "a page under the policy reached the listener";

    // The same image from a page without the policy does reach it: the listener is real.
    const auto probe = probe_window();
    ASSERT_TRUE(eval(probe, "new Image().src = " + Json(url + "pixel.png").dump() + "; return 1;"));
    EXPECT_TRUE(pump_until([&] { return listener.accepted() > 0; }, 5000));
}

// --- the command bridge -----------------------------------------------------------------

TEST_F(WebView, BridgeRoundTripsJsonBytesAndErrors) {
    const auto w = window("main");
    auto echo = post(w, {{"kind", "invoke"}, {"cmd", "echo"}, {"args", {{"x", "é"}, {"n", 1.5}}}});
    ASSERT_TRUE(echo) << echo.error();
    // WebKit hands the page's message over with its members in an order of its own.
    EXPECT_EQ(nlohmann::json::parse(echo->dump()),
              nlohmann::json::parse(
                  Json{{"ok", true}, {"value", {{"args", {{"x", "é"}, {"n", 1.5}}}, {"window", "main"}}}}.dump()));

    // The envelope is JSON text, whose members reach the page in the order the core wrote
    // them: a reply object would arrive reordered.
    auto order = eval(w,
                      "const t = await window.webkit.messageHandlers.qv.postMessage("
                      "{kind: 'invoke', cmd: 'ordered', args: {}});"
                      "const r = JSON.parse(t);"
                      "return [typeof t, Object.keys(r), Object.keys(r.value),"
                      " Object.keys(r.value.mike)];");
    ASSERT_TRUE(order) << order.error();
    EXPECT_EQ(*order,
              Json::array({"string", Json::array({"ok", "value"}), Json::array({"zulu", "alpha", "mike", "delta"}),
                           Json::array({"yankee", "bravo", "xray"})}));

    // Bytes arrive as base64 inside the envelope and decode to the same bytes in the page.
    auto bytes = eval(w,
                      "const r = JSON.parse(await window.webkit.messageHandlers.qv.postMessage("
                      "{kind: 'invoke', cmd: 'bytes', args: {}}));"
                      "const s = atob(r.value.body.$bytes);"
                      "return Array.from(Uint8Array.from(s, c => c.charCodeAt(0)));");
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, (Json{0, 1, 2, 127, 128, 254, 255}));

    const std::string uuid = "0b7a3f7e-9c1d-4e2a-8f00-1234567890AB";
    struct Case {
        Json msg;
        Json reply;
    };
    const Case cases[] = {
        {{{"kind", "invoke"}, {"cmd", "fails"}}, {{"ok", false}, {"error", "That did not work."}}},
        {{{"kind", "invoke"}, {"cmd", "throws"}},
         {{"ok", false}, {"error", "Quenlor Varez could not complete that action."}}},
        {{{"kind", "invoke"}, {"cmd", "Echo"}}, {{"ok", false}, {"error", "Command Echo not found"}}},
        {{{"kind", "invoke"}, {"cmd", ""}}, {{"ok", false}, {"error", "Command  not found"}}},
        {{{"kind", "invoke"}, {"cmd", "typed"}, {"args", Json::object()}},
         {{"ok", false},
          {"error",
           "invalid args `dayStartMs` for command `typed`: command typed missing required "
           "key dayStartMs"}}},
        {{{"kind", "invoke"}, {"cmd", "typed"}, {"args", {{"dayStartMs", "0"}}}},
         {{"ok", false},
          {"error",
           "invalid args `dayStartMs` for command `typed`: invalid type: string \"0\", "
           "expected i64"}}},
        {{{"kind", "invoke"}, {"cmd", "typed"}, {"args", {{"dayStartMs", 0}, {"period", "day"}}}},
         {{"ok", false},
          {"error",
           "invalid args `period` for command `typed`: unknown variant `day`, expected "
           "one of `week` or `month`"}}},
        {{{"kind", "invoke"}, {"cmd", "typed"}, {"args", {{"dayStartMs", 0}, {"period", "week"}, {"id", "abc"}}}},
         {{"ok", false},
          {"error",
           "invalid args `id` for command `typed`: UUID parsing failed: invalid length: "
           "expected 36 characters, found 3"}}},
        {{{"kind", "invoke"},
          {"cmd", "typed"},
          {"args", {{"dayStartMs", -5}, {"period", {{"month", nullptr}}}, {"id", uuid}, {"x", 1}}}},
         {{"ok", true}, {"value", {{"day", -5}, {"period", "month"}, {"id", "0b7a3f7e-9c1d-4e2a-8f00-1234567890ab"}}}}},
        {{{"kind", "shout"}}, {{"ok", false}, {"error", "the message is not a bridge request"}}},
    };
    for (const auto& c : cases) {
        auto r = post(w, c.msg);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.reply) << c.msg.dump();
    }
    auto notobject = eval(w, "return JSON.parse(await window.webkit.messageHandlers.qv.postMessage('hi'));");
    ASSERT_TRUE(notobject);
    EXPECT_EQ((*notobject)["ok"], false);

    // Messages are read with the strict reader's limits: nesting past them runs nothing.
    const int before = echo_calls;
    auto deep = eval(w,
                     "let a = {}; for (let i = 0; i < 100; i++) a = {a};"
                     "return JSON.parse(await window.webkit.messageHandlers.qv.postMessage("
                     "{kind: 'invoke', cmd: 'echo', args: a}));");
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_EQ(*deep, (Json{{"ok", false}, {"error", "the message is not a bridge request"}}));
    EXPECT_EQ(echo_calls, before);
}

TEST_F(WebView, TaskCommandsRunOffTheMainThreadAndRepliesSurviveTheWindowClosing) {
    App& app = shared_app();
    const auto w = window("short-lived");
    // Two slow tasks at once finish together, not one after the other.
    const auto start = std::chrono::steady_clock::now();
    auto both = eval(w,
                     "const p = () => window.webkit.messageHandlers.qv.postMessage("
                     "{kind: 'invoke', cmd: 'slow'}).then(JSON.parse);"
                     "return await Promise.all([p(), p()]);");
    ASSERT_TRUE(both) << both.error();
    EXPECT_EQ(*both, (Json{{{"ok", true}, {"value", "late"}}, {{"ok", true}, {"value", "late"}}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(790));

    // The page starts a slow task and its window goes before the answer: nothing breaks.
    bool started = false;
    w.eval_async(
        "window.webkit.messageHandlers.qv.postMessage({kind: 'invoke', cmd: 'slow'}); "
        "return 1;",
        [&](auto) { started = true; });
    ASSERT_TRUE(pump_until([&] { return started; }));
    ASSERT_TRUE(w.destroy());
    ASSERT_TRUE(pump_until([&] { return !app.find_window("short-lived"); }));
    pump_for(700);
    EXPECT_FALSE(w.exists());
    // The bridge still serves other windows.
    auto r = post(window("main"), {{"kind", "invoke"}, {"cmd", "echo"}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["ok"], true);
}

TEST_F(WebView, OnlyAWindowsOwnCancellableCallsCanBeGivenUp) {
    const auto a = window("main");
    const auto b = window("canceller");
    // Starts a numbered call and keeps its envelope on the page.
    const auto start = [&](const std::string& cmd, int call) {
        auto r = eval(a, "window.__answer = window.webkit.messageHandlers.qv.postMessage({kind: 'invoke', cmd: '" +
                             cmd + "', call: " + std::to_string(call) +
                             "}).then(JSON.parse); await new Promise((d) => setTimeout(d, 100)); return 1;");
        ASSERT_TRUE(r) << r.error();
    };
    const auto cancel = [](const Window& w, const Json& call) {
        auto r = post(w, {{"kind", "cancel"}, {"call", call}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, (Json{{"ok", true}, {"value", nullptr}}));
    };
    const auto answer = [&] {
        auto r = eval(a,
                      "const t0 = performance.now(); const v = await window.__answer;"
                      "return {ms: performance.now() - t0, v};");
        EXPECT_TRUE(r) << r.error();
        return r ? *r : Json();
    };

    // Another window naming the call, or a number of another shape, gives nothing up.
    const int stops = stops_seen;
    start("stoppable", 41);
    cancel(b, 41);
    cancel(a, 41.5);
    cancel(a, "41");
    cancel(a, 18446744073709551615u);
    EXPECT_EQ(answer()["v"], (Json{{"ok", true}, {"value", "finished"}}));
    EXPECT_EQ(stops_seen, stops);

    // The window's own cancel answers at once and stops the body; a second one, after the
    // answer, changes nothing.
    start("stoppable", 42);
    cancel(a, 42);
    auto given_up = answer();
    EXPECT_EQ(given_up["v"], (Json{{"ok", false}, {"error", "Quenlor Varez could not complete that action."}}));
    EXPECT_LT(given_up.value("ms", 1e9), 500.0);
    EXPECT_TRUE(pump_until([&] { return stops_seen == stops + 1; }));
    cancel(a, 42);

    // A command that cannot stop runs to its own answer: the page is never told it failed
    // while it goes on to succeed.
    start("slow", 43);
    cancel(a, 43);
    EXPECT_EQ(answer()["v"], (Json{{"ok", true}, {"value", "late"}}));
    ASSERT_TRUE(b.destroy());
}

TEST_F(WebView, MessagesFromAnotherOriginAreRefusedAndRunNothing) {
    const auto w = window("foreign");
    auto* view = static_cast<WebKitWebView*>(w.native_web_view());
    // Only a test can put another origin into a window: lift the navigation guard.
    const guint lifted = g_signal_handlers_disconnect_matched(
        view, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
        g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(lifted, 1u);
    webkit_web_view_load_html(view, "<!doctype html><p>elsewhere</p>", "http://127.0.0.1:9/");
    ASSERT_TRUE(pump_until([&] {
        return std::string_view(webkit_web_view_get_uri(view)) == "http://127.0.0.1:9/" &&
               !webkit_web_view_is_loading(view);
    })) << webkit_web_view_get_uri(view);
    ASSERT_STREQ(webkit_web_view_get_uri(view), "http://127.0.0.1:9/");
    const int before = echo_calls;
    auto r = post(w, {{"kind", "invoke"}, {"cmd", "echo"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (Json{{"ok", false}, {"error", "messages are accepted only from the application's own pages"}}));
    auto l = post(w, {{"kind", "listen"}, {"event", "status-changed"}});
    ASSERT_TRUE(l);
    EXPECT_EQ((*l)["ok"], false);
    EXPECT_EQ(echo_calls, before);
    ASSERT_TRUE(w.destroy());
}

TEST_F(WebView, NavigationAwayAndNewWindowsAreRefused) {
    App& app = shared_app();
    const auto w = window("nav");
    auto* view = static_cast<WebKitWebView*>(w.native_web_view());
    const std::string before = webkit_web_view_get_uri(view);
    const auto labels = app.window_labels();
    for (const char* script :
         {"location.href = 'https://example.invalid/'; return 1;", "location.href = 'file:///etc/passwd'; return 1;",
          "const a = document.createElement('a'); a.href = 'https://example.invalid/';"
          " document.body.appendChild(a); a.click(); return 1;",
          "return window.open('https://example.invalid/') === null;",
          "return window.open('index.html?view=owner') === null;"}) {
        auto r = eval(w, script);
        ASSERT_TRUE(r) << script << ": " << r.error();
        pump_for(300);
        EXPECT_EQ(webkit_web_view_get_uri(view), before) << script;
    }
    EXPECT_EQ(app.window_labels(), labels);
}

// --- events -----------------------------------------------------------------------------

// A page of the app origin whose dispatch function records what the core sends, whatever
// the embedded UI is.
Window recording_window(const std::string& label) {
    App& app = shared_app();
    auto w = app.find_window(label);
    if (!w) {
        WindowOptions o;
        o.label = label;
        o.visible = false;
        w = app.create_window(o).value();
    }
    auto* view = static_cast<WebKitWebView*>(w->native_web_view());
    pump_until([&] { return !webkit_web_view_is_loading(view); });
    const std::string base = "qv://app/recorder-" + label;
    webkit_web_view_load_html(view,
                              "<!doctype html><script>const seen = [];"
                              "Object.defineProperty(window, '__qv_dispatch__', {value: (event, payload) =>"
                              " seen.push({event, payload})});"
                              "Object.defineProperty(window, '__seen', {value: seen});</script>",
                              base.c_str());
    pump_until(
        [&] { return std::string_view(webkit_web_view_get_uri(view)) == base && !webkit_web_view_is_loading(view); });
    EXPECT_TRUE(wait_ready(*w));
    return *w;
}

Json seen(const Window& w) {
    auto r = eval(w, "return window.__seen;");
    return r ? *r : Json();
}

TEST_F(WebView, EventsReachListeningWindowsAllOrOneAndPreviewMayNotListen) {
    App& app = shared_app();
    const auto main = recording_window("main");
    const auto today = recording_window("today");
    const auto preview = recording_window("preview");
    Json ids;
    for (const auto* w : {&main, &today}) {
        for (const char* event : {"status-changed", "today-break"}) {
            auto r = post(*w, {{"kind", "listen"}, {"event", event}});
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ((*r)["ok"], true) << r->dump();
            ASSERT_TRUE((*r)["value"].is_number_integer());
            ids[w->label()][event] = (*r)["value"];
        }
    }
    auto refused = post(preview, {{"kind", "listen"}, {"event", "status-changed"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (Json{{"ok", false}, {"error", "event.listen not allowed on window `preview`"}}));
    // Application commands still work from the preview window.
    auto cmd = post(preview, {{"kind", "invoke"}, {"cmd", "echo"}});
    ASSERT_TRUE(cmd);
    EXPECT_EQ((*cmd)["value"]["window"], "preview");

    ASSERT_TRUE(app.emit("status-changed", nullptr));
    ASSERT_TRUE(app.emit_to("today", "today-break", "meal"));
    // From a worker thread the emit is posted to the main loop.
    std::thread([&] { (void)app.emit("status-changed", Json{{"n", 2}}); }).join();
    const Json status = {{"event", "status-changed"}, {"payload", nullptr}};
    const Json status2 = {{"event", "status-changed"}, {"payload", {{"n", 2}}}};
    const Json brk = {{"event", "today-break"}, {"payload", "meal"}};
    ASSERT_TRUE(pump_until([&] { return seen(today).size() == 3 && seen(main).size() == 2; }));
    EXPECT_EQ(seen(main), (Json{status, status2}));
    EXPECT_EQ(seen(today), (Json{status, brk, status2}));
    EXPECT_EQ(seen(preview), Json::array());

    // After unlisten the page gets that event no more; its other listener stays.
    auto un = post(main, {{"kind", "unlisten"}, {"event", "status-changed"}, {"id", ids["main"]["status-changed"]}});
    ASSERT_TRUE(un);
    EXPECT_EQ(*un, (Json{{"ok", true}, {"value", nullptr}}));
    ASSERT_TRUE(app.emit("status-changed", 3));
    ASSERT_TRUE(app.emit("today-break", "personal"));
    ASSERT_TRUE(pump_until([&] { return seen(today).size() == 5 && seen(main).size() == 3; }));
    EXPECT_EQ(seen(main).back(), (Json{{"event", "today-break"}, {"payload", "personal"}}));
    ASSERT_TRUE(preview.destroy());
}

TEST_F(WebView, AReloadedPageStartsWithoutListenersAndGetsEventsAfterListeningAnew) {
    App& app = shared_app();
    // An application page whose view listens to nothing itself, with a recorder in place of
    // the dispatch function on every load of the window (it keeps the bundle from installing
    // its own).
    WindowOptions o;
    o.label = "owner";
    o.url = "index.html?view=preview";
    o.visible = false;
    auto made = app.create_window(o);
    ASSERT_TRUE(made) << made.error();
    const Window w = *made;
    auto* view = static_cast<WebKitWebView*>(w.native_web_view());
    WebKitUserScript* recorder = webkit_user_script_new(
        "const seen = []; Object.defineProperty(window, '__qv_dispatch__', {value: (event, payload) =>"
        " seen.push({event, payload})}); Object.defineProperty(window, '__seen', {value: seen});",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), recorder);
    webkit_user_script_unref(recorder);
    ASSERT_TRUE(w.reload());
    ASSERT_TRUE(pump_until([&] {
        if (webkit_web_view_is_loading(view)) return false;
        auto fresh = eval(w, "return Array.isArray(window.__seen);");
        return fresh && *fresh == true;
    }));
    auto l = post(w, {{"kind", "listen"}, {"event", "status-changed"}});
    ASSERT_TRUE(l && (*l)["ok"] == true);
    ASSERT_TRUE(app.emit("status-changed", 1));
    ASSERT_TRUE(pump_until([&] { return seen(w).size() == 1; }));

    ASSERT_TRUE(w.reload());
    ASSERT_TRUE(pump_until([&] {
        if (webkit_web_view_is_loading(view)) return false;
        auto fresh = eval(w, "return window.__seen;");
        return fresh && *fresh == Json::array();
    }));
    // The old page's listener went with it: the new page gets nothing until it listens.
    ASSERT_TRUE(app.emit("status-changed", 2));
    pump_for(300);
    EXPECT_EQ(seen(w), Json::array());
    l = post(w, {{"kind", "listen"}, {"event", "status-changed"}});
    ASSERT_TRUE(l && (*l)["ok"] == true);
    ASSERT_TRUE(app.emit("status-changed", 3));
    ASSERT_TRUE(pump_until([&] { return seen(w).size() == 1; }));
    EXPECT_EQ(seen(w), (Json{{{"event", "status-changed"}, {"payload", 3}}}));
    ASSERT_TRUE(w.destroy());
}

// --- windows ----------------------------------------------------------------------------

TEST_F(WebView, MainWindowSettingsReadBackFromTheToolkit) {
    App& app = shared_app();
    if (auto old = app.find_window("main")) {
        ASSERT_TRUE(old->destroy());
        ASSERT_TRUE(pump_until([&] { return !app.find_window("main"); }));
    }
    auto w = app.create_window(app::main_window_options());
    ASSERT_TRUE(w) << w.error();
    auto* win = GTK_WINDOW(w->native_window());
    auto* view = static_cast<WebKitWebView*>(w->native_web_view());
    EXPECT_STREQ(gtk_window_get_title(win), "Quenlor Varez");
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(win)));
    EXPECT_FALSE(gtk_window_get_decorated(win));
    EXPECT_FALSE(gtk_window_get_resizable(win));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(win));
    EXPECT_TRUE(gtk_window_get_accept_focus(win));
    EXPECT_TRUE(gtk_window_get_focus_on_map(win));
    EXPECT_TRUE(gtk_widget_get_app_paintable(GTK_WIDGET(win)));
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(win)));
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(win)), rgba);
    GdkRGBA bg;
    webkit_web_view_get_background_color(view, &bg);
    EXPECT_EQ(bg.alpha, 0.0);
    EXPECT_STREQ(webkit_web_view_get_uri(view), "qv://app/index.html");
    // Files dropped onto the page go nowhere: the view accepts no drops.
    EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(view)), nullptr);
    auto size = w->size();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->x, 340);
    EXPECT_EQ(size->y, 480);
    ASSERT_TRUE(wait_ready(*w));

    // Shown, it asks the window manager to keep it above and out of the taskbar.
    ASSERT_TRUE(w->show());
    pump_for(200);
    EXPECT_EQ(w->is_visible().value_or(false), true);
    const auto state = net_wm_state(GTK_WIDGET(win));
    EXPECT_TRUE(state.contains("_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_TASKBAR"));

    // Placement in logical pixels, as the popover does it.
    ASSERT_TRUE(w->set_position(100, 60));
    ASSERT_TRUE(w->set_size(340, 301));
    ASSERT_TRUE(pump_until(
        [&] {
            auto s = w->size();
            auto p = w->position();
            return s && p && s->y == 301 && p->x == 100 && p->y == 60;
        },
        3000))
        << w->size()->x << "x" << w->size()->y << " at " << w->position()->x << "," << w->position()->y;

    // A close request that the shell refuses keeps the window; focus events arrive.
    std::vector<WindowEventKind> events;
    app.set_window_event_handler([&](const Window& ww, WindowEvent& ev) {
        EXPECT_EQ(ww.label(), "main");
        events.push_back(ev.kind);
        if (ev.kind == WindowEventKind::close_requested) {
            ev.prevent_close = true;
            (void)ww.hide();
        }
    });
    gtk_window_close(win);
    pump_for(200);
    EXPECT_TRUE(app.find_window("main"));
    EXPECT_EQ(w->is_visible().value_or(true), false);
    EXPECT_NE(std::find(events.begin(), events.end(), WindowEventKind::close_requested), events.end());
    app.set_window_event_handler({});
}

TEST_F(WebView, ScreensReportGeometryWorkAreaAndScale) {
    App& app = shared_app();
    auto screens = app.screens();
    ASSERT_TRUE(screens);
    ASSERT_EQ(screens->size(), 1u);
    EXPECT_EQ((*screens)[0].width, 1920);
    EXPECT_EQ((*screens)[0].height, 1080);
    EXPECT_EQ((*screens)[0].work_width, 1920);
    EXPECT_EQ((*screens)[0].scale, 1);
    auto pointer = app.pointer_position();
    ASSERT_TRUE(pointer);
    auto primary = app.primary_screen();
    ASSERT_TRUE(primary);
    // From a worker thread the query waits for the main loop's answer.
    std::optional<std::size_t> from_worker;
    std::thread t([&] {
        auto s = app.screens();
        from_worker = s ? s->size() : 0;
    });
    ASSERT_TRUE(pump_until([&] { return from_worker.has_value(); }));
    t.join();
    EXPECT_EQ(*from_worker, 1u);
}

TEST_F(WebView, AnAppGoesAwayCleanlyWithItsWindowsOpen) {
    auto cfg = app::desktop_config(app::build_generated_context(app::embedded_assets()));
    auto other = App::create(std::move(cfg));
    ASSERT_TRUE(other) << other.error();
    for (const char* label : {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"}) {
        WindowOptions o;
        o.label = label;
        o.visible = false;
        ASSERT_TRUE((*other)->create_window(o));
    }
    pump_for(200);
    other->reset();  // destroys every window while walking them
    pump_for(100);
}

// Without compositing the views need no GL: the app turns it off for itself and its web
// processes, but a browser it opens for the user starts with the user's own environment.
TEST_F(WebView, ProgramsStartedForTheUserDoNotInheritTheViewsRenderingSettings) {
    shared_app();
    EXPECT_STREQ(g_getenv("GDK_GL"), "disable");
    EXPECT_STREQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    ASSERT_TRUE(g_getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"));
    EXPECT_TRUE(std::string_view(g_getenv("WEBKIT_WEB_RENDER_DEVICE_FILE")).starts_with("/dev/dri/renderD"));
    bool path = false;
    for (const auto& kv : qv::desktop::environment_for_programs()) {
        EXPECT_FALSE(kv.starts_with("GDK_GL=")) << kv;
        EXPECT_FALSE(kv.starts_with("WEBKIT_DISABLE_DMABUF_RENDERER=")) << kv;
        EXPECT_FALSE(kv.starts_with("WEBKIT_WEB_RENDER_DEVICE_FILE=")) << kv;
        path |= kv.starts_with("PATH=");
    }
    EXPECT_TRUE(path) << "the rest of the environment is kept";
}

// --- file dialogs -----------------------------------------------------------------------

GtkFileChooserDialog* find_file_dialog() {
    GtkFileChooserDialog* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            found = GTK_FILE_CHOOSER_DIALOG(l->data);
        }
    }
    g_list_free(all);
    return found;
}

TEST_F(WebView, FileDialogsAreParentedFilteredAndAnswerTheChoiceOrNothing) {
    App& app = shared_app();
    const auto parent = window("dialog-parent");
    EXPECT_FALSE(save_file_dialog(app, {"dialog-parent", "Export", {}, "x.json"}))
        << "the main thread must not wait on a dialog";

    const auto folder = std::filesystem::temp_directory_path() / ("qv-dialog-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::optional<std::expected<std::optional<FileChoice>, std::string>> saved;
    std::thread worker([&] {
        saved = save_file_dialog(app, {"dialog-parent", "Export routines", FileFilter{"Quenlor routines", {"json"}},
                                       "routines.quenlor-routine.json"});
    });
    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = find_file_dialog()) != nullptr; }));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(parent.native_window()));
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "routines.quenlor-routine.json");
    g_free(name);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Quenlor routines");
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    pump_for(100);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(pump_until([&] { return saved.has_value(); }));
    worker.join();
    ASSERT_TRUE(*saved) << saved->error();
    ASSERT_TRUE(saved->value());
    EXPECT_EQ(saved->value()->path, folder / "routines.quenlor-routine.json");

    // Cancelling an open dialog answers nothing.
    std::optional<std::expected<std::optional<FileChoice>, std::string>> opened;
    std::thread worker2([&] {
        opened =
            open_file_dialog(app, {"dialog-parent", "Import routines", FileFilter{"Quenlor routines", {"json"}}, ""});
    });
    ASSERT_TRUE(pump_until([&] { return (dialog = find_file_dialog()) != nullptr; }));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_OPEN);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return opened.has_value(); }));
    worker2.join();
    ASSERT_TRUE(*opened);
    EXPECT_FALSE(opened->value());
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qv::desktop::test
