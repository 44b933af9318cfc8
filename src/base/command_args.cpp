#include "base/command_args.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/uuid.hpp"

namespace qv {

std::string command_not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string describe_json(const nlohmann::ordered_json& value) {
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::null: return "null";
    case nlohmann::ordered_json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case nlohmann::ordered_json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case nlohmann::ordered_json::value_t::string: return fmt::format("string {}", value.dump());
    case nlohmann::ordered_json::value_t::array: return "sequence";
    case nlohmann::ordered_json::value_t::object: return "map";
    default: return "value";
    }
}

namespace {

std::string invalid_type(const nlohmann::ordered_json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json(v), expected);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::optional<std::string> uuid_error(std::string_view text) {
    // Arguments take the hyphenated form only; base's parser decides, the sentence says where.
    if (text.size() != 36) {
        return fmt::format("UUID parsing failed: invalid length: expected 36 characters, found {}", text.size());
    }
    if (Uuid::parse(text)) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (dash ? c != '-' : !is_hex(c)) {
            return fmt::format("UUID parsing failed: invalid character at position {}", i + 1);
        }
    }
    return "UUID parsing failed: invalid character";
}

const nlohmann::ordered_json* CommandArgs::find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(std::string(key));
    return it == args_.end() ? nullptr : &*it;
}

std::string CommandArgs::error(std::string_view key, std::string_view reason) const {
    return invalid_args(key, command_, reason);
}

std::expected<const nlohmann::ordered_json*, std::string> CommandArgs::member(std::string_view key) const {
    const auto* v = find(key);
    if (!v) return std::unexpected(error(key, missing_key_reason(command_, key)));
    return v;
}

std::expected<std::int64_t, std::string> CommandArgs::i64(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::unexpected(m.error());
    const auto& v = **m;
    // The reader keeps integers above the signed range as unsigned, and is_number_integer()
    // holds for those too: check the range first, so they never wrap to negative.
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(n);
        }
        return std::unexpected(error(key, fmt::format("invalid value: integer `{}`, expected i64", n)));
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::unexpected(error(key, invalid_type(v, "i64")));
}

std::expected<std::uint32_t, std::string> CommandArgs::u32(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::unexpected(m.error());
    const auto& v = **m;
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
        return std::unexpected(error(key, fmt::format("invalid value: integer `{}`, expected u32", n)));
    }
    if (v.is_number_integer()) {
        return std::unexpected(
            error(key, fmt::format("invalid value: integer `{}`, expected u32", v.get<std::int64_t>())));
    }
    return std::unexpected(error(key, invalid_type(v, "u32")));
}

std::expected<double, std::string> CommandArgs::number(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::unexpected(m.error());
    const auto& v = **m;
    if (v.is_number()) return v.get<double>();
    return std::unexpected(error(key, invalid_type(v, "f64")));
}

std::expected<bool, std::string> CommandArgs::boolean(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::unexpected(m.error());
    const auto& v = **m;
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(error(key, invalid_type(v, "a boolean")));
}

std::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::unexpected(m.error());
    const auto& v = **m;
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(error(key, invalid_type(v, "a string")));
}

std::expected<std::string, std::string> CommandArgs::uuid(std::string_view key) const {
    auto m = member(key);
    if (!m) return std::unexpected(m.error());
    const auto& v = **m;
    if (!v.is_string()) return std::unexpected(error(key, invalid_type(v, "a UUID string")));
    const auto& s = v.get_ref<const std::string&>();
    if (auto why = uuid_error(s)) return std::unexpected(error(key, *why));
    return Uuid::parse(s)->to_string();
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    auto r = text(key);
    if (!r) return std::unexpected(r.error());
    return std::optional<std::string>(std::move(*r));
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_uuid(std::string_view key) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    auto r = uuid(key);
    if (!r) return std::unexpected(r.error());
    return std::optional<std::string>(std::move(*r));
}

std::expected<std::string, std::string> CommandArgs::word(std::string_view key,
                                                          std::span<const std::string_view> words) const {
    auto m = member(key);
    if (!m) return std::unexpected(m.error());
    const auto& v = **m;
    std::string name;
    if (v.is_string()) {
        name = v.get<std::string>();
    } else if (v.is_object() && v.size() == 1) {
        name = v.begin().key();
    } else {
        return std::unexpected(error(key, invalid_type(v, "string or map")));
    }
    for (auto w : words) {
        if (name == w) return name;
    }
    std::string list;
    for (std::size_t i = 0; i < words.size(); ++i) {
        list += fmt::format("{}`{}`", i == 0 ? "" : (i + 1 == words.size() ? " or " : ", "), words[i]);
    }
    return std::unexpected(error(
        key, fmt::format("unknown variant `{}`, expected {}", name, words.size() == 1 ? list : "one of " + list)));
}

std::expected<std::optional<std::string>, std::string> CommandArgs::optional_word(
    std::string_view key, std::span<const std::string_view> words) const {
    const auto* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>();
    auto r = word(key, words);
    if (!r) return std::unexpected(r.error());
    return std::optional<std::string>(std::move(*r));
}

}  // namespace qv
