#pragma once
// The owner desk's UI commands and the operation that ends an owner session. Each command
// takes the JSON argument object and answers a JSON value or the user sentence of its failure.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/http.hpp"
#include "base/command_args.hpp"
#include "base/json.hpp"
#include "desk/port.hpp"
#include "desk/session.hpp"
#include "engine/context.hpp"

namespace qv::desk {

// What the shell keeps in its AppState for the owner desk. The sign-in and the enrollment
// confirmation exclude each other through engine.slots.owner_or_enrollment.
struct DeskContext {
    EngineContext& engine;
    DeskSessionSlot& session;
    DeskPort& port;
    api::HttpSettings http = desk_http_settings();
    // Asked when the page gives up the command's call: its read's transfer ends.
    std::stop_token stop = {};
};

// The fixed start of every owner session token the organization's server issues.
inline constexpr std::string_view kOwnerTokenPrefix = "qvowner1_";
static_assert(kOwnerTokenPrefix.size() == 9 && kOwnerTokenPrefix.back() == '_');

// "server", "email", "password". Answers the DeskAccount of the new session.
CommandResult desk_sign_in_command(DeskContext& ctx, const json::Value& args);
// Answers null or the DeskAccount; brings a session kept in the keychain back into memory.
CommandResult desk_account_command(DeskContext& ctx, const json::Value& args);
// Ends the session at the server and here; answers null.
CommandResult desk_sign_out_command(DeskContext& ctx, const json::Value& args);
// "path": an allowed server path with its query. Answers the reply's JSON value.
CommandResult desk_read_command(DeskContext& ctx, const json::Value& args);
// "path". Answers the reply's bytes as {"$bytes": "<standard base64>"}.
CommandResult desk_read_bytes_command(DeskContext& ctx, const json::Value& args);
// Opens the owner session's server in the default browser; answers null.
CommandResult open_web_panel_command(DeskContext& ctx, const json::Value& args);

// Empties the slot, deletes the keychain entry and closes the owner window, in that order;
// the user text of the first failure. Given the generation of the session that the server
// refused, a newer session in the slot is left alone.
std::expected<void, std::string> end_desk_session(DeskContext& ctx,
                                                  std::optional<std::uint64_t> refused = std::nullopt);

// The read allow-list: the part before the first "?" must be one of the fixed server paths,
// byte for byte; the query may hold no control character or space.
bool is_allowed_desk_path(std::string_view path);

struct DeskCommand {
    std::string_view name;
    bool runs_as_task;
    CommandResult (*run)(DeskContext&, const json::Value&);
};

// desk_sign_in, desk_account, desk_sign_out, desk_read, desk_read_bytes (tasks: they wait on
// the server or the keychain) and open_web_panel (main thread).
std::span<const DeskCommand> desk_commands();

}  // namespace qv::desk
