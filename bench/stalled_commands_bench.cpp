// The answer time of a local command sent from the page while N server commands are stalled:
// the real agent, a server that accepts connections and never answers, N "preview_enrollment"
// calls posted from the popover's page and left waiting, then "keep_preview" (local work: the
// store and the engine state) sent from the same page through the bridge and timed there, from
// postMessage to its envelope. An answer that takes longer than QV_BENCH_CAP_MS (5000 unless
// set) counts as the cap and is flagged in the "capped" counter.
// Run it on a display with a session bus and a keychain, e.g.
//   tests/fixtures/with-keyring env QV_KEEP_HOME=1 tests/fixtures/with-xvfb
//     tests/fixtures/with-tray-host bench/bench_stalled_commands   (one line)
#include <netinet/in.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/stalled_server.hpp"

namespace {

using qv::e2e::Agent;
using qv::e2e::Home;
using qv::e2e::Json;
using qv::e2e::StalledServer;
using namespace std::chrono_literals;

int cap_ms() {
    const char* v = std::getenv("QV_BENCH_CAP_MS");
    return v ? std::atoi(v) : 5000;
}

void BM_LocalCommandWhileServerCommandsStall(benchmark::State& state) {
    const int stalled = static_cast<int>(state.range(0));
    StalledServer server;
    Home home;
    Agent agent(home);
    agent.connect();
    if (!agent.wait_visible("main", 10s) ||
        !agent.wait_eval("main", "return document.readyState === 'complete'", true)) {
        state.SkipWithError("the popover did not load");
        return;
    }
    const Json preview = {{"kind", "invoke"}, {"cmd", "preview_enrollment"}, {"args", {{"link", server.link()}}}};
    for (int i = 0; i < stalled; ++i)
        agent.eval("main", "window.webkit.messageHandlers.qv.postMessage(" + preview.dump() + "); return true");
    // Whatever the agent lets through reaches the server within a moment.
    for (int i = 0; i < 40 && server.accepted() < static_cast<std::size_t>(std::min(stalled, 4)); ++i)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);

    const Json keep = {{"kind", "invoke"},
                       {"cmd", "keep_preview"},
                       {"args", {{"screenshotId", "0f0e0d0c-0b0a-4908-8706-050403020100"}}}};
    const std::string script =
        "const t0 = performance.now(); const r = await Promise.race(["
        "window.webkit.messageHandlers.qv.postMessage(" +
        keep.dump() + "), new Promise((done) => setTimeout(() => done('late'), " + std::to_string(cap_ms()) +
        "))]); return [performance.now() - t0, r === 'late'];";
    int capped = 0;
    for (auto _ : state) {
        const Json r = agent.value_of("main", script);
        if (!r.is_array()) {
            state.SkipWithError("the page did not answer");
            break;
        }
        capped += r[1].get<bool>();
        state.SetIterationTime(r[0].get<double>() / 1000.0);
    }
    state.counters["stalled"] = stalled;
    state.counters["reached_server"] = static_cast<double>(server.accepted());
    state.counters["capped"] = capped;
    agent.invoke("quit_app");
    agent.wait_exit(10s);
}

BENCHMARK(BM_LocalCommandWhileServerCommandsStall)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
