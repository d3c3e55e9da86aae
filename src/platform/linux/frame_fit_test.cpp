#include "platform/linux/frame_fit.h"

#include <gtest/gtest.h>

#include <iterator>

namespace ovaro::platform::linux_ {
namespace {

TEST(FrameFit, TheFrameComesWithinTheWorkAreaAtTheLeastChange) {
  struct Case {
    Box frame;
    int width, height;  // the window's, within its frame
    Box area;
    std::optional<FrameFit> fit;
  };
  // Openbox's frame: a title bar of 20 px, borders of 1 px and a bottom edge of 5 px.
  const Case cases[] = {
      // A window as large as a small screen: smaller, at the screen's corner.
      {{0, 0, 1026, 625}, 1024, 600, {0, 0, 1024, 600}, FrameFit{0, 0, 1022, 575}},
      // The same placed off the corner.
      {{40, 30, 1026, 625}, 1024, 600, {0, 0, 1024, 600}, FrameFit{0, 0, 1022, 575}},
      // A panel along the screen's top.
      {{0, 0, 1026, 625}, 1024, 600, {0, 28, 1024, 572}, FrameFit{0, 28, 1022, 547}},
      // A second monitor to the right of the first.
      {{1930, 10, 1026, 625}, 1024, 600, {1920, 0, 1024, 600}, FrameFit{1920, 0, 1022, 575}},
      // Frames that fit, one exactly.
      {{0, 0, 1202, 785}, 1200, 760, {0, 0, 1440, 900}, std::nullopt},
      {{0, 0, 1024, 600}, 1022, 575, {0, 0, 1024, 600}, std::nullopt},
      // Small enough, but placed past an edge: moved in, its size kept.
      {{100, 400, 802, 626}, 800, 600, {0, 0, 1440, 900}, FrameFit{100, 274, 800, 600}},
      {{100, -10, 802, 626}, 800, 600, {0, 0, 1440, 900}, FrameFit{100, 0, 800, 600}},
      // Without a frame of the window manager's, the window is its own frame.
      {{0, 0, 1200, 800}, 1200, 800, {0, 0, 1024, 600}, FrameFit{0, 0, 1024, 600}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_frame(c.frame, c.width, c.height, c.area), c.fit) << "case " << (&c - std::begin(cases));
}

}  // namespace
}  // namespace ovaro::platform::linux_
