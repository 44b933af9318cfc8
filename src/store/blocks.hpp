#pragma once
// Plan blocks and their JSON text, as kept in day plans and routines and sent to the UI.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/enum_table.hpp"
#include "base/json.hpp"
#include "base/uuid.hpp"
#include "store/errors.hpp"

namespace qv {

enum class BlockKind : std::uint8_t { work = 0, meal = 1, personal = 2 };
enum class Placement : std::uint8_t { flexible = 0, fixed = 1 };
enum class BlockPart : std::uint8_t { first = 0, second = 1 };

// Names in stored plans and routines, in the UI's arguments and in routine files alike.
inline constexpr auto kBlockKindNames = std::to_array<EnumName<BlockKind>>({
    {BlockKind::work, "work"},
    {BlockKind::meal, "meal"},
    {BlockKind::personal, "personal"},
});
static_assert(covers_in_order(kBlockKindNames));
inline constexpr auto kPlacementNames = std::to_array<EnumName<Placement>>({
    {Placement::flexible, "flexible"},
    {Placement::fixed, "fixed"},
});
static_assert(covers_in_order(kPlacementNames));
inline constexpr auto kBlockPartNames = std::to_array<EnumName<BlockPart>>({
    {BlockPart::first, "first"},
    {BlockPart::second, "second"},
});
static_assert(covers_in_order(kBlockPartNames));

std::string_view display(BlockKind k);
std::string_view display(Placement p);
std::string_view display(BlockPart p);

struct Pomodoro {
    std::uint32_t work_minutes = 0;
    std::uint32_t break_minutes = 0;
    friend bool operator==(const Pomodoro&, const Pomodoro&) = default;
};

// Minutes count from local midnight of the plan's day; end is exclusive. Nothing here checks
// that the numbers make sense: that is the plan commands' business.
struct Block {
    Uuid id;
    std::string name;
    BlockKind kind = BlockKind::work;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    Placement placement = Placement::flexible;
    std::optional<Pomodoro> pomodoro;
    std::optional<BlockPart> part;
    bool shortened = false;
    friend bool operator==(const Block&, const Block&) = default;
};

// The compact JSON array text of a list; InvalidRow if the writer fails.
std::expected<std::string, StoreError> blocks_to_json(std::span<const Block> blocks);
// Reads such a text back; every failure is InvalidRow.
std::expected<std::vector<Block>, StoreError> parse_blocks_json(std::string_view text);

// One block as a JSON object with every member, absent values as null.
json::Value write_block_json(const Block& block);
void write_placement_field(json::Value& object, Placement placement);
void write_pomodoro_field(json::Value& object, const std::optional<Pomodoro>& pomodoro);
// One block from an object (any member order, unknown members skipped) or a nine-value array.
std::expected<Block, std::string> parse_block(const json::Value& value);

}  // namespace qv
