#pragma once
// Pure rewrites of a day plan: fitting a meal or personal break at the current minute (the
// interrupted work block splits and what follows moves back), and working through a break
// block. Inputs are only read; every result is a new list. New identifiers come from `new_id`.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/json.hpp"
#include "base/uuid.hpp"
#include "store/blocks.hpp"

namespace qv::plan {

using IdSource = std::function<Uuid()>;

struct BreakPreview {
    std::vector<Block> blocks;  // the whole plan as it becomes, by start
    Block break_block;
    std::optional<Block> resumes;        // the rest of the interrupted work, none when it was dropped
    bool trimmed_by_fixed = false;       // a fixed work block cut or removed work that had to move
    std::optional<Block> ends_at_fixed;  // the fixed work block whose start ends the break early
    friend bool operator==(const BreakPreview&, const BreakPreview&) = default;
};

// None when nothing fits: no minutes, a break past minute 1440, a work kind, or no work block
// holding `now`.
std::optional<BreakPreview> fit_break(std::span<const Block> blocks, std::uint32_t now, BlockKind kind,
                                      std::uint32_t minutes, const IdSource& new_id = Uuid::random_v4);

struct Reflowed {
    std::vector<Block> blocks;
    bool trimmed_by_fixed = false;
};
// Moves the blocks back so that none starts before the cursor; fixed work blocks stay put.
Reflowed reflow_after_break(std::vector<Block> list, std::uint32_t cursor);

// The break block holding `now` ends now and a "Work" block takes the rest of its time; none
// when no meal or personal block holds `now`.
std::optional<std::vector<Block>> work_through_plan(std::span<const Block> blocks, std::uint32_t now,
                                                    const IdSource& new_id = Uuid::random_v4);

// {"blocks", "breakBlock", "resumes", "trimmedByFixed", "endsAtFixed"}
json::Value break_preview_json(const BreakPreview& preview);

}  // namespace qv::plan
