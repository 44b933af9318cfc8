// The agent's ending and its restart on the real program, each against a server that accepts
// connections and never answers: quitting, restarting and opening windows take bounded time
// whatever is in flight.
#include <dirent.h>
#include <netinet/in.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "harness.hpp"
#include "proc_stats.hpp"
#include "seeded_store.hpp"
#include "stalled_server.hpp"

namespace qv::e2e {
namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The agent processes running for this HOME, whoever started them.
std::vector<int> agents_of(const Home& home) {
    std::vector<int> out;
    const std::string want = "HOME=" + home.root.string();
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path() / "exe", ec) != std::filesystem::path(QV_AGENT_PROGRAM)) continue;
        const std::string stat = slurp(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        std::string env = slurp(e.path() / "environ");
        std::istringstream vars(env);
        for (std::string v; std::getline(vars, v, '\0');) {
            if (v == want) out.push_back(std::stoi(name));
        }
    }
    return out;
}

std::vector<std::string> cmdline_of(int pid) {
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/cmdline"));
    std::vector<std::string> out;
    for (std::string a; std::getline(in, a, '\0');) out.push_back(a);
    return out;
}

// Whether an agent serves the control socket: it holds the lock and has started.
bool control_answers() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", control_socket().c_str());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok) {
        const std::string line = R"({"op":"timings"})"
                                 "\n";
        ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        char c = 0;
        ok = ok && ::read(fd, &c, 1) == 1;
    }
    ::close(fd);
    return ok;
}

// Sends a command from the page without waiting for its answer.
void post_from_page(Agent& agent, const std::string& window, const std::string& cmd, const Json& args) {
    const Json msg = {{"kind", "invoke"}, {"cmd", cmd}, {"args", args}};
    agent.eval(window, "window.webkit.messageHandlers.qv.postMessage(" + msg.dump() + "); return true");
}

bool page_ready(Agent& agent, const std::string& window) {
    return agent.wait_eval(window, "return document.readyState === 'complete'", true);
}

// Whether the tasks ended by themselves within the ending's bound, rather than being cut
// short. Under the sanitizers a new connection's loading of the system's TLS roots alone can
// take longer than the bound, so there only the bound itself is checked.
void expect_not_cut_short(const Home& home) {
#ifndef QV_E2E_SANITIZED
    EXPECT_EQ(slurp(home.data_dir() / "logs" / "agent.log").find("ending_cut_short"), std::string::npos);
#else
    (void)home;
#endif
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Lifecycle, QuitEndsAtOnceIdleAndWithARequestInFlight) {
    {
        Home home;
        Agent agent(home);
        agent.connect();
        ASSERT_TRUE(agent.wait_visible("main", 10s));
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t quitter = Agent::spawn(home, {"--quit"});
        EXPECT_EQ(agent.wait_exit(5s), 0);
        const double idle = seconds_since(t0);
        EXPECT_EQ(Agent::wait_exit(quitter, 5s), 0);
        std::printf("--quit to exit, idle agent: %.3f s\n", idle);
        RecordProperty("quit_idle_ms", static_cast<int>(idle * 1000));
    }
    StalledServer server;
    Home home;
    seed_enrollment(home, server.url());
    Agent agent(home);
    agent.connect();
    ASSERT_EQ(agent.invoke("start_timer")["ok"], true);
    // The start wakes the sync driver, whose round now waits on the server.
    ASSERT_TRUE(server.wait_accepted(1, 10s));
    std::this_thread::sleep_for(500ms);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t quitter = Agent::spawn(home, {"--quit"});
    EXPECT_EQ(agent.wait_exit(5s), 0);
    const double stalled = seconds_since(t0);
    EXPECT_EQ(Agent::wait_exit(quitter, 5s), 0);
    std::printf("--quit to exit, request in flight: %.3f s\n", stalled);
    RecordProperty("quit_stalled_ms", static_cast<int>(stalled * 1000));
    EXPECT_EQ(query_int(home, "SELECT COUNT(*) FROM time_entries WHERE is_running = 1"), 0);
    EXPECT_EQ(query_int(home, "SELECT COUNT(*) FROM time_entries"), 1);
    // The server never answered: nothing counts as sent.
    EXPECT_EQ(query_int(home, "SELECT COUNT(*) FROM time_entries WHERE synced_revision <> 0"), 0);
    EXPECT_EQ(query_int(home, "SELECT COUNT(*) FROM activity_events WHERE code = 'app_quit'"), 1);
    expect_not_cut_short(home);
}

