// From an invitation link to a synced entry, driven through the popover's page: the real
// agent under Xvfb with a session bus, an unlocked keychain, a fresh HOME and the fake
// organization server.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "base/encoding.hpp"
#include "base/time.hpp"
#include "engine/seal.hpp"
#include "fixtures/fake_server.hpp"
#include "harness.hpp"
#include "store/sqlite.hpp"

namespace qv::e2e {
namespace {

using qv::testing::FakeOrgServer;
using qv::testing::json_reply;

const std::string kCode = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";
const std::string kDevice = "6f1c2d3e-4a5b-4c6d-8e7f-8091a2b3c4d5";

Millis wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Polls a script in the popover's page until it answers `want`.
bool wait_page(Agent& agent, const std::string& script, const Json& want, std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        auto r = agent.eval("main", script);
        if (r.value("ok", false) && r["value"] == want) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

Json page(Agent& agent, const std::string& script) {
    auto r = agent.eval("main", script);
    return r.value("ok", false) ? r["value"] : Json();
}

// The popover as the X server shows it, kept as the step's artifact.
void snap(Agent& agent, const std::string& name) {
    auto w = agent.window("main");
    if (!w.value("visible", false)) return;
    const std::string path = std::string(QV_E2E_ARTIFACTS) + "/popover-" + name + ".png";
    const std::string script =
        "import sys, gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; "
        "r = Gdk.get_default_root_window(); x, y, w, h = (int(float(a)) for a in sys.argv[1:5]); "
        "Gdk.pixbuf_get_from_window(r, x, y, w, h).savev(sys.argv[5], 'png', [], [])";
    const std::string cmd = "/usr/bin/python3 -c \"" + script + "\" " + std::to_string(w.value("x", 0.0)) + " " +
                            std::to_string(w.value("y", 0.0)) + " " + std::to_string(w.value("width", 340.0)) + " " +
                            std::to_string(w.value("height", 480.0)) + " '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
}

Millis parse_utc(const std::string& text) {
    // "YYYY-MM-DDTHH:MM:SS.mmmZ"
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<Millis>(::timegm(&tm)) * 1000 + ms;
}

TEST(Popover, FromAnInvitationLinkToASyncedEntry) {
    FakeOrgServer server;
    ::setenv("SSL_CERT_FILE", server.certificates().ca_file.c_str(), 1);
    std::filesystem::create_directories(QV_E2E_ARTIFACTS);

    std::array<std::uint8_t, 32> key{};
    key.fill(11);
    const std::string key_b64 = base64_encode(std::span<const std::uint8_t>(key));
    const std::string fingerprint = organization_key_fingerprint(key);
    server.reply(
        "POST", "/v1/enrollment/preview",
        json_reply(200, R"({"organization_name":"Acme","member_name":"Ana","key_fingerprint":")" + fingerprint +
                            R"(","public_key":")" + key_b64 + R"(","newest_privacy_notice_version":"2026-12-14"})"));
    server.reply("POST", "/v1/enrollment",
                 json_reply(201, R"({"device_id":")" + kDevice +
                                     R"(","device_token":"device-token-e2e","public_key":")" + key_b64 + R"("})"));
    server.reply(
        "GET", "/v1/agent/config",
        json_reply(
            200, R"({"organization_name":"Acme","member_name":"Ana","public_key":")" + key_b64 +
                     R"(","idle_minutes":15,"capture_template":"time_only","track_app_usage":false,"minimum":null})"));
    server.reply("PUT", "/v1/agent/capture-status", json_reply(204, ""));
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    server.reply("POST", "/v1/agent/*", json_reply(204, ""));
    server.reply("PUT", "/v1/agent/*", json_reply(204, ""));
    const auto as_of = format_rfc3339_millis(wall_ms(), 0);
    ASSERT_TRUE(as_of.has_value());
    server.reply("GET", "/v1/agent/totals",
                 json_reply(200, R"({"week_seconds":151200,"month_seconds":300000,"as_of":")" + *as_of + "\"}"));

    Home home;
    Agent agent(home);
    agent.connect();
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    ASSERT_TRUE(wait_page(agent, "return document.querySelector('.link-form .sheet-title')?.textContent ?? null",
                          "Connect this computer"));
    snap(agent, "1-link-form");

    // A second start hands its link over; the review shows who invites and the key.
    const std::string link =
        "kestravon://enroll?server=https%3A%2F%2F127.0.0.1%3A" + std::to_string(server.port()) + "&token=" + kCode;
    const pid_t second = Agent::spawn(home, {link});
    EXPECT_EQ(Agent::wait_exit(second, 10s), 0);
    ASSERT_TRUE(wait_page(agent, "return document.querySelector('[role=dialog] .sheet-title')?.textContent ?? null",
                          "Connect to Acme?"));
    EXPECT_EQ(page(agent, "return document.querySelector('[role=dialog] p').textContent"),
              "This computer will send your time and encrypted screenshots to 127.0.0.1 as Ana.");
    EXPECT_EQ(
        page(agent, "return [...document.querySelectorAll('.fingerprint-line')].map((l) => l.textContent).join(' ')"),
        key_fingerprint_display(key));
    snap(agent, "2-review");

    // Connect enrolls the computer and the main panel follows.
    ASSERT_EQ(page(agent, "document.querySelector('[role=dialog] .button-primary').click(); return true"), true);
    ASSERT_TRUE(
        wait_page(agent, "return document.querySelector('.header .headline')?.textContent ?? null", "Acme", 20s));
    auto enrolled = server.requests_to("POST", "/v1/enrollment");
    ASSERT_EQ(enrolled.size(), 1u);
    EXPECT_NE(enrolled[0].body.find(kCode), std::string::npos);
    snap(agent, "3-enrolled");

    // The timer button starts, ticks pass, and it pauses.
    const Millis before_start = wall_ms();
    ASSERT_EQ(page(agent,
                   "const b = [...document.querySelectorAll('.plan-strip button')].find((x) => x.textContent === "
                   "'Start Timer'); if (!b) return false; b.click(); return true"),
              true);
    ASSERT_TRUE(wait_page(agent, "return !!document.querySelector('.today.running')", true));
    const Millis after_start = wall_ms();
    snap(agent, "4-running");
    std::this_thread::sleep_for(3s);
    const Millis before_pause = wall_ms();
    ASSERT_EQ(page(agent,
                   "const b = [...document.querySelectorAll('.plan-strip button')].find((x) => x.textContent === "
                   "'Pause Timer'); if (!b) return false; b.click(); return true"),
              true);
    ASSERT_TRUE(wait_page(
        agent, "return !document.querySelector('.today.running') && !!document.querySelector('.today')", true));
    const Millis after_pause = wall_ms();
    // From now on the server's totals are as of just after the pause, so they hold the entry.
    const auto as_of_pause = format_rfc3339_millis(after_pause + 1000, 0);
    ASSERT_TRUE(as_of_pause.has_value());
    server.reply("GET", "/v1/agent/totals",
                 json_reply(200, R"({"week_seconds":151200,"month_seconds":300000,"as_of":")" + *as_of_pause + "\"}"));

    // The server receives the stopped entry with the times of the clicks.
    std::optional<Json> stopped;
    // Within one round wait of the sync driver, even on a busy machine.
    for (int i = 0; i < 400 && !stopped; ++i) {
        for (const auto& r : server.requests()) {
            if (r.method != "PUT" || !r.path.starts_with("/v1/agent/time-entries/")) continue;
            auto body = Json::parse(r.body, nullptr, false);
            if (body.is_object() && body.value("is_running", true) == false) stopped = body;
        }
        if (!stopped) std::this_thread::sleep_for(100ms);
    }
    if (!stopped) {
        std::string seen;
        for (const auto& r : server.requests()) seen += r.method + " " + r.target + " " + r.body + "\n";
        FAIL() << "no stopped entry reached the server; it received:\n" << seen;
    }
    const Millis pause_to_server = wall_ms() - after_pause;
    std::cout << "# pause -> stopped entry at the server: " << pause_to_server << " ms" << std::endl;
    // The pause wakes the sync driver: the entry goes out at once, not after a back-off.
    EXPECT_LT(pause_to_server, 5000);
    const Millis started = parse_utc((*stopped)["started_at"].get<std::string>());
    const Millis ended = parse_utc((*stopped)["ended_at"].get<std::string>());
    EXPECT_GE(started, before_start - 1000);
    EXPECT_LE(started, after_start + 1000);
    EXPECT_GE(ended, before_pause - 1000);
    EXPECT_LE(ended, after_pause + 1000);
    EXPECT_GE(ended - started, 2500);

    // The week total the server answers shows in the popover: 42 hours.
    EXPECT_TRUE(
        wait_page(agent, "return document.querySelector('.today .large-title')?.textContent ?? null", "42h", 45s))
        << page(agent, "return document.querySelector('.today')?.textContent ?? null").dump();
    EXPECT_TRUE(
        wait_page(agent,
                  "return (document.querySelector('.today .total-note')?.textContent ?? '').startsWith('All your "
                  "computers')",
                  true));
    std::cout << "# pause -> week total shown: " << wall_ms() - after_pause << " ms" << std::endl;
    snap(agent, "5-week-total");

    // The figure: from the tray's show request to the shown popover's page answering.
    std::vector<double> samples;
    for (int i = 0; i < 5; ++i) {
        agent.request({{"op", "hide_popover"}});
        for (int j = 0; j < 50 && agent.window("main").value("visible", false); ++j) std::this_thread::sleep_for(20ms);
        const auto t0 = std::chrono::steady_clock::now();
        agent.request({{"op", "show_popover"}});
        if (!agent.wait_visible("main", 5s)) continue;
        // Answered after the next frame of the shown window.
        auto painted = agent.eval("main",
                                  "return await new Promise((r) => requestAnimationFrame(() => r("
                                  "document.querySelector('.header .headline')?.textContent ?? null)))");
        if (painted["value"] != "Acme") continue;
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    ASSERT_FALSE(samples.empty());
    std::sort(samples.begin(), samples.end());
    std::cout << "# show request -> popover visible with its status painted: median " << samples[samples.size() / 2]
              << " ms over " << samples.size() << std::endl;

    // A note typed while paused goes with the next start; quitting while it runs stops it.
    ASSERT_EQ(page(agent,
                   "const i = document.querySelector('.field input'); if (!i) return false; "
                   "i.value = 'Release notes'; i.dispatchEvent(new Event('input', {bubbles: true})); return true"),
              true);
    ASSERT_EQ(page(agent,
                   "const b = [...document.querySelectorAll('.plan-strip button')].find((x) => x.textContent === "
                   "'Start Timer'); if (!b) return false; b.click(); return true"),
              true);
    ASSERT_TRUE(wait_page(agent, "return document.querySelector('.note-text')?.textContent ?? null", "Release notes"));
    if (!agent.window("main").value("visible", false)) {
        agent.request({{"op", "show_popover"}});
        agent.wait_visible("main", 5s);
    }
    snap(agent, "6-running-with-note");
    const Millis before_quit = wall_ms();
    const pid_t quitter = Agent::spawn(home, {"--quit"});
    EXPECT_EQ(Agent::wait_exit(quitter, 10s), 0);
    EXPECT_EQ(agent.wait_exit(15s), 0);
    auto db = Database::open((home.data_dir() / "agent.sqlite3").string());
    ASSERT_TRUE(db.has_value());
    auto st = db->prepare("SELECT COUNT(*) FROM time_entries WHERE is_running = 1");
    ASSERT_TRUE(st.has_value());
    auto row = st->step();
    ASSERT_TRUE(row && *row);
    EXPECT_EQ(*st->int64(0), 0);
    auto noted = db->prepare("SELECT ended_at FROM time_entries WHERE note = 'Release notes'");
    ASSERT_TRUE(noted.has_value());
    auto noted_row = noted->step();
    ASSERT_TRUE(noted_row && *noted_row) << "the typed note did not reach the entry";
    EXPECT_GE(*noted->int64(0), before_quit - 1000);
}

}  // namespace
}  // namespace qv::e2e
