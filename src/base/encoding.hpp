#pragma once
// Base64 (standard alphabet with padding) and lower-case hex.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Strict: standard alphabet, padding required, no white space.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);
std::string hex_encode(std::span<const std::uint8_t> bytes);

}  // namespace qv
