#include "capture/buffer.hpp"

#include <cstdint>
#include <new>
#include <utility>

#include <sys/mman.h>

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

namespace {

// From this size on a block gets a mapping of its own; below it the heap serves better.
constexpr std::size_t kMappedBlock = std::size_t{4} << 20;
constexpr std::size_t kLargePage = std::size_t{2} << 20;

}  // namespace

PixelBuffer::PixelBuffer(std::size_t size) {
    if (size == 0) return;
    if (size < kMappedBlock) {
        data_ = new std::uint8_t[size]();
        size_ = size;
        return;
    }
    if (size > SIZE_MAX - 2 * kLargePage) throw std::bad_alloc();
    // One large page more than needed, so that the block can start on a large-page boundary
    // and every page it spans can be a large one.
    const std::size_t spans = (size + kLargePage - 1) / kLargePage * kLargePage;
    const std::size_t mapping_size = spans + kLargePage;
    void* mapping = ::mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    const auto start = (reinterpret_cast<std::uintptr_t>(mapping) + kLargePage - 1) & ~(kLargePage - 1);
    ::madvise(reinterpret_cast<void*>(start), spans, MADV_HUGEPAGE);  // only advice: ignored where unsupported
    data_ = reinterpret_cast<std::uint8_t*>(start);
    size_ = size;
    mapping_ = mapping;
    mapping_size_ = mapping_size;
}

PixelBuffer::PixelBuffer(PixelBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      mapping_(std::exchange(o.mapping_, nullptr)),
      mapping_size_(std::exchange(o.mapping_size_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& o) noexcept {
    if (this != &o) {
        reset();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        mapping_ = std::exchange(o.mapping_, nullptr);
        mapping_size_ = std::exchange(o.mapping_size_, 0);
    }
    return *this;
}

void PixelBuffer::reset() noexcept {
    if (!data_) return;
    sodium_memzero(data_, size_);
    if (mapping_)
        ::munmap(mapping_, mapping_size_);
    else
        delete[] data_;
    data_ = nullptr;
    size_ = 0;
    mapping_ = nullptr;
    mapping_size_ = 0;
}

Image::Image(std::uint32_t w, std::uint32_t h, std::uint32_t c)
    : width(w), height(h), channels(c), pixels(std::size_t{w} * h * c) {}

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
    pixels.reset();
    width = height = channels = 0;
}

}  // namespace qv::capture
