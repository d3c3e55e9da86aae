#pragma once
#include <atomic>

namespace ovaro::readiness::macos {

// Whether screen capture was allowed when the process started.
inline std::atomic<bool> SCREEN_ON_AT_LAUNCH{false};

}  // namespace ovaro::readiness::macos
