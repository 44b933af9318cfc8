#include "base/json.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/secret.hpp"
#include "base/text.hpp"

namespace qv::json {

namespace {

constexpr std::uint64_t kBigIntegerSubtype = 0x71;

enum class NumberToken { Other, NegativeZero, Integer, BigInteger };

// A JSON integer (no leading zero) that no 64-bit integer holds.
bool is_big_integer_token(std::string_view token) {
    const std::string_view digits = token.starts_with('-') ? token.substr(1) : token;
    if (digits.empty() || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const char* end = token.data() + token.size();
    std::from_chars_result r{};
    if (token.starts_with('-')) {
        std::int64_t n = 0;
        r = std::from_chars(token.data(), end, n);
    } else {
        std::uint64_t n = 0;
        r = std::from_chars(token.data(), end, n);
    }
    return r.ec == std::errc::result_out_of_range;
}

// For each number token of the text in order: its kind and its text. The parser reads "-0"
// as the integer 0 and so loses its sign, reads an integer beyond 64 bits as a double and
// refuses one beyond the range of a double.
std::vector<std::pair<NumberToken, std::string_view>> number_tokens(std::string_view text) {
    std::vector<std::pair<NumberToken, std::string_view>> out;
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
            const std::string_view token = text.substr(i, end - i);
            const bool integer = token.find_first_of(".eE") == std::string_view::npos;
            out.emplace_back(token == "-0"                 ? NumberToken::NegativeZero
                             : !integer                    ? NumberToken::Other
                             : is_big_integer_token(token) ? NumberToken::BigInteger
                                                           : NumberToken::Integer,
                             token);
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

    const auto numbers = number_tokens(text);
    std::size_t number_index = 0;

    struct OpenObject {
        std::set<std::string, std::less<>> keys;
        std::vector<std::string> repeated;
        std::string last_key;
        bool later_wins = false;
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
        case E::object_start: {
            // Directly inside a top-level object, under the named member.
            const bool later_wins = !limits.later_wins_in.empty() && nesting == 2 && open_objects.size() == 1 &&
                                    open_objects.back().last_key == limits.later_wins_in;
            open_objects.emplace_back().later_wins = later_wins;
            break;
        }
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
                if (nesting == 1) open_objects.back().last_key = key;
                if (!open_objects.back().keys.insert(key).second && !open_objects.back().later_wins) {
                    if (limits.repeated_keys == RepeatedKeys::Refuse)
                        fault = fmt::format("the member \"{}\" is repeated", text::escape_controls(key));
                    else
                        open_objects.back().repeated.push_back(key);
                }
            }
            break;
        case E::value:
            if (parsed.is_number()) {
                const NumberToken kind =
                    number_index < numbers.size() ? numbers[number_index].first : NumberToken::Other;
                // -0.0 marks the integer "-0" alone: a fraction form of zero reads as 0.0.
                if (kind == NumberToken::NegativeZero) {
                    parsed = -0.0;
                } else if (kind == NumberToken::BigInteger && limits.big_integers == BigIntegers::Keep) {
                    const std::string_view digits = numbers[number_index].second;
                    parsed = Value::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), kBigIntegerSubtype);
                } else if (parsed.is_number_float() && parsed.get<double>() == 0.0) {
                    parsed = 0.0;
                }
                ++number_index;
            }
            break;
        default: break;
        }
        return true;
    };
    // Kept big integers reach the parser as 0, so that one beyond the range of a double is
    // read as well; the digits come from the token.
    std::string small;
    std::string_view input = text;
    if (limits.big_integers == BigIntegers::Keep) {
        std::size_t from = 0;
        for (const auto& [kind, token] : numbers) {
            if (kind != NumberToken::BigInteger) continue;
            const auto at = static_cast<std::size_t>(token.data() - text.data());
            small.append(text.substr(from, at - from));
            small += '0';
            from = at + token.size();
        }
        if (from > 0) {
            small.append(text.substr(from));
            input = small;
        }
    }
    Value v = Value::parse(input.begin(), input.end(), check, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (!fault.empty()) return std::unexpected(fault);
    if (v.is_discarded()) return std::unexpected(std::string("the text is not valid JSON"));
    return v;
}

