#pragma once
// The one reader of UI command arguments, with the bridge's argument-error sentences:
// "invalid args `{key}` for command `{command}`: {reason}". Every command body reads its
// arguments through it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace qv {

// A command body answers a JSON value or the user sentence of its failure.
using CommandResult = std::expected<json::Value, std::string>;

std::string command_not_found(std::string_view command);
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);

// Each reader looks `key` up in the argument object and answers the value or the full
// argument-error sentence. Members that no reader names are ignored.
class CommandArgs {
public:
    CommandArgs(const nlohmann::ordered_json& args, std::string_view command) : args_(args), command_(command) {}
    // The readers keep a reference: a converted temporary would be gone before they run.
    CommandArgs(nlohmann::ordered_json&&, std::string_view) = delete;

    std::expected<std::int64_t, std::string> i64(std::string_view key) const;
    std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
    std::expected<double, std::string> number(std::string_view key) const;
    std::expected<bool, std::string> boolean(std::string_view key) const;
    std::expected<std::string, std::string> text(std::string_view key) const;
    // As text, with a missing member or null meaning absent.
    std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
    // A UUID in hyphenated form, answered in lower case.
    std::expected<std::string, std::string> uuid(std::string_view key) const;
    std::expected<std::optional<std::string>, std::string> optional_uuid(std::string_view key) const;
    // One of the words, as a string or as an object whose single member is named by the word.
    std::expected<std::string, std::string> word(std::string_view key, std::span<const std::string_view> words) const;
    // As word, with a missing member or null meaning absent.
    std::expected<std::optional<std::string>, std::string> optional_word(std::string_view key,
                                                                         std::span<const std::string_view> words) const;
    // The member itself (for records the caller reads), or the missing-key error.
    std::expected<const nlohmann::ordered_json*, std::string> member(std::string_view key) const;
    // Wraps a reader's own reason into the argument-error sentence for `key`.
    std::string error(std::string_view key, std::string_view reason) const;

private:
    const nlohmann::ordered_json* find(std::string_view key) const;
    const nlohmann::ordered_json& args_;
    std::string command_;
};

// The JSON reader's description of a value for type errors: `string "0"`, `integer 5`...
std::string describe_json(const nlohmann::ordered_json& value);
// Why a text is not a UUID, or nothing when it is one.
std::optional<std::string> uuid_error(std::string_view text);

}  // namespace qv
