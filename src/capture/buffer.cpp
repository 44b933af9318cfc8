#include "capture/buffer.hpp"


namespace qv::capture {
void release(Bytes& b) {
    if (b.capacity() == 0) return;
    b = Bytes();  // the old buffer wipes its whole capacity as it goes
}

Image::Image(std::uint32_t w, std::uint32_t h, std::uint32_t c)
    : width(w), height(h), channels(c), pixels(std::size_t{w} * h * c) {
    pixels.resize(pixels.capacity());  // SecretBuffer starts zero filled
}

Image& Image::operator=(Image&& o) noexcept {
    if (this != &o) {
        reset();
        width = o.width;
        height = o.height;
        channels = o.channels;
        pixels = std::move(o.pixels);
    }
    return *this;
}

Image::~Image() { reset(); }

void Image::reset() {
    release(pixels);
    width = height = channels = 0;
}

}  // namespace qv::capture
