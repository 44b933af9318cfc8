// The capture pipeline of two 1920x1080 screens (fit, canvas, JPEG q70, thumbnail q60, seal)
// beside a bare libjpeg-turbo encode of the same canvas, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include <malloc.h>
#include <vector>

#include <malloc.h>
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

// The two screens joined, as the pipeline joins them.
Image desktop_canvas(const Image& first, const Image& second) {
    Image canvas(3840, 1080, 3);
    for (std::uint32_t y = 0; y < 1080; ++y) {
        drop_alpha_into(first.row(y), 1920, canvas.row(y));
        drop_alpha_into(second.row(y), 1920, canvas.row(y) + 1920 * 3);
    }
    return canvas;
}

void BM_BareEncodeCanvas(benchmark::State& state) {
    const Image canvas = desktop_canvas(desktop(1920, 1080, 1), desktop(1920, 1080, 2));
    for (auto _ : state) {
        auto jpeg = encode_jpeg(canvas, kImageQuality);
        benchmark::DoNotOptimize(jpeg);
    }
}
BENCHMARK(BM_BareEncodeCanvas)->Unit(benchmark::kMillisecond)->UseRealTime();

// The resampler's share: the 3840x1080 canvas to its 400x113 thumbnail. The canvas is written
// first: pages never written would all read as the one shared zero page.
void BM_ThumbnailResample(benchmark::State& state) {
    const Image canvas = desktop_canvas(desktop(1920, 1080, 1), desktop(1920, 1080, 2));
    for (auto _ : state) {
        auto t = scale_by(canvas, 400.0 / 3840.0);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_ThumbnailResample)->Unit(benchmark::kMillisecond)->UseRealTime();

Image copy(const Image& src) {
    Image out(src.width, src.height, src.channels);
    std::memcpy(out.pixels.data(), src.pixels.data(), src.pixels.size());
    return out;
}

double millis_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The three side by side in each round, so that a machine shared with other work slows all
// of them alike: each ratio is taken within one round, then the rounds' median and least.
void BM_SideBySide(benchmark::State& state) {
    const auto pk = key();
    const Image first = desktop(1920, 1080, 1);
    const Image second = desktop(1920, 1080, 2);
    const Image canvas = desktop_canvas(first, second);
    std::vector<double> bare, pipeline, previews, after_idle, resample, ratio, with_previews_ratio, added, idle_ratio;
    auto time_bare = [&] {
        const auto start = std::chrono::steady_clock::now();
        auto jpeg = encode_jpeg(canvas, kImageQuality);
        bare.push_back(millis_since(start));
        if (!jpeg) state.SkipWithError("bare encode failed");
    };
    auto time_pipeline = [&](std::vector<double>& into) {
        std::vector<Image> raws;
        raws.push_back(copy(first));
        raws.push_back(copy(second));
        const auto start = std::chrono::steady_clock::now();
        auto shot = seal_screens(std::move(raws), pk);
        into.push_back(millis_since(start));
        if (!shot) state.SkipWithError("pipeline failed");
    };
    auto time_previews = [&] {
        std::vector<Image> raws;
        raws.push_back(copy(first));
        raws.push_back(copy(second));
        const auto start = std::chrono::steady_clock::now();
        auto shot = encode_screenshot(std::move(raws), 0, pk);
        previews.push_back(millis_since(start));
        if (!shot) state.SkipWithError("pipeline with previews failed");
    };
    bool bare_first = true;
    for (auto _ : state) {
        // The bare encode goes first in one round and last in the next, so that neither
        // side always finds the encoder's memory and tables warm from the other.
        if (bare_first) time_bare();
        time_pipeline(pipeline);
        time_previews();
        if (!bare_first) time_bare();
        bare_first = !bare_first;
        // As the agent meets it, minutes after the last screenshot: the heap has gone back
        // to the system, so nothing is warm from the rounds before.
        ::malloc_trim(0);
        time_pipeline(after_idle);

        const auto start = std::chrono::steady_clock::now();
        auto thumb = scale_by(canvas, 400.0 / 3840.0);
        resample.push_back(millis_since(start));
        benchmark::DoNotOptimize(thumb);

        ratio.push_back(pipeline.back() / bare.back());
        with_previews_ratio.push_back(previews.back() / bare.back());
        added.push_back((previews.back() - pipeline.back()) / bare.back());
        idle_ratio.push_back(after_idle.back() / bare.back());
    }
    state.counters["bare_ms"] = median(bare);
    state.counters["pipeline_ms"] = median(pipeline);
    state.counters["with_previews_ms"] = median(previews);
    state.counters["resample_ms"] = median(resample);
    state.counters["ratio_median"] = median(ratio);
    state.counters["ratio_min"] = *std::ranges::min_element(ratio);
    // Means as well: a round slowed by the system (fresh memory, a busy neighbour) counts here.
    state.counters["ratio_of_means"] = mean(pipeline) / mean(bare);
    state.counters["previews_ratio_of_means"] = mean(previews) / mean(bare);
    state.counters["previews_ratio_median"] = median(with_previews_ratio);
    state.counters["previews_ratio_min"] = *std::ranges::min_element(with_previews_ratio);
    state.counters["previews_add_median"] = median(added);
    state.counters["after_idle_ms"] = median(after_idle);
    state.counters["after_idle_ratio_median"] = median(idle_ratio);
    state.counters["after_idle_ratio_of_means"] = mean(after_idle) / mean(bare);
}
BENCHMARK(BM_SideBySide)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
