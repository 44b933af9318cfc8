#include <array>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "base/enum_table.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "plan/wire/routine_file.hpp"

namespace qv::wire {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::uint32_t kDayMinutes = 1440;

using Object = KeptMembers;

Object members_of(const json::Value& object) {
    Object out;
    for (auto it = object.begin(); it != object.end(); ++it) out.insert_or_assign(it.key(), it.value());
    return out;
}

std::optional<json::Value> take(Object& object, const std::string& name) {
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    json::Value v = std::move(it->second);
    object.erase(it);
    return v;
}

const json::Value* find(const Object& object, const std::string& name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &it->second;
}

// A non-negative integer written without fraction or exponent. One beyond 64 bits is kept
// with its digits and lies outside every range.
bool is_whole(const json::Value& v) {
    return v.is_number_unsigned() || (json::is_big_integer(v) && !json::big_integer_digits(v).starts_with('-'));
}

std::uint64_t whole_value(const json::Value& v) {
    return v.is_number_unsigned() ? v.get<std::uint64_t>() : std::numeric_limits<std::uint64_t>::max();
}

std::string compact(const json::Value& v) { return json::write(v); }

// "name", else "id", trimmed and not empty; else the position.
std::string routine_label(const json::Value& object, std::size_t position) {
    for (const char* member : {"name", "id"}) {
        auto it = object.find(member);
        if (it != object.end() && it->is_string()) {
            auto t = text::trim(it->get_ref<const std::string&>());
            if (!t.empty()) return std::string(t);
        }
    }
    return fmt::format("#{}", position + 1);
}

std::optional<Uuid> canonical_uuid(std::string_view text) {
    auto id = Uuid::parse(text);
    if (id && id->to_string() == text) return *id;
    return std::nullopt;
}

struct Reader {
    std::vector<ImportProblem> problems;

    void push(const std::optional<std::string>& routine, const std::optional<std::string>& block, ImportIssue issue) {
        problems.push_back(ImportProblem{routine, block, std::move(issue)});
    }
};

ImportIssue issue(IssueCode code) { return ImportIssue{code, {}, 0, 0, {}}; }
ImportIssue field_issue(IssueCode code, std::string_view field) {
    return ImportIssue{code, std::string(field), 0, 0, {}};
}
ImportIssue value_issue(IssueCode code, std::string value) { return ImportIssue{code, {}, 0, 0, std::move(value)}; }
ImportIssue range_issue(std::string_view field, std::int64_t lo, std::int64_t hi) {
    return ImportIssue{IssueCode::outOfRange, std::string(field), lo, hi, {}};
}

// One routine or block being read: every problem carries its labels.
struct Scope {
    Reader& reader;
    std::optional<std::string> routine;
    std::optional<std::string> block;
    std::size_t count = 0;

