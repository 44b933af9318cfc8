#pragma once
// Day plans (one per local day) and breaks. The caller holds the database lock; every
// operation runs single statements in autocommit mode.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "store/blocks.hpp"
#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace qv {

enum class BreakKind : std::uint8_t { pomodoro = 0, meal = 1, personal = 2 };
std::string_view display(BreakKind k);

struct BreakRow {
    Uuid id;
    BreakKind kind = BreakKind::meal;
    Millis started_at = 0;
    Millis ends_at = 0;              // the planned end; lengthening an open break moves it
    std::optional<Millis> ended_at;  // none while the break is open
    std::int64_t revision = 0;
    friend bool operator==(const BreakRow&, const BreakRow&) = default;
};

struct DayPlanRow {
    CivilDate day;
    std::int32_t offset_seconds = 0;  // whole minutes east of UTC, as seconds
    std::vector<Block> blocks;
    std::int64_t revision = 0;
    friend bool operator==(const DayPlanRow&, const DayPlanRow&) = default;
};

// How a plan about to be stored came about.
struct PlanOrigin {
    enum class Kind : std::uint8_t { FromRoutine, Edited, Keep };
    Kind kind = Kind::Keep;
    Uuid routine;  // FromRoutine only
    static PlanOrigin from_routine(const Uuid& id) { return {Kind::FromRoutine, id}; }
    static PlanOrigin edited() { return {Kind::Edited, {}}; }
    static PlanOrigin keep() { return {Kind::Keep, {}}; }
};

// The plan of one day as the day-plan commands read it.
struct StoredDayPlan {
    std::vector<Block> blocks;
    std::optional<Uuid> routine_id;
    bool edited = false;
};

std::expected<void, StoreError> insert_break(Database& db, const Uuid& id, BreakKind kind, Millis started_at,
                                             Millis ends_at);
std::expected<std::optional<BreakRow>, StoreError> read_open_break(Database& db);
std::expected<std::vector<BreakRow>, StoreError> unsynced_breaks(Database& db);
// Whole seconds of breaks inside [from, to); an open break counts until now.
std::expected<std::int64_t, StoreError> breaks_overlapping(Database& db, Millis from, Millis to, Millis now);
// Ends the open break (if any) at `at`, raising its revision.
std::expected<void, StoreError> end_open_break(Database& db, Millis at);
// Moves the open break's planned end; the revision stays (the planned end is not sent).
std::expected<void, StoreError> set_open_break_end(Database& db, const Uuid& id, Millis ends_at);
// Sets announced once; true when this call set it.
std::expected<bool, StoreError> mark_break_announced(Database& db, const Uuid& id);
// After a send: raises synced_revision to the sent revision, never lowering it.
std::expected<void, StoreError> mark_break_synced(Database& db, const Uuid& id, std::int64_t revision);

std::string day_key_text(const CivilDate& day);
std::expected<void, StoreError> upsert_day_plan(Database& db, const CivilDate& day, std::int32_t offset_seconds,
                                                std::span<const Block> blocks, const PlanOrigin& origin);
std::expected<std::vector<DayPlanRow>, StoreError> unsynced_day_plans(Database& db);
std::expected<std::vector<DayPlanRow>, StoreError> day_plans_between(Database& db, const CivilDate& first,
                                                                     const CivilDate& last);
std::expected<std::optional<StoredDayPlan>, StoreError> read_stored_day_plan(Database& db, const CivilDate& day);
std::expected<void, StoreError> mark_day_plan_synced(Database& db, const CivilDate& day, std::int64_t revision);

}  // namespace qv
