#include "plan/readers.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

namespace qv::plan {

namespace {

constexpr std::array<std::string_view, 4> kLocalDayFields = {"day", "weekday", "offsetMinutes", "minute"};
constexpr std::array<std::string_view, 9> kBlockFields = {"id",        "name",     "kind", "start",    "end",
                                                          "placement", "pomodoro", "part", "shortened"};
constexpr std::array<std::string_view, 2> kPomodoroFields = {"work_minutes", "break_minutes"};
constexpr std::array<std::string_view, 4> kRoutineFields = {"id", "name", "days", "blocks"};

constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// 26 hours in minutes, exclusive.
constexpr std::int64_t kMaxOffsetMinutes = 1559;

std::unexpected<std::string> fault(std::string why) { return std::unexpected(std::move(why)); }

template <class E, std::size_t N>
std::string expected_list(const std::array<EnumName<E>, N>& table) {
    std::string list;
    for (std::size_t i = 0; i < N; ++i)
        list += fmt::format("{}`{}`", i == 0 ? "" : (i + 1 == N ? " or " : ", "), table[i].name);
    return N == 1 ? list : "one of " + list;
}

// The value of the named variant: a string, or an object with exactly one member whose key
// names it and whose value is null.
template <class E, std::size_t N>
std::expected<E, std::string> variant(const json::Value& v, const std::array<EnumName<E>, N>& table,
                                      std::string_view what) {
    std::string name;
    if (v.is_string()) {
        name = v.get<std::string>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        name = v.begin().key();
    } else {
        return fault(fmt::format("invalid type for {}: {}, expected a variant name", what, describe_json(v)));
    }
    if (const auto named = value_named(table, name)) return *named;
    return fault(fmt::format("unknown variant `{}`, expected {}", name, expected_list(table)));
}

std::expected<std::uint32_t, std::string> u32_field(const json::Record& r, std::string_view field) {
    auto n = r.integer(field, 0, kU32Max);
    if (!n) return fault(n.error());
    return static_cast<std::uint32_t>(*n);
}

std::expected<Uuid, std::string> uuid_from_text(std::string_view text) {
    if (auto why = uuid_error(text)) return fault(*why);
    auto id = Uuid::parse(text);
    if (!id) return fault("UUID parsing failed: " + id.error());
    return *id;
}

std::expected<Uuid, std::string> uuid_field(const json::Record& r, std::string_view field) {
    auto text = r.string(field);
    if (!text) return fault(text.error());
    return uuid_from_text(*text);
}

}  // namespace

std::expected<LocalDay, std::string> local_day_from_value(const json::Value& v) {
    auto r = json::Record::open(v, kLocalDayFields, json::Record::Form::ObjectOrArray, "local");
    if (!r) return fault(r.error());
    LocalDay day;
    auto text = r->string("day");
    if (!text) return fault(text.error());
    day.day = std::move(*text);
    auto weekday = r->integer("weekday", 0, 255);
    if (!weekday) return fault(weekday.error());
    day.weekday = static_cast<std::uint8_t>(*weekday);
    auto offset =
        r->integer("offsetMinutes", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    if (!offset) return fault(offset.error());
    day.offset_minutes = static_cast<std::int32_t>(*offset);
    auto minute = u32_field(*r, "minute");
    if (!minute) return fault(minute.error());
    day.minute = *minute;
    return day;
}

std::expected<BlockKind, std::string> block_kind_from_value(const json::Value& v) {
    return variant(v, kBlockKindNames, "kind");
}

std::expected<Placement, std::string> placement_from_value(const json::Value& v) {
    return variant(v, kPlacementNames, "placement");
}

std::expected<std::optional<BlockPart>, std::string> block_part_from_value(const json::Value& v) {
    if (v.is_null()) return std::optional<BlockPart>{};
    auto part = variant(v, kBlockPartNames, "part");
    if (!part) return fault(part.error());
    return std::optional<BlockPart>(*part);
}

std::expected<std::optional<Pomodoro>, std::string> pomodoro_from_value(const json::Value& v) {
    if (v.is_null()) return std::optional<Pomodoro>{};
    auto r = json::Record::open(v, kPomodoroFields, json::Record::Form::ObjectOrArray, "pomodoro");
    if (!r) return fault(r.error());
    auto work = u32_field(*r, "work_minutes");
    if (!work) return fault(work.error());
    auto rest = u32_field(*r, "break_minutes");
    if (!rest) return fault(rest.error());
    return std::optional<Pomodoro>(Pomodoro{*work, *rest});
}

std::expected<Block, std::string> block_from_value(const json::Value& v) {
    static constexpr std::array<std::string_view, 2> kNullable = {"pomodoro", "part"};
    auto r = json::Record::open(v, kBlockFields, json::Record::Form::ObjectOrArray, "block", kNullable);
    if (!r) return fault(r.error());
    Block b;
    auto id = uuid_field(*r, "id");
    if (!id) return fault(id.error());
    b.id = *id;
    auto name = r->string("name");
    if (!name) return fault(name.error());
    b.name = std::move(*name);
    auto kind = r->require("kind");
    if (!kind) return fault(kind.error());
    auto k = block_kind_from_value(**kind);
    if (!k) return fault(k.error());
    b.kind = *k;
    auto start = u32_field(*r, "start");
    if (!start) return fault(start.error());
    b.start = *start;
    auto end = u32_field(*r, "end");
    if (!end) return fault(end.error());
    b.end = *end;
    auto placement = r->require("placement");
    if (!placement) return fault(placement.error());
    auto p = placement_from_value(**placement);
    if (!p) return fault(p.error());
    b.placement = *p;
    // The array form must list all nine members; as null they read as absent like a missing one.
    if (const json::Value* pomodoro = r->get("pomodoro")) {
        auto pm = pomodoro_from_value(*pomodoro);
        if (!pm) return fault(pm.error());
        b.pomodoro = *pm;
    }
    if (const json::Value* part = r->get("part")) {
        auto pt = block_part_from_value(*part);
        if (!pt) return fault(pt.error());
        b.part = *pt;
    }
    auto shortened = r->boolean("shortened");
    if (!shortened) return fault(shortened.error());
    b.shortened = *shortened;
    return b;
}

std::expected<std::vector<Block>, std::string> blocks_from_value(const json::Value& v) {
    if (!v.is_array()) return fault(fmt::format("invalid type: {}, expected a sequence", describe_json(v)));
    std::vector<Block> blocks;
    blocks.reserve(v.size());
    for (const auto& element : v) {
        auto b = block_from_value(element);
        if (!b) return fault(b.error());
        blocks.push_back(std::move(*b));
    }
    return blocks;
}

std::expected<Routine, std::string> routine_from_value(const json::Value& v) {
    auto r = json::Record::open(v, kRoutineFields, json::Record::Form::ObjectOrArray, "routine");
    if (!r) return fault(r.error());
    Routine routine;
    auto id = uuid_field(*r, "id");
    if (!id) return fault(id.error());
    routine.id = *id;
    auto name = r->string("name");
    if (!name) return fault(name.error());
    routine.name = std::move(*name);
    auto days = r->integer("days", 0, 255);
    if (!days) return fault(days.error());
    routine.days = static_cast<std::uint8_t>(*days);
    auto blocks = r->require("blocks");
    if (!blocks) return fault(blocks.error());
    auto list = blocks_from_value(**blocks);
    if (!list) return fault(list.error());
    routine.blocks = std::move(*list);
    return routine;
}

namespace {

template <class T, class Read>
std::expected<T, std::string> read_arg(const CommandArgs& args, std::string_view key, Read read) {
    auto m = args.member(key);
    if (!m) return std::unexpected(m.error());
    auto value = read(**m);
    if (!value) return std::unexpected(args.error(key, value.error()));
    return std::move(*value);
}

}  // namespace

std::expected<LocalDay, std::string> parse_local_day(const CommandArgs& args, std::string_view key) {
    return read_arg<LocalDay>(args, key, local_day_from_value);
}

std::expected<std::vector<Block>, std::string> parse_blocks_arg(const CommandArgs& args, std::string_view key) {
    return read_arg<std::vector<Block>>(args, key, blocks_from_value);
}

std::expected<Routine, std::string> parse_routine_arg(const CommandArgs& args, std::string_view key) {
    return read_arg<Routine>(args, key, routine_from_value);
}

std::expected<BlockKind, std::string> parse_break_kind_arg(const CommandArgs& args, std::string_view key) {
    return read_arg<BlockKind>(args, key, block_kind_from_value);
}

std::expected<Uuid, std::string> parse_uuid_arg(const CommandArgs& args, std::string_view key) {
    auto text = args.uuid(key);
    if (!text) return std::unexpected(text.error());
    auto id = Uuid::parse(*text);
    if (!id) return std::unexpected(args.error(key, "UUID parsing failed: " + id.error()));
    return *id;
}

std::expected<std::optional<Uuid>, std::string> parse_optional_uuid_arg(const CommandArgs& args, std::string_view key) {
    auto text = args.optional_uuid(key);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<Uuid>{};
    auto id = Uuid::parse(**text);
    if (!id) return std::unexpected(args.error(key, "UUID parsing failed: " + id.error()));
    return std::optional<Uuid>(*id);
}

std::expected<CivilDate, PlanError> parse_day_key(std::string_view day) {
    auto date = parse_date(day);
    if (!date) return std::unexpected(PlanError::InvalidDay);
    return *date;
}

std::expected<std::int32_t, PlanError> local_offset(std::int32_t offset_minutes) {
    const std::int64_t minutes = offset_minutes;
    if (minutes < -kMaxOffsetMinutes || minutes > kMaxOffsetMinutes) return std::unexpected(PlanError::InvalidOffset);
    return static_cast<std::int32_t>(minutes * 60);
}

std::expected<DayAndOffset, std::string> day_and_offset(const LocalDay& local) {
    auto day = parse_day_key(local.day);
    if (!day) return std::unexpected(plan_text(day.error()));
    auto offset = local_offset(local.offset_minutes);
    if (!offset) return std::unexpected(plan_text(offset.error()));
    return DayAndOffset{*day, *offset};
}

std::string plan_text(PlanError e) {
    std::string out;
    plan_error_text(e, out);
    return out;
}

}  // namespace qv::plan
