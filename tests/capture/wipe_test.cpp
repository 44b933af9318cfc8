// Every block the job frees must be all zeros: the counting allocator checks each large block
// as it is freed while the job runs, on success and on the error paths (the encoder's growing
// output buffer, the previews, the reductions).
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "capture/capture.hpp"
#include "capture/counting_allocator.hpp"
#include "capture/image.hpp"
#include "capture/jpeg_util.hpp"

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

// The encoder's own working memory (colour-converted rows, coefficient blocks) holds the
// picture as well: it comes from the wiped allocator and is zero when it goes back, also
// when the encoding fails.
TEST(CaptureWipe, TheEncodersWorkingMemoryIsWipedToo) {
    Image rgb(256, 256, 3);
    std::mt19937 rng(5);
    for (std::size_t i = 0; i < rgb.pixels.size(); ++i) rgb.pixels.data()[i] = static_cast<std::uint8_t>(rng() | 1);
    for (const std::size_t limit : {std::numeric_limits<std::size_t>::max(), std::size_t{2000}}) {
        SCOPED_TRACE(limit);
        g_checked = 0;
        g_dirty = 0;
        g_watch = true;
        auto jpeg = encode_jpeg(rgb, 70, limit);
        if (jpeg) release(*jpeg);
        g_watch = false;
        EXPECT_EQ(jpeg.has_value(), limit != 2000);
        EXPECT_GE(g_checked.load(), 3) << "the encoder's pools went back through the wiped allocator";
        EXPECT_EQ(g_dirty.load(), 0) << "a freed block still held pixels or JPEG bytes";
    }
}

// Memory running out at each allocation or mapping of the job in turn, on either thread: the
// job gives a result or std::bad_alloc, never hangs, and every block it frees is zero.
TEST(CaptureWipe, RunningOutOfMemoryAnywhereLeavesNothingBehind) {
    const test::TestKeys keys;
    auto screens = [] {
        std::vector<Image> out;
        std::mt19937 rng(9);
        // Large enough for pixel blocks of their own mapping, the canvas included.
        for (auto [w, h] : {std::pair{1500u, 1000u}, std::pair{700u, 500u}}) {
            Image img(w, h, 4);
            for (std::size_t i = 0; i < img.pixels.size(); ++i)
                img.pixels.data()[i] = static_cast<std::uint8_t>(rng() | 1);
            out.push_back(std::move(img));
        }
        return out;
    };
    CaptureSettings reduce;
    reduce.image_limit = 600'000;
    auto run = [&](long fail_at, bool& threw) {
        auto raws = screens();
        g_allocs = 0;
        g_checked = 0;
        g_dirty = 0;
        g_fail_at = fail_at;
        g_watch = true;
        threw = false;
        std::optional<std::expected<CapturedScreenshot, CaptureError>> result;  // freed unwatched
        try {
            result.emplace(encode_screenshot(std::move(raws), 0, keys.pk, reduce));
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        g_watch = false;
        g_fail_at = 0;
        return g_allocs.load();
    };
    bool threw = false;
    const long total = run(0, threw);
    ASSERT_FALSE(threw);
    ASSERT_GT(total, 20);
    for (long n = 1; n <= total; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << total << " fails");
        run(n, threw);
        ASSERT_EQ(g_dirty.load(), 0) << "a freed block still held pixels or JPEG bytes";
        // Allocations 2 to 4 set the previews up (their list, the second thread): memory
        // running out there costs at most the previews, never the screenshot.
        if (n >= 2 && n <= 4) {
            EXPECT_FALSE(threw);
        }
    }
}

}  // namespace
}  // namespace qv::capture
