#include "base/json.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"

namespace qv::json {

namespace {

// For each number token of the text in order: whether it is the integer "-0". The parser
// reads it as the integer 0 and so loses its sign.
std::vector<bool> negative_zero_tokens(std::string_view text) {
    std::vector<bool> out;  // true: the integer "-0"
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i;
            while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                         text[end] == '+' || text[end] == '.' || text[end] == 'e' || text[end] == 'E'))
                ++end;
            out.push_back(text.substr(i, end - i) == "-0");
            i = end - 1;
        }
    }
    return out;
}

}  // namespace

std::expected<Value, std::string> parse_strict(std::string_view text, Limits limits) {
    if (text.size() > limits.max_bytes)
        return std::unexpected(fmt::format("the JSON text is larger than {} bytes", limits.max_bytes));
    if (!text::is_valid_utf8(text)) return std::unexpected(std::string("the JSON text is not valid UTF-8"));

    const std::vector<bool> negative_zero = negative_zero_tokens(text);
    std::size_t number_index = 0;

    struct OpenObject {
        std::set<std::string, std::less<>> keys;
        std::vector<std::string> repeated;
    };
    std::vector<OpenObject> open_objects;
    std::string fault;
    int nesting = 0;
    auto check = [&](int /*depth*/, Value::parse_event_t event, Value& parsed) -> bool {
        if (!fault.empty()) return true;
        using E = Value::parse_event_t;
        if (event == E::object_start || event == E::array_start) {
            if (++nesting > limits.max_depth)
                fault = fmt::format("the JSON value is nested deeper than {} levels", limits.max_depth);
        } else if (event == E::object_end || event == E::array_end) {
            --nesting;
        }
        switch (event) {
        case E::object_start: open_objects.emplace_back(); break;
        case E::object_end:
            if (!open_objects.empty()) {
                // The parser keeps the last of the repeated values; none of them may be read.
                for (const auto& key : open_objects.back().repeated) parsed[key] = Value(Value::value_t::discarded);
                open_objects.pop_back();
            }
            break;
        case E::key:
            if (!open_objects.empty() && parsed.is_string()) {
                auto& key = parsed.get_ref<const std::string&>();
                if (!open_objects.back().keys.insert(key).second) {
                    if (limits.repeated_keys == RepeatedKeys::Refuse)
                        fault = fmt::format("the member \"{}\" is repeated", text::escape_controls(key));
                    else
                        open_objects.back().repeated.push_back(key);
                }
            }
            break;
        case E::value:
            if (parsed.is_number()) {
                // -0.0 marks the integer "-0" alone: a fraction form of zero reads as 0.0.
                if (number_index < negative_zero.size() && negative_zero[number_index])
                    parsed = -0.0;
                else if (parsed.is_number_float() && parsed.get<double>() == 0.0)
                    parsed = 0.0;
                ++number_index;
            }
            break;
        default: break;
        }
        return true;
    };
    Value v = Value::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (!fault.empty()) return std::unexpected(fault);
    if (v.is_discarded()) return std::unexpected(std::string("the text is not valid JSON"));
    return v;
}

std::string write(const Value& value) { return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }

namespace {
std::string type_fault(std::string_view what, std::string_view want) {
    return fmt::format("{} must be {}", what, want);
}

// The integer "-0" as parse_strict keeps it.
bool is_negative_zero(const Value& v) {
    return v.is_number_float() && v.get<double>() == 0.0 && std::signbit(v.get<double>());
}
}  // namespace

std::expected<std::string, std::string> as_string(const Value& v, std::string_view what) {
    if (!v.is_string()) return std::unexpected(type_fault(what, "a string"));
    return v.get<std::string>();
}

std::expected<bool, std::string> as_bool(const Value& v, std::string_view what) {
    if (!v.is_boolean()) return std::unexpected(type_fault(what, "true or false"));
    return v.get<bool>();
}

