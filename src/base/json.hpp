#pragma once
// Strict JSON for every outside input, and ordered compact writing.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv::json {

// Members keep the order they were added in, so writers control the output order.
using Value = nlohmann::ordered_json;

// What a member name that stands twice in one object does to the text. Unreadable keeps the
// member as a value that no typed read accepts (it is discarded-valued), so only a reader that
// looks at that member refuses; members a reader skips may repeat whatever they hold.
enum class RepeatedKeys { Refuse, Unreadable };

// An integer too large for 64 bits: read as the nearest double, or kept with its digits as
// written (a big integer, see is_big_integer), for texts that are written out again.
enum class BigIntegers { AsDouble, Keep };

struct Limits {
    std::size_t max_bytes = 4u << 20;
    int max_depth = 64;
    RepeatedKeys repeated_keys = RepeatedKeys::Refuse;
    BigIntegers big_integers = BigIntegers::AsDouble;
    // A member of a top-level object whose own members may repeat, the later value replacing
    // the earlier (in the place of the first); everywhere else repeated_keys decides.
    std::string_view later_wins_in = {};
};

// Refuses: invalid UTF-8, a repeated member name in one object (unless limits say otherwise), anything but white space
// after the value, nesting deeper than max_depth, input longer than max_bytes. The integer
// "-0" is kept as the number -0.0, so that readers which refuse a sign can tell it from "0"
// (a zero in fraction or exponent form, "-0.0" included, reads as 0.0).
std::expected<Value, std::string> parse_strict(std::string_view text, Limits limits = {});

// parse_strict for a text that carries a secret in some string value: the parser never sees
// a string value (each reaches it as a placeholder), so no copy is left in its buffers; the
// values are decoded straight into strings of their final size. Member names are parsed as
// usual. The caller wipes the result with wipe_strings before it is released.
std::expected<Value, std::string> parse_strict_secret(std::string_view text, Limits limits = {});

// Overwrites every string value in the tree with zeros over its whole capacity.
void wipe_strings(Value& value);

// Compact text, no white space. Strings must be valid UTF-8 (callers check at their border).
// The integer "-0" and big integers are written as they were read.
std::string write(const Value& value);
// Indented text in the same way; throws Value::exception on a string that is not UTF-8.
std::string write_indented(const Value& value, int indent);

// An integer token beyond 64 bits, kept with its digits (BigIntegers::Keep). No number read
// accepts it; whole-number reads call it out of range.
bool is_big_integer(const Value& v);
// Its digits as written, with the sign when there is one.
std::string_view big_integer_digits(const Value& v);

// Typed reads; each error names the member (`what`) it was about.
std::expected<std::string, std::string> as_string(const Value& v, std::string_view what);
std::expected<bool, std::string> as_bool(const Value& v, std::string_view what);
// Only JSON integers (no fraction, no exponent form that parsed as a float) within [lo, hi].
// "-0" reads as 0 where negative values are allowed (lo < 0) and is refused where they are not:
// a sign is part of what such a field refuses.
std::expected<std::int64_t, std::string> as_int(const Value& v, std::string_view what,
                                                std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
                                                std::int64_t hi = std::numeric_limits<std::int64_t>::max());
std::expected<std::uint64_t, std::string> as_uint(const Value& v, std::string_view what,
                                                  std::uint64_t hi = std::numeric_limits<std::uint64_t>::max());
// Any finite number, integers included.
std::expected<double, std::string> as_number(const Value& v, std::string_view what);

template <class T>
std::expected<T, std::string> as_integer(const Value& v, std::string_view what) {
    if constexpr (std::is_signed_v<T>) {
        auto r = as_int(v, what, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
        if (!r) return std::unexpected(r.error());
        return static_cast<T>(*r);
    } else {
        auto r = as_uint(v, what, std::numeric_limits<T>::max());
        if (!r) return std::unexpected(r.error());
        return static_cast<T>(*r);
    }
}

// A record read from an object (members in any order, unknown members skipped) or, where
// allowed, from an array holding the fields in declaration order. A missing member reads as
// absent; an explicit null reads as absent only for the fields the record names as nullable,
// and refuses the record for any other field.
class Record {
public:
    enum class Form { ObjectOnly, ObjectOrArray };

    static std::expected<Record, std::string> open(const Value& v, std::span<const std::string_view> fields,
                                                   Form form = Form::ObjectOnly, std::string_view what = "value",
                                                   std::span<const std::string_view> nullable = {});

    // nullptr when absent or (for a nullable field) null.
    const Value* get(std::string_view field) const;
    // Error when absent or null.
    std::expected<const Value*, std::string> require(std::string_view field) const;

    std::expected<std::string, std::string> string(std::string_view field) const;
    std::expected<std::optional<std::string>, std::string> opt_string(std::string_view field) const;
    std::expected<bool, std::string> boolean(std::string_view field) const;
    std::expected<std::int64_t, std::string> integer(std::string_view field,
                                                     std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
                                                     std::int64_t hi = std::numeric_limits<std::int64_t>::max()) const;
    std::expected<std::optional<std::int64_t>, std::string> opt_integer(
        std::string_view field, std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
        std::int64_t hi = std::numeric_limits<std::int64_t>::max()) const;

private:
    std::span<const std::string_view> fields_;
    std::vector<const Value*> values_;
};

}  // namespace qv::json
