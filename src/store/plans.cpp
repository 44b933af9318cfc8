#include "store/plans.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/enum_table.hpp"
#include "store/instant.hpp"

namespace qv {

namespace {

constexpr const char* kBreakColumns = "id, kind, started_at, ends_at, ended_at, revision";
constexpr std::int64_t kMaxOffsetMinutes = 1559;

// The stored kind of a break, also its name to the UI.
constexpr auto kBreakKindNames = std::to_array<EnumName<BreakKind>>({
    {BreakKind::pomodoro, "pomodoro"},
    {BreakKind::meal, "meal"},
    {BreakKind::personal, "personal"},
});
static_assert(covers_in_order(kBreakKindNames));

// Column types first, then the values, so the first failing check decides as documented.
std::expected<BreakRow, StoreError> break_from_row(const Statement& st) {
    auto id = st.text(0);
    if (!id) return std::unexpected(StoreError(id.error()));
    auto kind = st.text(1);
    if (!kind) return std::unexpected(StoreError(kind.error()));
    auto started = st.int64(2);
    if (!started) return std::unexpected(StoreError(started.error()));
    auto ends = st.int64(3);
    if (!ends) return std::unexpected(StoreError(ends.error()));
    auto ended = st.opt_int64(4);
    if (!ended) return std::unexpected(StoreError(ended.error()));
    auto revision = st.int64(5);
    if (!revision) return std::unexpected(StoreError(revision.error()));

    BreakRow row;
    auto uuid = Uuid::parse(*id);
    if (!uuid) return std::unexpected(StoreError::invalid_row());
    row.id = *uuid;
    auto k = value_named(kBreakKindNames, *kind);
    if (!k) return std::unexpected(StoreError::invalid_row());
    row.kind = *k;
    auto s = millis_to_datetime(*started);
    if (!s) return std::unexpected(s.error());
    row.started_at = *s;
    auto e = millis_to_datetime(*ends);
    if (!e) return std::unexpected(e.error());
    row.ends_at = *e;
    if (*ended) {
        auto d = millis_to_datetime(**ended);
        if (!d) return std::unexpected(d.error());
        row.ended_at = *d;
    }
    row.revision = *revision;
    return row;
}

std::expected<DayPlanRow, StoreError> read_day_plan_row(const Statement& st) {
    auto day = st.text(0);
    if (!day) return std::unexpected(StoreError(day.error()));
    auto offset = st.integer<std::int32_t>(1);
    if (!offset) return std::unexpected(StoreError(offset.error()));
    auto blocks = st.text(2);
    if (!blocks) return std::unexpected(StoreError(blocks.error()));
    auto revision = st.int64(3);
    if (!revision) return std::unexpected(StoreError(revision.error()));

    DayPlanRow row;
    auto date = parse_date(*day);
    if (!date) return std::unexpected(StoreError::invalid_row());
    row.day = *date;
    if (*offset < -kMaxOffsetMinutes || *offset > kMaxOffsetMinutes) return std::unexpected(StoreError::invalid_row());
    row.offset_seconds = *offset * 60;
    auto list = parse_blocks_json(*blocks);
    if (!list) return std::unexpected(list.error());
    row.blocks = std::move(*list);
    row.revision = *revision;
    return row;
}

template <class Row, class Read, class... Args>
std::expected<std::vector<Row>, StoreError> read_all(Database& db, const std::string& sql, Read read,
                                                     const Args&... args) {
    auto st = db.prepare(sql);
    if (!st) return std::unexpected(StoreError(st.error()));
    if (auto b = st->bind_all(args...); !b) return std::unexpected(StoreError(b.error()));
    std::vector<Row> rows;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(StoreError(has.error()));
        if (!*has) return rows;
        auto row = read(*st);
        if (!row) return std::unexpected(row.error());
        rows.push_back(std::move(*row));
    }
}

std::expected<std::vector<DayPlanRow>, StoreError> day_plans_where(Database& db, const char* where,
                                                                   const std::string& first = {},
                                                                   const std::string& last = {}) {
    std::string sql =
        fmt::format("SELECT day, offset_minutes, blocks, revision FROM day_plans WHERE {} ORDER BY day", where);
    if (first.empty()) return read_all<DayPlanRow>(db, sql, read_day_plan_row);
    return read_all<DayPlanRow>(db, sql, read_day_plan_row, first, last);
}

std::expected<void, StoreError> run(Database& db, std::string_view sql, const auto&... args) {
    auto r = execute(db, sql, args...);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

// a - b without wrapping: values from the UI may be anything.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

}  // namespace

std::string_view display(BreakKind k) { return name_of(kBreakKindNames, k); }

std::expected<void, StoreError> insert_break(Database& db, const Uuid& id, BreakKind kind, Millis started_at,
                                             Millis ends_at) {
    return run(
        db,
        "INSERT INTO breaks (id, kind, started_at, ends_at, ended_at, revision, synced_revision) VALUES (?1, ?2, "
        "?3, ?4, NULL, 1, 0)",
        id.to_string(), display(kind), started_at, ends_at);
}

std::expected<std::optional<BreakRow>, StoreError> read_open_break(Database& db) {
    auto rows = read_all<BreakRow>(
        db, fmt::format("SELECT {} FROM breaks WHERE ended_at IS NULL ORDER BY started_at DESC LIMIT 1", kBreakColumns),
        break_from_row);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::optional<BreakRow>{};
    return std::optional<BreakRow>(rows->front());
}

std::expected<std::vector<BreakRow>, StoreError> unsynced_breaks(Database& db) {
    return read_all<BreakRow>(
        db, fmt::format("SELECT {} FROM breaks WHERE synced_revision < revision ORDER BY started_at", kBreakColumns),
        break_from_row);
}

std::expected<std::int64_t, StoreError> breaks_overlapping(Database& db, Millis from, Millis to, Millis now) {
    auto st =
        db.prepare("SELECT started_at, ended_at FROM breaks WHERE started_at < ?2 AND COALESCE(ended_at, ?3) > ?1");
    if (!st) return std::unexpected(StoreError(st.error()));
    if (auto b = st->bind_all(from, to, now); !b) return std::unexpected(StoreError(b.error()));
    std::int64_t total = 0;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(StoreError(has.error()));
        if (!*has) return total;
        auto started = instant_column(*st, 0);
        if (!started) return std::unexpected(started.error());
        auto ended = opt_instant_column(*st, 1);
        if (!ended) return std::unexpected(ended.error());
        Millis start = std::max(*started, from);
        Millis end = std::min(ended->value_or(now), to);
        std::int64_t seconds = saturating_sub(end, start) / 1000;  // towards zero: part of a second is dropped
        if (seconds > 0 && __builtin_add_overflow(total, seconds, &total))
            total = std::numeric_limits<std::int64_t>::max();
    }
}

