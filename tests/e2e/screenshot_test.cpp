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
#include "org_script.hpp"

namespace qv::e2e {
namespace {

using qv::testing::FakeOrgServer;
using qv::testing::json_reply;
using qv::testing::RecordedRequest;

const std::string kDevice = "7a2c3d4e-5b6c-4d7e-8f90-a1b2c3d4e5f6";
// The root window's colour, what every sealed image must show where no window covers it.
constexpr std::array<int, 3> kRoot{0x20, 0x80, 0xc0};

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

// The preview window shows the screenshot just taken, drawn from its data.
void expect_preview_shown(Agent& agent) {
    ASSERT_TRUE(agent.wait_visible("preview", 30s));
    EXPECT_TRUE(agent.wait_eval("preview",
                                "const i = document.querySelector('.preview-screen'); return !!i && i.complete && "
                                "i.naturalWidth > 0 && i.src.startsWith('data:image/jpeg')",
                                true));
}

bool click_preview(Agent& agent, const std::string& selector) {
    return agent.wait_eval("preview",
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
    script_enrollment(server, {key_b64, organization_key_fingerprint(org.pk), kDevice, "every_5_min"});
    server.reply("POST", "/v1/agent/screenshot-discards", json_reply(200, R"({"seconds_removed":1})"));
    server.reply("POST", "/v1/agent/screenshots", json_reply(201, "{}"));
    server.reply("PUT", "/v1/agent/*", json_reply(204, ""));
    server.reply("POST", "/v1/agent/*", json_reply(204, ""));
    ASSERT_TRUE(script_totals(server, 0, 0, wall_ms()));

    Home home;
    Agent agent(home);
    agent.connect();
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    ASSERT_TRUE(agent.wait_eval("main", "return document.querySelector('.link-form .sheet-title')?.textContent ?? null",
                                "Connect this computer"));
    EXPECT_EQ(Agent::wait_exit(Agent::spawn(home, {invitation_link(server)}), 10s), 0);
    ASSERT_TRUE(agent.wait_eval("main",
                                "return document.querySelector('[role=dialog] .sheet-title')?.textContent ?? null",
                                "Connect to Acme?"));
    ASSERT_EQ(agent.value_of("main", "document.querySelector('[role=dialog] .button-primary').click(); return true"),
              true);
    ASSERT_TRUE(agent.wait_eval("main", "return document.querySelector('.header .headline')?.textContent ?? null",
                                "Acme", 20s));

    // No screenshot is planned while the timer stands.
    EXPECT_FALSE(agent.request({{"op", "capture_due"}}).value("ok", true));
    const Millis before_start = wall_ms();
    ASSERT_TRUE(agent.click_plan_button("Start Timer"));
    ASSERT_TRUE(agent.wait_eval("main", "return !!document.querySelector('.today.running')", true));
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
    ASSERT_TRUE(discard) << received(server);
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
    // The discard told the server of the continuation, so its own upload (after the next
    // heartbeat) goes with the next regular round, one full 30 s wait after the discard's
    // round ended: the wait covers that round plus its time on a loaded machine.
    auto resumed = wait_request(
        server,
        [&](const RecordedRequest& r) {
            if (r.method != "PUT" || r.path != "/v1/agent/time-entries/" + continuation) return false;
            auto body = Json::parse(r.body, nullptr, false);
            return body.is_object() && body.contains("started_at") &&
                   parse_utc(body["started_at"].get<std::string>()) == captured;
        },
        60s);
    EXPECT_TRUE(resumed) << received(server);
    EXPECT_TRUE(server.requests_to("POST", "/v1/agent/screenshots").empty());
    // The timer runs on past the cut.
    EXPECT_TRUE(agent.wait_eval("main", "return !!document.querySelector('.today.running')", true));

    // The second screenshot, kept: sealed to the organization's key, it opens to the root's colour.
    ASSERT_TRUE(agent.request({{"op", "capture_due"}}).value("ok", false));
    expect_preview_shown(agent);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(click_preview(agent, ".preview .button-primary"));
    auto upload = wait_request(
        server, [](const RecordedRequest& r) { return r.method == "POST" && r.path == "/v1/agent/screenshots"; }, 30s);
    ASSERT_TRUE(upload) << received(server);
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
