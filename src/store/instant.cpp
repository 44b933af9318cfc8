#include "store/instant.hpp"

namespace qv {

std::expected<Millis, StoreError> millis_to_datetime(std::int64_t ms) {
    if (ms < kMinStoredMillis || ms > kMaxStoredMillis) return std::unexpected(StoreError::invalid_row());
    return ms;
}

std::expected<Uuid, StoreError> uuid_column(const Statement& st, int col) {
    auto t = st.text(col);
    if (!t) return std::unexpected(StoreError(t.error()));
    auto u = Uuid::parse(*t);
    if (!u) return std::unexpected(StoreError::invalid_row());
    return *u;
}

std::expected<Millis, StoreError> instant_column(const Statement& st, int col) {
    auto v = st.int64(col);
    if (!v) return std::unexpected(StoreError(v.error()));
    return millis_to_datetime(*v);
}

std::expected<std::optional<Millis>, StoreError> opt_instant_column(const Statement& st, int col) {
    auto v = st.opt_int64(col);
    if (!v) return std::unexpected(StoreError(v.error()));
    if (!*v) return std::optional<Millis>{};
    auto m = millis_to_datetime(**v);
    if (!m) return std::unexpected(m.error());
    return std::optional<Millis>(*m);
}

}  // namespace qv
