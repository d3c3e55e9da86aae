#pragma once
// The first window's frame, title bar and borders included, within its monitor's work area. The window's
// size is chosen before the window manager frames it, and a manager that draws a title bar (Openbox) adds
// it outside that size: a window as large as a small screen's work area would pass the screen's edge.
#include <optional>

typedef struct _GtkWindow GtkWindow;

namespace ovaro::platform::linux_ {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;

  bool operator==(const Box&) const = default;
};

// Where the window goes and the size it takes (without its frame) so that its frame lies within `area`:
// smaller by what passes the area, never larger; moved in only as far as needed. Nothing when the frame
// lies within the area already. `frame` is the frame's box, `size` the window's size within it.
struct FrameFit {
  int frame_x = 0, frame_y = 0, width = 0, height = 0;

  bool operator==(const FrameFit&) const = default;
};
std::optional<FrameFit> fit_frame(const Box& frame, int width, int height, const Box& area);

// Once the window is first shown and framed, fits its frame within its monitor's work area; its smallest
// size comes down to what the work area leaves within the frame where that is less than `min_width` x
// `min_height`. Main thread, before the window is first shown.
void fit_frame_when_shown(GtkWindow* window, int min_width, int min_height);

}  // namespace ovaro::platform::linux_
