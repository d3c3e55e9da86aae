#pragma once
// Which desktop the window runs on, to choose the facilities that work there: X11 (or XWayland), or a
// Wayland compositor, where a client sees no other window and grabs nothing.
#include <string_view>

namespace ovaro::platform::linux_ {

enum class DesktopSession { x11, wayland };

// From the environment alone: a Wayland display is named and GDK's first choice of back end is not X11.
DesktopSession session_from_environment(std::string_view wayland_display, std::string_view gdk_backend);

// GDK's display once it is open (what the window really uses), else the environment.
DesktopSession current_desktop_session();

}  // namespace ovaro::platform::linux_
