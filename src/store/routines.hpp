#pragma once
// Routines (weekly plan templates) and the Exchange record that keeps what an imported file
// held beyond what the agent uses, so that an export can write it back.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/uuid.hpp"
#include "store/blocks.hpp"
#include "store/errors.hpp"
#include "store/sqlite.hpp"

namespace qv {

struct Routine {
    Uuid id;
    std::string name;
    std::uint8_t days = 0;  // bit 0 Monday .. bit 6 Sunday
    std::vector<Block> blocks;
    friend bool operator==(const Routine&, const Routine&) = default;
};

// Kept members: text keys to JSON values as found, written in ascending byte order of the key.
using KeptMembers = std::map<std::string, json::Value>;

struct BlockOrigin {
    KeptMembers original;
    Block imported;
    friend bool operator==(const BlockOrigin&, const BlockOrigin&) = default;
};

struct Exchange {
    std::optional<std::string> id;
    KeptMembers file;
    KeptMembers routine;
    std::map<Uuid, BlockOrigin> blocks;  // ascending by the UUID's bytes
    friend bool operator==(const Exchange&, const Exchange&) = default;
};

// TooLargeToSave when parse_exchange would refuse the text (too large, kept members too deep).
std::expected<std::string, StoreError> exchange_to_json(const Exchange& exchange);
// Every failure is InvalidRow.
std::expected<Exchange, StoreError> parse_exchange(std::string_view text);
std::expected<std::map<Uuid, BlockOrigin>, std::string> parse_block_origins(const json::Value& value);
std::expected<BlockOrigin, std::string> parse_block_origin(const json::Value& value);

// The next row of "SELECT id, name, days, blocks FROM routines ORDER BY name"; none at the end.
std::expected<std::optional<Routine>, StoreError> next_routine_row(Statement& query);
std::expected<std::vector<Routine>, StoreError> list_routines(Database& db);

struct RoutineWithExchange {
    Routine routine;
    std::optional<Exchange> exchange;  // none for a routine made in the agent
};
std::expected<std::vector<RoutineWithExchange>, StoreError> list_routines_for_export(Database& db);

// Saved by hand: the stored exchange of an existing id is left as it was.
std::expected<void, StoreError> save_routine(Database& db, const Routine& routine);
std::expected<void, StoreError> delete_routine(Database& db, const Uuid& id);
// One transaction for all of them; each replaces the exchange of an existing id.
std::expected<void, StoreError> save_imported_routines(Database& db, std::span<const RoutineWithExchange> routines);

}  // namespace qv
