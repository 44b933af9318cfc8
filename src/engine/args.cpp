#include "engine/args.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace qv {
namespace {

std::expected<const json::Value*, std::string> member(const json::Value& args, std::string_view name) {
    if (!args.is_object()) return std::unexpected(fmt::format("The argument {} is missing.", name));
    auto it = args.find(name);
    if (it == args.end() || it->is_null()) return std::unexpected(fmt::format("The argument {} is missing.", name));
    return &*it;
}

}  // namespace

std::expected<std::int64_t, std::string> int_arg(const json::Value& args, std::string_view name) {
    auto v = member(args, name);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_number_integer()) return std::unexpected(fmt::format("The argument {} must be a whole number.", name));
    if ((*v)->is_number_unsigned() && (*v)->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::unexpected(fmt::format("The argument {} is out of range.", name));
    return (*v)->get<std::int64_t>();
}

std::expected<std::string, std::string> string_arg(const json::Value& args, std::string_view name) {
    auto v = member(args, name);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(fmt::format("The argument {} must be a text.", name));
    auto s = (*v)->get<std::string>();
    if (!text::is_valid_utf8(s)) return std::unexpected(fmt::format("The argument {} is not valid text.", name));
    return s;
}

}  // namespace qv
