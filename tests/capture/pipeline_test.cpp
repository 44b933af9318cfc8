// The job over synthetic screens: sizes, the reduction loop, and each failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

#include "capture/capture.hpp"
#include "capture/image.hpp"
#include "capture/jpeg_util.hpp"

namespace qv::capture {
namespace {

Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Image img(w, h, 4);
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        img.pixels.data()[4 * i] = r;
        img.pixels.data()[4 * i + 1] = g;
        img.pixels.data()[4 * i + 2] = b;
        img.pixels.data()[4 * i + 3] = 255;
    }
    return img;
}

Image noise(std::uint32_t w, std::uint32_t h) {
    Image img(w, h, 4);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels.data()[i] = static_cast<std::uint8_t>(rng());
    return img;
}

// Noise in flat 16x16 squares: cheap for JPEG at full size (one colour per block), dense once
// reduced, when the squares no longer line up with the blocks.
Image block_noise(std::uint32_t w, std::uint32_t h) {
    Image img(w, h, 4);
    std::mt19937 rng(11);
    std::vector<std::uint32_t> colours(std::size_t{(w + 15) / 16} * ((h + 15) / 16));
    for (auto& c : colours) c = static_cast<std::uint32_t>(rng());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t c = colours[std::size_t{y / 16} * ((w + 15) / 16) + x / 16];
            std::uint8_t* p = img.row(y) + 4 * std::size_t{x};
            p[0] = static_cast<std::uint8_t>(c), p[1] = static_cast<std::uint8_t>(c >> 8);
            p[2] = static_cast<std::uint8_t>(c >> 16), p[3] = 255;
        }
    return img;
}

std::vector<Image> screens(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> sizes) {
    std::vector<Image> out;
    for (auto [w, h] : sizes) out.push_back(solid(w, h, 10, 200, 30));
    return out;
}

const test::TestKeys& keys() {
    static const test::TestKeys k;
    return k;
}

test::Decoded open_image(const CapturedScreenshot& shot) { return test::decode_jpeg(*keys().open(shot.image)); }
test::Decoded open_thumbnail(const CapturedScreenshot& shot) { return test::decode_jpeg(*keys().open(shot.thumbnail)); }

TEST(CaptureSizes, FitCanvasThumbnailAndPreviewSizes) {
    struct Case {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> screens;
        std::uint32_t canvas_w, canvas_h, thumb_w, thumb_h, preview_w, preview_h;
    };
    const std::vector<Case> cases = {
        {{{1920, 1080}}, 1920, 1080, 400, 225, 640, 360},
        {{{2560, 1440}}, 1920, 1080, 400, 225, 640, 360},
        {{{1920, 1080}, {1280, 1024}}, 3200, 1080, 400, 135, 640, 360},
        {{{400, 300}}, 400, 300, 400, 300, 400, 300},  // longer side 400: exact copy
        {{{401, 200}}, 401, 200, 400, 200, 401, 200},  // 401: scaled by 400/401
        {{{640, 2000}}, 614, 1920, 128, 400, 205, 640},
    };
    for (const auto& c : cases) {
        std::vector<Image> raws;
        for (auto [w, h] : c.screens) raws.push_back(solid(w, h, 10, 200, 30));
        auto shot = encode_screenshot(std::move(raws), 5, keys().pk);
        ASSERT_TRUE(shot) << describe_capture_error(shot.error());
        auto image = open_image(*shot);
        EXPECT_EQ(image.width, c.canvas_w);
        EXPECT_EQ(image.height, c.canvas_h);
        auto thumb = open_thumbnail(*shot);
        EXPECT_EQ(thumb.width, c.thumb_w);
        EXPECT_EQ(thumb.height, c.thumb_h);
        ASSERT_TRUE(shot->screens);
        EXPECT_EQ(shot->screen_count, c.screens.size());
        auto preview = test::decode_data_url(shot->screens->texts[0]);
        EXPECT_EQ(preview.width, c.preview_w);
        EXPECT_EQ(preview.height, c.preview_h);
        EXPECT_TRUE(test::near(image.at(image.width / 2, 0), {10, 200, 30}));
        if (c.screens.size() > 1) {  // below the shorter screen
            EXPECT_TRUE(test::near(image.at(image.width - 1, image.height - 1), {0, 0, 0}));
        }
    }
}

TEST(CapturePreview, TextHasExactCapacityAndStandardBase64) {
    auto text = preview_data_url(solid(300, 200, 1, 2, 3));
    ASSERT_TRUE(text);
    ASSERT_EQ(text->rfind("data:image/jpeg;base64,", 0), 0u);
    EXPECT_EQ(text->size(), text->capacity());
    EXPECT_EQ((text->size() - 23) % 4, 0u);
    EXPECT_EQ(test::decode_data_url(*text).width, 300u);
}

