#pragma once
// The plan of one local day: a stored row wins; a day without one takes a copy of the first
// routine (by bytewise name order) that includes its weekday, stored at once; otherwise the
// plan is empty and nothing is stored. Each step takes the database lock by itself.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "plan/readers.hpp"
#include "store/blocks.hpp"
#include "store/enrollment.hpp"
#include "store/plans.hpp"
#include "store/routines.hpp"

namespace qv::plan {

struct LoadedPlan {
    std::vector<Block> blocks;       // in stored order
    std::optional<Uuid> routine_id;  // the routine the stored plan was copied from
    bool edited = false;
    friend bool operator==(const LoadedPlan&, const LoadedPlan&) = default;
};

// Failures are user texts.
std::expected<LoadedPlan, std::string> load_day_plan(DatabaseSlot& database, const LocalDay& local);
std::expected<std::vector<Routine>, std::string> list_routines_locked(DatabaseSlot& database);
// One upsert under the database lock; the texts of a poisoned lock and of the store.
std::expected<void, std::string> store_day_plan(DatabaseSlot& database, const CivilDate& day,
                                                std::int32_t offset_seconds, std::span<const Block> blocks,
                                                const PlanOrigin& origin);
inline std::expected<void, std::string> store_routine_day_plan(DatabaseSlot& database, const CivilDate& day,
                                                               std::int32_t offset_seconds,
                                                               std::span<const Block> blocks, const Uuid& routine) {
    return store_day_plan(database, day, offset_seconds, blocks, PlanOrigin::from_routine(routine));
}

// Stable: blocks with equal starts keep their relative order.
void sort_blocks_by_start(std::vector<Block>& blocks);

struct Interval {
    Millis start = 0;
    Millis end = 0;
};
// Whole tracked seconds inside each work block of the day (local midnight at the offset plus
// the block's minutes); a later block with the same id replaces an earlier one's value.
std::map<Uuid, std::int64_t> logged_seconds_by_block(std::span<const Block> blocks, const CivilDate& day,
                                                     std::int32_t offset_seconds, std::span<const Interval> intervals);

json::Value blocks_json(std::span<const Block> blocks);
json::Value logged_seconds_json(const std::map<Uuid, std::int64_t>& seconds);
// {"id", "name", "days", "blocks"}
json::Value routine_json(const Routine& routine);

}  // namespace qv::plan
