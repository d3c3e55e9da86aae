#pragma once
// The exam window's own lockdown: maximized, full screen, above the other windows, neither resizable
// nor minimizable; and the way back, which leaves it maximized.
#include <chrono>

#include "base/result.h"
#include "platform/shell.h"

namespace ovaro::lockdown {

// How long the window manager has to make the window full screen once asked.
inline constexpr std::chrono::milliseconds kFullScreenLimit{5'000};

Status maximize_window(platform::App& app);
// Stops at the first refused step; the steps already taken stay in effect. Last, it waits for the window
// to be full screen by its own state, since the window manager may ignore the request (a desktop
// without one does), and fails with "set_fullscreen: ..." when it is not.
Status enter_exam_lockdown(platform::App& app);
Status exit_exam_lockdown(platform::App& app);

}  // namespace ovaro::lockdown
