#include "engine/usage_summary.hpp"

#include <algorithm>
#include <cmath>

#include "base/json.hpp"
#include "base/text.hpp"

namespace qv {

std::vector<std::pair<std::string, std::uint64_t>> collect_app_durations(const AppDurations& totals, double factor) {
    std::vector<std::pair<std::string, std::uint64_t>> rows;
    rows.reserve(totals.size());
    for (const auto& [name, duration] : totals) {
        const double seconds = std::chrono::duration<double>(duration).count() * factor;
        const double nanos = std::round(seconds * 1e9);
        std::uint64_t whole = 0;
        if (nanos > 0) {
            whole = nanos >= 1.8e19 ? UINT64_MAX / 1'000'000'000u : static_cast<std::uint64_t>(nanos) / 1'000'000'000u;
        }
        rows.emplace_back(name, whole);
    }
    return rows;
}

std::vector<std::pair<std::string, std::uint64_t>> summary_rows(const AppDurations& totals,
                                                                std::chrono::nanoseconds elapsed) {
    std::chrono::nanoseconds total{0};
    for (const auto& [name, d] : totals) total += d;
    const double total_s = std::chrono::duration<double>(total).count();
    const double elapsed_s = std::chrono::duration<double>(std::max(elapsed, std::chrono::nanoseconds{0})).count();
    const double factor = total_s > elapsed_s ? elapsed_s / total_s : 1.0;

    auto rows = collect_app_durations(totals, factor);
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (rows.size() > kUsageMaxRows) {
        std::uint64_t other = 0;
        for (std::size_t i = kUsageMaxRows - 1; i < rows.size(); ++i) other += rows[i].second;
        rows.resize(kUsageMaxRows - 1);
        rows.emplace_back("Other", other);
    }
    return rows;
}

std::expected<std::optional<SecretBuffer>, SummaryFailure> padded_summary(
    const Uuid& entry, const std::vector<std::pair<std::string, std::uint64_t>>& rows) {
    if (rows.empty()) return std::optional<SecretBuffer>{};
    json::Value apps = json::Value::array();
    for (const auto& [name, seconds] : rows) {
        if (!text::is_valid_utf8(name)) return std::unexpected(SummaryFailure::Encoding);
        apps.push_back(json::Value::array({name, seconds}));
    }
    json::Value doc = json::Value::object();
    doc["entry"] = entry.to_string();
    doc["apps"] = std::move(apps);

    std::string text;
    try {
        text = json::write(doc);
    } catch (const std::exception&) {
        return std::unexpected(SummaryFailure::Encoding);
    }
    if (text.size() > kUsageMaxBytes) {
        wipe_string(text);
        return std::unexpected(SummaryFailure::TooLarge);
    }
    const std::size_t padded = (text.size() + kUsagePadBlock - 1) / kUsagePadBlock * kUsagePadBlock;
    SecretBuffer buffer(kUsageMaxBytes);
    buffer.append(std::string_view(text));
    wipe_string(text);
    std::fill(buffer.data() + buffer.size(), buffer.data() + padded, std::uint8_t{' '});
    buffer.resize(padded);
    return std::optional<SecretBuffer>(std::move(buffer));
}

}  // namespace qv
