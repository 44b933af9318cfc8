#pragma once
// Reading the named arguments of a UI command. Each error is a short sentence naming the
// argument, which the command replies with.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace qv {

using CommandResult = std::expected<json::Value, std::string>;

std::expected<std::int64_t, std::string> int_arg(const json::Value& args, std::string_view name);
std::expected<std::string, std::string> string_arg(const json::Value& args, std::string_view name);

}  // namespace qv
