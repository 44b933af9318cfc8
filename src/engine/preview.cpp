#include "engine/preview.hpp"

#include <array>
#include <optional>

#include "base/enum_table.hpp"
#include "engine/reporting.hpp"
#include "store/discards.hpp"
#include "store/entries.hpp"
#include "store/instant.hpp"
#include "store/sent.hpp"

namespace qv {

namespace {

constexpr auto kPreviewWindowErrors = std::to_array<EnumText<PreviewWindowError>>({
    {PreviewWindowError::ShowFailed, "preview_show_failed", "Quenlor Varez could not show the screenshot preview."},
    {PreviewWindowError::CloseTimedOut, "preview_close_timed_out",
     "Quenlor Varez could not close the screenshot preview before the next screenshot."},
});
static_assert(covers_in_order(kPreviewWindowErrors));

}  // namespace

std::string_view display(PreviewWindowError e) { return sentence_of(kPreviewWindowErrors, e); }

std::expected<std::int64_t, EngineError> coverage_seconds(EngineCore& core) {
    auto schedule = screenshot_schedule(core);
    if (!schedule) return std::unexpected(schedule.error());
    return coverage_window_seconds(*schedule);
}

namespace {

std::string text_of(EngineError e) { return engine_error_text(std::move(e)); }
std::string text_of(const StoreError& e) { return engine_error_text(EngineError(e)); }
std::string text_of(const DatabaseError& e) { return engine_error_text(EngineError(e)); }

std::string already_sent() { return text_of(EngineError::of(EngineError::Kind::PreviewSent)); }

struct Discarded {
    Millis covers_from = 0;
    Millis captured_at = 0;
};

// Steps that run under the database lock: the check that the screenshot is still held back,
// then the cut, the continuation, the pending discard and the record, in one transaction.
std::expected<Discarded, std::string> discard_locked(Database& db, const Uuid& id, Millis now, std::int64_t coverage) {
    std::string entry_text;
    Millis captured = 0;
    {
        auto st = db.prepare(
            "SELECT time_entry_id, captured_at FROM screenshot_outbox\n"
            "                 WHERE id = ?1 AND send_after > ?2");
        if (!st) return std::unexpected(text_of(st.error()));
        if (auto b = st->bind_all(id.to_string(), now); !b) return std::unexpected(text_of(b.error()));
        auto has = st->step();
        if (!has) return std::unexpected(text_of(has.error()));
        if (!*has) return std::unexpected(already_sent());
        auto entry = uuid_column(*st, 0);
        if (!entry) return std::unexpected(text_of(entry.error()));
        auto at = instant_column(*st, 1);
        if (!at) return std::unexpected(text_of(at.error()));
        entry_text = entry->to_string();
        captured = *at;
    }
    auto entry_id = Uuid::parse(entry_text);
    auto covers = capture_interval_start(db, *entry_id, captured, coverage);
    if (!covers) return std::unexpected(text_of(covers.error()));

    auto tx = Transaction::begin(db);
    if (!tx) return std::unexpected(text_of(tx.error()));
    auto row = read_time_entry_row(db, entry_text);
    if (!row) return std::unexpected(text_of(row.error()));
    if (auto r = execute(db, "DELETE FROM screenshot_outbox WHERE id = ?1", id.to_string()); !r)
        return std::unexpected(text_of(r.error()));
    std::optional<Continuation> continuation;
    if (row->ended_at > captured || row->is_running) {
        auto c =
            insert_split_entry(db, entry_text, captured, std::max(row->ended_at, captured), row->is_running, row->note);
        if (!c) return std::unexpected(text_of(c.error()));
        continuation = std::move(*c);
    }
    const Millis cut = std::max(*covers, row->started_at);
    if (auto r = execute(db,
                         "UPDATE time_entries\n"
                         "             SET ended_at = MIN(ended_at, ?2), is_running = 0, revision = ?3\n"
                         "             WHERE id = ?1",
                         entry_text, cut, row->revision + 1);
        !r)
        return std::unexpected(text_of(r.error()));
    const Uuid discard_id = Uuid::random_v4();
    auto started = millis_to_datetime(row->started_at);
    if (!started) return std::unexpected(text_of(started.error()));
    DiscardBody body{discard_id, DiscardedEntry{*entry_id, *started, row->note, row->revision + 1}, *covers, captured,
                     continuation};
    auto body_text = discard_body_json(body);
    if (!body_text) return std::unexpected(text_of(StoreError::invalid_row()));
    const std::string original =
        original_entry_json(OriginalEntry{row->ended_at, row->is_running, row->synced_revision});
    std::optional<std::string> continuation_id;
    if (continuation) continuation_id = continuation->id.to_string();
    if (auto r = execute(db,
                         "INSERT INTO pending_discards\n"
                         "             (id, screenshot_id, entry_id, continuation_id, original, body)\n"
                         "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         discard_id.to_string(), id.to_string(), entry_text, continuation_id, original, *body_text);
        !r)
        return std::unexpected(text_of(r.error()));
    if (auto r = execute(
            db,
            "INSERT OR IGNORE INTO sent_screenshots\n"
            "             (id, time_entry_id, captured_at, interval_start, removal, seconds_removed, removed_at)\n"
            "             VALUES (?1, ?2, ?3, ?4, 'discarded', ?5, ?3)",
            id.to_string(), entry_text, captured, *covers, (captured - cut) / 1000);
        !r)
        return std::unexpected(text_of(r.error()));
    if (auto c = tx->commit(); !c) return std::unexpected(text_of(c.error()));
    return Discarded{*covers, captured};
}

}  // namespace

std::expected<std::int64_t, std::string> discard_screenshot(EngineContext& ctx, const Uuid& id) {
    auto coverage = coverage_seconds(*ctx.core);
    if (!coverage) return std::unexpected(text_of(std::move(coverage.error())));
    const Millis now = ctx.clock.now_ms();
    std::optional<Millis> deadline;
    {
        auto s = lock_engine_state(*ctx.core);
        if (!s) return std::unexpected(text_of(std::move(s.error())));
        const auto& pending = (*s)->pending_preview;
        if (pending && pending->screenshot_id == id) deadline = pending->sends_at - 3'000;
    }
    if (!deadline || now >= *deadline) return std::unexpected(already_sent());

    std::expected<Discarded, std::string> done = std::unexpected(std::string());
    {
        auto db = lock_database(*ctx.core);
        if (!db) return std::unexpected(text_of(std::move(db.error())));
        done = discard_locked(**db, id, now, *coverage);
    }
    if (!done) return std::unexpected(std::move(done.error()));

    std::optional<PendingPreview> dropped;  // wipes its screens when it goes, outside the lock
    {
        auto s = lock_engine_state(*ctx.core);
        if (!s) return std::unexpected(text_of(std::move(s.error())));
        auto& pending = (*s)->pending_preview;
        if (pending && pending->screenshot_id == id) {
            dropped = std::move(pending);
            pending.reset();
        }
    }
    return (done->captured_at - done->covers_from) / 1000 / 60;
}

void preview_window_task(PreviewContext& ctx, std::chrono::milliseconds wait, const Uuid& id, std::stop_token stop) {
    if (wait.count() > 0 && ctx.sleeper.wait(wait, stop) == WaitResult::Stopped) return;
    auto released = release_preview(*ctx.engine.core, id);
    if (!released) {
        record_failure(ctx.engine, text_of(std::move(released.error())));
        return;
    }
    if (!*released) return;
    ctx.engine.port.wake_sync();
    if (!ctx.windows.close_preview_window())
        record_failure(ctx.engine, std::string(display(PreviewWindowError::ShowFailed)));
}

void release_on_window_close(PreviewContext& ctx) {
    // Taken out first so its images are wiped whether or not the release below succeeds.
    std::optional<PendingPreview> taken;
    if (auto s = lock_engine_state(*ctx.engine.core)) {
        taken = std::move((*s)->pending_preview);
        (*s)->pending_preview.reset();
    } else {
        record_failure(ctx.engine, text_of(std::move(s.error())));
        return;
    }
    if (!taken) return;
    std::expected<bool, StoreError> changed = false;
    {
        auto db = lock_database(*ctx.engine.core);
        if (!db) {
            record_failure(ctx.engine, text_of(std::move(db.error())));
            return;
        }
        changed = release_outbox_screenshot(**db, taken->screenshot_id);
    }
    if (!changed) {
        record_failure(ctx.engine, text_of(changed.error()));
        return;
    }
    if (*changed) ctx.engine.port.wake_sync();
}

namespace {

std::expected<Uuid, std::string> screenshot_id_arg(const json::Value& args, std::string_view command) {
    auto text = CommandArgs(args, command).uuid("screenshotId");
    if (!text) return std::unexpected(text.error());
    auto id = Uuid::parse(*text);
    if (!id) return std::unexpected(CommandArgs(args, command).error("screenshotId", id.error()));
    return *id;
}

}  // namespace

CommandResult keep_preview_command(PreviewContext& ctx, const json::Value& args) {
    auto id = screenshot_id_arg(args, "keep_preview");
    if (!id) return std::unexpected(id.error());
    auto released = release_preview(*ctx.engine.core, *id);
    if (!released) return std::unexpected(text_of(std::move(released.error())));
    ctx.engine.port.wake_sync();
    if (!ctx.windows.close_preview_window())
        return std::unexpected(std::string(display(PreviewWindowError::ShowFailed)));
    return json::Value(nullptr);
}

CommandResult discard_preview_command(PreviewContext& ctx, const json::Value& args) {
    auto id = screenshot_id_arg(args, "discard_preview");
    if (!id) return std::unexpected(id.error());
    auto minutes = discard_screenshot(ctx.engine, *id);
    if (!minutes) return std::unexpected(std::move(minutes.error()));
    ctx.engine.port.wake_sync();
    emit_status_changed(ctx.engine);
    if (!ctx.windows.close_preview_window())
        return std::unexpected(std::string(display(PreviewWindowError::ShowFailed)));
    return json::Value(*minutes);
}

CommandResult preview_capture_command(PreviewContext& ctx, const json::Value&) {
    Uuid id;
    Millis captured = 0, covers = 0, sends = 0;
    std::vector<std::string> screens;
    {
        auto s = lock_engine_state(*ctx.engine.core);
        if (!s) return std::unexpected(text_of(std::move(s.error())));
        const auto& pending = (*s)->pending_preview;
        if (!pending) return json::Value(nullptr);
        id = pending->screenshot_id;
        captured = pending->captured_at;
        covers = pending->covers_from;
        sends = pending->sends_at;
        screens = pending->screens;
    }
    json::Value out = json::Value::object();
    out["screenshotId"] = id.to_string();
    out["capturedAtMs"] = captured;
    out["coversFromMs"] = covers;
    out["sendsAtMs"] = sends;
    json::Value list = json::Value::array();
    for (auto& text : screens) {
        list.push_back(text);
        wipe_string(text);
    }
    out["screens"] = std::move(list);
    return out;
}

std::span<const PreviewCommand> preview_commands() {
    static constexpr std::array<PreviewCommand, 3> table{{
        {"preview_capture", preview_capture_command, false},
        {"keep_preview", keep_preview_command, true},
        {"discard_preview", discard_preview_command, true},
    }};
    return table;
}

}  // namespace qv
