#pragma once
// The schema of the agent's database and the numbered steps that bring an older file up to it.
#include <cstdint>
#include <expected>

#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace qv {

inline constexpr std::uint32_t kSchemaVersion = 12;

// Takes a freshly opened connection and returns it ready for use; on failure the connection
// is closed (a step stopped half-way is rolled back, so user_version names the last step done).
std::expected<Database, DatabaseError> migrate_database(Database db);

// ":memory:" with the same settings and schema.
std::expected<Database, DatabaseError> open_memory_database();

}  // namespace qv
