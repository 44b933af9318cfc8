#include "capture/image.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <sodium.h>

// libjpeg takes its working memory (colour-converted rows, coefficient blocks: the picture
// again) through these four; defined here they stand in for the library's own, so that
// memory is wiped before it goes back like every other pixel buffer.
extern "C" {
void* jpeg_get_small(j_common_ptr, std::size_t size) { return qv::capture::wiped_alloc(size); }
void jpeg_free_small(j_common_ptr, void* object, std::size_t) { qv::capture::wiped_free(object); }
void* jpeg_get_large(j_common_ptr, std::size_t size) { return qv::capture::wiped_alloc(size); }
void jpeg_free_large(j_common_ptr, void* object, std::size_t) { qv::capture::wiped_free(object); }
}

namespace qv::capture {

bool resample_triangle(const std::uint8_t* in, int in_w, int in_h, std::uint8_t* out, int out_w, int out_h,
                       int channels);

std::uint32_t clamp_side(double v) {
    const double r = std::round(v);
    if (!(r >= 1.0)) return 1;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

namespace {

Image copy_of(const Image& src) {
    Image out(src.width, src.height, src.channels);
    if (src.pixels.size() > 0) std::memcpy(out.pixels.data(), src.pixels.data(), src.pixels.size());
    return out;
}

}  // namespace

std::expected<Image, EncodeFailed> resize_to(const Image& src, std::uint32_t width, std::uint32_t height) {
    if (width == src.width && height == src.height) return copy_of(src);
    if (src.width > INT_MAX || src.height > INT_MAX || width > INT_MAX || height > INT_MAX || src.width == 0 ||
        src.height == 0)
        return std::unexpected(EncodeFailed{});
    Image out;
    try {
        out = Image(width, height, src.channels);
    } catch (const std::bad_alloc&) {
        return std::unexpected(EncodeFailed{});
    }
    if (!resample_triangle(src.pixels.data(), static_cast<int>(src.width), static_cast<int>(src.height),
                           out.pixels.data(), static_cast<int>(width), static_cast<int>(height),
                           static_cast<int>(src.channels)))
        return std::unexpected(EncodeFailed{});
    return out;
}

std::expected<Image, EncodeFailed> fit_within(const Image& src, std::uint32_t limit) {
    const std::uint32_t longer = std::max(src.width, src.height);
    if (longer <= limit) return copy_of(src);
    const double ratio = static_cast<double>(limit) / static_cast<double>(longer);
    return resize_to(src, clamp_side(src.width * ratio), clamp_side(src.height * ratio));
}

std::expected<Image, EncodeFailed> scale_by(const Image& src, double factor) {
    return resize_to(src, clamp_side(src.width * factor), clamp_side(src.height * factor));
}

namespace detail {

// Each pixel goes over as one 4-byte store whose last byte the next pixel overwrites; only
// the last pixel is written byte by byte, so nothing past the run is touched.
void drop_alpha_plain(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* rgb) {
    if (pixels == 0) return;
    for (std::size_t i = 0; i + 1 < pixels; ++i) std::memcpy(rgb + 3 * i, rgba + 4 * i, 4);
    std::memcpy(rgb + 3 * (pixels - 1), rgba + 4 * (pixels - 1), 3);
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step with one byte shuffle: 16 bytes in, 12 kept, 16 stored, the last 4 of
// which the next step overwrites. The steps stop while 6 pixels remain, so no store passes
// the end of the run; the plain loop does the rest.
__attribute__((target("ssse3"))) void drop_alpha_ssse3(const std::uint8_t* rgba, std::size_t pixels,
                                                       std::uint8_t* rgb) {
    const __m128i keep = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t i = 0;
    for (; i + 6 <= pixels; i += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 3 * i), _mm_shuffle_epi8(in, keep));
    }
    drop_alpha_plain(rgba + 4 * i, pixels - i, rgb + 3 * i);
}

#endif

DropAlpha pick_drop_alpha(bool has_ssse3) {
#if defined(__x86_64__) || defined(__i386__)
    if (has_ssse3) return drop_alpha_ssse3;
#endif
    (void)has_ssse3;
    return drop_alpha_plain;
}

bool cpu_has_ssse3() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
}

}  // namespace detail

