// X11 capture through XCB: the RandR monitors of the root window (the whole root when the
// server lists none), read through a MIT-SHM segment when the server offers it, else with
// GetImage. Every buffer that held pixels is wiped before it is freed.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sodium.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "capture/source.hpp"

namespace qv::capture {
namespace {

struct Rect {
    std::int32_t x = 0, y = 0;
    std::uint32_t w = 0, h = 0;
};

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Channels {
    int red = 16, green = 8, blue = 0;  // shifts of each 8-bit channel in a 32-bit pixel
};

int shift_of(std::uint32_t mask) { return mask ? std::countr_zero(mask) : 0; }

class X11Source final : public ScreenSource {
public:
    std::expected<std::vector<Image>, std::string> capture_all() override {
        int screen_number = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
        std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> conn(c, xcb_disconnect);
        if (!c || xcb_connection_has_error(c)) return std::unexpected(std::string("cannot connect to the X server"));
        const xcb_setup_t* setup = xcb_get_setup(c);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) return std::unexpected(std::string("the X server has no such screen"));
        xcb_screen_t* screen = it.data;
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
            return std::unexpected(std::string("the X server's pixel byte order is not supported"));
        auto channels = pixel_channels(setup, screen);
        if (!channels) return std::unexpected(channels.error());

        std::vector<Rect> monitors = list_monitors(c, screen);
        const bool shm = shm_available(c);
        std::vector<Image> images;
        for (const Rect& m : monitors) {
            auto img = shm ? read_shm(c, screen, m, *channels) : std::expected<Image, std::string>(std::unexpected(""));
            if (!img) img = read_plain(c, screen, m, *channels);
            if (!img) {
                for (auto& i : images) i.reset();
                return std::unexpected(img.error());
            }
            images.push_back(std::move(*img));
        }
        return images;
    }

private:
    static std::expected<Channels, std::string> pixel_channels(const xcb_setup_t* setup, xcb_screen_t* screen) {
        bool bpp32 = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == screen->root_depth && f.data->bits_per_pixel == 32) bpp32 = true;
        if (!bpp32 || screen->root_depth < 24)
            return std::unexpected(std::string("the X server's pixel format is not supported"));
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != screen->root_visual) continue;
                if (v.data->red_mask == 0 || v.data->green_mask == 0 || v.data->blue_mask == 0)
                    return std::unexpected(std::string("the X server's pixel format is not supported"));
                return Channels{shift_of(v.data->red_mask), shift_of(v.data->green_mask), shift_of(v.data->blue_mask)};
            }
        }
        return Channels{};
    }

    static std::vector<Rect> list_monitors(xcb_connection_t* c, xcb_screen_t* screen) {
        std::vector<Rect> out;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
        if (ext && ext->present) {
            Reply<xcb_randr_get_monitors_reply_t> r(
                xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr));
            if (r) {
                for (auto m = xcb_randr_get_monitors_monitors_iterator(r.get()); m.rem;
                     xcb_randr_monitor_info_next(&m)) {
                    // Clipped to the root: GetImage refuses anything outside it.
                    const std::int32_t x0 = std::max<std::int32_t>(m.data->x, 0);
                    const std::int32_t y0 = std::max<std::int32_t>(m.data->y, 0);
                    const std::int32_t x1 = std::min<std::int32_t>(m.data->x + m.data->width, screen->width_in_pixels);
                    const std::int32_t y1 =
                        std::min<std::int32_t>(m.data->y + m.data->height, screen->height_in_pixels);
                    if (x1 > x0 && y1 > y0)
                        out.push_back(
                            {x0, y0, static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)});
                }
            }
        }
        if (out.empty()) out.push_back({0, 0, screen->width_in_pixels, screen->height_in_pixels});
        // Left to right, then top to bottom: the order the screens stand in.
        std::stable_sort(out.begin(), out.end(),
                         [](const Rect& a, const Rect& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
        return out;
    }

    static bool shm_available(xcb_connection_t* c) {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
        if (!ext || !ext->present) return false;
        Reply<xcb_shm_query_version_reply_t> v(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
        return v != nullptr;
    }

    static Image to_rgba(const std::uint8_t* data, const Rect& m, std::size_t stride, const Channels& ch) {
        Image img(m.w, m.h, 4);
        for (std::uint32_t y = 0; y < m.h; ++y) {
            const std::uint8_t* in = data + y * stride;
            std::uint8_t* out = img.row(y);
            for (std::uint32_t x = 0; x < m.w; ++x) {
                std::uint32_t p;
                std::memcpy(&p, in + 4 * x, 4);
                out[4 * x] = static_cast<std::uint8_t>(p >> ch.red);
                out[4 * x + 1] = static_cast<std::uint8_t>(p >> ch.green);
                out[4 * x + 2] = static_cast<std::uint8_t>(p >> ch.blue);
                out[4 * x + 3] = 255;
            }
        }
        return img;
    }

    static std::expected<Image, std::string> read_shm(xcb_connection_t* c, xcb_screen_t* screen, const Rect& m,
                                                      const Channels& ch) {
        const std::size_t size = std::size_t{m.w} * m.h * 4;
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return std::unexpected(std::string());
        void* mem = shmat(id, nullptr, 0);
        if (mem == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return std::unexpected(std::string());
        }
        const xcb_shm_seg_t seg = xcb_generate_id(c);
        xcb_generic_error_t* err =
            xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 0));
        shmctl(id, IPC_RMID, nullptr);  // goes once both sides have detached
        std::expected<Image, std::string> out = std::unexpected(std::string());
        if (!err) {
            Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
                c,
                xcb_shm_get_image(c, screen->root, static_cast<std::int16_t>(m.x), static_cast<std::int16_t>(m.y),
                                  static_cast<std::uint16_t>(m.w), static_cast<std::uint16_t>(m.h), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
                &err));
            if (r && !err) out = to_rgba(static_cast<const std::uint8_t*>(mem), m, std::size_t{m.w} * 4, ch);
            xcb_shm_detach(c, seg);
            xcb_flush(c);
        }
        std::free(err);
        sodium_memzero(mem, size);
        shmdt(mem);
        return out;
    }

    static std::expected<Image, std::string> read_plain(xcb_connection_t* c, xcb_screen_t* screen, const Rect& m,
                                                        const Channels& ch) {
        xcb_generic_error_t* err = nullptr;
        xcb_get_image_reply_t* raw =
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                              static_cast<std::int16_t>(m.x), static_cast<std::int16_t>(m.y),
                                              static_cast<std::uint16_t>(m.w), static_cast<std::uint16_t>(m.h), ~0u),
                                &err);
        if (!raw) {
            const int code = err ? err->error_code : 0;
            std::free(err);
            if (xcb_connection_has_error(c)) return std::unexpected(std::string("the X server closed the connection"));
            return std::unexpected("the X server refused to read the screen (error " + std::to_string(code) + ")");
        }
        std::uint8_t* data = xcb_get_image_data(raw);
        const std::size_t len = static_cast<std::size_t>(xcb_get_image_data_length(raw));
        std::expected<Image, std::string> out = std::unexpected(std::string("the X server sent a short image"));
        if (len >= std::size_t{m.w} * m.h * 4) out = to_rgba(data, m, len / m.h, ch);
        sodium_memzero(data, len);
        std::free(raw);
        return out;
    }
};

}  // namespace

std::unique_ptr<ScreenSource> x11_screen_source() { return std::make_unique<X11Source>(); }

}  // namespace qv::capture