    void push(ImportIssue i) {
        reader.push(routine, block, std::move(i));
        ++count;
    }
};

// A trimmed name of 1 to 80 characters.
std::optional<std::string> parse_name(Scope& scope, Object& object) {
    auto v = take(object, "name");
    if (!v) {
        scope.push(field_issue(IssueCode::missing, "name"));
        return std::nullopt;
    }
    if (!v->is_string()) {
        scope.push(field_issue(IssueCode::wrongType, "name"));
        return std::nullopt;
    }
    auto name = text::trim(v->get_ref<const std::string&>());
    if (name.empty()) {
        scope.push(issue(IssueCode::emptyName));
        return std::nullopt;
    }
    if (text::char_count(name) > kMaxNameChars) {
        scope.push(issue(IssueCode::nameTooLong));
        return std::nullopt;
    }
    return std::string(name);
}

// Present but not a clock text: badTime. Absent: nothing.
std::optional<std::uint32_t> optional_clock_field(Scope& scope, const Object& object, std::string_view field,
                                                  bool& bad) {
    const json::Value* v = find(object, std::string(field));
    if (!v) return std::nullopt;
    std::optional<std::uint32_t> minute;
    if (v->is_string()) minute = parse_clock_time(v->get_ref<const std::string&>());
    if (!minute) {
        scope.push(field_issue(IssueCode::badTime, field));
        bad = true;
    }
    return minute;
}

std::optional<std::uint64_t> optional_minutes_field(Scope& scope, const json::Value& object, std::string_view field,
                                                    std::uint64_t minimum) {
    auto it = object.find(std::string(field));
    if (it == object.end()) return std::nullopt;
    if (!is_whole(*it)) {
        scope.push(field_issue(IssueCode::wrongType, field));
        return std::nullopt;
    }
    const auto n = whole_value(*it);
    if (n < minimum || n > kDayMinutes) {
        scope.push(range_issue(field, static_cast<std::int64_t>(minimum), kDayMinutes));
        return std::nullopt;
    }
    return n;
}

struct PomodoroField {
    std::uint64_t focus = 0;
    std::uint64_t brk = 0;
    std::optional<std::uint64_t> long_break;
    std::optional<std::uint64_t> long_every;
    std::optional<std::uint64_t> count;
};

struct Cursor {
    std::uint32_t at = kDefaultDayCursor;
    bool placed_any = false;
};

struct BlockResult {
    Block block;
    Object original;
};

// The agent's own block fields; a bad or missing one gives a fresh identifier.
void parse_x_teams(const json::Value* x, Block& block) {
    block.id = Uuid::random_v4();
    block.part.reset();
    block.shortened = false;
    if (!x || !x->is_object()) return;
    if (auto it = x->find("id"); it != x->end() && it->is_string()) {
        if (auto id = Uuid::parse(it->get_ref<const std::string&>())) block.id = *id;
    }
    if (auto it = x->find("part"); it != x->end() && it->is_string()) {
        if (auto part = value_named(kBlockPartNames, it->get_ref<const std::string&>())) block.part = *part;
    }
    if (auto it = x->find("shortened"); it != x->end() && it->is_boolean()) block.shortened = it->get<bool>();
}

std::optional<BlockResult> parse_file_block(Reader& reader, const std::string& routine_label_text,
                                            const json::Value& value, std::size_t position, Cursor& cursor,
                                            std::set<Uuid>& claimed, std::vector<ImportNote>& notes) {
    Scope scope{reader, routine_label_text, std::nullopt};
    if (!value.is_object()) {
        scope.block = fmt::format("#{}", position + 1);
        scope.push(field_issue(IssueCode::wrongType, "block"));
        return std::nullopt;
    }
    scope.block = routine_label(value, position);
    Object object = members_of(value);
    const Object original = [&] {
        Object o = object;
        o.erase("x-teams");
        return o;
    }();

    Block block;
    auto name = parse_name(scope, object);
    // Notes only matter for a block without problems, which always has its name.
    const std::string note_name = name.value_or(std::string());

    // Category.
    if (const json::Value* c = find(object, "category"); !c) {
        scope.push(field_issue(IssueCode::missing, "category"));
    } else if (c->is_string() && (value_named(kBlockKindNames, c->get_ref<const std::string&>()) || *c == "rest")) {
        const auto& s = c->get_ref<const std::string&>();
        block.kind = value_named(kBlockKindNames, s).value_or(BlockKind::personal);  // "rest" is read as personal
        if (s == "rest") notes.push_back(ImportNote{NoteCode::restAsPersonal, note_name});
    } else {
        scope.push(value_issue(IssueCode::unknownCategory, c->is_string() ? c->get<std::string>() : compact(*c)));
    }

    // Placement.
    if (const json::Value* p = find(object, "placement"); !p) {
        scope.push(field_issue(IssueCode::missing, "placement"));
    } else if (p->is_string() && (value_named(kPlacementNames, p->get_ref<const std::string&>()) || *p == "soft")) {
        const auto& s = p->get_ref<const std::string&>();
        block.placement = value_named(kPlacementNames, s).value_or(Placement::fixed);  // "soft" is read as fixed
        if (s == "soft") notes.push_back(ImportNote{NoteCode::softAsFixed, note_name});
    } else {
        scope.push(value_issue(IssueCode::unknownPlacement, p->is_string() ? p->get<std::string>() : compact(*p)));
    }
    const bool fixed_placement = [&] {
        const json::Value* p = find(object, "placement");
        return p && p->is_string() && (*p == "fixed" || *p == "soft");
    }();

    bool bad_start = false;
    bool bad_end = false;
    auto start = optional_clock_field(scope, object, "start", bad_start);
    auto end = optional_clock_field(scope, object, "end", bad_end);

    // Pomodoro.
    std::optional<PomodoroField> pomodoro;
    if (const json::Value* pv = find(object, "pomodoro")) {
        if (!pv->is_object()) {
            scope.push(field_issue(IssueCode::wrongType, "pomodoro"));
        } else {
            const std::size_t before = scope.count;
            PomodoroField f;
            auto focus = optional_minutes_field(scope, *pv, "focusMinutes", 1);
            auto brk = optional_minutes_field(scope, *pv, "breakMinutes", 0);
            f.long_break = optional_minutes_field(scope, *pv, "longBreakMinutes", 0);
            f.long_every = optional_minutes_field(scope, *pv, "longBreakEvery", 0);
            f.count = optional_minutes_field(scope, *pv, "count", 1);
            if (!pv->contains("focusMinutes")) scope.push(field_issue(IssueCode::missing, "focusMinutes"));
            if (!pv->contains("breakMinutes")) scope.push(field_issue(IssueCode::missing, "breakMinutes"));
            if (scope.count == before && focus && brk) {
                f.focus = *focus;
                f.brk = *brk;
                pomodoro = f;
            }
        }
    }

    if (fixed_placement && !find(object, "start")) scope.push(issue(IssueCode::missingStart));

    if (scope.count > 0) return std::nullopt;

    // Length: the first rule that applies.
    std::uint64_t length = 0;
    if (const json::Value* m = find(object, "minutes")) {
        if (!is_whole(*m)) {
            scope.push(field_issue(IssueCode::wrongType, "minutes"));
            return std::nullopt;
        }
        const auto n = whole_value(*m);
        if (n < 1 || n > kDayMinutes) {
            scope.push(range_issue("minutes", 1, kDayMinutes));
            return std::nullopt;
        }
        length = n;
    } else if (start && end) {
        if (*start >= *end) {
            scope.push(issue(IssueCode::endBeforeStart));
            return std::nullopt;
        }
        length = *end - *start;
    } else if (pomodoro && pomodoro->count) {
        const std::uint64_t n = *pomodoro->count;
        length = n * pomodoro->focus;
        const std::uint64_t long_break = pomodoro->long_break.value_or(pomodoro->brk);
        const std::uint64_t every = pomodoro->long_every.value_or(0);
        for (std::uint64_t i = 1; i < n; ++i) length += (every > 0 && i % every == 0) ? long_break : pomodoro->brk;
        if (length > kDayMinutes) {
            scope.push(issue(IssueCode::crossesMidnight));
            return std::nullopt;
        }
    } else {
        scope.push(issue(IssueCode::missingLength));
        return std::nullopt;
    }

    // Placing.
    std::uint64_t at = 0;
    if (block.placement == Placement::flexible) {
        at = (start && *start > cursor.at) ? *start : cursor.at;
    } else {
        at = *start;
    }
    const std::uint64_t until = at + length;
    if (until >= kDayMinutes) {
        scope.push(issue(IssueCode::crossesMidnight));
        return std::nullopt;
    }
    if (cursor.placed_any && at < cursor.at) {
        scope.push(issue(IssueCode::overlaps));
        return std::nullopt;
    }
    cursor.at = static_cast<std::uint32_t>(until);
    cursor.placed_any = true;

    block.name = std::move(*name);
    block.start = static_cast<std::uint32_t>(at);
    block.end = static_cast<std::uint32_t>(until);
    parse_x_teams(find(object, "x-teams"), block);
    if (!claimed.insert(block.id).second) {
        do block.id = Uuid::random_v4();
        while (!claimed.insert(block.id).second);
    }
    if (pomodoro) {
        if (block.kind == BlockKind::work && pomodoro->focus >= 5 && pomodoro->focus <= 120 && pomodoro->brk >= 1 &&
            pomodoro->brk <= 60) {
            block.pomodoro =
                Pomodoro{static_cast<std::uint32_t>(pomodoro->focus), static_cast<std::uint32_t>(pomodoro->brk)};
        } else {
            notes.push_back(ImportNote{NoteCode::pomodoroNotUsed, block.name});
        }
    }
    return BlockResult{std::move(block), original};
}

struct StoredId {
    std::string text;
    Uuid id;
};

std::optional<ImportedRoutine> parse_file_routine(Reader& reader, const json::Value& value, std::size_t position,
                                                  const Object& file_members, std::span<const StoredId> stored_ids) {
    if (!value.is_object()) {
        reader.push(fmt::format("#{}", position + 1), std::nullopt, field_issue(IssueCode::wrongType, "routine"));
        return std::nullopt;
    }
    Scope scope{reader, routine_label(value, position), std::nullopt};
    Object object = members_of(value);

    std::optional<std::string> id_text;
    if (auto id = take(object, "id"); !id) {
        scope.push(field_issue(IssueCode::missing, "id"));
    } else if (!id->is_string()) {
        scope.push(field_issue(IssueCode::wrongType, "id"));
    } else if (id->get_ref<const std::string&>().empty()) {
        scope.push(issue(IssueCode::emptyId));
    } else {
        id_text = id->get<std::string>();
    }

    auto name = parse_name(scope, object);

    std::uint8_t days = 0;
    if (auto list = take(object, "days"); !list) {
        scope.push(field_issue(IssueCode::missing, "days"));
    } else if (!list->is_array()) {
        scope.push(field_issue(IssueCode::wrongType, "days"));
    } else {
        for (const auto& d : *list) {
            if (!d.is_string()) {
                scope.push(field_issue(IssueCode::wrongType, "days"));
                continue;
            }
            const auto& s = d.get_ref<const std::string&>();
            std::size_t bit = kDays.size();
            for (std::size_t i = 0; i < kDays.size(); ++i)
                if (s == kDays[i]) bit = i;
            if (bit == kDays.size()) {
                scope.push(value_issue(IssueCode::unknownDay, s));
            } else if (days & (1u << bit)) {
                scope.push(value_issue(IssueCode::repeatedDay, s));
            } else {
                days = static_cast<std::uint8_t>(days | (1u << bit));
            }
        }
    }

    auto blocks_value = take(object, "blocks");
    bool bad_day_start = false;
    auto day_start = optional_clock_field(scope, object, "dayStart", bad_day_start);

    std::vector<BlockResult> blocks;
    std::vector<ImportNote> notes;
    const std::size_t before_blocks = scope.count;
    const std::size_t problems_before_blocks = reader.problems.size();
    if (!blocks_value) {
        scope.push(field_issue(IssueCode::missing, "blocks"));
    } else if (!blocks_value->is_array()) {
        scope.push(field_issue(IssueCode::wrongType, "blocks"));
    } else if (blocks_value->size() > kMaxBlocks) {
        ImportIssue i = issue(IssueCode::tooManyBlocks);
        i.maximum = kMaxBlocks;
        scope.push(std::move(i));
    } else {
        Cursor cursor;
        if (day_start) {
            cursor.at = *day_start;
        } else {
            for (const auto& b : *blocks_value) {
                if (!b.is_object()) continue;
                auto p = b.find("placement");
                auto s = b.find("start");
                if (p == b.end() || s == b.end() || !p->is_string() || !s->is_string()) continue;
                if (*p != "fixed" && *p != "soft") continue;
                if (auto minute = parse_clock_time(s->get_ref<const std::string&>())) {
                    cursor.at = *minute;
                    break;
                }
            }
        }
        std::set<Uuid> claimed;
        std::size_t q = 0;
        for (const auto& b : *blocks_value) {
            if (auto r = parse_file_block(reader, *scope.routine, b, q, cursor, claimed, notes))
                blocks.push_back(std::move(*r));
            ++q;
        }
    }
    const bool blocks_good = scope.count == before_blocks && reader.problems.size() == problems_before_blocks;
    if (!id_text || !name || scope.count > 0 || !blocks_good) return std::nullopt;

    ImportedRoutine out;
    out.label = *scope.routine;
    if (auto canonical = canonical_uuid(*id_text)) {
        out.routine.id = *canonical;
    } else {
        out.exchange.id = *id_text;
        out.routine.id = Uuid::random_v4();
        for (const auto& s : stored_ids) {
            if (s.text == *id_text) {
                out.routine.id = s.id;
                break;
            }
        }
    }
    out.routine.name = std::move(*name);
    out.routine.days = days;
    for (auto& b : blocks) {
        out.exchange.blocks.insert_or_assign(b.block.id, BlockOrigin{std::move(b.original), b.block});
        out.routine.blocks.push_back(std::move(b.block));
    }
    out.exchange.routine = std::move(object);
    if (position == 0) out.exchange.file = file_members;
    out.notes = std::move(notes);
    return out;
}

void check_routine_set(Reader& reader, std::span<const ImportedRoutine> routines) {
    std::set<std::string> keys;
    // Two id texts can name one stored routine (its identifier's text and the text it was
    // imported under); storing both would silently keep only the second.
    std::set<Uuid> identifiers;
    std::uint8_t seen_days = 0;
    for (const auto& r : routines) {
        const std::string key = r.exchange.id ? *r.exchange.id : r.routine.id.to_string();
        const bool new_key = keys.insert(key).second;
        const bool new_identifier = identifiers.insert(r.routine.id).second;
        if (!new_key || !new_identifier) reader.push(r.label, std::nullopt, issue(IssueCode::duplicateId));
        for (std::size_t i = 0; i < kDays.size(); ++i) {
            const auto bit = static_cast<std::uint8_t>(1u << i);
            if ((r.routine.days & bit) && (seen_days & bit))
                reader.push(r.label, std::nullopt, value_issue(IssueCode::dayInTwoRoutines, std::string(kDays[i])));
        }
        seen_days = static_cast<std::uint8_t>(seen_days | r.routine.days);
    }
}

ImportError file_error(ImportErrorKind kind) { return ImportError{kind, {}, {}}; }

}  // namespace

