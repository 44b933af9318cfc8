// The whole agent on a store with a year of data: start to tray ready and to the popover's
// first paint, the PSS of the agent with all its WebKit processes while the popover is hidden
// and while it is shown, the agent's CPU over a while with the timer running, and the hidden
// popover page's CPU before the page is given back.
// Run it on a display with a session bus and a keychain, e.g.
//   tests/fixtures/with-keyring env QV_KEEP_HOME=1 tests/fixtures/with-xvfb bench/bench_app_startup [SECONDS]
// SECONDS is how long the CPU is measured (300 for the five-minute figure). Prints JSON.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "api/keychain.hpp"
#include "base/uuid.hpp"
#include "e2e/harness.hpp"
#include "proc_stats.hpp"
#include "store/open.hpp"
#include "store/sqlite.hpp"

namespace {

using qv::e2e::Agent;
using qv::e2e::Home;
using qv::e2e::Json;
using namespace std::chrono_literals;

// Total PSS of the tree in MB, with each process's share, its USS (what it alone holds; PSS
// falls when other programs map the same libraries), how much of that is anonymous memory and
// how much of it is clean (file pages the system can drop and read again) or dirty, and its
// largest mappings.
Json pss(int root) {
    long total = 0, total_uss = 0;
    Json each = Json::array();
    for (int pid : qv::bench::family_of(root)) {
        const long kb = qv::bench::pss_kb(pid);
        const long uss = qv::bench::uss_kb(pid);
        total += kb;
        total_uss += uss;
        std::vector<std::pair<std::string, qv::bench::MappingUse>> maps;
        for (const auto& m : qv::bench::use_by_mapping(pid)) maps.push_back(m);
        std::sort(maps.begin(), maps.end(),
                  [](const auto& a, const auto& b) { return a.second.pss_kb > b.second.pss_kb; });
        Json top = Json::object();
        for (std::size_t i = 0; i < maps.size() && i < 8; ++i) {
            top[maps[i].first] = {{"pss_mb", double(maps[i].second.pss_kb) / 1024},
                                  {"uss_mb", double(maps[i].second.uss_kb) / 1024}};
        }
        auto rollup = qv::bench::rollup_kb(pid);
        each.push_back({{"process", qv::bench::comm(pid)},
                        {"pss_mb", double(kb) / 1024},
                        {"uss_mb", double(uss) / 1024},
                        {"anonymous_mb", double(rollup["Anonymous"]) / 1024},
                        {"private_clean_mb", double(rollup["Private_Clean"]) / 1024},
                        {"private_dirty_mb", double(rollup["Private_Dirty"]) / 1024},
                        {"threads", qv::bench::thread_count(pid)},
                        {"largest_mappings", top}});
    }
    return {{"total_mb", double(total) / 1024}, {"total_uss_mb", double(total_uss) / 1024}, {"processes", each}};
}

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Where a show after the page was given back spends its time, in ms from the show request:
// the page's navigation start (web process launch), its document and script fetched, the
// script started, the first status read answered, the first render done.
Json reshow_steps(Agent& agent, double requested_epoch_ms) {
    const auto r = agent.eval(
        "main",
        "const nav = performance.getEntriesByType('navigation')[0] || {};"
        "const res = performance.getEntriesByType('resource').filter(e => e.name.endsWith('.js'));"
        "const marks = {}; for (const m of performance.getEntriesByType('mark')) marks[m.name] = m.startTime;"
        "return JSON.stringify({origin: performance.timeOrigin, document: nav.responseEnd,"
        " dom_interactive: nav.domInteractive, script: res.length ? res[0].responseEnd : null,"
        " load_event_end: nav.loadEventEnd, now: performance.now(), marks});");
    if (!r["value"].is_string()) return r;
    const Json p = Json::parse(r["value"].get<std::string>());
    const double origin = p["origin"].get<double>() - requested_epoch_ms;
    Json out = {{"navigation_start", origin}};
    auto at = [&](const char* name, const Json& v) {
        if (v.is_number()) out[name] = origin + v.get<double>();
    };
    at("document_fetched", p["document"]);
    at("script_fetched", p["script"]);
    at("dom_interactive", p["dom_interactive"]);
    at("load_event_end", p["load_event_end"]);
    at("breakdown_read", p["now"]);
    for (const auto& [name, t] : p["marks"].items()) at(name.c_str(), t);
    return out;
}

// User and system CPU seconds of each process of the tree.
std::map<std::string, double> cpu_seconds(int root) {
    std::map<std::string, double> out;
    for (int pid : qv::bench::family_of(root)) out[qv::bench::comm(pid)] += qv::bench::cpu_seconds(pid);
    return out;
}

// Enrolled, with about four entries on every working day of the last year, all synced.
void seed_year(const Home& home) {
    auto db = qv::open_database_file(home.data_dir());
    if (!db) throw std::runtime_error("the store did not open");
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    auto st = db->prepare(
        "INSERT INTO enrollment (id, server_url, device_id, organization_name, member_name, public_key, "
        "capture_template, idle_minutes, track_app_usage) VALUES (1, ?1, ?2, 'Acme', 'Ana', ?3, 'every_5_min', 15, 0)");
    if (!st ||
        !st->bind_all(std::string("https://agent.example.test:8443"),
                      std::string("6f1c1f55-2a7e-4d6b-9a0e-3b1d2c4e5f60"), std::span<const std::uint8_t>(key)) ||
        !st->run()) {
        throw std::runtime_error("the enrollment could not be stored");
    }
    if (!qv::api::store_device_token(*qv::Uuid::parse("6f1c1f55-2a7e-4d6b-9a0e-3b1d2c4e5f60"), "bench-device-token")) {
        throw std::runtime_error("the device token could not be stored");
    }
    auto tx = qv::Transaction::begin(*db);
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto insert = db->prepare(
        "INSERT INTO time_entries (id, started_at, ended_at, is_running, note, revision, synced_revision) "
        "VALUES (?1, ?2, ?3, 0, NULL, 1, 1)");
    if (!insert) throw std::runtime_error("no insert");
    int n = 0;
    for (int day = 365; day >= 1; --day) {
        if (day % 7 == 0 || day % 7 == 6) continue;
        for (int k = 0; k < 4; ++k) {
            const std::int64_t start = now - std::int64_t(day) * 86'400'000 + k * 7'200'000;
            char id[40];
            std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n++);
            insert->reset();
            if (!insert->bind_all(std::string(id), start, start + 6'000'000) || !insert->run()) {
                throw std::runtime_error("an entry could not be stored");
            }
        }
    }
    if (!tx || !tx->commit()) throw std::runtime_error("the year could not be stored");
}

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Nanoseconds on the CPU of the tree's web processes (schedstat: finer than clock ticks).
double web_cpu_ns(int root) {
    double ns = 0;
    for (int pid : qv::bench::family_of(root)) {
        if (qv::bench::comm(pid).rfind("WebKitWebProces", 0) != 0) continue;
        ns += std::atof(qv::bench::read_text("/proc/" + std::to_string(pid) + "/schedstat").c_str());
    }
    return ns;
}

