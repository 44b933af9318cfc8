#include "store/sent.hpp"

#include <algorithm>

#include "store/instant.hpp"

namespace qv {
namespace {

template <class... Args>
std::expected<void, StoreError> run(Database& db, std::string_view sql, const Args&... args) {
    auto r = execute(db, sql, args...);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

template <class T>
std::unexpected<StoreError> fail(const std::expected<T, DatabaseError>& r) {
    return std::unexpected(StoreError(r.error()));
}

constexpr std::string_view kSentColumns =
    "SELECT id, time_entry_id, captured_at, interval_start, removal, seconds_removed\n";

}  // namespace

std::expected<SentScreenshot, StoreError> sent_screenshot_from_row(const Statement& st) {
    SentScreenshot s;
    auto id = uuid_column(st, 0);
    if (!id) return std::unexpected(id.error());
    s.id = *id;
    auto entry = uuid_column(st, 1);
    if (!entry) return std::unexpected(entry.error());
    s.time_entry_id = *entry;
    auto captured = instant_column(st, 2);
    if (!captured) return std::unexpected(captured.error());
    s.captured_at = *captured;
    auto from = instant_column(st, 3);
    if (!from) return std::unexpected(from.error());
    s.interval_start = *from;
    auto removal = st.opt_text(4);
    if (!removal) return fail(removal);
    if (!*removal)
        s.removal = Removal::None;
    else if (**removal == "deleted")
        s.removal = Removal::Deleted;
    else if (**removal == "discarded")
        s.removal = Removal::Discarded;
    else
        return std::unexpected(StoreError::invalid_row());
    auto seconds = st.opt_int64(5);
    if (!seconds) return fail(seconds);
    s.seconds_removed = *seconds;
    return s;
}

std::expected<std::vector<SentScreenshot>, StoreError> read_sent_screenshot_rows(Statement& query) {
    std::vector<SentScreenshot> out;
    for (;;) {
        auto has = query.step();
        if (!has) return fail(has);
        if (!*has) return out;
        auto row = sent_screenshot_from_row(query);
        if (!row) return std::unexpected(row.error());
        out.push_back(*row);
    }
}

std::expected<std::uint32_t, StoreError> count_deletions_since(Database& db, Millis since) {
    auto st = db.prepare("SELECT COUNT(*) FROM sent_screenshots WHERE removal = 'deleted' AND removed_at >= ?1");
    if (!st) return fail(st);
    if (auto b = st->bind_all(since); !b) return fail(b);
    auto has = st->step();
    if (!has) return fail(has);
    if (!*has) return std::unexpected(StoreError(DatabaseError::access(DatabaseError::Kind::NoRow)));
    auto n = st->integer<std::uint32_t>(0);
    if (!n) return fail(n);
    return *n;
}

std::expected<SentList, StoreError> list_sent_screenshots(Database& db, Millis window_start, Millis day_start) {
    if (auto r = run(db, "DELETE FROM sent_screenshots WHERE captured_at < ?1", window_start); !r)
        return std::unexpected(r.error());
    auto st = db.prepare(std::string(kSentColumns) +
                         "FROM sent_screenshots WHERE captured_at >= ?1 ORDER BY captured_at DESC");
    if (!st) return fail(st);
    if (auto b = st->bind_all(window_start); !b) return fail(b);
    SentList out;
    auto rows = read_sent_screenshot_rows(*st);
    if (!rows) return std::unexpected(rows.error());
    out.screenshots = std::move(*rows);
    auto count = count_deletions_since(db, day_start);
    if (!count) return std::unexpected(count.error());
    out.deletions_today = *count;
    return out;
}

std::expected<std::optional<SentScreenshot>, StoreError> read_sent_screenshot(Database& db, const Uuid& id) {
    auto st = db.prepare(std::string(kSentColumns) + "FROM sent_screenshots WHERE id = ?1");
    if (!st) return fail(st);
    if (auto b = st->bind_all(id.to_string()); !b) return fail(b);
    auto has = st->step();
    if (!has) return fail(has);
    if (!*has) return std::optional<SentScreenshot>{};
    auto row = sent_screenshot_from_row(*st);
    if (!row) return std::unexpected(row.error());
    return std::optional<SentScreenshot>(*row);
}

namespace {

std::expected<void, StoreError> apply_removal(Database& db, const SentScreenshot& shot, const RemovalRequest& request,
                                              Millis removed_at) {
    const std::string entry = shot.time_entry_id.to_string();
    const Millis captured = shot.captured_at;
    const Millis from = shot.interval_start;
    auto st = db.prepare(
        "SELECT started_at, ended_at, is_running, note, revision, synced_revision\n"
        "FROM time_entries WHERE id = ?1");
    if (!st) return fail(st);
    if (auto b = st->bind_all(entry); !b) return fail(b);
    auto has = st->step();
    if (!has) return fail(has);
    if (*has) {
        auto started = st->int64(0);
        auto ended = st->int64(1);
        auto running = st->int64(2);
        auto note = st->opt_text(3);
        auto revision = st->int64(4);
        auto synced = st->int64(5);
        if (!started) return fail(started);
        if (!ended) return fail(ended);
        if (!running) return fail(running);
        if (!note) return fail(note);
        if (!revision) return fail(revision);
        if (!synced) return fail(synced);
        st->reset();
        if (*ended > captured || *running != 0) {
            const std::string continuation = request.continuation_id.to_string();
            if (auto r =
                    run(db,
                        "INSERT OR IGNORE INTO time_entries (id, started_at, ended_at, is_running, note, revision, "
                        "synced_revision) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1)",
                        continuation, captured, std::max(captured, *ended), *running, *note,
                        std::int64_t{*synced < *revision ? 2 : 1});
                !r)
                return r;
            if (auto r = run(
                    db, "UPDATE screenshot_outbox SET time_entry_id = ?1 WHERE time_entry_id = ?2 AND captured_at > ?3",
                    continuation, entry, captured);
                !r)
                return r;
            if (auto r = run(
                    db, "UPDATE sent_screenshots SET time_entry_id = ?1 WHERE time_entry_id = ?2 AND captured_at > ?3",
                    continuation, entry, captured);
                !r)
                return r;
        }
        if (*started < from) {
            if (auto r = run(db,
                             "UPDATE time_entries SET ended_at = MIN(ended_at, ?2), is_running = 0, "
                             "synced_revision = revision WHERE id = ?1",
                             entry, from);
                !r)
                return r;
        } else {
            if (auto r = run(db, "DELETE FROM screenshot_outbox WHERE time_entry_id = ?1", entry); !r) return r;
            if (auto r = run(db, "DELETE FROM time_entries WHERE id = ?1", entry); !r) return r;
        }
    }
    return run(db, "UPDATE sent_screenshots SET removal = ?2, seconds_removed = ?3, removed_at = ?4 WHERE id = ?1",
               request.screenshot_id.to_string(), std::string("deleted"), request.seconds_removed, removed_at);
}

}  // namespace

std::expected<void, StoreError> remove_sent_screenshot(Database& db, const RemovalRequest& request, Millis removed_at) {
    auto shot = read_sent_screenshot(db, request.screenshot_id);
    if (!shot) return std::unexpected(shot.error());
    if (!*shot) return std::unexpected(StoreError::invalid_row());
    auto tx = Transaction::begin(db);
    if (!tx) return fail(tx);
    if (auto r = apply_removal(db, **shot, request, removed_at); !r) return r;  // the transaction rolls back
    if (auto c = tx->commit(); !c) return fail(c);
    return {};
}

std::expected<Millis, StoreError> capture_interval_start(Database& db, const Uuid& entry_id, Millis captured_at,
                                                         std::int64_t coverage_seconds) {
    const std::string entry = entry_id.to_string();
    std::optional<std::int64_t> started;
    {
        auto st = db.prepare("SELECT started_at FROM time_entries WHERE id = ?1");
        if (!st) return fail(st);
        if (auto b = st->bind_all(entry); !b) return fail(b);
        auto has = st->step();
        if (!has) return fail(has);
        if (*has) {
            auto v = st->int64(0);
            if (!v) return fail(v);
            started = *v;
        }
    }
    std::optional<std::int64_t> previous;
    {
        auto st = db.prepare(
            "SELECT MAX(captured_at) FROM (\n"
            "                SELECT captured_at FROM sent_screenshots WHERE time_entry_id = ?1\n"
            "                UNION ALL\n"
            "                SELECT captured_at FROM screenshot_outbox WHERE time_entry_id = ?1\n"
            "             ) WHERE captured_at < ?2");
        if (!st) return fail(st);
        if (auto b = st->bind_all(entry, captured_at); !b) return fail(b);
        auto has = st->step();
        if (!has) return fail(has);
        if (*has) {
            auto v = st->opt_int64(0);
            if (!v) return fail(v);
            previous = *v;
        }
    }
    std::int64_t latest = captured_at - coverage_seconds * 1000;
    if (started) latest = std::max(latest, *started);
    if (previous) latest = std::max(latest, *previous);
    return millis_to_datetime(std::min<std::int64_t>(captured_at, latest));
}

std::expected<TimeEntryRow6, StoreError> read_time_entry_row(Database& db, const std::string& entry_id) {
    auto st = db.prepare(
        "SELECT started_at, ended_at, is_running, note, revision, synced_revision\n"
        "                 FROM time_entries WHERE id = ?1");
    if (!st) return fail(st);
    if (auto b = st->bind_all(entry_id); !b) return fail(b);
    auto has = st->step();
    if (!has) return fail(has);
    if (!*has) return std::unexpected(StoreError::invalid_row());
    TimeEntryRow6 row;
    auto started = st->int64(0);
    if (!started) return fail(started);
    auto ended = st->int64(1);
    if (!ended) return fail(ended);
    auto running = st->int64(2);
    if (!running) return fail(running);
    auto note = st->opt_text(3);
    if (!note) return fail(note);
    auto revision = st->int64(4);
    if (!revision) return fail(revision);
    auto synced = st->int64(5);
    if (!synced) return fail(synced);
    row.started_at = *started;
    row.ended_at = *ended;
    row.is_running = *running != 0;
    row.note = std::move(*note);
    row.revision = *revision;
    row.synced_revision = *synced;
    return row;
}

std::expected<Continuation, StoreError> insert_split_entry(Database& db, const std::string& entry_id, Millis start,
                                                           Millis end, bool running,
                                                           const std::optional<std::string>& note) {
    const Uuid id = Uuid::random_v4();
    const std::string id_text = id.to_string();
    if (auto r = run(db,
                     "INSERT INTO time_entries\n"
                     "         (id, started_at, ended_at, is_running, note, revision, synced_revision)\n"
                     "         VALUES (?1, ?2, ?3, ?4, ?5, 1, 0)",
                     id_text, start, end, running, note);
        !r)
        return std::unexpected(r.error());
    if (auto r = run(db,
                     "UPDATE screenshot_outbox SET time_entry_id = ?1\n"
                     "         WHERE time_entry_id = ?2 AND captured_at > ?3",
                     id_text, entry_id, start);
        !r)
        return std::unexpected(r.error());
    auto ended = millis_to_datetime(end);
    if (!ended) return std::unexpected(ended.error());
    return Continuation{id, *ended, running, note, 1};
}

std::expected<std::optional<ScreenshotDiscard>, StoreError> discard_held_screenshot(Database& db, const Uuid& id,
                                                                                   Millis now,
                                                                                   std::int64_t coverage_seconds) {
    Uuid entry_id;
    Millis captured = 0;
    {
        auto st = db.prepare(
            "SELECT time_entry_id, captured_at FROM screenshot_outbox\n"
            "                 WHERE id = ?1 AND send_after > ?2");
        if (!st) return fail(st);
        if (auto b = st->bind_all(id.to_string(), now); !b) return fail(b);
        auto has = st->step();
        if (!has) return fail(has);
        if (!*has) return std::optional<ScreenshotDiscard>{};
        auto entry = uuid_column(*st, 0);
        if (!entry) return std::unexpected(entry.error());
        auto at = instant_column(*st, 1);
        if (!at) return std::unexpected(at.error());
        entry_id = *entry;
        captured = *at;
    }
    const std::string entry_text = entry_id.to_string();
    auto covers = capture_interval_start(db, entry_id, captured, coverage_seconds);
    if (!covers) return std::unexpected(covers.error());

    auto tx = Transaction::begin(db);
    if (!tx) return fail(tx);
    auto row = read_time_entry_row(db, entry_text);
    if (!row) return std::unexpected(row.error());
    if (auto r = run(db, "DELETE FROM screenshot_outbox WHERE id = ?1", id.to_string()); !r)
        return std::unexpected(r.error());
    std::optional<Continuation> continuation;
    if (row->ended_at > captured || row->is_running) {
        auto c =
            insert_split_entry(db, entry_text, captured, std::max(row->ended_at, captured), row->is_running, row->note);
        if (!c) return std::unexpected(c.error());
        continuation = std::move(*c);
    }
    const Millis cut = std::max(*covers, row->started_at);
    if (auto r = run(db,
                     "UPDATE time_entries\n"
                     "             SET ended_at = MIN(ended_at, ?2), is_running = 0, revision = ?3\n"
                     "             WHERE id = ?1",
                     entry_text, cut, row->revision + 1);
        !r)
        return std::unexpected(r.error());
    const Uuid discard_id = Uuid::random_v4();
    auto started = millis_to_datetime(row->started_at);
    if (!started) return std::unexpected(started.error());
    DiscardBody body{discard_id, DiscardedEntry{entry_id, *started, row->note, row->revision + 1}, *covers, captured,
                     continuation};
    auto body_text = discard_body_json(body);
    if (!body_text) return std::unexpected(StoreError::invalid_row());
    const std::string original =
        original_entry_json(OriginalEntry{row->ended_at, row->is_running, row->synced_revision});
    std::optional<std::string> continuation_id;
    if (continuation) continuation_id = continuation->id.to_string();
    if (auto r = run(db,
                     "INSERT INTO pending_discards\n"
                     "             (id, screenshot_id, entry_id, continuation_id, original, body)\n"
                     "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     discard_id.to_string(), id.to_string(), entry_text, continuation_id, original, *body_text);
        !r)
        return std::unexpected(r.error());
    if (auto r = run(
            db,
            "INSERT OR IGNORE INTO sent_screenshots\n"
            "             (id, time_entry_id, captured_at, interval_start, removal, seconds_removed, removed_at)\n"
            "             VALUES (?1, ?2, ?3, ?4, 'discarded', ?5, ?3)",
            id.to_string(), entry_text, captured, *covers, (captured - cut) / 1000);
        !r)
        return std::unexpected(r.error());
    if (auto c = tx->commit(); !c) return fail(c);
    return std::optional<ScreenshotDiscard>(ScreenshotDiscard{*covers, captured});
}

}  // namespace qv
