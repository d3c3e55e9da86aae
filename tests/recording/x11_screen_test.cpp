// The X11 screen capture against a private Xvfb: monitors, pixel order, scaling, the pointer and the
// frame rate.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/x11_screen.h"
#include "screencapture/loop.h"
#include "testing/eventually.h"
#include "testing/mp4_boxes.h"
#include "testing/scoped_env.h"
#include "testing/temp_db.h"
#include "testing/xvfb.h"

// Last: Xlib defines a macro named Status.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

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

// Y, U and V of the pixel (x, y) of an I420 picture.
std::vector<int> yuv_at(const std::vector<std::uint8_t>& yuv, std::size_t w, std::size_t h, std::size_t x,
                        std::size_t y) {
  const std::uint8_t* u = yuv.data() + w * h;
  const std::uint8_t* v = u + (w / 2) * (h / 2);
  return {yuv[y * w + x], u[y / 2 * (w / 2) + x / 2], v[y / 2 * (w / 2) + x / 2]};
}
const std::vector<int> kOrangeYuv{146, 53, 192};  // 0xff8000
const std::vector<int> kBlueYuv{40, 239, 110};    // 0x0000ff
const std::vector<int> kRedYuv{81, 90, 239};      // 0xff0000

class X11Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    paint_halves(xvfb.display());
  }
  testing::Xvfb xvfb{1600, 900};
  std::shared_ptr<ScreenCapture> capture = make_x11_screen_capture();
};

TEST_F(X11Screen, AScreenOfOneMonitorIsTheOneDisplayAndMonitor) {
  auto displays = capture->displays();
  ASSERT_TRUE(displays) << displays.error();
  ASSERT_EQ(displays->size(), 1u);
  EXPECT_EQ((*displays)[0].id, 0u);
  EXPECT_EQ((*displays)[0].width, 1600u);
  EXPECT_EQ((*displays)[0].height, 900u);
  EXPECT_EQ(capture->main_display_id().value(), 0u);
  auto monitors = capture->monitors().value();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].name, "screen");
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

TEST_F(X11Screen, StreamDeliversScaledI420AtMostTwiceASecondUntilStopped) {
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
  EXPECT_EQ(seen->stride, 1280u);
  ASSERT_EQ(seen->first.size(), 1280u * 720 * 3 / 2);
  EXPECT_EQ(yuv_at(seen->first, 1280, 720, 5, 5), kOrangeYuv);
  EXPECT_EQ(yuv_at(seen->first, 1280, 720, 1275, 715), kBlueYuv);
  const auto& times = seen->times;
  for (std::size_t i = 0; i < times.size(); ++i)
    for (std::size_t j = i + 2; j < times.size(); ++j)
      EXPECT_GE(times[j] - times[i], static_cast<long>(j - i - 1) * kSlot) << "pictures " << i << " and " << j;
}

// Two monitors side by side on one 5120 x 1440 screen, as a desk with two screens has them: "left"
// (orange, RandR's output) and "right" (blue, the primary one) with a green stripe along its left
// edge, so that a picture taken from the wrong place shows.
class TwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    ASSERT_NE(resources, nullptr);
    ASSERT_GE(resources->noutput, 1);
    set_monitor("left", 0, resources->outputs[0], false);
    set_monitor("right", 2560, None, true);
    XRRFreeScreenResources(resources);
    fill(0, 0, 2560, 1440, 0xff8000);
    fill(2560, 0, 2560, 1440, 0x0000ff);
    fill(2560, 0, 16, 1440, 0x00ff00);
    XSync(display, False);
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
  }

  void set_monitor(const char* name, int x, RROutput output, bool primary) {
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, output == None ? 0 : 1);
    monitor->name = XInternAtom(display, name, False);
    monitor->x = x, monitor->y = 0, monitor->width = 2560, monitor->height = 1440;
    monitor->mwidth = 600, monitor->mheight = 340;
    monitor->primary = primary;
    if (output != None) monitor->outputs[0] = output;
    XRRSetMonitor(display, DefaultRootWindow(display), monitor);
    XRRFreeMonitors(monitor);
  }
  void fill(int x, int y, unsigned w, unsigned h, unsigned long pixel) {
    GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
    XSetForeground(display, gc, pixel);
    XFillRectangle(display, DefaultRootWindow(display), gc, x, y, w, h);
    XFreeGC(display, gc);
  }
  // A solid red 8 x 8 pointer with its hot spot at (2, 3), at (x, y) of the root window.
  void show_red_pointer_at(int x, int y) {
    Window root = DefaultRootWindow(display);
    Pixmap shape = XCreatePixmap(display, root, 8, 8, 1);
    GC gc = XCreateGC(display, shape, 0, nullptr);
    XSetForeground(display, gc, 1);
    XFillRectangle(display, shape, gc, 0, 0, 8, 8);
    XColor red{0, 65535, 0, 0, DoRed | DoGreen | DoBlue, 0}, black{};
    Cursor cursor = XCreatePixmapCursor(display, shape, shape, &red, &black, 2, 3);
    XDefineCursor(display, root, cursor);
    XWarpPointer(display, None, root, 0, 0, 0, 0, x, y);
    XFreeCursor(display, cursor);
    XFreeGC(display, gc);
    XFreePixmap(display, shape);
    XSync(display, False);
  }
  std::uint32_t id_of(const std::string& name) {
    auto monitors = capture->monitors().value();
    for (const auto& monitor : monitors)
      if (monitor.name == name) return monitor.id;
    ADD_FAILURE() << "no monitor " << name;
    return 99;
  }

  testing::Xvfb xvfb{5120, 1440};
  ::Display* display = nullptr;
  std::shared_ptr<ScreenCapture> capture = make_x11_screen_capture();
};