// The popover's page while hidden and not yet given back (the first ten minutes of a hide):
// a second agent that never suspends it, the timer running, the popover shown once then hidden.
Json hidden_page_cpu(int seconds) {
    ::setenv("QV_TEST_POPOVER_SUSPEND_MS", "86400000", 1);
    Home home;
    seed_year(home);
    Agent agent(home);
    agent.connect(30s);
    agent.request({{"op", "show_popover"}});
    agent.wait_visible("main", 10s);
    for (int i = 0; i < 400; ++i) {
        if (agent.eval("main", "return !!document.body && document.body.innerText.trim() !== ''")["value"] == true)
            break;
        std::this_thread::sleep_for(5ms);
    }
    agent.invoke("start_timer");
    agent.request({{"op", "hide_popover"}});
    std::this_thread::sleep_for(1500ms);
    const double ns0 = web_cpu_ns(agent.pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used_s = (web_cpu_ns(agent.pid()) - ns0) / 1e9;
    const double window = since(t0) / 1000;
    const Json hidden = agent.eval("main", "return document.visibilityState")["value"];
    agent.invoke("quit_app");
    agent.wait_exit(15s);
    return {{"window_s", window}, {"visibility", hidden}, {"web_process_cpu_percent", 100.0 * used_s / window}};
}

}  // namespace

