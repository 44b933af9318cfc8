#pragma once
// The small single-row tables: the enrollment, notices, preferences and the server's totals,
// and the questions other parts ask before acting. Every function runs under the caller's
// database lock.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/enum_table.hpp"
#include "base/guarded.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace qv {

// The one database connection behind the database lock.
using DatabaseSlot = Guarded<Database>;

inline constexpr std::string_view kPrivacyNoticeVersion = "2026-12-14";
inline constexpr std::string_view kNameNotice = "quenlor_verud_name";
inline constexpr std::string_view kPrivacyNotice = "privacy_notice";

struct Enrollment {
    std::string server_url;  // the server's origin: scheme, host and port
    Uuid device_id;
    std::string organization_name;
    std::string member_name;
    std::array<std::uint8_t, 32> public_key{};
    std::string capture_template;
    std::uint32_t idle_minutes = 0;
    bool track_app_usage = false;
    friend bool operator==(const Enrollment&, const Enrollment&) = default;
};

enum class NameNoticeState : std::uint8_t { Due, Seen, Absent };
enum class TotalsPeriod : std::uint8_t { Week, Month };
// The stored preference, also the UI's word for it.
inline constexpr auto kTotalsPeriodNames = std::to_array<EnumName<TotalsPeriod>>({
    {TotalsPeriod::Week, "week"},
    {TotalsPeriod::Month, "month"},
});
static_assert(covers_in_order(kTotalsPeriodNames));
std::string_view display(TotalsPeriod p);

struct ServerTotals {
    Millis week_start = 0;
    Millis month_start = 0;
    std::int64_t week_seconds = 0;
    std::int64_t month_seconds = 0;
    Millis as_of = 0;
    std::optional<std::int64_t> day_seconds;
    friend bool operator==(const ServerTotals&, const ServerTotals&) = default;
};

std::expected<std::optional<Enrollment>, StoreError> read_enrollment(Database& db);
std::expected<bool, StoreError> has_local_data(Database& db);

std::expected<NameNoticeState, StoreError> name_notice_state(Database& db);
std::expected<void, StoreError> mark_name_notice_seen(Database& db);
std::expected<std::optional<std::string>, StoreError> notice_state(Database& db);
std::expected<void, StoreError> save_privacy_notice_state(Database& db, std::string_view state);
// Version texts of fixed width compare as dates: bytewise, a longer text with an equal start is greater.
bool privacy_version_accepted(std::string_view saved);

std::expected<void, StoreError> write_totals_period(Database& db, TotalsPeriod period);
// The saved period; week when none is saved.
std::expected<TotalsPeriod, StoreError> read_totals_period(Database& db);
// The settings a configuration refresh changes, in the enrollment row.
std::expected<void, StoreError> update_enrollment_settings(Database& db, std::string_view capture_template,
                                                           std::uint32_t idle_minutes, bool track_app_usage);
// In one transaction: empties every table of local work (entries, outbox, totals, plans,
// breaks, sent screenshots, discards, activity, auto-stop) and writes the one enrollment row.
// Notices, preferences and routines stay.
std::expected<void, StoreError> replace_enrollment(Database& db, const Enrollment& row);
std::expected<std::optional<ServerTotals>, StoreError> read_server_totals(Database& db);

}  // namespace qv