TEST_F(TwoMonitors, EachMonitorIsADisplayAndThePrimaryOneIsTheMain) {
  auto displays = capture->displays();
  ASSERT_TRUE(displays) << displays.error();
  ASSERT_EQ(displays->size(), 2u);
  for (const auto& d : *displays) {
    EXPECT_EQ(d.width, 2560u);
    EXPECT_EQ(d.height, 1440u);
  }
  auto monitors = capture->monitors().value();
  ASSERT_EQ(monitors.size(), 2u);
  for (const auto& monitor : monitors)
    EXPECT_EQ(capture->is_primary(monitor).value(), monitor.name == "right") << monitor.name;
  EXPECT_EQ(capture->main_display_id().value(), id_of("right"));
  EXPECT_EQ(screencapture::loop::primary_display(*capture)->id, id_of("right"));
}

TEST_F(TwoMonitors, ScreenshotAndStreamShowOnlyThePrimaryMonitorWithThePointer) {
  show_red_pointer_at(2560 + 600, 400);  // the pointer's top-left corner at (598, 397) of the monitor
  auto screenshot = capture->capture_image({id_of("right"), "right"});
  ASSERT_TRUE(screenshot) << screenshot.error();
  ASSERT_EQ(screenshot->width, 2560u);
  ASSERT_EQ(screenshot->height, 1440u);
  auto pixel = [&](std::size_t x, std::size_t y) {
    const auto* p = &screenshot->rgba[(y * 2560 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  const std::vector<int> green{0, 0xff, 0, 0xff}, blue{0, 0, 0xff, 0xff}, red{0xff, 0, 0, 0xff};
  EXPECT_EQ(pixel(0, 0), green);
  EXPECT_EQ(pixel(15, 1439), green);
  EXPECT_EQ(pixel(16, 0), blue);
  EXPECT_EQ(pixel(2559, 1439), blue);
  for (std::size_t y = 397; y < 405; ++y)
    for (std::size_t x = 598; x < 606; ++x) EXPECT_EQ(pixel(x, y), red) << x << "," << y;
  EXPECT_EQ(pixel(597, 400), blue);
  EXPECT_EQ(pixel(606, 400), blue);
  EXPECT_EQ(pixel(600, 396), blue);
  EXPECT_EQ(pixel(600, 405), blue);

  // The stream at full size: the same place, in I420.
  struct Seen {
    std::mutex mutex;
    std::vector<std::uint8_t> picture;
  };
  auto seen = std::make_shared<Seen>();
  auto stream = capture->start_stream({id_of("right"), 2560, 1440}, 2560, 1440, [seen](const PixelBuffer& buffer) {
    std::lock_guard lock(seen->mutex);
    if (seen->picture.empty()) seen->picture.assign(buffer.data, buffer.data + buffer.size);
  });
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lock(seen->mutex);
    return !seen->picture.empty();
  }));
  ASSERT_TRUE((*stream)->stop());
  ASSERT_EQ(seen->picture.size(), 2560u * 1440 * 3 / 2);
  EXPECT_EQ(yuv_at(seen->picture, 2560, 1440, 600, 400), kRedYuv);
  EXPECT_EQ(yuv_at(seen->picture, 2560, 1440, 1000, 400), kBlueYuv);
}

