#pragma once
// Window tests wait for the GTK main loop to bring something about (a map, a page load, a reply): the
// loop runs until the condition holds or a generous limit, stretched on a busy machine, runs out.
#include <glib.h>

#include <chrono>
#include <functional>

#include "testing/eventually.h"

namespace ovaro::testing {

inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds give_up_after = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + patience(give_up_after);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Blocks until an event arrives or a short while passes, so the wait does not spin a core that the
    // programs under test need.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

}  // namespace ovaro::testing
