#pragma once
// The exam window's own lockdown: maximized, full screen, above the other windows, neither resizable
// nor minimizable; and the way back, which leaves it maximized.
#include "base/result.h"
#include "platform/shell.h"

namespace ovaro::lockdown {

Status maximize_window(platform::App& app);
// Stops at the first refused step; the steps already taken stay in effect.
Status enter_exam_lockdown(platform::App& app);
Status exit_exam_lockdown(platform::App& app);

}  // namespace ovaro::lockdown
