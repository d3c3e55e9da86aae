#pragma once
// The key combinations the exam window swallows while key blocking is on: those that would hide or
// minimise the window, switch to another window or application, open the launcher or the overview, or
// take a screenshot. Super stands where other desktops have Command.
#include "platform/exam_desktop.h"

namespace ovaro::lockdown {

// True when the press forms a blocked combination: its key with at least the modifiers the combination
// lists (further modifiers do not matter).
bool is_blocked(const platform::KeyStroke& press);

}  // namespace ovaro::lockdown