namespace {

bool read_hex4(std::string_view s, std::size_t at, std::uint32_t& out) {
    if (at + 4 > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int h = text::hex_value(s[i]);
        if (h < 0) return false;
        out = out * 16 + static_cast<std::uint32_t>(h);
    }
    return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The content of one JSON string (between its quotes), checked and, given an output, decoded
// into it. The output never grows past the raw length it was reserved with, so no partial
// copy is released.
bool decode_string(std::string_view raw, std::string* out) {
    const auto put = [&](char c) {
        if (out) *out += c;
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            put(c);
            continue;
        }
        if (++i >= raw.size()) return false;
        switch (raw[i]) {
        case '"': put('"'); break;
        case '\\': put('\\'); break;
        case '/': put('/'); break;
        case 'b': put('\b'); break;
        case 'f': put('\f'); break;
        case 'n': put('\n'); break;
        case 'r': put('\r'); break;
        case 't': put('\t'); break;
        case 'u': {
            std::uint32_t cp = 0;
            if (!read_hex4(raw, i + 1, cp)) return false;
            i += 4;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                std::uint32_t low = 0;
                if (i + 2 >= raw.size() || raw[i + 1] != '\\' || raw[i + 2] != 'u' || !read_hex4(raw, i + 3, low) ||
                    low < 0xDC00 || low > 0xDFFF)
                    return false;
                i += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (out) append_utf8(*out, cp);
            break;
        }
        default: return false;
        }
    }
    return true;
}

bool restore_strings(Value& v, const std::vector<std::string_view>& raws) {
    if (v.is_string()) {
        const auto& placeholder = v.get_ref<const std::string&>();
        const std::size_t index = static_cast<std::size_t>(std::stoull(placeholder));
        if (index >= raws.size()) return false;
        std::string decoded;
        decoded.reserve(raws[index].size());
        if (!decode_string(raws[index], &decoded)) {
            wipe_string(decoded);
            return false;
        }
        v.get_ref<std::string&>() = std::move(decoded);
        return true;
    }
    if (v.is_structured())
        for (auto& e : v)
            if (!restore_strings(e, raws)) return false;
    return true;
}

}  // namespace

std::expected<Value, std::string> parse_strict_secret(std::string_view text, Limits limits) {
    if (text.size() > limits.max_bytes)
        return std::unexpected(fmt::format("the JSON text is larger than {} bytes", limits.max_bytes));
    if (!text::is_valid_utf8(text)) return std::unexpected(std::string("the JSON text is not valid UTF-8"));
    const std::string not_json = "the text is not valid JSON";
    // Every string value becomes "<its index>"; member names stay, since the parser checks them.
    std::string masked;
    masked.reserve(text.size());
    std::vector<std::string_view> raws;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"') {
            masked += text[i];
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        if (end >= text.size()) return std::unexpected(not_json);
        std::size_t next = end + 1;
        while (next < text.size() &&
               (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r'))
            ++next;
        const std::string_view raw = text.substr(i + 1, end - i - 1);
        if (next < text.size() && text[next] == ':') {
            masked.append(text.substr(i, end - i + 1));
        } else {
            masked += '"';
            masked += std::to_string(raws.size());
            masked += '"';
            raws.push_back(raw);
        }
        i = end;
    }
    Limits masked_limits = limits;
    masked_limits.max_bytes = masked.size();
    auto parsed = parse_strict(masked, masked_limits);
    if (!parsed) return std::unexpected(parsed.error());
    // Every string must be valid, also one a repeated member replaced, which is never restored.
    for (const auto raw : raws)
        if (!decode_string(raw, nullptr)) return std::unexpected(not_json);
    if (!restore_strings(*parsed, raws)) {
        wipe_strings(*parsed);
        return std::unexpected(not_json);
    }
    return parsed;
}

void wipe_strings(Value& value) {
    if (value.is_string()) {
        wipe_string(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& e : value) wipe_strings(e);
    }
}

bool is_big_integer(const Value& v) { return v.is_binary() && v.get_binary().subtype() == kBigIntegerSubtype; }

std::string_view big_integer_digits(const Value& v) {
    const auto& bytes = v.get_binary();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

namespace {

bool needs_own_writer(const Value& v) {
    if (v.is_binary()) return true;
    if (v.is_number_float()) return v.get<double>() == 0.0 && std::signbit(v.get<double>());
    if (v.is_structured())
        for (const auto& e : v)
            if (needs_own_writer(e)) return true;
    return false;
}

// The library's layout, with the two number forms it cannot write as they were read.
void write_to(std::string& out, const Value& v, int indent, int level, nlohmann::detail::error_handler_t strings) {
    const auto newline = [&](int depth) {
        if (indent < 0) return;
        out += '\n';
        out.append(static_cast<std::size_t>(indent * depth), ' ');
    };
    if (v.is_object() || v.is_array()) {
        const bool object = v.is_object();
        if (v.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        out += object ? '{' : '[';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            newline(level + 1);
            if (object) {
                out += Value(it.key()).dump(-1, ' ', false, strings);
                out += indent < 0 ? ":" : ": ";
            }
            write_to(out, *it, indent, level + 1, strings);
        }
        newline(level);
        out += object ? '}' : ']';
    } else if (is_big_integer(v)) {
        out += big_integer_digits(v);
    } else if (v.is_number_float() && v.get<double>() == 0.0 && std::signbit(v.get<double>())) {
        out += "-0";
    } else {
        out += v.dump(-1, ' ', false, strings);
    }
}

}  // namespace

std::string write(const Value& value) {
    constexpr auto replace = nlohmann::detail::error_handler_t::replace;
    if (!needs_own_writer(value)) return value.dump(-1, ' ', false, replace);
    std::string out;
    write_to(out, value, -1, 0, replace);
    return out;
}

std::string write_indented(const Value& value, int indent) {
    if (!needs_own_writer(value)) return value.dump(indent, ' ', false);
    std::string out;
    write_to(out, value, indent, 0, nlohmann::detail::error_handler_t::strict);
    return out;
}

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
    } else if (is_big_integer(v)) {
        return std::unexpected(fmt::format("{} is out of range", what));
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
    } else if (is_big_integer(v)) {
        return std::unexpected(fmt::format("{} is out of range", what));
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
