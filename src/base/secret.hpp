#pragma once
// Memory for secrets: fixed capacity (never reallocated, so no copy is left behind) and wiped
// over the whole capacity when released.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qv {

class SecretBuffer {
public:
    SecretBuffer() = default;
    explicit SecretBuffer(std::size_t capacity);
    static SecretBuffer copy_of(std::string_view bytes);
    static SecretBuffer copy_of(std::span<const std::uint8_t> bytes);

    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer();

    // Appends as much as fits; false when it did not all fit (nothing is appended then).
    bool append(std::string_view bytes);
    bool append(std::span<const std::uint8_t> bytes);
    // Sets the used size after writing into data() directly; at most capacity().
    void resize(std::size_t n);
    void wipe();

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const;
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

private:
    void release();
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// Wipes a std::string's whole capacity (for texts that had to live in one briefly).
void wipe_string(std::string& s);
void wipe_memory(void* data, std::size_t size);

// An allocator that wipes what it hands back, for containers that grow while holding a secret.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe_memory(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    friend bool operator==(const WipingAllocator&, const WipingAllocator&) noexcept { return true; }
};

// Text whose every buffer is wiped when it grows or goes.
using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace qv
