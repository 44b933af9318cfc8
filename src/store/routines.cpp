#include "store/routines.hpp"

#include <array>

namespace qv {

namespace {

std::unexpected<std::string> fault(std::string what) { return std::unexpected(std::move(what)); }

json::Value kept_to_value(const KeptMembers& kept) {
    json::Value o = json::Value::object();
    for (const auto& [key, value] : kept) o[key] = value;
    return o;
}

std::expected<KeptMembers, std::string> kept_from_value(const json::Value* v, std::string_view what) {
    KeptMembers kept;
    if (!v) return kept;
    if (!v->is_object()) return fault(std::string(what) + " must be an object");
    for (auto it = v->begin(); it != v->end(); ++it) kept[it.key()] = it.value();
    return kept;
}

std::expected<void, StoreError> run(Database& db, std::string_view sql, const auto&... args) {
    auto r = execute(db, sql, args...);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

std::expected<Routine, StoreError> routine_from_row(const Statement& st) {
    auto id = st.text(0);
    if (!id) return std::unexpected(StoreError(id.error()));
    auto name = st.text(1);
    if (!name) return std::unexpected(StoreError(name.error()));
    auto days = st.integer<std::uint8_t>(2);
    if (!days) return std::unexpected(StoreError(days.error()));
    auto blocks = st.text(3);
    if (!blocks) return std::unexpected(StoreError(blocks.error()));
    Routine r;
    auto uuid = Uuid::parse(*id);
    if (!uuid) return std::unexpected(StoreError::invalid_row());
    r.id = *uuid;
    r.name = std::move(*name);
    r.days = *days;
    auto list = parse_blocks_json(*blocks);
    if (!list) return std::unexpected(list.error());
    r.blocks = std::move(*list);
    return r;
}

}  // namespace

std::expected<std::string, StoreError> exchange_to_json(const Exchange& exchange) {
    json::Value o = json::Value::object();
    if (exchange.id) o["id"] = *exchange.id;
    if (!exchange.file.empty()) o["file"] = kept_to_value(exchange.file);
    if (!exchange.routine.empty()) o["routine"] = kept_to_value(exchange.routine);
    if (!exchange.blocks.empty()) {
        json::Value blocks = json::Value::object();
        for (const auto& [id, origin] : exchange.blocks) {
            json::Value entry = json::Value::object();
            entry["original"] = kept_to_value(origin.original);
            entry["imported"] = write_block_json(origin.imported);
            blocks[id.to_string()] = std::move(entry);
        }
        o["blocks"] = std::move(blocks);
    }
    std::string text;
    try {
        text = json::write(o);
    } catch (const std::exception&) {
        return std::unexpected(StoreError::invalid_row());
    }
    if (!parse_exchange(text)) return std::unexpected(StoreError::too_large_to_save());
    return text;
}

std::expected<BlockOrigin, std::string> parse_block_origin(const json::Value& value) {
    static constexpr std::array<std::string_view, 2> kFields = {"original", "imported"};
    auto r = json::Record::open(value, kFields, json::Record::Form::ObjectOrArray, "block origin");
    if (!r) return fault(r.error());
    auto original = r->require("original");
    if (!original) return fault(original.error());
    auto kept = kept_from_value(*original, "original");
    if (!kept) return fault(kept.error());
    auto imported = r->require("imported");
    if (!imported) return fault(imported.error());
    auto block = parse_block(**imported);
    if (!block) return fault(block.error());
    return BlockOrigin{std::move(*kept), std::move(*block)};
}

std::expected<std::map<Uuid, BlockOrigin>, std::string> parse_block_origins(const json::Value& value) {
    if (!value.is_object()) return fault("blocks must be an object");
    std::map<Uuid, BlockOrigin> out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        auto id = Uuid::parse(it.key());
        if (!id) return fault("a block key is not a UUID");
        auto origin = parse_block_origin(it.value());
        if (!origin) return fault(origin.error());
        out.insert_or_assign(*id, std::move(*origin));  // two spellings of one UUID: the later wins
    }
    return out;
}

std::expected<Exchange, StoreError> parse_exchange(std::string_view text) {
    static constexpr std::array<std::string_view, 4> kFields = {"id", "file", "routine", "blocks"};
    // A file's own members sit one level deeper here than in the file, so a record made from
    // a file at the reader's depth limit must still read back.
    json::Limits limits;
    limits.max_depth += 1;
    limits.big_integers = json::BigIntegers::Keep;
    // A block key given twice: the later origin replaces the earlier.
    limits.later_wins_in = "blocks";
    auto v = json::parse_strict(text, limits);
    if (!v || !v->is_object()) return std::unexpected(StoreError::invalid_row());
    static constexpr std::array<std::string_view, 1> kNullable = {"id"};
    auto r = json::Record::open(*v, kFields, json::Record::Form::ObjectOnly, "exchange", kNullable);
    if (!r) return std::unexpected(StoreError::invalid_row());
    Exchange e;
    auto id = r->opt_string("id");
    if (!id) return std::unexpected(StoreError::invalid_row());
    e.id = std::move(*id);
    auto file = kept_from_value(r->get("file"), "file");
    if (!file) return std::unexpected(StoreError::invalid_row());
    e.file = std::move(*file);
    auto routine = kept_from_value(r->get("routine"), "routine");
    if (!routine) return std::unexpected(StoreError::invalid_row());
    e.routine = std::move(*routine);
    if (const json::Value* blocks = r->get("blocks")) {
        auto origins = parse_block_origins(*blocks);
        if (!origins) return std::unexpected(StoreError::invalid_row());
        e.blocks = std::move(*origins);
    }
    return e;
}

std::expected<std::optional<Routine>, StoreError> next_routine_row(Statement& query) {
    auto has = query.step();
    if (!has) return std::unexpected(StoreError(has.error()));
    if (!*has) return std::optional<Routine>{};
    auto r = routine_from_row(query);
    if (!r) return std::unexpected(r.error());
    return std::optional<Routine>(std::move(*r));
}

std::expected<std::vector<Routine>, StoreError> list_routines(Database& db) {
    auto st = db.prepare("SELECT id, name, days, blocks FROM routines ORDER BY name");
    if (!st) return std::unexpected(StoreError(st.error()));
    std::vector<Routine> out;
    for (;;) {
        auto r = next_routine_row(*st);
        if (!r) return std::unexpected(r.error());
        if (!*r) return out;
        out.push_back(std::move(**r));
    }
}

std::expected<std::vector<RoutineWithExchange>, StoreError> list_routines_for_export(Database& db) {
    auto st = db.prepare("SELECT id, name, days, blocks, exchange FROM routines ORDER BY name");
    if (!st) return std::unexpected(StoreError(st.error()));
    std::vector<RoutineWithExchange> out;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(StoreError(has.error()));
        if (!*has) return out;
        auto exchange_text = st->opt_text(4);
        if (!exchange_text) return std::unexpected(StoreError(exchange_text.error()));
        auto routine = routine_from_row(*st);
        if (!routine) return std::unexpected(routine.error());
        RoutineWithExchange row{std::move(*routine), std::nullopt};
        if (*exchange_text) {
            auto e = parse_exchange(**exchange_text);
            if (!e) return std::unexpected(e.error());
            row.exchange = std::move(*e);
        }
        out.push_back(std::move(row));
    }
}

