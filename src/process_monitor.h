#pragma once
#include <atomic>

namespace ovaro::process_monitor {

// Keeps the screen-capture auto-kill loop running.
inline std::atomic<bool> AUTOKILL_ACTIVE{false};

}  // namespace ovaro::process_monitor
