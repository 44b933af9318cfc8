// The capture pipeline of two 1920x1080 screens (fit, canvas, JPEG q70, thumbnail q60, seal)
// beside a bare libjpeg-turbo encode of the same canvas, in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include <sodium.h>

#include "capture/capture.hpp"
#include "capture/image.hpp"

namespace {

using namespace qv::capture;

// Desktop-like content: flat areas with text-like strokes, so the JPEG is as large as a real one.
Image desktop(std::uint32_t w, std::uint32_t h, unsigned seed) {
    Image img(w, h, 4);
    std::mt19937 rng(seed);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = img.row(y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool stroke = ((x / 7 + y / 13) % 9 == 0) && (rng() % 3 != 0);
            const auto v = static_cast<std::uint8_t>(stroke ? 30u : 230u - (y * 40 / h));
            row[4 * x] = v, row[4 * x + 1] = v, row[4 * x + 2] = static_cast<std::uint8_t>(v + (x * 20 / w));
            row[4 * x + 3] = 255;
        }
    }
    return img;
}

std::array<std::uint8_t, 32> key() {
    std::array<std::uint8_t, 32> pk{}, sk{};
    if (sodium_init() < 0) std::abort();
    crypto_box_keypair(pk.data(), sk.data());
    return pk;
}

std::vector<Image> two_screens() {
    std::vector<Image> s;
    s.push_back(desktop(1920, 1080, 1));
    s.push_back(desktop(1920, 1080, 2));
    return s;
}

// Without the previews, as the issue measures it.
void BM_PipelineTwoScreens(benchmark::State& state) {
    const auto pk = key();
    for (auto _ : state) {
        state.PauseTiming();
        auto raws = two_screens();
        state.ResumeTiming();
        auto shot = seal_screens(std::move(raws), pk);
        if (!shot) state.SkipWithError("pipeline failed");
        benchmark::DoNotOptimize(shot);
    }
}
BENCHMARK(BM_PipelineTwoScreens)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipelineWithPreviews(benchmark::State& state) {
    const auto pk = key();
    for (auto _ : state) {
        state.PauseTiming();
        auto raws = two_screens();
        state.ResumeTiming();
        auto shot = encode_screenshot(std::move(raws), 0, pk);
        benchmark::DoNotOptimize(shot);
    }
}
BENCHMARK(BM_PipelineWithPreviews)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareEncodeCanvas(benchmark::State& state) {
    Image canvas(3840, 1080, 3);
    auto a = drop_alpha(desktop(1920, 1080, 1));
    auto b = drop_alpha(desktop(1920, 1080, 2));
    for (std::uint32_t y = 0; y < 1080; ++y) {
        std::memcpy(canvas.row(y), a.row(y), 1920 * 3);
        std::memcpy(canvas.row(y) + 1920 * 3, b.row(y), 1920 * 3);
    }
    for (auto _ : state) {
        auto jpeg = encode_jpeg(canvas, kImageQuality);
        benchmark::DoNotOptimize(jpeg);
    }
}
BENCHMARK(BM_BareEncodeCanvas)->Unit(benchmark::kMillisecond)->UseRealTime();

// The resampler's share: the 3840x1080 canvas to its 400x113 thumbnail.
void BM_ThumbnailResample(benchmark::State& state) {
    Image canvas(3840, 1080, 3);
    for (auto _ : state) {
        auto t = scale_by(canvas, 400.0 / 3840.0);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_ThumbnailResample)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