std::expected<std::int64_t, std::string> as_int(const Value& v, std::string_view what, std::int64_t lo,
                                                std::int64_t hi) {
    std::int64_t n = 0;
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(fmt::format("{} is out of range", what));
        n = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        n = v.get<std::int64_t>();
    } else if (is_negative_zero(v)) {
        if (lo >= 0) return std::unexpected(fmt::format("{} must not have a sign", what));
        n = 0;
    } else {
        return std::unexpected(type_fault(what, "a whole number"));
    }
    if (n < lo || n > hi) return std::unexpected(fmt::format("{} is out of range", what));
    return n;
}

std::expected<std::uint64_t, std::string> as_uint(const Value& v, std::string_view what, std::uint64_t hi) {
    std::uint64_t n = 0;
    if (v.is_number_unsigned()) {
        n = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
        if (v.get<std::int64_t>() < 0) return std::unexpected(fmt::format("{} is out of range", what));
        n = static_cast<std::uint64_t>(v.get<std::int64_t>());
    } else if (is_negative_zero(v)) {
        return std::unexpected(fmt::format("{} must not have a sign", what));
    } else {
        return std::unexpected(type_fault(what, "a whole number"));
    }
    if (n > hi) return std::unexpected(fmt::format("{} is out of range", what));
    return n;
}

std::expected<double, std::string> as_number(const Value& v, std::string_view what) {
    if (!v.is_number()) return std::unexpected(type_fault(what, "a number"));
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::unexpected(fmt::format("{} is out of range", what));
    return d;
}

std::expected<Record, std::string> Record::open(const Value& v, std::span<const std::string_view> fields, Form form,
                                                std::string_view what, std::span<const std::string_view> nullable) {
    Record r;
    r.fields_ = fields;
    r.values_.assign(fields.size(), nullptr);
    auto take = [&](std::size_t i, const Value& value) -> std::expected<void, std::string> {
        if (!value.is_null()) {
            r.values_[i] = &value;
        } else if (std::find(nullable.begin(), nullable.end(), fields[i]) == nullable.end()) {
            return std::unexpected(fmt::format("{} must not be null", fields[i]));
        }
        return {};
    };
    if (v.is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto it = v.find(fields[i]);
            if (it == v.end()) continue;
            if (auto t = take(i, *it); !t) return std::unexpected(t.error());
        }
        return r;
    }
    if (form == Form::ObjectOrArray && v.is_array()) {
        if (v.size() != fields.size())
            return std::unexpected(fmt::format("{} must list {} fields", what, fields.size()));
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (auto t = take(i, v[i]); !t) return std::unexpected(t.error());
        return r;
    }
    return std::unexpected(type_fault(what, "an object"));
}

const Value* Record::get(std::string_view field) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i] == field) return values_[i];
    return nullptr;
}

std::expected<const Value*, std::string> Record::require(std::string_view field) const {
    const Value* v = get(field);
    if (!v) return std::unexpected(fmt::format("{} is missing", field));
    return v;
}

std::expected<std::string, std::string> Record::string(std::string_view field) const {
    auto v = require(field);
    if (!v) return std::unexpected(v.error());
    return as_string(**v, field);
}

std::expected<std::optional<std::string>, std::string> Record::opt_string(std::string_view field) const {
    const Value* v = get(field);
    if (!v) return std::optional<std::string>{};
    auto s = as_string(*v, field);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>{std::move(*s)};
}

std::expected<bool, std::string> Record::boolean(std::string_view field) const {
    auto v = require(field);
    if (!v) return std::unexpected(v.error());
    return as_bool(**v, field);
}

std::expected<std::int64_t, std::string> Record::integer(std::string_view field, std::int64_t lo,
                                                         std::int64_t hi) const {
    auto v = require(field);
    if (!v) return std::unexpected(v.error());
    return as_int(**v, field, lo, hi);
}

std::expected<std::optional<std::int64_t>, std::string> Record::opt_integer(std::string_view field, std::int64_t lo,
                                                                            std::int64_t hi) const {
    const Value* v = get(field);
    if (!v) return std::optional<std::int64_t>{};
    auto n = as_int(*v, field, lo, hi);
    if (!n) return std::unexpected(n.error());
    return std::optional<std::int64_t>{*n};
}

}  // namespace qv::json
