#include "store/discards.hpp"

#include <algorithm>
#include <array>

#include "store/instant.hpp"
#include "store/plans.hpp"

namespace qv {

namespace {

std::unexpected<std::string> fault(std::string what) { return std::unexpected(std::move(what)); }

std::expected<json::Value, std::string> time_value(Millis ms) {
    auto t = format_rfc3339_millis(ms);
    if (!t) return fault(t.error());
    return json::Value(*t);
}

json::Value note_value(const std::optional<std::string>& note) {
    if (note) return json::Value(*note);
    return json::Value(nullptr);
}

std::expected<Uuid, std::string> uuid_member(const json::Record& r, std::string_view field) {
    auto s = r.string(field);
    if (!s) return fault(s.error());
    auto u = Uuid::parse(*s);
    if (!u) return fault(std::string(field) + " is not a UUID");
    return *u;
}

std::expected<Millis, std::string> time_member(const json::Record& r, std::string_view field) {
    auto s = r.string(field);
    if (!s) return fault(s.error());
    auto ms = parse_rfc3339_millis(*s);
    if (!ms) return fault(std::string(field) + " is not a date-time");
    return *ms;
}

std::expected<void, StoreError> run(Database& db, std::string_view sql, const auto&... args) {
    auto r = execute(db, sql, args...);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

std::expected<PendingDiscard, StoreError> read_pending_discard_row(const Statement& st) {
    auto shot = st.text(0);
    if (!shot) return std::unexpected(StoreError(shot.error()));
    auto original = st.text(1);
    if (!original) return std::unexpected(StoreError(original.error()));
    auto body = st.text(2);
    if (!body) return std::unexpected(StoreError(body.error()));
    PendingDiscard d;
    auto id = Uuid::parse(*shot);
    if (!id) return std::unexpected(StoreError::invalid_row());
    d.screenshot_id = *id;
    auto b = parse_discard_body(*body);
    if (!b) return std::unexpected(StoreError::invalid_row());
    d.body = std::move(*b);
    auto o = parse_original_entry(*original);
    if (!o) return std::unexpected(StoreError::invalid_row());
    d.original = *o;
    return d;
}

// The cut is undone: the entry gets its end and running state back (the continuation's, when it
// went on), is unsynced again, and the screenshot's record goes.
std::expected<void, StoreError> undo_cut(Database& db, const PendingDiscard& d, std::optional<Millis> stopped_at) {
    const std::string entry = d.body.entry.id.to_string();
    std::int64_t end = d.original.ended_at;
    bool running = d.original.is_running;
    if (d.body.continuation) {
        const std::string continuation = d.body.continuation->id.to_string();
        auto st = db.prepare("SELECT ended_at, is_running FROM time_entries WHERE id = ?1");
        if (!st) return std::unexpected(StoreError(st.error()));
        if (auto b = st->bind_all(continuation); !b) return std::unexpected(StoreError(b.error()));
        auto has = st->step();
        if (!has) return std::unexpected(StoreError(has.error()));
        if (*has) {
            auto ended = st->int64(0);
            if (!ended) return std::unexpected(StoreError(ended.error()));
            auto flag = st->int64(1);
            if (!flag) return std::unexpected(StoreError(flag.error()));
            end = std::max(end, *ended);
            running = *flag != 0;
        }
        if (auto r = run(db, "UPDATE screenshot_outbox SET time_entry_id = ?1 WHERE time_entry_id = ?2", entry,
                         continuation);
            !r)
            return r;
        if (auto r = run(db, "DELETE FROM time_entries WHERE id = ?1", continuation); !r) return r;
    }
    if (running) {
        // Another entry may have started since the cut: the store never holds two running entries.
        auto st = db.prepare("SELECT EXISTS (SELECT 1 FROM time_entries WHERE is_running = 1 AND id <> ?1)");
        if (!st) return std::unexpected(StoreError(st.error()));
        if (auto b = st->bind_all(entry); !b) return std::unexpected(StoreError(b.error()));
        auto has = st->step();
        if (!has) return std::unexpected(StoreError(has.error()));
        auto other = st->int64(0);
        if (!other) return std::unexpected(StoreError(other.error()));
        if (*other != 0) running = false;
    }
    if (running) {
        // Nor does an entry run beside an open break: it ends where the break began.
        auto open = read_open_break(db);
        if (!open) return std::unexpected(open.error());
        if (*open) {
            running = false;
            end = std::max(d.body.entry.started_at, (*open)->started_at);
        }
    }
    if (running && stopped_at) {
        running = false;
        end = std::max(d.body.entry.started_at, *stopped_at);
    }
    std::int64_t revision = 0;
    if (__builtin_add_overflow(d.body.entry.revision, std::int64_t{1}, &revision))
        return std::unexpected(StoreError::invalid_row());
    if (auto r = run(
            db,
            "UPDATE time_entries SET ended_at = ?2, is_running = ?3, revision = ?4, synced_revision = ?5 WHERE id = ?1",
            entry, end, running, revision, d.original.synced_revision);
        !r)
        return r;
    return run(db, "DELETE FROM sent_screenshots WHERE id = ?1", d.screenshot_id.to_string());
}

std::expected<void, StoreError> settle_cut(Database& db, const PendingDiscard& d, std::int64_t seconds_removed) {
    const std::string entry = d.body.entry.id.to_string();
    if (d.body.entry.started_at < d.body.interval_start) {
        if (auto r = run(db, "UPDATE time_entries SET synced_revision = MAX(synced_revision, ?2) WHERE id = ?1", entry,
                         d.body.entry.revision);
            !r)
            return r;
    } else {
        if (auto r = run(db, "DELETE FROM screenshot_outbox WHERE time_entry_id = ?1", entry); !r) return r;
        if (auto r = run(db, "DELETE FROM time_entries WHERE id = ?1", entry); !r) return r;
    }
    if (d.body.continuation) {
        if (auto r = run(db, "UPDATE time_entries SET synced_revision = MAX(synced_revision, 1) WHERE id = ?1",
                         d.body.continuation->id.to_string());
            !r)
            return r;
    }
    return run(db, "UPDATE sent_screenshots SET seconds_removed = ?2 WHERE id = ?1", d.screenshot_id.to_string(),
               seconds_removed);
}

}  // namespace

std::expected<void, std::string> write_continuation_field(json::Value& object, const std::optional<Continuation>& c) {
    if (!c) {
        object["continuation"] = nullptr;
        return {};
    }
    auto ended = time_value(c->ended_at);
    if (!ended) return std::unexpected(ended.error());
    json::Value o = json::Value::object();
    o["id"] = c->id.to_string();
    o["ended_at"] = std::move(*ended);
    o["is_running"] = c->is_running;
    o["note"] = note_value(c->note);
    o["revision"] = c->revision;
    object["continuation"] = std::move(o);
    return {};
}

std::expected<std::string, std::string> discard_body_json(const DiscardBody& body) {
    auto started = time_value(body.entry.started_at);
    if (!started) return std::unexpected(started.error());
    auto interval = time_value(body.interval_start);
    if (!interval) return std::unexpected(interval.error());
    auto captured = time_value(body.captured_at);
    if (!captured) return std::unexpected(captured.error());
    json::Value o = json::Value::object();
    o["id"] = body.id.to_string();
    json::Value entry = json::Value::object();
    entry["id"] = body.entry.id.to_string();
    entry["started_at"] = std::move(*started);
    entry["note"] = note_value(body.entry.note);
    entry["revision"] = body.entry.revision;
    o["entry"] = std::move(entry);
    o["interval_start"] = std::move(*interval);
    o["captured_at"] = std::move(*captured);
    if (auto c = write_continuation_field(o, body.continuation); !c) return std::unexpected(c.error());
    return json::write(o);
}

std::string original_entry_json(const OriginalEntry& original) {
    json::Value o = json::Value::object();
    o["ended_at"] = original.ended_at;
    o["is_running"] = original.is_running;
    o["synced_revision"] = original.synced_revision;
    return json::write(o);
}

namespace {
constexpr std::array<std::string_view, 1> kNullableNote = {"note"};
}  // namespace

std::expected<DiscardedEntry, std::string> parse_discarded_entry(const json::Value& value) {
    static constexpr std::array<std::string_view, 4> kFields = {"id", "started_at", "note", "revision"};
    auto r = json::Record::open(value, kFields, json::Record::Form::ObjectOrArray, "entry", kNullableNote);
    if (!r) return fault(r.error());
    DiscardedEntry e;
    auto id = uuid_member(*r, "id");
    if (!id) return fault(id.error());
    e.id = *id;
    auto started = time_member(*r, "started_at");
    if (!started) return fault(started.error());
    e.started_at = *started;
    auto note = r->opt_string("note");
    if (!note) return fault(note.error());
    e.note = std::move(*note);
    auto revision = r->integer("revision");
    if (!revision) return fault(revision.error());
    e.revision = *revision;
    return e;
}

std::expected<Continuation, std::string> parse_continuation(const json::Value& value) {
    static constexpr std::array<std::string_view, 5> kFields = {"id", "ended_at", "is_running", "note", "revision"};
    auto r = json::Record::open(value, kFields, json::Record::Form::ObjectOrArray, "continuation", kNullableNote);
    if (!r) return fault(r.error());
    Continuation c;
    auto id = uuid_member(*r, "id");
    if (!id) return fault(id.error());
    c.id = *id;
    auto ended = time_member(*r, "ended_at");
    if (!ended) return fault(ended.error());
    c.ended_at = *ended;
    auto running = r->boolean("is_running");
    if (!running) return fault(running.error());
    c.is_running = *running;
    auto note = r->opt_string("note");
    if (!note) return fault(note.error());
    c.note = std::move(*note);
    auto revision = r->integer("revision");
    if (!revision) return fault(revision.error());
    c.revision = *revision;
    return c;
}

std::expected<DiscardBody, std::string> parse_discard_body(std::string_view text) {
    static constexpr std::array<std::string_view, 5> kFields = {"id", "entry", "interval_start", "captured_at",
                                                                "continuation"};
    auto v = json::parse_strict(text);
    if (!v) return fault(v.error());
    static constexpr std::array<std::string_view, 1> kNullable = {"continuation"};
    auto r = json::Record::open(*v, kFields, json::Record::Form::ObjectOrArray, "discard", kNullable);
    if (!r) return fault(r.error());
    DiscardBody b;
    auto id = uuid_member(*r, "id");
    if (!id) return fault(id.error());
    b.id = *id;
    auto entry_value = r->require("entry");
    if (!entry_value) return fault(entry_value.error());
    auto entry = parse_discarded_entry(**entry_value);
    if (!entry) return fault(entry.error());
    b.entry = std::move(*entry);
    auto interval = time_member(*r, "interval_start");
    if (!interval) return fault(interval.error());
    b.interval_start = *interval;
    auto captured = time_member(*r, "captured_at");
    if (!captured) return fault(captured.error());
    b.captured_at = *captured;
    if (const json::Value* c = r->get("continuation")) {
        auto continuation = parse_continuation(*c);
        if (!continuation) return fault(continuation.error());
        b.continuation = std::move(*continuation);
    }
    return b;
}

std::expected<OriginalEntry, std::string> parse_original_entry(std::string_view text) {
    static constexpr std::array<std::string_view, 3> kFields = {"ended_at", "is_running", "synced_revision"};
    auto v = json::parse_strict(text);
    if (!v) return fault(v.error());
    auto r = json::Record::open(*v, kFields, json::Record::Form::ObjectOrArray, "original");
    if (!r) return fault(r.error());
    OriginalEntry o;
    auto ended = r->integer("ended_at");
    if (!ended) return fault(ended.error());
    o.ended_at = *ended;
    auto running = r->boolean("is_running");
    if (!running) return fault(running.error());
    o.is_running = *running;
    auto synced = r->integer("synced_revision");
    if (!synced) return fault(synced.error());
    o.synced_revision = *synced;
    return o;
}

std::expected<std::vector<PendingDiscard>, StoreError> list_pending_discards(Database& db) {
    auto st = db.prepare("SELECT screenshot_id, original, body FROM pending_discards ORDER BY rowid");
    if (!st) return std::unexpected(StoreError(st.error()));
    std::vector<PendingDiscard> out;
    for (;;) {
        auto has = st->step();
        if (!has) return std::unexpected(StoreError(has.error()));
        if (!*has) return out;
        auto d = read_pending_discard_row(*st);
        if (!d) return std::unexpected(d.error());
        out.push_back(std::move(*d));
    }
}

std::expected<void, StoreError> apply_discard_result(Database& db, const PendingDiscard& discard,
                                                     const DiscardOutcome& outcome, std::optional<Millis> stopped_at) {
    auto tx = Transaction::begin(db);
    if (!tx) return std::unexpected(StoreError(tx.error()));
    if (auto r = run(db, "DELETE FROM pending_discards WHERE id = ?1", discard.body.id.to_string()); !r) return r;
    auto done = outcome.kind == DiscardOutcome::Kind::Rejected ? undo_cut(db, discard, stopped_at)
                                                               : settle_cut(db, discard, outcome.seconds_removed);
    if (!done) return done;
    if (auto c = tx->commit(); !c) return std::unexpected(StoreError(c.error()));
    return {};
}

}  // namespace qv