void drop_alpha_into(const std::uint8_t* rgba, std::size_t pixels, std::uint8_t* rgb) {
    static const detail::DropAlpha drop = detail::pick_drop_alpha(detail::cpu_has_ssse3());
    drop(rgba, pixels, rgb);
}

Image drop_alpha(const Image& rgba) {
    Image out(rgba.width, rgba.height, 3);
    drop_alpha_into(rgba.pixels.data(), std::size_t{rgba.width} * rgba.height, out.pixels.data());
    return out;
}

namespace {

// libjpeg reports failures through error_exit, which must not return: it jumps back to the
// setjmp of encode_into. Only plain C objects live in that frame.
struct ErrorJump {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

struct Destination {
    jpeg_destination_mgr mgr;
    Bytes* out;
    std::size_t max_bytes;
};

[[noreturn]] void jump_out(j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); }
void quiet(j_common_ptr) {}

void start_destination(j_compress_ptr c) {
    auto* d = reinterpret_cast<Destination*>(c->dest);
    d->mgr.next_output_byte = d->out->data();
    d->mgr.free_in_buffer = d->out->capacity();
}

bool move_to_bigger(Destination* d) {
    const std::size_t used = d->out->capacity();
    const std::size_t want = used < d->max_bytes / 2 ? used * 2 : d->max_bytes;
    if (want <= used) return false;
    try {
        Bytes bigger(want);
        std::memcpy(bigger.data(), d->out->data(), used);
        *d->out = std::move(bigger);  // the old buffer is wiped as it goes
    } catch (...) {
        return false;
    }
    d->mgr.next_output_byte = d->out->data() + used;
    d->mgr.free_in_buffer = d->out->capacity() - used;
    return true;
}

// The buffer is full: move into one twice as large.
boolean grow_destination(j_compress_ptr c) {
    if (!move_to_bigger(reinterpret_cast<Destination*>(c->dest))) jump_out(reinterpret_cast<j_common_ptr>(c));
    return TRUE;
}

void end_destination(j_compress_ptr c) {
    auto* d = reinterpret_cast<Destination*>(c->dest);
    d->out->resize(d->out->capacity() - d->mgr.free_in_buffer);
}

bool encode_into(const Image& rgb, int quality, std::size_t max_bytes, Bytes& out) {
    jpeg_compress_struct c;
    ErrorJump err;
    Destination dest;
    std::memset(&c, 0, sizeof c);
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jump_out;
    err.mgr.output_message = quiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    dest.mgr.init_destination = start_destination;
    dest.mgr.empty_output_buffer = grow_destination;
    dest.mgr.term_destination = end_destination;
    dest.out = &out;
    dest.max_bytes = max_bytes;
    c.dest = &dest.mgr;
    c.image_width = rgb.width;
    c.image_height = rgb.height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.row(c.next_scanline));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

}  // namespace

std::expected<Bytes, EncodeFailed> encode_jpeg(const Image& rgb, int quality, std::size_t max_bytes) {
    if (rgb.channels != 3 || rgb.width == 0 || rgb.height == 0 || rgb.width > JPEG_MAX_DIMENSION ||
        rgb.height > JPEG_MAX_DIMENSION || max_bytes == 0)
        return std::unexpected(EncodeFailed{});
    Bytes out;
    try {
        out = Bytes(std::min(max_bytes, std::size_t{rgb.width} * rgb.height / 4 + 16384));
    } catch (...) {
        return std::unexpected(EncodeFailed{});
    }
    if (!encode_into(rgb, quality, max_bytes, out)) {
        release(out);
        return std::unexpected(EncodeFailed{});
    }
    return out;
}

std::string jpeg_data_url(const Bytes& jpeg) {
    static constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
    const std::size_t n = jpeg.size();
    std::string text;
    text.reserve(kPrefix.size() + 4 * ((n + 2) / 3));
    text.append(kPrefix);
    // 768 input bytes make 1,024 characters; only the last piece carries padding.
    char piece[1024 + 1];
    for (std::size_t at = 0; at < n; at += 768) {
        const std::size_t len = std::min<std::size_t>(768, n - at);
        sodium_bin2base64(piece, sizeof piece, jpeg.data() + at, len, sodium_base64_VARIANT_ORIGINAL);
        text.append(piece, 4 * ((len + 2) / 3));
    }
    sodium_memzero(piece, sizeof piece);
    return text;
}

}  // namespace qv::capture
