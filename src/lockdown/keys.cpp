#include "lockdown/keys.h"

#include <X11/keysym.h>

#include <cstdint>

namespace ovaro::lockdown {
namespace {

struct Combination {
  std::uint32_t key;
  bool super, alt, ctrl, shift;  // the modifiers that must be held
};

constexpr Combination kBlocked[] = {
    {XK_h, true, false, false, false},      // hide the application
    {XK_m, true, false, false, false},      // minimise the window
    {XK_Tab, true, false, false, false},    // application switcher
    {XK_space, true, false, false, false},  // search and launcher
    {XK_3, true, false, false, true},       // screenshot of the screen
    {XK_4, true, false, false, true},       // screenshot of a selection
    {XK_5, true, false, false, true},       // screenshot and recording panel
    {XK_F3, false, false, false, false},    // all windows at a glance
    // The Linux desktops' own keys for the same ends.
    {XK_Tab, false, true, false, false},       // window switcher
    {XK_grave, false, true, false, false},     // switcher among one application's windows
    {XK_Escape, false, true, false, false},    // switch windows without a switcher
    {XK_Super_L, false, false, false, false},  // Super alone opens the overview or the launcher
    {XK_Super_R, false, false, false, false},
    {XK_a, true, false, false, false},   // application grid
    {XK_s, true, false, false, false},   // overview
    {XK_F1, false, true, false, false},  // application menu
    {XK_F2, false, true, false, false},  // run a command
    {XK_d, true, false, false, false},   // show the desktop, hiding every window
    {XK_d, false, true, true, false},
    {XK_F9, false, true, false, false},      // minimise the window
    {XK_Print, false, false, false, false},  // screenshots, with or without modifiers
};

}  // namespace

bool is_blocked(const platform::KeyStroke& press) {
  for (const auto& c : kBlocked) {
    if (c.key != press.key) continue;
    if ((!c.super || press.super) && (!c.alt || press.alt) && (!c.ctrl || press.ctrl) && (!c.shift || press.shift))
      return true;
  }
  return false;
}

}  // namespace ovaro::lockdown
