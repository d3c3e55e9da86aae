#include "lockdown/focus_guard.h"

#include <pthread.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace ovaro::lockdown::focus_guard {
namespace {

void guard_loop(platform::App& app, const std::shared_ptr<base::Clock>& clock) {
  pthread_setname_np(pthread_self(), "focus-guard");
  while (GUARD_ACTIVE.load()) {
    base::pause_for(*clock, std::chrono::milliseconds(500));
    if (!GUARD_ACTIVE.load()) return;
    // Only another program's window is taken back from: the program's own dialogs (a file chooser)
    // stay in front of the exam window, and with no active window there is nothing to take back from.
    if (app.front_window() != platform::FrontWindow::other) continue;
    if (platform::Window* window = app.window("main")) (void)window->set_focus();
  }
}

}  // namespace

Status start(platform::App& app, std::shared_ptr<base::Clock> clock) {
  if (GUARD_ACTIVE.exchange(true)) return {};
  try {
    std::thread(guard_loop, std::ref(app), std::move(clock)).detach();
  } catch (const std::system_error& e) {
    // The flag stays set until stop_focus_guard, so that a retry does not pile threads up.
    return fail(std::string("failed to spawn macos focus guard thread: ") + e.code().message());
  }
  return {};
}

}  // namespace ovaro::lockdown::focus_guard
