#pragma once
// The request bodies the round sends and the replies it reads. Bodies are compact JSON with
// the members in the order the server expects; a time that RFC 3339 cannot carry makes the
// body unwritable (RequestNotPrepared), which refuses that one item.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_error.hpp"
#include "api/http.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "store/blocks.hpp"
#include "store/entries.hpp"
#include "store/plans.hpp"

namespace qv::sync {

using api::ApiError;

// The server's code for a refusal reason ("time_entry_overlap" ... "other").
std::string_view rejection_server_code(RejectionReason r);
// What a refused entry stores: the server's code when it is one of the known eight, else "other".
std::string_view entry_refusal_reason(const ApiError& e);
// What a refused screenshot stores: the server's code, else "rejected".
std::string screenshot_refusal_reason(const ApiError& e);

std::expected<std::string, ApiError> time_entry_body(const TimeEntry& entry);
std::expected<std::string, ApiError> rejection_report_body(const RejectedTimeEntry& rejected);

struct WireBlock {
    Uuid id;
    std::string name;
    Millis starts_at = 0;
    Millis ends_at = 0;
    std::int32_t offset_seconds = 0;
    Placement placement = Placement::flexible;
    std::optional<Pomodoro> pomodoro;
};
// Work blocks that end after they start, placed on the plan's day in the plan's offset.
std::vector<WireBlock> day_plan_to_wire(std::span<const Block> blocks, const CivilDate& day,
                                        std::int32_t offset_seconds);
std::expected<std::string, ApiError> day_plan_body(const DayPlanRow& plan);
std::expected<std::string, ApiError> break_body(const BreakRow& row);
std::expected<std::string, ApiError> screenshot_metadata(const OutboxItem& item);

// The seconds a discard removed, from a 2xx reply; UnexpectedResponse when it does not read.
std::expected<std::int64_t, ApiError> parse_discard_result(const api::HttpResponse& reply);

struct TotalsBody {
    std::optional<std::int64_t> day_seconds;
    std::int64_t week_seconds = 0;
    std::int64_t month_seconds = 0;
    Millis as_of = 0;
};
std::expected<TotalsBody, ApiError> parse_totals_body(const api::HttpResponse& reply);

}  // namespace qv::sync