// Every run length around the four-pixel steps, from every start, with the byte shuffle and
// with the plain loop a processor without it gets: the RGB bytes of each pixel in order, and
// not one byte written past the run. Each run is read from a block that ends where it ends.
TEST(CaptureJoin, DropAlphaKeepsEachPixelAndStopsAtTheRunsEnd) {
    std::mt19937 rng(13);
    std::vector<std::uint8_t> source(4 * 80);
    for (auto& b : source) b = static_cast<std::uint8_t>(rng());
    std::vector<std::pair<const char*, detail::DropAlpha>> ways = {{"plain", detail::pick_drop_alpha(false)},
                                                                   {"chosen", drop_alpha_into}};
    if (detail::cpu_has_ssse3()) ways.emplace_back("byte shuffle", detail::pick_drop_alpha(true));
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_NE(ways[0].second, detail::pick_drop_alpha(true)) << "without the shuffle the plain loop is chosen";
#endif
    for (const auto& [name, drop] : ways)
        for (std::size_t start = 0; start < 4; ++start)
            for (std::size_t n = 0; n + start <= 70; ++n) {
                SCOPED_TRACE(testing::Message() << name << ", start " << start << ", " << n << " pixels");
                const std::vector<std::uint8_t> rgba(source.begin() + 4 * static_cast<long>(start),
                                                     source.begin() + 4 * static_cast<long>(start + n));
                std::vector<std::uint8_t> rgb(3 * n + 32, 0xEE);
                drop(rgba.data(), n, rgb.data() + 1);
                std::vector<std::uint8_t> want(3 * n + 32, 0xEE);
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t c = 0; c < 3; ++c) want[1 + 3 * i + c] = rgba[4 * i + c];
                ASSERT_EQ(rgb, want);
            }
}

TEST(CaptureReduction, NoiseNeedsSeveralReductionsAndEachFactorMultiplies) {
    // Reduced, the squares cost more bytes a pixel than before, so the first factor still
    // leaves the JPEG too large: the loop goes round again, from the reduced image.
    CaptureSettings s;
    s.image_limit = 30'000;
    Image first_canvas = drop_alpha(block_noise(1920, 1080));
    const std::size_t first_length = encode_jpeg(first_canvas, kImageQuality)->size();
    ASSERT_GT(first_length, s.image_limit);
    const std::uint32_t after_one = clamp_side(1920 * 0.9 * std::sqrt(double(s.image_limit) / double(first_length)));

    std::vector<Image> raws;
    raws.push_back(block_noise(1920, 1080));
    auto shot = encode_screenshot(std::move(raws), 0, keys().pk, s);
    ASSERT_TRUE(shot) << describe_capture_error(shot.error());
    auto plain = keys().open(shot->image);
    ASSERT_TRUE(plain);
    EXPECT_LE(plain->size(), s.image_limit);
    auto image = test::decode_jpeg(*plain);
    EXPECT_LT(image.width, after_one) << "more than one reduction";
    EXPECT_NEAR(static_cast<double>(image.width) / image.height, 1920.0 / 1080.0, 0.02);
    EXPECT_EQ(open_thumbnail(*shot).width, 400u) << "the thumbnail comes from the full canvas";
}

// The same JPEG bytes as making each step one after the other: the canvas joined, encoded and
// reduced until it fits, then the thumbnail from the full canvas.
TEST(CaptureOutput, SameBytesAsEachStepInTurn) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> screens;
        std::size_t image_limit;
    };
    const std::vector<Case> cases = {
        {"two screens", {{1280, 720}, {800, 600}}, kImageLimit},
        {"exact-copy thumbnail", {{400, 300}}, kImageLimit},
        {"reductions", {{1920, 1080}}, 30'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Image> raws;
        std::uint32_t width = 0, height = 0;
        for (auto [w, h] : c.screens) {
            raws.push_back(block_noise(w, h));
            width += w;
            height = std::max(height, h);
        }
        Image canvas(width, height, 3);
        std::uint32_t x = 0;
        for (const auto& r : raws) {
            for (std::uint32_t y = 0; y < r.height; ++y) drop_alpha_into(r.row(y), r.width, canvas.row(y) + 3 * x);
            x += r.width;
        }
        Bytes want_image = *encode_jpeg(canvas, kImageQuality);
        Image reduced;
        for (int i = 0; i < kMostReductions && want_image.size() > c.image_limit; ++i) {
            const double f = 0.9 * std::sqrt(double(c.image_limit) / double(want_image.size()));
            reduced = *scale_by(i == 0 ? canvas : reduced, f);
            want_image = *encode_jpeg(reduced, kImageQuality);
        }
        const std::uint32_t longer = std::max(width, height);
        Image thumb = longer > kThumbnailSide ? *scale_by(canvas, double(kThumbnailSide) / longer)
                                              : *resize_to(canvas, width, height);
        Bytes want_thumb = *encode_jpeg(thumb, kThumbnailQuality);

        CaptureSettings s;
        s.image_limit = c.image_limit;
        auto shot = seal_screens(std::move(raws), keys().pk, s);
        ASSERT_TRUE(shot) << describe_capture_error(shot.error());
        const auto image = keys().open(shot->image);
        const auto thumbnail = keys().open(shot->thumbnail);
        ASSERT_TRUE(image && thumbnail);
        EXPECT_TRUE(std::ranges::equal(*image, want_image.bytes()));
        EXPECT_TRUE(std::ranges::equal(*thumbnail, want_thumb.bytes()));
    }
}

