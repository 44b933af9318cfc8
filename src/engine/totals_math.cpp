#include "engine/totals_math.hpp"

#include <algorithm>

namespace qv {

std::int64_t seconds_after(Millis from, std::span<const EntrySpan> entries) {
    std::int64_t sum = 0;
    for (const auto& e : entries) {
        const Millis start = std::max(e.started_at, from);
        if (e.ended_at > start) sum += (e.ended_at - start) / 1000;
    }
    return sum;
}

std::int64_t seconds_since(Millis day_start, const std::optional<ServerTotals>& server,
                           std::span<const EntrySpan> entries) {
    if (server && server->day_seconds && server->as_of >= day_start)
        return *server->day_seconds + seconds_after(server->as_of, entries);
    return seconds_after(day_start, entries);
}

std::int64_t monotonic_today_total(const std::optional<TodayCache>& cache, Millis day_start, std::int64_t computed,
                                   bool pending) {
    if (!pending || !cache || cache->day_start != day_start) return computed;
    return std::max(cache->seconds, computed);
}

const char* totals_source_text(TotalsSource s) {
    switch (s) {
    case TotalsSource::AllComputers:
        return "all_computers";
    case TotalsSource::Uploading:
        return "uploading";
    case TotalsSource::Offline:
        return "offline";
    case TotalsSource::ServerUnavailable:
        return "server_unavailable";
    case TotalsSource::ThisComputer:
        break;
    }
    return "this_computer";
}

AgentTotals compute_period_totals(TotalsPeriod period, Millis week_start, Millis month_start,
                                  const std::optional<ServerTotals>& server, TotalsSource source,
                                  std::span<const EntrySpan> entries) {
    const Millis p = period == TotalsPeriod::Month ? month_start : week_start;
    AgentTotals out;
    out.period = period;
    if (server && server->week_start == week_start && server->month_start == month_start) {
        const Millis from = std::max(p, server->as_of);
        out.seconds = (period == TotalsPeriod::Month ? server->month_seconds : server->week_seconds) +
                      seconds_after(from, entries);
        out.source = source;
        out.as_of_ms = server->as_of;
    } else {
        out.seconds = seconds_after(p, entries);
        out.source = TotalsSource::ThisComputer;
    }
    return out;
}

}  // namespace qv
