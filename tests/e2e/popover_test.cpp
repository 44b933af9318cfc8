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
#include "org_script.hpp"
#include "store/sqlite.hpp"

namespace qv::e2e {
namespace {

using qv::testing::FakeOrgServer;
using qv::testing::json_reply;

const std::string kDevice = "6f1c2d3e-4a5b-4c6d-8e7f-8091a2b3c4d5";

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

TEST(Popover, FromAnInvitationLinkToASyncedEntry) {
    FakeOrgServer server;
    ::setenv("SSL_CERT_FILE", server.certificates().ca_file.c_str(), 1);
    std::filesystem::create_directories(QV_E2E_ARTIFACTS);

    std::array<std::uint8_t, 32> key{};
    key.fill(11);
    const std::string key_b64 = base64_encode(std::span<const std::uint8_t>(key));
    const std::string fingerprint = organization_key_fingerprint(key);
    script_enrollment(server, {key_b64, fingerprint, kDevice, "time_only"});
    server.reply("PUT", "/v1/agent/capture-status", json_reply(204, ""));
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    server.reply("POST", "/v1/agent/*", json_reply(204, ""));
    server.reply("PUT", "/v1/agent/*", json_reply(204, ""));
    ASSERT_TRUE(script_totals(server, 151200, 300000, wall_ms()));

    Home home;
    Agent agent(home);
    agent.connect();
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    ASSERT_TRUE(agent.wait_eval("main", "return document.querySelector('.link-form .sheet-title')?.textContent ?? null",
                                "Connect this computer"));
    snap(agent, "1-link-form");

    // A second start hands its link over; the review shows who invites and the key.
    const pid_t second = Agent::spawn(home, {invitation_link(server)});
    EXPECT_EQ(Agent::wait_exit(second, 10s), 0);
    ASSERT_TRUE(agent.wait_eval("main",
                                "return document.querySelector('[role=dialog] .sheet-title')?.textContent ?? null",
                                "Connect to Acme?"));
    EXPECT_EQ(agent.value_of("main", "return document.querySelector('[role=dialog] p').textContent"),
              "This computer will send your time and encrypted screenshots to 127.0.0.1 as Ana.");
    EXPECT_EQ(
        agent.value_of(
            "main", "return [...document.querySelectorAll('.fingerprint-line')].map((l) => l.textContent).join(' ')"),
        key_fingerprint_display(key));
    snap(agent, "2-review");

    // Connect enrolls the computer and the main panel follows.
    ASSERT_EQ(agent.value_of("main", "document.querySelector('[role=dialog] .button-primary').click(); return true"),
              true);
    ASSERT_TRUE(agent.wait_eval("main", "return document.querySelector('.header .headline')?.textContent ?? null",
                                "Acme", 20s));
    auto enrolled = server.requests_to("POST", "/v1/enrollment");
    ASSERT_EQ(enrolled.size(), 1u);
    EXPECT_NE(enrolled[0].body.find(kInvitationCode), std::string::npos);
    snap(agent, "3-enrolled");

    // The timer button starts, ticks pass, and it pauses.
    const Millis before_start = wall_ms();
    ASSERT_TRUE(agent.click_plan_button("Start Timer"));
    ASSERT_TRUE(agent.wait_eval("main", "return !!document.querySelector('.today.running')", true));
    const Millis after_start = wall_ms();
    snap(agent, "4-running");
    // The tray menu's timer item follows the timer started in the popover.
    const auto tray = TrayItem::newest();
    ASSERT_TRUE(tray) << "the agent's tray item is not registered";
    EXPECT_TRUE(tray->wait_label("Pause Timer")) << tray->layout();
    std::this_thread::sleep_for(3s);
    const Millis before_pause = wall_ms();
    ASSERT_TRUE(agent.click_plan_button("Pause Timer"));
    ASSERT_TRUE(agent.wait_eval(
        "main", "return !document.querySelector('.today.running') && !!document.querySelector('.today')", true));
    const Millis after_pause = wall_ms();
    EXPECT_TRUE(tray->wait_label("Start Timer")) << tray->layout();
    // From now on the server's totals are as of just after the pause, so they hold the entry.
    ASSERT_TRUE(script_totals(server, 151200, 300000, after_pause + 1000));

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
    if (!stopped) FAIL() << "no stopped entry reached the server; it received:\n" << received(server);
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
    EXPECT_TRUE(agent.wait_eval("main", "return document.querySelector('.today .large-title')?.textContent ?? null",
                                "42h", 45s))
        << agent.value_of("main", "return document.querySelector('.today')?.textContent ?? null").dump();
    EXPECT_TRUE(
        agent.wait_eval("main",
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
    ASSERT_EQ(
        agent.value_of("main",
                       "const i = document.querySelector('.field input'); if (!i) return false; "
                       "i.value = 'Release notes'; i.dispatchEvent(new Event('input', {bubbles: true})); return true"),
        true);
    ASSERT_TRUE(agent.click_plan_button("Start Timer"));
    ASSERT_TRUE(
        agent.wait_eval("main", "return document.querySelector('.note-text')?.textContent ?? null", "Release notes"));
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
