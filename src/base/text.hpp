#pragma once
// UTF-8 text: validation, counting in Unicode scalar values, White_Space trimming.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::text {

bool is_valid_utf8(std::string_view s);
// Number of Unicode scalar values; the text must be valid UTF-8.
std::size_t char_count(std::string_view s);
// The first `n` scalar values (the whole text when shorter).
std::string_view take_chars(std::string_view s, std::size_t n);
// Leading and trailing characters with the Unicode White_Space property removed.
std::string_view trim(std::string_view s);
bool is_white_space(char32_t c);
// Invalid byte sequences replaced with U+FFFD.
std::string from_lossy(std::string_view bytes);
// For one-line log output: CR, LF and other C0 controls become \r, \n, \xNN.
std::string escape_controls(std::string_view s);
// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace qv::text
