#include "engine/totals_math.hpp"

#include <algorithm>
#include <array>

#include "base/enum_table.hpp"

namespace qv {

std::int64_t seconds_after(Millis from, std::span<const EntrySpan> entries) {
    std::int64_t sum = 0;
    for (const auto& e : entries) {
        const Millis start = std::max(e.started_at, from);
        if (e.ended_at > start) sum += (e.ended_at - start) / 1000;
    }
    return sum;
}

TotalsPlan plan_today(Millis day_start, const std::optional<ServerTotals>& server) {
    if (server && server->day_seconds && server->as_of >= day_start) return {server->as_of, *server->day_seconds, true};
    return {day_start, 0, false};
}

std::int64_t seconds_since(Millis day_start, const std::optional<ServerTotals>& server,
                           std::span<const EntrySpan> entries) {
    const TotalsPlan plan = plan_today(day_start, server);
    return plan.base_seconds + seconds_after(plan.count_from, entries);
}

std::int64_t monotonic_today_total(const std::optional<TodayCache>& cache, Millis day_start, std::int64_t computed,
                                   bool pending) {
    if (!pending || !cache || cache->day_start != day_start) return computed;
    return std::max(cache->seconds, computed);
}

namespace {

constexpr auto kTotalsSourceNames = std::to_array<EnumName<TotalsSource>>({
    {TotalsSource::AllComputers, "all_computers"},
    {TotalsSource::Uploading, "uploading"},
    {TotalsSource::Offline, "offline"},
    {TotalsSource::ServerUnavailable, "server_unavailable"},
    {TotalsSource::ThisComputer, "this_computer"},
});
static_assert(covers_in_order(kTotalsSourceNames));

}  // namespace

std::string_view totals_source_text(TotalsSource s) { return name_of(kTotalsSourceNames, s); }

TotalsPlan plan_period(TotalsPeriod period, Millis week_start, Millis month_start,
                       const std::optional<ServerTotals>& server) {
    const Millis p = period == TotalsPeriod::Month ? month_start : week_start;
    if (server && server->week_start == week_start && server->month_start == month_start)
        return {std::max(p, server->as_of),
                period == TotalsPeriod::Month ? server->month_seconds : server->week_seconds, true};
    return {p, 0, false};
}

AgentTotals finish_period(const TotalsPlan& plan, TotalsPeriod period, const std::optional<ServerTotals>& server,
                          TotalsSource source, std::int64_t local_seconds) {
    AgentTotals out;
    out.period = period;
    out.seconds = plan.base_seconds + local_seconds;
    if (plan.server_used && server) {
        out.source = source;
        out.as_of_ms = server->as_of;
    } else {
        out.source = TotalsSource::ThisComputer;
    }
    return out;
}

AgentTotals compute_period_totals(TotalsPeriod period, Millis week_start, Millis month_start,
                                  const std::optional<ServerTotals>& server, TotalsSource source,
                                  std::span<const EntrySpan> entries) {
    const TotalsPlan plan = plan_period(period, week_start, month_start, server);
    return finish_period(plan, period, server, source, seconds_after(plan.count_from, entries));
}

}  // namespace qv
