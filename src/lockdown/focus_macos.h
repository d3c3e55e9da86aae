#pragma once
#include <atomic>

namespace ovaro::lockdown::focus_macos {

// Keeps the focus-guard thread running.
inline std::atomic<bool> GUARD_ACTIVE{false};

}  // namespace ovaro::lockdown::focus_macos
