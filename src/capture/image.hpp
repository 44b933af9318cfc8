#pragma once
// Resizing, joining and JPEG encoding of screen images. Every intermediate buffer is a wiped
// Bytes, the encoder's growing output buffer included.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>

#include "capture/buffer.hpp"

namespace qv::capture {

struct EncodeFailed {};

// A side length taken to the nearest integer (halves away from zero), within 1..4294967295.
std::uint32_t clamp_side(double v);

// A copy when the size stays, else a triangle-filter resample whose support widens with the
// reduction. Fails only when memory runs out or a side is beyond the resampler's range.
std::expected<Image, EncodeFailed> resize_to(const Image& src, std::uint32_t width, std::uint32_t height);
// Unchanged copy when the longer side is at most `limit`, else resized to fit it.
std::expected<Image, EncodeFailed> fit_within(const Image& src, std::uint32_t limit);
std::expected<Image, EncodeFailed> scale_by(const Image& src, double factor);
// RGBA to RGB by dropping every alpha byte (no blending).
Image drop_alpha(const Image& rgba);
// The same for a run of `pixels` pixels, written to `rgb` (3 bytes a pixel).
void drop_alpha_into(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* rgb);

namespace detail {
// The join's ways of dropping alpha, chosen once by what the processor offers; tests run each.
using DropAlpha = void (*)(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* rgb);
DropAlpha pick_drop_alpha(bool has_ssse3);
bool cpu_has_ssse3();
}  // namespace detail

// JPEG of an RGB image at quality 1..100. The output buffer grows by moving into a larger
// wiped buffer; an output that would pass `max_bytes` fails the encoding.
std::expected<Bytes, EncodeFailed> encode_jpeg(const Image& rgb, int quality,
                                               std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// "data:image/jpeg;base64," and the standard base64 of the bytes, in a text whose capacity is
// exactly its final length.
std::string jpeg_data_url(const Bytes& jpeg);

}  // namespace qv::capture
