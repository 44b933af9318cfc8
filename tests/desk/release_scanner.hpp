#pragma once
// A global allocator that, while the calling thread watches, looks through every block that
// thread frees for given secret texts; a block that still holds one counts as a leak. Include
// it in one source file of a test program only.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace release_scanner {

inline thread_local bool watching = false;
inline std::vector<std::string_view> secrets;  // set before watching, not while
inline std::atomic<long> scanned{0};
inline std::atomic<long> leaks{0};

inline constexpr std::size_t kHeader = alignof(std::max_align_t);

inline void* alloc(std::size_t n) {
    auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, &n, sizeof n);
    return p + kHeader;
}

inline void release(void* q) {
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    if (watching) {
        std::size_t n;
        std::memcpy(&n, p, sizeof n);
        const std::string_view block(static_cast<const char*>(q), n);
        scanned.fetch_add(1);
        for (auto s : secrets)
            if (block.find(s) != std::string_view::npos) {
                leaks.fetch_add(1);
                break;
            }
    }
    std::free(p);
}

// Watches the calling thread for as long as it lives.
struct Watch {
    Watch() {
        scanned = 0;
        leaks = 0;
        watching = true;
    }
    ~Watch() { watching = false; }
};

}  // namespace release_scanner

void* operator new(std::size_t n) { return release_scanner::alloc(n); }
void* operator new[](std::size_t n) { return release_scanner::alloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return release_scanner::alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return release_scanner::alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { release_scanner::release(p); }
void operator delete[](void* p) noexcept { release_scanner::release(p); }
void operator delete(void* p, std::size_t) noexcept { release_scanner::release(p); }
void operator delete[](void* p, std::size_t) noexcept { release_scanner::release(p); }
