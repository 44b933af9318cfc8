// The real agent under Xvfb with a session bus and an unlocked keychain, each test in a fresh
// HOME: the first start, the hand-off of later starts, and recovery after a hard kill.
#include <sys/stat.h>

#include <array>
#include <ctime>
#include <fstream>

#include "harness.hpp"
#include "proc_stats.hpp"
#include "seeded_store.hpp"

namespace qv::e2e {
namespace {

// The labels of the tray item's menu as the tray host reads them over the session bus.
std::string tray_menu_text() {
    auto item = TrayItem::newest();
    return item ? item->layout() : std::string();
}

bool wait_for_menu_text(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
        if (tray_menu_text().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(Agent, FirstStartShowsThePopoverAndQuitEndsIt) {
    Home home;
    Agent agent(home);
    agent.connect();
    EXPECT_TRUE(agent.wait_visible("main", 5s)) << "the popover did not open for a computer that is not enrolled";
    auto main = agent.window("main");
    EXPECT_EQ(main["width"], 340.0);
    auto status = agent.invoke("agent_status", {{"dayStartMs", 0}});
    ASSERT_TRUE(status["ok"].get<bool>()) << status.dump();
    EXPECT_EQ(status["value"]["enrolled"], false);
    auto title = agent.eval("main", "return document.title");
    EXPECT_EQ(title["value"], "Quenlor Varez");

    // Hidden, the popover's page gives its web and network processes back; the next show
    // loads it again, with the bridge and the asset scheme as before.
    auto webkit_processes = [&](std::string_view name) {
        int n = 0;
        for (int pid : qv::bench::family_of(agent.pid())) n += qv::bench::comm(pid).starts_with(name);
        return n;
    };
    EXPECT_EQ(webkit_processes("WebKitWebProces"), 1);
    EXPECT_EQ(webkit_processes("WebKitNetworkPr"), 1);
    agent.request({{"op", "hide_popover"}});
    for (int i = 0; i < 50 && webkit_processes("WebKit") > 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(webkit_processes("WebKitWebProces"), 0);
    EXPECT_EQ(webkit_processes("WebKitNetworkPr"), 0);
    EXPECT_EQ(agent.window("main")["visible"], false);
    agent.request({{"op", "show_popover"}});
    EXPECT_TRUE(agent.wait_visible("main", 5s));
    bool loaded = false;
    for (int i = 0; i < 100 && !loaded; ++i) {
        loaded = agent.eval("main", "return document.readyState === 'complete' && document.title")["value"] ==
                 "Quenlor Varez";
        if (!loaded) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(loaded);
    const auto through_bridge = agent.eval("main",
                                           "const r = await window.webkit.messageHandlers.qv.postMessage("
                                           "{kind: 'invoke', cmd: 'agent_status', args: {dayStartMs: 0}});"
                                           "return JSON.parse(r).value.enrolled;");
    EXPECT_EQ(through_bridge["value"], false) << through_bridge.dump();
    // The rebuilt context serves the page under the same policy: injected script stays refused.
    const auto policy =
        agent.eval("main",
                   "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                   "document.head.appendChild(s);"
                   "let evaluated = false; try { eval('1'); evaluated = true; } catch (e) {}"
                   "return {inline: window.__inline === 1, evaluated, secure: window.isSecureContext};");
    EXPECT_EQ(policy["value"], (Json{{"inline", false}, {"evaluated", false}, {"secure", true}})) << policy.dump();

    // Only "--quit" exactly is a quit request; anything else shows the popover.
    for (const char* near : {"--Quit", "-quit", "--quit=1"}) {
        const pid_t other = Agent::spawn(home, {near});
        EXPECT_EQ(Agent::wait_exit(other, 10s), 0) << near;
        EXPECT_TRUE(agent.alive()) << near;
    }

    // A quit while the hidden popover has no page at all still ends cleanly. The starts above
    // show the popover when their hand-off is read, which may come after they ended.
    for (int i = 0; i < 100 && webkit_processes("WebKit") > 0; ++i) {
        if (agent.window("main")["visible"] == true) agent.request({{"op", "hide_popover"}});
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(webkit_processes("WebKit"), 0);
    const pid_t quitter = Agent::spawn(home, {"--quit"});
    EXPECT_EQ(Agent::wait_exit(quitter, 10s), 0);
    EXPECT_EQ(agent.wait_exit(15s), 0);
    struct stat st {};
    ASSERT_EQ(::stat((home.data_dir() / "instance.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Agent, UnreadableStoreStartsInMemoryAndShowsTheProblem) {
    Home home;
    std::filesystem::create_directories(home.data_dir());
    { std::ofstream(home.data_dir() / "agent.sqlite3") << std::string(4096, 'x'); }
    Agent agent(home);
    agent.connect();
    EXPECT_TRUE(agent.wait_visible("main", 5s));
    auto status = agent.invoke("agent_status", {{"dayStartMs", 0}});
    ASSERT_EQ(status["ok"], true) << status.dump();
    EXPECT_EQ(status["value"]["stateProblem"], "database_unreadable");
    // Moving the data aside starts over on a fresh file.
    EXPECT_EQ(agent.invoke("set_aside_local_state")["ok"], true);
    status = agent.invoke("agent_status", {{"dayStartMs", 0}});
    EXPECT_EQ(status["value"]["stateProblem"], nullptr);
    EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "set-aside" / "agent.sqlite3"));
    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(15s), 0);
}

TEST(Agent, QuitWithoutARunningAgentEndsAtOnce) {
    Home home;
    const pid_t quitter = Agent::spawn(home, {"--quit"});
    EXPECT_EQ(Agent::wait_exit(quitter, 10s), 0);
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "instance.lock"));
}

TEST(Agent, InvitationLinkOfASecondStartReachesTheFirst) {
    Home home;
    Agent agent(home);
    agent.connect();
    const std::string link = "kestravon://join?server=https%3A%2F%2Fagent.example.test&token=abc";
    const pid_t second = Agent::spawn(home, {link});
    EXPECT_EQ(Agent::wait_exit(second, 10s), 0);
    bool announced = false;
    for (int i = 0; i < 100 && !announced; ++i) {
        for (const auto& e : agent.events()) {
            if (e["event"] == "enrollment-link" && e["payload"] == link) announced = true;
        }
        if (!announced) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(announced);
#ifdef QV_E2E_PLACEHOLDER_UI
    // No web UI in this build: the link waits in the slot for the command.
    EXPECT_EQ(agent.invoke("take_pending_link")["value"], link);
#else
    // The popover's page takes the link out of the slot and reviews it; the core refuses this
    // link, so the review ends on the link form with the refusal.
    bool reviewed = false;
    for (int i = 0; i < 200 && !reviewed; ++i) {
        auto shown =
            agent.eval("main", "return document.querySelector('.link-form [role=alert]')?.textContent ?? null");
        reviewed = shown["value"] == "Paste the full invitation link you received.";
        if (!reviewed) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(reviewed);
    EXPECT_EQ(agent.invoke("take_pending_link")["value"], nullptr);
#endif
    EXPECT_TRUE(agent.wait_visible("main", 5s));
    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(15s), 0);
}

TEST(Agent, HardKillWhileTheTimerRunsIsClosedAtTheLastHeartbeat) {
    Home home;
    seed_enrollment(home);
    {
        Agent agent(home);
        agent.connect();
        ASSERT_TRUE(wait_for_menu_text("Start Timer")) << tray_menu_text();
        EXPECT_NE(tray_menu_text().find("Open Quenlor Varez"), std::string::npos);
        auto started = agent.invoke("start_timer");
        ASSERT_EQ(started["ok"], true) << started.dump();
        // The tray's timer item follows the status change.
        EXPECT_TRUE(wait_for_menu_text("Pause Timer")) << tray_menu_text();
        auto status = agent.invoke("agent_status", {{"dayStartMs", 0}});
        ASSERT_EQ(status["value"]["running"], true) << status.dump();
        agent.kill9();
    }
    const auto heartbeat = query_int(home, "SELECT ended_at FROM time_entries WHERE is_running = 1");
    EXPECT_EQ(query_int(home, "SELECT COUNT(*) FROM time_entries"), 1);

    Agent again(home);
    again.connect();
    auto status = again.invoke("agent_status", {{"dayStartMs", 0}});
    ASSERT_EQ(status["ok"], true) << status.dump();
    EXPECT_EQ(status["value"]["running"], false);
    ASSERT_TRUE(status["value"]["autoStop"].is_object()) << status.dump();
    EXPECT_EQ(status["value"]["autoStop"]["reason"], "closed");
    EXPECT_EQ(status["value"]["autoStop"]["atMs"], heartbeat);
    EXPECT_EQ(query_int(home, "SELECT COUNT(*) FROM time_entries WHERE is_running = 0 AND ended_at = " +
                                  std::to_string(heartbeat)),
              1);
    // Enrolled and healthy: the popover stays hidden at start.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(again.window("main")["visible"], false);
    EXPECT_EQ(again.invoke("quit_app")["ok"], true);
    EXPECT_EQ(again.wait_exit(15s), 0);
}

// Polls the popover until it is shown with its left edge at x and its top edge (or, with
// `bottom`, its bottom edge) at edge.
bool wait_popover_at(Agent& agent, double x, double edge, bool bottom) {
    for (int i = 0; i < 100; ++i) {
        auto w = agent.window("main");
        const double y = w.value("y", -1.0) + (bottom ? w.value("height", 0.0) : 0.0);
        if (w.value("visible", false) && w.value("x", -1.0) == x && y == edge) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(Agent, TrayItemTogglesThePopoverAtTheClickAndItsMenuQuits) {
    Home home;
    seed_enrollment(home);
    const auto before = TrayItem::newest();
    Agent agent(home);
    agent.connect();
    const auto item = TrayItem::wait_new(before);
    ASSERT_TRUE(item) << "the agent's item did not register with the tray host";
    EXPECT_NE(item->property("Id").find("<'main'>"), std::string::npos);
    EXPECT_NE(item->property("Category").find("<'ApplicationStatus'>"), std::string::npos);
    EXPECT_NE(item->property("Title").find("<'Quenlor Varez'>"), std::string::npos);
    EXPECT_NE(item->property("ToolTip").find("'Quenlor Varez'"), std::string::npos);
    EXPECT_NE(item->property("ItemIsMenu").find("<false>"), std::string::npos);
    // One 16-pixel bitmap at scale 1, its first pixel a transparent corner of the mark.
    EXPECT_NE(item->property("IconPixmap").find("[(16, 16, [byte 0x00,"), std::string::npos)
        << item->property("IconPixmap").substr(0, 80);

    // The three items in order.
    ASSERT_TRUE(wait_for_menu_text("Start Timer")) << tray_menu_text();
    const std::string layout = item->layout();
    const auto toggle = layout.find("'Start Timer'"), open = layout.find("'Open Quenlor Varez'"),
               quit = layout.find("'Quit'");
    EXPECT_TRUE(toggle < open && open < quit && quit != std::string::npos) << layout;

    // Enrolled and healthy, the popover starts hidden; each left click toggles it, and it
    // opens beside the point the host reported: below a click near the top, above one near
    // the bottom, held 8 px inside the screen's left edge.
    // The clicks keep the popover off the pointer, at the screen's centre, as it is off the
    // popover when a user clicks the icon: under Xvfb with no window manager a popover mapped
    // under the pointer loses its focus and hides.
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(agent.window("main")["visible"], false);
    item->activate(1700, 10);
    EXPECT_TRUE(wait_popover_at(agent, 1700 - 170, 10 + 6, false)) << agent.window("main").dump();
    item->activate(1700, 10);
    bool hidden = false;
    for (int i = 0; i < 100 && !hidden; ++i) {
        hidden = agent.window("main")["visible"] == false;
        if (!hidden) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(hidden) << "a click on the icon did not hide the shown popover";
    item->activate(100, 1000);
    EXPECT_TRUE(wait_popover_at(agent, 8, 1000 - 6, true)) << agent.window("main").dump();
    // Scrolling and the middle button reach no action.
    item->call(item->path, "org.kde.StatusNotifierItem.SecondaryActivate", "5 5");
    item->call(item->path, "org.kde.StatusNotifierItem.Scroll", "1 vertical");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(agent.window("main")["visible"], true);

    // "Quit" in the host's menu ends the agent with status 0.
    const int quit_id = item->menu_id("Quit");
    ASSERT_GT(quit_id, 0) << item->layout();
    item->click_menu(quit_id);
    EXPECT_EQ(agent.wait_exit(15s), 0);
}

// The organization's server as its own program, with its test CA.
class OrgServer {
public:
    OrgServer() : dir_(make_temp_dir("qv-e2e-server")) {
        pid_ = Agent::spawn_program(QV_FAKE_ORG_SERVER, {"--dir", dir_.string()});
        for (int i = 0; i < 200 && !std::filesystem::exists(dir_ / "port"); ++i) std::this_thread::sleep_for(50ms);
        std::ifstream(dir_ / "port") >> port_;
        std::ifstream(dir_ / "ca-file") >> ca_file_;
    }
    ~OrgServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::string& ca_file() const { return ca_file_; }
    // "METHOD path" of every request the agent made, as the server recorded them.
    std::string requests() const {
        return run_text("curl -s --cacert '" + ca_file_ + "' " + url() + "/__fake/requests");
    }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string ca_file_;
};

TEST(Agent, TimeOfAnEnrolledComputerReachesTheServer) {
    OrgServer server;
    ASSERT_FALSE(server.ca_file().empty());
    ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
    Home home;
    seed_enrollment(home, server.url());
    Agent agent(home);
    agent.connect();
    ASSERT_EQ(agent.invoke("start_timer")["ok"], true);
    ASSERT_EQ(agent.invoke("pause_timer")["ok"], true);
    // The pause wakes the sync driver: its round sends the entry with the device's token, also
    // when the commands came before the client was loaded. The start-up refresh asks for the
    // organization's configuration once the client is there.
    bool sent = false;
    for (int i = 0; i < 300 && !sent; ++i) {
        const auto seen = server.requests();
        sent = seen.find("/v1/agent/time-entries/") != std::string::npos &&
               seen.find("/v1/agent/config") != std::string::npos;
        if (!sent) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(sent) << server.requests();
    EXPECT_NE(server.requests().find("Bearer device-token-for-tests"), std::string::npos);
    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(15s), 0);
    ::unsetenv("SSL_CERT_FILE");
}

// Polls a script in a window's page until it answers true.
bool wait_true(Agent& agent, const std::string& window, const std::string& script,
               std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        auto r = agent.eval(window, script);
        if (r["ok"] == true && r["value"] == true) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The local day and midnight of now, as the page sends them with the plan commands.
Json local_day_args() {
    const std::time_t t = std::time(nullptr);
    std::tm lt{};
    ::localtime_r(&t, &lt);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &lt);
    Json local = {{"day", day},
                  {"weekday", (lt.tm_wday + 6) % 7},
                  {"offsetMinutes", lt.tm_gmtoff / 60},
                  {"minute", lt.tm_hour * 60 + lt.tm_min}};
    lt.tm_hour = lt.tm_min = lt.tm_sec = 0;
    lt.tm_isdst = -1;
    return {{"local", local}, {"dayStartMs", static_cast<std::int64_t>(std::mktime(&lt)) * 1000}};
}

TEST(Agent, TodayWindowOpenedFromThePopoverAddsABlockThePopoverShows) {
#ifdef QV_E2E_PLACEHOLDER_UI
    GTEST_SKIP() << "drives the web UI's views, which this build does not embed";
#endif
    // The block runs from now for up to an hour and must hold now on the same day.
    wait_out_midnight(3min);
    Home home;
    seed_enrollment(home);
    Agent agent(home);
    agent.connect();
    agent.request({{"op", "show_popover"}});
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    const std::string open_today =
        "[...document.querySelectorAll('button')].find((x) => x.textContent === 'Open Today')";
    ASSERT_TRUE(wait_true(agent, "main", "return !!" + open_today))
        << agent.eval("main", "return document.body.innerText").dump();
    agent.eval("main", open_today + ".click(); return true");
    ASSERT_TRUE(agent.wait_visible("today", 10s));
    ASSERT_TRUE(wait_true(agent, "today", "return !!document.querySelector('.plan-grid .plan-empty')"))
        << agent.eval("today", "return document.body.innerText").dump();

    // A block from now for an hour (to 11:59 PM at the latest), typed into the time fields.
    auto added = agent.eval("today", R"(
    [...document.querySelectorAll('button')].find((x) => x.textContent === 'Add Block').click();
    await new Promise((r) => setTimeout(r, 200));
    const d = new Date();
    const start = d.getHours() * 60 + d.getMinutes();
    const end = Math.min(start + 60, 1439);
    const hhmm = (m) => `${Math.floor(m / 60)}:${String(m % 60).padStart(2, '0')}`;
    const [from, to] = document.querySelectorAll('dialog[open] [role=combobox]');
    for (const [field, minute] of [[from, start], [to, end]]) {
      field.value = hhmm(minute);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 50));
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      await new Promise((r) => setTimeout(r, 50));
    }
    [...document.querySelectorAll('dialog[open] button')].find((x) => x.textContent === 'Save').click();
    return [start, end];
  )");
    ASSERT_EQ(added["ok"], true) << added.dump();
    const int start = added["value"][0], end = added["value"][1];
    ASSERT_LT(start, end) << "the test cannot place a block in the last minute of the day";
    ASSERT_TRUE(wait_true(agent, "today",
                          "return [...document.querySelectorAll('.plan-blocks .plan-block-name')]"
                          ".map((e) => e.textContent).join() === 'Work'"))
        << agent.eval("today", "return document.body.innerText").dump();

    auto plan = agent.invoke("today_plan", local_day_args());
    ASSERT_EQ(plan["ok"], true) << plan.dump();
    ASSERT_EQ(plan["value"]["blocks"].size(), 1u) << plan.dump();
    EXPECT_EQ(plan["value"]["blocks"][0]["name"], "Work");
    EXPECT_EQ(plan["value"]["blocks"][0]["start"], start);
    EXPECT_EQ(plan["value"]["blocks"][0]["end"], end);
    EXPECT_EQ(plan["value"]["edited"], true);

    // The popover's plan strip names it as the current block.
    agent.request({{"op", "show_popover"}});
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    EXPECT_TRUE(wait_true(
        agent, "main", "return document.querySelector('.plan-strip')?.textContent.includes('Work · until') === true"))
        << agent.eval("main", "return document.body.innerText").dump();
    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(15s), 0);
}

}  // namespace
}  // namespace qv::e2e