std::expected<void, StoreError> end_open_break(Database& db, Millis at) {
    auto open = read_open_break(db);
    if (!open) return std::unexpected(open.error());
    if (!*open) return {};
    return run(db, "UPDATE breaks SET ended_at = ?2, revision = revision + 1 WHERE id = ?1 AND ended_at IS NULL",
               (*open)->id.to_string(), at);
}

std::expected<void, StoreError> set_open_break_end(Database& db, const Uuid& id, Millis ends_at) {
    return run(db, "UPDATE breaks SET ends_at = ?2 WHERE id = ?1 AND ended_at IS NULL", id.to_string(), ends_at);
}

std::expected<bool, StoreError> mark_break_announced(Database& db, const Uuid& id) {
    if (auto r = run(db, "UPDATE breaks SET announced = 1 WHERE id = ?1 AND announced = 0", id.to_string()); !r)
        return std::unexpected(r.error());
    return db.changes() == 1;
}

std::expected<void, StoreError> mark_break_synced(Database& db, const Uuid& id, std::int64_t revision) {
    return run(db, "UPDATE breaks SET synced_revision = ?2 WHERE id = ?1 AND synced_revision < ?2", id.to_string(),
               revision);
}

std::string day_key_text(const CivilDate& day) {
    if (day.year < 0)
        return fmt::format("-{:04}-{:02}-{:02}", -static_cast<std::int64_t>(day.year), day.month, day.day);
    return fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day);
}

