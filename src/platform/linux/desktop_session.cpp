/*
 * Decides between X11 and Wayland. An open GDK display settles it by its type; before one is open,
 * the environment variables are judged instead, with an unset variable read as empty.
 */
#include "platform/linux/desktop_session.h"

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>

#include <cstdlib>

namespace ovaro::platform::linux_ {

DesktopSession session_from_environment(std::string_view wayland_display, std::string_view gdk_backend) {
  if (wayland_display.empty()) return DesktopSession::x11;
  // Only the first entry counts: "x11,wayland" gives "x11". Without a comma, find returns npos and
  // the whole text is taken.
  const std::string_view first = gdk_backend.substr(0, gdk_backend.find(','));
  return first.empty() || first == "wayland" || first == "*" ? DesktopSession::wayland : DesktopSession::x11;
}

DesktopSession current_desktop_session() {
  if (GdkDisplay* display = gdk_display_get_default()) {
    return GDK_IS_WAYLAND_DISPLAY(display) ? DesktopSession::wayland : DesktopSession::x11;
  }
  auto env = [](const char* name) -> std::string_view {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  return session_from_environment(env("WAYLAND_DISPLAY"), env("GDK_BACKEND"));
}

}  // namespace ovaro::platform::linux_