TEST(Lifecycle, AfterQuitAppNoCommandChangesAnything) {
    StalledServer server;
    Home home;
    seed_enrollment(home, server.url());
    Agent agent(home);
    agent.connect();
    agent.request({{"op", "show_popover"}});
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    ASSERT_EQ(agent.invoke("start_timer")["ok"], true);
    ASSERT_TRUE(server.wait_accepted(1, 10s));
    ASSERT_EQ(agent.invoke("quit_app")["ok"], true);
    // The agent is still ending (the stalled transfer stops at its next progress call).
    const auto again = agent.invoke("start_timer");
    EXPECT_EQ(again["ok"], false) << again.dump();
    EXPECT_EQ(again.value("error", ""), "Quenlor Varez is shutting down.");
    EXPECT_EQ(agent.invoke("set_note_draft", {{"note", "late"}}).value("error", ""), "Quenlor Varez is shutting down.");
    EXPECT_EQ(agent.window("main").value("visible", true), false);
    EXPECT_EQ(agent.wait_exit(5s), 0);
    EXPECT_EQ(query_int(home, "SELECT COUNT(*) FROM time_entries"), 1);
    EXPECT_EQ(query_int(home, "SELECT COUNT(*) FROM time_entries WHERE is_running = 1"), 0);
}

// A command the page sent before the quit but that still waits for a worker is refused when
// its turn comes, like any command sent after it.
TEST(Lifecycle, ACommandQueuedBeforeTheQuitIsRefusedWhenItsTurnComes) {
    StalledServer server;
    Home home;
    Agent agent(home);
    agent.connect();
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    ASSERT_TRUE(page_ready(agent, "main"));
    // Eight slow commands take every worker of the lane for the server's commands; the ninth
    // waits behind them.
    for (int i = 0; i < 8; ++i) post_from_page(agent, "main", "preview_enrollment", {{"link", server.link()}});
    ASSERT_TRUE(server.wait_accepted(8, 10s)) << server.accepted();
    post_from_page(agent, "main", "preview_enrollment", {{"link", server.link()}});
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(server.accepted(), 8u) << "the ninth command did not wait for a worker";
    ASSERT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(5s), 0);
    EXPECT_EQ(server.accepted(), 8u) << "the queued command was sent after the quit";
}

