#pragma once
// The strict readers of the plan and break commands' arguments: the UI's local day, plan
// blocks and routines. Each refusal is the JSON reader's reason, which the command turns into
// the bridge's argument-error sentence. Only forms are checked: order, bounds and overlaps of
// blocks are the UI's rules.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/command_args.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "plan/errors.hpp"
#include "store/blocks.hpp"
#include "store/routines.hpp"

namespace qv::plan {

// The day a command is about, as the UI computes it from the user's clock.
struct LocalDay {
    std::string day;                  // YYYY-MM-DD
    std::uint8_t weekday = 0;         // 0 Monday .. 6 Sunday; larger values are refused where used
    std::int32_t offset_minutes = 0;  // east of UTC
    std::uint32_t minute = 0;         // since local midnight
    friend bool operator==(const LocalDay&, const LocalDay&) = default;
};

// An object with day, weekday, offsetMinutes and minute, or an array of those four.
std::expected<LocalDay, std::string> local_day_from_value(const json::Value& v);
// A JSON array of blocks, each an object or an array of the nine members in order.
std::expected<std::vector<Block>, std::string> blocks_from_value(const json::Value& v);
std::expected<Block, std::string> block_from_value(const json::Value& v);
// A variant name as a string, or an object whose single member names it with a null value.
std::expected<BlockKind, std::string> block_kind_from_value(const json::Value& v);
std::expected<Placement, std::string> placement_from_value(const json::Value& v);
// Null reads as absent.
std::expected<std::optional<BlockPart>, std::string> block_part_from_value(const json::Value& v);
std::expected<std::optional<Pomodoro>, std::string> pomodoro_from_value(const json::Value& v);
// An object with id, name, days and blocks, or an array of those four.
std::expected<Routine, std::string> routine_from_value(const json::Value& v);

// Command-argument forms: the value under `key`, or the whole argument-error sentence.
std::expected<LocalDay, std::string> parse_local_day(const CommandArgs& args, std::string_view key = "local");
std::expected<std::vector<Block>, std::string> parse_blocks_arg(const CommandArgs& args,
                                                                std::string_view key = "blocks");
std::expected<Routine, std::string> parse_routine_arg(const CommandArgs& args, std::string_view key = "routine");
std::expected<BlockKind, std::string> parse_break_kind_arg(const CommandArgs& args, std::string_view key = "kind");
std::expected<Uuid, std::string> parse_uuid_arg(const CommandArgs& args, std::string_view key);
std::expected<std::optional<Uuid>, std::string> parse_optional_uuid_arg(const CommandArgs& args, std::string_view key);

// The calendar date of the day text.
std::expected<CivilDate, PlanError> parse_day_key(std::string_view day);
// The UTC offset in seconds; refused at 26 hours or more either way (beyond ±1559 minutes).
std::expected<std::int32_t, PlanError> local_offset(std::int32_t offset_minutes);

struct DayAndOffset {
    CivilDate day;
    std::int32_t offset_seconds = 0;
};
// parse_day_key and local_offset of the local day, failing with the user text.
std::expected<DayAndOffset, std::string> day_and_offset(const LocalDay& local);

// The user text of a plan error.
std::string plan_text(PlanError e);

}  // namespace qv::plan
