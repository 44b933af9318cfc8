#pragma once
// The arithmetic behind today's total and the period totals: server totals up to their
// "as of" instant plus this computer's time after it.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "base/time.hpp"
#include "store/enrollment.hpp"
#include "store/entries.hpp"

namespace qv {

struct EntrySpan {
    Millis started_at = 0;
    Millis ended_at = 0;
};

// Σ max(0, whole seconds of (ended − max(started, from))).
std::int64_t seconds_after(Millis from, std::span<const EntrySpan> entries);
// The same over the stored entries: local_seconds_after of the store (summed by SQLite, so a
// year of history is never read into memory).

struct TodayCache {
    Millis day_start = 0;
    std::int64_t seconds = 0;
};

// Each total is a base from the server (or 0) plus this computer's time after one instant;
// the plan names both, so the local part can be summed where the entries are.
struct TotalsPlan {
    Millis count_from = 0;
    std::int64_t base_seconds = 0;
    bool server_used = false;
};

// Today: the server's day total when it is as of today (counting local time after its as-of
// instant); else local time since the day start.
TotalsPlan plan_today(Millis day_start, const std::optional<ServerTotals>& server);
std::int64_t seconds_since(Millis day_start, const std::optional<ServerTotals>& server,
                           std::span<const EntrySpan> entries);

// While uploads wait, the total shown for one day never goes down.
std::int64_t monotonic_today_total(const std::optional<TodayCache>& cache, Millis day_start, std::int64_t computed,
                                   bool pending);

enum class TotalsSource : std::uint8_t {
    AllComputers = 0,
    Uploading = 1,
    Offline = 2,
    ServerUnavailable = 3,
    ThisComputer = 4,
};
std::string_view totals_source_text(TotalsSource s);

struct AgentTotals {
    std::optional<Millis> as_of_ms;
    std::int64_t seconds = 0;
    TotalsPeriod period = TotalsPeriod::Week;
    TotalsSource source = TotalsSource::ThisComputer;
};

// The period total: the server's when its week and month starts both match the requested
// ones (counting local time after the later of the period start and its as-of instant);
// else local time since the period start.
TotalsPlan plan_period(TotalsPeriod period, Millis week_start, Millis month_start,
                       const std::optional<ServerTotals>& server);
AgentTotals finish_period(const TotalsPlan& plan, TotalsPeriod period, const std::optional<ServerTotals>& server,
                          TotalsSource source, std::int64_t local_seconds);
AgentTotals compute_period_totals(TotalsPeriod period, Millis week_start, Millis month_start,
                                  const std::optional<ServerTotals>& server, TotalsSource source,
                                  std::span<const EntrySpan> entries);

}  // namespace qv
