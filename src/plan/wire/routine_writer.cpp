#include <algorithm>

#include <fmt/format.h>

#include "plan/wire/routine_file.hpp"

namespace qv::wire {

namespace {

// Kept data is written with every object's members in ascending byte order of their names.
json::Value sorted(const json::Value& v) {
    if (v.is_object()) {
        std::vector<std::pair<std::string, const json::Value*>> members;
        for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        json::Value o = json::Value::object();
        for (const auto& [key, value] : members) o[key] = sorted(*value);
        return o;
    }
    if (v.is_array()) {
        json::Value a = json::Value::array();
        for (const auto& e : v) a.push_back(sorted(e));
        return a;
    }
    return v;
}

void append_kept(json::Value& out, const KeptMembers& kept, std::initializer_list<std::string_view> skip) {
    for (const auto& [key, value] : kept) {
        if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
        out[key] = sorted(value);
    }
}

std::string clock_text(std::uint32_t minute) { return fmt::format("{:02}:{:02}", minute / 60, minute % 60); }

const json::Value* original_member(const BlockOrigin* origin, const std::string& name) {
    if (!origin) return nullptr;
    auto it = origin->original.find(name);
    return it == origin->original.end() ? nullptr : &it->second;
}

// A fresh pomodoro object: the block's minutes and whatever else the file had beside them,
// except a count that may no longer fit the block.
json::Value new_pomodoro(const Pomodoro& p, const json::Value* file_form) {
    json::Value o = json::Value::object();
    if (file_form && file_form->is_object()) {
        for (auto it = file_form->begin(); it != file_form->end(); ++it)
            if (it.key() != "count") o[it.key()] = it.value();
    }
    o["focusMinutes"] = p.work_minutes;
    o["breakMinutes"] = p.break_minutes;
    return sorted(o);
}

std::optional<json::Value> pomodoro_member(const Block& block, const BlockOrigin* origin) {
    if (!origin) {
        if (!block.pomodoro) return std::nullopt;
        return new_pomodoro(*block.pomodoro, nullptr);
    }
    const auto& imported = origin->imported;
    const json::Value* file_form = original_member(origin, "pomodoro");
    if (imported.pomodoro && !block.pomodoro) return std::nullopt;
    if (block.pomodoro && (!imported.pomodoro || *imported.pomodoro != *block.pomodoro))
        return new_pomodoro(*block.pomodoro, file_form);
    // Both without one, or both with the same minutes.
    const bool same_length =
        static_cast<std::int64_t>(block.end) - block.start == static_cast<std::int64_t>(imported.end) - imported.start;
    if (same_length) {
        if (!file_form) return std::nullopt;
        return sorted(*file_form);
    }
    if (!block.pomodoro) return std::nullopt;
    return new_pomodoro(*block.pomodoro, file_form);
}

json::Value write_block(const Block& block, const BlockOrigin* origin) {
    json::Value o = json::Value::object();
    o["name"] = block.name;
    const json::Value* category = original_member(origin, "category");
    if (category && category->is_string() && origin->imported.kind == block.kind)
        o["category"] = *category;
    else
        o["category"] = display(block.kind);
    const json::Value* placement = original_member(origin, "placement");
    if (placement && placement->is_string() && origin->imported.placement == block.placement)
        o["placement"] = *placement;
    else
        o["placement"] = display(block.placement);
    o["start"] = clock_text(block.start);
    o["end"] = clock_text(block.end);
    if (original_member(origin, "minutes"))
        o["minutes"] = static_cast<std::int64_t>(block.end) - static_cast<std::int64_t>(block.start);
    if (auto p = pomodoro_member(block, origin)) o["pomodoro"] = std::move(*p);
    if (origin)
        append_kept(o, origin->original,
                    {"name", "category", "placement", "start", "end", "minutes", "pomodoro", "x-teams"});
    json::Value x = json::Value::object();
    x["id"] = block.id.to_string();
    x["part"] = block.part ? json::Value(display(*block.part)) : json::Value(nullptr);
    x["shortened"] = block.shortened;
    o["x-teams"] = std::move(x);
    return o;
}

// A reader places a flexible block no earlier than its day cursor: "dayStart", else the first
// fixed start, else 08:00. Later blocks start at or after the end of the one before, so only a
// leading flexible block can be moved; when it would be, the routine needs a "dayStart" at that
// block (replacing a kept one, which an edit in the agent has left behind).
std::optional<std::uint32_t> day_start_needed(const std::vector<const Block*>& sorted_blocks,
                                              const KeptMembers& members) {
    if (sorted_blocks.empty() || sorted_blocks.front()->placement != Placement::flexible) return std::nullopt;
    std::optional<std::uint32_t> cursor;
    if (auto it = members.find("dayStart"); it != members.end() && it->second.is_string())
        cursor = parse_clock_time(it->second.get_ref<const std::string&>());
    if (!cursor) {
        for (const Block* b : sorted_blocks) {
            if (b->placement == Placement::fixed) {
                cursor = b->start;
                break;
            }
        }
    }
    const std::uint32_t start = sorted_blocks.front()->start;
    if (start >= cursor.value_or(kDefaultDayCursor)) return std::nullopt;
    return start;
}

json::Value write_routine(const RoutineWithExchange& r) {
    const Exchange* ex = r.exchange ? &*r.exchange : nullptr;
    json::Value o = json::Value::object();
    o["id"] = ex && ex->id ? *ex->id : r.routine.id.to_string();
    o["name"] = r.routine.name;
    json::Value days = json::Value::array();
    for (auto d : weekday_names(r.routine.days)) days.push_back(d);
    o["days"] = std::move(days);
    std::vector<const Block*> blocks;
    for (const auto& b : r.routine.blocks) blocks.push_back(&b);
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block* a, const Block* b) { return a->start < b->start; });
    json::Value list = json::Value::array();
    for (const Block* b : blocks) {
        const BlockOrigin* origin = nullptr;
        if (ex) {
            auto it = ex->blocks.find(b->id);
            if (it != ex->blocks.end()) origin = &it->second;
        }
        list.push_back(write_block(*b, origin));
    }
    o["blocks"] = std::move(list);
    KeptMembers members = ex ? ex->routine : KeptMembers{};
    if (auto at = day_start_needed(blocks, members)) members["dayStart"] = clock_text(*at);
    append_kept(o, members, {"id", "name", "days", "blocks"});
    return o;
}

}  // namespace

std::expected<std::string, std::string> write_routine_file(std::span<const RoutineWithExchange> routines) {
    json::Value doc = json::Value::object();
    doc["format"] = kFormat;
    doc["version"] = 1;
    json::Value list = json::Value::array();
    KeptMembers file;
    for (const auto& r : routines) {
        list.push_back(write_routine(r));
        if (!r.exchange) continue;
        for (const auto& [key, value] : r.exchange->file) {
            if (key == "format" || key == "version" || key == "routines") continue;
            file.try_emplace(key, value);  // the first routine in name order wins
        }
    }
    doc["routines"] = std::move(list);
    append_kept(doc, file, {});
    try {
        return json::write_indented(doc, 2);
    } catch (const json::Value::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace qv::wire
