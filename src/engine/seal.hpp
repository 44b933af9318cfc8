#pragma once
// Sealing to the organization's public key (libsodium sealed box: ephemeral public key, tag,
// ciphertext) and the organization key's fingerprint.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/errors.hpp"

namespace qv {

// 48 bytes longer than `plain`; only the holder of the organization's private key opens it.
std::expected<std::vector<std::uint8_t>, SealError> seal_to_public_key(std::span<const std::uint8_t> public_key,
                                                                       std::span<const std::uint8_t> plain);

// BLAKE2b, 16-byte digest, no key, as 32 lower-case hex digits.
std::string organization_key_fingerprint(std::span<const std::uint8_t> public_key);
std::string hex_lower(std::span<const std::uint8_t> bytes);
// The fingerprint in eight groups of four separated by single spaces (39 characters).
std::string key_fingerprint_display(std::span<const std::uint8_t> public_key);

}  // namespace qv
