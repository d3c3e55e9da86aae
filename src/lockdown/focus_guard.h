#pragma once
// The focus guard: while `lockdown::focus_macos::GUARD_ACTIVE` holds, a thread of its own brings the
// window `main` back to the front every 500 ms when another program's window has become the active one.
#include <memory>

#include "base/pause.h"
#include "base/result.h"
#include "platform/shell.h"

namespace ovaro::lockdown::focus_guard {

// Does nothing while the guard is already on. The thread ends at its first wake-up after the flag is
// cleared; `app` and `clock` must outlive it.
Status start(platform::App& app, std::shared_ptr<base::Clock> clock = std::make_shared<base::SystemClock>());

}  // namespace ovaro::lockdown::focus_guard
