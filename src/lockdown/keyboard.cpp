#include "lockdown/keyboard.h"

#include "base/log.h"
#include "lockdown/keys.h"

namespace ovaro::lockdown::keyboard {

Status install(platform::App& app, platform::KeyboardGuard& guard) {
  if (HOOK_ACTIVE.exchange(true)) return {};
  // The filter reads the flag too: a stop lets every key through at once, before the grab is let go.
  auto held = guard.hold(
      app, [](const platform::KeyStroke& press) { return HOOK_ACTIVE.load() && is_blocked(press); },
      [] { return HOOK_ACTIVE.load(); });
  if (!held) {
    HOOK_ACTIVE = false;
    base::log_line("lockdown", "keyboard grab failed: " + held.error());
    return fail("failed to grab the keyboard: " + held.error());
  }
  return {};
}

}  // namespace ovaro::lockdown::keyboard