// A command whose answer comes after the hidden popover gave its page back (its view and the
// web context gone): the answer reaches nothing, and the next show and the ending are whole.
TEST(Lifecycle, AnAnswerAfterThePageWasGivenBackBreaksNothing) {
    std::optional<StalledServer> server(std::in_place);
    Home home;
    ::setenv("QV_TEST_POPOVER_SUSPEND_MS", "300", 1);
    Agent agent(home);
    ::unsetenv("QV_TEST_POPOVER_SUSPEND_MS");
    agent.connect();
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    ASSERT_TRUE(page_ready(agent, "main"));
    auto webkit_processes = [&] {
        int n = 0;
        for (int pid : qv::bench::family_of(agent.pid())) n += qv::bench::comm(pid).starts_with("WebKit");
        return n;
    };
    post_from_page(agent, "main", "preview_enrollment", {{"link", server->link()}});
    ASSERT_TRUE(server->wait_accepted(1, 10s));
    agent.request({{"op", "hide_popover"}});
    for (int i = 0; i < 100 && webkit_processes() > 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(webkit_processes(), 0);
    // The server lets go: the command fails and answers the page that is gone.
    server.reset();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(agent.alive());
    agent.request({{"op", "show_popover"}});
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    ASSERT_TRUE(page_ready(agent, "main"));
    EXPECT_TRUE(agent.wait_eval("main",
                                "const r = await window.webkit.messageHandlers.qv.postMessage("
                                "{kind: 'invoke', cmd: 'agent_status', args: {dayStartMs: 0}});"
                                "return JSON.parse(r).ok;",
                                true));
    agent.request({{"op", "hide_popover"}});
    for (int i = 0; i < 100 && webkit_processes() > 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(10s), 0);
}

// A start made while the agent ends does not hand itself to the ending agent: it becomes the
// next agent once the old one has let the lock go.
TEST(Lifecycle, AStartDuringTheEndingBecomesTheNextAgent) {
    StalledServer server;
    Home home;
    seed_enrollment(home, server.url());
    Agent agent(home);
    agent.connect();
    ASSERT_EQ(agent.invoke("start_timer")["ok"], true);
    ASSERT_TRUE(server.wait_accepted(1, 10s));
    ASSERT_EQ(agent.invoke("quit_app")["ok"], true);
    const pid_t next = Agent::spawn(home, {});
    EXPECT_EQ(agent.wait_exit(5s), 0);
    bool serving = false;
    for (int i = 0; i < 100 && !serving; ++i) {
        serving = agents_of(home) == std::vector<int>{next} && control_answers();
        if (!serving) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(serving) << slurp(home.data_dir() / "logs" / "agent.log");
    const pid_t quitter = Agent::spawn(home, {"--quit"});
    EXPECT_EQ(Agent::wait_exit(quitter, 10s), 0);
    EXPECT_EQ(Agent::wait_exit(next, 10s), 0);
}

TEST(Lifecycle, RestartWithAStalledServerAndAnOpenDialogLeavesOneAgent) {
    StalledServer server;
    Home home;
    seed_enrollment(home, server.url());
    // Started by an invitation link: the restarted agent must not get it again.
    Agent agent(home, {server.link()});
    agent.connect();
    agent.request({{"op", "show_popover"}});
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    ASSERT_TRUE(page_ready(agent, "main"));
    agent.eval("main",
               "window.picked = 'waiting'; window.webkit.messageHandlers.qv.postMessage({kind: 'invoke', cmd: "
               "'pick_routine_import', args: {}}).then(() => { window.picked = 'answered'; }, () => { "
               "window.picked = 'answered'; }); return true");
    post_from_page(agent, "main", "preview_enrollment", {{"link", server.link()}});
    ASSERT_TRUE(server.wait_accepted(1, 10s));
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(agent.value_of("main", "return window.picked"), "waiting") << "the dialog is not waiting for the user";

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(agent.request({{"op", "restart"}})["ok"], true);
    EXPECT_EQ(agent.wait_exit(5s), 0) << "the old agent did not end";
    std::printf("restart: old agent ended after %.3f s\n", seconds_since(t0));

    // The new agent waited for the old one's lock instead of giving up.
    std::vector<int> running;
    const auto end = std::chrono::steady_clock::now() + 20s;
    bool settled = false;
    while (std::chrono::steady_clock::now() < end && !settled) {
        running = agents_of(home);
        settled = running.size() == 1 && control_answers();
        if (!settled) std::this_thread::sleep_for(200ms);
    }
    // Give a new agent that had given up the time to end, then count again.
    std::this_thread::sleep_for(3s);
    running = agents_of(home);
    ASSERT_EQ(running.size(), 1u) << slurp(home.data_dir() / "logs" / "agent.log");
    // The dialog closed and the transfers stopped: nothing had to be cut short.
    expect_not_cut_short(home);
    EXPECT_EQ(cmdline_of(running[0]), std::vector<std::string>{QV_AGENT_PROGRAM});

    const pid_t quitter = Agent::spawn(home, {"--quit"});
    EXPECT_EQ(Agent::wait_exit(quitter, 10s), 0);
    for (int i = 0; i < 100 && !agents_of(home).empty(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(agents_of(home).empty());
}

TEST(Lifecycle, ARestartedStartThatOutwaitsTheAgentItReplacesSaysSo) {
    Home home;
    Agent old(home);
    old.connect();
    // The new start cannot reach the old one over the bus (as after the old one gave its name
    // up), and the old one never ends.
    auto env = home.env();
    env["QV_RESTARTED_FROM"] = std::to_string(old.pid());
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
    const auto err = home.root / "stderr.txt";
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t fresh = Agent::spawn_program(
        "/bin/sh", {"-c", std::string("exec '") + QV_AGENT_PROGRAM + "' 2>'" + err.string() + "'"}, env);
    EXPECT_EQ(Agent::wait_exit(fresh, 45s), 0);
    EXPECT_GE(seconds_since(t0), 30.0) << "it gave up before its bound";
    EXPECT_NE(slurp(err).find("Quenlor Varez did not start: the agent it replaces did not end within 30 s."),
              std::string::npos)
        << slurp(err);
    EXPECT_NE(slurp(home.data_dir() / "logs" / "agent.log").find("restart_replaced_agent_still_running"),
              std::string::npos);
    EXPECT_TRUE(old.alive());
    EXPECT_EQ(old.invoke("quit_app")["ok"], true);
    EXPECT_EQ(old.wait_exit(5s), 0);
}

TEST(Lifecycle, TodayOpensWhileSlowCommandsWait) {
    StalledServer server;
    Home home;
    Agent agent(home);
    agent.connect();
    ASSERT_TRUE(agent.wait_visible("main", 10s));
    ASSERT_TRUE(page_ready(agent, "main"));
    for (int i = 0; i < 4; ++i) post_from_page(agent, "main", "preview_enrollment", {{"link", server.link()}});
    ASSERT_TRUE(server.wait_accepted(4, 10s)) << server.accepted();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(agent.invoke("open_today")["ok"], true);
    EXPECT_TRUE(agent.wait_visible("today", 2s)) << "the Today window waited for the slow commands";
    std::printf("open_today to a visible window: %.3f s\n", seconds_since(t0));
    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(5s), 0);
}

TEST(Lifecycle, ADamagedMimeappsListIsSetAsideAndTheAgentStarts) {
    Home home;
    const auto list = home.root / ".config" / "mimeapps.list";
    std::ofstream(list, std::ios::binary) << "[Default Applications\n\xff\xfe=broken\n";
    Agent agent(home);
    agent.connect();
    ASSERT_EQ(agent.invoke("agent_status", {{"dayStartMs", 0}})["ok"], true);
    EXPECT_NE(slurp(list).find("x-scheme-handler/kestravon=app.kestravon.agent.desktop"), std::string::npos)
        << slurp(list);
    EXPECT_EQ(slurp(home.root / ".config" / "mimeapps.list.damaged"), "[Default Applications\n\xff\xfe=broken\n");
    EXPECT_NE(slurp(home.data_dir() / "logs" / "agent.log").find("mimeapps_list_set_aside"), std::string::npos);
    EXPECT_EQ(agent.invoke("quit_app")["ok"], true);
    EXPECT_EQ(agent.wait_exit(5s), 0);
}

}  // namespace
}  // namespace qv::e2e
