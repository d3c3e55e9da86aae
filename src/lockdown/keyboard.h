#pragma once
// Key blocking: while `lockdown::keyboard::HOOK_ACTIVE` holds, the exam window keeps the keyboard and
// swallows the blocked combinations (lockdown/keys.h).
#include <atomic>

#include "base/result.h"
#include "platform/exam_desktop.h"
#include "platform/shell.h"

namespace ovaro::lockdown::keyboard {

// Keeps the key blocking on (the X11 key grabs). The exam commands know it as `lockdown::macos::HOOK_ACTIVE`,
// after the platform the key blocking was first written for.
inline std::atomic<bool> HOOK_ACTIVE{false};

// Does nothing while key blocking is already on. A keyboard that cannot be taken turns key blocking off
// again (a later start tries anew) and answers why.
Status install(platform::App& app, platform::KeyboardGuard& guard);

}  // namespace ovaro::lockdown::keyboard
