#include "lockdown/keys.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace ovaro::lockdown {
namespace {

using platform::KeyStroke;

struct Mods {
  bool super = false, alt = false, ctrl = false, shift = false;
};

KeyStroke press(std::uint32_t key, Mods m = {}) { return KeyStroke{key, m.super, m.alt, m.ctrl, m.shift}; }

TEST(BlockedKeys, DecisionTable) {
  const Mods super{.super = true}, alt{.alt = true}, ctrl{.ctrl = true}, shift{.shift = true};
  const Mods super_shift{.super = true, .shift = true}, super_alt{.super = true, .alt = true};
  struct Row {
    const char* what;
    KeyStroke press;
    bool blocked;
  } rows[] = {
      {"Super+H", press(XK_h, super), true},
      {"Super+Alt+H: further modifiers do not matter", press(XK_h, super_alt), true},
      {"H alone", press(XK_h), false},
      {"Ctrl+H", press(XK_h, ctrl), false},
      {"Super+M", press(XK_m, super), true},
      {"M alone", press(XK_m), false},
      {"Super+Tab", press(XK_Tab, super), true},
      {"Super+Space", press(XK_space, super), true},
      {"Space alone", press(XK_space), false},
      {"Super+Shift+3", press(XK_3, super_shift), true},
      {"Super+Shift+4", press(XK_4, super_shift), true},
      {"Super+Shift+5", press(XK_5, super_shift), true},
      {"Super+3 without Shift", press(XK_3, super), false},
      {"Shift+3 without Super", press(XK_3, shift), false},
      {"Super+Shift+6", press(XK_6, super_shift), false},
      {"F3", press(XK_F3), true},
      {"Ctrl+Alt+F3", press(XK_F3, {.alt = true, .ctrl = true}), true},
      {"F4", press(XK_F4), false},
      {"Alt+Tab", press(XK_Tab, alt), true},
      {"Alt+Shift+Tab", press(XK_Tab, {.alt = true, .shift = true}), true},
      {"Tab alone", press(XK_Tab), false},
      {"Ctrl+Tab stays with the page", press(XK_Tab, ctrl), false},
      {"Alt+grave", press(XK_grave, alt), true},
      {"Alt+Escape", press(XK_Escape, alt), true},
      {"Escape alone", press(XK_Escape), false},
      {"Super_L alone", press(XK_Super_L), true},
      {"Super_R with Shift", press(XK_Super_R, shift), true},
      {"Super+A", press(XK_a, super), true},
      {"Super+S", press(XK_s, super), true},
      {"Alt+F1", press(XK_F1, alt), true},
      {"Alt+F2", press(XK_F2, alt), true},
      {"F1 alone", press(XK_F1), false},
      {"Super+D", press(XK_d, super), true},
      {"Ctrl+Alt+D", press(XK_d, {.alt = true, .ctrl = true}), true},
      {"Alt+D alone", press(XK_d, alt), false},
      {"Alt+F9", press(XK_F9, alt), true},
      {"Print", press(XK_Print), true},
      {"Shift+Print", press(XK_Print, shift), true},
      {"Alt+Print", press(XK_Print, alt), true},
      {"Ctrl+C for the page", press(XK_c, ctrl), false},
      {"a letter typed into an answer", press(XK_a), false},
      {"Shift+A typed into an answer", press(XK_a, shift), false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_blocked(row.press), row.blocked) << row.what;
}

}  // namespace
}  // namespace ovaro::lockdown
