#pragma once
// The focus guard: while `lockdown::focus_guard::GUARD_ACTIVE` holds, a thread of its own brings the
// window `main` back to the front every 500 ms when another program's window has become the active one.
#include <atomic>
#include <memory>

#include "base/pause.h"
#include "base/result.h"
#include "platform/shell.h"

namespace ovaro::lockdown::focus_guard {

// Keeps the focus-guard thread running. The exam commands know it as `lockdown::focus_macos::GUARD_ACTIVE`,
// after the platform the guard was first written for.
inline std::atomic<bool> GUARD_ACTIVE{false};

// Does nothing while the guard is already on. The thread ends at its first wake-up after the flag is
// cleared; `app` and `clock` must outlive it.
Status start(platform::App& app, std::shared_ptr<base::Clock> clock = std::make_shared<base::SystemClock>());

}  // namespace ovaro::lockdown::focus_guard
