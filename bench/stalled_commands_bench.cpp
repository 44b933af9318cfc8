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

namespace {

using qv::e2e::Agent;
using qv::e2e::Home;
using qv::e2e::Json;
using namespace std::chrono_literals;

// Accepts every connection and never sends a byte.
class StalledServer {
public:
    StalledServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 256) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("the stalled server did not start");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::lock_guard lock(mutex_);
                held_.push_back(c);
            }
        });
    }
    ~StalledServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        for (int c : held_) ::close(c);
    }
    std::string link() const {
        return "kestravon://enroll?server=https%3A%2F%2F127.0.0.1%3A" + std::to_string(port_) +
               "&token=abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";
    }
    std::size_t accepted() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> held_;
};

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
