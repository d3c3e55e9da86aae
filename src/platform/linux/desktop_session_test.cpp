/*
 * Checks the environment rule on its own, passing the two values as arguments, so the result does
 * not depend on the desktop the test runs on.
 */
#include "platform/linux/desktop_session.h"

#include <gtest/gtest.h>

namespace ovaro::platform::linux_ {
namespace {

TEST(DesktopSession, WaylandOnlyWhenADisplayIsNamedAndGdkIsNotSentToX11) {
  struct Case {
    std::string_view wayland_display, gdk_backend;
    DesktopSession want;
  };
  // The first two cases show that a missing display name outweighs the back end; the last two
  // differ from "wayland,x11" only by what comes first.
  for (const Case& c :
       {Case{"", "", DesktopSession::x11}, Case{"", "wayland", DesktopSession::x11},
        Case{"wayland-0", "", DesktopSession::wayland}, Case{"wayland-0", "wayland", DesktopSession::wayland},
        Case{"wayland-0", "wayland,x11", DesktopSession::wayland}, Case{"wayland-0", "*", DesktopSession::wayland},
        Case{"wayland-0", "x11", DesktopSession::x11}, Case{"wayland-0", "x11,wayland", DesktopSession::x11}}) {
    EXPECT_EQ(session_from_environment(c.wayland_display, c.gdk_backend), c.want)
        << "WAYLAND_DISPLAY=" << c.wayland_display << " GDK_BACKEND=" << c.gdk_backend;
  }
}

}  // namespace
}  // namespace ovaro::platform::linux_
