// agent_status and agent_totals on a store holding a year of a busy member's entries: the
// popover reads both after every action.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "engine/context.hpp"
#include "engine/status.hpp"
#include "engine/totals.hpp"
#include "store/entries.hpp"
#include "store/open.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 20000;
constexpr qv::Millis kNow = 1797242400000;  // 2026-12-14T10:00:00Z
constexpr qv::Millis kStep = 1'576'800;     // a year spread over the entries

void must(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

struct NullPort final : qv::EnginePort {
    void send_status_changed() override {}
    void queue_tray_refresh() override {}
    std::expected<void, std::string> send_agent_failure(std::string_view) override { return {}; }
    void wake_sync() override {}
    void spawn_after_timer_change_refresh() override {}
    void exit_app(int) override {}
};

struct FixedClock final : qv::Clock {
    qv::Millis now_ms() override { return kNow; }
    std::chrono::milliseconds monotonic() override { return std::chrono::milliseconds(kNow); }
    std::chrono::milliseconds elapsed_with_suspend() override { return std::chrono::milliseconds(kNow); }
};

struct BenchEngine {
    fs::path dir;
    NullPort port;
    FixedClock clock;
    qv::AppSlots slots;
    std::shared_ptr<qv::EngineCore> core;
    std::unique_ptr<qv::EngineContext> ctx;

    BenchEngine() {
        std::string tmpl = (fs::temp_directory_path() / "qv-engine-bench-XXXXXX").string();
        must(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
        dir = tmpl;
        auto db = qv::open_database_file(dir);
        must(db.has_value(), "open");
        must(db->exec("BEGIN").has_value(), "begin");
        must(db->exec("INSERT INTO enrollment VALUES (1, 'https://time.example.com', "
                      "'33333333-3333-4333-8333-333333333333', 'Org', 'Member', zeroblob(32), 'every_5_min', 5, 0)")
                 .has_value(),
             "enroll");
        for (int i = 0; i < kEntries; ++i) {
            const qv::Millis start = kNow - static_cast<qv::Millis>(kEntries - i) * kStep;
            must(qv::insert_started_entry(*db, qv::Uuid::random_v4(), start, std::string("working on things"))
                     .has_value(),
                 "entry");
        }
        must(db->exec("UPDATE time_entries SET is_running = 0, ended_at = started_at + 1200000, synced_revision = 1")
                 .has_value(),
             "stop");
        // A few entries rejected over the year, the last one running and edited since its upload.
        must(db->exec("UPDATE time_entries SET rejected_reason = 'time_entry_overlap' WHERE rowid % 500 = 0")
                 .has_value(),
             "reject");
        must(db->exec("UPDATE time_entries SET is_running = 1, revision = 3 WHERE rowid = (SELECT MAX(rowid) FROM "
                      "time_entries)")
                 .has_value(),
             "run");
        must(db->exec("INSERT INTO server_totals VALUES (1, 1796943600000, 1796166000000, 72000, 288000, "
                      "1797238800000, 3600)")
                 .has_value(),
             "totals");
        must(db->exec("COMMIT").has_value(), "commit");
        core = std::make_shared<qv::EngineCore>(std::move(*db));
        ctx = std::make_unique<qv::EngineContext>(qv::EngineContext{core, port, slots, clock, std::nullopt});
    }
    ~BenchEngine() {
        ctx.reset();
        core.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

BenchEngine& engine() {
    static BenchEngine e;
    return e;
}

void BM_AgentStatus(benchmark::State& state) {
    auto& e = engine();
    const qv::json::Value args = {{"dayStartMs", 1797202800000}};
    for (auto _ : state) {
        auto r = qv::agent_status_command(*e.ctx, args);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.counters["entries"] = kEntries;
}
BENCHMARK(BM_AgentStatus)->Unit(benchmark::kMicrosecond);

void BM_AgentTotals(benchmark::State& state) {
    auto& e = engine();
    const qv::json::Value args = {{"weekStartMs", 1796943600000}, {"monthStartMs", 1796166000000}};
    for (auto _ : state) {
        auto r = qv::agent_totals_command(*e.ctx, args);
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.counters["entries"] = kEntries;
}
BENCHMARK(BM_AgentTotals)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
