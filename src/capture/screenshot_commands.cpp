#include "capture/screenshot_commands.hpp"

#include <array>

#include "api/api_error.hpp"
#include "engine/reporting.hpp"
#include "engine/store_access.hpp"
#include "store/enrollment.hpp"
#include "store/instant.hpp"
#include "store/sent.hpp"

namespace qv::capture {
namespace {

constexpr std::string_view kDatabasePoisoned = "the local database lock is poisoned";

json::Value removal_value(Removal r) {
    switch (r) {
    case Removal::Deleted: return "deleted";
    case Removal::Discarded: return "discarded";
    case Removal::None: break;
    }
    return nullptr;
}

// (seconds + 30) / 60, without passing the integer's range for the largest counts.
std::int64_t whole_minutes_half_up(std::int64_t seconds) {
    if (seconds < 0) return (seconds + 30) / 60;
    return seconds / 60 + (seconds % 60 >= 30 ? 1 : 0);
}

}  // namespace

CommandResult sent_screenshots_command(ScreenshotContext& ctx, const json::Value& args) {
    auto day_ms = CommandArgs(args, "sent_screenshots").i64("dayStartMs");
    if (!day_ms) return std::unexpected(day_ms.error());
    const Millis day_start =
        (*day_ms >= kMinStoredMillis && *day_ms <= kMaxStoredMillis) ? *day_ms : ctx.engine.clock.now_ms();
    const Millis window_start = day_start - 86'400'000;
    std::expected<SentList, StoreError> list = std::unexpected(StoreError::invalid_row());
    {
        auto db = ctx.engine.core->database.lock();
        if (!db) return std::unexpected(std::string(kDatabasePoisoned));
        list = list_sent_screenshots(**db, window_start, day_start);
    }
    if (!list) return std::unexpected(store_error_text(list.error()));
    json::Value shots = json::Value::array();
    for (const auto& s : list->screenshots) {
        json::Value item = json::Value::object();
        item["id"] = s.id.to_string();
        item["takenAtMs"] = s.captured_at;
        item["coversFromMs"] = s.interval_start;
        item["removal"] = removal_value(s.removal);
        item["minutesRemoved"] =
            s.seconds_removed ? json::Value(whole_minutes_half_up(*s.seconds_removed)) : json::Value(nullptr);
        shots.push_back(std::move(item));
    }
    json::Value out = json::Value::object();
    out["screenshots"] = std::move(shots);
    out["deletionsUsedToday"] = list->deletions_today;
    out["dailyDeletions"] = kDailyDeletions;
    return out;
}

namespace {

struct DeletionResult {
    std::uint64_t seconds_removed = 0;
    std::uint32_t deletions_left_today = 0;
};

std::expected<DeletionResult, api::ApiError> parse_deletion_result(const api::HttpResponse& response) {
    if (!response.body_complete) return std::unexpected(api::ApiError::unexpected_response());
    auto parsed = json::parse_strict(response.body, json::Limits{64u << 10, 8});
    if (!parsed || !parsed->is_object()) return std::unexpected(api::ApiError::unexpected_response());
    static constexpr std::array<std::string_view, 2> kFields{"seconds_removed", "deletions_left_today"};
    auto record = json::Record::open(*parsed, kFields);
    if (!record) return std::unexpected(api::ApiError::unexpected_response());
    auto seconds = record->require("seconds_removed");
    auto left = record->require("deletions_left_today");
    if (!seconds || !left) return std::unexpected(api::ApiError::unexpected_response());
    auto s = json::as_integer<std::uint64_t>(**seconds, "seconds_removed");
    auto l = json::as_integer<std::uint32_t>(**left, "deletions_left_today");
    if (!s || !l) return std::unexpected(api::ApiError::unexpected_response());
    return DeletionResult{*s, *l};
}

}  // namespace

CommandResult delete_sent_screenshot_command(ScreenshotContext& ctx, const json::Value& args) {
    auto id_text = CommandArgs(args, "delete_sent_screenshot").uuid("id");
    if (!id_text) return std::unexpected(id_text.error());
    const Uuid id = *Uuid::parse(*id_text);

    auto notice = read_privacy_notice_state(ctx.engine.core->database);
    if (!notice) return std::unexpected(engine_error_text(std::move(notice.error())));
    if (!*notice || !privacy_version_accepted(**notice))
        return std::unexpected(std::string("Accept the updated privacy notice to delete sent screenshots."));
    auto client = api::current_agent_client(ctx.clients);
    if (!client) return std::unexpected(std::string("Connect to the internet to delete a screenshot."));

    std::lock_guard upload(ctx.upload_lock);  // held until the reply, on every path
    std::optional<SentScreenshot> row;
    {
        auto db = ctx.engine.core->database.lock();
        if (!db) return std::unexpected(std::string(kDatabasePoisoned));
        auto read = read_sent_screenshot(**db, id);
        if (!read) return std::unexpected(store_error_text(read.error()));
        row = std::move(*read);
    }
    if (!row) return std::unexpected(std::string("That screenshot is not on this computer anymore."));
    if (row->removal != Removal::None) return std::unexpected(std::string("That screenshot was already removed."));

    const Uuid continuation = Uuid::random_v4();
    auto interval_start = format_rfc3339_millis(row->interval_start);
    if (!interval_start) return std::unexpected(api::api_error_text(api::ApiError::request_not_prepared()));
    json::Value body = json::Value::object();
    body["continuation_id"] = continuation.to_string();
    body["interval_start"] = *interval_start;
    body["screenshot_id"] = id.to_string();
    auto request = api::agent_request(*client, "POST", "/v1/agent/screenshot-deletions");
    request.json_body(json::write(body));
    auto response = api::read_api_response(*client, request);
    if (!response) return std::unexpected(api::api_error_text(std::move(response.error())));
    auto result = parse_deletion_result(*response);
    if (!result) return std::unexpected(api::api_error_text(std::move(result.error())));
    if (result->seconds_removed > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::unexpected(api::api_error_text(api::ApiError::unexpected_response()));
    const auto seconds = static_cast<std::int64_t>(result->seconds_removed);

    {
        auto db = ctx.engine.core->database.lock();
        if (!db) return std::unexpected(std::string(kDatabasePoisoned));
        if (auto r = remove_sent_screenshot(**db, RemovalRequest{id, continuation, seconds}, ctx.engine.clock.now_ms());
            !r)
            return std::unexpected(store_error_text(r.error()));
    }
    ctx.engine.port.wake_sync();
    emit_status_changed(ctx.engine);
    json::Value out = json::Value::object();
    out["minutesRemoved"] = whole_minutes_half_up(seconds);
    out["deletionsLeftToday"] = result->deletions_left_today;
    return out;
}

std::span<const ScreenshotCommand> screenshot_commands() {
    static constexpr std::array<ScreenshotCommand, 2> table{{
        {"sent_screenshots", sent_screenshots_command, false},
        {"delete_sent_screenshot", delete_sent_screenshot_command, true},
    }};
    return table;
}

}  // namespace qv::capture