std::optional<std::uint32_t> parse_clock_time(std::string_view t) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (t.size() != 5 || !digit(t[0]) || !digit(t[1]) || t[2] != ':' || !digit(t[3]) || !digit(t[4]))
        return std::nullopt;
    const int h = (t[0] - '0') * 10 + (t[1] - '0');
    const int m = (t[3] - '0') * 10 + (t[4] - '0');
    if (h > 23 || m > 59) return std::nullopt;
    return static_cast<std::uint32_t>(h * 60 + m);
}

std::vector<std::string_view> weekday_names(std::uint8_t days) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < kDays.size(); ++i)
        if (days & (1u << i)) out.push_back(kDays[i]);
    return out;
}

namespace {

// The codes the UI reads in an import's report.
constexpr auto kIssueCodeNames = std::to_array<EnumName<IssueCode>>({
    {IssueCode::missing, "missing"},
    {IssueCode::wrongType, "wrongType"},
    {IssueCode::badTime, "badTime"},
    {IssueCode::outOfRange, "outOfRange"},
    {IssueCode::tooManyRoutines, "tooManyRoutines"},
    {IssueCode::tooManyBlocks, "tooManyBlocks"},
    {IssueCode::emptyId, "emptyId"},
    {IssueCode::duplicateId, "duplicateId"},
    {IssueCode::emptyName, "emptyName"},
    {IssueCode::nameTooLong, "nameTooLong"},
    {IssueCode::unknownDay, "unknownDay"},
    {IssueCode::repeatedDay, "repeatedDay"},
    {IssueCode::dayInTwoRoutines, "dayInTwoRoutines"},
    {IssueCode::unknownCategory, "unknownCategory"},
    {IssueCode::unknownPlacement, "unknownPlacement"},
    {IssueCode::missingStart, "missingStart"},
    {IssueCode::missingLength, "missingLength"},
    {IssueCode::endBeforeStart, "endBeforeStart"},
    {IssueCode::crossesMidnight, "crossesMidnight"},
    {IssueCode::overlaps, "overlaps"},
});
static_assert(covers_in_order(kIssueCodeNames));

constexpr auto kNoteCodeNames = std::to_array<EnumName<NoteCode>>({
    {NoteCode::softAsFixed, "softAsFixed"},
    {NoteCode::restAsPersonal, "restAsPersonal"},
    {NoteCode::pomodoroNotUsed, "pomodoroNotUsed"},
});
static_assert(covers_in_order(kNoteCodeNames));

constexpr auto kImportErrorKindNames = std::to_array<EnumName<ImportErrorKind>>({
    {ImportErrorKind::tooLarge, "tooLarge"},
    {ImportErrorKind::unreadable, "unreadable"},
    {ImportErrorKind::notJson, "notJson"},
    {ImportErrorKind::notRoutineFile, "notRoutineFile"},
    {ImportErrorKind::unsupportedVersion, "unsupportedVersion"},
    {ImportErrorKind::invalid, "invalid"},
});
static_assert(covers_in_order(kImportErrorKindNames));

}  // namespace

