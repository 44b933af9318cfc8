#include "capture/buffer.hpp"

#include <new>

#include <sodium.h>

namespace qv::capture {
void release(Bytes& b) {
    if (b.capacity() == 0) return;
    b = Bytes();  // the old buffer wipes its whole capacity as it goes
}

void* wiped_alloc(std::size_t size) {
    if (size > SIZE_MAX - sizeof(std::max_align_t)) return nullptr;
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