std::expected<void, StoreError> save_routine(Database& db, const Routine& routine) {
    auto blocks = blocks_to_json(routine.blocks);
    if (!blocks) return std::unexpected(blocks.error());
    return run(db,
               "INSERT INTO routines (id, name, days, blocks) VALUES (?1, ?2, ?3, ?4) ON CONFLICT (id) DO UPDATE SET "
               "name = excluded.name, days = excluded.days, blocks = excluded.blocks",
               routine.id.to_string(), routine.name, routine.days, *blocks);
}

std::expected<void, StoreError> delete_routine(Database& db, const Uuid& id) {
    return run(db, "DELETE FROM routines WHERE id = ?1", id.to_string());
}

std::expected<void, StoreError> save_imported_routines(Database& db, std::span<const RoutineWithExchange> routines) {
    auto tx = Transaction::begin(db);
    if (!tx) return std::unexpected(StoreError(tx.error()));
    for (const auto& r : routines) {
        auto blocks = blocks_to_json(r.routine.blocks);
        if (!blocks) return std::unexpected(blocks.error());
        auto exchange = r.exchange ? exchange_to_json(*r.exchange) : std::expected<std::string, StoreError>("{}");
        if (!exchange) return std::unexpected(exchange.error());
        if (auto s = run(db,
                         "INSERT INTO routines (id, name, days, blocks, exchange) VALUES (?1, ?2, ?3, ?4, ?5) ON "
                         "CONFLICT (id) DO UPDATE SET name = excluded.name, days = excluded.days, blocks = "
                         "excluded.blocks, exchange = excluded.exchange",
                         r.routine.id.to_string(), r.routine.name, r.routine.days, *blocks, *exchange);
            !s)
            return s;
    }
    if (auto c = tx->commit(); !c) return std::unexpected(StoreError(c.error()));
    return {};
}

}  // namespace qv
