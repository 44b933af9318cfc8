#include "plan/day_plan.hpp"

#include <algorithm>
#include <limits>

namespace qv::plan {

namespace {

std::string poisoned() { return plan_text(PlanError::LockPoisoned); }

bool has_weekday(std::uint8_t days, std::uint8_t weekday) { return ((days >> weekday) & 1u) != 0; }

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

}  // namespace

std::expected<std::vector<Routine>, std::string> list_routines_locked(DatabaseSlot& database) {
    auto db = database.lock();
    if (!db) return std::unexpected(poisoned());
    auto routines = list_routines(**db);
    if (!routines) return std::unexpected(store_error_text(routines.error()));
    return std::move(*routines);
}

std::expected<void, std::string> store_day_plan(DatabaseSlot& database, const CivilDate& day,
                                                std::int32_t offset_seconds, std::span<const Block> blocks,
                                                const PlanOrigin& origin) {
    auto db = database.lock();
    if (!db) return std::unexpected(poisoned());
    if (auto r = upsert_day_plan(**db, day, offset_seconds, blocks, origin); !r)
        return std::unexpected(store_error_text(r.error()));
    return {};
}

std::expected<LoadedPlan, std::string> load_day_plan(DatabaseSlot& database, const LocalDay& local) {
    auto day = parse_day_key(local.day);
    if (!day) return std::unexpected(plan_text(day.error()));

    std::optional<StoredDayPlan> stored;
    {
        auto db = database.lock();
        if (!db) return std::unexpected(poisoned());
        auto row = read_stored_day_plan(**db, *day);
        if (!row) return std::unexpected(store_error_text(row.error()));
        stored = std::move(*row);
    }
    if (stored) return LoadedPlan{std::move(stored->blocks), stored->routine_id, stored->edited};

    auto routines = list_routines_locked(database);
    if (!routines) return std::unexpected(routines.error());
    if (local.weekday > 6) return std::unexpected(plan_text(PlanError::InvalidWeekday));

    for (Routine& routine : *routines) {
        if (!has_weekday(routine.days, local.weekday)) continue;
        auto offset = local_offset(local.offset_minutes);
        if (!offset) return std::unexpected(plan_text(offset.error()));
        if (auto r = store_routine_day_plan(database, *day, *offset, routine.blocks, routine.id); !r)
            return std::unexpected(r.error());
        return LoadedPlan{std::move(routine.blocks), routine.id, false};
    }
    return LoadedPlan{};
}

void sort_blocks_by_start(std::vector<Block>& blocks) {
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.start < b.start; });
}

std::map<Uuid, std::int64_t> logged_seconds_by_block(std::span<const Block> blocks, const CivilDate& day,
                                                     std::int32_t offset_seconds, std::span<const Interval> intervals) {
    // In range for every date the day key can hold: |days| < 2^22, so milliseconds stay far
    // inside 64 bits.
    const std::int64_t midnight = days_from_civil(day) * 86'400'000 - std::int64_t{offset_seconds} * 1000;
    std::map<Uuid, std::int64_t> out;
    for (const Block& block : blocks) {
        if (block.kind != BlockKind::work) continue;
        const std::int64_t from = midnight + std::int64_t{block.start} * 60'000;
        const std::int64_t to = midnight + std::int64_t{block.end} * 60'000;
        std::int64_t total = 0;
        for (const Interval& i : intervals) {
            const std::int64_t start = std::max(from, i.start);
            const std::int64_t end = std::min(to, i.end);
            if (end <= start) continue;
            // Both ends lie inside the block's span, so the difference cannot overflow.
            const std::int64_t seconds = (end - start) / 1000;
            if (seconds > 0) total = saturating_add(total, seconds);
        }
        out[block.id] = total;
    }
    return out;
}

json::Value blocks_json(std::span<const Block> blocks) {
    json::Value list = json::Value::array();
    for (const Block& b : blocks) list.push_back(write_block_json(b));
    return list;
}

json::Value logged_seconds_json(const std::map<Uuid, std::int64_t>& seconds) {
    json::Value o = json::Value::object();
    for (const auto& [id, value] : seconds) o[id.to_string()] = value;
    return o;
}

json::Value routine_json(const Routine& routine) {
    json::Value o = json::Value::object();
    o["id"] = routine.id.to_string();
    o["name"] = routine.name;
    o["days"] = routine.days;
    o["blocks"] = blocks_json(routine.blocks);
    return o;
}

}  // namespace qv::plan
