#include "platform/linux/frame_fit.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace ovaro::platform::linux_ {
namespace {

// Where a span of `length` starting at `start` goes to lie within the area's span from `from` of `room`:
// where it is when it does, else as little further as needed; the area's start when it is longer.
int moved_within(int start, int length, int from, int room) {
  return std::max(from, std::min(start, from + room - length));
}

struct SmallestSize {
  int width;
  int height;
};

// Called once: the first map of a window is when the window manager has framed it and told the frame's
// extents (_NET_FRAME_EXTENTS), which GDK reads from the server.
gboolean fit_on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  // Copied first: the handler's data goes with the handler.
  const SmallestSize smallest = *static_cast<const SmallestSize*>(data);
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(fit_on_map), data);
  GtkWindow* window = GTK_WINDOW(widget);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!surface) return FALSE;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(surface, &frame);
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface), &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  auto fit = fit_frame({frame.x, frame.y, frame.width, frame.height}, width, height,
                       {area.x, area.y, area.width, area.height});
  if (!fit) return FALSE;
  // The smallest size the pages are laid out for yields to the screen: a page a little smaller shows
  // whole, where a window past the screen's edge hides the page's end.
  GdkGeometry geometry{};
  geometry.min_width = std::min(smallest.width, fit->width);
  geometry.min_height = std::min(smallest.height, fit->height);
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_resize(window, fit->width, fit->height);
  // With GTK's default gravity the window manager places the frame's corner where the window is moved to.
  if (fit->frame_x != frame.x || fit->frame_y != frame.y) gtk_window_move(window, fit->frame_x, fit->frame_y);
  return FALSE;
}

}  // namespace

std::optional<FrameFit> fit_frame(const Box& frame, int width, int height, const Box& area) {
  const bool within = frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width &&
                      frame.y + frame.height <= area.y + area.height;
  if (within) return std::nullopt;
  // The frame's own room around the window: title bar and borders.
  const int extra_width = frame.width - width;
  const int extra_height = frame.height - height;
  FrameFit fit{.width = std::max(1, std::min(width, area.width - extra_width)),
               .height = std::max(1, std::min(height, area.height - extra_height))};
  fit.frame_x = moved_within(frame.x, fit.width + extra_width, area.x, area.width);
  fit.frame_y = moved_within(frame.y, fit.height + extra_height, area.y, area.height);
  return fit;
}

void fit_frame_when_shown(GtkWindow* window, int min_width, int min_height) {
  g_signal_connect_data(
      window, "map-event", G_CALLBACK(fit_on_map), new SmallestSize{min_width, min_height},
      [](gpointer data, GClosure*) { delete static_cast<SmallestSize*>(data); }, GConnectFlags{});
}

}  // namespace ovaro::platform::linux_
