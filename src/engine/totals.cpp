#include "engine/totals.hpp"

#include "engine/reporting.hpp"
#include "engine/status.hpp"
#include "engine/store_access.hpp"

namespace qv {

json::Value to_json(const AgentTotals& t) {
    json::Value v = json::Value::object();
    v["period"] = display(t.period);
    v["seconds"] = t.seconds;
    v["source"] = totals_source_text(t.source);
    v["asOfMs"] = t.as_of_ms ? json::Value(*t.as_of_ms) : json::Value(nullptr);
    return v;
}

CommandResult agent_totals_command(EngineContext& ctx, const json::Value& args) {
    auto week_ms = CommandArgs(args, "agent_totals").i64("weekStartMs");
    if (!week_ms) return std::unexpected(week_ms.error());
    auto month_ms = CommandArgs(args, "agent_totals").i64("monthStartMs");
    if (!month_ms) return std::unexpected(month_ms.error());
    const Millis week_start = datetime_from_millis(*week_ms);
    const Millis month_start = datetime_from_millis(*month_ms);

    if (auto req = ctx.slots.totals_request.lock()) (*req)->requested = TotalsPeriodStarts{week_start, month_start};
    bool fetched = false;
    if (auto req = ctx.slots.totals_request.lock()) fetched = (*req)->last_fetch && (*req)->last_fetch->succeeded;

    EngineCore& core = *ctx.core;
    auto pending = has_pending_uploads(core);
    if (!pending) return std::unexpected(engine_error_text(std::move(pending.error())));

    TotalsSource source = TotalsSource::Offline;
    {
        auto s = lock_engine_state(core);
        if (!s) return std::unexpected(engine_error_text(std::move(s.error())));
        switch ((*s)->connection) {
        case ConnectionState::offline: source = TotalsSource::Offline; break;
        case ConnectionState::server_unavailable: source = TotalsSource::ServerUnavailable; break;
        case ConnectionState::online:
            if (*pending && !(*s)->local_state_problem)
                source = TotalsSource::Uploading;
            else
                source = fetched ? TotalsSource::AllComputers : TotalsSource::Offline;
            break;
        }
    }

    auto db = lock_database(core);
    if (!db) return std::unexpected(engine_error_text(std::move(db.error())));
    Database& conn = **db;

    auto saved = read_totals_period(conn);
    if (!saved) return std::unexpected(engine_error_text(EngineError(saved.error())));
    const TotalsPeriod period = *saved;
    auto server = read_server_totals(conn);
    if (!server) return std::unexpected(engine_error_text(EngineError(server.error())));
    const TotalsPlan plan = plan_period(period, week_start, month_start, *server);
    auto local = local_seconds_after(conn, plan.count_from);
    if (!local) return std::unexpected(engine_error_text(EngineError(local.error())));
    return to_json(finish_period(plan, period, *server, source, *local));
}

CommandResult set_totals_period_command(EngineContext& ctx, const json::Value& args) {
    static constexpr auto kPeriods = names_of(kTotalsPeriodNames);
    auto text = CommandArgs(args, "set_totals_period").word("period", kPeriods);
    if (!text) return std::unexpected(text.error());
    const TotalsPeriod period = value_named(kTotalsPeriodNames, *text).value_or(TotalsPeriod::Week);
    if (auto r = save_totals_period(ctx.core->database, period); !r)
        return std::unexpected(engine_error_text(std::move(r.error())));
    emit_status_changed(ctx);
    return json::Value(nullptr);
}

}  // namespace qv
