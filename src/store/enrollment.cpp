#include "store/enrollment.hpp"

#include <algorithm>
#include <cstring>

#include "base/server_address.hpp"
#include "store/instant.hpp"

namespace qv {

namespace {

template <class T>
std::expected<T, StoreError> col(std::expected<T, DatabaseError> v) {
    if (!v) return std::unexpected(StoreError(std::move(v.error())));
    return std::move(*v);
}

std::expected<std::optional<std::string>, StoreError> read_notice(Database& db, std::string_view name) {
    auto st = db.prepare("SELECT state FROM notices WHERE name = ?1");
    if (!st) return std::unexpected(StoreError(st.error()));
    if (auto b = st->bind_all(name); !b) return std::unexpected(StoreError(b.error()));
    auto has = st->step();
    if (!has) return std::unexpected(StoreError(has.error()));
    if (!*has) return std::optional<std::string>{};
    auto state = col(st->text(0));
    if (!state) return std::unexpected(state.error());
    return std::optional<std::string>(std::move(*state));
}

std::expected<void, StoreError> write_notice(Database& db, std::string_view name, std::string_view state) {
    auto r = execute(
        db, "INSERT INTO notices (name, state) VALUES (?1, ?2) ON CONFLICT (name) DO UPDATE SET state = excluded.state",
        name, state);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

}  // namespace

std::string_view display(TotalsPeriod p) { return name_of(kTotalsPeriodNames, p); }

std::expected<std::optional<Enrollment>, StoreError> read_enrollment(Database& db) {
    auto st = db.prepare(
        "SELECT server_url, device_id, organization_name, member_name, public_key, capture_template, idle_minutes, "
        "track_app_usage FROM enrollment WHERE id = 1");
    if (!st) return std::unexpected(StoreError(st.error()));
    auto has = st->step();
    if (!has) return std::unexpected(StoreError(has.error()));
    if (!*has) return std::optional<Enrollment>{};

    auto url = col(st->text(0));
    if (!url) return std::unexpected(url.error());
    auto device = col(st->text(1));
    if (!device) return std::unexpected(device.error());
    auto org = col(st->text(2));
    if (!org) return std::unexpected(org.error());
    auto member = col(st->text(3));
    if (!member) return std::unexpected(member.error());
    auto key = col(st->blob(4));
    if (!key) return std::unexpected(key.error());
    auto capture = col(st->text(5));
    if (!capture) return std::unexpected(capture.error());
    auto idle = col(st->integer<std::uint32_t>(6));
    if (!idle) return std::unexpected(idle.error());
    auto usage = col(st->int64(7));
    if (!usage) return std::unexpected(usage.error());

    Enrollment e;
    auto origin = parse_server_address(*url);
    if (!origin) {
        if (origin.error() == InvitationLinkError::NotHttps) return std::unexpected(StoreError::server_not_allowed());
        return std::unexpected(StoreError::invalid_enrollment());
    }
    e.server_url = std::string(origin->base());
    auto id = Uuid::parse(*device);
    if (!id) return std::unexpected(StoreError::invalid_enrollment());
    e.device_id = *id;
    if (key->size() != e.public_key.size()) return std::unexpected(StoreError::invalid_enrollment());
    std::copy(key->begin(), key->end(), e.public_key.begin());
    e.organization_name = std::move(*org);
    e.member_name = std::move(*member);
    e.capture_template = std::move(*capture);
    e.idle_minutes = *idle;
    e.track_app_usage = *usage != 0;
    return std::optional<Enrollment>(std::move(e));
}

std::expected<bool, StoreError> has_local_data(Database& db) {
    auto st = db.prepare("SELECT EXISTS (SELECT 1 FROM time_entries) OR EXISTS (SELECT 1 FROM screenshot_outbox)");
    if (!st) return std::unexpected(StoreError(st.error()));
    auto has = st->step();
    if (!has) return std::unexpected(StoreError(has.error()));
    if (!*has) return std::unexpected(StoreError(DatabaseError::access(DatabaseError::Kind::NoRow)));
    auto v = col(st->int64(0));
    if (!v) return std::unexpected(v.error());
    return *v != 0;
}

std::expected<NameNoticeState, StoreError> name_notice_state(Database& db) {
    auto s = read_notice(db, kNameNotice);
    if (!s) return std::unexpected(s.error());
    if (!*s) return NameNoticeState::Absent;
    return **s == "due" ? NameNoticeState::Due : NameNoticeState::Seen;
}

std::expected<void, StoreError> mark_name_notice_seen(Database& db) { return write_notice(db, kNameNotice, "seen"); }

std::expected<std::optional<std::string>, StoreError> notice_state(Database& db) {
    return read_notice(db, kPrivacyNotice);
}

std::expected<void, StoreError> save_privacy_notice_state(Database& db, std::string_view state) {
    return write_notice(db, kPrivacyNotice, state);
}

bool privacy_version_accepted(std::string_view saved) {
    // Bytewise over the shorter length, then the longer text is the greater.
    return saved.compare(kPrivacyNoticeVersion) >= 0;
}

std::expected<void, StoreError> write_totals_period(Database& db, TotalsPeriod period) {
    auto r = execute(db,
                     "INSERT INTO preferences (id, totals_period) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET "
                     "totals_period = excluded.totals_period",
                     display(period));
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

std::expected<std::optional<ServerTotals>, StoreError> read_server_totals(Database& db) {
    auto st = db.prepare(
        "SELECT week_start, month_start, week_seconds, month_seconds, as_of, day_seconds FROM server_totals WHERE id = "
        "1");
    if (!st) return std::unexpected(StoreError(st.error()));
    auto has = st->step();
    if (!has) return std::unexpected(StoreError(has.error()));
    if (!*has) return std::optional<ServerTotals>{};
    ServerTotals t;
    auto week_start = instant_column(*st, 0);
    if (!week_start) return std::unexpected(week_start.error());
    auto month_start = instant_column(*st, 1);
    if (!month_start) return std::unexpected(month_start.error());
    auto week = col(st->int64(2));
    if (!week) return std::unexpected(week.error());
    auto month = col(st->int64(3));
    if (!month) return std::unexpected(month.error());
    auto as_of = instant_column(*st, 4);
    if (!as_of) return std::unexpected(as_of.error());
    auto day = col(st->opt_int64(5));
    if (!day) return std::unexpected(day.error());
    t.week_start = *week_start;
    t.month_start = *month_start;
    t.week_seconds = *week;
    t.month_seconds = *month;
    t.as_of = *as_of;
    t.day_seconds = *day;
    return std::optional<ServerTotals>(t);
}

std::expected<TotalsPeriod, StoreError> read_totals_period(Database& db) {
    auto st = db.prepare("SELECT totals_period FROM preferences WHERE id = 1");
    if (!st) return std::unexpected(StoreError(st.error()));
    auto row = st->step();
    if (!row) return std::unexpected(StoreError(row.error()));
    if (!*row) return TotalsPeriod::Week;
    auto text = st->opt_text(0);
    if (!text) return std::unexpected(StoreError(text.error()));
    // A text this version does not know reads as the default rather than failing every read.
    return *text ? value_named(kTotalsPeriodNames, **text).value_or(TotalsPeriod::Week) : TotalsPeriod::Week;
}

std::expected<void, StoreError> update_enrollment_settings(Database& db, std::string_view capture_template,
                                                           std::uint32_t idle_minutes, bool track_app_usage) {
    auto r =
        execute(db, "UPDATE enrollment SET capture_template = ?1, idle_minutes = ?2, track_app_usage = ?3 WHERE id = 1",
                std::string(capture_template), idle_minutes, track_app_usage);
    if (!r) return std::unexpected(StoreError(r.error()));
    return {};
}

std::expected<void, StoreError> replace_enrollment(Database& db, const Enrollment& row) {
    static constexpr const char* kClearLocalTables =
        "DELETE FROM screenshot_outbox; DELETE FROM time_entries; DELETE FROM server_totals; DELETE FROM day_plans; "
        "DELETE FROM breaks; DELETE FROM sent_screenshots; DELETE FROM pending_discards; DELETE FROM activity_events; "
        "DELETE FROM auto_stop;";
    auto tx = Transaction::begin(db);
    if (!tx) return std::unexpected(StoreError(tx.error()));
    if (auto r = db.exec(kClearLocalTables); !r) return std::unexpected(StoreError(r.error()));
    if (auto r = execute(
            db,
            "INSERT OR REPLACE INTO enrollment (id, server_url, device_id, organization_name, member_name, "
            "public_key, capture_template, idle_minutes, track_app_usage) VALUES (1, ?1, ?2, ?3, ?4, ?5, "
            "?6, ?7, ?8)",
            row.server_url, row.device_id.to_string(), row.organization_name, row.member_name,
            std::span<const std::uint8_t>(row.public_key), row.capture_template, row.idle_minutes, row.track_app_usage);
        !r)
        return std::unexpected(StoreError(r.error()));
    if (auto r = tx->commit(); !r) return std::unexpected(StoreError(r.error()));
    return {};
}

}  // namespace qv
