#pragma once
// The application icon: a 32 x 32 RGBA PNG compiled into the program (the window's icon and the tray's).
#include <span>

namespace ovaro::config {

std::span<const unsigned char> app_icon_png();

}  // namespace ovaro::config
