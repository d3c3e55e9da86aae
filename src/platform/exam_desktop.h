#pragma once
// What the exam lockdown and the readiness check need of the desktop beyond the window: holding the
// keyboard for the exam window, and whether the camera, the microphone and the keyboard can be used.
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace ovaro::platform {

class App;

// One key press as the keyboard guard sees it: the key by its position, named by the keysym of the
// layout's base level (the "3" key stays "3" while Shift is held), and the modifiers held with it.
struct KeyStroke {
  std::uint32_t key = 0;
  bool super = false, alt = false, ctrl = false, shift = false;
};

// What a probe found out about one device.
enum class DeviceAccess {
  usable,      // it opened (and was let go at once)
  refused,     // it is there, but the system does not let this user open it
  busy,        // it is there, and did not open
  absent,      // nothing of the kind on this computer
  unreadable,  // the state could not be found out
};

// What the desktop lets a window do to stay in front of the student. X11 lets any client keep its window
// above the others and take the focus back from another program; a Wayland compositor keeps both to
// itself, so that the focus guard could do nothing there.
struct WindowPowers {
  bool keep_above = true;
  bool take_focus = true;
};

class KeyboardGuard {
 public:
  virtual ~KeyboardGuard() = default;
  // Takes the keyboard for the window `main` and drops every key press `drop` selects, as long as
  // `wanted` holds; it looks at `wanted` about once a second and lets the keyboard go once it is false.
  // The failure text when the keyboard cannot be taken.
  virtual Status hold(App& app, std::function<bool(const KeyStroke&)> drop, std::function<bool()> wanted) = 0;
  // Whether the keyboard can be taken for the window `main` now: taken and let go at once (or already held
  // by `hold`).
  virtual DeviceAccess probe(App& app) = 0;
};

class Devices {
 public:
  virtual ~Devices() = default;
  virtual DeviceAccess camera() = 0;
  virtual DeviceAccess microphone() = 0;
  // Opens the desktop's settings page of one device kind ("camera", "microphone", "location"...) without
  // waiting for it. False when the desktop has no such page; the failure text when it cannot be started.
  virtual Result<bool> open_settings(std::string_view page) = 0;
};

}  // namespace ovaro::platform
