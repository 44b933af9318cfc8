#pragma once
// Test helpers: JPEG decoding, sealed-box opening and pixel sampling.
#include <jpeglib.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/encoding.hpp"

namespace qv::test {

struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (std::size_t{y} * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

inline Decoded decode_jpeg(std::span<const std::uint8_t> bytes) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), bytes.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    Decoded out{d.output_width, d.output_height,
                std::vector<std::uint8_t>(std::size_t{d.output_width} * d.output_height * 3)};
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.rgb.data() + std::size_t{d.output_scanline} * d.output_width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

struct TestKeys {
    std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> sk{};
    TestKeys() {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init");
        crypto_box_keypair(pk.data(), sk.data());
    }
    std::optional<std::vector<std::uint8_t>> open(std::span<const std::uint8_t> sealed) const {
        if (sealed.size() < crypto_box_SEALBYTES) return std::nullopt;
        std::vector<std::uint8_t> plain(sealed.size() - crypto_box_SEALBYTES);
        if (crypto_box_seal_open(plain.data(), sealed.data(), sealed.size(), pk.data(), sk.data()) != 0)
            return std::nullopt;
        return plain;
    }
};

inline Decoded decode_data_url(const std::string& url) {
    const std::string prefix = "data:image/jpeg;base64,";
    if (url.rfind(prefix, 0) != 0) throw std::runtime_error("not a JPEG data URL");
    auto bytes = base64_decode(std::string_view(url).substr(prefix.size()));
    if (!bytes) throw std::runtime_error(bytes.error());
    return decode_jpeg(*bytes);
}

inline bool near(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance = 10) {
    for (int i = 0; i < 3; ++i)
        if (got[static_cast<std::size_t>(i)] < want[static_cast<std::size_t>(i)] - tolerance ||
            got[static_cast<std::size_t>(i)] > want[static_cast<std::size_t>(i)] + tolerance)
            return false;
    return true;
}

}  // namespace qv::test
