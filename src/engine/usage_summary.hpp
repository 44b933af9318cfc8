#pragma once
// The app-usage summary of one time entry: JSON {"entry":id,"apps":[[name,seconds],...]},
// space-padded to a multiple of 4,096 bytes, then sealed to the organization key.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/secret.hpp"
#include "base/uuid.hpp"

namespace qv {

using AppDurations = std::map<std::string, std::chrono::nanoseconds>;

constexpr std::size_t kUsagePadBlock = 4096;
constexpr std::size_t kUsageMaxBytes = 16384;
constexpr std::size_t kUsageMaxRows = 40;

enum class SummaryFailure : std::uint8_t { Encoding, TooLarge };

// Each application's duration scaled by `factor`, rounded to the nanosecond, as whole seconds,
// in name order.
std::vector<std::pair<std::string, std::uint64_t>> collect_app_durations(const AppDurations& totals, double factor);

// The rows of the summary: scaled so that they never claim more than `elapsed`, largest first
// (ties in name order), at most 40 with the rest summed into "Other".
std::vector<std::pair<std::string, std::uint64_t>> summary_rows(const AppDurations& totals,
                                                                std::chrono::nanoseconds elapsed);

// The padded JSON text in a wiped-on-release buffer; none when there are no rows.
std::expected<std::optional<SecretBuffer>, SummaryFailure> padded_summary(
    const Uuid& entry, const std::vector<std::pair<std::string, std::uint64_t>>& rows);

}  // namespace qv
