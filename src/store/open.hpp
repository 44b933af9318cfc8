#pragma once
// Opening the agent's database file with its checks and start-up repair, and moving
// unreadable data aside.
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace qv {

inline constexpr std::string_view kDatabaseFileName = "agent.sqlite3";
inline constexpr std::string_view kSetAsidePartialName = "set-aside.partial";
inline constexpr std::string_view kSetAsideName = "set-aside";

// Creates the data folder (0700), opens or creates "agent.sqlite3" (0600), migrates it,
// proves every enrollment, entry and outbox row readable, and closes entries left running
// (back-dated to their last heartbeat, auto-stop reason closed). Any failure is one problem.
std::expected<Database, LocalStateProblem> open_database_file(const std::filesystem::path& data_dir);

// The data folder as every file operation of the store uses it: absolute, with the links of
// its existing part resolved, so SQLite's file name, the folder creation, the private
// pre-create and the set-aside moves all name the same file.
std::filesystem::path resolve_data_dir(const std::filesystem::path& data_dir);

// How a store failure classifies as a local-state problem.
LocalStateProblem store_problem_kind(const StoreError& e);

// The file moves of a set-aside, with no connection open on the files: finishes an
// interrupted earlier run, moves "agent.sqlite3" with its "-wal" and "-shm" companions into
// "set-aside.partial" and promotes that folder. Earlier generations are kept: when
// "set-aside" is taken the folder gets the first free numbered name ("set-aside.1", ...).
std::expected<void, std::error_code> set_aside_files(const std::filesystem::path& data_dir);
// Renames the partial folder to the first free set-aside name; never replaces one.
std::expected<std::filesystem::path, std::error_code> promote_set_aside(const std::filesystem::path& data_dir);
// Renames data_dir/name to partial/name; a missing source counts as done.
std::expected<void, std::error_code> move_into_set_aside(const std::filesystem::path& data_dir,
                                                         const std::filesystem::path& partial, std::string_view name);

}  // namespace qv