std::string_view wire_name(IssueCode code) { return name_of(kIssueCodeNames, code); }

std::string_view wire_name(NoteCode code) { return name_of(kNoteCodeNames, code); }

std::string_view wire_name(ImportErrorKind kind) { return name_of(kImportErrorKindNames, kind); }

json::Value to_json(const ImportProblem& problem) {
    json::Value o = json::Value::object();
    o["routine"] = problem.routine ? json::Value(*problem.routine) : json::Value(nullptr);
    o["block"] = problem.block ? json::Value(*problem.block) : json::Value(nullptr);
    json::Value i = json::Value::object();
    const auto& is = problem.issue;
    i["code"] = wire_name(is.code);
    switch (is.code) {
    case IssueCode::missing:
    case IssueCode::wrongType:
    case IssueCode::badTime: i["field"] = is.field; break;
    case IssueCode::outOfRange:
        i["field"] = is.field;
        i["minimum"] = is.minimum;
        i["maximum"] = is.maximum;
        break;
    case IssueCode::tooManyRoutines:
    case IssueCode::tooManyBlocks: i["maximum"] = is.maximum; break;
    case IssueCode::unknownDay:
    case IssueCode::repeatedDay:
    case IssueCode::dayInTwoRoutines: i["day"] = is.value; break;
    case IssueCode::unknownCategory: i["category"] = is.value; break;
    case IssueCode::unknownPlacement: i["placement"] = is.value; break;
    default: break;
    }
    o["issue"] = std::move(i);
    return o;
}

