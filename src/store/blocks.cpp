#include "store/blocks.hpp"

#include <array>
#include <cstdint>
#include <limits>

namespace qv {

namespace {

constexpr std::array<std::string_view, 9> kBlockFields = {"id",        "name",     "kind", "start",    "end",
                                                          "placement", "pomodoro", "part", "shortened"};
constexpr std::array<std::string_view, 2> kNullableBlockFields = {"pomodoro", "part"};
constexpr std::array<std::string_view, 2> kPomodoroFields = {"work_minutes", "break_minutes"};
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::unexpected<std::string> fault(std::string what) { return std::unexpected(std::move(what)); }

std::expected<std::uint32_t, std::string> minutes(const json::Record& r, std::string_view field) {
    auto v = r.integer(field, 0, kU32Max);
    if (!v) return fault(v.error());
    return static_cast<std::uint32_t>(*v);
}

std::expected<std::optional<Pomodoro>, std::string> parse_pomodoro(const json::Value* v) {
    if (!v) return std::optional<Pomodoro>{};
    auto r = json::Record::open(*v, kPomodoroFields, json::Record::Form::ObjectOrArray, "pomodoro");
    if (!r) return fault(r.error());
    auto work = minutes(*r, "work_minutes");
    if (!work) return fault(work.error());
    auto rest = minutes(*r, "break_minutes");
    if (!rest) return fault(rest.error());
    return std::optional<Pomodoro>(Pomodoro{*work, *rest});
}

}  // namespace

std::string_view display(BlockKind k) { return name_of(kBlockKindNames, k); }
std::string_view display(Placement p) { return name_of(kPlacementNames, p); }
std::string_view display(BlockPart p) { return name_of(kBlockPartNames, p); }

void write_placement_field(json::Value& object, Placement placement) { object["placement"] = display(placement); }

void write_pomodoro_field(json::Value& object, const std::optional<Pomodoro>& pomodoro) {
    if (!pomodoro) {
        object["pomodoro"] = nullptr;
        return;
    }
    json::Value p = json::Value::object();
    p["work_minutes"] = pomodoro->work_minutes;
    p["break_minutes"] = pomodoro->break_minutes;
    object["pomodoro"] = std::move(p);
}

json::Value write_block_json(const Block& block) {
    json::Value o = json::Value::object();
    o["id"] = block.id.to_string();
    o["name"] = block.name;
    o["kind"] = display(block.kind);
    o["start"] = block.start;
    o["end"] = block.end;
    write_placement_field(o, block.placement);
    write_pomodoro_field(o, block.pomodoro);
    if (block.part)
        o["part"] = display(*block.part);
    else
        o["part"] = nullptr;
    o["shortened"] = block.shortened;
    return o;
}

std::expected<std::string, StoreError> blocks_to_json(std::span<const Block> blocks) {
    json::Value list = json::Value::array();
    for (const Block& b : blocks) list.push_back(write_block_json(b));
    std::string text;
    try {
        text = json::write(list);
    } catch (const std::exception&) {
        return std::unexpected(StoreError::invalid_row());
    }
    // Saved only what the reader takes back: a row it refuses would fail every later read.
    if (!parse_blocks_json(text)) return std::unexpected(StoreError::too_large_to_save());
    return text;
}

std::expected<Block, std::string> parse_block(const json::Value& value) {
    auto r = json::Record::open(value, kBlockFields, json::Record::Form::ObjectOrArray, "block", kNullableBlockFields);
    if (!r) return fault(r.error());
    Block b;
    auto id = r->string("id");
    if (!id) return fault(id.error());
    auto uuid = Uuid::parse(*id);
    if (!uuid) return fault("id is not a UUID");
    b.id = *uuid;
    auto name = r->string("name");
    if (!name) return fault(name.error());
    b.name = std::move(*name);
    auto kind = r->string("kind");
    if (!kind) return fault(kind.error());
    const auto named_kind = value_named(kBlockKindNames, *kind);
    if (!named_kind) return fault("unknown kind");
    b.kind = *named_kind;
    auto start = minutes(*r, "start");
    if (!start) return fault(start.error());
    b.start = *start;
    auto end = minutes(*r, "end");
    if (!end) return fault(end.error());
    b.end = *end;
    auto placement = r->string("placement");
    if (!placement) return fault(placement.error());
    const auto named_placement = value_named(kPlacementNames, *placement);
    if (!named_placement) return fault("unknown placement");
    b.placement = *named_placement;
    auto pomodoro = parse_pomodoro(r->get("pomodoro"));
    if (!pomodoro) return fault(pomodoro.error());
    b.pomodoro = *pomodoro;
    auto part = r->opt_string("part");
    if (!part) return fault(part.error());
    if (*part) {
        const auto named_part = value_named(kBlockPartNames, **part);
        if (!named_part) return fault("unknown part");
        b.part = *named_part;
    }
    auto shortened = r->boolean("shortened");
    if (!shortened) return fault(shortened.error());
    b.shortened = *shortened;
    return b;
}

std::expected<std::vector<Block>, StoreError> parse_blocks_json(std::string_view text) {
    auto v = json::parse_strict(text);
    if (!v || !v->is_array()) return std::unexpected(StoreError::invalid_row());
    std::vector<Block> blocks;
    blocks.reserve(v->size());
    for (const auto& element : *v) {
        auto b = parse_block(element);
        if (!b) return std::unexpected(StoreError::invalid_row());
        blocks.push_back(std::move(*b));
    }
    return blocks;
}

}  // namespace qv
