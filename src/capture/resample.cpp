// The resampler's implementation, with its working memory wiped before it is freed (it holds
// rows of pixels).
#include <cstddef>
#include <cstdint>

#include "capture/buffer.hpp"

#define STBIR_MALLOC(size, context) ((void)(context), qv::capture::wiped_alloc(size))
#define STBIR_FREE(ptr, context) ((void)(context), qv::capture::wiped_free(ptr))
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#endif
// Under the address sanitizer the resampler would switch to one allocation per buffer, a mode
// whose failure path reads and leaks a half-built state when memory runs out. The sanitizer
// build keeps the one-block mode that ships, so it checks what runs.
#pragma push_macro("__SANITIZE_ADDRESS__")
#undef __SANITIZE_ADDRESS__
#include <stb_image_resize2.h>
#pragma pop_macro("__SANITIZE_ADDRESS__")
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace qv::capture {

bool resample_triangle(const std::uint8_t* in, int in_w, int in_h, std::uint8_t* out, int out_w, int out_h,
                       int channels) {
    // No channel is treated as alpha: every one is filtered on its own, as the screens' alpha
    // bytes are dropped afterwards anyway.
    const stbir_pixel_layout layout = channels == 4 ? STBIR_4CHANNEL : channels == 3 ? STBIR_RGB : STBIR_1CHANNEL;
    if (channels != 4 && channels != 3 && channels != 1) return false;
    STBIR_RESIZE r;
    stbir_resize_init(&r, in, in_w, in_h, 0, out, out_w, out_h, 0, layout, STBIR_TYPE_UINT8);
    stbir_set_edgemodes(&r, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP);
    stbir_set_filters(&r, STBIR_FILTER_TRIANGLE, STBIR_FILTER_TRIANGLE);
    return stbir_resize_extended(&r) != 0;
}

}  // namespace qv::capture
