#include "platform/linux/entry.h"

#include "platform/linux/dbus_radio.h"
#include "platform/linux/desktop_session.h"
#include "platform/linux/device_probes.h"
#include "platform/linux/keyboard_grab.h"
#include "platform/linux/keychain.h"
#include "platform/linux/processes.h"
#include "platform/linux/system_info.h"
#include "platform/linux/wayland_screen.h"
#include "platform/linux/wayland_shortcuts.h"
#include "platform/linux/x11_screen.h"

namespace ovaro::platform::linux_ {

Facilities facilities(KillScope kill_scope) {
  const bool wayland = current_desktop_session() == DesktopSession::wayland;
  return Facilities{.keychain = make_secret_keychain(),
                    .system_info = make_system_info(),
                    .screen = wayland ? make_wayland_screen_capture() : make_x11_screen_capture(),
                    .processes = make_processes("/proc", kill_scope),
                    .keyboard = wayland ? make_shortcuts_inhibit() : make_keyboard_grab(),
                    .devices = make_device_probes(default_device_probe_options()),
                    .radio = make_dbus_radio(),
                    .window_powers = wayland ? WindowPowers{.keep_above = false, .take_focus = false} : WindowPowers{}};
}

}  // namespace ovaro::platform::linux_
