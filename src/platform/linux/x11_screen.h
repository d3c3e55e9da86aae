#pragma once
#include <memory>

#include "platform/screen.h"

namespace ovaro::platform::linux_ {

// Screen capture of the X11 display that DISPLAY names, through the shared-memory extension when the
// server offers it: every RandR monitor of the default screen is a display (and a monitor for
// screenshots), the primary one is the main one, and a server without monitors counts its whole
// screen as one. Pictures show the pointer, drawn in from XFixes; streams deliver I420.
// `draw_pointer` false leaves the pointer out; only the benchmark of the pointer's cost asks for that.
std::shared_ptr<ScreenCapture> make_x11_screen_capture(bool draw_pointer = true);

}  // namespace ovaro::platform::linux_
