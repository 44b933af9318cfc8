#include "engine/store_access.hpp"

#include "store/entries.hpp"

namespace qv {

std::expected<std::optional<Enrollment>, EngineError> read_enrollment_locked(DatabaseSlot& slot) {
    auto db = slot.lock();
    if (!db) return std::unexpected(EngineError::poisoned());
    auto e = read_enrollment(**db);
    if (!e) return std::unexpected(EngineError(std::move(e.error())));
    return std::move(*e);
}

std::expected<void, EngineError> ensure_name_notice(DatabaseSlot& slot) {
    auto db = slot.lock();
    if (!db) return std::unexpected(EngineError::poisoned());
    auto state = name_notice_state(**db);
    if (!state) return std::unexpected(EngineError(state.error()));
    if (*state != NameNoticeState::Absent) return {};
    if (auto e = read_enrollment(**db); !e) return std::unexpected(EngineError(e.error()));
    if (auto m = mark_name_notice_seen(**db); !m) return std::unexpected(EngineError(m.error()));
    return {};
}

std::expected<std::optional<std::string>, EngineError> read_privacy_notice_state(DatabaseSlot& slot) {
    auto db = slot.lock();
    if (!db) return std::unexpected(EngineError::poisoned());
    auto s = notice_state(**db);
    if (!s) return std::unexpected(EngineError(s.error()));
    return std::move(*s);
}

std::expected<void, EngineError> store_privacy_acceptance(DatabaseSlot& slot) {
    auto db = slot.lock();
    if (!db) return std::unexpected(EngineError::poisoned());
    if (auto r = save_privacy_notice_state(**db, kPrivacyNoticeVersion); !r)
        return std::unexpected(EngineError(r.error()));
    return {};
}

std::expected<bool, EngineError> privacy_notice_accepted(DatabaseSlot& slot) {
    auto s = read_privacy_notice_state(slot);
    if (!s) return std::unexpected(s.error());
    return *s && privacy_version_accepted(**s);
}

std::expected<void, EngineError> save_totals_period(DatabaseSlot& slot, TotalsPeriod period) {
    auto db = slot.lock();
    if (!db) return std::unexpected(EngineError::poisoned());
    if (auto r = write_totals_period(**db, period); !r) return std::unexpected(EngineError(r.error()));
    return {};
}

std::expected<bool, EngineError> all_entries_synced(DatabaseSlot& slot) {
    auto db = slot.lock();
    if (!db) return std::unexpected(EngineError::poisoned());
    auto counts = count_pending_uploads(**db);
    if (!counts) return std::unexpected(EngineError(counts.error()));
    return counts->entries == 0;
}

std::expected<std::vector<ActivityEvent>, EngineError> activity_events_between(DatabaseSlot& slot, Millis from,
                                                                               Millis to) {
    auto enrollment = read_enrollment_locked(slot);
    if (!enrollment) return std::unexpected(enrollment.error());
    if (!*enrollment) return std::unexpected(EngineError::of(EngineError::Kind::NotEnrolled));
    auto db = slot.lock();
    if (!db) return std::unexpected(EngineError::poisoned());
    auto events = activity_events_in(**db, from, to);
    if (!events) return std::unexpected(EngineError(events.error()));
    return std::move(*events);
}

}  // namespace qv
