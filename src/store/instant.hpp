#pragma once
// Stored instants are signed Unix milliseconds; a stored value must lie within the years
// -9999 to 9999 to count as a time at all.
#include <expected>

#include "base/time.hpp"
#include "base/uuid.hpp"
#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace qv {

inline constexpr Millis kMinStoredMillis = -377705116800000;  // -9999-01-01T00:00:00Z
inline constexpr Millis kMaxStoredMillis = 253402300799999;   // 9999-12-31T23:59:59.999Z

// A stored millisecond value as an instant, or InvalidRow when it lies outside that range.
std::expected<Millis, StoreError> millis_to_datetime(std::int64_t ms);

// Column readers shared by the row readers: a wrong storage class is the DatabaseError,
// a text that does not parse (UUID) or an instant out of range is InvalidRow.
std::expected<Uuid, StoreError> uuid_column(const Statement& st, int col);
std::expected<Millis, StoreError> instant_column(const Statement& st, int col);
std::expected<std::optional<Millis>, StoreError> opt_instant_column(const Statement& st, int col);

}  // namespace qv