TEST(CaptureReduction, StillTooLargeAfterFourReductions) {
    CaptureSettings s;
    s.image_limit = 300;  // below what the JPEG headers alone take
    std::vector<Image> raws;
    raws.push_back(noise(1280, 720));
    auto shot = encode_screenshot(std::move(raws), 0, keys().pk, s);
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), CaptureError::too_large());
    EXPECT_EQ(describe_capture_error(shot.error()), "the screenshot stayed too large after reducing it");
}

TEST(CaptureFailures, EachEndsWithItsError) {
    {
        auto shot = encode_screenshot({}, 0, keys().pk);
        ASSERT_FALSE(shot);
        EXPECT_EQ(describe_capture_error(shot.error()), "no screen is available to capture");
    }
    {
        std::array<std::uint8_t, 31> short_key{};
        auto shot = encode_screenshot(screens({{800, 600}}), 0, short_key);
        ASSERT_FALSE(shot);
        EXPECT_EQ(describe_capture_error(shot.error()), "the organization public key must be 32 bytes");
    }
    {
        CaptureSettings s;
        s.max_jpeg_bytes = 200;  // the encoder cannot hold the image
        auto shot = encode_screenshot(screens({{800, 600}}), 0, keys().pk, s);
        ASSERT_FALSE(shot);
        EXPECT_EQ(describe_capture_error(shot.error()), "the screenshot could not be encoded");
    }
}

TEST(CaptureFailures, PreviewFailureStillSealsTheScreenshot) {
    CaptureSettings s;
    s.max_preview_jpeg_bytes = 100;
    auto shot = encode_screenshot(screens({{800, 600}, {640, 480}}), 0, keys().pk, s);
    ASSERT_TRUE(shot);
    ASSERT_FALSE(shot->screens);
    EXPECT_EQ(describe_capture_error(shot->screens.error()), "the screenshot could not be encoded");
    EXPECT_EQ(open_image(*shot).width, 1440u);
    EXPECT_EQ(shot->screen_count, 2u);
}

// The previews are made in two halves at once: the texts come in capture order, and a failure
// in either half, alone, stops them all while the screenshot is still made.
TEST(CapturePreview, EveryScreenInOrderAndAFailureInEitherHalfStopsThem) {
    struct Case {
        const char* name;
        std::optional<std::size_t> noisy;  // the screen whose preview outgrows the limit
    };
    const std::vector<Case> cases = {{"all made", std::nullopt}, {"first fails", 0}, {"last fails", 2}};
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{800, 600}, {640, 480}, {320, 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Image> raws;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            raws.push_back(c.noisy == i ? noise(sizes[i].first, sizes[i].second)
                                        : solid(sizes[i].first, sizes[i].second, 90, 20, 200));
        CaptureSettings s;
        s.max_preview_jpeg_bytes = 20'000;
        auto shot = encode_screenshot(std::move(raws), 0, keys().pk, s);
        ASSERT_TRUE(shot) << describe_capture_error(shot.error());
        EXPECT_EQ(open_image(*shot).width, 1760u);
        if (c.noisy) {
            ASSERT_FALSE(shot->screens);
            EXPECT_EQ(shot->screens.error(), CaptureError::encoding());
            continue;
        }
        ASSERT_TRUE(shot->screens);
        ASSERT_EQ(shot->screens->texts.size(), sizes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const auto preview = test::decode_data_url(shot->screens->texts[i]);
            EXPECT_EQ(preview.width, std::min(sizes[i].first, kPreviewSide));
            EXPECT_TRUE(test::near(preview.at(preview.width / 2, preview.height / 2), {90, 20, 200}));
        }
    }
}

}  // namespace
}  // namespace qv::capture
