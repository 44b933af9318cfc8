#include "base/secret.hpp"

#include <cstring>
#include <utility>

#include <sodium.h>

namespace qv {

SecretBuffer::SecretBuffer(std::size_t capacity)
    : data_(capacity ? std::make_unique<std::uint8_t[]>(capacity) : nullptr), capacity_(capacity) {}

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
