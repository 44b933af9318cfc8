#include "sync/bodies.hpp"

#include <array>

#include "base/encoding.hpp"
#include "base/json.hpp"

namespace qv::sync {

namespace {

std::expected<std::string, ApiError> utc_text(Millis ms) {
    auto t = format_rfc3339_millis(ms, 0);
    if (!t) return std::unexpected(ApiError::request_not_prepared());
    return std::move(*t);
}

json::Value note_value(const std::optional<std::string>& note) {
    if (!note) return nullptr;
    return *note;
}

// Replies are small; anything larger than this is not one of ours.
constexpr json::Limits kReplyLimits{64u << 10, 16};

std::expected<json::Value, ApiError> reply_json(const api::HttpResponse& reply) {
    if (!reply.body_complete) return std::unexpected(ApiError::unexpected_response());
    auto v = json::parse_strict(reply.body, kReplyLimits);
    if (!v) return std::unexpected(ApiError::unexpected_response());
    return std::move(*v);
}

}  // namespace

std::string_view rejection_server_code(RejectionReason r) { return name_of(kRejectionServerCodes, r); }

std::string_view entry_refusal_reason(const ApiError& e) {
    if (e.kind() != ApiError::Kind::Server) return "other";
    return rejection_server_code(rejection_code(e.detail().code));
}

std::string screenshot_refusal_reason(const ApiError& e) {
    if (e.kind() == ApiError::Kind::Server) return e.detail().code;
    return "rejected";
}

std::expected<std::string, ApiError> time_entry_body(const TimeEntry& entry) {
    auto started = utc_text(entry.started_at);
    if (!started) return std::unexpected(started.error());
    auto ended = utc_text(entry.ended_at);
    if (!ended) return std::unexpected(ended.error());
    json::Value o = json::Value::object();
    o["revision"] = entry.revision;
    o["started_at"] = std::move(*started);
    o["ended_at"] = std::move(*ended);
    o["is_running"] = entry.is_running;
    o["note"] = note_value(entry.note);
    if (entry.app_usage) o["app_usage"] = base64_encode(std::span<const std::uint8_t>(*entry.app_usage));
    return json::write(o);
}

std::expected<std::string, ApiError> rejection_report_body(const RejectedTimeEntry& rejected) {
    const TimeEntry& entry = rejected.entry;
    auto started = utc_text(entry.started_at);
    if (!started) return std::unexpected(started.error());
    auto ended = utc_text(entry.ended_at);
    if (!ended) return std::unexpected(ended.error());
    json::Value o = json::Value::object();
    o["entry_id"] = entry.id.to_string();
    o["revision"] = entry.revision;
    o["started_at"] = std::move(*started);
    o["ended_at"] = std::move(*ended);
    o["note"] = note_value(entry.note);
    o["reason"] = std::string(rejection_server_code(rejected.reason));
    return json::write(o);
}

std::vector<WireBlock> day_plan_to_wire(std::span<const Block> blocks, const CivilDate& day,
                                        std::int32_t offset_seconds) {
    const Millis midnight = days_from_civil(day) * 86'400'000 - Millis{offset_seconds} * 1000;
    std::vector<WireBlock> out;
    for (const Block& b : blocks) {
        if (b.kind != BlockKind::work || b.end <= b.start) continue;
        out.push_back(WireBlock{b.id, b.name, midnight + Millis{b.start} * 60'000, midnight + Millis{b.end} * 60'000,
                                offset_seconds, b.placement, b.pomodoro});
    }
    return out;
}

std::expected<std::string, ApiError> day_plan_body(const DayPlanRow& plan) {
    json::Value blocks = json::Value::array();
    for (const WireBlock& w : day_plan_to_wire(plan.blocks, plan.day, plan.offset_seconds)) {
        auto starts = format_rfc3339_millis(w.starts_at, w.offset_seconds);
        auto ends = format_rfc3339_millis(w.ends_at, w.offset_seconds);
        if (!starts || !ends) return std::unexpected(ApiError::request_not_prepared());
        json::Value o = json::Value::object();
        o["id"] = w.id.to_string();
        o["name"] = w.name;
        o["starts_at"] = std::move(*starts);
        o["ends_at"] = std::move(*ends);
        write_placement_field(o, w.placement);
        write_pomodoro_field(o, w.pomodoro);
        blocks.push_back(std::move(o));
    }
    json::Value o = json::Value::object();
    o["day"] = day_key_text(plan.day);
    o["blocks"] = std::move(blocks);
    return json::write(o);
}

std::expected<std::string, ApiError> break_body(const BreakRow& row) {
    auto started = utc_text(row.started_at);
    if (!started) return std::unexpected(started.error());
    json::Value o = json::Value::object();
    o["started_at"] = std::move(*started);
    if (row.ended_at) {
        auto ended = utc_text(*row.ended_at);
        if (!ended) return std::unexpected(ended.error());
        o["ended_at"] = std::move(*ended);
    } else {
        o["ended_at"] = nullptr;
    }
    return json::write(o);
}

std::expected<std::string, ApiError> screenshot_metadata(const OutboxItem& item) {
    auto captured = utc_text(item.captured_at);
    if (!captured) return std::unexpected(captured.error());
    json::Value o = json::Value::object();
    o["id"] = item.id.to_string();
    o["time_entry_id"] = item.time_entry_id.to_string();
    o["captured_at"] = std::move(*captured);
    o["screen_count"] = item.screen_count;
    return json::write(o);
}

std::expected<std::int64_t, ApiError> parse_discard_result(const api::HttpResponse& reply) {
    auto v = reply_json(reply);
    if (!v) return std::unexpected(v.error());
    static constexpr std::array<std::string_view, 1> kFields = {"seconds_removed"};
    auto r = json::Record::open(*v, kFields, json::Record::Form::ObjectOrArray, "discard result");
    if (!r) return std::unexpected(ApiError::unexpected_response());
    auto seconds = r->integer("seconds_removed");
    if (!seconds) return std::unexpected(ApiError::unexpected_response());
    return *seconds;
}

std::expected<TotalsBody, ApiError> parse_totals_body(const api::HttpResponse& reply) {
    auto v = reply_json(reply);
    if (!v) return std::unexpected(v.error());
    static constexpr std::array<std::string_view, 4> kFields = {"day_seconds", "week_seconds", "month_seconds",
                                                                "as_of"};
    static constexpr std::array<std::string_view, 1> kNullable = {"day_seconds"};
    auto r = json::Record::open(*v, kFields, json::Record::Form::ObjectOnly, "totals", kNullable);
    if (!r) return std::unexpected(ApiError::unexpected_response());
    auto day = r->opt_integer("day_seconds");
    auto week = r->integer("week_seconds");
    auto month = r->integer("month_seconds");
    auto as_of_text = r->string("as_of");
    if (!day || !week || !month || !as_of_text) return std::unexpected(ApiError::unexpected_response());
    auto as_of = parse_rfc3339_millis(*as_of_text);
    if (!as_of) return std::unexpected(ApiError::unexpected_response());
    return TotalsBody{*day, *week, *month, *as_of};
}

}  // namespace qv::sync
