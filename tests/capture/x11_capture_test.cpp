// Capture on a real X server: one 3200x1080 root split by RandR into a 1920x1080 monitor and
// a 1280x1024 monitor beside it, each painted its own colour.
#include <gtest/gtest.h>

#include "capture/capture.hpp"
#include "capture/jpeg_util.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace qv::capture {
namespace {

using test::near;

constexpr std::array<int, 3> kLeft{200, 40, 40};
constexpr std::array<int, 3> kRight{30, 90, 220};

unsigned long pixel(const std::array<int, 3>& c) {
    return (static_cast<unsigned long>(c[0]) << 16) | (static_cast<unsigned long>(c[1]) << 8) |
           static_cast<unsigned long>(c[2]);
}

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "run under tests/fixtures/with-xvfb";
        Window root = DefaultRootWindow(display_);
        ASSERT_EQ(DisplayWidth(display_, 0), 3200);
        XRRScreenResources* res = XRRGetScreenResources(display_, root);
        ASSERT_TRUE(res && res->noutput >= 1);
        // The left monitor takes the output (replacing its automatic monitor); the right one
        // stands beside it.
        XRRMonitorInfo* left = XRRAllocateMonitor(display_, 1);
        left->name = XInternAtom(display_, "QV-LEFT", False);
        left->x = 0, left->y = 0, left->width = 1920, left->height = 1080, left->mwidth = 500, left->mheight = 280;
        left->outputs[0] = res->outputs[0];
        XRRSetMonitor(display_, root, left);
        XRRMonitorInfo* right = XRRAllocateMonitor(display_, 0);
        right->name = XInternAtom(display_, "QV-RIGHT", False);
        right->x = 1920, right->y = 0, right->width = 1280, right->height = 1024, right->mwidth = 340,
        right->mheight = 270;
        XRRSetMonitor(display_, root, right);
        XRRFreeMonitors(left);
        XRRFreeMonitors(right);
        XRRFreeScreenResources(res);

        GC gc = XCreateGC(display_, root, 0, nullptr);
        XSetForeground(display_, gc, 0x777777);  // outside both monitors: must never show
        XFillRectangle(display_, root, gc, 0, 0, 3200, 1080);
        XSetForeground(display_, gc, pixel(kLeft));
        XFillRectangle(display_, root, gc, 0, 0, 1920, 1080);
        XSetForeground(display_, gc, pixel(kRight));
        XFillRectangle(display_, root, gc, 1920, 0, 1280, 1024);
        XFreeGC(display_, gc);
        XSync(display_, False);
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }
    Display* display_ = nullptr;
};

TEST_F(X11Capture, TwoMonitorsSideBySideSealedAndDecodedBack) {
    auto source = x11_screen_source();
    const test::TestKeys keys;
    auto shot = capture_screenshot_blocking(*source, 1'765'000'000'000, keys.pk);
    ASSERT_TRUE(shot) << describe_capture_error(shot.error());
    EXPECT_EQ(shot->screen_count, 2u);
    EXPECT_EQ(shot->captured_at, 1'765'000'000'000);

    auto image = keys.open(shot->image);
    ASSERT_TRUE(image) << "the image opens with the organization's secret key";
    auto canvas = test::decode_jpeg(*image);
    ASSERT_EQ(canvas.width, 3200u);
    ASSERT_EQ(canvas.height, 1080u);
    EXPECT_TRUE(near(canvas.at(100, 100), kLeft));
    EXPECT_TRUE(near(canvas.at(1900, 1070), kLeft));
    EXPECT_TRUE(near(canvas.at(1940, 20), kRight));
    EXPECT_TRUE(near(canvas.at(3180, 1000), kRight));
    // Below the shorter screen the canvas stays black.
    EXPECT_TRUE(near(canvas.at(2500, 1040), {0, 0, 0}));
    EXPECT_TRUE(near(canvas.at(3190, 1075), {0, 0, 0}));

    auto thumb_plain = keys.open(shot->thumbnail);
    ASSERT_TRUE(thumb_plain);
    auto thumb = test::decode_jpeg(*thumb_plain);
    EXPECT_EQ(thumb.width, 400u);
    EXPECT_EQ(thumb.height, 135u);
    EXPECT_TRUE(near(thumb.at(100, 60), kLeft));
    EXPECT_TRUE(near(thumb.at(320, 60), kRight));

    ASSERT_TRUE(shot->screens);
    ASSERT_EQ(shot->screens->texts.size(), 2u);
    auto first = test::decode_data_url(shot->screens->texts[0]);
    auto second = test::decode_data_url(shot->screens->texts[1]);
    EXPECT_EQ(first.width, 640u);
    EXPECT_EQ(first.height, 360u);
    EXPECT_EQ(second.width, 640u);
    EXPECT_EQ(second.height, 512u);
    EXPECT_TRUE(near(first.at(320, 180), kLeft));
    EXPECT_TRUE(near(second.at(320, 256), kRight));
}

TEST(X11CaptureErrors, NoServerIsACaptureErrorWithItsText) {
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved ? saved : "";
    ::setenv("DISPLAY", ":4095", 1);
    auto shot = capture_screenshot_blocking(*x11_screen_source(), 0, test::TestKeys().pk);
    ::setenv("DISPLAY", keep.c_str(), 1);
    ASSERT_FALSE(shot);
    EXPECT_EQ(describe_capture_error(shot.error()), "the screen could not be captured: cannot connect to the X server");
}

}  // namespace
}  // namespace qv::capture