json::Value to_json(const ImportNote& note) {
    json::Value o = json::Value::object();
    o["code"] = wire_name(note.code);
    o["block"] = note.block;
    return o;
}

json::Value to_json(const ImportError& error) {
    json::Value o = json::Value::object();
    o["kind"] = wire_name(error.kind);
    if (error.kind == ImportErrorKind::unsupportedVersion) o["version"] = error.version;
    if (error.kind == ImportErrorKind::invalid) {
        json::Value list = json::Value::array();
        for (const auto& p : error.problems) list.push_back(to_json(p));
        o["problems"] = std::move(list);
    }
    return o;
}

std::expected<std::vector<ImportedRoutine>, ImportError> parse_routine_file(
    std::string_view text, std::span<const RoutineWithExchange> stored) {
    // Members the agent does not know go out again as they came, big integers included.
    auto parsed = json::parse_strict(text, json::Limits{.big_integers = json::BigIntegers::Keep});
    if (!parsed) return std::unexpected(file_error(ImportErrorKind::notJson));
    if (!parsed->is_object()) return std::unexpected(file_error(ImportErrorKind::notRoutineFile));
    Object top = members_of(*parsed);

    auto format = take(top, "format");
    if (!format || !format->is_string() || *format != kFormat)
        return std::unexpected(file_error(ImportErrorKind::notRoutineFile));
    auto version = take(top, "version");
    if (!version) return std::unexpected(file_error(ImportErrorKind::notRoutineFile));
    if (!version->is_number_integer() || *version != 1) {
        ImportError e = file_error(ImportErrorKind::unsupportedVersion);
        e.version = compact(*version);
        return std::unexpected(std::move(e));
    }

    Reader reader;
    std::vector<ImportedRoutine> kept;
    auto routines = take(top, "routines");
    if (!routines) {
        reader.push(std::nullopt, std::nullopt, field_issue(IssueCode::missing, "routines"));
    } else if (!routines->is_array()) {
        reader.push(std::nullopt, std::nullopt, field_issue(IssueCode::wrongType, "routines"));
    } else if (routines->size() > kMaxRoutines) {
        ImportIssue i = issue(IssueCode::tooManyRoutines);
        i.maximum = kMaxRoutines;
        reader.push(std::nullopt, std::nullopt, std::move(i));
    } else {
        std::vector<StoredId> stored_ids;
        for (const auto& s : stored)
            if (s.exchange && s.exchange->id) stored_ids.push_back(StoredId{*s.exchange->id, s.routine.id});
        const Object none;
        std::size_t p = 0;
        for (const auto& r : *routines) {
            if (auto routine = parse_file_routine(reader, r, p, p == 0 ? top : none, stored_ids))
                kept.push_back(std::move(*routine));
            ++p;
        }
        check_routine_set(reader, kept);
    }
    if (!reader.problems.empty()) {
        ImportError e = file_error(ImportErrorKind::invalid);
        e.problems = std::move(reader.problems);
        return std::unexpected(std::move(e));
    }
    for (auto& r : kept) {
        for (const auto& s : stored) {
            if (s.routine.id == r.routine.id) {
                r.replaces = s.routine.name;
                break;
            }
        }
    }
    return kept;
}

}  // namespace qv::wire
