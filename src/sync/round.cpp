#include "sync/round.hpp"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "api/capture_status.hpp"
#include "schedule/schedule.hpp"
#include "store/discards.hpp"
#include "store/enrollment.hpp"
#include "store/plans.hpp"
#include "store/sent.hpp"
#include "store/sync_rows.hpp"
#include "sync/bodies.hpp"

namespace qv::sync {

std::string SyncError::text() const {
    if (store_) return store_->display();
    return "the local database lock is poisoned";
}

std::optional<SyncOutcome> stop_outcome(const ApiError& e) {
    switch (e.kind()) {
    case ApiError::Kind::Revoked: return SyncOutcome::revoked();
    case ApiError::Kind::Unreachable:
    case ApiError::Kind::Busy:
    case ApiError::Kind::ServerProblem: return SyncOutcome::api(e);
    case ApiError::Kind::Server:
    case ApiError::Kind::UnexpectedResponse:
    case ApiError::Kind::RequestNotPrepared: break;
    }
    return std::nullopt;
}

namespace {

constexpr std::int64_t kScreenshotBatch = 20;

// How a step ended: with an outcome that ends the round, or with the refusal it holds.
struct StepEnd {
    std::optional<SyncOutcome> stop;
    std::optional<ApiError> held;
};
using StepResult = std::expected<StepEnd, SyncError>;

StepEnd ends_round(SyncOutcome o) { return StepEnd{std::move(o), std::nullopt}; }

std::expected<DatabaseAccess, SyncError> lock_db(EngineCore& core) {
    auto db = core.database.lock();
    if (!db) return std::unexpected(SyncError::lock_poisoned());
    return std::move(*db);
}

// The check at the start of every step: the database lock, kept for the step's list query,
// when this computer is enrolled as the device the client speaks for; none otherwise.
std::expected<std::optional<DatabaseAccess>, SyncError> check_enrolled_device(RoundContext& ctx) {
    auto db = lock_db(ctx.core);
    if (!db) return std::unexpected(db.error());
    auto enrollment = read_enrollment(**db);
    if (!enrollment) return std::unexpected(SyncError(enrollment.error()));
    const auto& credential = ctx.client.credential();
    if (!*enrollment || !credential || (*enrollment)->device_id != credential->device_id)
        return std::optional<DatabaseAccess>{};
    return std::optional<DatabaseAccess>(std::move(*db));
}

// The step's list, read under the step check's lock; an outcome when the step must not run.
template <class List, class Query>
std::expected<std::variant<List, SyncOutcome>, SyncError> checked_list(RoundContext& ctx, Query query) {
    auto db = check_enrolled_device(ctx);
    if (!db) return std::unexpected(db.error());
    if (!*db) return SyncOutcome::not_enrolled();
    auto list = query(***db);
    if (!list) return std::unexpected(SyncError(list.error()));
    return std::move(*list);
}

bool stop_requested(const RoundContext& ctx) { return ctx.stop.stop_requested(); }

// After an item the server answered: the UI's pending counts and rejections follow each item.
void answered(RoundContext& ctx) {
    api::set_connection_state(ctx.port, ConnectionState::online);
    ctx.port.emit_status_changed();
}

std::expected<api::HttpResponse, ApiError> send_json(RoundContext& ctx, std::string_view method, std::string_view path,
                                                     std::string body) {
    auto req = api::agent_request(ctx.client, method, path);
    req.json_body(std::move(body));
    return api::read_api_response(ctx.client, req);
}

StepResult upload_discards(RoundContext& ctx) {
    auto listed =
        checked_list<std::vector<PendingDiscard>>(ctx, [](Database& db) { return list_pending_discards(db); });
    if (!listed) return std::unexpected(listed.error());
    if (auto* o = std::get_if<SyncOutcome>(&*listed)) return ends_round(std::move(*o));
    StepEnd end;
    for (const PendingDiscard& d : std::get<0>(*listed)) {
        if (stop_requested(ctx)) return ends_round(SyncOutcome::stopped());
        std::optional<DiscardOutcome> settle;
        std::optional<ApiError> failure;
        if (auto body = discard_body_json(d.body); !body) {
            failure = ApiError::request_not_prepared();
            settle = DiscardOutcome::rejected();
        } else if (auto reply = send_json(ctx, "POST", "/v1/agent/screenshot-discards", std::move(*body)); !reply) {
            if (auto stop = stop_outcome(reply.error())) return ends_round(std::move(*stop));
            failure = reply.error();
            settle = DiscardOutcome::rejected();
        } else if (auto seconds = parse_discard_result(*reply); !seconds) {
            // An answer that does not read counts as a refusal and undoes the cut: kept pending,
            // the discard would hold its entries and their screenshots back for good.
            failure = seconds.error();
            settle = DiscardOutcome::rejected();
        } else {
            settle = DiscardOutcome::accepted(*seconds);
        }
        if (settle) {
            auto db = lock_db(ctx.core);
            if (!db) return std::unexpected(db.error());
            // Read under the lock the quit sets it under: an undo after the quit brings back no
            // running entry.
            if (auto r = apply_discard_result(**db, d, *settle, quit_time(ctx.core)); !r)
                return std::unexpected(SyncError(r.error()));
        }
        if (failure && !end.held) end.held = std::move(failure);
    }
    return end;
}

StepResult upload_time_entries(RoundContext& ctx) {
    auto listed = checked_list<std::vector<TimeEntry>>(ctx, [](Database& db) { return entries_to_upload(db); });
    if (!listed) return std::unexpected(listed.error());
    if (auto* o = std::get_if<SyncOutcome>(&*listed)) return ends_round(std::move(*o));
    for (const TimeEntry& entry : std::get<0>(*listed)) {
        if (stop_requested(ctx)) return ends_round(SyncOutcome::stopped());
        std::optional<ApiError> refusal;
        bool server_answered = false;
        if (auto body = time_entry_body(entry); !body) {
            refusal = body.error();
        } else {
            auto reply = send_json(ctx, "PUT", "/v1/agent/time-entries/" + entry.id.to_string(), std::move(*body));
            if (!reply) {
                if (auto stop = stop_outcome(reply.error())) return ends_round(std::move(*stop));
                refusal = reply.error();
            }
            server_answered = true;
        }
        {
            auto db = lock_db(ctx.core);
            if (!db) return std::unexpected(db.error());
            auto r = refusal ? mark_entry_refused(**db, entry.id, entry_refusal_reason(*refusal))
                             : mark_entry_accepted(**db, entry.id, entry.revision);
            if (!r) return std::unexpected(SyncError(r.error()));
        }
        if (server_answered) {
            answered(ctx);
        } else {
            ctx.port.emit_status_changed();
        }
    }
    return StepEnd{};
}

StepResult report_rejected_entries(RoundContext& ctx) {
    auto listed =
        checked_list<std::vector<RejectedTimeEntry>>(ctx, [](Database& db) { return unreported_rejections(db); });
    if (!listed) return std::unexpected(listed.error());
    if (auto* o = std::get_if<SyncOutcome>(&*listed)) return ends_round(std::move(*o));
    for (const RejectedTimeEntry& rejected : std::get<0>(*listed)) {
        if (stop_requested(ctx)) return ends_round(SyncOutcome::stopped());
        // A report that cannot be written is refused like one the server turns down: once.
        if (auto body = rejection_report_body(rejected)) {
            auto reply = send_json(ctx, "POST", "/v1/agent/rejected-entries", std::move(*body));
            if (!reply) {
                if (auto stop = stop_outcome(reply.error())) return ends_round(std::move(*stop));
            }
        }
        auto db = lock_db(ctx.core);
        if (!db) return std::unexpected(db.error());
        if (auto r = mark_rejection_reported(**db, rejected.entry.id); !r) return std::unexpected(SyncError(r.error()));
    }
    return StepEnd{};
}

enum class PlanUpload : std::uint8_t { Sent, Stop, NoticeOutdated, Refused };

struct PlanUploadResult {
    PlanUpload kind = PlanUpload::Sent;
    std::optional<SyncOutcome> stop;
    std::optional<ApiError> refused;
};

PlanUploadResult classify_plan_upload_result(std::expected<api::HttpResponse, ApiError> reply) {
    if (reply) return {PlanUpload::Sent, std::nullopt, std::nullopt};
    ApiError& e = reply.error();
    if (e.kind() == ApiError::Kind::Server && e.detail().code == "privacy_notice_outdated")
        return {PlanUpload::NoticeOutdated, std::nullopt, std::nullopt};
    if (auto stop = stop_outcome(e)) return {PlanUpload::Stop, std::move(stop), std::nullopt};
    return {PlanUpload::Refused, std::nullopt, std::move(e)};
}

// Sends one plan or break and records it as sent; true when the step goes on.
template <class Row>
std::expected<bool, SyncError> upload_plan_item(RoundContext& ctx, const Row& row, std::string_view path,
                                                std::expected<std::string, ApiError> body, StepEnd& end,
                                                std::expected<void, StoreError> (*mark)(Database&, const Row&)) {
    PlanUploadResult result;
    if (!body) {
        result = {PlanUpload::Refused, std::nullopt, body.error()};
    } else {
        result = classify_plan_upload_result(send_json(ctx, "PUT", path, std::move(*body)));
    }
    switch (result.kind) {
    case PlanUpload::Sent: {
        auto db = lock_db(ctx.core);
        if (!db) return std::unexpected(db.error());
        if (auto r = mark(**db, row); !r) return std::unexpected(SyncError(r.error()));
        return true;
    }
    case PlanUpload::Stop: end.stop = std::move(result.stop); return false;
    case PlanUpload::NoticeOutdated:
        // Plans and breaks wait for the new notice; the rest of the round goes on.
        end = StepEnd{};
        return false;
    case PlanUpload::Refused:
        if (!end.held) end.held = std::move(result.refused);
        return true;
    }
    return true;
}

std::expected<void, StoreError> mark_plan(Database& db, const DayPlanRow& plan) {
    return mark_day_plan_synced(db, plan.day, plan.revision);
}
std::expected<void, StoreError> mark_break(Database& db, const BreakRow& row) {
    return mark_break_synced(db, row.id, row.revision);
}

StepResult upload_plans_and_breaks(RoundContext& ctx) {
    {
        auto db = lock_db(ctx.core);
        if (!db) return std::unexpected(db.error());
        auto state = notice_state(**db);
        if (!state) return std::unexpected(SyncError(state.error()));
        if (!*state || !privacy_version_accepted(**state)) return StepEnd{};
    }
    StepEnd end;
    auto plans = checked_list<std::vector<DayPlanRow>>(ctx, [](Database& db) { return unsynced_day_plans(db); });
    if (!plans) return std::unexpected(plans.error());
    if (auto* o = std::get_if<SyncOutcome>(&*plans)) return ends_round(std::move(*o));
    for (const DayPlanRow& plan : std::get<0>(*plans)) {
        if (stop_requested(ctx)) return ends_round(SyncOutcome::stopped());
        auto more = upload_plan_item(ctx, plan, "/v1/agent/day-plan", day_plan_body(plan), end, &mark_plan);
        if (!more) return std::unexpected(more.error());
        if (!*more) return end;
    }
    auto breaks = checked_list<std::vector<BreakRow>>(ctx, [](Database& db) { return unsynced_breaks(db); });
    if (!breaks) return std::unexpected(breaks.error());
    if (auto* o = std::get_if<SyncOutcome>(&*breaks)) return ends_round(std::move(*o));
    for (const BreakRow& row : std::get<0>(*breaks)) {
        if (stop_requested(ctx)) return ends_round(SyncOutcome::stopped());
        auto more =
            upload_plan_item(ctx, row, "/v1/agent/breaks/" + row.id.to_string(), break_body(row), end, &mark_break);
        if (!more) return std::unexpected(more.error());
        if (!*more) return end;
    }
    return end;
}

std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::expected<api::HttpResponse, ApiError> post_screenshot(RoundContext& ctx, const OutboxItem& item,
                                                           std::string metadata) {
    auto req = api::agent_request(ctx.client, "POST", "/v1/agent/screenshots");
    req.multipart.push_back(api::MultipartPart{"metadata", std::nullopt, std::move(metadata)});
    req.multipart.push_back(api::MultipartPart{"image", std::string("image.bin"), bytes_text(item.image)});
    req.multipart.push_back(api::MultipartPart{"thumbnail", std::string("thumbnail.bin"), bytes_text(item.thumbnail)});
    return api::read_api_response(ctx.client, req);
}

std::expected<void, StoreError> record_accepted_screenshot(Database& db, const OutboxItem& item) {
    auto enrollment = read_enrollment(db);
    if (!enrollment) return std::unexpected(enrollment.error());
    const std::int64_t window =
        *enrollment ? coverage_window_seconds(capture_schedule((*enrollment)->capture_template)) : 0;
    auto start = capture_interval_start(db, item.time_entry_id, item.captured_at, window);
    if (!start) return std::unexpected(start.error());
    return record_sent_screenshot(db, item, *start);
}

// A wall clock set back leaves no wait longer than its back-off.
bool wait_over(const ScreenshotWaits::Entry& w, Millis now) {
    return now >= w.retry_at || w.retry_at - now > w.backoff;
}

// Lets go of the screenshots whose entry the server accepted again since they were answered
// "time_entry_missing", or whose entry is gone, and offers again those whose back-off has
// passed; the ids still waiting.
std::expected<std::vector<Uuid>, StoreError> still_waiting(Database& db, ScreenshotWaits& waits, Millis now) {
    std::vector<Uuid> ids;
    std::vector<ScreenshotWaits::Entry> kept;
    for (auto& w : waits.entries) {
        auto synced = entry_synced_revision(db, w.entry_id);
        if (!synced) return std::unexpected(synced.error());
        if (!*synced || **synced > w.synced_revision) continue;
        if (!w.retrying && wait_over(w, now)) w.retrying = true;
        if (!w.retrying) ids.insert(ids.end(), w.screenshots.begin(), w.screenshots.end());
        kept.push_back(std::move(w));
    }
    waits.entries = std::move(kept);
    return ids;
}

std::expected<void, StoreError> wait_for_entry(Database& db, ScreenshotWaits& waits, const OutboxItem& item,
                                               Millis now) {
    auto synced = entry_synced_revision(db, item.time_entry_id);
    if (!synced) return std::unexpected(synced.error());
    const std::int64_t revision = synced->value_or(0);
    for (auto& w : waits.entries) {
        if (w.entry_id != item.time_entry_id) continue;
        w.synced_revision = revision;
        // The first answer after a back-off doubles it; the entry's other screenshots in the
        // same batch only join the wait.
        if (w.retrying) {
            w.backoff = std::min(w.backoff * 2, kScreenshotWaitMaxMs);
            w.retry_at = now + w.backoff;
            w.retrying = false;
        }
        if (std::find(w.screenshots.begin(), w.screenshots.end(), item.id) == w.screenshots.end())
            w.screenshots.push_back(item.id);
        return {};
    }
    waits.entries.push_back(
        {item.time_entry_id, revision, {item.id}, now + kScreenshotWaitFirstMs, kScreenshotWaitFirstMs, false});
    return {};
}

// True when the item's entry was answered "time_entry_missing" within its back-off: the item
// joins the wait unsent, as the server would answer it the same.
bool held_for_entry(ScreenshotWaits& waits, const OutboxItem& item) {
    for (auto& w : waits.entries) {
        if (w.entry_id != item.time_entry_id) continue;
        if (w.retrying) return false;
        if (std::find(w.screenshots.begin(), w.screenshots.end(), item.id) == w.screenshots.end())
            w.screenshots.push_back(item.id);
        return true;
    }
    return false;
}

// A screenshot the server accepted shows that it knows the entry: the entry's others go too.
void entry_known(ScreenshotWaits& waits, const Uuid& entry_id) {
    std::erase_if(waits.entries, [&](const ScreenshotWaits::Entry& w) { return w.entry_id == entry_id; });
}

StepResult upload_screenshots(RoundContext& ctx) {
    // Screenshots whose entry the server does not know yet are paged past, so that they never
    // hold back the ones captured after them, and wait (see ScreenshotWaits): one upload per
    // waiting entry and back-off. A batch that neither sends, refuses nor holds anything ends
    // the step.
    ScreenshotWaits round_waits;
    ScreenshotWaits& waits = ctx.waits ? *ctx.waits : round_waits;
    for (;;) {
        const Millis now = ctx.port.now_ms();
        auto batch = checked_list<std::vector<OutboxItem>>(
            ctx, [&](Database& db) -> std::expected<std::vector<OutboxItem>, StoreError> {
                auto skipped = still_waiting(db, waits, now);
                if (!skipped) return std::unexpected(skipped.error());
                return ready_screenshots(db, now, kScreenshotBatch, *skipped);
            });
        if (!batch) return std::unexpected(batch.error());
        if (auto* o = std::get_if<SyncOutcome>(&*batch)) return ends_round(std::move(*o));
        auto& items = std::get<0>(*batch);
        if (items.empty()) return StepEnd{};
        bool progress = false;
        // Items held unsent are left out of the next batch, so they page on without a request.
        bool held = false;
        for (const OutboxItem& item : items) {
            if (stop_requested(ctx)) return ends_round(SyncOutcome::stopped());
            if (held_for_entry(waits, item)) {
                held = true;
                continue;
            }
            std::optional<ApiError> refusal;
            bool server_answered = false;
            if (auto metadata = screenshot_metadata(item); !metadata) {
                refusal = metadata.error();
            } else {
                auto reply = post_screenshot(ctx, item, std::move(*metadata));
                server_answered = true;
                if (!reply) {
                    const ApiError& e = reply.error();
                    if (auto stop = stop_outcome(e)) return ends_round(std::move(*stop));
                    if (e.kind() == ApiError::Kind::Server && e.detail().code == "time_entry_missing") {
                        auto db = lock_db(ctx.core);
                        if (!db) return std::unexpected(db.error());
                        if (auto r = wait_for_entry(**db, waits, item, ctx.port.now_ms()); !r)
                            return std::unexpected(SyncError(r.error()));
                        continue;
                    }
                    refusal = e;
                }
            }
            {
                auto db = lock_db(ctx.core);
                if (!db) return std::unexpected(db.error());
                auto r = refusal ? mark_screenshot_refused(**db, item.id, screenshot_refusal_reason(*refusal))
                                 : record_accepted_screenshot(**db, item);
                if (!r) return std::unexpected(SyncError(r.error()));
            }
            if (!refusal) entry_known(waits, item.time_entry_id);
            progress = true;
            if (server_answered) {
                answered(ctx);
            } else {
                ctx.port.emit_status_changed();
            }
        }
        if (!progress && !held) return StepEnd{};
    }
}

}  // namespace

std::expected<SyncOutcome, SyncError> sync_round(RoundContext& ctx) {
    auto discards = upload_discards(ctx);
    if (!discards) return std::unexpected(discards.error());
    if (discards->stop) return std::move(*discards->stop);
    for (auto step : {&upload_time_entries, &report_rejected_entries}) {
        auto r = step(ctx);
        if (!r) return std::unexpected(r.error());
        if (r->stop) return std::move(*r->stop);
    }
    auto plans = upload_plans_and_breaks(ctx);
    if (!plans) return std::unexpected(plans.error());
    if (plans->stop) return std::move(*plans->stop);
    auto shots = upload_screenshots(ctx);
    if (!shots) return std::unexpected(shots.error());
    if (shots->stop) return std::move(*shots->stop);
    if (plans->held) return SyncOutcome::api(std::move(*plans->held));
    if (discards->held) return SyncOutcome::api(std::move(*discards->held));
    return SyncOutcome::done();
}

}  // namespace qv::sync