TEST_F(TwoMonitors, APointerAcrossTheMonitorsEdgeIsCutAtIt) {
  show_red_pointer_at(2561, 10);  // its top-left corner at (-1, 7) of the primary monitor
  auto screenshot = capture->capture_image({id_of("right"), "right"});
  ASSERT_TRUE(screenshot) << screenshot.error();
  auto red_at = [&](std::size_t x, std::size_t y) {
    const auto* p = &screenshot->rgba[(y * 2560 + x) * 4];
    return p[0] == 0xff && p[1] == 0 && p[2] == 0;
  };
  EXPECT_TRUE(red_at(0, 7));
  EXPECT_TRUE(red_at(6, 14));
  EXPECT_FALSE(red_at(7, 7));
  EXPECT_FALSE(red_at(0, 15));
  auto left = capture->capture_image({id_of("left"), "left"});
  ASSERT_TRUE(left) << left.error();
  const auto* edge = &left->rgba[(10 * 2560 + 2559) * 4];
  EXPECT_EQ((std::vector<int>{edge[0], edge[1], edge[2]}), (std::vector<int>{0xff, 0, 0}))
      << "the pointer's first column lies on the left monitor";
}

// The recording and the test clip of this desk: the encoder takes a monitor (2560 x 1440) where the
// whole screen (5120 wide) is more than it can encode.
// Forwards to the X11 capture and counts the pictures its streams hand over.
class CountingCapture : public ScreenCapture {
 public:
  explicit CountingCapture(std::shared_ptr<ScreenCapture> inner) : inner_(std::move(inner)) {}
  Result<std::vector<Display>> displays() override { return inner_->displays(); }
  Result<std::uint32_t> main_display_id() override { return inner_->main_display_id(); }
  Result<std::unique_ptr<CaptureStream>> start_stream(const Display& display, std::uint32_t width, std::uint32_t height,
                                                      FrameHandler handler) override {
    return inner_->start_stream(display, width, height, [this, handler](const PixelBuffer& buffer) {
      handler(buffer);
      ++delivered;
    });
  }
  Result<std::vector<Monitor>> monitors() override { return inner_->monitors(); }
  Result<bool> is_primary(const Monitor& monitor) override { return inner_->is_primary(monitor); }
  Result<RgbaImage> capture_image(const Monitor& monitor) override { return inner_->capture_image(monitor); }

  std::atomic<int> delivered{0};

 private:
  std::shared_ptr<ScreenCapture> inner_;
};

TEST_F(TwoMonitors, TheRecordingAndTheTestClipTakeThePrimaryMonitor) {
  ovaro::testing::TempDb store;
  auto counting = std::make_shared<CountingCapture>(capture);
  screencapture::loop::Recorder recorder{store.db, counting};
  std::atomic<bool> stop{false};
  std::thread loop([&] { (void)screencapture::loop::run_recording_loop(recorder, "attempt-1", 720, stop); });
  // The loop encodes its first frame before it looks at the stop flag; the stop then finishes the chunk.
  EXPECT_TRUE(testing::eventually([&] { return counting->delivered.load() >= 2; }));
  stop = true;
  loop.join();
  const auto chunk = store.dir.path() / "chunks" / "attempt-1" / "screen" / "screen_0000.mp4";
  ASSERT_TRUE(std::filesystem::exists(chunk));
  ovaro::testing::Mp4File mp4(chunk);
  auto header = mp4.find("moov/trak/tkhd");
  ASSERT_TRUE(header);
  EXPECT_EQ(mp4.u32(header->end - 8) >> 16, 1280u);
  EXPECT_EQ(mp4.u32(header->end - 4) >> 16, 720u);
  EXPECT_FALSE(mp4.sample_sizes().empty());

  auto clip = screencapture::loop::run_test_recording(recorder, 1);
  ASSERT_TRUE(clip) << clip.error();
  ovaro::testing::Mp4File test_clip(*clip);
  auto clip_header = test_clip.find("moov/trak/tkhd");
  ASSERT_TRUE(clip_header);
  EXPECT_EQ(test_clip.u32(clip_header->end - 8) >> 16, 2560u);
}

// The pointer is read through Xlib, whose default on a lost server is to end the process.
TEST(X11ScreenServerGone, AStreamWhoseServerGoesAwayEndsAndTheProcessGoesOn) {
  auto xvfb = std::make_unique<testing::Xvfb>(640, 480);
  auto capture = make_x11_screen_capture();
  auto seen = std::make_shared<std::atomic<int>>(0);
  auto stream = capture->start_stream({0, 640, 480}, 640, 480, [seen](const PixelBuffer&) { ++*seen; });
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(testing::eventually([&] { return seen->load() >= 1; }));
  xvfb.reset();  // this test's own server stops
  EXPECT_TRUE(testing::eventually([&] { return seen.use_count() == 1; })) << "the stream did not end";
  EXPECT_TRUE((*stream)->stop());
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
