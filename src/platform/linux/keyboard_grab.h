#pragma once
// Key blocking on X11: the window `main` takes the keyboard with a grab of its own, so that the window
// manager's shortcuts never see a key.
#include <memory>

#include "platform/exam_desktop.h"

namespace ovaro::platform::linux_ {

std::shared_ptr<KeyboardGuard> make_keyboard_grab();

}  // namespace ovaro::platform::linux_
