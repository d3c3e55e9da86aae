#pragma once
#include <memory>

#include "platform/screen.h"

namespace ovaro::platform::linux_ {

// Screen capture of the X11 display that DISPLAY names, through the shared-memory extension when the
// server offers it: every X screen is a display (and a monitor for screenshots), the default screen is
// the main one. The pointer is not part of X screen images, so pictures show no cursor.
std::shared_ptr<ScreenCapture> make_x11_screen_capture();

}  // namespace ovaro::platform::linux_
