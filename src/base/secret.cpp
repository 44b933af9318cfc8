#include "base/secret.hpp"

#include <cstring>
#include <utility>

#include <sys/mman.h>

#include <sodium.h>

namespace qv {

namespace {

// Screen pixels come in blocks of several megabytes that live for a few milliseconds; faulting
// them in page by page cost more than the work done on them. Large pages cut that to a handful
// of faults (and as few to unmap) where the system offers them; elsewhere the advice is ignored.
constexpr std::size_t kLargeBlock = std::size_t{4} << 20;

std::unique_ptr<std::uint8_t[]> zeroed_block(std::size_t capacity) {
    if (capacity == 0) return nullptr;
    if (capacity < kLargeBlock) return std::make_unique<std::uint8_t[]>(capacity);
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[capacity]);
    const std::size_t page = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(block.get()) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block.get()) + capacity) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::memset(block.get(), 0, capacity);
    return block;
}

}  // namespace

SecretBuffer::SecretBuffer(std::size_t capacity) : data_(zeroed_block(capacity)), capacity_(capacity) {}

SecretBuffer SecretBuffer::copy_of(std::string_view bytes) {
    SecretBuffer b(bytes.size());
    b.append(bytes);
    return b;
}

SecretBuffer SecretBuffer::copy_of(std::span<const std::uint8_t> bytes) {
    SecretBuffer b(bytes.size());
    b.append(bytes);
    return b;
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::move(other.data_)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::move(other.data_);
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBuffer::~SecretBuffer() { release(); }

void SecretBuffer::release() {
    wipe();
    data_.reset();
    capacity_ = 0;
}

void SecretBuffer::wipe() {
    if (data_) sodium_memzero(data_.get(), capacity_);
    size_ = 0;
}

bool SecretBuffer::append(std::string_view bytes) {
    return append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool SecretBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > capacity_ - size_) return false;
    if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
}

void SecretBuffer::resize(std::size_t n) { size_ = n < capacity_ ? n : capacity_; }

std::string_view SecretBuffer::view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

void wipe_memory(void* data, std::size_t size) {
    if (data && size > 0) sodium_memzero(data, size);
}

void wipe_string(std::string& s) {
    if (s.capacity() > 0) sodium_memzero(s.data(), s.capacity());
    s.clear();
}

}  // namespace qv
