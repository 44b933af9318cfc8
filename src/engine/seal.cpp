#include "engine/seal.hpp"

#include <array>

#include <sodium.h>

#include "base/encoding.hpp"
#include "store/entries.hpp"

namespace qv {

std::expected<std::vector<std::uint8_t>, SealError> seal_to_public_key(std::span<const std::uint8_t> public_key,
                                                                       std::span<const std::uint8_t> plain) {
    if (public_key.size() != crypto_box_PUBLICKEYBYTES)
        return std::unexpected(SealError{SealError::Kind::InvalidPublicKey});
    if (sodium_init() < 0) return std::unexpected(SealError{SealError::Kind::SealFailed});
    std::vector<std::uint8_t> out(plain.size() + crypto_box_SEALBYTES);
    if (crypto_box_seal(out.data(), plain.data(), plain.size(), public_key.data()) != 0)
        return std::unexpected(SealError{SealError::Kind::SealFailed});
    return out;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) { return hex_encode(bytes); }

std::string organization_key_fingerprint(std::span<const std::uint8_t> public_key) {
    std::array<std::uint8_t, 16> digest{};
    crypto_generichash(digest.data(), digest.size(), public_key.data(), public_key.size(), nullptr, 0);
    return hex_lower(digest);
}

std::string key_fingerprint_display(std::span<const std::uint8_t> public_key) {
    return group_hex_by_four(organization_key_fingerprint(public_key));
}

}  // namespace qv
