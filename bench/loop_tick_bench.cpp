// CPU time of one background-loop tick on a store holding a year of a busy member's entries,
// a week of activity events and a running entry: the loop pays this every 15 s all day.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "base/uuid.hpp"
#include "engine/context.hpp"
#include "engine/tick.hpp"
#include "store/entries.hpp"
#include "store/open.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 20000;
constexpr qv::Millis kStart = 1797242400000;  // 2026-12-14T10:00:00Z
constexpr qv::Millis kYear = 365LL * 86'400'000;

void must(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

struct QuietShell final : qv::EnginePort, qv::LoopPort {
    void send_status_changed() override {}
    void queue_tray_refresh() override {}
    std::expected<void, std::string> send_agent_failure(std::string_view) override { return {}; }
    void wake_sync() override {}
    void spawn_after_timer_change_refresh() override {}
    void exit_app(int) override {}
    std::expected<void, std::string> lock_owner_window(qv::OwnerLockReason) override { return {}; }
    std::expected<void, std::string> show_notification(std::string_view, std::string_view) override { return {}; }
    std::expected<void, std::string> close_preview_window() override { return {}; }
};

// Every tick is 15 s after the one before, on all three clocks.
struct TickClock final : qv::Clock {
    qv::Millis wall = kStart;
    qv::Millis now_ms() override { return wall; }
    std::chrono::milliseconds monotonic() override { return std::chrono::milliseconds(wall); }
    std::chrono::milliseconds elapsed_with_suspend() override { return std::chrono::milliseconds(wall); }
};

struct ActiveUser final : qv::IdleSource {
    std::optional<std::chrono::milliseconds> idle_time() override { return std::chrono::milliseconds(1'200); }
};

void BM_Tick(benchmark::State& state) {
    std::string tmpl = (fs::temp_directory_path() / "qv-loop-bench-XXXXXX").string();
    must(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    const fs::path dir = tmpl;
    {
        // A year of closed and sent entries, then a week of activity events every few minutes.
        auto db = qv::open_database_file(dir);
        must(db.has_value(), "open");
        const std::string fill =
            "BEGIN; "
            "INSERT INTO enrollment VALUES (1, 'https://time.example.com', '33333333-3333-4333-8333-333333333333', "
            "'Org', 'Member', zeroblob(32), 'every_5_min', 5, 0); "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kEntries) +
            ") "
            "INSERT INTO time_entries (id, started_at, ended_at, is_running, note, revision, synced_revision) "
            "SELECT printf('%08x-0000-4000-8000-%012x', i, i), s, s + 1200000, 0, 'working on things', 1, 1 "
            "FROM (SELECT i, " +
            std::to_string(kStart - kYear) + " + i * " + std::to_string(kYear / kEntries) +
            " AS s FROM n); "
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO activity_events (at, code) SELECT " +
            std::to_string(kStart) +
            " - i * 200000, 'timer_started' FROM n; "
            "COMMIT;";
        must(db->exec(fill.c_str()).has_value(), "fill");
    }
    auto db = qv::open_database_file(dir);
    must(db.has_value(), "reopen");
    auto core = std::make_shared<qv::EngineCore>(std::move(*db));
    QuietShell shell;
    TickClock clock;
    qv::AppSlots slots;
    qv::EngineContext ctx{core, shell, slots, clock, std::nullopt};
    ActiveUser idle;
    qv::Ticker ticker(qv::LoopServices{ctx, shell, idle, nullptr});
    {
        auto conn = core->database.lock();
        must(qv::insert_started_entry(**conn, qv::Uuid::random_v4(), kStart, std::nullopt).has_value(), "running");
    }
    ticker.tick();  // the day's retention runs once; later ticks only check the date
    for (auto _ : state) {
        clock.wall += 15'000;
        ticker.tick();
    }
    core.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_Tick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
