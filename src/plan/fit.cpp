#include "plan/fit.hpp"

#include <algorithm>
#include <limits>

#include "plan/day_plan.hpp"

namespace qv::plan {

namespace {

constexpr std::int64_t kDayEnd = 1440;

bool is_work(const Block& b) { return b.kind == BlockKind::work; }
bool is_fixed_work(const Block& b) { return is_work(b) && b.placement == Placement::fixed; }

// Minutes are computed in 64 bits and stored back saturated to the block's 32-bit field.
std::uint32_t to_minute(std::int64_t m) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(m, 0, std::numeric_limits<std::uint32_t>::max()));
}

json::Value optional_block_json(const std::optional<Block>& b) {
    return b ? write_block_json(*b) : json::Value(nullptr);
}

}  // namespace

Reflowed reflow_after_break(std::vector<Block> list, std::uint32_t start_cursor) {
    std::vector<Block> fixed;
    for (const Block& b : list)
        if (is_fixed_work(b)) fixed.push_back(b);

    Reflowed out;
    std::int64_t cursor = start_cursor;
    for (Block& b : list) {
        const std::int64_t start = b.start;
        const std::int64_t end = b.end;
        if (!is_work(b)) {
            const std::int64_t s = std::max(start, cursor);
            if (s >= end) continue;
            if (start < cursor) b.shortened = true;
            b.start = to_minute(s);
            out.blocks.push_back(std::move(b));
        } else if (b.placement == Placement::fixed) {
            cursor = std::max(cursor, end);
            out.blocks.push_back(std::move(b));
        } else {
            const std::int64_t s = std::max(cursor, start);
            std::int64_t e = std::min(s + std::max<std::int64_t>(end - start, 0), kDayEnd);
            bool conflict = false;
            std::int64_t first_fixed = std::numeric_limits<std::int64_t>::max();
            for (const Block& f : fixed) {
                if (std::int64_t{f.end} > s && std::int64_t{f.start} < e) {
                    conflict = true;
                    first_fixed = std::min<std::int64_t>(first_fixed, f.start);
                }
            }
            if (conflict) {
                e = first_fixed;
                out.trimmed_by_fixed = true;
            }
            if (s >= e) continue;
            b.start = to_minute(s);
            b.end = to_minute(e);
            b.placement = Placement::flexible;
            cursor = e;
            out.blocks.push_back(std::move(b));
        }
    }
    return out;
}

std::optional<BreakPreview> fit_break(std::span<const Block> blocks, std::uint32_t now_minute, BlockKind kind,
                                      std::uint32_t minutes, const IdSource& new_id) {
    const std::int64_t now = now_minute;
    const std::int64_t asked_end = now + std::int64_t{minutes};
    if (minutes == 0 || asked_end > kDayEnd || kind == BlockKind::work) return std::nullopt;

    auto current = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) {
        return is_work(b) && std::int64_t{b.start} <= now && now < std::int64_t{b.end};
    });
    if (current == blocks.end()) return std::nullopt;

    std::optional<Block> ends_at_fixed;
    for (const Block& b : blocks) {
        const std::int64_t s = b.start;
        if (!is_fixed_work(b) || s <= now || s >= asked_end) continue;
        if (!ends_at_fixed || s < std::int64_t{ends_at_fixed->start}) ends_at_fixed = b;
    }
    const std::int64_t break_end = ends_at_fixed ? std::int64_t{ends_at_fixed->start} : asked_end;

    const Uuid second_id = new_id();
    const Uuid break_id = new_id();

    std::optional<Block> first;
    if (std::int64_t{current->start} < now) {
        Block f = *current;
        f.kind = BlockKind::work;
        f.part = BlockPart::first;
        f.end = now_minute;
        first = std::move(f);
    }

    Block pause;
    pause.id = break_id;
    pause.name = kind == BlockKind::meal ? "Meal" : "Personal";
    pause.kind = kind;
    pause.start = now_minute;
    pause.end = to_minute(break_end);
    pause.placement = Placement::flexible;

    Block second;
    second.id = second_id;
    second.name = current->name;
    second.kind = BlockKind::work;
    second.start = to_minute(break_end);
    second.end = to_minute(std::int64_t{current->end} + break_end - now);
    second.placement = Placement::flexible;
    second.pomodoro = current->pomodoro;
    second.part = BlockPart::second;
    second.shortened = current->shortened;

    std::vector<Block> earlier;
    std::vector<Block> later;
    for (const Block& b : blocks) {
        if (b.id == current->id) continue;
        (std::int64_t{b.start} < now ? earlier : later).push_back(b);
    }
    sort_blocks_by_start(later);

    std::vector<Block> moving;
    moving.reserve(later.size() + 1);
    moving.push_back(second);
    for (Block& b : later) moving.push_back(std::move(b));
    Reflowed reflowed = reflow_after_break(std::move(moving), to_minute(break_end));

    BreakPreview preview;
    for (const Block& b : reflowed.blocks)
        if (b.id == second_id) {
            preview.resumes = b;
            break;
        }
    preview.blocks = std::move(earlier);
    if (first) preview.blocks.push_back(*first);
    preview.blocks.push_back(pause);
    for (Block& b : reflowed.blocks) preview.blocks.push_back(std::move(b));
    sort_blocks_by_start(preview.blocks);
    preview.break_block = std::move(pause);
    preview.trimmed_by_fixed = reflowed.trimmed_by_fixed;
    preview.ends_at_fixed = std::move(ends_at_fixed);
    return preview;
}

std::optional<std::vector<Block>> work_through_plan(std::span<const Block> blocks, std::uint32_t now_minute,
                                                    const IdSource& new_id) {
    const std::int64_t now = now_minute;
    auto cut = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) {
        return !is_work(b) && std::int64_t{b.start} <= now && now < std::int64_t{b.end};
    });
    if (cut == blocks.end()) return std::nullopt;

    Block work;
    work.id = new_id();
    work.name = "Work";
    work.kind = BlockKind::work;
    work.start = now_minute;
    work.end = cut->end;
    work.placement = Placement::flexible;

    std::vector<Block> out;
    out.reserve(blocks.size() + 1);
    for (const Block& b : blocks)
        if (b.id != cut->id) out.push_back(b);
    if (std::int64_t{cut->start} < now) {
        Block shortened = *cut;
        shortened.end = now_minute;
        shortened.shortened = true;
        out.push_back(std::move(shortened));
    }
    out.push_back(std::move(work));
    sort_blocks_by_start(out);
    return out;
}

json::Value break_preview_json(const BreakPreview& preview) {
    json::Value o = json::Value::object();
    o["blocks"] = blocks_json(preview.blocks);
    o["breakBlock"] = write_block_json(preview.break_block);
    o["resumes"] = optional_block_json(preview.resumes);
    o["trimmedByFixed"] = preview.trimmed_by_fixed;
    o["endsAtFixed"] = optional_block_json(preview.ends_at_fixed);
    return o;
}

}  // namespace qv::plan