int main(int argc, char** argv) {
    const int cpu_window = argc > 1 ? std::atoi(argv[1]) : 2;
    // The agent suspends a hidden popover's page after ten minutes; here after one second.
    ::setenv("QV_TEST_POPOVER_SUSPEND_MS", "1000", 0);
    Home home;
    seed_year(home);
    Json report;
    const auto spawned = std::chrono::steady_clock::now();
    Agent agent(home);
    agent.connect(30s);
    report["connected_ms"] = since(spawned);
    report["start_to_tray_ready_ms"] =
        agent.request({{"op", "timings"}})["value"]["setup_done_boottime_ms"].get<double>() -
        qv::bench::process_start_ms(std::to_string(agent.pid()));
    agent.request({{"op", "show_popover"}});
    agent.wait_visible("main", 10s);
    // First paint: the page has loaded and drawn its view, and two animation frames have passed.
    const std::string painted =
        "if (document.readyState !== 'complete' || !document.body || !document.body.innerText.trim()) return false;"
        "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";
    auto wait_painted = [&] {
        for (int i = 0; i < 400; ++i) {
            const auto t = std::chrono::steady_clock::now();
            auto r = agent.eval("main", painted);
            if (std::getenv("QV_BENCH_TRACE")) std::fprintf(stderr, "eval %.0f ms: %s\n", since(t), r.dump().c_str());
            if (r["value"] == true) return;
            if (std::getenv("QV_BENCH_TRACE") && i == 100) {
                std::fprintf(stderr, "page: %s\n",
                             agent
                                 .eval("main",
                                       "return [location.href, document.readyState, document.body ? "
                                       "document.body.innerHTML.slice(0, 200) : null]")
                                 .dump()
                                 .c_str());
            }
            std::this_thread::sleep_for(5ms);
        }
    };
    wait_painted();
    report["start_to_popover_first_paint_ms"] = since(spawned);
    std::this_thread::sleep_for(2500ms);
    report["pss_shown"] = pss(agent.pid());
    report["timer_started"] = agent.invoke("start_timer")["ok"];
    agent.request({{"op", "hide_popover"}});
    std::this_thread::sleep_for(2500ms);
    report["pss_hidden"] = pss(agent.pid());
    // A later show: the page comes back from its suspension.
    const auto reshow = std::chrono::steady_clock::now();
    const double reshow_epoch = epoch_ms();
    const double reshow_boottime = qv::bench::boottime_now_ms();
    agent.request({{"op", "show_popover"}});
    agent.wait_visible("main", 10s);
    const double visible_ms = since(reshow);
    wait_painted();
    report["hidden_to_popover_painted_ms"] = since(reshow);
    report["hidden_to_popover_steps_ms"] = reshow_steps(agent, reshow_epoch);
    report["hidden_to_popover_steps_ms"]["window_visible"] = visible_ms;
    // Process start times have the clock tick's resolution (10 ms).
    for (int pid : qv::bench::family_of(agent.pid())) {
        if (qv::bench::comm(pid).starts_with("WebKitWebProces")) {
            report["hidden_to_popover_steps_ms"]["web_process_started"] =
                qv::bench::process_start_ms(std::to_string(pid)) - reshow_boottime;
        }
    }
    agent.request({{"op", "hide_popover"}});
    std::this_thread::sleep_for(1500ms);
    const auto cpu0 = cpu_seconds(agent.pid());
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(cpu_window));
    const auto cpu1 = cpu_seconds(agent.pid());
    const double window = since(t0) / 1000;
    double total = 0;
    for (const auto& [name, s] : cpu1) {
        const double used = s - (cpu0.contains(name) ? cpu0.at(name) : 0.0);
        total += used;
        report["cpu_percent_by_process"][name] = 100.0 * used / window;
    }
    report["cpu_window_s"] = window;
    report["cpu_percent_timer_running"] = 100.0 * total / window;
    agent.invoke("quit_app");
    report["quit_status"] = agent.wait_exit(15s).value_or(-1);
    report["popover_hidden_not_suspended"] = hidden_page_cpu(cpu_window);
    std::printf("%s\n", report.dump(2).c_str());
    return 0;
}
