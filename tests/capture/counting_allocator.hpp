#pragma once
// A counting allocator in place of the global one: while g_watch is set, each large block is
// checked as it is freed, and one that still holds a non-zero byte counts as dirty. Blocks
// mapped on their own are checked the same way as they are unmapped. Include it in one source
// file of a test program only.
//
// g_fail_at = n (while watched) makes the n-th allocation or mapping fail as memory running
// out would; g_allocs counts them.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>

namespace {

std::atomic<bool> g_watch{false};
std::atomic<long> g_checked{0};
std::atomic<long> g_dirty{0};
std::atomic<long> g_allocs{0};
std::atomic<long> g_fail_at{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);
constexpr std::size_t kLarge = 512;  // smaller blocks are error texts and the like

bool all_zero(const void* q, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(q);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

bool fails_now() {
    if (!g_watch.load()) return false;
    const long n = g_allocs.fetch_add(1) + 1;
    return n == g_fail_at.load();
}

void* counted_alloc(std::size_t n) {
    if (fails_now()) throw std::bad_alloc();
    auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, &n, sizeof n);
    return p + kHeader;
}

void counted_free(void* q) {
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    std::size_t n;
    std::memcpy(&n, p, sizeof n);
    if (g_watch.load() && n >= kLarge) {
        g_checked.fetch_add(1);
        if (!all_zero(q, n)) g_dirty.fetch_add(1);
    }
    std::free(p);
}

}  // namespace

// Not under the thread sanitizer: its start-up maps memory before it can run code it has
// instrumented.
#if !defined(__SANITIZE_THREAD__)
extern "C" void* mmap(void* addr, std::size_t len, int prot, int flags, int fd, off_t off) noexcept {
    if (fails_now()) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return reinterpret_cast<void*>(::syscall(SYS_mmap, addr, len, prot, flags, fd, off));
}
#endif

// The program's own unmapping goes through here (the C library's internal calls do not).
extern "C" int munmap(void* addr, std::size_t len) noexcept {
    if (g_watch.load() && addr && len > 0) {
        g_checked.fetch_add(1);
        if (!all_zero(addr, len)) g_dirty.fetch_add(1);
    }
    return static_cast<int>(::syscall(SYS_munmap, addr, len));
}

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
