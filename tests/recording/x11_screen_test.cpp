// The X11 screen capture against a private Xvfb: sizes, pixel order, scaling and the frame rate.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/x11_screen.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/xvfb.h"

namespace ovaro::platform::linux_ {
namespace {

using namespace std::chrono_literals;

// Paints the root window: orange on the left half, blue on the right half.
void paint_halves(const std::string& display) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen_number);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  std::uint32_t orange = 0xff8000;
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &orange);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  xcb_gcontext_t gc = xcb_generate_id(c);
  std::uint32_t blue = 0x0000ff;
  xcb_create_gc(c, gc, screen->root, XCB_GC_FOREGROUND, &blue);
  xcb_rectangle_t right{static_cast<std::int16_t>(screen->width_in_pixels / 2), 0,
                        static_cast<std::uint16_t>(screen->width_in_pixels / 2), screen->height_in_pixels};
  xcb_poly_fill_rectangle(c, screen->root, gc, 1, &right);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: drawn before we read
  xcb_disconnect(c);
}

class X11Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    paint_halves(xvfb.display());
  }
  testing::Xvfb xvfb{1600, 900};
  std::shared_ptr<ScreenCapture> capture = make_x11_screen_capture();
};

TEST_F(X11Screen, TheDefaultScreenIsTheOneDisplayAndMonitor) {
  auto displays = capture->displays();
  ASSERT_TRUE(displays) << displays.error();
  ASSERT_EQ(displays->size(), 1u);
  EXPECT_EQ((*displays)[0].id, 0u);
  EXPECT_EQ((*displays)[0].width, 1600u);
  EXPECT_EQ((*displays)[0].height, 900u);
  EXPECT_EQ(capture->main_display_id().value(), 0u);
  auto monitors = capture->monitors().value();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].name, xvfb.display() + ".0");
  EXPECT_TRUE(capture->is_primary(monitors[0]).value());
}

TEST_F(X11Screen, ScreenshotIsPackedRgbaAtFullSize) {
  auto image = capture->capture_image(capture->monitors().value().at(0));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 1600u);
  EXPECT_EQ(image->height, 900u);
  ASSERT_EQ(image->rgba.size(), 1600u * 900 * 4);
  auto pixel = [&](std::size_t x, std::size_t y) {
    const auto* p = &image->rgba[(y * 1600 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(10, 10), (std::vector<int>{0xff, 0x80, 0x00, 0xff}));
  EXPECT_EQ(pixel(1590, 890), (std::vector<int>{0x00, 0x00, 0xff, 0xff}));
}

// "At most two a second" as a property that holds under any load: each picture comes within its own
// 500 ms slot, so pictures i and j (i < j) are at least (j - i - 1) half-seconds apart and no stretch of
// N half-seconds holds more than N + 1 of them. One handler stalls for more than three slots: the stream
// must go on from there, not hand over the missed pictures in a burst.
constexpr auto kSlot = 500ms;
constexpr std::size_t kStalled = 1;  // the picture whose handler takes long

TEST_F(X11Screen, StreamDeliversScaledBgraAtMostTwiceASecondUntilStopped) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
    std::vector<std::uint8_t> first;
    std::uint32_t width = 0, height = 0;
    std::size_t stride = 0;
  };
  auto seen = std::make_shared<Seen>();
  auto display = capture->displays().value().at(0);
  auto stream = capture->start_stream(display, 1280, 720, [seen](const PixelBuffer& buffer) {
    std::size_t index;
    {
      std::lock_guard lock(seen->mutex);
      index = seen->times.size();
      if (index == 0) {
        seen->first.assign(buffer.data, buffer.data + buffer.size);
        seen->width = buffer.width, seen->height = buffer.height, seen->stride = buffer.bytes_per_row;
      }
      seen->times.push_back(std::chrono::steady_clock::now());
    }
    if (index == kStalled) std::this_thread::sleep_for(3 * kSlot + 100ms);  // a slow consumer, not a wait
  });
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lock(seen->mutex);
    return seen->times.size() >= kStalled + 5;
  }));
  ASSERT_TRUE((*stream)->stop());
  EXPECT_EQ(seen.use_count(), 1) << "the stream kept its handler after stopping";

  EXPECT_EQ(seen->width, 1280u);
  EXPECT_EQ(seen->height, 720u);
  ASSERT_EQ(seen->first.size(), seen->stride * 720);
  auto pixel = [&](std::size_t x, std::size_t y) {
    const auto* p = &seen->first[y * seen->stride + x * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(5, 5), (std::vector<int>{0x00, 0x80, 0xff, 0xff}));      // orange as blue, green, red, alpha
  EXPECT_EQ(pixel(1275, 715), (std::vector<int>{0xff, 0x00, 0x00, 0xff}));  // blue
  const auto& times = seen->times;
  for (std::size_t i = 0; i < times.size(); ++i)
    for (std::size_t j = i + 2; j < times.size(); ++j)
      EXPECT_GE(times[j] - times[i], static_cast<long>(j - i - 1) * kSlot) << "pictures " << i << " and " << j;
}

TEST(X11ScreenWithoutServer, FailsWithTheDisplayName) {
  testing::ScopedEnv nowhere("DISPLAY", ":65000");
  auto capture = make_x11_screen_capture();
  auto displays = capture->displays();
  ASSERT_FALSE(displays);
  EXPECT_TRUE(displays.error().starts_with("cannot open display :65000")) << displays.error();
  EXPECT_FALSE(capture->start_stream({0, 10, 10}, 10, 10, [](const PixelBuffer&) {}));
}

}  // namespace
}  // namespace ovaro::platform::linux_
