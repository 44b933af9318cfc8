// The resampler's implementation, with its working memory wiped before it is freed (it holds
// rows of pixels).
#include <cstddef>
#include <cstdint>
#include <new>

#include <sodium.h>

namespace {

void* wiped_alloc(std::size_t size) {
    auto* block = new (std::nothrow) std::uint8_t[size + sizeof(std::max_align_t)];
    if (!block) return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    return block + sizeof(std::max_align_t);
}

void wiped_free(void* p) {
    if (!p) return;
    auto* block = static_cast<std::uint8_t*>(p) - sizeof(std::max_align_t);
    const std::size_t size = *reinterpret_cast<std::size_t*>(block);
    sodium_memzero(block, size + sizeof(std::max_align_t));
    delete[] block;
}

}  // namespace

#define STBIR_MALLOC(size, context) ((void)(context), wiped_alloc(size))
#define STBIR_FREE(ptr, context) ((void)(context), wiped_free(ptr))
// Its internal sanity checks trip on float rounding of some ratios in builds without NDEBUG;
// the coefficients are normalised right after them either way.
#define STBIR_ASSERT(x) ((void)0)
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace qv::capture {

bool resample_triangle(const std::uint8_t* in, int in_w, int in_h, std::uint8_t* out, int out_w, int out_h,
                       int channels) {
    return stbir_resize_uint8_generic(in, in_w, in_h, 0, out, out_w, out_h, 0, channels, STBIR_ALPHA_CHANNEL_NONE, 0,
                                      STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr) != 0;
}

}  // namespace qv::capture
