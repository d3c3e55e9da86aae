#include "lockdown/window.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "base/log.h"

namespace ovaro::lockdown {
namespace {

using platform::WindowState;

Result<platform::Window*> main_window(platform::App& app) {
  platform::Window* window = app.window("main");
  if (!window) return fail("main window not found");
  return window;
}

Status step(const char* prefix, Status outcome) {
  if (!outcome) return fail(prefix + outcome.error());
  return {};
}

std::string described(const WindowState& state) {
  return std::to_string(state.width) + "x" + std::to_string(state.height) + (state.maximized ? " maximized" : "") +
         (state.fullscreen ? " full screen" : "");
}

bool given_back(const WindowState& now, const WindowState& before) {
  if (now.fullscreen || now.maximized != before.maximized) return false;
  return before.maximized || (now.width == before.width && now.height == before.height);
}

void give_back(platform::Window& window, const WindowState& before) {
  const auto deadline = std::chrono::steady_clock::now() + kGiveBackLimit;
  auto left = [&] {
    return std::chrono::ceil<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  };
  // A window maximized before keeps the maximized state the lockdown gave it. Otherwise its size is asked
  // for once it is neither full screen nor maximized any more: until then the size is the window manager's.
  if (!before.maximized) {
    if (auto ok = window.unmaximize(); !ok) base::log_line("Lockdown", "unmaximize: " + ok.error());
    (void)window.wait_state([](const WindowState& now) { return !now.fullscreen && !now.maximized; }, left());
    if (auto ok = window.resize(before.width, before.height); !ok) base::log_line("Lockdown", "resize: " + ok.error());
  }
  if (!window.wait_state([&](const WindowState& now) { return given_back(now, before); }, left()))
    base::log_line("Lockdown", "exit_exam_lockdown: the window was " + described(before) +
                                   " before the exam and the window manager left it " + described(window.state()));
}

}  // namespace

void WindowBefore::take_at_start(const WindowState& now) {
  std::lock_guard lock(mutex_);
  // A window left maximized or full screen may be what an earlier start made of it (a start tried again):
  // the state taken before that start stays. Any other is the student's own, taken anew.
  if (!taken_ || !(now.maximized || now.fullscreen)) taken_ = now;
}

void WindowBefore::take(const WindowState& now) {
  std::lock_guard lock(mutex_);
  if (!taken_) taken_ = now;
}

std::optional<WindowState> WindowBefore::give_back() {
  std::lock_guard lock(mutex_);
  return std::exchange(taken_, std::nullopt);
}

Status maximize_window(platform::App& app, WindowBefore& before) {
  auto window = main_window(app);
  if (!window) return fail(window.error());
  before.take_at_start((*window)->state());
  return step("maximize: ", (*window)->maximize());
}

Status enter_exam_lockdown(platform::App& app, WindowBefore& before) {
  auto found = main_window(app);
  if (!found) return fail(found.error());
  platform::Window& window = **found;
  before.take(window.state());
  // A window that cannot be maximized is still made full screen, which covers the screen as well.
  (void)window.maximize();
  if (auto ok = step("set_fullscreen: ", window.set_fullscreen(true)); !ok) return ok;
  if (auto ok = step("set_always_on_top: ", window.set_always_on_top(true)); !ok) return ok;
  // A window that may not be resized keeps the size it has when told so, and a window manager that applies
  // the maximize first (Openbox) may not have made it full screen yet: the window would keep the maximized
  // size, short of the screen by the title bar or the panels. So the steps after this one wait until the
  // window is full screen by its own state (asking is not getting it), or until that wait is over: a window
  // the manager leaves as it was still cannot be resized, minimized or hidden.
  const bool fullscreen = window.wait_state([](const WindowState& now) { return now.fullscreen; }, kFullScreenLimit);
  if (auto ok = step("set_resizable: ", window.set_resizable(false)); !ok) return ok;
  if (auto ok = step("set_minimizable: ", window.set_minimizable(false)); !ok) return ok;
  if (!fullscreen) return fail("set_fullscreen: the window manager did not make the window full screen");
  return {};
}

Status exit_exam_lockdown(platform::App& app, WindowBefore& before) {
  auto found = main_window(app);
  if (!found) return fail(found.error());
  platform::Window& window = **found;
  if (auto ok = step("set_minimizable: ", window.set_minimizable(true)); !ok) return ok;
  if (auto ok = step("set_resizable: ", window.set_resizable(true)); !ok) return ok;
  if (auto ok = step("set_always_on_top: ", window.set_always_on_top(false)); !ok) return ok;
  if (auto ok = step("set_fullscreen: ", window.set_fullscreen(false)); !ok) return ok;
  if (auto taken = before.give_back()) give_back(window, *taken);
  return {};
}

}  // namespace ovaro::lockdown
