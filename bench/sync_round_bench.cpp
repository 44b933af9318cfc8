// One sync round uploading 1,000 changed time entries to the fake organization server over
// TLS on loopback: once over one reused connection, once with a new connection and TLS
// handshake for every request (the server answers "Connection: close").
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "api/commands.hpp"
#include "base/clock.hpp"
#include "engine/context.hpp"
#include "fixtures/fake_server.hpp"
#include "store/open.hpp"
#include "sync/round.hpp"

namespace {

using namespace qv;

constexpr int kEntries = 1000;
const char* kDevice = "6f1c1f55-2a7e-4d6b-9a0e-3b1d2c4e5f60";

struct NullPort final : EnginePort {
    void send_status_changed() override {}
    void queue_tray_refresh() override {}
    std::expected<void, std::string> send_agent_failure(std::string_view) override { return {}; }
    void wake_sync() override {}
    void spawn_after_timer_change_refresh() override {}
    void exit_app(int) override {}
};

void run_round(benchmark::State& state, bool reuse) {
    testing::FakeOrgServer server;
    testing::FakeReply ok{204, "", "application/json", {}, {}, {}};
    if (!reuse) ok.headers.emplace_back("Connection", "close");
    server.reply("PUT", "/v1/agent/time-entries/*", ok);

    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-bench-sync-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::filesystem::path dir = tmpl;
    auto db = open_database_file(dir / "data");
    if (!db) {
        state.SkipWithError("store did not open");
        return;
    }
    auto core = std::make_shared<EngineCore>(std::move(*db));
    NullPort port;
    AppSlots slots;
    EngineContext engine{core, port, slots, SystemClock::instance(), std::nullopt};
    api::AgentClientSlot clients;
    api::HttpSettings settings = api::agent_http_settings();
    settings.extra_ca_file = server.certificates().ca_file;
    api::ApiContext apictx(engine, clients, api::ShellHooks{}, settings);
    {
        auto conn = core->database.lock();
        std::array<std::uint8_t, 32> key{};
        (void)execute(**conn,
                      "INSERT INTO enrollment (id, server_url, device_id, organization_name, member_name, public_key, "
                      "capture_template, idle_minutes, track_app_usage) VALUES (1, ?1, ?2, 'Acme', 'Ana', ?3, "
                      "'every_5_min', 15, 0)",
                      server.base_url(), std::string(kDevice), std::span<const std::uint8_t>(key));
        for (int i = 0; i < kEntries; ++i)
            (void)execute(**conn,
                          "INSERT INTO time_entries (id, started_at, ended_at, is_running, note, revision, "
                          "synced_revision) VALUES (?1, ?2, ?3, 0, 'bench', 2, 0)",
                          Uuid::random_v4().to_string(), std::int64_t{1'765'000'000'000} + i * 3'600'000LL,
                          std::int64_t{1'765'000'000'000} + i * 3'600'000LL + 1'800'000);
    }
    auto client = api::build_agent_client(*api::parse_server_address(server.base_url()), *Uuid::parse(kDevice),
                                          SecretBuffer::copy_of(std::string_view("token")), settings);
    if (!client) {
        state.SkipWithError("no client");
        return;
    }

    std::int64_t uploaded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto conn = core->database.lock();
            (void)(*conn)->exec("UPDATE time_entries SET synced_revision = 0");
        }
        server.clear_requests();
        state.ResumeTiming();
        sync::RoundContext rc{*core, *client, apictx.port, {}};
        auto outcome = sync::sync_round(rc);
        if (!outcome || outcome->kind != sync::SyncOutcome::Kind::Done) {
            state.SkipWithError("the round did not finish");
            break;
        }
        uploaded += kEntries;
    }
    std::set<std::uint64_t> connections;
    for (const auto& r : server.requests()) connections.insert(r.connection);
    state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(uploaded), benchmark::Counter::kIsRate);
    state.counters["connections"] = static_cast<double>(connections.size());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void BM_SyncRoundReusedConnection(benchmark::State& state) { run_round(state, true); }
void BM_SyncRoundHandshakePerRequest(benchmark::State& state) { run_round(state, false); }

BENCHMARK(BM_SyncRoundReusedConnection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SyncRoundHandshakePerRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
