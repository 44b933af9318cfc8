#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv {

class Uuid {
public:
    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Version 4 from the operating system's random source.
    static Uuid random_v4();
    // The four text forms: hyphenated, simple (32 hex digits), braced and "urn:uuid:" URN,
    // hex digits in either case.
    static std::expected<Uuid, std::string> parse(std::string_view s);

    // 36 lower-case characters with hyphens.
    std::string to_string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool is_nil() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace qv
