#pragma once
#include <atomic>

namespace ovaro::lockdown::macos {

// Keeps the key-blocking thread running (the X11 key grabs on Linux).
inline std::atomic<bool> HOOK_ACTIVE{false};

}  // namespace ovaro::lockdown::macos
