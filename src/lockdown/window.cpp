#include "lockdown/window.h"

#include <string>

namespace ovaro::lockdown {
namespace {

Result<platform::Window*> main_window(platform::App& app) {
  platform::Window* window = app.window("main");
  if (!window) return fail("main window not found");
  return window;
}

Status step(const char* prefix, Status outcome) {
  if (!outcome) return fail(prefix + outcome.error());
  return {};
}

}  // namespace

Status maximize_window(platform::App& app) {
  auto window = main_window(app);
  if (!window) return fail(window.error());
  return step("maximize: ", (*window)->maximize());
}

Status enter_exam_lockdown(platform::App& app) {
  auto found = main_window(app);
  if (!found) return fail(found.error());
  platform::Window& window = **found;
  // A window that cannot be maximized is still made full screen, which covers the screen as well.
  (void)window.maximize();
  if (auto ok = step("set_fullscreen: ", window.set_fullscreen(true)); !ok) return ok;
  if (auto ok = step("set_always_on_top: ", window.set_always_on_top(true)); !ok) return ok;
  if (auto ok = step("set_resizable: ", window.set_resizable(false)); !ok) return ok;
  if (auto ok = step("set_minimizable: ", window.set_minimizable(false)); !ok) return ok;
  // Checked after the other settings, so that a window the manager leaves as it was still cannot be
  // minimized or hidden.
  if (!window.wait_fullscreen(kFullScreenLimit))
    return fail("set_fullscreen: the window manager did not make the window full screen");
  return {};
}

Status exit_exam_lockdown(platform::App& app) {
  auto found = main_window(app);
  if (!found) return fail(found.error());
  platform::Window& window = **found;
  if (auto ok = step("set_minimizable: ", window.set_minimizable(true)); !ok) return ok;
  if (auto ok = step("set_resizable: ", window.set_resizable(true)); !ok) return ok;
  if (auto ok = step("set_always_on_top: ", window.set_always_on_top(false)); !ok) return ok;
  return step("set_fullscreen: ", window.set_fullscreen(false));
}

}  // namespace ovaro::lockdown
