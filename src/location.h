#pragma once
#include <atomic>

namespace ovaro::location {

// Whether the pages' location tracking is on; only reported back to them.
inline std::atomic<bool> TRACKING{false};

}  // namespace ovaro::location
