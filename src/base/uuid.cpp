#include "base/uuid.hpp"

#include <sodium.h>

#include "base/text.hpp"

namespace qv {
namespace {
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}
}  // namespace

Uuid Uuid::random_v4() {
    if (sodium_init() < 0) std::abort();  // no random source: nothing safe can go on
    std::array<std::uint8_t, 16> b{};
    randombytes_buf(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    return Uuid(b);
}

std::expected<Uuid, std::string> Uuid::parse(std::string_view s) {
    auto fail = [] { return std::unexpected(std::string("not a UUID")); };
    if (s.size() == 45 && starts_with_nocase(s, "urn:uuid:"))
        s.remove_prefix(9);
    else if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, 36);
    bool hyphenated = s.size() == 36;
    if (!hyphenated && s.size() != 32) return fail();
    std::array<std::uint8_t, 16> b{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (s[i] != '-') return fail();
            ++i;
            continue;
        }
        int hi = text::hex_value(s[i]);
        int lo = i + 1 < s.size() ? text::hex_value(s[i + 1]) : -1;
        if (hi < 0 || lo < 0 || out >= 16) return fail();
        b[out++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    if (out != 16) return fail();
    return Uuid(b);
}

std::string Uuid::to_string() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes_[i] >> 4];
        out += digits[bytes_[i] & 0x0F];
    }
    return out;
}

bool Uuid::is_nil() const {
    for (auto b : bytes_)
        if (b != 0) return false;
    return true;
}

}  // namespace qv
