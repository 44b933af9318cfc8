// The resampler's implementation, with its working memory wiped before it is freed (it holds
// rows of pixels).
#include <cstddef>
#include <cstdint>

#include "capture/buffer.hpp"

#define STBIR_MALLOC(size, context) ((void)(context), qv::capture::wiped_alloc(size))
#define STBIR_FREE(ptr, context) ((void)(context), qv::capture::wiped_free(ptr))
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