std::expected<void, StoreError> upsert_day_plan(Database& db, const CivilDate& day, std::int32_t offset_seconds,
                                                std::span<const Block> blocks, const PlanOrigin& origin) {
    std::optional<std::string> routine_id;
    if (origin.kind == PlanOrigin::Kind::FromRoutine) routine_id = origin.routine.to_string();
    const bool edited = origin.kind == PlanOrigin::Kind::Edited;
    const bool keep = origin.kind == PlanOrigin::Kind::Keep;
    const std::int64_t offset_minutes = offset_seconds / 60;  // seconds of an offset are not stored
    auto text = blocks_to_json(blocks);
    if (!text) return std::unexpected(text.error());
    return run(
        db,
        "INSERT INTO day_plans (day, offset_minutes, blocks, routine_id, edited, revision, synced_revision) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 1, 0) ON CONFLICT (day) DO UPDATE SET offset_minutes = "
        "excluded.offset_minutes, blocks = excluded.blocks, revision = day_plans.revision + 1, routine_id = "
        "iif(?6, day_plans.routine_id, excluded.routine_id), edited = iif(?6, day_plans.edited, excluded.edited)",
        day_key_text(day), offset_minutes, *text, routine_id, edited, keep);
}

std::expected<std::vector<DayPlanRow>, StoreError> unsynced_day_plans(Database& db) {
    return day_plans_where(db, "synced_revision < revision");
}

std::expected<std::vector<DayPlanRow>, StoreError> day_plans_between(Database& db, const CivilDate& first,
                                                                     const CivilDate& last) {
    return day_plans_where(db, "day BETWEEN ?1 AND ?2", day_key_text(first), day_key_text(last));
}

std::expected<std::optional<StoredDayPlan>, StoreError> read_stored_day_plan(Database& db, const CivilDate& day) {
    auto st = db.prepare("SELECT blocks, routine_id, edited FROM day_plans WHERE day = ?1");
    if (!st) return std::unexpected(StoreError(st.error()));
    if (auto b = st->bind_all(day_key_text(day)); !b) return std::unexpected(StoreError(b.error()));
    auto has = st->step();
    if (!has) return std::unexpected(StoreError(has.error()));
    if (!*has) return std::optional<StoredDayPlan>{};
    auto blocks = st->text(0);
    if (!blocks) return std::unexpected(StoreError(blocks.error()));
    auto routine = st->opt_text(1);
    if (!routine) return std::unexpected(StoreError(routine.error()));
    auto edited = st->int64(2);
    if (!edited) return std::unexpected(StoreError(edited.error()));
    StoredDayPlan plan;
    auto list = parse_blocks_json(*blocks);
    if (!list) return std::unexpected(list.error());
    plan.blocks = std::move(*list);
    if (*routine) {
        auto id = Uuid::parse(**routine);
        if (!id) return std::unexpected(StoreError::invalid_row());
        plan.routine_id = *id;
    }
    plan.edited = *edited != 0;
    return std::optional<StoredDayPlan>(std::move(plan));
}

std::expected<void, StoreError> mark_day_plan_synced(Database& db, const CivilDate& day, std::int64_t revision) {
    return run(db, "UPDATE day_plans SET synced_revision = ?2 WHERE day = ?1 AND synced_revision < ?2",
               day_key_text(day), revision);
}

}  // namespace qv
