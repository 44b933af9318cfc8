// Screenshots through the whole app: the real agent under Xvfb with the fake organization
// server and the timer running. A screenshot shows in the preview window; discarding it cuts
// the entry at the server; the next one, kept, reaches the server sealed to the organization's
// key and opens there to the screen's colour.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "base/encoding.hpp"
#include "base/time.hpp"
#include "capture/jpeg_util.hpp"
#include "engine/seal.hpp"
#include "fixtures/fake_server.hpp"
#include "harness.hpp"

namespace qv::e2e {
namespace {

using qv::testing::FakeOrgServer;
using qv::testing::json_reply;
using qv::testing::RecordedRequest;

const std::string kCode = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";
const std::string kDevice = "7a2c3d4e-5b6c-4d7e-8f90-a1b2c3d4e5f6";
// The root window's colour, what every sealed image must show where no window covers it.
constexpr std::array<int, 3> kRoot{0x20, 0x80, 0xc0};

Millis wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Millis parse_utc(const std::string& text) {
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<Millis>(::timegm(&tm)) * 1000 + ms;
}

// Paints the X root window one flat colour, as xsetroot -solid does.
bool paint_root() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t pixel = std::uint32_t(kRoot[0]) << 16 | std::uint32_t(kRoot[1]) << 8 | std::uint32_t(kRoot[2]);
    xcb_generic_error_t* e1 =
        xcb_request_check(c, xcb_change_window_attributes_checked(c, screen->root, XCB_CW_BACK_PIXEL, &pixel));
    xcb_generic_error_t* e2 = xcb_request_check(c, xcb_clear_area_checked(c, 0, screen->root, 0, 0, 0, 0));
    const bool ok = screen->root_depth == 24 && !e1 && !e2;
    std::free(e1);
    std::free(e2);
    xcb_disconnect(c);
    return ok;
}

bool wait_eval(Agent& agent, const std::string& window, const std::string& script, const Json& want,
               std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        auto r = agent.eval(window, script);
        if (r.value("ok", false) && r["value"] == want) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

Json page(Agent& agent, const std::string& script) {
    auto r = agent.eval("main", script);
    return r.value("ok", false) ? r["value"] : Json();
}

template <class Pred>
std::optional<RecordedRequest> wait_request(FakeOrgServer& server, Pred pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& r : server.requests())
            if (pred(r)) return r;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

std::string seen(FakeOrgServer& server) {
    std::string out;
    for (const auto& r : server.requests()) out += r.method + " " + r.target + " " + r.body + "\n";
    return out;
}

// The preview window shows the screenshot just taken, drawn from its data.
void expect_preview_shown(Agent& agent) {
    ASSERT_TRUE(agent.wait_visible("preview", 30s));
    EXPECT_TRUE(wait_eval(agent, "preview",
                          "const i = document.querySelector('.preview-screen'); return !!i && i.complete && "
                          "i.naturalWidth > 0 && i.src.startsWith('data:image/jpeg')",
                          true));
}

bool click_preview(Agent& agent, const std::string& selector) {
    return wait_eval(agent, "preview",
                     "const b = document.querySelector('" + selector +
                         "'); if (!b || b.disabled) return false; b.click(); return true",
                     true);
}

TEST(Screenshots, DiscardedCutsTheEntryAndKeptReachesTheServerSealed) {
    ASSERT_TRUE(paint_root());
    FakeOrgServer server;
    ::setenv("SSL_CERT_FILE", server.certificates().ca_file.c_str(), 1);

    const qv::test::TestKeys org;
    const std::string key_b64 = base64_encode(std::span<const std::uint8_t>(org.pk));
    server.reply("POST", "/v1/enrollment/preview",
                 json_reply(200, R"({"organization_name":"Acme","member_name":"Ana","key_fingerprint":")" +
                                     organization_key_fingerprint(org.pk) + R"(","public_key":")" + key_b64 +
                                     R"(","newest_privacy_notice_version":"2026-12-14"})"));
    server.reply("POST", "/v1/enrollment",
                 json_reply(201, R"({"device_id":")" + kDevice +
                                     R"(","device_token":"device-token-e2e","public_key":")" + key_b64 + R"("})"));
    server.reply(
        "GET", "/v1/agent/config",
        json_reply(
            200,
            R"({"organization_name":"Acme","member_name":"Ana","public_key":")" + key_b64 +
                R"(","idle_minutes":15,"capture_template":"every_5_min","track_app_usage":false,"minimum":null})"));
    server.reply("POST", "/v1/agent/screenshot-discards", json_reply(200, R"({"seconds_removed":1})"));
    server.reply("POST", "/v1/agent/screenshots", json_reply(201, "{}"));
    server.reply("PUT", "/v1/agent/*", json_reply(204, ""));
    server.reply("POST", "/v1/agent/*", json_reply(204, ""));
    const auto as_of = format_rfc3339_millis(wall_ms(), 0);
    ASSERT_TRUE(as_of.has_value());
    server.reply("GET", "/v1/agent/totals",
                 json_reply(200, R"({"week_seconds":0,"month_seconds":0,"as_of":")" + *as_of + "\"}"));

    Home home;
    Agent agent(home);
    agent.connect();
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    ASSERT_TRUE(wait_eval(agent, "main",
                          "return document.querySelector('.link-form .sheet-title')?.textContent ?? null",
                          "Connect this computer"));
    const std::string link =
        "kestravon://enroll?server=https%3A%2F%2F127.0.0.1%3A" + std::to_string(server.port()) + "&token=" + kCode;
    EXPECT_EQ(Agent::wait_exit(Agent::spawn(home, {link}), 10s), 0);
    ASSERT_TRUE(wait_eval(agent, "main",
                          "return document.querySelector('[role=dialog] .sheet-title')?.textContent ?? null",
                          "Connect to Acme?"));
    ASSERT_EQ(page(agent, "document.querySelector('[role=dialog] .button-primary').click(); return true"), true);
    ASSERT_TRUE(wait_eval(agent, "main", "return document.querySelector('.header .headline')?.textContent ?? null",
                          "Acme", 20s));

    // No screenshot is planned while the timer stands.
    EXPECT_FALSE(agent.request({{"op", "capture_due"}}).value("ok", true));
    const Millis before_start = wall_ms();
    ASSERT_EQ(page(agent,
                   "const b = [...document.querySelectorAll('.plan-strip button')].find((x) => x.textContent === "
                   "'Start Timer'); if (!b) return false; b.click(); return true"),
              true);
    ASSERT_TRUE(wait_eval(agent, "main", "return !!document.querySelector('.today.running')", true));
    std::this_thread::sleep_for(3s);

    // The first screenshot, discarded: the server hears of the discard and the cut entry.
    const Millis before_first = wall_ms();
    ASSERT_TRUE(agent.request({{"op", "capture_due"}}).value("ok", false));
    expect_preview_shown(agent);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(click_preview(agent, ".preview .plan-destructive"));
    auto discard = wait_request(
        server,
        [](const RecordedRequest& r) { return r.method == "POST" && r.path == "/v1/agent/screenshot-discards"; }, 30s);
    ASSERT_TRUE(discard) << seen(server);
    // The discard carries the shortened entry: it ends where the screenshot's covered time
    // began, and a running continuation starts at the capture.
    const auto cut = Json::parse(discard->body);
    const Millis started = parse_utc(cut["entry"]["started_at"].get<std::string>());
    const Millis cut_from = parse_utc(cut["interval_start"].get<std::string>());
    const Millis captured = parse_utc(cut["captured_at"].get<std::string>());
    EXPECT_GE(started, before_start - 1000);
    EXPECT_GE(cut_from, started);
    EXPECT_LE(cut_from, captured);
    EXPECT_GE(captured, before_first - 1000);
    EXPECT_EQ(cut["continuation"].value("is_running", false), true);
    const std::string continuation = cut["continuation"]["id"].get<std::string>();
    EXPECT_NE(continuation, cut["entry"]["id"].get<std::string>());
    auto resumed = wait_request(
        server,
        [&](const RecordedRequest& r) {
            if (r.method != "PUT" || r.path != "/v1/agent/time-entries/" + continuation) return false;
            auto body = Json::parse(r.body, nullptr, false);
            return body.is_object() && body.contains("started_at") &&
                   parse_utc(body["started_at"].get<std::string>()) == captured;
        },
        30s);
    EXPECT_TRUE(resumed) << seen(server);
    EXPECT_TRUE(server.requests_to("POST", "/v1/agent/screenshots").empty());
    // The timer runs on past the cut.
    EXPECT_TRUE(wait_eval(agent, "main", "return !!document.querySelector('.today.running')", true));

    // The second screenshot, kept: sealed to the organization's key, it opens to the root's colour.
    ASSERT_TRUE(agent.request({{"op", "capture_due"}}).value("ok", false));
    expect_preview_shown(agent);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(click_preview(agent, ".preview .button-primary"));
    auto upload = wait_request(
        server, [](const RecordedRequest& r) { return r.method == "POST" && r.path == "/v1/agent/screenshots"; }, 30s);
    ASSERT_TRUE(upload) << seen(server);
    const RecordedRequest::Part* image = nullptr;
    for (const auto& p : upload->parts)
        if (p.name == "image") image = &p;
    ASSERT_NE(image, nullptr);
    const std::span<const std::uint8_t> sealed(reinterpret_cast<const std::uint8_t*>(image->content.data()),
                                               image->content.size());
    // Nothing of a JPEG shows in what travels.
    ASSERT_GT(sealed.size(), 3u);
    EXPECT_FALSE(sealed[0] == 0xff && sealed[1] == 0xd8);
    auto plain = org.open(sealed);
    ASSERT_TRUE(plain.has_value());
    const auto decoded = qv::test::decode_jpeg(*plain);
    ASSERT_GT(decoded.width, 0u);
    ASSERT_GT(decoded.height, 0u);
    // Windows may cover parts of the screen; most of it is the bare root.
    std::size_t root = 0, total = 0;
    for (std::uint32_t y = 0; y < decoded.height; y += 8)
        for (std::uint32_t x = 0; x < decoded.width; x += 8, ++total)
            if (qv::test::near(decoded.at(x, y), kRoot, 12)) ++root;
    EXPECT_GT(root * 2, total) << root << " of " << total << " samples show the root's colour";
    EXPECT_TRUE(qv::test::near(decoded.at(2, decoded.height - 3), kRoot, 12));

    const pid_t quitter = Agent::spawn(home, {"--quit"});
    EXPECT_EQ(Agent::wait_exit(quitter, 10s), 0);
    EXPECT_EQ(agent.wait_exit(15s), 0);
}

}  // namespace
}  // namespace qv::e2e
