// Capture under a headless sway with two outputs of different sizes beside each other.
#include <gtest/gtest.h>

#include "capture/capture.hpp"
#include "capture/jpeg_util.hpp"

namespace qv::capture {
namespace {

TEST(WaylandCapture, TwoOutputsThroughScreenCopy) {
    auto source = session_screen_source();
    auto raws = source->capture_all();
    ASSERT_TRUE(raws) << raws.error();
    ASSERT_EQ(raws->size(), 2u);
    EXPECT_EQ((*raws)[0].width, 1280u);
    EXPECT_EQ((*raws)[0].height, 720u);
    EXPECT_EQ((*raws)[1].width, 800u);
    EXPECT_EQ((*raws)[1].height, 600u);

    const test::TestKeys keys;
    auto shot = encode_screenshot(std::move(*raws), 0, keys.pk);
    ASSERT_TRUE(shot) << describe_capture_error(shot.error());
    auto canvas = test::decode_jpeg(*keys.open(shot->image));
    EXPECT_EQ(canvas.width, 2080u);
    EXPECT_EQ(canvas.height, 720u);
    EXPECT_TRUE(test::near(canvas.at(600, 300), {255, 0, 0})) << canvas.at(600, 300)[0];
    EXPECT_TRUE(test::near(canvas.at(1700, 300), {0, 0, 255}));
    EXPECT_TRUE(test::near(canvas.at(1700, 700), {0, 0, 0}));
}

}  // namespace
}  // namespace qv::capture
