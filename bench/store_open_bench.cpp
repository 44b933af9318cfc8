// Opening, validating and repairing a store that holds a year of a busy member's data.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "base/uuid.hpp"
#include "store/activity.hpp"
#include "store/entries.hpp"
#include "store/open.hpp"
#include "store/sqlite.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 20000;
constexpr int kEvents = 50000;
constexpr qv::Millis kYearAgo = 1765000000000;

void must(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

fs::path make_store() {
    std::string tmpl = (fs::temp_directory_path() / "qv-bench-XXXXXX").string();
    must(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    fs::path dir = tmpl;
    auto db = qv::open_database_file(dir);
    must(db.has_value(), "open");
    must(db->exec("BEGIN").has_value(), "begin");
    must(db->exec("INSERT INTO enrollment VALUES (1, 'https://time.example.com', "
                  "'33333333-3333-4333-8333-333333333333', 'Org', 'Member', zeroblob(32), 'tpl', 5, 0)")
             .has_value(),
         "enroll");
    for (int i = 0; i < kEntries; ++i) {
        qv::Millis start = kYearAgo + static_cast<qv::Millis>(i) * 1500000;
        must(qv::insert_started_entry(*db, qv::Uuid::random_v4(), start, std::string("working on things")).has_value(),
             "entry");
    }
    must(db->exec("UPDATE time_entries SET is_running = 0, ended_at = started_at + 1200000, synced_revision = 1")
             .has_value(),
         "stop");
    for (int i = 0; i < kEvents; ++i) {
        qv::ActivityEvent e{kYearAgo + static_cast<qv::Millis>(i) * 600000, qv::ActivityCode::timer_started,
                            std::nullopt};
        must(qv::insert_activity_event(*db, e).has_value(), "event");
    }
    must(db->exec("COMMIT").has_value(), "commit");
    return dir;
}

void leave_one_running(const fs::path& dir) {
    auto db = qv::Database::open((dir / "agent.sqlite3").string());
    must(db.has_value(), "reopen");
    must(db->exec("UPDATE time_entries SET is_running = 1 WHERE rowid = (SELECT MAX(rowid) FROM time_entries)")
             .has_value(),
         "run");
}

struct BenchStore {
    fs::path dir = make_store();
    ~BenchStore() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_OpenValidateRepair(benchmark::State& state) {
    static const BenchStore store;
    const fs::path& dir = store.dir;
    for (auto _ : state) {
        state.PauseTiming();
        leave_one_running(dir);
        state.ResumeTiming();
        auto db = qv::open_database_file(dir);
        if (!db) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(db);
    }
    state.counters["entries"] = kEntries;
    state.counters["events"] = kEvents;
}
BENCHMARK(BM_OpenValidateRepair)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
