// Every block the job frees must be all zeros: a counting allocator in place of the global
// one checks each large block as it is freed while the job runs, on success and on the error
// paths (the encoder's growing output buffer, the previews, the reductions).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "capture/capture.hpp"
#include "capture/jpeg_util.hpp"

namespace {

std::atomic<bool> g_watch{false};
std::atomic<long> g_checked{0};
std::atomic<long> g_dirty{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);
constexpr std::size_t kLarge = 512;  // smaller blocks are error texts and the like

void* counted_alloc(std::size_t n) {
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
        const auto* b = static_cast<const unsigned char*>(q);
        for (std::size_t i = 0; i < n; ++i) {
            if (b[i] != 0) {
                g_dirty.fetch_add(1);
                break;
            }
        }
    }
    std::free(p);
}

}  // namespace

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

namespace qv::capture {
namespace {

std::vector<Image> noisy_screens() {
    std::vector<Image> out;
    std::mt19937 rng(3);
    for (auto [w, h] : {std::pair{2560u, 1440u}, std::pair{1280u, 1024u}}) {
        Image img(w, h, 4);
        for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels.data()[i] = static_cast<std::uint8_t>(rng() | 1);
        out.push_back(std::move(img));
    }
    return out;
}

struct Case {
    const char* name;
    CaptureSettings settings;
    bool short_key;
    std::optional<CaptureError::Kind> error;
    bool previews;
};

TEST(CaptureWipe, EveryFreedBlockIsZeroOnEveryPath) {
    const test::TestKeys keys;
    std::array<std::uint8_t, 31> short_key{};
    CaptureSettings reduce;
    reduce.image_limit = 400'000;
    CaptureSettings too_large;
    too_large.image_limit = 300;
    CaptureSettings encoder_full;
    encoder_full.max_jpeg_bytes = 300'000;  // the output buffer grows, then the encoder fails
    CaptureSettings previews_fail;
    previews_fail.max_preview_jpeg_bytes = 20'000;
    const std::vector<Case> cases = {
        {"success with reductions", reduce, false, std::nullopt, true},
        {"too large", too_large, false, CaptureError::Kind::TooLarge, true},
        {"encoder fails", encoder_full, false, CaptureError::Kind::Encoding, true},
        {"previews fail", previews_fail, false, std::nullopt, false},
        {"sealing fails", CaptureSettings{}, true, CaptureError::Kind::Crypto, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raws = noisy_screens();
        std::optional<std::expected<CapturedScreenshot, CaptureError>> result;
        g_checked = 0;
        g_dirty = 0;
        g_watch = true;
        if (c.short_key)
            result.emplace(encode_screenshot(std::move(raws), 0, short_key, c.settings));
        else
            result.emplace(encode_screenshot(std::move(raws), 0, keys.pk, c.settings));
        g_watch = false;
        ASSERT_EQ(result->has_value(), !c.error);
        if (c.error) {
            EXPECT_EQ(result->error().kind(), *c.error);
        } else {
            EXPECT_EQ((*result)->screens.has_value(), c.previews);
        }
        EXPECT_GT(g_checked.load(), 5) << "the job freed its buffers while watched";
        EXPECT_EQ(g_dirty.load(), 0) << "a freed block still held pixels or JPEG bytes";
    }
}

}  // namespace
}  // namespace qv::capture
